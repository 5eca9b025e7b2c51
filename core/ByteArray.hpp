#pragma once
// Bytes in memory, read as a stream. A handle: copies share bytes and position.

#include <cstdint>
#include <memory>

#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

class CByteArray;

class ByteArray : public IReader {
public:
    ByteArray();  // empty, not open
    explicit ByteArray(Array<uint8_t>&& bytes);
    ByteArray(const void* data, int64_t size);

    bool create(Array<uint8_t>&& bytes);
    // A null data pointer empties the array, closes it and returns false.
    bool create(const void* data, int64_t size);

    const uint8_t* data() const;
    // The whole contents (empty when none).
    const Array<uint8_t>& bytes() const;
    // Writes every byte to path (truncating); true when all were written and
    // the file was closed without error.
    bool save(const FilePath& path) const;

    bool isOpened() const override;
    int64_t size() const override;
    int64_t getPos() const override;
    bool setPos(int64_t pos) override;
    int64_t skip(int64_t offset) override;
    int64_t read(void* dst, int64_t pos, int64_t size) override;
    int64_t read(void* dst, int64_t size) override;
    bool supportsLookahead() const override;
    int64_t lookahead(void* dst, int64_t pos, int64_t size) const override;
    int64_t lookahead(void* dst, int64_t size) const override;

private:
    std::shared_ptr<CByteArray> p_;
};

}  // namespace pex

#pragma once
// Reads a file, or an embedded resource straight from its bytes. A handle:
// copies share one open file and one position.

#include <cstdint>
#include <memory>

#include "core/ByteArray.hpp"
#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

class CBinaryReader;

class BinaryReader : public IReader {
public:
    BinaryReader();  // closed
    explicit BinaryReader(const FilePath& path);

    bool open(const FilePath& path);
    void close();
    // size() bytes from position 0.
    ByteArray readAll();
    // Up to `size` bytes from `pos`; an empty, unopened ByteArray when pos is invalid.
    ByteArray read(int64_t pos, int64_t size);
    // The path given to open (empty when closed).
    const FilePath& path() const;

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
    std::shared_ptr<CBinaryReader> p_;
};

}  // namespace pex

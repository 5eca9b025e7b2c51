#pragma once
// Writes into a growing byte array. A handle: copies share one array.

#include <cstdint>
#include <memory>

#include "core/ByteArray.hpp"
#include "core/IWriter.hpp"

namespace pex {

class CMemoryWriter;

class MemoryWriter : public IWriter {
public:
    MemoryWriter();
    // Moves the bytes out into an open ByteArray at position 0; the writer is left empty.
    ByteArray retrieve();

    bool isOpened() const override;  // always true
    int64_t size() const override;
    int64_t getPos() const override;
    bool setPos(int64_t pos) override;
    uint32_t write(const void* data, uint32_t size) override;

private:
    std::shared_ptr<CMemoryWriter> p_;
};

}  // namespace pex

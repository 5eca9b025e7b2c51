#pragma once
// Byte output with random access.

#include <cstdint>

namespace pex {

class IWriter {
public:
    virtual ~IWriter() = default;
    virtual bool isOpened() const = 0;
    virtual int64_t size() const = 0;
    virtual int64_t getPos() const = 0;
    virtual bool setPos(int64_t pos) = 0;
    // Returns the count written.
    virtual uint32_t write(const void* data, uint32_t size) = 0;
};

}  // namespace pex

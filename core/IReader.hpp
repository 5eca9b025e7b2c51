#pragma once
// Byte input with random access and lookahead. Sizes and positions are 64-bit.

#include <cstdint>

namespace pex {

class IReader {
public:
    virtual ~IReader() = default;
    virtual bool isOpened() const = 0;
    virtual int64_t size() const = 0;
    virtual int64_t getPos() const = 0;
    virtual bool setPos(int64_t pos) = 0;
    // Moves by offset; returns the new position.
    virtual int64_t skip(int64_t offset) = 0;
    // Reads at pos; the position becomes pos + count (an archive member keeps its position).
    virtual int64_t read(void* dst, int64_t pos, int64_t size) = 0;
    // Reads at the current position, which advances by the count.
    virtual int64_t read(void* dst, int64_t size) = 0;
    virtual bool supportsLookahead() const = 0;
    // Reads without moving the current position.
    virtual int64_t lookahead(void* dst, int64_t pos, int64_t size) const = 0;
    virtual int64_t lookahead(void* dst, int64_t size) const = 0;
};

}  // namespace pex

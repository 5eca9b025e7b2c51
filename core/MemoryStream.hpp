#pragma once
// Reading from bytes held in memory: shared by ByteArray and by BinaryReader
// on an embedded resource. `pos` is kept within 0..size.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pex::MemoryStream {

// Bytes available from pos for a request of n (0 for a position outside the data).
inline int64_t Available(int64_t size, int64_t pos, int64_t n) {
    if (n <= 0 || pos < 0 || pos > size) return 0;
    return std::min(n, size - pos);
}

inline int64_t Copy(const uint8_t* src, int64_t size, int64_t pos, void* dst, int64_t n) {
    if (!dst) return 0;
    const int64_t count = Available(size, pos, n);
    if (count > 0) std::memcpy(dst, src + pos, size_t(count));
    return count;
}

// pos + offset, kept within 0..size (without overflowing on extreme offsets).
inline int64_t Skip(int64_t size, int64_t pos, int64_t offset) {
    if (offset >= 0) return offset > size - pos ? size : pos + offset;
    return offset < -pos ? 0 : pos + offset;
}

}  // namespace pex::MemoryStream

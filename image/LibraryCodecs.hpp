#pragma once
// Stream helpers shared by the bridges to the image libraries.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/IReader.hpp"
#include "core/IWriter.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"

namespace pex::codecIO {

// The bytes from the reader's position to its end. The array holds what was
// read; the result is false when the reader gave fewer bytes than its size
// promised.
inline bool ReadRemaining(IReader& reader, Array<uint8_t>& bytes) {
    bytes.clear();
    const int64_t count = std::max<int64_t>(0, reader.size() - reader.getPos());
    if (count == 0) return true;
    bytes.resize(size_t(count));
    const int64_t got = std::max<int64_t>(0, reader.read(bytes.data(), count));
    bytes.resize(size_t(std::min(got, count)));
    return got == count;
}

// Writes every byte, in pieces an IWriter takes; false at the first short write.
inline bool WriteAll(IWriter& writer, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const uint32_t piece = uint32_t(std::min<size_t>(size, size_t(1) << 30));
        if (writer.write(p, piece) != piece) return false;
        p += piece;
        size -= piece;
    }
    return true;
}

// True when both sides lie in 1..MaxImageSide.
inline bool UsableSides(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= int64_t(MaxImageSide) && height <= int64_t(MaxImageSide);
}

}  // namespace pex::codecIO

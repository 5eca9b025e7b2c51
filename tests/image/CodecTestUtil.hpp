#pragma once
// Helpers shared by the tests of our own codecs.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Image.hpp"

namespace pex::test {

// The file an encoder writes for the image, which it must accept.
template <class Encode>
std::vector<uint8_t> EncodeWith(Encode encode, const Image& image) {
    MemoryWriter writer;
    EXPECT_TRUE(encode(image, writer));
    const ByteArray out = writer.retrieve();
    return std::vector<uint8_t>(out.bytes().begin(), out.bytes().end());
}

}  // namespace pex::test

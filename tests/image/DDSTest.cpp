/*
 * Checks the DDS reader and writers at byte level. Encoder output is collected in memory and its
 * little-endian fields are read back at fixed offsets, while decoder input is assembled by hand
 * from a header, an optional DX10 extension and pixel or block data, in that order. The block
 * coders are also called directly on 16-pixel blocks, so their exact bits can be compared with
 * values worked out by hand. A failed decode is expected as an empty image, which is why tests
 * assert a width or size before looking at pixels. The last groups cover damaged input, the float
 * grid writers and writers that cannot accept data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/BinaryWriter.hpp"
#include "core/ByteArray.hpp"
#include "core/Logger.hpp"
#include "core/MemoryWriter.hpp"
#include "image/DDS.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24 as
// int would reach the sign bit. Indexing is unchecked, so b must hold at + 4 bytes; the tests
// assert the size first.
uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Overwrites four bytes in place, low byte first. The vector must already reach at + 4, because
// nothing here grows it.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The resize comes first so that Put32 has four bytes to fill at the old end.
void Append32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}
// Copying the bit pattern instead of converting the value lets NaN and the infinities reach the
// decoder unchanged.
void AppendFloat(Bytes& b, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Append32(b, bits);
}
// The array reference of length 5 accepts four characters plus the terminator, so a literal of
// another length does not compile. The first character lands in the lowest byte: "DXT1" becomes
// 0x31545844, which Put32 stores as D, X, T, 1.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// A 128-byte header for the reader; the fields not given are those of a file
// this engine writes.
struct Header {
    // The defaults describe a 4 x 4 DXT1 image, whose data is a single 8-byte block. A test
    // changes only the fields it is about.
    uint32_t width = 4, height = 4, flags = 0x1007, mipCount = 0, caps2 = 0;
    uint32_t pfFlags = 0x4, fourCC = FourCC("DXT1"), bitCount = 0;
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;

    Bytes bytes() const {
        // Starting from zeros leaves the fields without a member, such as the pitch at 20 and the
        // reserved words, at 0.
        Bytes b(128, 0);
        Put32(b, 0, FourCC("DDS "));
        // The two size fields, 124 here and 32 at offset 76, must hold exactly these values for
        // the reader to accept the file; HeaderRejections patches both.
        Put32(b, 4, 124);
        Put32(b, 8, flags);
        Put32(b, 12, height);
        Put32(b, 16, width);
        Put32(b, 28, mipCount);
        Put32(b, 76, 32);
        Put32(b, 80, pfFlags);
        Put32(b, 84, fourCC);
        Put32(b, 88, bitCount);
        Put32(b, 92, rMask);
        Put32(b, 96, gMask);
        Put32(b, 100, bMask);
        Put32(b, 104, aMask);
        Put32(b, 108, 0x1000);
        Put32(b, 112, caps2);
        return b;
    }
};

// The FourCC "DX10" tells the reader that a 20-byte extension follows, so the caller has to call
// AppendDX10 on the bytes before adding pixel data.
Header DX10Header(uint32_t width, uint32_t height) {
    Header h;
    h.width = width;
    h.height = height;
    h.fourCC = FourCC("DX10");
    return h;
}

// Writes the five words of the extension: format, dimension, flags, array size 1 and a second
// flags word. Dimension 3 is a 2D texture, 2 is 1D and 4 is 3D. It must directly follow the 128
// header bytes, so pixel data then starts at 148.
void AppendDX10(Bytes& b, uint32_t format, uint32_t dimension = 3) {
    Append32(b, format);
    Append32(b, dimension);
    Append32(b, 0);
    Append32(b, 1);
    Append32(b, 0);
}

Image DecodeBytes(const Bytes& b) {
    ByteArray reader(b.data(), int64_t(b.size()));
    return ddsIO::Decode(reader);
}

// Whatever reached the writer is returned even when encoding fails. A caller that passes no ok
// pointer notices a failure only through the size or through the image decoded from the bytes.
Bytes EncodeImage(const Image& image, DDSEncoding encoding, bool* ok = nullptr) {
    MemoryWriter writer;
    const bool result = ddsIO::Encode(image, writer, encoding);
    if (ok) *ok = result;
    const ByteArray out = writer.retrieve();
    return Bytes(out.bytes().begin(), out.bytes().end());
}

// A 4 x 4 image from 16 pixels in row order.
Image Block(const std::vector<Color>& pixels) {
    // Needs at least 16 entries, as the index is unchecked. Entry 6, for example, goes to column 2
    // of row 1.
    Image image(4, 4);
    for (size_t i = 0; i < 16; ++i) image(uint32_t(i % 4), uint32_t(i / 4)) = pixels[i];
    return image;
}

// The pointer is valid only while the image lives, so callers keep the image in a named variable.
// The 16 passed beside it to the block encoders is the row pitch: 4 pixels of 4 bytes.
const uint8_t* PixelBytes(const Image& image) { return reinterpret_cast<const uint8_t*>(image.data()); }

TEST(DDSEncode, FileSizesAndTheMultipleOfFourRule) {
    // An 8 x 4 image is two blocks, giving 128 + 2 x 8 = 144 bytes for BC1 and 128 + 2 x 16 = 160
    // for BC2 and BC3. RGBA8 has no block rule, so 6 x 4 is accepted: 128 + 6 x 4 x 4 = 224.
    const Image eight(8, 4, Color(1, 2, 3, 4));
    EXPECT_EQ(EncodeImage(eight, DDSEncoding::BC1).size(), 144u);
    EXPECT_EQ(EncodeImage(eight, DDSEncoding::BC2).size(), 160u);
    EXPECT_EQ(EncodeImage(eight, DDSEncoding::BC3).size(), 160u);
    EXPECT_EQ(EncodeImage(Image(6, 4), DDSEncoding::RGBA8).size(), 224u);

    for (const Image& odd : {Image(6, 4), Image(4, 6)}) {
        // A fresh capture for each image means the message must come from this very call, not from
        // the previous size.
        test::LogCapture log;
        bool ok = true;
        EXPECT_TRUE(EncodeImage(odd, DDSEncoding::BC1, &ok).empty());
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains(LogLevel::fail, Logger::MessageText(94)));
        // Ties message number 94 to its wording, which says "multiple of 4", so renumbering the
        // message table would show up here.
        EXPECT_NE(Logger::MessageText(94).find(u"4 の倍数"), String::npos);
    }
}

TEST(DDSEncode, HeaderFields) {
    struct Row {
        DDSEncoding encoding;
        uint32_t pitch, pfFlags, fourCC, bitCount, masks[4];
    };
    // Only the uncompressed format carries a pitch, a bit count and masks; the empty braces make
    // the masks of the block formats zero. A red mask of 0xFF puts red in the first byte in
    // memory.
    const Row rows[] = {
        {DDSEncoding::RGBA8, 8 * 4, 0x41, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
        {DDSEncoding::BC1, 0, 0x5, FourCC("DXT1"), 0, {}},
        {DDSEncoding::BC2, 0, 0x5, FourCC("DXT3"), 0, {}},
        {DDSEncoding::BC3, 0, 0x5, FourCC("DXT5"), 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.encoding));
        const Bytes b = EncodeImage(Image(8, 4), row.encoding);
        // Stops the test before U32 reads past the end of a short result.
        ASSERT_GE(b.size(), 128u);
        EXPECT_EQ(U32(b, 0), FourCC("DDS "));
        EXPECT_EQ(U32(b, 4), 124u);
        EXPECT_EQ(U32(b, 8), 0x1007u);
        EXPECT_EQ(U32(b, 12), 4u);  // height
        EXPECT_EQ(U32(b, 16), 8u);  // width
        EXPECT_EQ(U32(b, 20), row.pitch);
        // These 13 words include the mip count at 28, so the writer declares no mip levels.
        for (size_t at = 24; at < 76; at += 4) EXPECT_EQ(U32(b, at), 0u) << at;
        EXPECT_EQ(U32(b, 76), 32u);
        EXPECT_EQ(U32(b, 80), row.pfFlags);
        EXPECT_EQ(U32(b, 84), row.fourCC);
        EXPECT_EQ(U32(b, 88), row.bitCount);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(U32(b, 92 + 4 * i), row.masks[i]);
        EXPECT_EQ(U32(b, 108), 0x1000u);
        for (size_t at = 112; at < 128; at += 4) EXPECT_EQ(U32(b, at), 0u) << at;
    }
}

// Comparing raw memory shows that the channels are neither reordered nor multiplied by alpha: the
// second pixel keeps its colour although its alpha is 0.
TEST(DDSEncode, UncompressedDataIsThePixelsAsStored) {
    Image image(2, 2);
    image(0, 0) = Color(1, 2, 3, 4);
    image(1, 1) = Color(250, 251, 252, 0);
    const Bytes b = EncodeImage(image, DDSEncoding::RGBA8);
    ASSERT_EQ(b.size(), 128u + 16u);
    EXPECT_EQ(0, std::memcmp(b.data() + 128, PixelBytes(image), 16));
    EXPECT_EQ(DecodeBytes(b), image);
}

TEST(DDSEncode, SingleColourBlock) {
    // 565 of (200, 100, 40) = 0xC8 << 8 | 0x64 << 3 | 5 = 0xCB25, bit 0x20 set.
    // 565 of (16, 8, 8) = 0x1041, bit 0x20 clear.
    struct Row {
        Color colour;
        uint16_t c0, c1;
    };
    // With one colour both end points would be equal, so they are made to differ in bit 0x20, the
    // lowest green bit. The value with the bit set goes first, which gives c0 > c1 and therefore
    // the four-colour mode in BC1.
    for (const Row& row : {Row{Color(200, 100, 40), 0xCB25, 0xCB05}, Row{Color(16, 8, 8), 0x1061, 0x1041}}) {
        uint8_t block[8];
        const Image image(4, 4, row.colour);
        ddsIO::EncodeBCColorBlock(PixelBytes(image), 16, block);
        EXPECT_EQ(U16(block), row.c0);
        EXPECT_EQ(U16(block + 2), row.c1);
        // All 16 indices are 0, so each pixel reads colour 0, the end point that has the bit set.
        EXPECT_EQ(U32(Bytes(block, block + 8), 4), 0u);
    }
}

TEST(DDSEncode, SingleColourLosesTheLowBits) {
    // Colour 0 carries the extra 0x20 and the reader does no bit replication.
    struct Row {
        Color in, out;
    };
    // Black packs to 0x0000 and colour 0 becomes 0x0020, which reads back as green 1 << 2 = 4.
    // White already has the bit; its channels 31, 63 and 31 are only shifted up, giving 248, 252
    // and 248.
    for (const Row& row : {Row{Color(0, 0, 0), Color(0, 4, 0)}, Row{Color(255, 255, 255), Color(248, 252, 248)}}) {
        const Image decoded = DecodeBytes(EncodeImage(Image(4, 4, row.in), DDSEncoding::BC1));
        // Without this check a failed decode would pass, because the loop below would run over no
        // pixels.
        ASSERT_EQ(decoded.width(), 4u);
        for (const Color& c : decoded.pixels()) EXPECT_EQ(c, row.out);
    }
}

TEST(DDSEncode, NegativeCorrelationSwapsTheEndPoints) {
    // Blue rises while red falls: blue is the principal channel, so end point A
    // (blue 255, red 15) packs below B (blue 0, red 255) and the two swap.
    std::vector<Color> pixels;
    // Blue spans 0 to 255 and red only 255 down to 15, a range of 240, so blue has the wider
    // range.
    for (int i = 0; i < 16; ++i) pixels.push_back(Color(uint8_t(255 - 16 * i), 0, uint8_t(17 * i)));
    const Image image = Block(pixels);
    uint8_t block[8];
    ddsIO::EncodeBCColorBlock(PixelBytes(image), 16, block);
    EXPECT_EQ(U16(block), 0xF800);      // B: (255, 0, 0)
    EXPECT_EQ(U16(block + 2), 0x081F);  // A: (15, 0, 255) -> red 8, blue 31
    // Nearest entries before the swap: B 1, (A+2B)/3 3, (2A+B)/3 2, A 0; the
    // exchange turns them into 0, 2, 3, 1.
    const uint32_t codes[16] = {0, 0, 0, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 1, 1, 1};
    uint32_t expected = 0;
    // Exchanging the end points must also flip the low bit of each code (0 with 1, 2 with 3), or
    // the pixels would get the mirrored colour. Pixel i occupies bits 2i and 2i + 1.
    for (int i = 0; i < 16; ++i) expected |= codes[i] << (2 * i);
    EXPECT_EQ(U32(Bytes(block, block + 8), 4), expected);
}

TEST(DDSEncode, AlphaBlocks) {
    // Encodes a block of one alpha value; the colour 9, 9, 9 must have no influence on the result.
    const auto bc3 = [](uint8_t alpha) {
        const Image image(4, 4, Color(9, 9, 9, alpha));
        Bytes block(8);
        ddsIO::EncodeBC3AlphaBlock(PixelBytes(image), 16, block.data());
        return block;
    };
    // The end points are kept different with a0 > a1, which selects the eight-level mode. For 255
    // the second one steps down to 254 and all codes are 0; for 0 the first one steps up to 1 and
    // all codes are 1. Both alphas therefore survive exactly.
    EXPECT_EQ(bc3(255), (Bytes{255, 254, 0, 0, 0, 0, 0, 0}));
    // All codes 1: the bit pattern 001 repeated 16 times.
    EXPECT_EQ(bc3(0), (Bytes{1, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24}));

    // BC2 nibbles: trunc(a x 0.05882353 + 0.5); byte i holds pixels 2k, 2k + 1 of row i / 2.
    std::vector<Color> pixels(16, Color(0, 0, 0, 0));
    // 255 gives 15, 8 gives 0.97 and so 0, 9 gives 1.03 and so 1, and 128 gives 8. The left pixel
    // takes the low nibble, hence 0x0F and 0x81 in bytes 2 and 3.
    const uint8_t alphas[4] = {255, 8, 9, 128};
    for (int i = 0; i < 4; ++i) pixels[4 + i].a = alphas[i];  // the second row
    Bytes block(8);
    const Image image = Block(pixels);
    ddsIO::EncodeBC2AlphaBlock(PixelBytes(image), 16, block.data());
    EXPECT_EQ(block, (Bytes{0, 0, 0x0F, 0x81, 0, 0, 0, 0}));
}

TEST(DDSEncode, BC3SpreadsAlphaOverEightLevels) {
    std::vector<Color> pixels(16, Color(0, 0, 0, 0));
    for (int i = 0; i < 8; ++i) pixels[i].a = uint8_t(i * 10);  // 0..70, the rest 0
    const Image image = Block(pixels);
    Bytes block(8);
    ddsIO::EncodeBC3AlphaBlock(PixelBytes(image), 16, block.data());
    EXPECT_EQ(block[0], 70);
    EXPECT_EQ(block[1], 0);
    // Position ((v - 0) x 7 + 35) / 70 for v = 10 i: 0, 1, 2, 3, 4, 5, 6, 7.
    const uint64_t codes[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= codes[i] << (3 * i);
    // The remaining pixels have alpha 0, the minimum, and so code 1. The 64-bit type is needed
    // because pixel 15 starts at bit 45.
    for (int i = 8; i < 16; ++i) bits |= uint64_t(1) << (3 * i);
    // The 48 code bits are stored low byte first, so some codes straddle two bytes: pixel 2 covers
    // bits 6 to 8.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block[2 + i], uint8_t(bits >> (8 * i))) << i;
}

TEST(DDSRoundTrip, BlockFormats) {
    // Each 4 x 4 block has one colour and one or two alpha values.
    Image image(8, 8);
    // Red and blue are multiples of 8 and green is a multiple of 4, so dropping the low bits for
    // 565 loses nothing.
    const Color colours[4] = {Color(248, 0, 0, 255), Color(0, 252, 0, 0), Color(0, 0, 248, 128),
                              Color(248, 252, 248, 17)};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) image(x, y) = colours[(y / 4) * 2 + x / 4];
    image(7, 7).a = 255;  // the last block holds alphas 17 and 255

    const Image bc1 = DecodeBytes(EncodeImage(image, DDSEncoding::BC1));
    const Image bc2 = DecodeBytes(EncodeImage(image, DDSEncoding::BC2));
    const Image bc3 = DecodeBytes(EncodeImage(image, DDSEncoding::BC3));
    ASSERT_EQ(bc1.width(), 8u);
    ASSERT_EQ(bc2.width(), 8u);
    ASSERT_EQ(bc3.width(), 8u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const Color in = image(x, y);
            const auto rgb = [](Color c) { return Color(c.r, c.g, c.b, 0); };
            // BC1 output comes back opaque even for the block that went in with alpha 0.
            EXPECT_EQ(bc1(x, y).a, 255);
            EXPECT_EQ(bc3(x, y).a, in.a);
            // BC2 keeps four bits and the reader multiplies them by 17, so 15 becomes 255 but 128
            // becomes 8 x 17 = 136. The expected value is therefore computed, not taken from the
            // input as for BC3.
            EXPECT_EQ(bc2(x, y).a, uint8_t(int(float(in.a) * 0.05882353f + 0.5f) * 17));
            // These colours survive the 565 packing; the flip of bit 0x20 of
            // the lone colour changes green by 4 at most.
            for (const Image* out : {&bc1, &bc2, &bc3}) {
                const Color c = rgb((*out)(x, y));
                EXPECT_EQ(c.r, in.r);
                EXPECT_EQ(c.b, in.b);
                // The red block shows the change: 0xF800 has bit 0x20 clear, colour 0 becomes
                // 0xF820, and green 0 reads back as 4.
                EXPECT_LE(std::abs(int(c.g) - int(in.g)), 4);
            }
        }
}

TEST(DDSDecode, ColourBlockModes) {
    Color px[16] = {};
    // Four-colour mode: c0 = (248, 0, 0) > c1 = (0, 0, 248).
    const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0};
    ddsIO::DecodeBCColorBlock(four, px);
    EXPECT_EQ(px[0], Color(248, 0, 0, 0));
    EXPECT_EQ(px[1], Color(0, 0, 248, 0));
    EXPECT_EQ(px[2], Color(165, 0, 83, 0));  // (2 x 248 + 0 + 1) / 3, (0 + 248 + 1) / 3
    EXPECT_EQ(px[3], Color(83, 0, 165, 0));
    // Three-colour mode: c0 <= c1; entry 2 the mean, entry 3 black.
    const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0b11100100, 0, 0, 0};
    ddsIO::DecodeBCColorBlock(three, px);
    EXPECT_EQ(px[2], Color(124, 0, 124, 0));
    EXPECT_EQ(px[3], Color(0, 0, 0, 0));

    // BC3 with a0 <= a1: codes 6 and 7 are 0 and 255.
    uint8_t alpha[8] = {10, 60};
    // Pixels 0 to 3 get codes 2, 5, 6 and 7; the unset bits leave code 0, the first end point, for
    // the rest.
    const uint64_t codes = 2 | 5 << 3 | 6 << 6 | 7 << 9;
    for (int i = 0; i < 6; ++i) alpha[2 + i] = uint8_t(codes >> (8 * i));
    ddsIO::DecodeBC3AlphaBlock(alpha, px);
    // With a0 <= a1 the steps between the end points are fifths: code 2 is 100 / 5 = 20 and code 5
    // is 250 / 5 = 50.
    EXPECT_EQ(px[0].a, (4 * 10 + 1 * 60) / 5);
    EXPECT_EQ(px[1].a, (1 * 10 + 4 * 60) / 5);
    EXPECT_EQ(px[2].a, 0);
    EXPECT_EQ(px[3].a, 255);
    EXPECT_EQ(px[4].a, 10);  // code 0
}

TEST(DDSDecode, FormatFromPixelFormat) {
    struct Row {
        uint32_t flags, fourCC, bits, r, g, b, a, expected;
    };
    // The expected values are DXGI format numbers, such as 28 for R8G8B8A8_UNORM and 71 for BC1,
    // with 0 for no match. Bit count and masks must both fit: the 24-bit row fails although its
    // masks equal those of format 88. A FourCC counts only with flag 0x4, and when an earlier flag
    // decides but matches nothing, there is no falling back to the FourCC.
    const Row rows[] = {
        {0x40, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 86},
        {0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0, 85},
        {0x40, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 115},
        {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
        {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {0x40, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
        {0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
        {0x40, 0, 32, 0xFFFFFFFF, 0, 0, 0, 41},
        {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {0x20000, 0, 8, 0xFF, 0, 0, 0, 61},
        {0x20000, 0, 16, 0xFFFF, 0, 0, 0, 56},
        {0x20000, 0, 16, 0xFF, 0, 0, 0xFF00, 49},
        {0x2, 0, 8, 0, 0, 0, 0xFF, 65},
        {0x4, 36, 0, 0, 0, 0, 0, 11},
        {0x4, 110, 0, 0, 0, 0, 0, 13},
        {0x4, 111, 0, 0, 0, 0, 0, 54},
        {0x4, 112, 0, 0, 0, 0, 0, 34},
        {0x4, 113, 0, 0, 0, 0, 0, 10},
        {0x4, 114, 0, 0, 0, 0, 0, 41},
        {0x4, 115, 0, 0, 0, 0, 0, 16},
        {0x4, 116, 0, 0, 0, 0, 0, 2},
        {0x4, FourCC("DXT1"), 0, 0, 0, 0, 0, 71},
        {0x4, FourCC("DXT2"), 0, 0, 0, 0, 0, 74},
        {0x4, FourCC("DXT5"), 0, 0, 0, 0, 0, 77},
        {0x4, FourCC("ATI2"), 0, 0, 0, 0, 0, 83},
        {0x4, FourCC("YUY2"), 0, 0, 0, 0, 0, 107},
        {0x4, FourCC("DXT6"), 0, 0, 0, 0, 0, 0},
        {0x0, FourCC("DXT1"), 0, 0, 0, 0, 0, 0},
        // The first flag present decides: RGB before luminance, alpha, FourCC.
        {0x40 | 0x4, FourCC("DXT1"), 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {0x40 | 0x4, FourCC("DXT1"), 0, 0, 0, 0, 0, 0},
        {0x20000 | 0x2, 0, 8, 0xFF, 0, 0, 0, 61},
        {0x2 | 0x4, FourCC("DXT1"), 0, 0, 0, 0, 0, 0},
        {0x2 | 0x4, FourCC("DXT1"), 8, 0, 0, 0, 0, 65},
    };
    for (const Row& row : rows) {
        DDSPixelFormat pf;
        pf.size = 32;
        pf.flags = row.flags;
        pf.fourCC = row.fourCC;
        pf.bitCount = row.bits;
        pf.rMask = row.r;
        pf.gMask = row.g;
        pf.bMask = row.b;
        pf.aMask = row.a;
        EXPECT_EQ(ddsIO::FormatFromPixelFormat(pf), row.expected) << std::hex << row.flags << " " << row.fourCC;
    }
}

TEST(DDSDecode, HalfToFloat) {
    struct Row {
        uint16_t half;
        float value;
    };
    // The rows sit on the edges of the format: 0x7BFF is the largest finite half, 0x0400 the
    // smallest normal one, and below that the value is the mantissa times 2^-24. Exact comparison
    // is right because a float can represent each half exactly.
    const Row rows[] = {
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x3800, 0.5f},
        {0x7BFF, 65504.0f},
        {0x0400, std::ldexp(1.0f, -14)},
        {0x0001, std::ldexp(1.0f, -24)},   // smallest subnormal
        {0x03FF, std::ldexp(1023.0f, -24)},  // largest subnormal
        {0x8001, -std::ldexp(1.0f, -24)},
        {0x7C00, std::numeric_limits<float>::infinity()},
        {0xFC00, -std::numeric_limits<float>::infinity()},
    };
    for (const Row& row : rows) EXPECT_EQ(ddsIO::HalfToFloat(row.half), row.value) << std::hex << row.half;
    EXPECT_EQ(ddsIO::HalfToFloat(0x0000), 0.0f);
    // 0.0f and -0.0f compare equal, so the sign of zero needs its own check; NaN equals nothing
    // and needs isnan.
    EXPECT_FALSE(std::signbit(ddsIO::HalfToFloat(0x0000)));
    EXPECT_TRUE(std::signbit(ddsIO::HalfToFloat(0x8000)));
    EXPECT_TRUE(std::isnan(ddsIO::HalfToFloat(0x7E00)));
}

TEST(DDSDecode, UncompressedLayouts) {
    // The header is taken by value, so setting the size to 2 x 1 does not change the caller's
    // copy, which may be decoded again with other masks.
    const auto decode = [](Header h, const Bytes& data) {
        h.width = 2;
        h.height = 1;
        Bytes b = h.bytes();
        b.insert(b.end(), data.begin(), data.end());
        return DecodeBytes(b);
    };
    Header rgb565;
    rgb565.pfFlags = 0x40;
    rgb565.bitCount = 16;
    rgb565.rMask = 0xF800;
    rgb565.gMask = 0x07E0;
    rgb565.bMask = 0x001F;
    // The second pixel is 0x8410: red 16, green 32, blue 16. Channels are scaled and truncated, 16
    // x 255 / 31 = 131 and 32 x 255 / 63 = 129, unlike the plain shift of the block decoder, which
    // would give 128.
    Image img = decode(rgb565, {0xFF, 0xFF, 0x10, 0x84});
    ASSERT_EQ(img.width(), 2u);
    EXPECT_EQ(img(0, 0), Color(255, 255, 255, 255));
    EXPECT_EQ(img(1, 0), Color(131, 129, 131, 255));

    Header bgra;
    bgra.pfFlags = 0x41;
    bgra.bitCount = 32;
    bgra.rMask = 0xFF0000;
    bgra.gMask = 0xFF00;
    bgra.bMask = 0xFF;
    bgra.aMask = 0xFF000000;
    img = decode(bgra, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(img(0, 0), Color(3, 2, 1, 4));
    EXPECT_EQ(img(1, 0), Color(7, 6, 5, 8));
    // With no alpha mask the fourth byte is ignored and the pixel is opaque.
    bgra.aMask = 0;  // B8G8R8X8
    img = decode(bgra, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(img(0, 0), Color(3, 2, 1, 255));

    Header rg16;
    rg16.pfFlags = 0x40;
    rg16.bitCount = 32;
    rg16.rMask = 0xFFFF;
    rg16.gMask = 0xFFFF0000;
    // The 16-bit values 0x1234 and 0x5678 reduce to 0x12 and 0x56. Channels the format lacks read
    // as 255.
    img = decode(rg16, {0x34, 0x12, 0x78, 0x56, 0, 0, 0, 0});
    EXPECT_EQ(img(0, 0), Color(0x12, 0x56, 255, 255));

    Header a8;  // accepted but not decoded: the zero image
    a8.pfFlags = 0x2;
    a8.bitCount = 8;
    img = decode(a8, {9, 9});
    ASSERT_EQ(img.width(), 2u);
    EXPECT_EQ(img(0, 0), Color(0, 0, 0, 0));
}

TEST(DDSDecode, FloatFormatsSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Bytes b = DX10Header(2, 2).bytes();
    AppendDX10(b, 2);  // R32G32B32A32_FLOAT
    // Twelve values fill the first three pixels and the loop below the fourth. Values are clamped
    // to 0..1, multiplied by 255 and truncated: 0.5 gives 127, 0.999 gives 254 and 0.25 gives 63.
    for (float f : {0.5f, 1.0f, 0.0f, 0.2f, 1.01f, -0.01f, nan, inf, 1e10f, -1e10f, -inf, 0.999f})
        AppendFloat(b, f);
    for (int i = 0; i < 4; ++i) AppendFloat(b, 0.25f);
    Image img = DecodeBytes(b);
    ASSERT_EQ(img.width(), 2u);
    EXPECT_EQ(img(0, 0), Color(127, 255, 0, 51));
    EXPECT_EQ(img(1, 0), Color(255, 0, 0, 255));  // bright stays bright, NaN is 0
    EXPECT_EQ(img(0, 1), Color(255, 0, 0, 254));
    EXPECT_EQ(img(1, 1), Color(63, 63, 63, 63));

    // R16_FLOAT through the legacy FourCC 111; the rest is white.
    Header h;
    h.width = 3;
    h.height = 1;
    h.fourCC = 111;
    b = h.bytes();
    // 0x7C01 has all exponent bits set and a non-zero mantissa, so it is a NaN and must give red
    // 0.
    for (uint16_t half : {0x3C00, 0x3800, 0x7C01}) {
        b.push_back(uint8_t(half));
        b.push_back(uint8_t(half >> 8));
    }
    img = DecodeBytes(b);
    ASSERT_EQ(img.width(), 3u);
    EXPECT_EQ(img(0, 0), Color(255, 255, 255, 255));
    EXPECT_EQ(img(1, 0), Color(127, 255, 255, 255));
    EXPECT_EQ(img(2, 0), Color(0, 255, 255, 255));
}

TEST(DDSDecode, HeaderRejections) {
    struct Row {
        const char* name;
        Header header;
        bool decodes;
    };
    // Builds a header that differs from the default only in what the passed function changes.
    const auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    // The mip count is accepted up to 15 and a side up to 8192. A cube map, flag 0x200, needs all
    // its face bits, but that rule does not apply when the volume flag 0x800000 is set in flags.
    const Row rows[] = {
        {"plain", Header{}, true},
        {"mips 0", with([](Header& h) { h.mipCount = 0; }), true},
        {"mips 15", with([](Header& h) { h.mipCount = 15; }), true},
        {"mips 16", with([](Header& h) { h.mipCount = 16; }), false},
        {"cube, some faces", with([](Header& h) { h.caps2 = 0x200 | 0x400 | 0x800; }), false},
        {"cube, all faces", with([](Header& h) { h.caps2 = 0x200 | 0xFE00; }), true},
        {"cube, volume flag", with([](Header& h) {
             h.caps2 = 0x200 | 0x400;
             h.flags |= 0x800000;
         }),
         true},
        {"unknown FourCC", with([](Header& h) { h.fourCC = FourCC("XYZW"); }), false},
        {"side 8192", with([](Header& h) { h.width = 8192; h.height = 1; }), true},
        {"width 8193", with([](Header& h) { h.width = 8193; }), false},
        {"height 8193", with([](Header& h) { h.height = 8193; }), false},
        {"huge", with([](Header& h) { h.width = h.height = 0xFFFFFFFF; }), false},
        {"width 0", with([](Header& h) { h.width = 0; }), false},
    };
    for (const Row& row : rows) {
        Bytes b = row.header.bytes();
        // 2048 blocks of 8 bytes are just what the 8192 x 1 row needs. The 4 x 4 rows need one
        // block, so their rejection cannot come from missing data.
        b.resize(b.size() + 8192 / 4 * 8, 0);  // enough blocks for the widest row
        EXPECT_EQ(!DecodeBytes(b).isEmpty(), row.decodes) << row.name;
    }

    Bytes b = Header{}.bytes();
    b.resize(b.size() + 8);
    // One field is damaged at a time and restored before the next. The successful decode after the
    // last restore shows that the patched values alone caused the rejections.
    Put32(b, 4, 123);
    EXPECT_TRUE(DecodeBytes(b).isEmpty()) << "header size";
    Put32(b, 4, 124);
    Put32(b, 76, 24);
    EXPECT_TRUE(DecodeBytes(b).isEmpty()) << "pixel-format size";
    Put32(b, 76, 32);
    EXPECT_FALSE(DecodeBytes(b).isEmpty());
    EXPECT_TRUE(DecodeBytes(Bytes(b.begin(), b.begin() + 127)).isEmpty()) << "short header";
}

TEST(DDSDecode, DX10Rules) {
    struct Row {
        const char* name;
        uint32_t format, dimension, flags, height;
        bool decodes;
        uint32_t decodedHeight;
    };
    // A 1D texture with the height flag 0x2 must have height 1; without the flag the stored 7 is
    // ignored and the height is 1. A 3D texture needs the depth flag 0x800000. The format rows
    // probe both sides of the gap between 110 and 115.
    const Row rows[] = {
        {"format 28", 28, 3, 0x1007, 2, true, 2},
        {"format 0", 0, 3, 0x1007, 2, false, 0},
        {"format 110", 110, 3, 0x1007, 2, true, 2},
        {"format 111", 111, 3, 0x1007, 2, false, 0},
        {"format 114", 114, 3, 0x1007, 2, false, 0},
        {"format 115", 115, 3, 0x1007, 2, true, 2},
        {"format 116", 116, 3, 0x1007, 2, false, 0},
        {"1D, height flag and height 2", 28, 2, 0x1007, 2, false, 0},
        {"1D, height flag and height 1", 28, 2, 0x1007, 1, true, 1},
        {"1D, no height flag", 28, 2, 0x1005, 7, true, 1},
        {"3D without depth flag", 28, 4, 0x1007, 2, false, 0},
        {"3D with depth flag", 28, 4, 0x801007, 2, true, 2},
        {"dimension 1", 28, 1, 0x1007, 2, false, 0},
        {"dimension 5", 28, 5, 0x1007, 2, false, 0},
    };
    for (const Row& row : rows) {
        Header h = DX10Header(2, row.height);
        h.flags = row.flags;
        Bytes b = h.bytes();
        AppendDX10(b, row.format, row.dimension);
        // 64 bytes cover 2 x 2 pixels of up to 16 bytes each, so a rejected row does not fail for
        // lack of data.
        b.resize(b.size() + 64, 7);
        const Image img = DecodeBytes(b);
        EXPECT_EQ(!img.isEmpty(), row.decodes) << row.name;
        if (row.decodes) {
            EXPECT_EQ(img.height(), row.decodedHeight) << row.name;
        }
    }
    Bytes b = DX10Header(2, 2).bytes();
    AppendDX10(b, 28);
    // Leaves 19 of the 20 extension bytes.
    b.resize(b.size() - 1);
    EXPECT_TRUE(DecodeBytes(b).isEmpty()) << "short extension";
}

TEST(DDSDecode, BlockFormatsWithOddSides) {
    // 5 x 3 in BC1 holds 2 x 1 blocks; the parts outside the image are dropped.
    Header h;
    // Block counts round up: 5 / 4 gives 2 columns and 3 / 4 gives 1 row, so 16 bytes of data are
    // enough.
    h.width = 5;
    h.height = 3;
    Bytes b = h.bytes();
    const uint8_t red[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};   // c0 red, all index 0
    const uint8_t blue[8] = {0x1F, 0x00, 0x00, 0x00, 0, 0, 0, 0};  // c0 blue > c1 black
    b.insert(b.end(), red, red + 8);
    b.insert(b.end(), blue, blue + 8);
    Image img = DecodeBytes(b);
    ASSERT_EQ(img.width(), 5u);
    ASSERT_EQ(img.height(), 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(img(x, y), Color(248, 0, 0, 255));
        EXPECT_EQ(img(4, y), Color(0, 0, 248, 255));
    }

    // A BC3 file of 7 x 6 holds 2 x 2 blocks: one alone is not enough.
    h.fourCC = FourCC("DXT5");
    h.width = 7;
    h.height = 6;
    b = h.bytes();
    // Equal alpha end points select the mode with a0 <= a1, where code 0 is still the first end
    // point, so the whole block has alpha 200.
    const uint8_t block[16] = {200, 200, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    b.insert(b.end(), block, block + 16);
    EXPECT_TRUE(DecodeBytes(b).isEmpty());
    // Completes the four blocks, 64 bytes in all. Pixel (3, 3) is the last of the first block, and
    // (6, 5) lies in the fourth.
    for (int i = 0; i < 3; ++i) b.insert(b.end(), block, block + 16);
    img = DecodeBytes(b);
    ASSERT_EQ(img.width(), 7u);
    EXPECT_EQ(img(3, 3), Color(248, 0, 0, 200));
    EXPECT_EQ(img(6, 5), Color(248, 0, 0, 200));
}

TEST(DDSDecode, ReadsFromTheCurrentPosition) {
    // Two foreign bytes precede the file. Header and data offsets must count from the reader's
    // position, as a decoder starting at 0 would meet these bytes in place of the magic.
    Bytes b = {0xAA, 0xBB};
    const Bytes file = EncodeImage(Image(4, 4, Color(10, 20, 30, 40)), DDSEncoding::RGBA8);
    b.insert(b.end(), file.begin(), file.end());
    ByteArray reader(b.data(), int64_t(b.size()));
    reader.setPos(2);
    EXPECT_EQ(ddsIO::Decode(reader), Image(4, 4, Color(10, 20, 30, 40)));
}

TEST(DDSDecode, DamagedFilesNeverCrash) {
    // Truncations at every length and single-bit flips of files of every
    // decoded family; run under the sanitizers in CI.
    const test::LogCapture quiet;  // most of them are logged as cut
    Image image(8, 8);
    for (uint32_t i = 0; i < 64; ++i) image.data()[i] = Color(uint8_t(i * 4), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i));
    std::vector<Bytes> files = {EncodeImage(image, DDSEncoding::RGBA8), EncodeImage(image, DDSEncoding::BC1),
                                EncodeImage(image, DDSEncoding::BC2), EncodeImage(image, DDSEncoding::BC3)};
    for (uint32_t format : {2u, 10u, 16u, 34u, 35u, 41u, 54u, 85u, 87u, 88u}) {
        Bytes b = DX10Header(3, 5).bytes();
        AppendDX10(b, format);
        // 16 bytes for each of the 15 pixels is enough for format 2, the largest of the list.
        for (int i = 0; i < 3 * 5 * 16; ++i) b.push_back(uint8_t(i * 37));
        files.push_back(b);
    }
    // The fixed seed gives the same flips on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (const Bytes& file : files) {
        // Lengths below 160 are tried one by one, which covers the header and the extension ending
        // at 148; after that the step is 13.
        for (size_t n = 0; n <= file.size(); n += (n < 160 ? 1 : 13)) {
            const Image img = DecodeBytes(Bytes(file.begin(), file.begin() + n));
            // Only a cut inside the header must give an empty image; for longer cuts the test just
            // requires that decoding returns.
            if (n < 128) {
                EXPECT_TRUE(img.isEmpty());
            }
        }
        for (int i = 0; i < 300; ++i) {
            Bytes b = file;
            const size_t bit = rng() % (b.size() * 8);
            b[bit / 8] ^= uint8_t(1u << (bit % 8));
            const Image img = DecodeBytes(b);
            // A flip in the pixel data still decodes, so both outcomes are allowed. What must hold
            // is the size limit: flipping bit 13 of a width of 8 asks for 8200.
            EXPECT_TRUE(img.isEmpty() || (img.width() <= MaxImageSide && img.height() <= MaxImageSide));
        }
    }
}

TEST(DDSGrid, WritersStoreTheElementsAfterTheHeader) {
    // An ASSERT that fails here leaves only the lambda, so the remaining writers are still
    // checked. The 3 x 2 grid is not square, so exchanged width and height would be noticed.
    const auto check = [](const auto& grid, auto encode, uint32_t fourCC, size_t elementBytes) {
        SCOPED_TRACE(fourCC);
        MemoryWriter writer;
        ASSERT_TRUE(encode(grid, writer));
        const ByteArray out = writer.retrieve();
        const Bytes b(out.bytes().begin(), out.bytes().end());
        ASSERT_EQ(b.size(), 128 + 3 * 2 * elementBytes);
        EXPECT_EQ(U32(b, 8), 0x1007u);
        EXPECT_EQ(U32(b, 12), 2u);  // height
        EXPECT_EQ(U32(b, 16), 3u);  // width
        EXPECT_EQ(U32(b, 20), 0u);
        EXPECT_EQ(U32(b, 80), 0x4u);
        EXPECT_EQ(U32(b, 84), fourCC);
        for (size_t at = 88; at < 108; at += 4) EXPECT_EQ(U32(b, at), 0u);
        EXPECT_EQ(U32(b, 108), 0x1000u);
        // The elements must follow the header without padding or conversion, row after row as the
        // grid holds them.
        EXPECT_EQ(0, std::memcmp(b.data() + 128, grid.data(), b.size() - 128));
    };
    Grid<uint16_t> r16(3, 2);
    Grid<HalfRG> rg16(3, 2);
    Grid<HalfRGBA> rgba16(3, 2);
    Grid<float> r32(3, 2);
    Grid<FloatRG> rg32(3, 2);
    Grid<FloatRGBA> rgba32(3, 2);
    // Values depend on i, so elements written in the wrong order would not compare equal.
    for (uint32_t i = 0; i < 6; ++i) {
        r16.data()[i] = uint16_t(0x3C00 + i);
        rg16.data()[i] = {uint16_t(i), uint16_t(i + 100)};
        rgba16.data()[i] = {uint16_t(i), 1, 2, uint16_t(0xFFFF - i)};
        r32.data()[i] = float(i) + 0.5f;
        rg32.data()[i] = {float(i), -float(i)};
        rgba32.data()[i] = {float(i), 1, 2, 3};
    }
    // The numbers 111 to 116 stand in the FourCC field in place of letters; the reader's table
    // above maps the same numbers back, for example 111 to format 54.
    check(r16, ddsIO::EncodeR16F, 111, 2);
    check(rg16, ddsIO::EncodeRG16F, 112, 4);
    check(rgba16, ddsIO::EncodeRGBA16F, 113, 8);
    check(r32, ddsIO::EncodeR32F, 114, 4);
    check(rg32, ddsIO::EncodeRG32F, 115, 8);
    check(rgba32, ddsIO::EncodeRGBA32F, 116, 16);
}

TEST(DDSGrid, SaveToFiles) {
    test::TempDir dir;
    Grid<float> grid(2, 2, 0.75f);
    ASSERT_TRUE(ddsIO::SaveR32F(grid, dir / u"f.dds"));
    std::ifstream in(dir.path() / "f.dds", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces are the end-of-stream iterator.
    const std::string contents((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(contents.size(), 128u + 16u);
    EXPECT_EQ(0, std::memcmp(contents.data() + 128, grid.data(), 16));

    // The reader turns R32_FLOAT into red.
    ByteArray reader(contents.data(), int64_t(contents.size()));
    // 0.75 x 255 = 191.25, truncated to 191; the channels missing from the file read as 255.
    EXPECT_EQ(ddsIO::Decode(reader), Image(2, 2, Color(191, 255, 255, 255)));

    EXPECT_FALSE(ddsIO::SaveR32F(Grid<float>(), dir / u"empty.dds"));
    // An empty grid must be refused without leaving a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.dds"));
    // The temporary stream closes at the end of the statement, so the file exists before the save
    // below tries to use its name as a folder.
    std::ofstream(dir.path() / "plain") << "x";  // a file where a folder should be
    EXPECT_FALSE(ddsIO::SaveRGBA16F(Grid<HalfRGBA>(1, 1), dir / u"plain/x.dds"));
}

TEST(DDSEncode, UnopenedWriterFails) {
    BinaryWriter closed;
    for (DDSEncoding e : {DDSEncoding::RGBA8, DDSEncoding::BC1, DDSEncoding::BC3})
        EXPECT_FALSE(ddsIO::Encode(Image(4, 4), closed, e));
    EXPECT_FALSE(ddsIO::EncodeR16F(Grid<uint16_t>(1, 1), closed));
    EXPECT_FALSE(ddsIO::EncodeRGBA32F(Grid<FloatRGBA>(1, 1), closed));
    MemoryWriter writer;
    // An encoding value of 4 must be refused before anything is written: the size stays 0, so not
    // even the header goes out.
    EXPECT_FALSE(ddsIO::Encode(Image(4, 4), writer, DDSEncoding(4)));
    EXPECT_EQ(writer.size(), 0);
}

}  // namespace
}  // namespace pex

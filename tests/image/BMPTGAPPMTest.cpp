/*
 * Checks the BMP, TGA and PPM codecs against hand-written bytes and text, so a mistake shared by
 * an encoder and its decoder still shows. Small builders fill in headers, tests append pixel data,
 * and DecodeWith or DecodePPM runs a decoder over the result from its first byte. Failure is seen
 * as an empty image, which is why many checks look at isEmpty() and not at an error code. Round
 * trips cover the encoders, and the last test feeds cut and bit-flipped files to the decoders. The
 * resource override in the PPM file test is shared state and has to be reset before that test can
 * return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "CodecTestUtil.hpp"
#include "TestUtil.hpp"
#include "core/BinaryWriter.hpp"
#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "core/Resource.hpp"
#include "image/BMP.hpp"
#include "image/Codecs.hpp"
#include "image/PPM.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, so 0x1234 becomes 34 12. It overwrites in place and never grows the
// vector: at + 1 must already be a valid index.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// The four-byte form of Put16, with the same need for existing space. For example 54 + 1024 = 1078
// = 0x436 is stored as 36 04 00 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
    // GCC 12 at -O3 follows a copy of a header into a path where the copy is
    // empty, which no caller takes: a false -Wstringop-overflow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

using test::EncodeWith;

// Wraps the bytes in a new reader for each call, so decoding the same buffer twice gives
// independent results. The template accepts plain functions as well as the std::function held by
// the damage test.
template <class Decode>
Image DecodeWith(Decode decode, const Bytes& b) {
    ByteArray reader(b.data(), int64_t(b.size()));
    return decode(reader);
}

// Every channel depends on the position, so swapped rows, columns or channels change the result.
// Alpha varies too (x * 7 + y), which formats that drop alpha cannot reproduce; their round trips
// go through Opaque first.
Image Gradient(uint32_t w, uint32_t h) {
    Image image(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image(x, y) = Color(uint8_t(x * 40 + 1), uint8_t(y * 50 + 2), uint8_t(x * y + 3), uint8_t(x * 7 + y));
    return image;
}

// Works on its own copy, leaving the caller's image as it was, and gives the alpha of 255 that the
// BMP and PPM decoders report.
Image Opaque(Image image) {
    for (Color& c : image.pixels()) c.a = 255;
    return image;
}

// A bitmap header: 54 bytes, data offset 54 unless given.
Bytes BMPHeader(int32_t width, int32_t height, uint16_t bits, uint32_t offset = 54, uint32_t coloursUsed = 0) {
    // Fields not set below stay 0, among them the file size at 2 and the image size at 34. Decodes
    // built on this header succeed without them.
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF, which
    // marks rows stored top to bottom.
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    Put32(b, 46, coloursUsed);
    return b;
}

// The bytes followed by `count` more of pixel data.
Bytes WithData(Bytes bytes, size_t count) {
    // The filler is nonzero, so zero pixels in a decoded image cannot have been copied from it.
    bytes.resize(bytes.size() + count, 0x5A);
    return bytes;
}

// An 18-byte header for uncompressed true colour (type 2). Descriptor bit 0x20 means the top row
// comes first. A nonzero idLength promises that many bytes between header and pixels, which the
// caller must append.
Bytes TGAHeader(uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, uint8_t idLength = 0) {
    Bytes b(18, 0);
    b[0] = idLength;
    b[2] = 2;
    Put16(b, 12, width);
    Put16(b, 14, height);
    b[16] = depth;
    b[17] = descriptor;
    return b;
}

Image DecodePPM(const std::string& text) {
    ByteArray reader(text.data(), int64_t(text.size()));
    return ppmIO::Decode(reader);
}

// ---- BMP

TEST(BMP, EncodesTheExactBytes) {
    Image image(3, 2);
    image(0, 0) = Color(1, 2, 3, 0);
    image(1, 0) = Color(4, 5, 6);
    image(2, 0) = Color(7, 8, 9);
    image(0, 1) = Color(10, 11, 12);
    image(1, 1) = Color(13, 14, 15);
    image(2, 1) = Color(16, 17, 18);
    const Bytes b = EncodeWith(bmpIO::Encode, image);

    // A row is 3 * 3 = 9 bytes padded to 12, so two rows take 24 bytes and the file 54 + 24 = 78.
    // The alpha of 0 at (0, 0) leaves no trace in the output.
    Bytes expected = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                      1,   0,   24, 0, 0, 0, 0, 0, 24, 0, 0, 0};
    expected.resize(54, 0);
    // Bottom row first, B G R, three padding bytes a row.
    for (uint8_t v : {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0})
        expected.push_back(v);
    EXPECT_EQ(b, expected);
}

TEST(BMP, RoundTripsEveryRowPadding) {
    // Widths 1 to 5 need 1, 2, 3, 0 and 1 padding bytes, which covers each possible amount.
    for (uint32_t w = 1; w <= 5; ++w) {
        const Image image = Opaque(Gradient(w, 3));
        EXPECT_EQ(DecodeWith(bmpIO::Decode, EncodeWith(bmpIO::Encode, image)), image) << w;
    }
}

TEST(BMP, RowOrderAndPixelLayouts) {
    // 2 x 2, 32 bits: rows of B, G, R, X.
    const Bytes rows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    Bytes up = BMPHeader(2, 2, 32);
    up.insert(up.end(), rows.begin(), rows.end());
    Bytes down = BMPHeader(2, -2, 32);
    down.insert(down.end(), rows.begin(), rows.end());
    const Image bottomUp = DecodeWith(bmpIO::Decode, up);
    const Image topDown = DecodeWith(bmpIO::Decode, down);
    ASSERT_EQ(bottomUp.size(), (Size{2, 2}));
    // With a positive height the first stored row is the bottom one, so bytes 1 2 3 land at y = 1;
    // with -2 the same bytes land at y = 0.
    EXPECT_EQ(bottomUp(0, 1), Color(3, 2, 1, 255));  // the fourth byte is ignored
    EXPECT_EQ(bottomUp(1, 0), Color(12, 11, 10, 255));
    EXPECT_EQ(topDown(0, 0), Color(3, 2, 1, 255));
    EXPECT_EQ(topDown(1, 1), Color(12, 11, 10, 255));

    // Bytes after the pixel data change nothing.
    up.resize(up.size() + 100, 0xEE);
    EXPECT_EQ(DecodeWith(bmpIO::Decode, up), bottomUp);
}

TEST(BMP, EightBitsAndTheDataOffset) {
    // Full table, 3 x 1: indices 0, 1, 255, one padding byte.
    Bytes full = BMPHeader(3, 1, 8, 54 + 1024);
    // 256 entries of four bytes each. Entry 255 starts at 255 * 4 = 1020, so the first and last
    // indices and one in between are checked.
    Bytes table(1024, 0);
    table[4] = 10, table[5] = 20, table[6] = 30;  // entry 1: B G R
    table[1020] = 1, table[1021] = 2, table[1022] = 3;
    full.insert(full.end(), table.begin(), table.end());
    for (uint8_t v : {0, 1, 255, 0}) full.push_back(v);
    Image img = DecodeWith(bmpIO::Decode, full);
    ASSERT_EQ(img.width(), 3u);
    EXPECT_EQ(img(0, 0), Color(0, 0, 0, 255));
    EXPECT_EQ(img(1, 0), Color(30, 20, 10, 255));
    EXPECT_EQ(img(2, 0), Color(3, 2, 1, 255));

    // A two-entry table: the pixels follow it at the stated offset.
    Bytes shortTable = BMPHeader(3, 1, 8, 54 + 8, 2);
    for (uint8_t v : {0, 0, 255, 0, 255, 0, 0, 0}) shortTable.push_back(v);  // red, blue
    for (uint8_t v : {1, 0, 1, 0}) shortTable.push_back(v);
    img = DecodeWith(bmpIO::Decode, shortTable);
    ASSERT_EQ(img.width(), 3u);
    // Index 1 is the second entry, FF 00 00 in B G R order and therefore blue. If the decoder
    // assumed a full 1024-byte table, it would look for the pixels past the end of this file.
    EXPECT_EQ(img(0, 0), Color(0, 0, 255, 255));
    EXPECT_EQ(img(1, 0), Color(255, 0, 0, 255));
    EXPECT_EQ(img(2, 0), Color(0, 0, 255, 255));

    // 24 bits with a gap between the headers and the pixels.
    Bytes gap = BMPHeader(1, 1, 24, 54 + 6);
    for (uint8_t v : {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3, 0}) gap.push_back(v);
    img = DecodeWith(bmpIO::Decode, gap);
    ASSERT_EQ(img.width(), 1u);
    EXPECT_EQ(img(0, 0), Color(3, 2, 1, 255));

    // An offset of 0 is taken as "right after the headers".
    Bytes zero = BMPHeader(1, 1, 24, 0);
    for (uint8_t v : {1, 2, 3, 0}) zero.push_back(v);
    EXPECT_EQ(DecodeWith(bmpIO::Decode, zero)(0, 0), Color(3, 2, 1, 255));

    // Deliberately left without initial values: the zero expected at 1020 has to be written by
    // ReadPalette itself. The table holds 1 there, but the reader stops after 1000 bytes. The call
    // reports failure yet keeps the entries it did read.
    std::array<uint8_t, 1024> palette;
    ByteArray reader(table.data(), 1000);
    EXPECT_FALSE(bmpIO::ReadPalette(reader, palette));
    EXPECT_EQ(palette[6], 30);
    EXPECT_EQ(palette[1020], 0);  // not read: zero
}

TEST(BMP, Rejections) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool empty;
        Size size;
    };
    // Takes the header by value, so patching one field leaves `good` intact for the other rows.
    const auto withField = [](Bytes b, size_t at, uint32_t v) {
        Put32(b, at, v);
        return b;
    };
    // Two rows of 6 bytes padded to 8 make the 16 bytes of data, so a row derived from this one
    // fails because of its changed field and not for lack of pixels.
    const Bytes good = WithData(BMPHeader(2, 2, 24), 16);
    // INT32_MIN has a row of its own because its magnitude does not fit in an int32_t, so a plain
    // negation would overflow. The 16-bit row is accepted with its size but without its pixel
    // values, as the comparison with Image(2, 3) below confirms.
    const Row rows[] = {
        {"good", good, false, {2, 2}},
        {"height 0", BMPHeader(2, 0, 24), true, {}},
        {"width 0", BMPHeader(0, 2, 24), true, {}},
        {"width -2", BMPHeader(-2, 2, 24), true, {}},
        {"width 8193", BMPHeader(8193, 1, 24), true, {}},
        {"height -8193", BMPHeader(1, -8193, 24), true, {}},
        {"height INT32_MIN", BMPHeader(1, INT32_MIN, 24), true, {}},
        {"info header 108", withField(good, 14, 108), true, {}},
        {"compressed", withField(good, 30, 1), true, {}},
        {"short header", Bytes(good.begin(), good.begin() + 53), true, {}},
        {"16 bits: zero image", WithData(BMPHeader(2, 3, 16), 12), false, {2, 3}},
    };
    for (const Row& row : rows) {
        const Image img = DecodeWith(bmpIO::Decode, row.bytes);
        EXPECT_EQ(img.isEmpty(), row.empty) << row.name;
        if (!row.empty) {
            EXPECT_EQ(img.size(), row.size) << row.name;
        }
    }
    EXPECT_EQ(DecodeWith(bmpIO::Decode, WithData(BMPHeader(2, 3, 16), 12)), Image(2, 3));
    // The largest accepted width, one below the rejected 8193. A row of 8192 * 3 = 24576 bytes is
    // a multiple of 4 and needs no padding.
    EXPECT_EQ(DecodeWith(bmpIO::Decode, WithData(BMPHeader(8192, -1, 24), 8192 * 3)).width(), 8192u);
}

// ---- TGA

TEST(TGA, EncodesTopDownBGRA) {
    Image image(2, 1);
    image(0, 0) = Color(1, 2, 3, 4);
    image(1, 0) = Color(5, 6, 7, 0);
    Bytes expected = TGAHeader(2, 1, 32, 0x20);
    for (uint8_t v : {3, 2, 1, 4, 7, 6, 5, 0}) expected.push_back(v);
    EXPECT_EQ(EncodeWith(tgaIO::Encode, image), expected);

    // No Opaque here: TGA stores alpha, so the varying alpha must survive the round trip.
    const Image gradient = Gradient(5, 4);
    EXPECT_EQ(DecodeWith(tgaIO::Decode, EncodeWith(tgaIO::Encode, gradient)), gradient);
}

TEST(TGA, DescriptorAndDepth) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The three ID bytes must be skipped; otherwise 0xEE would show up in the first pixel. A 1 x 2
    // image at 24 bits uses 6 of the 12 data bytes, and the rest are ignored.
    Bytes top = TGAHeader(1, 2, 24, 0x20, 3);
    top.insert(top.end(), {0xEE, 0xEE, 0xEE});  // image ID
    top.insert(top.end(), data.begin(), data.end());
    Bytes bottom = TGAHeader(1, 2, 24, 0x00, 3);
    bottom.insert(bottom.end(), {0xEE, 0xEE, 0xEE});
    bottom.insert(bottom.end(), data.begin(), data.end());
    const Image a = DecodeWith(tgaIO::Decode, top), b = DecodeWith(tgaIO::Decode, bottom);
    ASSERT_EQ(a.size(), (Size{1, 2}));
    EXPECT_EQ(a(0, 0), Color(3, 2, 1, 255));
    EXPECT_EQ(a(0, 1), Color(6, 5, 4, 255));
    EXPECT_EQ(b(0, 0), a(0, 1));
    EXPECT_EQ(b(0, 1), a(0, 0));

    Bytes d32 = TGAHeader(1, 1, 32, 0x20);
    d32.insert(d32.end(), {9, 8, 7, 6});
    EXPECT_EQ(DecodeWith(tgaIO::Decode, d32)(0, 0), Color(7, 8, 9, 6));

    // The 16-bit and 8-bit headers have no pixel data behind them and give the empty image. The
    // 15-bit one comes with 7 bytes, 2 * 2 * 15 / 8 rounded down, and gives a blank image of the
    // stated size.
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, TGAHeader(2, 2, 16, 0x20)).isEmpty());
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, TGAHeader(2, 2, 8, 0x20)).isEmpty());
    EXPECT_EQ(DecodeWith(tgaIO::Decode, WithData(TGAHeader(2, 2, 15, 0x20), 7)), Image(2, 2));
    // One byte short of a header.
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, Bytes(17, 0)).isEmpty());
}

TEST(TGA, SizeIsCheckedBeforeAnythingIsRead) {
    // 65535 x 65535 x 32 bits would ask for 16 GiB.
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, TGAHeader(65535, 65535, 32, 0x20)).isEmpty());
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, TGAHeader(8193, 1, 255, 0x20)).isEmpty());
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, TGAHeader(0, 5, 32, 0x20)).isEmpty());
    // A short file fails rather than leaving pixels black.
    Bytes b = TGAHeader(2, 1, 24, 0x20);
    // Two pixels at 24 bits need 6 bytes, so these 3 are half of the data. Adding the other half
    // below makes the same file decode.
    b.insert(b.end(), {1, 2, 3});
    EXPECT_TRUE(DecodeWith(tgaIO::Decode, b).isEmpty());
    b.insert(b.end(), {4, 5, 6});
    EXPECT_EQ(DecodeWith(tgaIO::Decode, b).width(), 2u);
}

// ---- PPM

TEST(PPM, EncodesTheExactText) {
    Image image(2, 1);
    image(0, 0) = Color(255, 0, 0, 7);
    image(1, 0) = Color(0, 0, 255);
    const Bytes b = EncodeWith(ppmIO::Encode, image);
    EXPECT_EQ(std::string(b.begin(), b.end()), "P3\n2 1\n255\n255 0 0\n0 0 255\n");
    EXPECT_EQ(ppmIO::BuildHeader(640, 480), u"P3\n640 480\n255\n");
    char line[64];
    // The returned length counts the newline but not the terminating zero: 1 + 1 + 2 + 1 + 3 + 1 =
    // 9.
    EXPECT_EQ(ppmIO::FormatLine(line, 1, 22, 255), 9u);
    EXPECT_STREQ(line, "1 22 255\n");

    const Image gradient = Opaque(Gradient(4, 3));
    EXPECT_EQ(DecodeWith(ppmIO::Decode, EncodeWith(ppmIO::Encode, gradient)), gradient);
}

TEST(PPM, Decodes) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<Color> pixels;  // empty: the empty image
    };
    // The maximum decides how out-of-range samples are treated. With 15, samples are scaled by 17
    // and clamped: 7 gives 119, 16 gives 255 and -1 gives 0. With 255 the low byte is kept: 256
    // gives 0 and -1 gives 255. A sign also starts a new sample, so "1-2+3" is three samples, the
    // second being 254.
    const Row rows[] = {
        {"plain", "P3\n2 1\n255\n1 2 3\n4 5 6\n", {Color(1, 2, 3), Color(4, 5, 6)}},
        {"comments", "P3\n# a\n#b\n2 1\n# c\n255\n1 2 3 4 5 6", {Color(1, 2, 3), Color(4, 5, 6)}},
        {"samples across lines, CR LF", "P3\r\n1 1\r\n255\r\n7\r\n8\r\n\t9", {Color(7, 8, 9)}},
        {"max 15", "P3\n2 1\n15\n15 7 0 16 -1 1\n", {Color(255, 119, 0), Color(255, 0, 17)}},
        {"max 255 takes the low byte", "P3\n1 1\n255\n256 511 -1\n", {Color(0, 255, 255)}},
        {"missing samples", "P3\n2 1\n255\n1 2 3 4 5", {}},
        {"a sample that is no number", "P3\n2 1\n255\n1 x 3 4 5 6", {}},
        {"no samples", "P3\n1 1\n255\n", {}},
        {"the fewest bytes samples take", "P3\n2 1\n255\n1-2+3 4\t5\n6", {Color(1, 254, 3), Color(4, 5, 6)}},
        {"magic not checked", "P6\n1 1\n255\n1 2 3", {Color(1, 2, 3)}},
        {"width 0", "P3\n0 1\n255\n", {}},
        {"width 8193", "P3\n8193 1\n255\n", {}},
        {"height missing", "P3\n2\n255\n", {}},
        {"header on one line", "P3 1 1 255 1 2 3\n", {}},
        {"max 0", "P3\n1 1\n0\n1 2 3", {}},
        {"max 256", "P3\n1 1\n256\n1 2 3", {}},
        {"ends in comments", "P3\n1 1\n#", {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        const Image img = DecodePPM(row.text);
        if (row.pixels.empty()) {
            EXPECT_TRUE(img.isEmpty()) << row.name;
            continue;
        }
        // Stops the test on a wrong count, before the pixel comparison.
        ASSERT_EQ(img.pixels().size(), row.pixels.size()) << row.name;
        EXPECT_EQ(img.pixels(), row.pixels) << row.name;
    }
}

TEST(PPM, LongLinesAreReadInPieces) {
    // The first line is read 255 characters at a time; the rest counts as the
    // next line, which is then taken as the size line.
    std::string text = "P3" + std::string(253, ' ') + "2 1\n255\n1 2 3 4 5 6\n";
    // "P3" and 253 spaces are exactly 255 characters, so the next read starts at "2 1" and finds
    // the size there.
    EXPECT_EQ(DecodePPM(text).width(), 2u);
    // One more space makes 256 characters. The leftover space is then read where the size is
    // expected, and the decode fails although the real size line follows.
    text = "P3" + std::string(254, ' ') + "\n2 1\n255\n1 2 3 4 5 6\n";
    EXPECT_TRUE(DecodePPM(text).isEmpty());
}

TEST(PPM, StreamsAndFiles) {
    const std::string text = "P3\n1 2\n255\n1 2 3\n4 5 6\n";
    // The stream is read from its current position.
    const std::string prefixed = "xyz" + text;
    ByteArray reader(prefixed.data(), int64_t(prefixed.size()));
    // Skips "xyz"; a decoder that rewound to the start would take "xyzP3" as its first line.
    reader.setPos(3);
    const Image fromStream = ppmIO::Decode(reader);
    ASSERT_EQ(fromStream.height(), 2u);
    EXPECT_EQ(fromStream(0, 1), Color(4, 5, 6));

    test::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before DecodeFile opens it.
    std::ofstream(dir.path() / "a.ppm", std::ios::binary) << text;
    EXPECT_EQ(ppmIO::DecodeFile(dir / u"a.ppm"), fromStream);
    EXPECT_TRUE(ppmIO::DecodeFile(dir / u"missing.ppm").isEmpty());

    // A resource path is answered from the embedded resource, never the disk.
    static const std::string resource = "P3\n1 1\n255\n9 8 7\n";
    // A span does not own its bytes. The string is static, so they stay valid for as long as the
    // override could refer to them.
    ResourceSeam::Override(4242, std::span(reinterpret_cast<const uint8_t*>(resource.data()), resource.size()));
    const Image fromResource = ppmIO::DecodeFile(u"/4242");
    // Comes before the assertions because a failing ASSERT_EQ returns from the test at once and
    // would leave the override in place for later tests.
    ResourceSeam::Reset();
    ASSERT_EQ(fromResource.width(), 1u);
    EXPECT_EQ(fromResource(0, 0), Color(9, 8, 7));
    EXPECT_TRUE(ppmIO::DecodeFile(u"/4243").isEmpty());
}

// ---- All three

TEST(SimpleCodecs, UnopenedWriterFails) {
    // Never opened, so the encoders have nowhere to write and must report that by returning false.
    BinaryWriter closed;
    const Image image(2, 2, Color(1, 2, 3));
    EXPECT_FALSE(bmpIO::Encode(image, closed));
    EXPECT_FALSE(tgaIO::Encode(image, closed));
    EXPECT_FALSE(ppmIO::Encode(image, closed));
}

TEST(SimpleCodecs, DamagedFilesNeverCrash) {
    // Truncations at every length and single-bit flips; run under the
    // sanitizers in CI.
    const test::LogCapture quiet;  // most of them are logged as cut
    const Image image = Gradient(7, 5);
    struct Family {
        const char* name;
        Bytes file;
        std::function<Image(IReader&)> decode;
    };
    // Five one-byte pixels pad to 8 bytes a row, hence 8 * 3. The filler 0x41 serves as palette
    // and as indices, and index 65 is within the 256 entries.
    Bytes eight = BMPHeader(5, -3, 8, 54 + 1024);
    eight.resize(eight.size() + 1024 + 8 * 3, 0x41);
    const std::vector<Family> families = {
        {"bmp24", EncodeWith(bmpIO::Encode, image), bmpIO::Decode},
        {"bmp8", eight, bmpIO::Decode},
        {"tga", EncodeWith(tgaIO::Encode, image), tgaIO::Decode},
        {"ppm", EncodeWith(ppmIO::Encode, image), ppmIO::Decode},
    };
    // The fixed seed makes a failure repeatable. The families share one generator, so adding or
    // reordering them changes which bits are flipped in those that follow.
    std::mt19937 rng(777);
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        for (size_t n = 0; n <= f.file.size(); ++n) {
            const Image img = DecodeWith(f.decode, Bytes(f.file.begin(), f.file.begin() + n));
            // A cut file may still decode: a PPM without its final newline has all its samples.
            // What is ruled out is a size other than the two the files state.
            EXPECT_TRUE(img.isEmpty() || img.size() == (Size{7, 5}) || img.size() == (Size{5, 3}));
        }
        for (int i = 0; i < 400; ++i) {
            Bytes b = f.file;
            // Picks one bit of the whole file: bit 13, for example, is bit 5 of byte 1, flipped
            // with the mask 0x20.
            const size_t bit = rng() % (b.size() * 8);
            b[bit / 8] ^= uint8_t(1u << (bit % 8));
            const Image img = DecodeWith(f.decode, b);
            // A flip can hit the width or height field and yield a different but valid size, so
            // the check is on the limit and not on the original dimensions.
            EXPECT_TRUE(img.isEmpty() || (img.width() <= MaxImageSide && img.height() <= MaxImageSide));
        }
    }
}

}  // namespace
}  // namespace pex

// Files cut short, for the decoders of our own (BMP, TGA, PPM, DDS): each
// fails with the empty image and one line in the decoder's words, and a header
// that declares more pixels than the file can hold is refused before anything
// is allocated for them.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CodecTestUtil.hpp"
#include "TestUtil.hpp"
#include "core/ByteArray.hpp"
#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "image/DDS.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;
using Decoder = std::function<Image(IReader&)>;

// A file that shrank after it was measured: it reports `claimed` bytes, but
// only the bytes it was made with can be read.
class ShrunkFile : public ByteArray {
public:
    ShrunkFile(const Bytes& kept, int64_t claimed) : ByteArray(kept.data(), int64_t(kept.size())), claimed_(claimed) {}
    int64_t size() const override { return claimed_; }

private:
    int64_t claimed_;
};

Image Sample(uint32_t w, uint32_t h) {
    Image image(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image(x, y) = Color(uint8_t(x * 40 + 1), uint8_t(y * 50 + 2), 3, 255);
    return image;
}

using test::EncodeWith;

Bytes Cut(const Bytes& file, size_t n) { return Bytes(file.begin(), file.begin() + ptrdiff_t(n)); }

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

String TooShort(const char16_t* decoder, uint32_t w, uint32_t h, uint64_t needed, int64_t left) {
    return Format(decoder, u": ファイルが短すぎます。", w, u"x", h, u" の画素データには少なくとも ", needed,
                  u" バイト必要ですが、残りは ", left, u" バイトです。");
}
String FileCut(const char16_t* decoder) { return Format(decoder, u": ファイルが途中で切れています。"); }

// The only line logged while `decode` runs, which must fail.
String FailureLine(const std::function<Image()>& decode) {
    test::LogCapture log;
    const Image image = decode();
    EXPECT_TRUE(image.isEmpty());
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
    return lines[0].text;
}

String FailureLine(const Decoder& decode, IReader&& reader) {
    return FailureLine([&] { return decode(reader); });
}

TEST(TruncatedImages, FailWithALineAtEveryCut) {
    const Image image = Sample(5, 3);
    const Bytes bmp = EncodeWith(bmpIO::Encode, image);  // 54 + 3 rows of 16
    const Bytes tga = EncodeWith(tgaIO::Encode, image);  // 18 + 60
    const Bytes ppm = EncodeWith(ppmIO::Encode, image);  // "P3\n5 3\n255\n" (11) + lines
    const auto ddsFile = [](DDSEncoding encoding) {
        return EncodeWith([&](const Image& i, IWriter& w) { return ddsIO::Encode(i, w, encoding); }, Sample(8, 4));
    };
    const Bytes dds = ddsFile(DDSEncoding::RGBA8);  // 128 + 128
    const Bytes bc1 = ddsFile(DDSEncoding::BC1);    // 128 + 16
    // 8 bits, a full table, 5 x 3 indices.
    Bytes bmp8 = Cut(bmp, 54);
    Put32(bmp8, 10, 54 + 1024);
    Put16(bmp8, 28, 8);
    bmp8.resize(54 + 1024 + 3 * 8, 0x21);

    const char16_t* const BMP = u"bmpIO::Decode()";
    const char16_t* const TGA = u"tgaIO::Decode()";
    const char16_t* const PPM = u"ppmIO::Decode()";
    const char16_t* const DDS = u"ddsIO::Decode()";
    struct Case {
        const char* name;
        const Bytes& file;
        Decoder decode;
        const char16_t* decoder;
        size_t cut;
        String line;
    } cases[] = {
        {"bmp in the header", bmp, bmpIO::Decode, BMP, 40, FileCut(BMP)},
        {"bmp after the header", bmp, bmpIO::Decode, BMP, 54, TooShort(BMP, 5, 3, 16 * 2 + 15, 0)},
        {"bmp in the rows", bmp, bmpIO::Decode, BMP, 80, TooShort(BMP, 5, 3, 47, 26)},
        {"bmp in the last row's pixels", bmp, bmpIO::Decode, BMP, 100, TooShort(BMP, 5, 3, 47, 46)},
        {"bmp8 in the table", bmp8, bmpIO::Decode, BMP, 54 + 500, TooShort(BMP, 5, 3, 1024 + 16 + 5, 500)},
        {"bmp8 in the indices", bmp8, bmpIO::Decode, BMP, 54 + 1024 + 20, TooShort(BMP, 5, 3, 1045, 1044)},
        {"tga in the header", tga, tgaIO::Decode, TGA, 17, FileCut(TGA)},
        {"tga after the header", tga, tgaIO::Decode, TGA, 18, TooShort(TGA, 5, 3, 60, 0)},
        {"tga one byte short", tga, tgaIO::Decode, TGA, 77, TooShort(TGA, 5, 3, 60, 59)},
        {"ppm in the header", ppm, ppmIO::Decode, PPM, 3, FileCut(PPM)},
        {"ppm after the header", ppm, ppmIO::Decode, PPM, 11, TooShort(PPM, 5, 3, 89, 0)},
        {"ppm in the samples", ppm, ppmIO::Decode, PPM, 40, TooShort(PPM, 5, 3, 89, 29)},
        {"ppm a line short", ppm, ppmIO::Decode, PPM, ppm.size() - 8, FileCut(PPM)},
        {"dds in the header", dds, ddsIO::Decode, DDS, 127, FileCut(DDS)},
        {"dds after the header", dds, ddsIO::Decode, DDS, 128, TooShort(DDS, 8, 4, 128, 0)},
        {"dds one byte short", dds, ddsIO::Decode, DDS, 255, TooShort(DDS, 8, 4, 128, 127)},
        {"bc1 in the blocks", bc1, ddsIO::Decode, DDS, 140, TooShort(DDS, 8, 4, 16, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, the file decodes: the cut is what fails it.
        ByteArray whole(c.file.data(), int64_t(c.file.size()));
        EXPECT_FALSE(c.decode(whole).isEmpty());
        const Bytes cut = Cut(c.file, c.cut);
        EXPECT_EQ(FailureLine(c.decode, ByteArray(cut.data(), int64_t(cut.size()))), c.line);
        // A file that shrinks after it was measured passes the size check and
        // fails at the read that comes up short.
        EXPECT_EQ(FailureLine(c.decode, ShrunkFile(cut, int64_t(c.file.size()))), FileCut(c.decoder));
    }

    // A sample that is no number ends the pixels as well; a file read by its
    // path is checked the same way.
    EXPECT_EQ(FailureLine(ppmIO::Decode, ByteArray("P3\n2 1\n255\n1 2 3 4 x 6", 22)),
              u"ppmIO::Decode(): 画素データに数値でない文字があります。");
    test::TempDir dir;
    std::ofstream(dir.path() / "cut.ppm", std::ios::binary).write(reinterpret_cast<const char*>(ppm.data()), 40);
    std::ofstream(dir.path() / "short.ppm", std::ios::binary)
        .write(reinterpret_cast<const char*>(ppm.data()), std::streamsize(ppm.size() - 8));
    EXPECT_EQ(FailureLine([&] { return ppmIO::DecodeFile(dir / u"cut.ppm"); }),
              TooShort(u"ppmIO::DecodeFile()", 5, 3, 89, 29));
    EXPECT_EQ(FailureLine([&] { return ppmIO::DecodeFile(dir / u"short.ppm"); }), FileCut(u"ppmIO::DecodeFile()"));
}

// A few bytes may declare the largest image: the size check refuses them
// before anything is allocated or read (the line names what was declared).
TEST(TruncatedImages, HugeDeclarationsFailAtTheSizeCheck) {
    // The 23-byte TGA of 8192 x 8192 x 32 bits.
    Bytes tga(23, 0);
    Put16(tga, 12, 8192);
    Put16(tga, 14, 8192);
    tga[16] = 32;
    EXPECT_EQ(FailureLine(tgaIO::Decode, ByteArray(tga.data(), int64_t(tga.size()))),
              u"tgaIO::Decode(): ファイルが短すぎます。8192x8192 の画素データには少なくとも 268435456 バイト必要"
              u"ですが、残りは 5 バイトです。");
    // Depths that are not decoded still declare their pixels.
    tga[16] = 0;
    EXPECT_EQ(FailureLine(tgaIO::Decode, ByteArray(tga.data(), int64_t(tga.size()))),
              TooShort(u"tgaIO::Decode()", 8192, 8192, 8388608, 5));

    Bytes bmp(60, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 8192);
    Put32(bmp, 22, uint32_t(-8192));
    Put16(bmp, 28, 24);
    EXPECT_EQ(FailureLine(bmpIO::Decode, ByteArray(bmp.data(), int64_t(bmp.size()))),
              TooShort(u"bmpIO::Decode()", 8192, 8192, uint64_t(8192) * 8192 * 3, 6));
    Put16(bmp, 28, 16);  // not decoded: the zero image only when the data is there
    EXPECT_EQ(FailureLine(bmpIO::Decode, ByteArray(bmp.data(), int64_t(bmp.size()))),
              TooShort(u"bmpIO::Decode()", 8192, 8192, uint64_t(8192) * 8192 * 2, 6));

    const std::string ppm = "P3\n8192 8192\n255\n1 2 3\n";
    EXPECT_EQ(FailureLine(ppmIO::Decode, ByteArray(ppm.data(), int64_t(ppm.size()))),
              TooShort(u"ppmIO::Decode()", 8192, 8192, uint64_t(8192) * 8192 * 6 - 1, 6));

    Bytes dds(128 + 8, 0);
    Put32(dds, 0, 0x20534444);  // "DDS "
    Put32(dds, 4, 124);
    Put32(dds, 8, 0x1007);
    Put32(dds, 12, 8192);
    Put32(dds, 16, 8192);
    Put32(dds, 76, 32);
    Put32(dds, 80, 0x41);
    Put32(dds, 88, 32);
    Put32(dds, 92, 0xFF);
    Put32(dds, 96, 0xFF00);
    Put32(dds, 100, 0xFF0000);
    Put32(dds, 104, 0xFF000000);
    EXPECT_EQ(FailureLine(ddsIO::Decode, ByteArray(dds.data(), int64_t(dds.size()))),
              TooShort(u"ddsIO::Decode()", 8192, 8192, uint64_t(8192) * 8192 * 4, 8));
    Put32(dds, 80, 0x4);
    Put32(dds, 84, 0x31545844);  // "DXT1": 2048 x 2048 blocks of 8 bytes
    EXPECT_EQ(FailureLine(ddsIO::Decode, ByteArray(dds.data(), int64_t(dds.size()))),
              TooShort(u"ddsIO::Decode()", 8192, 8192, uint64_t(2048) * 2048 * 8, 8));
    Put32(dds, 84, 0x31495441);  // "ATI1": accepted, not decoded, at least a bit a pixel
    EXPECT_EQ(FailureLine(ddsIO::Decode, ByteArray(dds.data(), int64_t(dds.size()))),
              TooShort(u"ddsIO::Decode()", 8192, 8192, uint64_t(8192) * 8192 / 8, 8));
}

}  // namespace
}  // namespace pex

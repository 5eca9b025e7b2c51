// The font layer over FreeType with the embedded faces: metrics at a cell
// height, glyph bitmaps in each format, blank glyphs, synthesised styles,
// stroked-and-filled paths and memory registrations.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include "TestUtil.hpp"
#include "core/ZIPReader.hpp"
#include "platform/font/FontLayer.hpp"

namespace pex::font {
namespace {

// The embedded faces unpacked into a folder of their own and registered.
class FontLayer : public ::testing::Test {
protected:
    // Runs once for the whole suite, as unpacking and registering are needed only once. The loop
    // offsets 0 and 4 select archives 64600 and 64604, and the same test on i picks the matching
    // file name for extraction and registration.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const char16_t* names[] = {u"umeplus-p-gothic.ttf", u"mplus-1p-medium.ttf"};
        for (uint32_t i : {0u, 4u}) {
            ZIPReader zip(u"/" + CharacterSet::FromUTF8(std::to_string(64600 + i)));
            ASSERT_TRUE(zip.extract(0, dir_->str(), names[i == 0 ? 0 : 1]));
            ASSERT_EQ(AddFontFile(*dir_ / names[i == 0 ? 0 : 1]), 1);
        }
    }
    static void TearDownTestSuite() {
        // The faces are unregistered while their files still exist; deleting the folder object
        // comes last.
        RemoveFontFile(*dir_ / u"umeplus-p-gothic.ttf");
        RemoveFontFile(*dir_ / u"mplus-1p-medium.ttf");
        delete dir_;
    }
    // Height is the full cell height, ascent plus descent. A weight and italic of 0 ask for the
    // plain face, and fields not set here keep the defaults of LogFont.
    static std::shared_ptr<Face> Make(const String& name, int32_t height, int32_t weight = 0, uint8_t italic = 0) {
        LogFont request;
        request.height = height;
        request.weight = weight;
        request.italic = italic;
        request.faceName = name;
        return CreateFont(request);
    }
    // A plain pointer ties the folder's life to the suite's set-up and tear-down instead of to
    // static destruction at exit.
    static inline test::TempDir* dir_ = nullptr;
};

TEST_F(FontLayer, CellHeightMetrics) {
    struct Case {
        const char16_t* name;
        int32_t height, ascent, descent;
    } cases[] = {{u"UmePlus P Gothic", 36, 31, 5}, {u"M+ 1p medium", 22, 18, 4}, {u"umeplus p gothic", 160, 138, 22}};
    // Ascent and descent must fill the cell exactly: 31 + 5 = 36, 18 + 4 = 22, 138 + 22 = 160. The
    // last case spells the family in lower case, so lookup has to ignore case.
    for (const Case& c : cases) {
        auto face = Make(c.name, c.height);
        ASSERT_TRUE(face);
        TextMetrics tm;
        ASSERT_TRUE(face->textMetrics(&tm));
        EXPECT_EQ(tm.height, c.height);
        EXPECT_EQ(tm.ascent, c.ascent);
        EXPECT_EQ(tm.descent, c.descent);
    }
}

TEST_F(FontLayer, GlyphBitmapsInEachFormat) {
    auto face = Make(u"UmePlus P Gothic", 36);
    for (uint32_t format : {Format::Bitmap, Format::Gray4, Format::Gray8}) {
        GlyphMetrics gm;
        // A null buffer of size 0 only asks for the byte count, and the metrics are filled in as
        // well.
        const uint32_t size = face->glyphOutline(u'漢', format, &gm, 0, nullptr);
        ASSERT_NE(size, kGdiError);
        // Rows end on four-byte boundaries. A box 33 pixels wide takes (33 + 31) / 32 * 4 = 8
        // bytes at one bit a pixel, and 36 bytes at one byte a pixel.
        const uint32_t pitch = format == Format::Bitmap ? (gm.blackBoxX + 31) / 32 * 4 : (gm.blackBoxX + 3) & ~3u;
        EXPECT_EQ(size, pitch * gm.blackBoxY) << format;
        EXPECT_GT(gm.blackBoxX, 20u);
        EXPECT_GT(gm.originY, 20);
        // 31 is the ascent at this height; the ink may rise at most 2 pixels above it.
        EXPECT_LE(gm.originY, 31 + 2);
        EXPECT_GE(gm.cellIncX, 30);
        std::vector<uint8_t> bits(size);
        EXPECT_EQ(face->glyphOutline(u'漢', format, &gm, size, bits.data()), size);
        const uint8_t top = *std::max_element(bits.begin(), bits.end());
        // Full coverage is 64 in Gray8 and 16 in Gray4, not 255. Packed bits have no such level,
        // so that case compares the value with itself.
        EXPECT_EQ(top, format == Format::Gray8 ? 64 : format == Format::Gray4 ? 16 : top);
        // Padding after each row's last pixel stays clear.
        for (uint32_t y = 0; y < gm.blackBoxY; ++y)
            for (uint32_t x = format == Format::Bitmap ? (gm.blackBoxX + 7) / 8 : gm.blackBoxX; x < pitch; ++x)
                ASSERT_EQ(bits[y * pitch + x], 0) << format;
        // A buffer one byte too small is an error, not a partial copy.
        EXPECT_EQ(face->glyphOutline(u'漢', format, &gm, size - 1, bits.data()), kGdiError);
    }
    GlyphMetrics gm;
    EXPECT_EQ(face->glyphOutline(u'A', 3, &gm, 0, nullptr), kGdiError);
}

TEST_F(FontLayer, BlankGlyphsHaveMetricsAndNoBitmap) {
    auto face = Make(u"UmePlus P Gothic", 36);
    GlyphMetrics gm;
    // Zero bytes means there is nothing to draw and must stay distinct from kGdiError. The box is
    // 1 by 1 rather than empty, and the advance still moves the pen.
    EXPECT_EQ(face->glyphOutline(u' ', Format::Gray8, &gm, 0, nullptr), 0u);
    EXPECT_EQ(gm.blackBoxX, 1u);
    EXPECT_EQ(gm.blackBoxY, 1u);
    EXPECT_GT(gm.cellIncX, 0);
}

// Bold thickens the ink and adds exactly one pixel to the advance. Italic only slants the ink, so
// the box grows while the advance stays. A narrow, tall letter makes the slant show clearly in the
// box width.
TEST_F(FontLayer, SynthesisedBoldAndItalic) {
    GlyphMetrics regular, bold, italic;
    Make(u"UmePlus P Gothic", 36)->glyphOutline(u'l', Format::Gray8, &regular, 0, nullptr);
    Make(u"UmePlus P Gothic", 36, 700)->glyphOutline(u'l', Format::Gray8, &bold, 0, nullptr);
    Make(u"UmePlus P Gothic", 36, 0, 1)->glyphOutline(u'l', Format::Gray8, &italic, 0, nullptr);
    EXPECT_GT(bold.blackBoxX, regular.blackBoxX);
    EXPECT_EQ(bold.cellIncX, regular.cellIncX + 1);
    EXPECT_GT(italic.blackBoxX, regular.blackBoxX + 2);
    EXPECT_EQ(italic.cellIncX, regular.cellIncX);
}

TEST_F(FontLayer, StrokedAndFilledPathsUseThreePureColours) {
    auto face = Make(u"UmePlus P Gothic", 160);
    TextMetrics tm;
    face->textMetrics(&tm);
    GlyphMetrics gm;
    ASSERT_NE(face->glyphOutline(u'口', Format::Gray8, &gm, 0, nullptr), kGdiError);
    // The pen is centred on the outline and reaches pen / 2 = 2 pixels beyond the box on each
    // side, which is 4 in all; the other 4 are spare room.
    const int32_t pen = 4, w = int32_t(gm.blackBoxX) + pen + 4, h = int32_t(gm.blackBoxY) + pen + 4;
    const int32_t pitch = (w * 3 + 3) & ~3;
    // The prefill of 7 occurs in none of the three expected colours, so a pixel left unpainted
    // would show up in the set.
    std::vector<uint8_t> dib(size_t(pitch) * h, 7);
    // The offsets cancel the left bearing and the gap between cell top and glyph top, which puts
    // the box corner at (2, 2).
    ASSERT_TRUE(face->strokeAndFillGlyph(u'口', pen / 2 - gm.originX, pen / 2 - tm.ascent + gm.originY, pen, dib.data(),
                                         w, h, pitch));
    std::set<uint32_t> colours;
    int fill = 0, stroke = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &dib[size_t(y) * pitch + x * 3];
            // The first byte lands in the high position, so 0xFF0000 is background, 0x00FF00
            // stroke and 0x0000FF fill. A single blended edge pixel would add a fourth value.
            colours.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
            fill += p[2] == 255;
            stroke += p[1] == 255;
        }
    EXPECT_EQ(colours, (std::set<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF}));
    EXPECT_GT(fill, 100);
    EXPECT_GT(stroke, 100);
    // The ink starts about pen / 2 from the corner: the corner stays background.
    EXPECT_EQ(dib[0], 255);
    EXPECT_EQ(dib[2], 0);
    // A blank glyph leaves only background.
    ASSERT_TRUE(face->strokeAndFillGlyph(u' ', 0, 0, 0, dib.data(), w, h, pitch));
    EXPECT_EQ(dib[size_t(h / 2) * pitch + (w / 2) * 3], 255);
}

TEST_F(FontLayer, MemoryFontsAreCopiesAndCanBeRemoved) {
    ZIPReader zip(u"/64601");
    test::TempDir dir;
    ASSERT_TRUE(zip.extract(0, dir.str(), u"thin.ttf"));
    std::vector<uint8_t> data;
    {
        std::ifstream in(dir.path() / "thin.ttf", std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    uint32_t count = 0;
    const MemoryFont font = AddFontMemory(data.data(), data.size(), &count);
    ASSERT_NE(font, 0u);
    EXPECT_EQ(count, 1u);
    std::fill(data.begin(), data.end(), 0);  // the layer keeps its own copy
    const ResolvedFace resolved = Resolve(u"M PLUS 1 Thin");
    EXPECT_TRUE(resolved.family.startsWith(u"M PLUS 1")) << resolved.family.narrow();
    // An empty file name shows that the face came from memory and not from a registered file.
    EXPECT_TRUE(resolved.fileName.empty());
    GlyphMetrics gm;
    EXPECT_NE(Make(u"M PLUS 1 Thin", 30)->glyphOutline(u'あ', Format::Gray8, &gm, 0, nullptr), kGdiError);
    EXPECT_TRUE(RemoveFontMemory(font));
    EXPECT_FALSE(RemoveFontMemory(font));
    // The buffer is all zeros by now, so it is no font: the handle is 0 and count drops from 1 to
    // 0.
    EXPECT_EQ(AddFontMemory(data.data(), data.size(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace pex::font

// Fonts with a fake glyph source: packing into the atlas, atlas growth and its
// limit, atlas bytes, the draw walk (lines, tabs, widths, glyph callback),
// measuring, characterIndexAt, glyph regions, outline reduction, and text
// painted into images. Exact values throughout.

#include "FontTestUtil.hpp"

#include "image/Image.hpp"

namespace pex {
namespace {

using test::FontEngineTest;
using test::RecordingRenderer2D;

constexpr Color kWhite{255, 255, 255, 255};

// Builds a run of consecutive characters from U+4E00 + first. The fake face lists none of them, so
// each is a 10 x 10 box with an advance of 12, and runs that do not overlap share no glyph.
String Generic(uint32_t first, uint32_t count) {
    String s;
    for (uint32_t k = 0; k < count; ++k) s.push_back(char16_t(0x4E00 + first + k));
    return s;
}

class FakeFont : public FontEngineTest {
protected:
    // Each test starts with one regular font of size 16 that has nothing cached. The early return
    // keeps fonts from being used when the base SetUp failed.
    void SetUp() override {
        FontEngineTest::SetUp();
        if (HasFatalFailure()) return;
        id = fonts->create(u"Fake", 16, FontStyle::Regular);
        ASSERT_NE(id, 0u);
        d = fonts->data(id);
    }
    // Looks a record up without creating one, and returns null for a character that is not cached;
    // operator[] would insert an empty record.
    const GlyphInfo* glyph(char16_t c) const {
        auto it = d->glyphs.find(c);
        return it == d->glyphs.end() ? nullptr : &it->second;
    }
    uint32_t id = 0;
    std::shared_ptr<FontData> d;
};

// The height asked for is twice the size, and four times that again for Outline: 20 gives 160. The
// style value 9 is treated as regular. Atlas height follows the size, not the enlarged height:
// both fonts of size 20 start at 256.
TEST_F(FakeFont, RequestsDoubleCellHeightAndStyleFlags) {
    struct Case {
        int32_t size;
        FontStyle style;
        int32_t height, weight, italic, atlasHeight;
    } cases[] = {
        {18, FontStyle::Regular, 36, 0, 0, 256},   {16, FontStyle::Bold, 32, 700, 0, 160},
        {128, FontStyle::Italic, 256, 0, 1, 512},  {64, FontStyle::BitmapBoldItalic, 128, 700, 1, 384},
        {20, FontStyle::Outline, 160, 0, 0, 256},  {20, FontStyle(9), 40, 0, 0, 256},
    };
    for (const Case& c : cases) {
        const uint32_t made = fonts->create(u"Fake", c.size, c.style);
        ASSERT_NE(made, 0u);
        // The hook in the fixture records each request, so the last entry belongs to the font just
        // made.
        const font::LogFont& r = requests.back();
        EXPECT_EQ(r.height, c.height) << c.size;
        EXPECT_EQ(r.weight, c.weight) << c.size;
        EXPECT_EQ(r.italic, c.italic) << c.size;
        EXPECT_EQ(r.quality, 2);
        EXPECT_EQ(r.charSet, 1);
        EXPECT_EQ(r.pitchAndFamily, 1);
        EXPECT_EQ(fonts->data(made)->atlasHeight, c.atlasHeight) << c.size;
        EXPECT_EQ(fonts->data(made)->atlasWidth, 1024);
    }
}

TEST_F(FakeFont, GlyphsArePackedThreePixelsApartOnTheRowBaseline) {
    fonts->draw(id, u"ab", {0, 0}, kWhite, 1.0);
    ASSERT_TRUE(glyph(u'a') && glyph(u'b'));
    // a: box 6 x 10, origin (1, 10), advance 8; b: box 5 x 12, origin (0, 12), advance 7.
    EXPECT_EQ(*glyph(u'a'), (GlyphInfo{0, 6, 6, 10, 6, 80, 8, 1}));
    // The next glyph starts after the width and a gap: 6 + 3 = 9. The top is the ascent less the
    // glyph's rise, 16 - 12 = 4 here and 16 - 10 = 6 for a. The buffer size counts rows padded to
    // 4 bytes: 8 * 12 = 96.
    EXPECT_EQ(*glyph(u'b'), (GlyphInfo{9, 4, 5, 12, 4, 96, 7, 0}));
    EXPECT_EQ(d->atlas.width(), 1024);
    EXPECT_EQ(d->atlas.height(), 160);
    // Levels 64, 32, 0 become 255, 127, 0 in the A8 atlas.
    auto bytes = atlasBytes(*d);
    // Row 6 is the top row of a. A level is scaled by 255 / 64 and rounded down, so 32 gives 127;
    // row 5 lies above the glyph and stays 0.
    EXPECT_EQ(bytes[6 * 1024 + 0], 255);
    EXPECT_EQ(bytes[6 * 1024 + 1], 127);
    EXPECT_EQ(bytes[6 * 1024 + 2], 0);
    EXPECT_EQ(bytes[5 * 1024 + 0], 0);
}

// Each glyph takes 10 + 3 = 13 pixels. Number 78 starts at 1014 and ends exactly at 1024, so it
// still fits; number 79 would start at 1027 and goes to the next row, 20 lower. A row therefore
// holds 79.
TEST_F(FakeFont, RowsWrapAtTheAtlasWidthOneCellHeightDown) {
    fonts->draw(id, Generic(0, 80), {0, 0}, kWhite, 1.0);
    EXPECT_EQ(glyph(0x4E00 + 1)->x, 13);
    EXPECT_EQ(glyph(0x4E00 + 78)->x, 1014);
    EXPECT_EQ(glyph(0x4E00 + 78)->y, 6);
    EXPECT_EQ(glyph(0x4E00 + 79)->x, 0);
    EXPECT_EQ(glyph(0x4E00 + 79)->y, 26);
}

TEST_F(FakeFont, GrowthDropsEveryGlyphAndRecachesOnlyTheCurrentText) {
    fonts->draw(id, Generic(0, 600), {0, 0}, kWhite, 1.0);  // 8 rows of 79 hold 632
    EXPECT_EQ(d->glyphs.size(), 600u);
    EXPECT_EQ(d->atlasHeight, 160);
    // 700 glyphs would exceed the 632 places, so the atlas grows by half, from 160 to 240. The old
    // glyphs are not carried over: packing starts again at the top left with the 100 of this text.
    fonts->draw(id, Generic(600, 100), {0, 0}, kWhite, 1.0);
    EXPECT_EQ(d->atlasHeight, 240);
    EXPECT_EQ(d->atlas.height(), 240);
    EXPECT_EQ(d->glyphs.size(), 100u);
    // A dropped character has no record left, so text using it has to cache it again.
    EXPECT_EQ(glyph(0x4E00), nullptr);
    EXPECT_EQ(glyph(0x4E00 + 600)->x, 0);
    EXPECT_EQ(glyph(0x4E00 + 600)->y, 6);
}

TEST_F(FakeFont, GrowthStopsAtTheDevicesTextureLimitAndCachingFails) {
    // The limit on the null device before a smaller one is set below.
    EXPECT_EQ(fonts->maxAtlasHeight(), 16384);
    // A device whose textures are at most 1024 pixels on a side: 160, 240,
    // 360, 540, 810, then 1024.
    gpu::RuntimeSeam::SetNullMaxTextureSize(1024);
    EXPECT_EQ(fonts->maxAtlasHeight(), 1024);
    // 1024 / 20 leaves 51 whole rows, one too few, so this fails after growing as far as it can.
    // The 50 rows requested afterwards need 1000 pixels and fit.
    EXPECT_FALSE(fonts->cacheGlyphs(*d, Generic(0, 79 * 52)));  // needs 52 rows of 20
    EXPECT_EQ(d->atlasHeight, 1024);
    EXPECT_EQ(d->atlas.height(), 1024);
    // What fits is still drawn.
    EXPECT_TRUE(fonts->cacheGlyphs(*d, Generic(0, 79 * 50)));
}

TEST_F(FakeFont, AGrowthTheDeviceRefusesKeepsTheFontDrawing) {
    // The device refuses the next texture: the font keeps an atlas of the
    // height it had, and stops growing there.
    fonts->draw(id, Generic(0, 600), {0, 0}, kWhite, 1.0);
    ASSERT_EQ(d->atlasHeight, 160);
    dc_.device->InjectResult(gpu::Call::CreateTexture2D, 1, gpu::kOutOfMemory);
    // The atlas has room for 32 more glyphs, so 100 force a growth, and the growth is what meets
    // the refused texture.
    EXPECT_FALSE(fonts->cacheGlyphs(*d, Generic(600, 100)));
    EXPECT_EQ(d->atlasHeight, 160);
    // The failed growth must not leave the font without a texture, or later draws would have
    // nothing to draw from.
    ASSERT_FALSE(d->atlas.isEmpty());
    EXPECT_EQ(d->atlas.height(), 160);
    // The earlier 600 glyphs are gone after the failed attempt, so these 100 fit at the old height
    // and no new growth is needed.
    fonts->draw(id, Generic(600, 100), {0, 0}, kWhite, 1.0);
    EXPECT_EQ(d->glyphs.size(), 100u);
    EXPECT_EQ(d->atlasHeight, 160);
    EXPECT_NE(glyph(0x4E00 + 650), nullptr);
}

TEST_F(FakeFont, InkAboveTheAscentIsCutAndTheRestOfTheTextStillCaches) {
    fonts->draw(id, u"^ab", {0, 0}, kWhite, 1.0);
    ASSERT_NE(glyph(u'^'), nullptr);
    // 4 x 4 box rising 2 above the first row: its top 2 rows are cut off.
    EXPECT_EQ(*glyph(u'^'), (GlyphInfo{0, 0, 4, 2, 0, 16, 6, 0}));
    EXPECT_NE(glyph(u'a'), nullptr);
    EXPECT_NE(glyph(u'b'), nullptr);
}

TEST_F(FakeFont, AGlyphThatFailsOnceIsCachedOnTheNextDraw) {
    // The next query for a reports an error and later ones answer. A failed glyph gets no record,
    // which is why the second draw tries it again; b is cached and drawn meanwhile.
    fake->glyphs[u'a'].failures = 1;
    fonts->draw(id, u"ab", {0, 0}, kWhite, 1.0);
    EXPECT_EQ(glyph(u'a'), nullptr);
    EXPECT_NE(glyph(u'b'), nullptr);
    EXPECT_EQ(RecordingRenderer2D::quads.size(), 1u);
    fonts->draw(id, u"ab", {0, 0}, kWhite, 1.0);
    EXPECT_NE(glyph(u'a'), nullptr);
}

// One-bit rows are padded to 4 bytes and their set bits become 255 in the atlas, so the whole box
// is solid. Column 6 lies just past it and stays 0.
TEST_F(FakeFont, BitmapStyleUploadsOneBitRows) {
    const uint32_t mono = fonts->create(u"Fake", 16, FontStyle::Bitmap);
    auto m = fonts->data(mono);
    fonts->draw(mono, u"a", {0, 0}, kWhite, 1.0);
    ASSERT_EQ(m->glyphs.count(u'a'), 1u);
    EXPECT_EQ(m->glyphs[u'a'].bufferSize, 4 * 10);  // ((6 + 31) / 32) x 4 bytes a row
    auto bytes = atlasBytes(*m);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(bytes[6 * 1024 + x], 255) << x;
    EXPECT_EQ(bytes[6 * 1024 + 6], 0);
}

// The walk: "ab", a newline and "b" at (100, 50).
TEST_F(FakeFont, DrawPlacesGlyphsLineByLine) {
    const RectF r = fonts->draw(id, u"ab\nb", {100, 50}, kWhite, 1.0);
    // The first glyph's left bearing is taken off, so the pen starts at 99, b's ink runs from 107
    // to 112, and the width is 112 - 100 = 12.
    EXPECT_EQ(r, (RectF{100, 50, 12, 40}));  // b's 2 trailing blank pixels are not counted
    const auto& q = RecordingRenderer2D::quads;
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].edges, (FloatRect{100, 56, 106, 66}));  // a's ink starts at the position
    EXPECT_EQ(q[1].edges, (FloatRect{107, 54, 112, 66}));
    // The second line starts 20 lower and back at x = 100; b's top is 50 + 20 + 4 = 74.
    EXPECT_EQ(q[2].edges, (FloatRect{100, 74, 105, 86}));
    EXPECT_EQ(q[0].texture, d->atlas.id());
    // The texture coordinates are the edges of b's box divided by the atlas size: 9 to 14 of 1024
    // across, 4 to 16 of 160 down.
    EXPECT_EQ(q[1].uv, (FloatRect{9 / 1024.0f, 4 / 160.0f, 14 / 1024.0f, 16 / 160.0f}));

    struct Case {
        const char16_t* text;
        double spacing;
        RectF result;
    } cases[] = {
        {u"ab\n", 1.0, {0, 0, 12, 20}},  // a final newline adds no line
        {u"ab\nb", 1.5, {0, 0, 12, 60}},
        {u"a b", 1.0, {0, 0, 17, 20}},   // a blank's advance counts in the middle
        {u"ab ", 1.0, {0, 0, 17, 20}},   // a blank keeps the last ink's trailing part
        {u"\x01\x7f", 1.0, {0, 0, 0, 20}},
        {u"", 1.0, {0, 0, 0, 20}},
    };
    // Line spacing scales the line height: two lines at 1.5 give 2 * 20 * 1.5 = 60. An empty text
    // still measures one line, 20 high and 0 wide.
    for (const Case& c : cases) EXPECT_EQ(fonts->draw(id, c.text, {0, 0}, kWhite, c.spacing), c.result) << c.spacing;
}

TEST_F(FakeFont, TabsStepToMultiplesOfEightSpaceWidths) {
    struct Case {
        const char16_t* text;
        float inkX;  // left edge of the last glyph
    } cases[] = {
        {u"\tb", 40},          // from a line start: 8 spaces of 5
        {u"a\tb", 40},         // after text: to the next multiple
        {u"        \tb", 80},  // on a multiple: a full step
        {u"b\n\tb", 40},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the last quad is the b of this text. Its bearing is 0, so its
        // left edge equals the pen position the tab led to.
        RecordingRenderer2D::quads.clear();
        fonts->draw(id, c.text, {0, 0}, kWhite, 1.0);
        ASSERT_FALSE(RecordingRenderer2D::quads.empty()) << String(c.text).narrow();
        EXPECT_EQ(RecordingRenderer2D::quads.back().edges.left, c.inkX) << String(c.text).narrow();
    }
    EXPECT_EQ(fonts->region(id, u"\t", 1.0), (Rect{0, 0, 40, 20}));
}

TEST_F(FakeFont, AZeroWidthSpaceMakesTabsStepByOne) {
    // With a blank of width 0 the distance between tab stops would be 0, leaving no next multiple
    // to go to. Each tab then moves the pen by 1, in drawing and measuring alike.
    fake->glyphs[u' '].advance = 0;
    fonts->draw(id, u"\tb", {0, 0}, kWhite, 1.0);
    EXPECT_EQ(RecordingRenderer2D::quads.back().edges.left, 1);
    EXPECT_EQ(fonts->region(id, u"\t\t", 1.0).w, 2);
    EXPECT_EQ(fonts->characterIndexAt(id, u"\t\tb", 100), 3);
}

TEST_F(FakeFont, GlyphCallbackSeesEachGlyphAndMayMoveOrRecolourIt) {
    std::vector<GlyphDrawInfo> seen;
    fonts->drawWithGlyphCallback(id, u"a b", {10, 20}, kWhite, 1.0, [&](GlyphDrawInfo& info) {
        // The copy is taken before the changes below, so seen holds the positions as they were
        // computed.
        seen.push_back(info);
        if (info.character == u'b') {
            info.position.x += 100;
            info.color = Color(255, 0, 0);
        }
    });
    ASSERT_EQ(seen.size(), 2u);  // the blank has no bitmap
    // Top left of b's ink: 10 + 7 + 5 = 22 across after a and the blank, 20 + 4 = 24 down. The
    // index counts the blank although it gets no callback.
    EXPECT_EQ(seen[1].position, (Vec2{22, 24}));
    EXPECT_EQ(seen[1].origin, (Vec2{10, 20}));
    EXPECT_EQ(seen[1].textLength, 3u);
    EXPECT_EQ(seen[1].index, 2u);
    const auto& q = RecordingRenderer2D::quads;
    ASSERT_EQ(q.size(), 2u);
    // The change made in the callback moves and colours this quad alone: 22 + 100 = 122, while a
    // stays white.
    EXPECT_EQ(q[1].edges.left, 122);
    EXPECT_EQ(q[1].color, Color(255, 0, 0));
    EXPECT_EQ(q[0].color, kWhite);
}

// Measuring works from the face's metrics until records exist, so it creates neither a glyph nor
// an atlas texture. Both routes have to give the same rectangle.
TEST_F(FakeFont, RegionMeasuresWithoutCaching) {
    EXPECT_EQ(fonts->region(id, u"ab\nb", 1.0), (Rect{0, 0, 12, 40}));
    EXPECT_TRUE(d->glyphs.empty());
    EXPECT_TRUE(d->atlas.isEmpty());
    fonts->draw(id, u"ab", {0, 0}, kWhite, 1.0);
    EXPECT_EQ(fonts->region(id, u"ab\nb", 1.0), (Rect{0, 0, 12, 40}));  // cached records agree
}

TEST_F(FakeFont, CharacterIndexAtCountsCharactersBeforeX) {
    struct Case {
        const char16_t* text;
        double x;
        int32_t index;
    } cases[] = {
        {u"abb", 0, 0}, {u"abb", 6.5, 0}, {u"abb", 7, 1}, {u"abb", 1000, 3}, {u"ab\nbb", 1000, 3}, {u"", 5, 0},
    };
    // A character counts once x reaches its end. a ends at 8 - 1 = 7 because its left bearing is
    // taken off, so 6.5 gives 0 and 7 gives 1. A distant x on "ab\nbb" gives 3, not 5: the rest of
    // the second line is not counted.
    for (const Case& c : cases) EXPECT_EQ(fonts->characterIndexAt(id, c.text, c.x), c.index) << c.x;
}

// glyphRegion caches a character that was not drawn before. A control character has no size, a
// blank has its advance as width and no height, and an inked one has its box.
TEST_F(FakeFont, GlyphRegionsOfControlBlankAndInkedCharacters) {
    const TextureRect control = fonts->glyphRegion(id, u'\x01');
    EXPECT_EQ(control.size, (Vec2{0, 0}));
    EXPECT_EQ(control.uv, (FloatRect{}));
    const TextureRect blank = fonts->glyphRegion(id, u' ');
    EXPECT_EQ(blank.size, (Vec2{5, 0}));
    const TextureRect inked = fonts->glyphRegion(id, u'a');
    EXPECT_EQ(inked.size, (Vec2{6, 10}));
    EXPECT_EQ(inked.texture.id(), d->atlas.id());
    // The box starts at column 0, so the blank asked for earlier took no room in the atlas.
    EXPECT_EQ(inked.uv, (FloatRect{0, 6 / 160.0f, 6 / 1024.0f, 16 / 160.0f}));
}

TEST(OutlineReduction, BlocksInsideTheGlyphMixFillAndOutlineAndRimBlocksFade) {
    const OutlineStyle style{Color(0, 0, 0, 255), Color(255, 255, 255, 255), 1.0};
    // The sums of background, fill and outline over a block of 4 x 4 samples. Together they make
    // 16 * 255 = 4080 in each case.
    struct Case {
        uint32_t b, f, s;
        Color out;
    } cases[] = {
        {0, 4080, 0, {255, 255, 255, 255}},
        {0, 0, 4080, {0, 0, 0, 255}},
        {0, 2040, 2040, {127, 127, 127, 254}},
        {15, 4065, 0, {254, 254, 254, 254}},
        {2040, 0, 2040, {0, 0, 0, 128}},  // rim: outline colour, alpha by the background's share
        {4080, 0, 0, {0, 0, 0, 0}},
    };
    // Shares are rounded down one by one: half fill and half outline give an alpha of 127 + 127 =
    // 254. On the rim the background is subtracted instead, 255 - 127 = 128.
    for (const Case& c : cases) EXPECT_EQ(ReduceOutlineAtlasPixel(c.b, c.f, c.s, style), c.out) << c.b << " " << c.f;
}

TEST_F(FakeFont, OutlineGlyphsAreReducedIntoAColourAtlas) {
    // At size 4 the fake's fixed box is still 6 x 10; it is treated as four times enlarged, so its
    // advance of 8 becomes 2.
    const uint32_t outline = fonts->create(u"Fake", 4, FontStyle::Outline);
    auto o = fonts->data(outline);
    const OutlineStyle style{Color(10, 20, 30, 255), Color(200, 150, 100, 255), 1.0};
    fonts->setOutlineStyle(outline, style);
    fonts->draw(outline, u"a", {0, 0}, kWhite, 1.0);
    ASSERT_EQ(o->glyphs.count(u'a'), 1u);
    // Box 6 x 10 with a 4-pixel pen: 12 x 16 at 4 times, 3 x 4 in the atlas.
    EXPECT_EQ(o->glyphs[u'a'], (GlyphInfo{0, 2, 3, 4, 2, 80, 2, 0}));
    auto bytes = atlasBytes(*o);
    const auto px = [&](int x, int y) {
        const uint8_t* p = &bytes[(size_t(y) * 1024 + x) * 4];
        return Color(p[0], p[1], p[2], p[3]);
    };
    // Four enlarged rows of stroke make exactly one atlas row, so row 2 is pure outline colour and
    // row 3 pure fill colour.
    EXPECT_EQ(px(0, 2), Color(10, 20, 30, 255));  // the fake strokes the top 4 rows
    EXPECT_EQ(px(2, 3), Color(200, 150, 100, 255));
    // Once a glyph is cached the colours are baked in.
    fonts->setOutlineStyle(outline, OutlineStyle{});
    EXPECT_EQ(fonts->outlineStyle(outline).fillColor, Color(200, 150, 100, 255));
    // The line height is reduced as well: 20 / 4 = 5, so two lines are 10 high.
    EXPECT_EQ(fonts->region(outline, u"a\na", 1.0), (Rect{0, 0, 3, 10}));
}

// ---------------------------------------------------------------------------
// Text into images.

TEST_F(FakeFont, OverwriteReplacesTheGlyphBoxAndPaintBlends) {
    Image image(20, 20, Color(9, 9, 9, 9));
    const Rect r = fonts->overwrite(id, image, u"a", {0, 0}, 1.0, Color(200, 100, 50, 255));
    // The result covers the ink's width and the full line height, although the pixels written lie
    // in rows 6 to 15.
    EXPECT_EQ(r, (Rect{0, 0, 6, 20}));
    EXPECT_EQ(image(0, 6), Color(200, 100, 50, 255));
    EXPECT_EQ(image(1, 6), Color(200, 100, 50, 127));
    EXPECT_EQ(image(2, 6), Color(200, 100, 50, 0));  // no coverage: made transparent
    // Row 5 is just above the glyph box and column 6 just right of it, so both keep the old
    // colour.
    EXPECT_EQ(image(0, 5), Color(9, 9, 9, 9));
    EXPECT_EQ(image(6, 6), Color(9, 9, 9, 9));

    Image painted(20, 20, Color(9, 9, 9, 9));
    // A text colour with alpha 0 leaves the picture exactly as it was.
    fonts->paint(id, painted, u"a", {0, 0}, 1.0, Color(200, 100, 50, 0));
    EXPECT_EQ(painted, Image(20, 20, Color(9, 9, 9, 9)));
    fonts->paint(id, painted, u"a", {0, 0}, 1.0, Color(200, 100, 50, 255));
    EXPECT_EQ(painted(0, 6), Color(200, 100, 50, 9));  // full coverage: the colour, alpha kept
    // Blended with a coverage of 127 / 255: for red, 200 * 127 / 255 + 9 * 128 / 255 is about 104.
    EXPECT_EQ(painted(1, 6), Color(104, 54, 29, 9));
    EXPECT_EQ(painted(2, 6), Color(9, 9, 9, 9));
}

TEST_F(FakeFont, ImageTextIsClippedAtTheEdgesAndSpansItsLines) {
    Image image(8, 8, Color(1, 2, 3, 4));
    const Rect r = fonts->overwrite(id, image, u"ab\nab", {-3, -4}, 1.0, Color(255, 255, 255, 255));
    // The rectangle is that of the whole text, not of the visible part: it keeps its negative
    // corner, and the second line counts although it lies below the image.
    EXPECT_EQ(r, (Rect{-3, -4, 12, 40}));
    EXPECT_EQ(image(0, 7), Color(255, 255, 255, 255));  // column 3 of a (level 64)
    // Image pixel (1, 2) is column 4, row 6 of the text: the top row of a, at level 32.
    EXPECT_EQ(image(1, 2), Color(255, 255, 255, 127));
    EXPECT_EQ(image(0, 1), Color(1, 2, 3, 4));
    // Text wholly outside the image writes nothing but is still measured.
    EXPECT_EQ(fonts->paint(id, image, u"a", {100, 100}, 1.0, kWhite), (Rect{100, 100, 6, 20}));
}

TEST_F(FakeFont, OutlinedImageTextUsesWideArithmetic) {
    const uint32_t outline = fonts->create(u"Fake", 4, FontStyle::Outline);
    Image image(8, 8, Color(0, 0, 0, 7));
    // No style was set, so the font's initial colours apply: black outline and white fill.
    fonts->paint(outline, image, u"a", {0, 0}, 1.0, kWhite);
    EXPECT_EQ(image(0, 2), Color(0, 0, 0, 7));        // outline (black)
    EXPECT_EQ(image(0, 3), Color(255, 255, 255, 7));  // fill (white), alpha kept
    Image replaced(8, 8, Color(9, 9, 9, 9));
    const Rect r = fonts->overwrite(outline, replaced, u"a", {0, 0}, 1.0, kWhite);
    // Unlike paint, which kept the alpha of 7, overwrite puts the glyph's own alpha into the
    // image.
    EXPECT_EQ(replaced(0, 3), Color(255, 255, 255, 255));
    EXPECT_EQ(r, (Rect{0, 0, 3, 5}));  // advance (8 + 3) / 4, plus a pen of 4 / 4
}

}  // namespace
}  // namespace pex

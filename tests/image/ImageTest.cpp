/*
 * Tests the Image container and its resampling functions: side limits, copy and move, resizing,
 * scaling, fitting, halving and the refusal to save or encode an empty image. Seeded noise gives
 * each test pixels in which a wrong filter or misplaced pixel shows, and hand-set pixels are used
 * where exact rounding matters. Two rules for bad sizes run through the tests: constructors and
 * resize() turn them into the empty image, while the scaling functions clamp them to 1 to 8192. An
 * empty image stays empty through all of these operations.
 */
#include "image/Image.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <random>

#include "TestUtil.hpp"
#include "core/FileSystem.hpp"

namespace pex {
namespace {

Image Noise(uint32_t w, uint32_t h, uint32_t seed = 1) {
    Image img(w, h);
    std::mt19937 rng(seed);
    // The generator sequence is fixed by the seed, but the order in which the four arguments are
    // evaluated is not fixed by the language. Tests should therefore compare against images made
    // by this function and not against literal pixel values. Alpha is random too.
    for (Color& c : img.pixels()) c = Color(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    return img;
}

// Checks the sides and the pixel array together, so a half-empty state such as 0 x 5 without
// pixels does not pass.
void ExpectEmpty(const Image& img) {
    EXPECT_TRUE(img.isEmpty());
    EXPECT_EQ(img.width(), 0u);
    EXPECT_EQ(img.height(), 0u);
    EXPECT_TRUE(img.pixels().empty());
}

TEST(ImageTest, ConstructorSideLimits) {
    struct Case {
        // A side of 8192 is the largest kept, and one bad side empties the whole image. Negative
        // numbers arrive as huge unsigned ones, uint32_t(-5) being 4294967291, and fail the same
        // upper limit.
        uint32_t w, h;
        bool kept;
    } cases[] = {
        {8192, 1, true}, {1, 8192, true}, {1, 1, true},     {8193, 1, false}, {1, 8193, false},
        {0xFFFFFFFFu, 1, false},          {1, uint32_t(-5), false},           {0, 5, false},
        {5, 0, false},   {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // Both constructors run through the same table, so the limits cannot drift apart between
        // them.
        for (const Image& img : {Image(c.w, c.h), Image(c.w, c.h, Color(1, 2, 3, 4))}) {
            if (c.kept) {
                EXPECT_EQ(img.width(), c.w);
                EXPECT_EQ(img.height(), c.h);
                EXPECT_EQ(img.pixels().size(), size_t(c.w) * c.h);
            } else {
                ExpectEmpty(img);
            }
        }
    }
}

TEST(ImageTest, ConstructorsFillPixels) {
    Image zero(3, 2);
    for (const Color& c : zero.pixels()) EXPECT_EQ(c, Color(0, 0, 0, 0));
    Image filled(3, 2, Color(10, 20, 30, 40));
    for (const Color& c : filled.pixels()) EXPECT_EQ(c, Color(10, 20, 30, 40));
    EXPECT_EQ(filled.size(), (Size{3, 2}));
}

TEST(ImageTest, CopyAndMove) {
    Image a = Noise(4, 3);
    Image copy = a;
    EXPECT_EQ(copy, a);

    Image moved(std::move(a));
    EXPECT_EQ(moved, copy);
    // Reading the moved-from image is intended. A move must reset the sides too, otherwise they
    // would describe pixels that the source no longer owns.
    ExpectEmpty(a);

    Image target(2, 2);
    target = std::move(moved);
    EXPECT_EQ(target, copy);
    ExpectEmpty(moved);
}

// resize() changes the sides around the same row-major array and does not move pixels to keep the
// picture. In a 1 x 2 image the pixel (0, 1) has index 1; after the change to 2 x 1, index 1 is
// (1, 0).
TEST(ImageTest, ResizeKeepsArrayOrder) {
    Image img(1, 2);
    img(0, 0) = Color(1, 1, 1, 1);
    img(0, 1) = Color(2, 2, 2, 2);
    img.resize(2, 1);
    ASSERT_EQ(img.size(), (Size{2, 1}));
    EXPECT_EQ(img(0, 0), Color(1, 1, 1, 1));
    EXPECT_EQ(img(1, 0), Color(2, 2, 2, 2));

    img.resize(2, 2);  // added pixels are zero
    EXPECT_EQ(img(0, 0), Color(1, 1, 1, 1));
    EXPECT_EQ(img(1, 0), Color(2, 2, 2, 2));
    EXPECT_EQ(img(0, 1), Color());
    EXPECT_EQ(img(1, 1), Color());

    img.resize(1, 1);
    EXPECT_EQ(img.pixels(), Array<Color>{Color(1, 1, 1, 1)});

    img.resize(8193, 1);
    ExpectEmpty(img);
    // A fresh image is needed because the failed resize above has already emptied this one.
    img = Image(2, 2);
    img.resize(0, 3);
    ExpectEmpty(img);
}

TEST(ImageTest, ResizeWithColour) {
    Image img(2, 2, Color(9, 9, 9, 9));
    img(0, 0) = Color(1, 2, 3, 4);
    img.resize(2, 2, Color(7, 7, 7, 7));  // same size: untouched
    EXPECT_EQ(img(0, 0), Color(1, 2, 3, 4));
    EXPECT_EQ(img(1, 1), Color(9, 9, 9, 9));

    img.resize(3, 1, Color(7, 7, 7, 7));  // other size: all replaced
    ASSERT_EQ(img.size(), (Size{3, 1}));
    for (const Color& c : img.pixels()) EXPECT_EQ(c, Color(7, 7, 7, 7));

    // The colour overload follows the same side limit, and an out-of-range request loses the old
    // pixels as well.
    img.resize(1, 8193, Color(7, 7, 7, 7));
    ExpectEmpty(img);
}

// Each side is clamped on its own, so 10000 x 5 becomes 8192 x 5 and -3 x 4 becomes 1 x 4. All
// three entry points must agree on the result.
TEST(ImageTest, ScaledClampsSides) {
    const Image img = Noise(10, 10);
    struct Case {
        int32_t w, h;
        Size expected;
    } cases[] = {
        {0, 0, {1, 1}}, {-3, 4, {1, 4}}, {10000, 5, {8192, 5}}, {7, 12, {7, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(img.scaled(c.w, c.h).size(), c.expected);
        EXPECT_EQ(img.scaled(Size{c.w, c.h}, Interpolation::Linear).size(), c.expected);
        Image inPlace = img;
        inPlace.scale(c.w, c.h);
        EXPECT_EQ(inPlace.size(), c.expected);
    }
    EXPECT_EQ(img.scaled(10, 10, Interpolation::Nearest), img);
    // Clamping must not turn an empty source into a 1 x 1 image; emptiness is decided before the
    // sides are.
    ExpectEmpty(Image().scaled(5, 5));
    Image empty;
    empty.scale(5, 5);
    ExpectEmpty(empty);
}

TEST(ImageTest, AutoPicksTheFilter) {
    // Noise is needed here: on a flat picture both filters would give the same pixels and the
    // comparison below could not tell them apart.
    const Image src = Noise(100, 100, 7);
    struct Case {
        int32_t w, h;
        Interpolation expected;
    } cases[] = {
        {200, 50, Interpolation::Lanczos},   // 50 is not below 100 / 2
        {49, 100, Interpolation::Area},      // 49 is below 50
        {100, 49, Interpolation::Area},
        {200, 200, Interpolation::Lanczos},  // enlarging
        {60, 60, Interpolation::Lanczos},
        {20, 20, Interpolation::Area},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const Image automatic = src.scaled(c.w, c.h, Interpolation::Auto);
        EXPECT_EQ(automatic, src.scaled(c.w, c.h, c.expected));
        const Interpolation other =
            c.expected == Interpolation::Area ? Interpolation::Lanczos : Interpolation::Area;
        EXPECT_NE(automatic, src.scaled(c.w, c.h, other)) << "the filters must be told apart";

        // In-place scaling and ResizeImage must resolve Auto to the same filter as scaled(), so
        // the choice has to give one answer for all three.
        Image inPlace = src;
        inPlace.scale(c.w, c.h, Interpolation::Auto);
        EXPECT_EQ(inPlace, automatic);
        Image dst;
        ResizeImage(src, dst, c.w, c.h, Interpolation::Auto);
        EXPECT_EQ(dst, automatic);
    }
    // A value outside the table is resolved like Auto instead of reaching OpenCV.
    EXPECT_EQ(src.scaled(49, 100, Interpolation(42)), src.scaled(49, 100, Interpolation::Area));
    EXPECT_EQ(src.scaled(49, 100, Interpolation(-1)), src.scaled(49, 100, Interpolation::Area));
}

TEST(ImageTest, ResamplingKeepsChannelsApart) {
    // Nearest enlarging by two gives 2 x 2 blocks.
    Image src(2, 2);
    src(0, 0) = Color(255, 0, 0, 255);
    src(1, 0) = Color(0, 255, 0, 128);
    src(0, 1) = Color(0, 0, 255, 0);
    src(1, 1) = Color(1, 2, 3, 4);
    const Image big = src.scaled(4, 4, Interpolation::Nearest);
    // Halving the target coordinate gives the source pixel: target (3, 1) comes from source (1,
    // 0).
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(big(x, y), src(x / 2, y / 2)) << x << "," << y;

    // No premultiplication: colour under alpha 0 survives filtering.
    const Image clear(8, 8, Color(200, 100, 50, 0));
    // The source is one flat colour, so any weights that add up to one must return it. A filter
    // that weighted colour by alpha would lose it, since alpha is 0 everywhere.
    for (Interpolation i : {Interpolation::Linear, Interpolation::Cubic, Interpolation::Area, Interpolation::Lanczos}) {
        const Image out = clear.scaled(3, 5, i);
        for (const Color& c : out.pixels()) EXPECT_EQ(c, Color(200, 100, 50, 0));
    }
}

// The smaller of the two box ratios scales both sides. 100 x 50 into 256 x 256 has ratios 2.56 and
// 5.12, so enlarging gives 256 x 128. 1000 x 10 scales by 0.256 and its height of 2.56 is cut to
// 2, and a height below 1 is raised to 1.
TEST(ImageTest, Fitted) {
    struct Case {
        uint32_t w, h;
        int32_t boxW, boxH;
        bool scaleUp;
        Size expected;
    } cases[] = {
        {100, 50, 256, 256, false, {100, 50}},  {100, 50, 256, 256, true, {256, 128}},
        {1000, 10, 256, 256, false, {256, 2}},  {1000, 1, 256, 256, false, {256, 1}},
        {50, 100, 256, 256, true, {128, 256}},  {200, 200, 100, 50, true, {50, 50}},
        {10, 10, 0, 0, true, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " into " << c.boxW << " x " << c.boxH);
        const Image src = Noise(c.w, c.h);
        const Image out = src.fitted(c.boxW, c.boxH, c.scaleUp);
        EXPECT_EQ(out.size(), c.expected);
        // When the size does not change the pixels must be identical, so no filter may run over
        // them.
        if (c.expected == src.size()) {
            EXPECT_EQ(out, src);
        }
    }
}

// The empty image has no sides to take ratios of: fitting it divides by
// nothing. Floating-point traps make a division by zero fail loudly here.
TEST(ImageTest, FittedEmptyImageDividesByNothing) {
    // Old exception flags are cleared before trapping is switched on, so that only operations
    // inside the two calls below can raise the signal.
    feclearexcept(FE_ALL_EXCEPT);
    const int previous = feenableexcept(FE_DIVBYZERO | FE_INVALID);
    const Image a = Image().fitted(256, 256);
    const Image b = Image().fitted(256, 256, false);
    // feenableexcept() only adds traps, so all are switched off before the earlier set is put
    // back. This happens ahead of the checks so that test framework code does not run with the
    // traps on.
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(previous);
    ExpectEmpty(a);
    ExpectEmpty(b);
}

TEST(ImageTest, ResizeImageIntoExistingImage) {
    const Image src = Noise(40, 30);

    // The destination's buffer is reused when the pixel count is unchanged.
    Image dst(20, 15);
    // 20 x 15 and 15 x 20 both have 300 pixels, so the array needs no new memory and its address
    // must stay the same.
    const Color* buffer = dst.data();
    ResizeImage(src, dst, Size{15, 20}, Interpolation::Nearest);
    EXPECT_EQ(dst.size(), (Size{15, 20}));
    EXPECT_EQ(dst.data(), buffer);
    EXPECT_EQ(dst, src.scaled(15, 20, Interpolation::Nearest));

    // Same size as the source: a plain copy.
    ResizeImage(src, dst, 40, 30, Interpolation::Cubic);
    EXPECT_EQ(dst, src);

    // Clamped like the other resampling operations.
    ResizeImage(src, dst, 0, 9000);
    // The source is 40 x 30; the requested 0 is raised to 1 and 9000 lowered to 8192, each side
    // independently.
    EXPECT_EQ(dst.size(), (Size{1, 8192}));

    // An empty source empties the destination but keeps its buffer.
    Image target(16, 16);
    const size_t capacity = target.pixels().capacity();
    ResizeImage(Image(), target, 8, 8);
    ExpectEmpty(target);
    EXPECT_EQ(target.pixels().capacity(), capacity);

    // Source and destination the same object: scaled in place.
    Image self = src;
    ResizeImage(self, self, 20, 10, Interpolation::Linear);
    EXPECT_EQ(self, src.scaled(20, 10, Interpolation::Linear));
}

// Target sides are half the source sides with the remainder dropped, but at least 1. Sampling
// spreads the target pixels from the first to the last source pixel, and a single target pixel
// takes the first one.
TEST(ImageTest, DownsampleHalfCorners) {
    Image one(1, 1, Color(9, 8, 7, 6));
    EXPECT_EQ(DownsampleHalf(one), one);
    ExpectEmpty(DownsampleHalf(Image()));

    // 3 x 3 gives 1 x 1 holding the top-left pixel only.
    Image three = Noise(3, 3);
    const Image small = DownsampleHalf(three);
    ASSERT_EQ(small.size(), (Size{1, 1}));
    EXPECT_EQ(small(0, 0), three(0, 0));

    // 4 x 1 gives 2 x 1 holding columns 0 and 3.
    Image row = Noise(4, 1);
    const Image half = DownsampleHalf(row);
    ASSERT_EQ(half.size(), (Size{2, 1}));
    EXPECT_EQ(half(0, 0), row(0, 0));
    EXPECT_EQ(half(1, 0), row(3, 0));

    // Corners always map onto corners; the last row and column are sampled.
    const Image big = Noise(9, 7);
    // 9 x 7 becomes 4 x 3. The steps are 8 / 3 across and 6 / 2 = 3 down, so target (3, 2) lands
    // on source (8, 6).
    const Image down = DownsampleHalf(big);
    ASSERT_EQ(down.size(), (Size{4, 3}));
    EXPECT_EQ(down(0, 0), big(0, 0));
    EXPECT_EQ(down(3, 0), big(8, 0));
    EXPECT_EQ(down(0, 2), big(0, 6));
    EXPECT_EQ(down(3, 2), big(8, 6));
}

TEST(ImageTest, DownsampleHalfBlendsAndTruncates) {
    // 6 x 1 -> 3 x 1: step 2.5, so the middle target pixel is halfway between
    // source columns 2 and 3, and the half is truncated away.
    Image row(6, 1);
    row(2, 0) = Color(10, 0, 255, 1);
    row(3, 0) = Color(21, 255, 254, 2);
    // Channel by channel the halves are 15.5, 127.5, 254.5 and 1.5, and each loses its fraction.
    // Rounding to nearest would give 16, 128, 255 and 2.
    EXPECT_EQ(DownsampleHalf(row)(1, 0), Color(15, 127, 254, 1));

    // 6 x 6 -> 3 x 3: the centre blends the four pixels around (2.5, 2.5).
    Image square(6, 6);
    square(2, 2) = Color(100, 0, 0, 0);
    square(3, 2) = Color(0, 100, 0, 0);
    square(2, 3) = Color(0, 0, 100, 0);
    square(3, 3) = Color(0, 0, 0, 103);
    // Each of the four pixels has weight one quarter and is non-zero in a channel of its own. 100
    // / 4 is 25, and 103 / 4 = 25.75 is cut to 25 as well.
    EXPECT_EQ(DownsampleHalf(square)(1, 1), Color(25, 25, 25, 25));

    // A 1-pixel side stays 1.
    EXPECT_EQ(DownsampleHalf(Image(1, 6)).size(), (Size{1, 3}));
    EXPECT_EQ(DownsampleHalf(Image(7, 1)).size(), (Size{3, 1}));
}

TEST(ImageTest, DownsampleHalfKeepsConstantImages) {
    // Truncation must never turn a flat colour one step darker.
    for (uint8_t v : {uint8_t(1), uint8_t(77), uint8_t(128), uint8_t(254), uint8_t(255)}) {
        // The widths run through many different steps, for example 7 / 3 for 8 pixels to 4, which
        // has no exact binary form. If weights then added up to slightly less than one, 255 would
        // become 254.99 and be cut to 254.
        for (uint32_t w = 2; w <= 130; ++w) {
            const Image flat(w, 3, Color(v, v, v, v));
            const Image down = DownsampleHalf(flat);
            for (const Color& c : down.pixels()) ASSERT_EQ(c, Color(v, v, v, v)) << "width " << w;
        }
    }
}

TEST(ImageTest, SwapRedBlue) {
    Array<Color> pixels{Color(1, 2, 3, 4), Color(5, 6, 7, 8)};
    SwapRedBlue(pixels);
    EXPECT_EQ(pixels, (Array<Color>{Color(3, 2, 1, 4), Color(7, 6, 5, 8)}));
    // Swapping twice restores the pixels, so the same function serves both directions. Green and
    // alpha stay where they are.
    SwapRedBlue(pixels);
    EXPECT_EQ(pixels, (Array<Color>{Color(1, 2, 3, 4), Color(5, 6, 7, 8)}));
}

TEST(ImageTest, EmptyImageIsNotSavedOrEncoded) {
    test::TempDir dir;
    test::LogCapture log;
    const Image empty;
    const FilePath png = dir / u"a.png";
    EXPECT_FALSE(empty.save(png));
    // The message carries the method name as a prefix, so save() and saveDDS() have to report
    // under their own names even if one calls the other.
    EXPECT_TRUE(log.contains(LogLevel::fail, u"Image::save: \"" + png + u"\" 空のイメージは保存できません。"));
    const FilePath dds = dir / u"a.dds";
    EXPECT_FALSE(empty.saveDDS(dds, DDSEncoding(0)));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"Image::saveDDS: \"" + dds + u"\" 空のイメージは保存できません。"));
    EXPECT_FALSE(FileSystem::Exists(png));
    EXPECT_FALSE(FileSystem::Exists(dds));

    // The two messages above are dropped first, so the last check proves that encoding an empty
    // image is silent, in contrast to saving one.
    log.clear();
    EXPECT_EQ(empty.encodeJPEG().size(), 0);
    EXPECT_EQ(empty.encodePNG().size(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ImageTest, SaveDDSToUnopenablePathFails) {
    test::TempDir dir;
    // A regular file where a parent folder would have to be.
    ASSERT_TRUE(ByteArray("x", 1).save(dir / u"file"));
    EXPECT_FALSE(Image(4, 4).saveDDS(dir / u"file/sub.dds", DDSEncoding(0)));
    // The path /101 names an embedded resource and cannot be written. The 4 x 4 image has sides
    // that block compression accepts, so these failures come from the paths.
    EXPECT_FALSE(Image(4, 4).saveDDS(u"/101", DDSEncoding(0)));
}

}  // namespace
}  // namespace pex

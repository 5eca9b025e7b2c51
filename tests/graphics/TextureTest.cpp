// Textures: creation by kind, mips, clears, dynamic writes, font atlases and
// DDS export (pixels on the headless OpenGL device), failure paths with
// injected create failures (null device), and the texture handles.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuPixelFixture.hpp"

#include "CountingProfiler.hpp"
#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "core/Optional.hpp"
#include "graphics/Texture.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/TextureD3D11.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

// The component logs this line after the line of the step that failed, when a create call gives
// up. Refusals of an empty source, rebuilds under an existing id and a failed null texture log
// their own line without it, so the expected lists below differ by path.
constexpr const char16_t* kClosing = u"CTextureD3D11: Texture の作成に失敗しました。";

// The cast is unchecked: it holds as long as the engine's texture component is a CTextureD3D11. An
// engine has to exist before the call, so the fixtures construct one first.
CTextureD3D11* Component() { return static_cast<CTextureD3D11*>(PexilEngine::GetTexture()); }

// Pixels as RGBA8 bytes, row-major.
std::vector<uint8_t> Bytes(const Image& image) {
    // Four bytes are taken for each pixel with no gap between rows, so the result can be compared
    // directly with a read-back of a four-byte format.
    auto* p = reinterpret_cast<const uint8_t*>(image.data());
    return {p, p + size_t(image.width()) * image.height() * 4};
}

// Red follows x, green follows y and blue their sum, so a shifted, swapped or skewed copy shows
// up. Pixel (2, 1) is (80, 60, 3). Red wraps from x = 7 on: 7 * 40 = 280 is stored as 24.
Image Pattern(uint32_t w, uint32_t h) {
    Image image(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image(x, y) = Color(uint8_t(x * 40), uint8_t(y * 60), uint8_t(x + y), 255);
    return image;
}

// Keeps the fail lines in the order they were logged and drops other levels, so tests can compare
// the whole list and also catch an extra failure line.
std::vector<String> FailLines(const test::LogCapture& log) {
    std::vector<String> out;
    for (auto& l : log.lines())
        if (l.level == int32_t(LogLevel::fail)) out.push_back(l.text);
    return out;
}

// ---------------------------------------------------------------------------
// Headless OpenGL: the engine with its texture component on the test device.

class TextureGL : public tg::GpuPixelFixture {
protected:
    void SetUp() override {
        tg::GpuPixelFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the engine would be set up on a device that may not have been made.
        if (HasFatalFailure()) return;
        // The engine comes before Component(), which looks the component up through the engine.
        engine_ = std::make_unique<PexilEngine>();
        ASSERT_TRUE(Component()->init(device, ctx));
        tex = Component();
    }
    void TearDown() override {
        // The engine goes first, because its component was initialised with the base fixture's
        // device and context, which the base tears down next.
        engine_.reset();
        tg::GpuPixelFixture::TearDown();
    }

    // Reads one mip level back as bytes. It looks the texture up by id on each call, so it follows
    // whatever the component holds under that id at that moment.
    std::vector<uint8_t> readId(uint32_t id, uint32_t mip = 0) {
        return tg::ReadBack(device, ctx, tex->getTexture2D(id), mip);
    }

    // Draws texture `id` over a w x h target through the component's bind.
    std::vector<uint8_t> drawn(uint32_t id, uint32_t w, uint32_t h, gpu::SamplerState* sampler) {
        tg::Target t = tg::MakeTarget(device, w, h);
        clear(t, 0, 0, 0, 0);
        // Binding the new target first takes the previous one off the output. That lets `id` name
        // a texture that was itself just drawn into, as the render texture round trip does,
        // without it being read and written at once.
        bind(t, nullptr, psTextured.get());
        ctx->PSSetSamplers(0, 1, &sampler);
        tex->setPS(0, id);
        quad(0, 0, float(w), float(h), {255, 255, 255, 255});
        return read(t);
    }

    std::unique_ptr<PexilEngine> engine_;
    // Owned by the engine, so it dangles once engine_ is reset.
    CTextureD3D11* tex = nullptr;
};

// The two descs differ in the reported format, not in the stored bytes: sRGB changes how texels
// are interpreted when sampled, so both read back equal to the source image.
TEST_F(TextureGL, ImagesUploadTheirPixelsInBothColourSpaces) {
    Image image = Pattern(5, 3);
    for (TextureDesc desc : {TextureDesc::Unmipped, TextureDesc::UnmippedSRGB}) {
        uint32_t id = tex->createFromImage(image, desc);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(tex->getFormat(id), desc == TextureDesc::Unmipped ? 28u : 29u);
        EXPECT_EQ(tex->getSize(id), (Size{5, 3}));
        EXPECT_FALSE(tex->hasMipmaps(id));
        EXPECT_EQ(readId(id), Bytes(image));
    }
}

TEST_F(TextureGL, MipCountsStopWhenEitherSideReachesOne) {
    // The shorter side sets the count: 16, 8, 4, 2, 1 makes five levels for 256 x 16, and a side
    // that is already 1 leaves a single level however long the other side is.
    EXPECT_EQ(MipCount(256, 16), 5u);
    EXPECT_EQ(MipCount(1, 64), 1u);
    EXPECT_EQ(MipCount(128, 128), 8u);

    // Halving: 256 x 16 gives 256x16 .. 16x1, each level a halving of a flat colour.
    uint32_t id = tex->createFromImage(Image(256, 16, Color(10, 200, 30, 255)), TextureDesc::MippedSRGB);
    ASSERT_NE(id, 0u);
    gpu::Texture2DDesc d;
    tex->getTexture2D(id)->GetDesc(&d);
    EXPECT_EQ(d.MipLevels, 5u);
    EXPECT_TRUE(tex->hasMipmaps(id));
    // Level 4 is 256 >> 4 = 16 wide and 16 >> 4 = 1 high, so 16 texels of 4 bytes. Averaging a
    // flat colour gives the same colour back, hence the tolerance of 0.
    auto last = readId(id, 4);
    ASSERT_EQ(last.size(), 16u * 4);
    EXPECT_TRUE(tg::Near(tg::PixelAt(last, 16, 7, 0), {10, 200, 30, 255}, 0));

    // Given levels: the count is the smaller of the full chain and the list; level i is image i.
    struct Case {
        // A side of 128 has a full chain of 8 and gets 8 images. 256 could have 9 levels but the
        // list stops at 6. 8 ends after 4 levels, so the last two of its 6 images go unused.
        uint32_t side, images, levels;
    } cases[] = {{128, 8, 8}, {256, 6, 6}, {8, 6, 4}};
    for (auto& c : cases) {
        Array<Image> levels;
        // Each image carries its index as red = i * 20, so the read-back tells which image landed
        // in which level. Sides are held at 1 or more, since shifting 8 by 4 would give an empty
        // image.
        for (uint32_t i = 0; i < c.images; ++i)
            levels.emplace_back(std::max(1u, c.side >> i), std::max(1u, c.side >> i), Color(uint8_t(i * 20), 0, 0, 255));
        uint32_t mipped = tex->createFromImageWithMips(levels, TextureDesc::Mipped);
        ASSERT_NE(mipped, 0u) << c.side;
        tex->getTexture2D(mipped)->GetDesc(&d);
        EXPECT_EQ(d.MipLevels, c.levels) << c.side;
        // The smallest level is the one to check, as a wrong count or order shows there: for side
        // 256 it is level 5, 8 texels wide, with red 100.
        uint32_t top = c.levels - 1;
        auto px = readId(mipped, top);
        EXPECT_TRUE(tg::Near(tg::PixelAt(px, std::max(1u, c.side >> top), 0, 0), {int(top * 20), 0, 0, 255}, 0));
    }
}

// A level smaller than its place in the chain would be read past its end.
TEST_F(TextureGL, MipImagesOfTheWrongSizeAreRefusedBeforeUpload) {
    test::LogCapture log;
    // Creates are counted before and after, to show that the refusal happens in the component and
    // the device is not asked at all.
    uint64_t creates = device->CallCount(gpu::Call::CreateTexture2D);
    // The chain from 128 wants 32 x 32 at level 2, but 16 x 16 stands there. Level 3 has the right
    // size, so level 2 is the one named in the log.
    Array<Image> levels{Image(128, 128), Image(64, 64), Image(16, 16), Image(16, 16)};
    EXPECT_EQ(tex->createFromImageWithMips(levels, TextureDesc::Mipped), 0u);
    EXPECT_EQ(device->CallCount(gpu::Call::CreateTexture2D), creates);
    EXPECT_EQ(FailLines(log),
              (std::vector<String>{u"CTextureD3D11: ミップレベル 2 の Image は 32 x 32 ではありません。", kClosing}));
    // Unmipped descs use level 0 alone, so the rest is not looked at.
    EXPECT_NE(tex->createFromImageWithMips(levels, TextureDesc::Unmipped), 0u);
}

TEST_F(TextureGL, DrawnTextureSamplesItsColourAndTheNullTextureIsYellow) {
    gpu::SamplerDesc sd;
    sd.Filter = gpu::Filter::MinMagMipLinear;
    sd.AddressU = sd.AddressV = sd.AddressW = gpu::TextureAddressMode::Wrap;
    gpu::Ref<gpu::SamplerState> linearWrap;
    ASSERT_EQ(device->CreateSamplerState(&sd, linearWrap.out()), gpu::kOk);

    uint32_t id = tex->createFromImage(Image(4, 4, Color(0, 128, 255, 255)), TextureDesc::Unmipped);
    // The texture has one flat colour, so linear filtering and the stretch from 4 x 4 to 8 x 8
    // leave it unchanged at the sampled pixel.
    auto px = drawn(id, 8, 8, linearWrap.get());
    EXPECT_TRUE(tg::Near(tg::PixelAt(px, 8, 4, 4), {0, 128, 255, 255}));

    EXPECT_EQ(tex->getSize(0), (Size{16, 16}));
    EXPECT_EQ(tex->getFormat(0), 28u);
    // Id 0 is the null texture itself and 9999 is an id that was not created here. Binding either
    // gives yellow, so drawing with a stale id stays visible instead of failing.
    for (uint32_t nullish : {0u, 9999u}) {
        px = drawn(nullish, 8, 8, linearWrap.get());
        EXPECT_TRUE(tg::Near(tg::PixelAt(px, 8, 4, 4), {255, 255, 0, 255})) << nullish;
    }
}

// Both formats are expected to store 128 for a clear to 0.5. An sRGB target encodes the value it
// is given, so the component has to linearise the colour first; otherwise the stored value would
// come out brighter than in the unorm target.
TEST_F(TextureGL, ClearsLineariseForSrgbTargets) {
    struct Case {
        TextureFormat format;
        int stored;
    } cases[] = {{28, 128}, {29, 128}};
    for (auto& c : cases) {
        uint32_t id = tex->createRenderTexture({4, 4}, c.format, {1, 0});
        ASSERT_NE(id, 0u);
        tex->clearRenderTarget(id, ColorF(0.5, 0.5, 0.5, 1.0));
        EXPECT_TRUE(tg::Near(tg::PixelAt(readId(id), 4, 1, 1), {c.stored, c.stored, c.stored, 255}, 1)) << c.format;
    }
    // An unorm target cleared to pow(0.5, 2.2) shows what the sRGB target holds in linear terms.
    uint32_t linear = tex->createRenderTexture({4, 4}, 28, {1, 0});
    // pow(0.5, 2.2) is about 0.218, and 0.218 * 255 is about 55.5, which is within the tolerance
    // of 1 around 56.
    tex->clearRenderTarget(linear, ColorF(0.5, 0.5, 0.5, 1.0).gammaCorrected(1 / 2.2));
    EXPECT_TRUE(tg::Near(tg::PixelAt(readId(linear), 4, 1, 1), {56, 56, 56, 255}, 1));
}

// Shows that one id serves as clear target, draw target and shader source in turn. Point sampling
// at equal size keeps the border between the halves sharp, so row 1 is pure red and row 6 still
// has the blue of the clear.
TEST_F(TextureGL, RenderTextureRoundTripsThroughDrawing) {
    uint32_t rt = tex->createRenderTexture({8, 8}, 28, {1, 0});
    ASSERT_NE(rt, 0u);
    tex->clearRenderTarget(rt, ColorF(0, 0, 1, 1));
    // Draw a red upper half into it through its own view.
    tg::Target target;
    target.texture = tex->getTexture2D(rt);
    target.rtv = tex->getRTV(rt);
    target.width = target.height = 8;
    bind(target);
    quad(0, 0, 8, 4, {255, 0, 0, 255});
    // Then sample it into another target.
    auto px = drawn(rt, 8, 8, pointClamp.get());
    EXPECT_TRUE(tg::Near(tg::PixelAt(px, 8, 3, 1), {255, 0, 0, 255}));
    EXPECT_TRUE(tg::Near(tg::PixelAt(px, 8, 3, 6), {0, 0, 255, 255}));
}

TEST_F(TextureGL, DynamicWritesLandAndRefusalsLeaveTheTextureAsItWas) {
    // Padded staging rows take the row-by-row copies.
    for (uint32_t padding : {0u, 12u}) {
        // A row of 6 pixels is 24 bytes. With padding the mapped rows lie further apart than the
        // source rows, so a single block copy would skew the picture; the whole test therefore
        // runs once for each layout.
        device->SetStagingPitchPadding(padding);
        Image start = Pattern(6, 4);
        uint32_t id = tex->createDynamic(6, 4, start.data(), 6 * 4 * 4, 6 * 4, 28);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(readId(id), Bytes(start));

        Image next = Pattern(6, 4);
        // Inverting red changes every pixel of this pattern, as no red value in it is its own
        // inverse. A fill that did nothing could not pass the next read-back.
        for (auto& c : next.pixels()) c.r = 255 - c.r;
        EXPECT_TRUE(tex->fill(id, next.data(), 6 * 4 * 4, 24, 28, true));
        EXPECT_EQ(readId(id), Bytes(next));

        // All the calls run while this array is initialised, before the first result is checked.
        // The read-back further down then shows in one go that none of them changed the texture,
        // so a refusal has to come before any byte is written.
        struct Refusal {
            const char* what;
            bool result;
        } refusals[] = {
            {"wrong format", tex->fill(id, start.data(), 6 * 4 * 4, 24, 29, true)},
            {"too few bytes", tex->fill(id, start.data(), 6 * 4 * 4 - 1, 24, 28, true)},
            {"null data", tex->fill(id, nullptr, 96, 24, 28, true)},
            {"row pitch shorter than a row", tex->fill(id, start.data(), 6 * 4 * 4, 20, 28, true)},
            {"region not a whole image", tex->fillRegion(id, start.data(), 6 * 4 * 4, 4, 20, {0, 0, 2, 2}, true)},
            {"pixel of another size", tex->fillRegionSolid(id, "\1\2", 2, {0, 0, 2, 2}, true)},
        };
        for (auto& r : refusals) EXPECT_FALSE(r.result) << r.what;
        const Color blue(0, 0, 255, 255);
        // The rectangle starts at x = 7 in a texture 6 wide. An empty overlap counts as success,
        // unlike the malformed arguments above.
        EXPECT_TRUE(tex->fillRegionSolid(id, &blue, 4, {7, 0, 2, 2}, true)) << "outside: nothing to do";
        // Rows -5 and -4 lie above the texture, so clipping leaves no rows.
        EXPECT_TRUE(tex->fillRegionSolid(id, &blue, 4, {0, -5, 3, 2}, true)) << "clipped away";
        EXPECT_EQ(readId(id), Bytes(next));

        // Regions: clipped to the texture, copied from the same place of the data.
        EXPECT_TRUE(tex->fillRegionSolid(id, &blue, 4, {4, 2, 5, 5}, true));
        EXPECT_TRUE(tex->fillRegion(id, start.data(), 6 * 4 * 4, 4, 24, {-1, -1, 2, 2}, true));
        Image want = next;
        for (uint32_t y = 2; y < 4; ++y)
            for (uint32_t x = 4; x < 6; ++x) want(x, y) = blue;
        want(0, 0) = start(0, 0);
        EXPECT_EQ(readId(id), Bytes(want));

        const Color white(255, 255, 255, 255);
        EXPECT_TRUE(tex->fillSolid(id, &white, 4, false));
        EXPECT_EQ(readId(id), Bytes(Image(6, 4, white)));
    }
}

TEST_F(TextureGL, FillsNeedAStagingCopyAndAFreeOne) {
    const Color c(1, 2, 3, 4);
    uint32_t immutable = tex->createFromImage(Image(2, 2), TextureDesc::Unmipped);
    // A texture made from an image has no staging copy to map, so the fill is refused although
    // size and format fit.
    EXPECT_FALSE(tex->fillSolid(immutable, &c, 4, true));
    // Null data with zero size and pitch is a valid request for a texture without initial
    // contents; null data with a non-zero size is refused.
    uint32_t id = tex->createDynamic(2, 2, nullptr, 0, 0, 28);
    ASSERT_NE(id, 0u);
    // The next Map reports that the copy is still in use. The fill passes that on as false instead
    // of retrying, and the same call succeeds once the injected result is used up, so a busy fill
    // costs one update and leaves the texture usable.
    device->InjectResult(gpu::Call::Map, 1, gpu::kWasStillDrawing);
    EXPECT_FALSE(tex->fillSolid(id, &c, 4, false));
    EXPECT_TRUE(tex->fillSolid(id, &c, 4, false));
}

// Bitmap glyphs are one bit per pixel with the highest bit leftmost. The grey formats are scaled
// from 64, 16 and 4 to 255 and cut down: 32 * 255 / 64 = 127.5 is stored as 127. Values above the
// maximum, such as 200 in Gray8, end at 255.
TEST_F(TextureGL, GlyphLevelsScaleIntoTheAlphaAtlas) {
    DynamicTexture atlas(16, 2, TextureFormats::A8_Unorm);
    ASSERT_FALSE(atlas.isEmpty());
    struct Case {
        uint32_t format;
        std::vector<uint8_t> bits;
        std::vector<uint8_t> row;
    } cases[] = {
        {GlyphFormat::Bitmap, {0b10100000, 0b00000001}, {255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
        {GlyphFormat::Gray8, {64, 32, 0, 200}, {255, 127, 0, 255}},
        {GlyphFormat::Gray4, {16, 8}, {255, 127}},
        {GlyphFormat::Gray2, {2, 4}, {127, 255}},
    };
    for (auto& c : cases) {
        const int w = int(c.row.size());
        // The glyph goes into row 1 to show that the rectangle's y is used. The glyph has one row,
        // so its byte count also serves as its pitch.
        ASSERT_TRUE(tex->mapFont(atlas, {0, 1, w, 1}, c.bits.data(), uint32_t(c.bits.size()), c.format));
        auto px = readId(atlas.id());
        // One byte per pixel in an atlas 16 wide puts row 1 at offset 16. The comparison covers
        // the glyph's width alone, because the rest of the row still holds what earlier cases
        // wrote.
        EXPECT_EQ(std::vector<uint8_t>(px.begin() + 16, px.begin() + 16 + w), c.row) << c.format;
    }
}

// The glyph rectangle is clipped to the atlas: nothing is written past its rows.
TEST_F(TextureGL, GlyphsReachingPastTheAtlasAreClipped) {
    DynamicTexture atlas(8, 4, TextureFormats::A8_Unorm);
    std::vector<uint8_t> glyph(12 * 6);
    // All rows hold the same values, so the expected byte depends on the column alone. The largest
    // value, 48 in column 11, stays below 64, so nothing is capped.
    for (size_t i = 0; i < glyph.size(); ++i) glyph[i] = uint8_t(i % 12 * 4 + 4);  // column c: (c + 1) x 4
    // Starts 2 left of and 1 above the atlas and runs past its right and bottom edges.
    ASSERT_TRUE(tex->mapFont(atlas, {-2, -1, 12, 6}, glyph.data(), 12, GlyphFormat::Gray8));
    auto px = readId(atlas.id());
    // Two columns are cut off on the left, so atlas column x shows glyph column x + 2, whose value
    // is (x + 3) * 4. At x = 0 that is 12 * 255 / 64 = 47, rounded down.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(px[y * 8 + x], (x + 3) * 4 * 255 / 64) << x << "," << y;
    EXPECT_TRUE(tex->mapFont(atlas, {8, 0, 4, 4}, glyph.data(), 12, GlyphFormat::Gray8)) << "wholly outside";
}

TEST_F(TextureGL, OutlineGlyphsCopyImagePixels) {
    DynamicTexture atlas(4, 4, TextureFormats::R8G8B8A8_Unorm);
    Image glyph = Pattern(3, 2);
    ASSERT_TRUE(tex->mapOutlineFont(atlas, {1, 2, 3, 2}, glyph));
    auto px = readId(atlas.id());
    // The rectangle starts at (1, 2), so atlas pixel (3, 3) holds glyph pixel (2, 1). The pixel at
    // (0, 0) lies outside it and has to stay zero.
    EXPECT_TRUE(tg::Near(tg::PixelAt(px, 4, 3, 3), {80, 60, 3, 255}, 0));
    EXPECT_TRUE(tg::Near(tg::PixelAt(px, 4, 0, 0), {0, 0, 0, 0}, 0));
    // A rectangle larger than the image takes only what the image has.
    EXPECT_TRUE(tex->mapOutlineFont(atlas, {0, 0, 4, 4}, glyph));
}

TEST_F(TextureGL, AtlasWritesCheckKindAndFormat) {
    test::LogCapture log;
    DynamicTexture rgba(4, 4, TextureFormats::R8G8B8A8_Unorm);
    DynamicTexture alpha(4, 4, TextureFormats::A8_Unorm);
    // Neither of the atlas writes accepts this texture, since it is not dynamic. Its format is
    // also wrong for mapFont, yet the usage line is the one logged, so usage is checked before
    // format.
    RenderTexture target({4, 4}, 28, {1, 0});
    const uint8_t bits[4] = {};
    EXPECT_FALSE(tex->mapFont(rgba, {0, 0, 1, 1}, bits, 1, GlyphFormat::Gray8));
    EXPECT_FALSE(tex->mapFont(target, {0, 0, 1, 1}, bits, 1, GlyphFormat::Gray8));
    EXPECT_FALSE(tex->mapOutlineFont(alpha, {0, 0, 1, 1}, Image(1, 1)));
    EXPECT_FALSE(tex->mapOutlineFont(target, {0, 0, 1, 1}, Image(1, 1)));
    EXPECT_EQ(FailLines(log), (std::vector<String>{
                                  u"failed: CTextureD3D11::mapFont() TextureFormat が A8_Unorm ではありません。",
                                  u"failed: CTextureD3D11::mapFont() Texture usage が Dyanmic ではありません。",
                                  u"failed: CTextureD3D11::mapOutlineFont() TextureFormat が R8G8B8A8_Unorm ではありません。",
                                  u"failed: CTextureD3D11::mapFont() Texture usage が Dyanmic ではありません。",
                              }));
}

TEST_F(TextureGL, SaveDDSWritesLevelZeroOfSupportedFormats) {
    test::TempDir dir;
    test::LogCapture log;
    Image image = Pattern(8, 4);
    uint32_t mipped = tex->createFromImage(image, TextureDesc::Mipped);
    ASSERT_TRUE(tex->saveDDS(mipped, dir / u"mipped.dds"));
    // Loading the file again gives back the full 8 x 4 image, so level 0 was written and its
    // channels kept their order.
    EXPECT_EQ(Image(dir / u"mipped.dds"), image);

    // Float targets are stored as their elements after the 128-byte header.
    const auto floatsAfterHeader = [&](const char* name) {
        std::ifstream in(dir.path() / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // A file shorter than its header gives an empty list. Without the test the unsigned
        // subtraction would wrap to a huge size; this way the comparison fails normally.
        std::vector<float> values(bytes.size() >= 128 ? (bytes.size() - 128) / 4 : 0);
        if (!values.empty()) std::memcpy(values.data(), bytes.data() + 128, values.size() * 4);
        return values;
    };
    uint32_t depthFloat = tex->createRenderTexture({4, 2}, TextureFormats::R32_Float, {1, 0});
    tex->clearRenderTarget(depthFloat, ColorF(0.25, 0, 0, 0));
    ASSERT_TRUE(tex->saveDDS(depthFloat, dir / u"r32f.dds"));
    EXPECT_EQ(floatsAfterHeader("r32f.dds"), std::vector<float>(4 * 2, 0.25f));
    uint32_t colourFloat = tex->createRenderTexture({3, 2}, 2, {1, 0});  // R32G32B32A32_Float
    // -2 and 8 lie outside the 0 to 1 range, so the exact match also shows that neither the clear
    // nor the export clamps float values.
    tex->clearRenderTarget(colourFloat, ColorF(0.25, 0.5, -2.0, 8.0));
    ASSERT_TRUE(tex->saveDDS(colourFloat, dir / u"rgba32f.dds"));
    std::vector<float> expected;
    for (int i = 0; i < 3 * 2; ++i) expected.insert(expected.end(), {0.25f, 0.5f, -2.0f, 8.0f});
    EXPECT_EQ(floatsAfterHeader("rgba32f.dds"), expected);

    // An empty path fails without a log line, which is why the list at the end has two entries for
    // three refusals.
    EXPECT_FALSE(tex->saveDDS(mipped, u""));
    uint32_t depthStencil = tex->createDepthStencil({4, 4}, TextureFormats::D32_Float_S8X24_Uint, {1, 0});
    EXPECT_FALSE(tex->saveDDS(depthStencil, dir / u"depth.dds"));
    uint32_t multisampled = tex->createRenderTexture({4, 4}, 28, {4, 0});
    ASSERT_NE(multisampled, 0u);
    EXPECT_FALSE(tex->saveDDS(multisampled, dir / u"ms.dds"));
    // A refused export must not leave a file behind, so format and sample count have to be checked
    // before the file is opened.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "depth.dds"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ms.dds"));
    EXPECT_EQ(FailLines(log), (std::vector<String>{
                                  u"TextureData11::saveDDS() : 保存に対応していないフォーマットです。",
                                  u"TextureData11::saveDDS() : マルチサンプルのテクスチャは保存できません。",
                              }));
}

// ---------------------------------------------------------------------------
// Null device: failure paths and bookkeeping.

class TextureNull : public ::testing::Test {
protected:
    // The runtime seam is reset before the device is made and again after the engine is gone, so
    // no injected state passes from one test to the next. dc_ is a member and therefore outlives
    // the engine built on it.
    void SetUp() override {
        gpu::RuntimeSeam::Reset();
        dc_ = tg::MakeDevice(gpu::BackendKind::Null);
        ASSERT_TRUE(dc_);
        device = dc_.device.get();
        engine_ = std::make_unique<PexilEngine>();
        tex = Component();
        ASSERT_TRUE(tex->init(device, dc_.context.get()));
    }
    void TearDown() override {
        engine_.reset();
        gpu::RuntimeSeam::Reset();
    }

    // Uses EXPECT rather than ASSERT because the fatal macros return without a value, which a
    // function with a result does not allow.
    gpu::Ref<gpu::SwapChain> swapChain(uint32_t w, uint32_t h) {
        gpu::Ref<gpu::Factory> factory;
        EXPECT_EQ(gpu::CreateFactory(factory.out()), gpu::kOk);
        gpu::SwapChainDesc d;
        d.BufferDesc.Width = w;
        d.BufferDesc.Height = h;
        d.BufferDesc.Format = gpu::Format::R8G8B8A8_Unorm;
        d.BufferUsage = 0x30;
        gpu::Ref<gpu::SwapChain> sc;
        EXPECT_EQ(factory->CreateSwapChain(device, &d, sc.out()), gpu::kOk);
        return sc;
    }

    tg::DeviceAndContext dc_;
    gpu::Device* device = nullptr;
    std::unique_ptr<PexilEngine> engine_;
    CTextureD3D11* tex = nullptr;
};

// Each case makes one device call fail and checks the whole log: first the line of the failed
// step, then the closing line. Rewording a message or reordering the steps of a create breaks the
// matching row.
TEST_F(TextureNull, EachFailedStepLogsItsLineThenTheClosingLine) {
    auto sc = swapChain(8, 8);
    const uint8_t pixels[64] = {};
    const Image one(4, 4);
    struct Case {
        gpu::Call call;
        // Counts calls of this kind from the injection on. createDynamic makes its default texture
        // first and its staging texture second, so 2 lets the first succeed and fails the staging
        // one.
        uint32_t nth;
        // The create is wrapped in a function so that it runs after the failure has been injected,
        // not while the table is being built.
        std::function<uint32_t()> create;
        const char16_t* line;
    } cases[] = {
        {gpu::Call::CreateRenderTargetView, 1, [&] { return tex->createFromBackBuffer(sc.get()); },
         u"レンダリングターゲットビューの作成に失敗しました。"},
        {gpu::Call::CreateShaderResourceView, 1, [&] { return tex->createFromBackBuffer(sc.get()); },
         u"シェーダリソースビューの作成に失敗しました。"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createRenderTexture({4, 4}, 28, {1, 0}); },
         u"レンダーテクスチャの作成に失敗しました。"},
        {gpu::Call::CreateRenderTargetView, 1, [&] { return tex->createRenderTexture({4, 4}, 28, {1, 0}); },
         u"レンダリングターゲットビューの作成に失敗しました。"},
        {gpu::Call::CreateShaderResourceView, 1, [&] { return tex->createRenderTexture({4, 4}, 28, {1, 0}); },
         u"failed: CreateShaderResourceView"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createDepthStencil({4, 4}, 20, {1, 0}); },
         u"深度ステンシルテクスチャの作成に失敗しました。"},
        {gpu::Call::CreateDepthStencilView, 1, [&] { return tex->createDepthStencil({4, 4}, 20, {1, 0}); },
         u"深度ステンシルビューの作成に失敗しました。"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createFromData(4, 4, pixels, 64, 16, 28); },
         u"failed: CreateTexture2D"},
        {gpu::Call::CreateShaderResourceView, 1, [&] { return tex->createFromData(4, 4, pixels, 64, 16, 28); },
         u"failed: CreateShaderResourceView"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createFromImageWithMips({one}, TextureDesc::Unmipped); },
         u"fail: CreateTexture2D"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createFromImage(one, TextureDesc::Unmipped); },
         u"failed: CreateTexture2D"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createFromImage(one, TextureDesc::Mipped); },
         u"failed: mipped CreateTexture2D"},
        {gpu::Call::CreateShaderResourceView, 1, [&] { return tex->createFromImage(one, TextureDesc::Mipped); },
         u"failed: CreateShaderResourceView"},
        {gpu::Call::CreateTexture2D, 1, [&] { return tex->createDynamic(4, 4, nullptr, 0, 0, 65); },
         u"fail: CreateTexture2D D3D11_USAGE_DEFAULT. Error code: 887a0005"},
        {gpu::Call::CreateTexture2D, 2, [&] { return tex->createDynamic(4, 4, pixels, 64, 16, 28); },
         u"fail: CreateTexture2D D3D11_USAGE_STAGING. Error code: 887a0005"},
        {gpu::Call::CreateShaderResourceView, 1, [&] { return tex->createDynamic(4, 4, nullptr, 0, 0, 28); },
         u"failed: CreateShaderResourceView"},
    };
    for (auto& c : cases) {
        test::LogCapture log;
        device->InjectResult(c.call, c.nth, gpu::kDeviceRemoved);
        // An unchanged table size shows that a create that fails halfway, for example at its view,
        // leaves no record behind.
        size_t before = tex->table().size();
        EXPECT_EQ(c.create(), 0u) << gpu::CallName(c.call);
        EXPECT_EQ(tex->table().size(), before);
        EXPECT_EQ(FailLines(log), (std::vector<String>{c.line, kClosing})) << gpu::CallName(c.call);
    }
}

// A 4 x 4 image at pitch 16 needs 64 bytes, so 63 and 48 are refused with the closing line alone.
// A missing source has its own line and no closing one. An empty second image is refused even for
// an unmipped desc, which does not upload it.
TEST_F(TextureNull, SourceChecksComeBeforeAnyCreation) {
    const uint8_t pixels[64] = {};
    struct Case {
        std::function<uint32_t()> create;
        std::vector<String> lines;
    } cases[] = {
        {[&] { return tex->createFromData(4, 4, nullptr, 64, 16, 28); },
         {u"CTextureD3D11: 空の src から Texture を作成することはできません。"}},
        {[&] { return tex->createDynamic(4, 4, nullptr, 64, 16, 28); },
         {u"CTextureD3D11: 空の src から Texture を作成することはできません。"}},
        {[&] { return tex->createFromData(4, 4, pixels, 63, 16, 28); }, {kClosing}},
        {[&] { return tex->createDynamic(4, 4, pixels, 48, 16, 28); }, {kClosing}},
        {[&] { return tex->createFromImage(Image(), TextureDesc::Mipped); },
         {u"CTextureD3D11: 空の Image から Texture を作成することはできません。"}},
        {[&] { return tex->createFromImageWithMips({}, TextureDesc::Mipped); },
         {u"CTextureD3D11: 空の Image から Texture を作成することはできません。"}},
        {[&] { return tex->createFromImageWithMips({Image(2, 2), Image()}, TextureDesc::Unmipped); }, {kClosing}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        test::LogCapture log;
        uint64_t creates = device->CallCount(gpu::Call::CreateTexture2D);
        EXPECT_EQ(cases[i].create(), 0u) << i;
        EXPECT_EQ(device->CallCount(gpu::Call::CreateTexture2D), creates) << i;
        EXPECT_EQ(FailLines(log), cases[i].lines) << i;
    }
    // Without data an immutable texture has no contents, which the device refuses.
    test::LogCapture log;
    // With size 0 the null source passes the component's own check, so this failure comes from the
    // device and logs the create line as well.
    EXPECT_EQ(tex->createFromData(4, 4, nullptr, 0, 16, 28), 0u);
    EXPECT_EQ(FailLines(log), (std::vector<String>{u"failed: CreateTexture2D", kClosing}));
}

TEST_F(TextureNull, NullTextureFailureFailsStartUp) {
    test::LogCapture log;
    // A second component, so the engine's own one keeps its null texture. init reports failure
    // when that texture cannot be made. With a null device it stops before any create, so the
    // second call adds just the start-up line.
    CTextureD3D11 other;
    device->InjectResult(gpu::Call::CreateTexture2D, 1, gpu::kOutOfMemory);
    EXPECT_FALSE(other.init(device, dc_.context.get()));
    EXPECT_FALSE(other.init(nullptr, nullptr));
    const char16_t* line = u"CTextureD3D11: Null Texture(Yellow) の作成に失敗しました。";
    EXPECT_EQ(FailLines(log), (std::vector<String>{u"failed: CreateTexture2D", line, line}));
}

TEST_F(TextureNull, TargetsAreRebuiltInPlaceUnderTheirIds) {
    auto sc = swapChain(8, 6);
    uint32_t back = tex->createFromBackBuffer(sc.get());
    uint32_t rt = tex->createRenderTexture({8, 6}, 28, {1, 0});
    uint32_t ds = tex->createDepthStencil({8, 6}, 20, {1, 0});
    ASSERT_TRUE(back && rt && ds);
    EXPECT_EQ(tex->getSize(back), (Size{8, 6}));
    EXPECT_TRUE(tex->getRTV(back) && tex->getSRV(back) && tex->getDSV(ds) && !tex->getSRV(ds));

    // Releasing drops the views and textures but keeps the ids. It has to come before
    // ResizeBuffers, which fails while anything still refers to the old back buffer.
    for (uint32_t id : {back, rt, ds}) tex->releaseResources(id);
    EXPECT_FALSE(tex->getRTV(back) || tex->getRTV(rt) || tex->getDSV(ds));
    EXPECT_EQ(sc->ResizeBuffers(1, 10, 12, gpu::Format::R8G8B8A8_Unorm, 2), gpu::kOk) << "no view left on the buffer";

    EXPECT_TRUE(tex->recreateFromBackBuffer(back, sc.get()));
    EXPECT_TRUE(tex->recreateRenderTexture(rt, {10, 12}, 28, {1, 0}));
    EXPECT_TRUE(tex->recreateDepthStencil(ds, {10, 12}, 20, {1, 0}));
    // The ids stay the same across the rebuild, so handles that store them see the new size
    // without being updated.
    for (uint32_t id : {back, rt, ds}) EXPECT_EQ(tex->getSize(id), (Size{10, 12})) << id;

    // A failed rebuild leaves the emptied record under the id.
    test::LogCapture log;
    device->InjectResult(gpu::Call::CreateTexture2D, 1, gpu::kOutOfMemory);
    EXPECT_FALSE(tex->recreateRenderTexture(rt, {4, 4}, 28, {1, 0}));
    // A failed rebuild logs the step's line without the closing one, unlike a failed create.
    EXPECT_EQ(FailLines(log), (std::vector<String>{u"レンダーテクスチャの作成に失敗しました。"}));
    EXPECT_TRUE(tex->table().get(rt));
    EXPECT_EQ(tex->getRTV(rt), nullptr);

    // The null texture is never emptied or replaced.
    tex->releaseResources(0);
    EXPECT_FALSE(tex->recreateRenderTexture(0, {4, 4}, 28, {1, 0}));
    EXPECT_EQ(tex->getSize(0), (Size{16, 16}));
    EXPECT_NE(tex->getSRV(0), nullptr);
}

// Depth and stencil are cleared independently: leaving one out keeps its contents, and leaving
// both out sends no call to the device.
TEST_F(TextureNull, ClearDepthStencilSendsOnlyTheGivenValues) {
    uint32_t ds = tex->createDepthStencil({4, 4}, 20, {1, 0});
    auto clears = [&] { return device->CallCount(gpu::Call::ClearDepthStencilView); };
    uint64_t before = clears();
    tex->clearDepthStencil(ds, none, none);
    EXPECT_EQ(clears(), before);
    tex->clearDepthStencil(ds, 0.0f, none);
    tex->clearDepthStencil(ds, none, uint8_t(3));
    EXPECT_EQ(clears(), before + 2);
}

// ---------------------------------------------------------------------------
// Handles.

struct Counts {
    std::vector<std::pair<FloatRect, FloatRect>> rects;
    std::vector<uint32_t> rectTextures;
    std::vector<uint32_t> vertexTextures;
    // Both start as true, so a false later proves that a draw call arrived and passed no offset or
    // colour.
    bool vertexOffset = true, vertexColour = true;
};
// The engine creates the renderer through a factory without arguments, so the renderer reaches the
// running test's counts through this pointer. It has to be set before anything is drawn.
Counts* g_counts = nullptr;

// Stands in for the 2D renderer and writes down what the texture handles pass to it, so drawing
// can be checked as numbers without pixels.
class RecordingRenderer2D final : public IPexilRenderer2D {
public:
    bool init() override { return true; }
    bool isEmpty() override { return true; }
    void flush() override {}
    void resetCommands() override {}
    void addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv, const Color&) override {
        g_counts->rects.push_back({edges, uv});
        g_counts->rectTextures.push_back(texture.id());
    }
    void addTexturedVertices(const Optional<Texture>& texture, const VertexList2D&, const Optional<Vec2>& offset,
                             const Optional<Color>& color) override {
        // ~0u marks a draw without a texture, which keeps it apart from id 0, the null texture.
        g_counts->vertexTextures.push_back(texture ? texture->id() : ~0u);
        g_counts->vertexOffset = offset.has_value();
        g_counts->vertexColour = color.has_value();
    }
};

class TextureHandles : public TextureNull {
protected:
    void SetUp() override {
        g_counts = &counts;
        // The factories have to be in place before the base SetUp, which builds the engine, and
        // are taken out right after it, so the replacements affect this fixture's engine alone.
        EngineSeam::SetFactory(23, test::CountingProfiler::Create);
        EngineSeam::SetFactory(35, [] { return static_cast<IPexilComponent*>(new RecordingRenderer2D); });
        TextureNull::SetUp();
        EngineSeam::SetFactory(23, nullptr);
        EngineSeam::SetFactory(35, nullptr);
    }
    void TearDown() override {
        // The engine is destroyed first, while the recording renderer can still reach the counts;
        // then the pointer is dropped, since the counts die with the fixture.
        TextureNull::TearDown();
        g_counts = nullptr;
    }
    Counts counts;
};

// An empty handle still answers with the size and format of the null texture, so callers have to
// ask isEmpty() to tell the two apart. A handle whose creation failed ends up in the same state.
TEST_F(TextureHandles, DefaultTextureIsTheNullTexture) {
    Texture t;
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.size(), (Size{16, 16}));
    EXPECT_EQ(t.width(), 16);
    EXPECT_EQ(t.format(), 28u);
    test::LogCapture log;
    Texture failed(Array<Image>{}, TextureDesc::Unmipped);
    EXPECT_TRUE(failed.isEmpty());
}

// region divides pixel edges by the texture size: x from 64 to 128 of 256 gives u from 0.25 to
// 0.5. map starts at the origin and may pass 1, so 512 of 256 gives 2 and repeats under a wrapping
// sampler. resize and scale change the drawn size and leave the uv alone.
TEST_F(TextureHandles, RectanglesOfATexture) {
    Texture t(Array<Image>{Image(256, 64)}, TextureDesc::Unmipped);
    ASSERT_EQ(t.size(), (Size{256, 64}));
    struct Case {
        TextureRect rect;
        FloatRect uv;
        Vec2 size;
    } cases[] = {
        {t.region(64, 0, 64, 64), {0.25f, 0, 0.5f, 1}, {64, 64}},
        {t.region(RectF{32, 16, 32, 16}), {0.125f, 0.25f, 0.25f, 0.5f}, {32, 16}},
        {t.map(512, 128), {0, 0, 2, 2}, {512, 128}},
        {t.map(Vec2{64, 16}), {0, 0, 0.25f, 0.25f}, {64, 16}},
        {t.resize({30, 40}), {0, 0, 1, 1}, {30, 40}},
        {t.resize({30, 40}).scale(2, 0.5), {0, 0, 1, 1}, {60, 20}},
        {t.region(1, 1, 1, 1).scale(Vec2{3, 3}), {float(1 / 256.0), float(1 / 64.0), float(2 / 256.0), float(2 / 64.0)}, {3, 3}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].rect.uv, cases[i].uv) << i;
        EXPECT_EQ(cases[i].rect.size, cases[i].size) << i;
        EXPECT_EQ(cases[i].rect.texture.id(), t.id()) << i;
    }
}

TEST_F(TextureHandles, DrawingGoesToTheRenderer) {
    Texture t(Array<Image>{Image(256, 64)}, TextureDesc::Unmipped);
    RectF drawn = t.resize({30, 40}).draw({10, 20}, Color(255, 255, 255));
    EXPECT_EQ(drawn, (RectF{10, 20, 30, 40}));
    ASSERT_EQ(counts.rects.size(), 1u);
    // The renderer receives edges while draw returns position and size: 10 + 30 = 40 on the right
    // and 20 + 40 = 60 at the bottom.
    EXPECT_EQ(counts.rects[0].first, (FloatRect{10, 20, 40, 60}));
    EXPECT_EQ(counts.rects[0].second, (FloatRect{0, 0, 1, 1}));
    EXPECT_EQ(counts.rectTextures[0], t.id());

    // Even an empty vertex list is passed on to the renderer, and the arguments left out arrive as
    // empty optionals.
    DrawTexturedVertices(VertexList2D{}, t);
    ASSERT_EQ(counts.vertexTextures, std::vector<uint32_t>{t.id()});
    EXPECT_FALSE(counts.vertexOffset);
    EXPECT_FALSE(counts.vertexColour);
}

TEST_F(TextureHandles, DynamicFillMakesTheTextureOnceAndCounts) {
    DynamicTexture camera;
    Image frame(320, 240, Color(1, 2, 3, 4));
    // The first fill of an empty handle creates the texture in the image's size. Later fills reuse
    // it, so an image of another size is refused rather than causing a new texture, and the count
    // of created handles stays at 1.
    EXPECT_TRUE(camera.fill(frame));
    EXPECT_EQ(camera.size(), (Size{320, 240}));
    EXPECT_EQ(camera.format(), 28u);
    EXPECT_EQ(test::CountingProfiler::created, 1);
    EXPECT_FALSE(camera.fill(Image(640, 480)));
    EXPECT_EQ(camera.size(), (Size{320, 240}));
    EXPECT_EQ(test::CountingProfiler::created, 1);
    DynamicTexture alpha(8, 8, TextureFormats::A8_Unorm);
    EXPECT_FALSE(alpha.fill(Image(8, 8))) << "another format";

    // A failed creation leaves the null texture, and the fill fails.
    test::LogCapture log;
    DynamicTexture failing;
    device->InjectResult(gpu::Call::CreateTexture2D, 1, gpu::kOutOfMemory);
    // The fill reports the failed creation instead of writing into the null texture that the
    // handle falls back to.
    EXPECT_FALSE(failing.fill(frame));
    EXPECT_TRUE(failing.isEmpty());
}

TEST_F(TextureHandles, LastCopyReleasesOnce) {
    uint32_t id;
    {
        RenderTexture a({4, 4}, 28, {1, 0});
        id = a.id();
        ASSERT_NE(id, 0u);
        RenderTexture b = a;
        Texture c = b;
        Texture d;
        d = c;
        EXPECT_EQ(d.id(), id);
        // One of four handles lets go, and the other three, two of them converted to the base
        // type, keep the texture alive. The release comes when the block ends and the last of them
        // is destroyed.
        a = RenderTexture();
        EXPECT_EQ(test::CountingProfiler::released, 0);
        EXPECT_TRUE(tex->table().get(id));
    }
    EXPECT_EQ(test::CountingProfiler::released, 1);
    EXPECT_FALSE(tex->table().get(id));
    { Texture null; }
    EXPECT_EQ(test::CountingProfiler::released, 1) << "id 0 is never released";
}

TEST_F(TextureHandles, NullTexturesDroppedElsewhereLeaveNoReleaseToQueue) {
    std::thread([] {
        for (int i = 0; i < 3; ++i) {
            Optional<Texture> empty;
            Texture null;
        }
    }).join();
    EXPECT_EQ(HandleRelease::QueuedCount(), 0u);
}

TEST_F(TextureHandles, RenderAndDepthHandlesForwardToTheComponent) {
    RenderTexture rt({4, 4}, 28, {1, 0});
    DepthStencilTexture ds({4, 4}, 20, {1, 0});
    rt.clear(ColorF(1, 0, 0, 1));
    // The handle keeps its id while its views are gone, and recreate fills the same id again with
    // the new size.
    rt.releaseResources();
    EXPECT_EQ(tex->getRTV(rt.id()), nullptr);
    EXPECT_TRUE(rt.recreate({6, 2}, 28, {1, 0}));
    EXPECT_TRUE(ds.recreate({6, 2}, 20, {1, 0}));
    EXPECT_EQ(rt.size(), (Size{6, 2}));
    EXPECT_EQ(ds.size(), (Size{6, 2}));
}

TEST_F(TextureHandles, HandleOutlivingTheEngineGivesNothingBack) {
    auto survivor = std::make_unique<Texture>(Array<Image>{Image(2, 2)}, TextureDesc::Unmipped);
    EXPECT_FALSE(survivor->isEmpty());
    // The engine is destroyed while the handle still holds a real id. The handle's destructor then
    // has to notice that there is no engine, and the release count stays at 0. TearDown resets
    // engine_ once more, which does nothing on an empty pointer.
    engine_.reset();
    survivor.reset();  // no engine: nothing to release into
    EXPECT_EQ(test::CountingProfiler::released, 0);
}

}  // namespace
}  // namespace pex

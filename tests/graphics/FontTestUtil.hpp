#pragma once
// Font tests: an engine with its texture component on the null device (atlas
// bytes are kept and can be read back), a recording 2D renderer, and a fake
// glyph source with fixed metrics and bitmaps.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/EngineResource.hpp"
#include "graphics/FontComponent.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/TextureD3D11.hpp"
#include "platform/font/FontLayer.hpp"

namespace pex::test {

struct FakeGlyph {
    uint32_t w = 10, h = 10;
    int32_t ox = 0, oy = 10;
    int16_t advance = 12;
    bool blank = false;
    int32_t failures = 0;  // queries that fail before it answers
};

// Metrics: cell 20, ascent 16. Glyphs not listed are 10 x 10 boxes on the
// baseline with an advance of 12. Grey bitmaps repeat the levels 64, 32, 0
// by column; 1-bit bitmaps have every pixel set.
class FakeFace : public font::Face {
public:
    FakeFace() {
        glyphs[u'a'] = {6, 10, 1, 10, 8};
        glyphs[u'b'] = {5, 12, 0, 12, 7};
        glyphs[u' '] = {1, 1, 0, 0, 5, true};
        glyphs[u'^'] = {4, 4, 0, 18, 6};  // rises 2 pixels above the ascent
    }
    bool textMetrics(font::TextMetrics* out) override {
        *out = metrics;
        return true;
    }
    uint32_t glyphOutline(char16_t c, uint32_t format, font::GlyphMetrics* gm, uint32_t size, void* buffer) override {
        ++queries;
        auto it = glyphs.find(c);
        FakeGlyph& g = it == glyphs.end() ? generic : it->second;
        if (g.failures > 0) {
            --g.failures;
            return font::kGdiError;
        }
        *gm = {g.w, g.h, g.ox, g.oy, g.advance, 0};
        if (g.blank || IsControlCharacter(c)) return 0;
        const uint32_t pitch = font::RowPitch(g.w, format), total = pitch * g.h;
        if (!buffer || size == 0) return total;
        if (size < total) return font::kGdiError;
        auto* p = static_cast<uint8_t*>(buffer);
        std::fill(p, p + total, 0);
        for (uint32_t y = 0; y < g.h; ++y)
            for (uint32_t x = 0; x < g.w; ++x) {
                if (format == font::Format::Bitmap)
                    p[y * pitch + x / 8] |= uint8_t(0x80 >> (x % 8));
                else
                    p[y * pitch + x] = uint8_t(x % 3 == 0 ? 64 : x % 3 == 1 ? 32 : 0);
            }
        return total;
    }
    // The whole box filled red with a green top row.
    bool strokeAndFillGlyph(char16_t, int32_t, int32_t, int32_t, uint8_t* bits, int32_t w, int32_t h,
                            int32_t pitch) override {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = bits + y * pitch + x * 3;
                p[0] = 0, p[1] = y < 4 ? 255 : 0, p[2] = y < 4 ? 0 : 255;
            }
        return true;
    }

    font::TextMetrics metrics{20, 16, 4, 0, 0, 8, 12, 400, 0};
    std::map<char16_t, FakeGlyph> glyphs;
    FakeGlyph generic;
    int32_t queries = 0;
};

// Records every textured rectangle.
class RecordingRenderer2D final : public IPexilRenderer2D {
public:
    struct Quad {
        uint32_t texture;
        FloatRect edges, uv;
        Color color;
    };
    bool init() override { return true; }
    bool isEmpty() override { return false; }
    void flush() override {}
    void resetCommands() override {}
    void addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv,
                         const Color& color) override {
        quads.push_back({texture.id(), edges, uv, color});
    }
    void addTexturedVertices(const Optional<Texture>&, const VertexList2D&, const Optional<Vec2>&,
                             const Optional<Color>&) override {}
    static inline std::vector<Quad> quads;
};

// Fonts named "Fake" come from `fake`; other names go to the font layer.
class FontEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pex::gpu::RuntimeSeam::Reset();
        dc_ = gpu::MakeDevice(pex::gpu::BackendKind::Null);
        ASSERT_TRUE(dc_);
        RecordingRenderer2D::quads.clear();
        EngineSeam::SetFactory(35, [] { return static_cast<IPexilComponent*>(new RecordingRenderer2D()); });
        font::FontSeam::SetCreateHook([this](const font::LogFont& request) -> std::shared_ptr<font::Face> {
            requests.push_back(request);
            return request.faceName == u"Fake" ? fake : nullptr;
        });
        engine_ = std::make_unique<PexilEngine>();
        ASSERT_TRUE(static_cast<CTextureD3D11*>(PexilEngine::GetTexture())->init(dc_.device.get(), dc_.context.get()));
        fonts = static_cast<CFont*>(PexilEngine::GetFont());
    }
    void TearDown() override {
        engine_.reset();
        font::FontSeam::SetCreateHook(nullptr);
        EngineSeam::SetFactory(35, nullptr);
        pex::gpu::RuntimeSeam::Reset();
    }

    // The atlas bytes of a font (A8: one a pixel; RGBA8: four).
    std::vector<uint8_t> atlasBytes(const FontData& d) {
        auto* tex = static_cast<CTextureD3D11*>(PexilEngine::GetTexture());
        return gpu::ReadBack(dc_.device.get(), dc_.context.get(), tex->getTexture2D(d.atlas.id()));
    }

    // Draws one character of an A8 font and counts the atlas bytes its glyph
    // left non-zero; -1 when it was not cached.
    int32_t glyphInk(const Font& font, char16_t c) {
        font.draw(String(1, c), {0, 0});
        auto d = fonts->data(font.id());
        if (!d->glyphs.count(c)) return -1;
        const GlyphInfo& g = d->glyphs.at(c);
        const std::vector<uint8_t> bytes = atlasBytes(*d);
        int32_t ink = 0;
        for (int32_t y = g.y; y < g.y + g.height; ++y)
            for (int32_t x = g.x; x < g.x + g.width; ++x) ink += bytes[size_t(y) * size_t(d->atlasWidth) + x] != 0;
        return ink;
    }

    std::shared_ptr<FakeFace> fake = std::make_shared<FakeFace>();
    std::vector<font::LogFont> requests;
    CFont* fonts = nullptr;
    LogCapture log_;
    gpu::DeviceAndContext dc_;
    std::unique_ptr<PexilEngine> engine_;
};

}  // namespace pex::test

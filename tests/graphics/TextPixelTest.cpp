// Text in pixels: a real embedded face drawn through the 2D renderer into the
// 2D scene of the graphics component on the headless OpenGL device (Mesa
// llvmpipe), read back and compared with the region the font reports.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FontPixelFixture.hpp"
#include "core/EngineResource.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Font.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Renderer2D.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

class TextPixels : public test::FontPixelTest {
protected:
    void SetUp() override {
        FontPixelTest::SetUp();
        if (HasFatalFailure()) return;
        PexilEngine::GetGraphics()->clear();
    }

    // The 2D scene after the frame's replay.
    static std::vector<uint8_t> frame() {
        IPexilGraphics* graphics = PexilEngine::GetGraphics();
        PexilEngine::GetRenderer2D()->flush();
        return tg::ReadBack(graphics->getDevice()->device(), graphics->getDevice()->context(),
                            PexilEngine::GetTexture()->getTexture2D(graphics->getRenderTarget()->scene2D().id()));
    }

};

constexpr int kW = 640, kH = 480;
const tg::Rgba kBackground{11, 22, 33, 255};

TEST_F(TextPixels, WhiteTextLiesInsideItsRegion) {
    const Font font(18, TypefaceNameUmePlusPGothic);
    ASSERT_NE(font.id(), 0u);
    const String text = u"漢字の表示\nテスト";
    const RectF r = font.draw(text, {60, 100}, Color(255, 255, 255, 255));
    ASSERT_EQ(r.h, 2 * font.height());
    ASSERT_GT(r.w, 5 * 18);  // five full-width characters on the widest line
    const auto pixels = frame();

    // Pixels coloured by a blend of white over the background.
    const auto isInk = [&](const tg::Rgba& p) {
        return p.r > kBackground.r + 8 || p.g > kBackground.g + 8 || p.b > kBackground.b + 8;
    };
    const auto onTheWhiteLine = [&](const tg::Rgba& p) {
        const double a = double(p.r - kBackground.r) / (255 - kBackground.r);
        const tg::Rgba blend{int(kBackground.r + a * (255 - kBackground.r) + 0.5),
                             int(kBackground.g + a * (255 - kBackground.g) + 0.5),
                             int(kBackground.b + a * (255 - kBackground.b) + 0.5), 255};
        return tg::Near(p, blend, 3);
    };

    const int x0 = int(r.x), y0 = int(r.y), x1 = int(r.x + r.w), y1 = int(r.y + r.h);
    const int lineHeight = font.height();
    int outsideInk = 0, tinted = 0, white[2] = {0, 0}, background = 0, inside = 0;
    int inkLeft = kW, inkRight = -1, inkTop = kH, inkBottom = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const tg::Rgba p = tg::PixelAt(pixels, kW, uint32_t(x), uint32_t(y));
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (!in) {
                // Well outside: a margin of two pixels is left for filtering.
                const bool nearby = x >= x0 - 2 && x < x1 + 2 && y >= y0 - 2 && y < y1 + 2;
                if (!nearby && !tg::Near(p, kBackground)) ++outsideInk;
                continue;
            }
            ++inside;
            if (!onTheWhiteLine(p)) ++tinted;
            if (tg::Near(p, kBackground)) ++background;
            if (p.r >= 240 && p.g >= 240 && p.b >= 240) ++white[(y - y0) / lineHeight];
            if (isInk(p)) {
                inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
                inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y);
            }
        }

    EXPECT_EQ(outsideInk, 0);
    EXPECT_EQ(tinted, 0) << "text pixels are blends of white over the background";
    // Both lines show white strokes; the glyphs are strokes, not filled cells.
    EXPECT_GT(white[0], 100);
    EXPECT_GT(white[1], 60);
    EXPECT_GT(background, inside / 3);
    // The ink spans the region's width: the widest line starts at its left
    // edge and its last glyph ends at the right one.
    EXPECT_LE(inkLeft, x0 + 3);
    EXPECT_GE(inkRight, x1 - 4);
    EXPECT_LE(inkTop, y0 + lineHeight / 2);
    EXPECT_GE(inkBottom, y0 + lineHeight);  // the second line is below the first
}

}  // namespace
}  // namespace pex

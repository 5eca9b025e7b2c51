// A GUI window in pixels: the frame's overlay step (the GUI pass after the
// application's drawing) through the real 2D renderer, fonts and graphics
// component on the headless OpenGL device (Mesa llvmpipe), read back from the
// 2D scene.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "GUIPixelFixture.hpp"
#include "core/EngineResource.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Font.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Widgets.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

using GUIPixels = test::GUIPixelTest;

constexpr int kW = 640;

TEST_F(GUIPixels, AWindowAndItsButtonOverTheScene) {
    // The window: padding 10, a title bar int(font height x 1.3) high, one
    // button with margins of 5 (its face white while the mouse is away).
    GUIStyle style;
    style.fixedWidth = 260;
    GUI gui(style);
    gui.setTitle(u"設定");
    auto button = GUIButton::Create(u"決定");
    gui.add(u"ok", button);
    gui.setPosition({200, 150});

    const Font font = GUI::DefaultFont();
    ASSERT_NE(font.id(), 0u);
    const int titleHeight = int(font.height() * 1.3);
    const Size face = button->contentSize();
    ASSERT_GT(face.x, 2 * font.height());
    const Rect window{200, 150, 260, titleHeight + 10 + 5 + face.y + 5 + 10};
    const Rect f{window.x + 15, window.y + titleHeight + 15, face.x, face.y};

    // The application's scene fills the target.
    const Color scene(40, 120, 200, 255);
    PexilEngine::GetRenderer2D()->addRect({0, 0, 640, 480}, scene);
    const auto pixels = overlayFrame();
    EXPECT_EQ(gui.rect(), window);
    ASSERT_FALSE(button->mouseOver);
    const auto at = [&](int x, int y) { return tg::PixelAt(pixels, kW, uint32_t(x), uint32_t(y)); };
    const tg::Rgba sceneColour{40, 120, 200, 255}, background{242, 242, 242, 255}, titleFill{226, 226, 226, 255},
        white{255, 255, 255, 255};

    // The scene beyond the window and its shadow.
    const int midX = window.x + window.w / 2, midY = window.y + window.h / 2;
    for (auto [x, y] : {std::pair{2, 2}, {637, 477}, {window.x - 40, midY}, {window.x + window.w + 40, midY},
                        {midX, window.y - 40}, {midX, window.y + window.h + 50}})
        EXPECT_TRUE(tg::Near(at(x, y), sceneColour)) << x << ", " << y;

    // The title bar above the window background, its title black in the
    // middle (so the bar's right end is bare).
    EXPECT_TRUE(tg::Near(at(window.x + window.w - 12, window.y + 3), titleFill));
    int titleInk = 0;
    for (int y = window.y; y < window.y + titleHeight; ++y)
        for (int x = midX - 40; x < midX + 40; ++x)
            if (at(x, y).r < 100 && at(x, y).g < 100 && at(x, y).b < 100) ++titleInk;
    EXPECT_GT(titleInk, 20);
    // The window background around the button, a few pixels off the face's
    // left, right and top edges, and out in the padding.
    const int faceMidY = f.y + f.h / 2;
    for (auto [x, y] : {std::pair{f.x - 3, faceMidY}, {f.x + f.w + 2, faceMidY}, {f.x + f.w / 2, f.y - 3},
                        {window.x + 5, faceMidY}, {window.x + window.w - 20, faceMidY}})
        EXPECT_TRUE(tg::Near(at(x, y), background)) << x - f.x << ", " << y - f.y;

    // The face fills its layout rectangle (inside the outline), with its black
    // label in the middle.
    for (auto [x, y] : {std::pair{f.x + 1, faceMidY}, {f.x + f.w - 3, faceMidY}, {f.x + 12, f.y + 2},
                        {f.x + f.w - 13, f.y + f.h - 3}})
        EXPECT_TRUE(tg::Near(at(x, y), white)) << x - f.x << ", " << y - f.y;
    int dark = 0;
    for (int y = f.y; y < f.y + f.h; ++y)
        for (int x = f.x; x < f.x + f.w; ++x)
            if (at(x, y).r < 100 && at(x, y).g < 100 && at(x, y).b < 100) ++dark;
    EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace pex

// The camera-permission prompt in pixels: the frame's overlay step through
// the real GUI, fonts and 2D renderer on the headless OpenGL device.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/GUIPixelFixture.hpp"
#include "graphics/Widgets.hpp"
#include "sensors/Webcam.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

using WebcamPixels = test::GUIPixelTest;

TEST_F(WebcamPixels, ThePromptIsCentredWithItsTitleAndButtons) {
    auto* webcam = static_cast<CWebcam*>(PexilEngine::GetWebcam());
    webcam->requestPermission();
    const GUI& prompt = webcam->prompt();
    ASSERT_FALSE(prompt.isEmpty());

    PexilEngine::GetRenderer2D()->addRect({0, 0, 640, 480}, Color(40, 120, 200, 255));
    const auto pixels = overlayFrame();
    const auto at = [&](int x, int y) { return tg::PixelAt(pixels, 640, uint32_t(x), uint32_t(y)); };
    const auto darkIn = [&](const Rect& r) {
        int dark = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                if (at(x, y).r < 100 && at(x, y).g < 100 && at(x, y).b < 100) ++dark;
        return dark;
    };

    // Centred on the 640 x 480 client area.
    const Rect w = prompt.rect();
    EXPECT_LE(std::abs(w.x + w.w / 2 - 320), 1);
    EXPECT_LE(std::abs(w.y + w.h / 2 - 240), 1);
    EXPECT_GT(w.w, 100);

    const tg::Rgba scene{40, 120, 200, 255}, background{242, 242, 242, 255}, titleFill{226, 226, 226, 255},
        white{255, 255, 255, 255};
    for (auto [x, y] : {std::pair{2, 2}, {637, 477}, {w.x - 40, 240}, {w.x + w.w + 40, 240}})
        EXPECT_TRUE(tg::Near(at(x, y), scene)) << x << ", " << y;

    // The title bar with its title, then the question on the background.
    const Font font = GUI::DefaultFont();
    const int titleHeight = int(font.height() * 1.3);
    EXPECT_TRUE(tg::Near(at(w.x + w.w - 12, w.y + 3), titleFill));
    EXPECT_GT(darkIn({w.x + 10, w.y, w.w - 20, titleHeight}), 20);
    EXPECT_TRUE(tg::Near(at(w.x + 5, w.y + titleHeight + 5), background));
    EXPECT_GT(darkIn({w.x + 10, w.y + titleHeight + 10, w.w - 20, 2 * font.height()}), 40);

    // Each button: a white face with its dark label.
    for (const char* name : {"allow", "deny"}) {
        const auto button = prompt.button(String(name, name + std::strlen(name))).button;
        const auto data = static_cast<CGUI*>(PexilEngine::GetGUI())->data(prompt.id());
        Point offset;
        for (const WidgetEntry& e : data->widgets)
            if (e.widget == button) offset = e.offset;
        const Size face = button->contentSize();
        const Rect f{w.x + 10 + offset.x + 5, w.y + titleHeight + 10 + offset.y + 5, face.x, face.y};
        EXPECT_TRUE(tg::Near(at(f.x + 2, f.y + f.h / 2), white)) << name;
        EXPECT_GT(darkIn(f), 10) << name;
    }
}

}  // namespace
}  // namespace pex

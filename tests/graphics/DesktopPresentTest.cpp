// Presenting into the engine's window on an X server: what the server shows
// after a frame with nothing drawn since its clear, and after one with drawing.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "graphics/D3D11Device.hpp"
#include "graphics/DesktopEngineTest.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/SwapChain.hpp"
#include "platform/gpu/GpuTestUtil.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;
using DesktopPresent = test::DesktopEngineTest;

// 0xRRGGBB of a shown pixel.
uint32_t Rgb(tg::Rgba c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

TEST_F(DesktopPresent, TheWindowShowsClearedAndDrawnFramesAndCapturesReadThem) {
    const auto window = startOnDesktop();
    ASSERT_TRUE(window);
    gpu::Device* device = PexilEngine::GetGraphics()->getDevice()->device();
    gpu::DeviceContext* ctx = PexilEngine::GetGraphics()->getDevice()->context();
    gpu::SwapChain* chain = PexilEngine::GetGraphics()->getSwapChain()->swapChain();
    gpu::Ref<gpu::Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, back.out()), gpu::kOk);
    tg::Target scene = tg::MakeTarget(device, 640, 480);
    ASSERT_TRUE(scene.rtv);

    // Waits until the server shows `expected` at the given points; the
    // deadline only ends a hang.
    using Points = std::vector<std::pair<int32_t, int32_t>>;
    const auto shows = [&](const Points& points, uint32_t expected) {
        std::vector<uint32_t> shown;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            shown = test::WindowPixels(Server().display(), window->id, 640, 480);
            bool all = shown.size() == 640u * 480u;
            for (const auto& [x, y] : points) all = all && shown[size_t(y) * 640 + size_t(x)] == expected;
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    // Nothing drawn after the clear: the window and a capture of the back
    // buffer both show it.
    const float red[4] = {1, 0, 0, 1};
    ctx->ClearRenderTargetView(scene.rtv.get(), red);
    ctx->CopyResource(back.get(), scene.texture.get());
    ASSERT_EQ(chain->Present(0, 0), gpu::kOk);
    EXPECT_TRUE(shows({{0, 0}, {320, 240}, {639, 479}}, 0xFF0000));
    auto captured = tg::ReadBack(device, ctx, back.get());
    EXPECT_EQ(Rgb(tg::PixelAt(captured, 640, 320, 240)), 0xFF0000u);

    // Then a frame with a corner written after its clear: the corner and
    // the clear around it.
    const float green[4] = {0, 1, 0, 1};
    ctx->ClearRenderTargetView(scene.rtv.get(), green);
    const std::vector<uint8_t> blue = [] {
        std::vector<uint8_t> px(16 * 16 * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i + 2] = px[i + 3] = 255;
        return px;
    }();
    const gpu::Box corner{0, 0, 0, 16, 16, 1};
    ctx->UpdateSubresource(scene.texture.get(), 0, &corner, blue.data(), 16 * 4, 0);
    ctx->CopyResource(back.get(), scene.texture.get());
    ASSERT_EQ(chain->Present(0, 0), gpu::kOk);
    EXPECT_TRUE(shows({{2, 2}, {15, 15}}, 0x0000FF));
    EXPECT_TRUE(shows({{16, 16}, {320, 240}, {639, 479}}, 0x00FF00));
    captured = tg::ReadBack(device, ctx, back.get());
    EXPECT_EQ(Rgb(tg::PixelAt(captured, 640, 2, 2)), 0x0000FFu);
    EXPECT_EQ(Rgb(tg::PixelAt(captured, 640, 320, 240)), 0x00FF00u);

    // Nothing drawn again: the window takes the new clear, not the last frame.
    const float white[4] = {1, 1, 1, 1};
    ctx->ClearRenderTargetView(scene.rtv.get(), white);
    ctx->CopyResource(back.get(), scene.texture.get());
    ASSERT_EQ(chain->Present(0, 0), gpu::kOk);
    EXPECT_TRUE(shows({{2, 2}, {320, 240}}, 0xFFFFFF));
}

}  // namespace
}  // namespace pex

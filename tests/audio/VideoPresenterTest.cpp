#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "XServer.hpp"
#include "audio/MediaPlayer.hpp"
#include "audio/VideoClip.hpp"
#include "audio/VideoPresenter.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/DesktopEngineTest.hpp"
#include "graphics/GraphicsTestUtil.hpp"
#include "graphics/SwapChain.hpp"
#include "core/Window.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/gpu/GpuTestUtil.hpp"

namespace media = pex::platform::media;
namespace tg = pex::test::gpu;
using namespace pex;

namespace {

// A display control with a fixed 2 × 2 picture: top row red, bottom row blue.
class StillDisplay final : public media::VideoDisplayControl {
public:
    explicit StillDisplay(media::VideoRect region) : region_(region) {}
    media::HRESULT GetNativeVideoSize(int32_t* w, int32_t* h) const override {
        *w = *h = 2;
        return media::S_OK;
    }
    media::HRESULT SetVideoPosition(const media::VideoRect* r) override {
        region_ = *r;
        return media::S_OK;
    }
    media::HRESULT GetVideoPosition(media::VideoRect* r) const override {
        *r = region_;
        return media::S_OK;
    }
    media::HRESULT RepaintVideo() override { return media::S_OK; }
    media::HRESULT GetCurrentImage(std::vector<uint8_t>*, int32_t*, int32_t*) override { return media::E_NOTIMPL; }
    bool TakeLatestFrame(uint64_t* serial, std::vector<uint8_t>* rgba, int32_t* w, int32_t* h) override {
        if (*serial == 1) return false;
        *serial = 1;
        *rgba = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
        *w = *h = 2;
        ++taken;
        return true;
    }
    int taken = 0;

private:
    media::VideoRect region_;
};

class GpuVideoPresenterTest : public test::GraphicsEngineTest {};

// On the engine's own device (EGL without a display, or the X server when
// there is one): the picture goes upright into its region of the back
// buffer, the rest of the frame stays, the frame is presented, and the
// context's bindings are put back.
TEST_F(GpuVideoPresenterTest, DrawsThePictureIntoItsRegionAndPresents) {
    ASSERT_TRUE(startGraphics(gpu::BackendKind::OpenGL));
    gpu::Device* device = PexilEngine::GetGraphics()->getDevice()->device();
    gpu::DeviceContext* ctx = PexilEngine::GetGraphics()->getDevice()->context();
    gpu::Ref<gpu::Texture2D> back;
    ASSERT_EQ(PexilEngine::GetGraphics()->getSwapChain()->swapChain()->GetBuffer(0, back.out()), gpu::kOk);
    gpu::Texture2DDesc desc;
    back->GetDesc(&desc);
    gpu::Ref<gpu::RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(back.get(), nullptr, rtv.out()), gpu::kOk);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    ctx->ClearRenderTargetView(rtv.get(), grey);
    gpu::RenderTargetView* bound = rtv.get();
    ctx->OMSetRenderTargets(1, &bound, nullptr);
    const gpu::Viewport full{0, 0, float(desc.Width), float(desc.Height), 0, 1};
    ctx->RSSetViewports(1, &full);
    rtv.reset();
    gpu::VertexShader* const vsBefore = ctx->state().vs.get();

    GpuVideoPresenter presenter;
    StillDisplay display({40, 20, 40 + 64, 20 + 48});
    const uint64_t presents = device->CallCount(gpu::Call::Present);
    presenter.presentLatest(&display);
    EXPECT_EQ(device->CallCount(gpu::Call::Present), presents + 1);
    presenter.presentLatest(&display);  // the same picture again, not uploaded anew
    EXPECT_EQ(display.taken, 1);

    const std::vector<uint8_t> pixels = tg::ReadBack(device, ctx, back.get());
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, desc.Width, 72, 21), {255, 0, 0, 255}, 4));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, desc.Width, 72, 66), {0, 0, 255, 255}, 4));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, desc.Width, 20, 30), {128, 128, 128, 255}, 2));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, desc.Width, 72, 70), {128, 128, 128, 255}, 2));
    EXPECT_EQ(ctx->state().renderTargets[0].get(), bound);
    EXPECT_EQ(ctx->state().viewport.Width, float(desc.Width));
    EXPECT_EQ(ctx->state().vs.get(), vsBefore);

    // Without a video the frame is still shown.
    presenter.presentLatest(nullptr);
    EXPECT_EQ(device->CallCount(gpu::Call::Present), presents + 3);
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
}

// The whole way: a clip decoded by the player's session and drawn by the
// engine's presenter lands upright in the player's region.
TEST_F(GpuVideoPresenterTest, APlayingClipReachesTheBackBuffer) {
    ASSERT_TRUE(startGraphics(gpu::BackendKind::OpenGL));
    ASSERT_TRUE(test::video_clip::WriteClip((dir_.path() / "clip.mp4").string(), {64, 48, 30, 30, true, 0}));
    MFFunctionTable table;
    table.MFStartup = &media::MFStartup;
    table.MFShutdown = &media::MFShutdown;
    CPlayer* player = nullptr;
    ASSERT_TRUE(media::Succeeded(CPlayer::Create(0, table, &player)));
    ASSERT_TRUE(media::Succeeded(player->openURL(dir_ / u"clip.mp4")));
    player->handleEvents();  // this thread plays the window thread
    ASSERT_TRUE(media::Succeeded(player->play({100, 50, 128, 96})));

    GpuVideoPresenter presenter;
    gpu::Device* device = PexilEngine::GetGraphics()->getDevice()->device();
    const uint64_t presents = device->CallCount(gpu::Call::Present);
    Image frame;
    // Until the first picture has come; the deadline only ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!player->captureFrame(frame) && std::chrono::steady_clock::now() < deadline) {
        presenter.presentLatest(player->videoDisplay());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    presenter.presentLatest(player->videoDisplay());
    EXPECT_GT(device->CallCount(gpu::Call::Present), presents);
    gpu::Ref<gpu::Texture2D> back;
    ASSERT_EQ(PexilEngine::GetGraphics()->getSwapChain()->swapChain()->GetBuffer(0, back.out()), gpu::kOk);
    gpu::Texture2DDesc desc;
    back->GetDesc(&desc);
    const std::vector<uint8_t> pixels =
        tg::ReadBack(device, PexilEngine::GetGraphics()->getDevice()->context(), back.get());
    const tg::Rgba top = tg::PixelAt(pixels, desc.Width, 164, 52);
    const tg::Rgba bottom = tg::PixelAt(pixels, desc.Width, 164, 143);
    EXPECT_TRUE(top.r > 200 && top.g < 60 && top.b < 60);
    EXPECT_TRUE(bottom.b > 200 && bottom.r < 60 && bottom.g < 60);
    back.reset();
    player->shutdown();
    player->Release();
}

// The real thing on an X server of the test's own: the engine's window and
// graphics, the player with the engine's presenter, the player's events
// through the window procedure, and what the server shows of the window.
constexpr int32_t kMediaPlayerSlot = 30;

class MediaPlayerOnDesktop : public test::DesktopEngineTest {
protected:
    void SetUp() override {
        test::DesktopEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        EngineSeam::SetFactory(kMediaPlayerSlot, []() -> IPexilComponent* {
            return new CMediaPlayer(std::make_unique<GpuVideoPresenter>());
        });
    }

    // One turn of the frame loop as far as the player is concerned: the
    // window's messages, then the newest picture while a video is active.
    void frame() {
        platform::WindowMessage m;
        while (platform::PeekWindowMessage(m)) {
            platform::TranslateWindowMessage(m);
            platform::DispatchWindowMessage(m);
        }
        if (PexilEngine::GetMediaPlayer()->isActive()) PexilEngine::GetMediaPlayer()->presentLatest();
    }

};

TEST_F(MediaPlayerOnDesktop, AClipPlaysIntoItsRegionOfTheWindowToItsEnd) {
    const auto window = startOnDesktop();
    ASSERT_TRUE(window);

    // The frame under the video: all green.
    gpu::Device* device = PexilEngine::GetGraphics()->getDevice()->device();
    gpu::Ref<gpu::Texture2D> back;
    ASSERT_EQ(PexilEngine::GetGraphics()->getSwapChain()->swapChain()->GetBuffer(0, back.out()), gpu::kOk);
    gpu::Ref<gpu::RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(back.get(), nullptr, rtv.out()), gpu::kOk);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    PexilEngine::GetGraphics()->getDevice()->context()->ClearRenderTargetView(rtv.get(), green);
    rtv.reset();
    back.reset();

    ASSERT_TRUE(test::video_clip::WriteClip((dir_.path() / "clip.mp4").string(), {64, 48, 30, 30, true, 0}));
    auto* player = static_cast<CMediaPlayer*>(PexilEngine::GetMediaPlayer());
    MFFunctionTable table;
    table.MFStartup = &media::MFStartup;
    table.MFShutdown = &media::MFShutdown;
    player->init(table);
    // Opened from a thread of its own, as from the main thread: the topology
    // arrives through the window procedure, which this thread runs meanwhile.
    std::atomic<bool> opened{false}, returned{false};
    std::thread opener([&] {
        opened = player->open(dir_ / u"clip.mp4");
        returned = true;
    });
    while (!returned) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    opener.join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(player->hasVideo());
    // The clip's clock stands still until the window has been seen with the
    // first picture, however long that takes; then the test moves it on.
    test::video_clip::HeldPlayerClock clock;
    ASSERT_TRUE(player->play({100, 50, 128, 96}));

    // The picture reaches the window, upright and stretched into the region;
    // the frame around it stays as it was.
    const auto at = [](const std::vector<uint32_t>& pixels, int32_t x, int32_t y) {
        const uint32_t p = pixels[size_t(y) * 640 + size_t(x)];
        return tg::Rgba{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
    };
    const auto isRed = [](tg::Rgba c) { return c.r > 200 && c.g < 60 && c.b < 60; };
    const auto isBlue = [](tg::Rgba c) { return c.b > 200 && c.r < 60 && c.g < 60; };
    const auto isGreen = [](tg::Rgba c) { return c.g > 200 && c.r < 60 && c.b < 60; };
    // The deadlines only end a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<uint32_t> shown;
    bool seen = false;
    while (!seen && player->isActive() && std::chrono::steady_clock::now() < deadline) {
        frame();
        shown = test::WindowPixels(Server().display(), window->id, 640, 480);
        seen = shown.size() == 640u * 480u && isRed(at(shown, 164, 54)) && isBlue(at(shown, 164, 141));
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen) << "the picture never reached the window";
    for (const auto& [x, y] : {std::pair{96, 100}, {232, 100}, {164, 46}, {164, 150}, {20, 20}, {600, 400}})
        EXPECT_TRUE(isGreen(at(shown, x, y))) << x << ", " << y;

    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (player->isActive() && std::chrono::steady_clock::now() < deadline) {
        clock.advanceFrame(30);
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Played to its end: stopped, and the frame loop shows frames itself again.
    EXPECT_FALSE(player->isActive());
    EXPECT_EQ(player->state(), PlayerState::Stopped);
}

}  // namespace

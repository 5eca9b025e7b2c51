// Swap chain: present into a window target, pacing, resize rules, and the
// copy operations the captures rely on.

#include <cstring>

#include "GpuPixelFixture.hpp"

namespace pex::test::gpu {
namespace {

class FakeWindow : public PresentTarget {
public:
    HResult present(const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t pitch) override {
        ++presents;
        width = w;
        height = h;
        pixels.assign(rgba, rgba + size_t(pitch) * h);
        return result;
    }
    HResult state() override { return result; }
    uint64_t nativeWindow() override { return native; }
    HResult result = kOk;
    uint64_t native = 0;
    int presents = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

Ref<SwapChain> MakeSwapChain(Device* device, PresentTarget* window, uint32_t w, uint32_t h) {
    Ref<Factory> factory;
    EXPECT_EQ(CreateFactory(factory.out()), kOk);
    SwapChainDesc d;
    d.BufferDesc.Width = w;
    d.BufferDesc.Height = h;
    d.BufferDesc.Format = Format::R8G8B8A8_Unorm;
    d.BufferUsage = 0x30;
    d.BufferCount = 1;
    d.OutputWindow = window;
    d.Flags = 2;
    Ref<SwapChain> sc;
    EXPECT_EQ(factory->CreateSwapChain(device, &d, sc.out()), kOk);
    return sc;
}

// The swap chain's back buffer with a render-target view of it.
Target BackBuffer(Device* device, SwapChain* sc) {
    Target t;
    EXPECT_EQ(sc->GetBuffer(0, t.texture.out()), kOk);
    if (!t.texture) return t;
    EXPECT_EQ(device->CreateRenderTargetView(t.texture.get(), nullptr, t.rtv.out()), kOk);
    Texture2DDesc d;
    t.texture->GetDesc(&d);
    t.width = d.Width;
    t.height = d.Height;
    t.format = d.Format;
    return t;
}

using GpuSwapChain = GpuPixelFixture;

// H2: the window receives the back buffer top row first; the back buffer keeps its contents.
TEST_F(GpuSwapChain, PresentHandsTopRowFirstAndKeepsContents) {
    FakeWindow window;
    auto sc = MakeSwapChain(device, &window, 16, 8);
    Target back = BackBuffer(device, sc.get());
    ASSERT_TRUE(back.rtv);
    clear(back, 0, 0, 1, 1);
    bind(back);
    quad(0, 0, 16, 2, {255, 0, 0, 255});
    ASSERT_EQ(sc->Present(1, 0), kOk);
    ASSERT_EQ(window.presents, 1);
    EXPECT_EQ(window.width, 16u);
    EXPECT_TRUE(Near(PixelAt(window.pixels, 16, 5, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(window.pixels, 16, 5, 7), {0, 0, 255, 255}));
    auto after = read(back);
    EXPECT_TRUE(Near(PixelAt(after, 16, 5, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(after, 16, 5, 7), {0, 0, 255, 255}));
    // A minimised window is reported as occluded; a vanished one fails.
    window.result = kOccluded;
    EXPECT_EQ(sc->Present(1, 0), kOccluded);
    window.result = kDeviceRemoved;
    EXPECT_EQ(sc->Present(1, 0), kDeviceRemoved);
}

// A window the device can render into is swapped without reading the frame
// back; its state still decides occluded and failed presents. A window the
// device cannot reach (the OpenGL device here has no X display) keeps the copy.
TEST_F(GpuSwapChain, WindowSurfacePresentsWithoutReadBack) {
    struct Case {
        BackendKind backend;
        uint64_t native;
        bool straight;
    };
    const Case cases[] = {{BackendKind::Null, 0x200001, true}, {BackendKind::Null, 0, false},
                          {BackendKind::OpenGL, 0x200001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.backend) * 10 + int(c.straight));
        auto d = MakeDevice(c.backend);
        ASSERT_TRUE(d);
        FakeWindow window;
        window.native = c.native;
        auto sc = MakeSwapChain(d.device.get(), &window, 16, 8);
        ASSERT_TRUE(sc);
        d.device->ResetCallCounts();
        EXPECT_EQ(sc->Present(0, 0), kOk);
        EXPECT_EQ(window.presents, c.straight ? 0 : 1);
        EXPECT_EQ(d.device->CallCount(Call::WindowSwap), c.straight ? 1u : 0u);
        window.result = kOccluded;
        EXPECT_EQ(sc->Present(0, 0), kOccluded);
        window.result = kDeviceRemoved;
        EXPECT_EQ(sc->Present(0, 0), kDeviceRemoved);
        EXPECT_EQ(d.device->CallCount(Call::WindowSwap), c.straight ? 1u : 0u);
    }
}

// A frame presented to no window still reaches the back buffer: a clear that
// waits there is done by the present, as a window's present does it, and not
// left for whoever reads the buffer next.
TEST_F(GpuSwapChain, APresentToNoWindowDoesTheFramesWaitingClear) {
    auto sc = MakeSwapChain(device, nullptr, 16, 8);
    Target back = BackBuffer(device, sc.get());
    ASSERT_TRUE(back.rtv);
    clear(back, 1, 0, 0, 1);
    ASSERT_TRUE(back.texture->pendingClear_.any());
    ASSERT_EQ(sc->Present(0, 0), kOk);
    EXPECT_FALSE(back.texture->pendingClear_.any());
    EXPECT_TRUE(Near(PixelAt(read(back), 16, 3, 3), {255, 0, 0, 255}, 0));
}

// The back buffer keeps its pixels in the window's byte order, and a frame
// copied whole into it takes that order: colours stay right in the window, in
// later drawing into and sampling of the frame, and in copies between orders.
TEST_F(GpuSwapChain, FramesCopiedIntoTheBackBufferKeepTheirColours) {
    FakeWindow window;
    auto sc = MakeSwapChain(device, &window, 16, 8);
    Ref<Texture2D> back;
    ASSERT_EQ(sc->GetBuffer(0, back.out()), kOk);
    Target scene = MakeTarget(device, 16, 8);
    clear(scene, 0, 0, 1, 1);
    bind(scene);
    quad(0, 0, 8, 8, {255, 0, 0, 255});  // left red, right blue
    ctx->CopyResource(back.get(), scene.texture.get());
    ASSERT_EQ(sc->Present(0, 0), kOk);
    EXPECT_TRUE(Near(PixelAt(window.pixels, 16, 2, 4), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(Near(PixelAt(window.pixels, 16, 12, 4), {0, 0, 255, 255}, 0));

    bind(scene);
    quad(0, 0, 16, 2, {0, 255, 0, 255});  // the top rows green
    Target sampled = MakeTarget(device, 16, 8);
    clear(sampled, 0, 0, 0, 0);
    drawTextured(sampled, scene.srv.get());
    Target copied = MakeTarget(device, 16, 8);
    ctx->CopyResource(copied.texture.get(), scene.texture.get());
    ctx->CopyResource(back.get(), scene.texture.get());
    ASSERT_EQ(sc->Present(0, 0), kOk);
    const std::vector<uint8_t> frames[] = {read(sampled), read(copied), window.pixels};
    for (const auto& px : frames) {
        SCOPED_TRACE(&px - frames);
        EXPECT_TRUE(Near(PixelAt(px, 16, 2, 1), {0, 255, 0, 255}, 0));
        EXPECT_TRUE(Near(PixelAt(px, 16, 2, 5), {255, 0, 0, 255}, 0));
        EXPECT_TRUE(Near(PixelAt(px, 16, 12, 5), {0, 0, 255, 255}, 0));
    }
}

TEST_F(GpuSwapChain, ResizeNeedsEveryBackBufferReferenceGone) {
    auto sc = MakeSwapChain(device, nullptr, 64, 32);
    Target back = BackBuffer(device, sc.get());
    back.texture.reset();
    // The view still holds the buffer.
    EXPECT_EQ(sc->ResizeBuffers(1, 80, 60, Format::R8G8B8A8_Unorm, 2), kInvalidCall);
    back.rtv.reset();
    EXPECT_EQ(sc->ResizeBuffers(1, 80, 60, Format::R8G8B8A8_Unorm, 2), kOk);
    ASSERT_EQ(sc->GetBuffer(0, back.texture.out()), kOk);
    Texture2DDesc d;
    back.texture->GetDesc(&d);
    EXPECT_EQ(d.Width, 80u);
    EXPECT_EQ(d.Height, 60u);
    SwapChainDesc sd;
    ASSERT_EQ(sc->GetDesc(&sd), kOk);
    EXPECT_EQ(sd.BufferDesc.Width, 80u);
    EXPECT_EQ(sc->GetBuffer(1, back.texture.out()), kInvalidArg);
}

// H20: Present(1) waits out the rest of a 60 Hz frame; Present(0) and switched-off pacing never wait.
TEST(GpuPacing, PresentPacesToSixtyHertz) {
    RuntimeSeam::Reset();
    int64_t clock = 1'000'000'000;
    std::vector<int64_t> sleeps;
    RuntimeSeam::SetPacingClock([&] { return clock; }, [&](int64_t ns) {
        sleeps.push_back(ns);
        clock += ns;
    });
    auto dc = MakeDevice(BackendKind::Null);
    ASSERT_TRUE(dc);
    auto sc = MakeSwapChain(dc.device.get(), nullptr, 8, 8);
    EXPECT_EQ(sc->Present(1, 0), kOk);  // first frame: nothing to wait for
    clock += 4'000'000;
    EXPECT_EQ(sc->Present(1, 0), kOk);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 1'000'000'000 / 60 - 4'000'000);
    clock += 20'000'000;  // a slow frame: no wait
    EXPECT_EQ(sc->Present(1, 0), kOk);
    EXPECT_EQ(sc->Present(0, 0), kOk);
    EXPECT_EQ(sleeps.size(), 1u);
    RuntimeSeam::SetPresentPacing(false);
    EXPECT_EQ(sc->Present(1, 0), kOk);
    EXPECT_EQ(sleeps.size(), 1u);
    RuntimeSeam::Reset();
}

TEST_F(GpuSwapChain, StagingCopiesKeepRowsWithPaddedPitch) {
    Target t = MakeTarget(device, 8, 4);
    clear(t, 0, 0, 0, 1);
    bind(t);
    quad(0, 0, 8, 1, {255, 0, 0, 255});
    device->SetStagingPitchPadding(12);
    Texture2DDesc d;
    t.texture->GetDesc(&d);
    d.BindFlags = 0;
    d.Usage = Usage::Staging;
    d.CPUAccessFlags = CpuAccess::Read;
    Ref<Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, staging.out()), kOk);
    ctx->CopyResource(staging.get(), t.texture.get());
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(staging.get(), 0, MapType::Read, MapFlag::DoNotWait, &m), kOk);
    EXPECT_EQ(m.RowPitch, 8u * 4 + 12);
    auto* rows = static_cast<const uint8_t*>(m.pData);
    EXPECT_EQ(rows[0], 255);                  // row 0 red
    EXPECT_EQ(rows[m.RowPitch], 0);           // row 1 black
    EXPECT_EQ(rows[m.RowPitch + 3], 255);
    ctx->Unmap(staging.get(), 0);
}

TEST_F(GpuSwapChain, RegionCopiesAndUpdates) {
    // UpdateSubresource of a box, then CopySubresourceRegion between textures and through staging.
    Texture2DDesc d;
    d.Width = 8;
    d.Height = 8;
    d.Format = Format::R8G8B8A8_Unorm;
    d.BindFlags = BindFlag::ShaderResource;
    Ref<Texture2D> a, b;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, a.out()), kOk);
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, b.out()), kOk);
    std::vector<uint8_t> zeros(8 * 8 * 4, 0), white(2 * 3 * 4, 255);
    ctx->UpdateSubresource(a.get(), 0, nullptr, zeros.data(), 32, 0);
    ctx->UpdateSubresource(b.get(), 0, nullptr, zeros.data(), 32, 0);
    Box box{1, 2, 0, 3, 5, 1};  // 2 wide, 3 high at (1, 2)
    ctx->UpdateSubresource(a.get(), 0, &box, white.data(), 8, 0);
    ctx->CopySubresourceRegion(b.get(), 0, 5, 4, 0, a.get(), 0, &box);
    auto px = ReadBack(device, ctx, b.get());
    EXPECT_EQ(PixelAt(px, 8, 5, 4).r, 255);
    EXPECT_EQ(PixelAt(px, 8, 6, 6).r, 255);
    EXPECT_EQ(PixelAt(px, 8, 7, 6).r, 0);
    EXPECT_EQ(PixelAt(px, 8, 4, 4).r, 0);
    EXPECT_EQ(PixelAt(px, 8, 1, 2).r, 0);
    // A box that does not fit is ignored.
    uint64_t ignoredBefore = device->CallCount(Call::CopyIgnored);
    ctx->CopySubresourceRegion(b.get(), 0, 7, 7, 0, a.get(), 0, &box);
    EXPECT_EQ(device->CallCount(Call::CopyIgnored), ignoredBefore + 1);
    // Different sizes: CopyResource does nothing.
    d.Width = 4;
    Ref<Texture2D> small;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, small.out()), kOk);
    ctx->CopyResource(small.get(), a.get());
    EXPECT_EQ(device->CallCount(Call::CopyIgnored), ignoredBefore + 2);
}

}  // namespace
}  // namespace pex::test::gpu

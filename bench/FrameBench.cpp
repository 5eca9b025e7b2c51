// Cost of one frame through the graphics component on the headless OpenGL
// device (Mesa llvmpipe, EGL surfaceless), present pacing off:
//  - an empty frame: render (resolve of the cleared scene into the back
//    buffer) + present + clear;
//  - the same frame with one 1920 x 1080 RGBA texture uploaded (dynamic
//    texture fill through its staging copy) and drawn over the whole target
//    as a textured rectangle through the 2D renderer.
// Each runs at a 640 x 480 and a 1920 x 1080 back buffer. llvmpipe
// rasterises on threads of its own, so the iterations are timed by the wall
// clock ("Time", what sets a program's frame rate); "CPU" is the calling
// thread's time per frame and "process CPU/frame" that of every thread.

#include <benchmark/benchmark.h>
#include <time.h>

#include "BenchEngine.hpp"
#include "core/Engine.hpp"
#include "core/Profiler.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Texture.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

// The headless GL engine with a back buffer of the benchmark's size, or null
// after reporting the error.
IPexilGraphics* Start(benchmark::State& state) {
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{int32_t(state.range(0)), int32_t(state.range(1))})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return nullptr;
    }
    return PexilEngine::GetGraphics();
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void SetFrameCounters(benchmark::State& state, double processCpu) {
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process CPU/frame (us)"] = processCpu * 1e6 / double(state.iterations());
}

bool Frame(IPexilGraphics* graphics) {
    const bool rendered = graphics->render();
    const bool presented = graphics->present();
    graphics->clear();
    return rendered && presented;
}

void BM_FrameEmpty(benchmark::State& state) {
    IPexilGraphics* graphics = Start(state);
    if (!graphics) return;
    for (int i = 0; i < 3; ++i) Frame(graphics);
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!Frame(graphics)) {
            state.SkipWithError("render or present failed");
            break;
        }
    }
    SetFrameCounters(state, ProcessCpuSeconds() - cpu0);
}

void BM_FrameTexture1920x1080(benchmark::State& state) {
    IPexilGraphics* graphics = Start(state);
    if (!graphics) return;
    constexpr uint32_t kW = 1920, kH = 1080;
    Image image(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            image.data()[size_t(y) * kW + x] = Color{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
    DynamicTexture texture(kW, kH, TextureFormats::R8G8B8A8_Unorm);
    IPexilRenderer2D* renderer = PexilEngine::GetRenderer2D();
    const FloatRect edges{0, 0, float(state.range(0)), float(state.range(1))};
    const FloatRect uv{0, 0, 1, 1};
    auto frame = [&] {
        // A changing pixel, so every upload carries new contents.
        ++image.data()[0].r;
        const bool filled = texture.fill(image);
        renderer->addTexturedRect(texture, edges, uv, Color{255, 255, 255, 255});
        return Frame(graphics) && filled;
    };
    for (int i = 0; i < 3; ++i) frame();
    // The frame's one 2D draw shows the texture really went through the 2D path.
    PexilEngine::GetProfiler()->resetFrameStatistics();
    frame();
    PexilEngine::GetProfiler()->resetFrameStatistics();
    if (PexilEngine::GetProfiler()->getStatistics()->drawCalls2D < 1) {
        state.SkipWithError("the textured rectangle made no 2D draw call");
        return;
    }
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("fill, render or present failed");
            break;
        }
    }
    SetFrameCounters(state, ProcessCpuSeconds() - cpu0);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

BENCHMARK(BM_FrameEmpty)->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTexture1920x1080)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pex

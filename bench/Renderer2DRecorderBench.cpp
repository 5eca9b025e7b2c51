// CPU cost of a 2D frame of mixed shapes (rectangles, circles, lines) in its
// two halves, each with the time per frame, per vertex, and the bytes of
// vertex data (20-byte vertices) it moves per second:
//  - record: the shapes into the vertex batch and the command list (and, for
//    the larger frame, each kind of shape alone, to show where the time goes);
//  - replay: the 2D renderer's flush of such a frame (uploads of the
//    sub-batches, state and draw calls) on the null recording device and on
//    the headless OpenGL device (Mesa llvmpipe; "CPU" is the calling thread,
//    the rasteriser runs on threads of its own).

#include <benchmark/benchmark.h>

#include "BenchEngine.hpp"
#include "core/Engine.hpp"
#include "core/Profiler.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex {
namespace {

// Shape i of a frame of `kind`: kMixed takes a third each of 8 x 8
// rectangles, circles of radius 80 (made of triangles) and 2-pixel lines,
// spread over a 640 x 480 target; the other kinds take only one of them.
enum ShapeKind : int64_t { kMixed = -1, kRects = 0, kCircles = 1, kLines = 2 };

void RecordShapes(Shapes2D& to, int64_t shapes, int64_t kind = kMixed) {
    const Color color{200, 100, 50, 255};
    for (int64_t i = 0; i < shapes; ++i) {
        const float x = float(i % 640), y = float((i / 640) % 480);
        switch (kind == kMixed ? i % 3 : kind) {
            case 0: to.addRect({x, y, x + 8, y + 8}, color); break;
            case 1: to.addCircle({x, y}, 80, Shapes2D::kCircleAuto, color); break;
            default: to.addLine({x, y}, {x + 20, y + 5}, 2, color, color); break;
        }
    }
}

void SetVertexCounters(benchmark::State& state, uint64_t vertices) {
    state.counters["vertices/frame"] = double(vertices) / double(state.iterations());
    state.counters["ns/vertex"] =
        benchmark::Counter(double(vertices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["vertex bytes/s"] = benchmark::Counter(double(vertices * sizeof(Vertex2D)),
                                                          benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

// range(0) shapes of the kind range(1).
void BM_RecordShapes(benchmark::State& state) {
    const int64_t shapes = state.range(0);
    const int64_t kind = state.range(1);
    const Texture scene, circle, shadow;
    Renderer2DBatch batch;
    Renderer2DCommandList commands;
    Shapes2D to(batch, commands, circle, shadow, [](const Texture&) { return TextureFormats::R8G8B8A8_Unorm; });
    uint64_t vertices = 0;
    for (auto _ : state) {
        commands.reset(scene);
        batch.reset();
        RecordShapes(to, shapes, kind);
        vertices += batch.vertexCount();
        benchmark::DoNotOptimize(batch.vertices());
    }
    SetVertexCounters(state, vertices);
}
// Kind -1 is the mixed frame; 0, 1 and 2 (rectangles, circles, lines) show
// where its time goes.
BENCHMARK(BM_RecordShapes)
    ->ArgNames({"shapes", "kind"})
    ->Args({10000, kMixed})
    ->Args({100000, kMixed})
    ->Args({100000, kRects})
    ->Args({100000, kCircles})
    ->Args({100000, kLines})
    ->Unit(benchmark::kMicrosecond);

// Only the flush is timed; the frame is recorded through the renderer with
// the clock stopped.
void BM_ReplayMixedShapes(benchmark::State& state, gpu::BackendKind backend) {
    if (!bench::UseEngine(backend, Size{640, 480})) {
        state.SkipWithError("the graphics component did not start");
        return;
    }
    const int64_t shapes = state.range(0);
    IPexilRenderer2D* renderer = PexilEngine::GetRenderer2D();
    Shapes2D* to = renderer->shapes();
    IPexilProfiler* profiler = PexilEngine::GetProfiler();
    if (!to) {
        state.SkipWithError("the 2D renderer has no recorder");
        return;
    }
    uint64_t vertices = 0;
    int64_t draws = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RecordShapes(*to, shapes);
        vertices += to->batch().vertexCount();
        profiler->resetFrameStatistics();
        state.ResumeTiming();
        renderer->flush();
        state.PauseTiming();
        profiler->resetFrameStatistics();
        draws += profiler->getStatistics()->drawCalls2D;
        state.ResumeTiming();
    }
    if (vertices > 0 && draws == 0) state.SkipWithError("the frames made no draw call");
    SetVertexCounters(state, vertices);
    state.counters["draws/frame"] = double(draws) / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReplayMixedShapes, null, gpu::BackendKind::Null)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplayMixedShapes, llvmpipe, gpu::BackendKind::OpenGL)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pex

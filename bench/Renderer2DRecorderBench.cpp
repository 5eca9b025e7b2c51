// CPU cost of recording a 2D frame of mixed shapes (rectangles, circles,
// lines): time per frame, per vertex, and bytes of vertex data written per
// second. The replay half is measured once the renderer component exists.

#include <benchmark/benchmark.h>

#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex {
namespace {

void BM_RecordMixedShapes(benchmark::State& state) {
    const int64_t shapes = state.range(0);
    const Texture scene, circle, shadow;
    Renderer2DBatch batch;
    Renderer2DCommandList commands;
    Shapes2D to(batch, commands, circle, shadow, [](const Texture&) { return TextureFormats::R8G8B8A8_Unorm; });
    const Color color{200, 100, 50, 255};
    uint64_t vertices = 0;
    for (auto _ : state) {
        commands.reset(scene);
        batch.reset();
        for (int64_t i = 0; i < shapes; ++i) {
            const float x = float(i % 640), y = float((i / 640) % 480);
            switch (i % 3) {
                case 0: to.addRect({x, y, x + 8, y + 8}, color); break;
                case 1: to.addCircle({x, y}, 80, Shapes2D::kCircleAuto, color); break;
                default: to.addLine({x, y}, {x + 20, y + 5}, 2, color, color); break;
            }
        }
        vertices += batch.vertexCount();
        benchmark::DoNotOptimize(batch.vertices());
    }
    state.counters["ns/vertex"] = benchmark::Counter(double(vertices), benchmark::Counter::kIsRate |
                                                                            benchmark::Counter::kInvert);
    state.counters["vertex bytes/s"] = benchmark::Counter(double(vertices * sizeof(Vertex2D)),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordMixedShapes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pex

BENCHMARK_MAIN();

// Loading a one-million-triangle OBJ file: the loader library alone against
// the engine's reader (the library plus the rebuild into one vertex per
// distinct corner), on the same file in the same run.

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/FileSystem.hpp"
#include "render3d/Model.hpp"

namespace pex::bench {

namespace {

// A grid of 708 x 709 points with texture coordinates and normals:
// 707 x 708 x 2 = 1 001 112 triangles.
class GridFile {
public:
    static constexpr int kColumns = 708, kRows = 709;

    // Points and texture coordinates are written in the same row order, so one number serves for
    // both in a face. If the file can't be opened, ok_ stays false.
    GridFile() {
        path_ = (std::filesystem::temp_directory_path() / "pexil-bench-grid.obj").string();
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) return;
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) std::fprintf(f, "v %d %d %g\n", x, y, 0.001 * ((x * 7 + y * 13) % 100));
        }
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kColumns; ++x) std::fprintf(f, "vt %g %g\n", double(x) / kColumns, double(y) / kRows);
        }
        std::fprintf(f, "vn 0 0 -1\no grid\n");
        // Cells lie between points, so both loops stop one short of the last row and column.
        for (int y = 0; y + 1 < kRows; ++y) {
            for (int x = 0; x + 1 < kColumns; ++x) {
                // OBJ indices start at 1. The first cell has a = 1, b = 2, c = 709 and d = 710,
                // giving triangles 1, 709, 2 and 2, 709, 710.
                const int a = y * kColumns + x + 1, b = a + 1, c = a + kColumns, d = c + 1;
                std::fprintf(f, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, c, c, b, b, b, b, c, c, d,
                             d);
            }
        }
        // Buffered text may reach the disk only on closing, so a failure here also marks the file
        // as unusable.
        ok_ = std::fclose(f) == 0;
    }
    ~GridFile() { std::remove(path_.c_str()); }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

// The file is written on the first call, shared by both benchmarks and removed when the program
// exits.
const GridFile& Grid() {
    static const GridFile grid;
    return grid;
}

void BM_ObjLibraryAlone(benchmark::State& state) {
    // This first use stays outside the loop so that writing the grid is not timed.
    if (!Grid().ok()) return state.SkipWithError("the grid file could not be written");
    for (auto _ : state) {
        // Fresh containers in each iteration keep one load from reusing the storage of the last;
        // freeing them is timed too.
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        std::ifstream in(Grid().path(), std::ios::binary);
        tinyobj::MaterialFileReader reader("");
        // The first false turns off triangulation, which these faces don't need.
        const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, false, false);
        if (!ok || shapes.empty()) return state.SkipWithError("the library did not load the grid");
        benchmark::DoNotOptimize(shapes.data());
    }
}
BENCHMARK(BM_ObjLibraryAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ObjEngineReader(benchmark::State& state) {
    if (!Grid().ok()) return state.SkipWithError("the grid file could not be written");
    const String path = FileSystem::FromNative(Grid().path());
    for (auto _ : state) {
        OBJContents contents;
        // The grid declares a single object, so any other shape count means a wrong load.
        if (!ParseOBJ(path, contents) || contents.shapes.size() != 1) {
            return state.SkipWithError("the engine did not load the grid");
        }
        state.counters["triangles"] = double(contents.shapes[0].data.indices.size() / 3);
        benchmark::DoNotOptimize(contents.shapes.data());
    }
}
BENCHMARK(BM_ObjEngineReader)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace pex::bench

/*
 * Runs the benchmarks against one shared engine that works inside a temporary folder. UseEngine
 * keeps the engine while back end and size stay the same and rebuilds it otherwise; main destroys
 * it once the benchmarks are done.
 */
#include "BenchEngine.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/Config.hpp"
#include "core/Engine.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"

namespace pex::bench {

ScratchFolder::ScratchFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp fills in the X characters in place. On failure dir_ stays empty, so the destructor
    // removes nothing.
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(dir_, ec);
    ok_ = !ec;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // Leaves the folder before deleting it, so the process is not left in a directory that is
    // gone.
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

namespace {

class BenchEngine {
public:
    BenchEngine(gpu::BackendKind backend, const Size& size) : backend(backend), size(size) {
        if (!folder_.ok()) return;
        // The back end and pacing are set before the engine is built, so it starts with them.
        gpu::RuntimeSeam::Reset();
        gpu::RuntimeSeam::SetPresentPacing(false);
        gpu::RuntimeSeam::SetBackend(backend);
        engine_ = std::make_unique<PexilEngine>();
        PexilEngine::GetConfig()->load();
        IPexilGraphics* graphics = PexilEngine::GetGraphics();
        ok = graphics->init() && graphics->resizeBuffers(size);
    }
    ~BenchEngine() {
        // The engine goes before the seam is reset; folder_ is declared before engine_ and so
        // outlives it.
        engine_.reset();
        gpu::RuntimeSeam::Reset();
    }

    const gpu::BackendKind backend;
    const Size size;
    bool ok = false;

private:
    ScratchFolder folder_{"pexil-bench"};
    std::unique_ptr<PexilEngine> engine_;
};

// Destroyed at the end of main, while every static the engine uses still lives.
std::unique_ptr<BenchEngine> g_engine;

}  // namespace

bool UseEngine(gpu::BackendKind backend, const Size& size) {
    if (!g_engine || g_engine->backend != backend || g_engine->size != size) {
        // The old engine must go first: its destructor resets the global seam and restores the
        // working directory, which would undo the setup of a new one.
        g_engine.reset();
        g_engine = std::make_unique<BenchEngine>(backend, size);
    }
    // A failed engine is kept, so the same request returns false again without another attempt.
    return g_engine->ok;
}

void ReleaseEngineContext() {
    if (!g_engine || !g_engine->ok) return;
    if (D3D11Device* device = PexilEngine::GetGraphics()->getDevice()) device->device()->ReleaseCurrentThread();
}

}  // namespace pex::bench

int main(int argc, char** argv) {
    // The engine's frames run with the defaults the demo sets; the peers
    // measured beside them share the process and so the same driver.
    pex::gpu::SetSoftwareRasterizerDefaults();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    pex::bench::g_engine.reset();
    benchmark::Shutdown();
    return 0;
}

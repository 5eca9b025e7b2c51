#pragma once
// The engine the GPU benchmarks run on: one at a time for the whole run.

#include <filesystem>

#include "core/Geometry.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex::bench {

// A fresh temporary folder that is the working directory while the object
// lives; the previous one comes back and the folder goes with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // False when the folder could not be made or entered.
    bool ok() const { return ok_; }

private:
    std::filesystem::path dir_, previous_;
    bool ok_ = false;
};

// Makes sure an engine exists whose graphics component started on `backend`
// with render targets of `size` (present pacing off, its own temporary
// working folder). Another backend or size makes a fresh engine, sized before
// its first frame. False when the component does not start.
bool UseEngine(gpu::BackendKind backend, const Size& size);
// Gives the engine's rendering context back on this thread (before another
// GL context is made current here); the engine takes it again when it draws.
void ReleaseEngineContext();

}  // namespace pex::bench

#pragma once
// An engine for the graphics tests: working directory in a temporary folder
// (so Engine/config.ini is the test's own), the configuration loaded, and the
// graphics layer's seams reset around each test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "TestUtil.hpp"
#include "core/Config.hpp"
#include "core/Engine.hpp"
#include "core/FileSystem.hpp"
#include "graphics/Graphics.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex::test {

class GraphicsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::RuntimeSeam::Reset();
        gpu::RuntimeSeam::SetPresentPacing(false);
        // Back to the initial folder afterwards (the current one may be gone).
        previous_ = FileSystem::ToNative(FileSystem::InitialPath());
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        engine_.reset();
        for (int32_t s = 0; s < kComponentCount; ++s) EngineSeam::SetFactory(s, nullptr);
        gpu::RuntimeSeam::Reset();
        ASSERT_EQ(chdir(previous_.c_str()), 0);
    }

    void writeIni(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "Engine");
        std::ofstream(dir_.path() / "Engine" / "config.ini") << text;
    }
    // Creates the engine and loads the configuration (no component started).
    void makeEngine() {
        engine_ = std::make_unique<PexilEngine>();
        PexilEngine::GetConfig()->load();
    }
    // The engine on the given backend, with its graphics started on the first
    // adapter; false when they cannot start.
    bool startGraphics(gpu::BackendKind backend) {
        gpu::RuntimeSeam::SetBackend(backend);
        writeIni("[D3D11]\nuAdapterIndex=0\n");
        makeEngine();
        return PexilEngine::GetGraphics()->init();
    }

    TempDir dir_;
    LogCapture log_;
    std::string previous_;
    std::unique_ptr<PexilEngine> engine_;
};

}  // namespace pex::test

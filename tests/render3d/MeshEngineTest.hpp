#pragma once
// An engine whose mesh component draws on a headless OpenGL device, with a
// profiler that counts asset creations and releases.

#include <gtest/gtest.h>

#include <memory>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Profiler.hpp"
#include "platform/gpu/GpuTestUtil.hpp"
#include "render3d/Mesh.hpp"

namespace pex::test {

inline int32_t g_created = 0;
inline int32_t g_released = 0;

struct CountingProfiler final : IPexilProfiler {
    bool init() override { return true; }
    void countFrame() override {}
    void resetFrameStatistics() override {}
    int32_t getFPS() const override { return 0; }
    void onAssetCreated() override { ++g_created; }
    void onAssetReleased() override { ++g_released; }
    bool checkAssetChurn() override { return false; }
    const FrameStatistics* getStatistics() const override { return nullptr; }
    int32_t addDeferredDrawCalls(int32_t n) override { return n; }
    int32_t addForwardDrawCalls(int32_t n) override { return n; }
    int32_t add2DDrawCalls(int32_t n) override { return n; }
    int32_t addFullScreenDrawCalls(int32_t n) override { return n; }
};

class MeshEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::RuntimeSeam::Reset();
        dc_ = test::gpu::MakeDevice(gpu::BackendKind::OpenGL);
        ASSERT_TRUE(dc_) << "no headless OpenGL device";
        g_created = g_released = 0;
        EngineSeam::SetFactory(23, [] { return static_cast<IPexilComponent*>(new CountingProfiler); });
        engine_ = std::make_unique<PexilEngine>();
        mesh_ = static_cast<CMeshD3D11*>(PexilEngine::GetMesh());
        ASSERT_TRUE(mesh_->init(dc_.device.get(), dc_.context.get()));
    }
    void TearDown() override {
        engine_.reset();
        EngineSeam::SetFactory(23, nullptr);
        gpu::RuntimeSeam::Reset();
    }

    test::gpu::DeviceAndContext dc_;
    LogCapture log_;
    std::unique_ptr<PexilEngine> engine_;
    CMeshD3D11* mesh_ = nullptr;
};

}  // namespace pex::test

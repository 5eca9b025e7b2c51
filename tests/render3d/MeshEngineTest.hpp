#pragma once
// An engine whose mesh component draws on a headless OpenGL device, with a
// profiler that counts asset creations and releases.

#include <gtest/gtest.h>

#include <memory>

#include "CountingProfiler.hpp"
#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "platform/gpu/GpuTestUtil.hpp"
#include "render3d/Mesh.hpp"

namespace pex::test {

class MeshEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::RuntimeSeam::Reset();
        dc_ = test::gpu::MakeDevice(gpu::BackendKind::OpenGL);
        ASSERT_TRUE(dc_) << "no headless OpenGL device";
        EngineSeam::SetFactory(23, CountingProfiler::Create);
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

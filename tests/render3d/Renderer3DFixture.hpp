/*
 * Builds an engine, a box mesh and a renderer of the given type, and keeps a view of the device
 * the renderer replays into. The steps depend on each other: the mesh component needs the GPU
 * device, the box needs the mesh component, and the teardown runs backwards from the renderer.
 */
#pragma once
// A 3D renderer on the recording device, in an engine whose mesh component
// runs on the null GPU backend, with a 36-index box to draw.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RecordingDevice3D.hpp"
#include "core/Engine.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/MeshData.hpp"
#include "render3d/Renderer3DCommand.hpp"

namespace pex {

template <class Renderer>
class Renderer3DFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::RuntimeSeam::Reset();
        dc_ = test::gpu::MakeDevice(gpu::BackendKind::Null);
        ASSERT_TRUE(dc_);
        engine_ = std::make_unique<PexilEngine>();
        ASSERT_TRUE(static_cast<CMeshD3D11*>(PexilEngine::GetMesh())->init(dc_.device.get(), dc_.context.get()));
        box_ = Mesh(MeshData::Box(1.0));
        ASSERT_EQ(box_.numIndices(), 36u);
        auto device = std::make_unique<test::RecordingDevice3D>();
        // The renderer owns the device from the move on; this pointer is valid only while
        // renderer_ lives.
        device_ = device.get();
        renderer_ = std::make_unique<Renderer>(std::move(device));
        ASSERT_TRUE(renderer_->init());
        // Drops what init logged, so tests see only their own calls.
        device_->calls.clear();
    }
    void TearDown() override {
        renderer_.reset();
        box_ = Mesh();
        engine_.reset();
        gpu::RuntimeSeam::Reset();
    }
    const std::vector<Renderer3DCommand>& commands() const { return renderer_->commands().commands(); }

    test::gpu::DeviceAndContext dc_;
    std::unique_ptr<PexilEngine> engine_;
    Mesh box_;
    test::RecordingDevice3D* device_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
};

}  // namespace pex

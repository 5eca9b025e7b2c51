#pragma once
// Per-instance data of the 3D renderers: a world matrix and a colour for each
// instance recorded in a frame, kept on the CPU in growing arrays and carried
// to the GPU in batches of at most 65,536 instances through two dynamic
// vertex buffers used as a ring (appended without waiting, restarted with a
// discard only when a batch does not fit behind the last one).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gpu/Gpu.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/MeshData.hpp"  // Float4

namespace pex {

class IRenderer3DDevice;
class Renderer3DCommandList;

class InstanceBuffer3D {
public:
    static constexpr uint32_t kRingSize = 0x10000;       // instances in the GPU buffers
    static constexpr uint32_t kBatchSize = 0x10000;      // instances per batch
    static constexpr uint32_t kFrameLimit = 0x400000;    // instances per frame
    static constexpr uint32_t kInitialCapacity = 4096;
    static constexpr uint32_t kMatrixStride = 64;
    static constexpr uint32_t kColorStride = 16;

    // `component` names the renderer in the once-only line of a refused
    // instance (log id `onceLimit`).
    InstanceBuffer3D(const char16_t* component, int32_t onceLimit);

    // Both GPU buffers (vertex buffers of 0x400000 and 0x100000 bytes).
    bool init(IRenderer3DDevice& device);

    // n slots for this frame; the index of the first, or -1 (logged once)
    // when the frame would pass 4,194,304 instances. A batch that would pass
    // 65,536 instances is closed first: its successor's start is noted and
    // NextInstanceBatch recorded.
    int64_t reserve(uint32_t n, Renderer3DCommandList& commands);
    Mat4x4& matrix(uint32_t index) { return matrices_[index]; }
    Float4& color(uint32_t index) { return colors_[index]; }

    // Input slots 1 and 2 := matrix buffer (stride 64) and colour buffer
    // (stride 16); slot 0 := none.
    void bind(IRenderer3DDevice& device) const;
    // Copies the next batch into the ring; its first ring slot, the base
    // instance of the following draws, or none when a map fails (the batch's
    // draws are then skipped, never drawn from what the ring held before).
    std::optional<uint32_t> upload(IRenderer3DDevice& device);
    // Counters and batch starts back to an empty frame; the ring position is
    // kept.
    void reset();

    uint32_t instanceCount() const { return instanceCount_; }
    uint32_t gpuWritePos() const { return gpuWritePos_; }
    uint32_t capacity() const { return uint32_t(matrices_.size()); }
    const std::vector<uint32_t>& batchStarts() const { return batchStarts_; }
    gpu::Buffer* matrixBuffer() const { return matrixBuffer_.get(); }
    gpu::Buffer* colorBuffer() const { return colorBuffer_.get(); }

private:
    const char16_t* component_;
    int32_t onceLimit_;
    gpu::Ref<gpu::Buffer> matrixBuffer_;
    gpu::Ref<gpu::Buffer> colorBuffer_;
    std::vector<Mat4x4> matrices_;
    std::vector<Float4> colors_;
    uint32_t gpuWritePos_ = 0;
    uint32_t instanceCount_ = 0;
    uint32_t batchFill_ = 0;
    uint32_t batchIndex_ = 0;
    std::vector<uint32_t> batchStarts_{0};
};

}  // namespace pex

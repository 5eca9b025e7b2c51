#pragma once
// The forward renderer's line recorder: the frame's line vertices and indices
// in growable CPU arrays, cut into batches that each fit the GPU buffers, and
// the two dynamic GPU buffers they are written into as rings.
//
// Indices are relative to the first vertex of their batch. A batch break is
// reported to the caller, which records the step to the next batch in its
// command list; the replay uploads one batch per such step. GPU work goes
// through the 3D renderers' replay device.

#include <cstdint>

#include "core/Color.hpp"
#include "core/String.hpp"
#include "platform/gpu/Gpu.hpp"
#include "render3d/MeshData.hpp"

namespace pex {

class IRenderer3DDevice;

// 16 bytes: position at 0, colour (R8G8B8A8_UNORM) at 12.
struct LineVertex3D {
    Float3 position;
    Color color;
    constexpr bool operator==(const LineVertex3D&) const = default;
};
static_assert(sizeof(LineVertex3D) == 16);

class LineBuffer3D {
public:
    // The rings: 0x40000 bytes of vertices and 0x80000 bytes of indices.
    static constexpr uint32_t kRingVertices = 0x4000;
    static constexpr uint32_t kRingIndices = 0x20000;
    // One batch fits the rings.
    static constexpr uint32_t kBatchVertices = 0x4000;
    static constexpr uint32_t kBatchIndices = 0x20000;
    static constexpr uint32_t kMaxFrameVertices = 0x400000;
    static constexpr uint32_t kInitialCapacity = 1024;

    struct BatchStart {
        uint32_t firstVertex = 0;
        uint32_t firstIndex = 0;
        constexpr bool operator==(const BatchStart&) const = default;
    };

    // Room handed out by reserve. `batchVertex` is the batch-relative number
    // of the first vertex; `newBatch` asks the caller to record the step to
    // the next batch.
    struct Reservation {
        LineVertex3D* vertices = nullptr;
        uint32_t* indices = nullptr;
        uint32_t batchVertex = 0;
        bool newBatch = false;
    };

    // Where the replay draws an uploaded batch from. `uploaded` is false
    // when a buffer could not be mapped: the batch's draws must then be
    // skipped rather than drawn from whatever the rings held before.
    struct UploadResult {
        int32_t baseVertex = 0;
        uint32_t startIndex = 0;
        bool uploaded = false;
        constexpr bool operator==(const UploadResult&) const = default;
    };

    LineBuffer3D();
    LineBuffer3D(const LineBuffer3D&) = delete;
    LineBuffer3D& operator=(const LineBuffer3D&) = delete;

    // Both dynamic buffers (written by the CPU); false when one cannot be made.
    bool init(IRenderer3DDevice& device);

    // Room for v vertices and i indices. False, with nothing changed, when
    // the frame would pass kMaxFrameVertices (logged once) or the request
    // alone is larger than a batch.
    bool reserve(uint32_t v, uint32_t i, Reservation& out);

    // The vertex buffer in slot 0 (stride 16) and the index buffer (32-bit).
    void bind(IRenderer3DDevice& device) const;
    // Writes the next batch behind the earlier ones, or from the start of a
    // ring (with discard) when it does not fit; the cursor moves on even when
    // a map fails.
    UploadResult upload(IRenderer3DDevice& device);

    // The next frame: counts 0, one batch at {0, 0}; ring positions and the
    // grown arrays are kept.
    void reset();

    uint32_t vertexCount() const { return vertexCount_; }
    uint32_t indexCount() const { return indexCount_; }
    uint32_t batchVertexFill() const { return batchVertexFill_; }
    uint32_t batchIndexFill() const { return batchIndexFill_; }
    const Array<BatchStart>& batchStarts() const { return batchStarts_; }
    const LineVertex3D* vertices() const { return vertices_.data(); }
    const uint32_t* indices() const { return indices_.data(); }
    size_t vertexCapacity() const { return vertices_.size(); }
    uint32_t gpuVertexPos() const { return gpuVertexPos_; }
    uint32_t gpuIndexPos() const { return gpuIndexPos_; }
    gpu::Buffer* vertexBuffer() const { return vertexBuffer_.get(); }
    gpu::Buffer* indexBuffer() const { return indexBuffer_.get(); }

private:
    gpu::Ref<gpu::Buffer> vertexBuffer_;
    gpu::Ref<gpu::Buffer> indexBuffer_;
    Array<LineVertex3D> vertices_;
    Array<uint32_t> indices_;
    uint32_t gpuIndexPos_ = 0;
    uint32_t gpuVertexPos_ = 0;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t batchVertexFill_ = 0;
    uint32_t batchIndexFill_ = 0;
    uint32_t batchIndex_ = 0;
    Array<BatchStart> batchStarts_;
};

}  // namespace pex

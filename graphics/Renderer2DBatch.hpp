#pragma once
// The geometry recorder of the 2D renderer: the frame's vertices and indices
// in growable CPU arrays, cut into sub-batches that each fit the GPU buffers,
// and the GPU buffers themselves (a dynamic vertex buffer and a dynamic index
// buffer written as rings, and an immutable index buffer of quads for
// vertex-less drawing).
//
// Indices in the CPU array are relative to the first vertex of their
// sub-batch. A shape is never split between sub-batches: when its vertices or
// indices do not fit the current one, a new sub-batch begins (and the command
// list gets a NextBatch) before the shape records anything.

#include <cstdint>

#include "core/String.hpp"
#include "graphics/Vertex2D.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class Renderer2DCommandList;

class Renderer2DBatch {
public:
    // One sub-batch: the capacities of the two dynamic buffers.
    static constexpr uint32_t kMaxSubBatchVertices = 0x10000;
    static constexpr uint32_t kMaxSubBatchIndices = 0x80000;
    // Vertices of one frame.
    static constexpr uint32_t kMaxFrameVertices = 0x400000;
    // Quads in the immutable quad index buffer (6 indices each).
    static constexpr uint32_t kQuadCount = 10000;

    static constexpr uint32_t kInitialVertexCapacity = 4096;
    static constexpr uint32_t kInitialIndexCapacity = 8192;

    struct SubBatch {
        uint32_t firstVertex = 0;
        uint32_t firstIndex = 0;
        constexpr bool operator==(const SubBatch&) const = default;
    };

    // Room handed out by reserve: n vertices and m indices to fill; every
    // index written is baseVertex plus the shape's own vertex number.
    struct Reservation {
        Vertex2D* vertices = nullptr;
        uint32_t* indices = nullptr;
        uint32_t baseVertex = 0;
    };

    // Where the replay draws an uploaded sub-batch from. `uploaded` is false
    // when a buffer could not be mapped: the sub-batch's draws must then be
    // skipped (the next sub-batch still lands in its own place).
    struct UploadResult {
        uint32_t baseVertexLocation = 0;
        uint32_t startIndexLocation = 0;
        bool uploaded = false;
    };

    Renderer2DBatch();
    Renderer2DBatch(const Renderer2DBatch&) = delete;
    Renderer2DBatch& operator=(const Renderer2DBatch&) = delete;

    // Creates the three GPU buffers (buffers already held are released
    // first); false as soon as one creation fails. On success the frame
    // counters start afresh as by reset.
    bool init(gpu::Device* device);

    // Room for n vertices and m indices. False, with nothing changed, when the
    // frame would pass kMaxFrameVertices, or when the request alone is larger
    // than a sub-batch (it could never fit the GPU buffers).
    bool reserve(uint32_t n, uint32_t m, Renderer2DCommandList& commands, Reservation& out);
    // Tests: a lower ceiling for the frame's running index total than the
    // 32-bit range that indices are counted in (reaching that takes 16 GiB).
    void setMaxFrameIndices(uint64_t count) { maxFrameIndices_ = count; }

    // The vertex buffer in slot 0 (stride 20) with two empty slots after it,
    // and the index buffer (32-bit indices).
    void bind(gpu::DeviceContext* context) const;
    // No vertex buffers, the quad index buffer.
    void bindQuadIndexBuffer(gpu::DeviceContext* context) const;

    // Writes the next sub-batch into the ring buffers (once per NextBatch of
    // the replay). The cursor moves on even when a map fails.
    UploadResult upload(gpu::DeviceContext* context);

    // Starts the next frame: counts and cursor 0, one sub-batch at {0, 0}.
    // The GPU ring positions and the grown CPU arrays are kept.
    void reset();

    // The frame as recorded so far.
    const Vertex2D* vertices() const { return vertices_.data(); }
    const uint32_t* indices() const { return indices_.data(); }
    uint32_t vertexCount() const { return vertexCount_; }
    uint32_t indexCount() const { return indexCount_; }
    uint32_t subVertexCount() const { return subVertexCount_; }
    uint32_t subIndexCount() const { return subIndexCount_; }
    const Array<SubBatch>& subBatches() const { return subBatches_; }
    uint32_t uploadCursor() const { return uploadCursor_; }
    size_t vertexCapacity() const { return vertices_.size(); }
    size_t indexCapacity() const { return indices_.size(); }

    // Next free slots of the ring buffers (kept across frames).
    uint32_t gpuVertexPos() const { return gpuVertexPos_; }
    uint32_t gpuIndexPos() const { return gpuIndexPos_; }

    gpu::Buffer* vertexBuffer() const { return vertexBuffer_.get(); }
    gpu::Buffer* indexBuffer() const { return indexBuffer_.get(); }
    gpu::Buffer* quadIndexBuffer() const { return quadIndexBuffer_.get(); }

private:
    gpu::Ref<gpu::Buffer> vertexBuffer_;
    gpu::Ref<gpu::Buffer> indexBuffer_;
    gpu::Ref<gpu::Buffer> quadIndexBuffer_;
    Array<Vertex2D> vertices_;
    Array<uint32_t> indices_;
    uint32_t gpuIndexPos_ = 0;
    uint32_t gpuVertexPos_ = 0;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint64_t maxFrameIndices_ = UINT32_MAX;
    uint32_t subVertexCount_ = 0;
    uint32_t subIndexCount_ = 0;
    uint32_t uploadCursor_ = 0;
    Array<SubBatch> subBatches_;
};

}  // namespace pex

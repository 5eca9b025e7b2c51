/*
 * Records line vertices and indices in CPU arrays and copies them, one batch at a time, into two
 * GPU rings that wrap independently. reserve returns pointers for the caller to fill and cuts a
 * new batch when either kind would overflow; upload later takes the batches in the same order and
 * reports the offsets to draw from. reset starts a new recording and rewinds the batch cursor.
 */
#include "render3d/LineBuffer3D.hpp"

#include "core/Logger.hpp"
#include "core/OnceIds.hpp"
#include "render3d/Renderer3DDevice.hpp"

namespace pex {

namespace {

constexpr uint32_t kVertexStride = sizeof(LineVertex3D);
constexpr uint32_t kIndexStride = sizeof(uint32_t);

// Doubles until `needed` fits, for example 1,024 to 4,096 for 3,000. The size must not be 0, or
// the loop would not end; the constructor's initial capacity ensures that.
size_t GrownSize(size_t size, uint64_t needed) {
    while (size < needed) size *= 2;
    return size;
}

// Writes `count` elements of `stride` bytes at ring position `pos`, which
// goes back to 0 (with discard) when they do not fit `capacity`; false when
// the write fails.
bool WriteRing(IRenderer3DDevice& device, gpu::Buffer* buffer, uint32_t& pos, uint32_t capacity, uint32_t stride,
               const void* data, uint32_t count) {
    // With a capacity of 16,384, 500 elements at position 16,000 would end at 16,500, so they go
    // to 0 instead. An empty write succeeds without touching the buffer.
    const bool discard = pos + count > capacity;
    if (discard) pos = 0;
    return count == 0 || device.writeBuffer(buffer, discard, pos * stride, data, count * stride);
}

}  // namespace

LineBuffer3D::LineBuffer3D()
    : vertices_(kInitialCapacity), indices_(kInitialCapacity), batchStarts_(1, BatchStart{}) {}

bool LineBuffer3D::init(IRenderer3DDevice& device) {
    vertexBuffer_ = device.createDynamicBuffer(kRingVertices * kVertexStride, gpu::BindFlag::VertexBuffer);
    indexBuffer_ = device.createDynamicBuffer(kRingIndices * kIndexStride, gpu::BindFlag::IndexBuffer);
    reset();
    return vertexBuffer_ && indexBuffer_;
}

bool LineBuffer3D::reserve(uint32_t v, uint32_t i, Reservation& out) {
    // A request larger than a batch would overrun the rings at upload.
    if (v > kBatchVertices || i > kBatchIndices) return false;
    const uint64_t vertexEnd = uint64_t(vertexCount_) + v;
    const uint64_t indexEnd = uint64_t(indexCount_) + i;
    if (vertexEnd > kMaxFrameVertices || indexEnd > UINT32_MAX) {
        Logger::WriteOnce(LogLevel::warning, kOnceForwardLineLimit,
                          u"ForwardRenderer: 1 フレームの線の頂点数が上限の 4194304 を超えたため、描画を省略しました。");
        return false;
    }
    // Resizing can move the storage, so pointers from an earlier Reservation must be filled before
    // the next reserve.
    if (vertexEnd > vertices_.size()) vertices_.resize(GrownSize(vertices_.size(), vertexEnd));
    if (indexEnd > indices_.size()) indices_.resize(GrownSize(indices_.size(), indexEnd));

    out.newBatch = false;
    // Either limit closes the batch for both kinds, since its vertices and indices are uploaded
    // and drawn together. With 16,383 vertices in the batch, a line of 2 starts a new one even if
    // many indices are still free.
    if (batchVertexFill_ + v > kBatchVertices || batchIndexFill_ + i > kBatchIndices) {
        batchStarts_.push_back({vertexCount_, indexCount_});
        batchVertexFill_ = 0;
        batchIndexFill_ = 0;
        out.newBatch = true;
    }
    out.vertices = vertices_.data() + vertexCount_;
    out.indices = indices_.data() + indexCount_;
    // Taken before the fill advances, so the caller adds it to its own 0-based vertex numbers:
    // with 10 vertices already in the batch, a new line's indices are 10 and 11. After a break it
    // is 0 again.
    out.batchVertex = batchVertexFill_;
    vertexCount_ += v;
    indexCount_ += i;
    batchVertexFill_ += v;
    batchIndexFill_ += i;
    return true;
}

void LineBuffer3D::bind(IRenderer3DDevice& device) const {
    gpu::Buffer* const buffers[1] = {vertexBuffer_.get()};
    const uint32_t strides[1] = {kVertexStride};
    device.setVertexBuffers(0, 1, buffers, strides);
    device.setIndexBuffer(indexBuffer_.get(), gpu::Format::R32_Uint);
}

LineBuffer3D::UploadResult LineBuffer3D::upload(IRenderer3DDevice& device) {
    UploadResult result;
    if (batchIndex_ >= batchStarts_.size()) return result;
    const BatchStart first = batchStarts_[batchIndex_];
    // A batch ends where its successor starts; the last one has no successor and ends at the
    // frame's totals.
    const BatchStart next =
        batchIndex_ + 1 < batchStarts_.size() ? batchStarts_[batchIndex_ + 1] : BatchStart{vertexCount_, indexCount_};
    // Advanced before anything can fail, so the next upload still matches the next recorded batch.
    ++batchIndex_;
    const uint32_t vertexCount = next.firstVertex - first.firstVertex;
    const uint32_t indexCount = next.firstIndex - first.firstIndex;
    if (!vertexBuffer_ || !indexBuffer_) return result;

    // Indices first, then vertices, each behind the previous batch or from
    // the start of its ring.
    uint32_t indexPos = gpuIndexPos_;
    if (!WriteRing(device, indexBuffer_.get(), indexPos, kRingIndices, kIndexStride,
                   indices_.data() + first.firstIndex, indexCount)) {
        return result;
    }
    // The position is committed only after a successful write, and WriteRing works on a local copy
    // until then. The stored indices need no rewriting for their place in the ring, because
    // baseVertex carries that offset.
    gpuIndexPos_ = indexPos + indexCount;
    uint32_t vertexPos = gpuVertexPos_;
    if (!WriteRing(device, vertexBuffer_.get(), vertexPos, kRingVertices, kVertexStride,
                   vertices_.data() + first.firstVertex, vertexCount)) {
        return result;
    }
    gpuVertexPos_ = vertexPos + vertexCount;
    result.baseVertex = int32_t(vertexPos);
    result.startIndex = indexPos;
    result.uploaded = true;
    return result;
}

void LineBuffer3D::reset() {
    vertexCount_ = 0;
    indexCount_ = 0;
    batchVertexFill_ = 0;
    batchIndexFill_ = 0;
    batchIndex_ = 0;
    // The single start at {0, 0} stands for the open first batch, which reserve fills without
    // reporting a break.
    batchStarts_.assign(1, BatchStart{});
}

}  // namespace pex

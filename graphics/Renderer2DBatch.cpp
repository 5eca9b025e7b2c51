/*
 * Collects a frame's shapes in CPU arrays and later streams them to the GPU one sub-batch at a
 * time. reserve hands out room and, when it cuts, adds a sub-batch and a NextBatch command
 * together. reset seeds one sub-batch to pair with the NextBatch that ends the command list's own
 * reset, so both must be reset for each frame. upload then walks the sub-batches in recorded order
 * and reports where the draws find their data.
 */
#include "graphics/Renderer2DBatch.hpp"

#include <cstring>
#include <limits>

#include "graphics/Renderer2DCommandList.hpp"

namespace pex {

namespace {

constexpr uint32_t kVertexStride = sizeof(Vertex2D);

// Size doubled until it covers `needed`.
size_t GrownSize(size_t size, uint64_t needed) {
    while (size < needed) size *= 2;
    return size;
}

}  // namespace

// The arrays are sized up front, not left empty: their size is the capacity, the counters say how
// much is used, and GrownSize could never double its way up from zero.
Renderer2DBatch::Renderer2DBatch() : vertices_(kInitialVertexCapacity), indices_(kInitialIndexCapacity) {}

bool Renderer2DBatch::init(gpu::Device* device) {
    vertexBuffer_.reset();
    indexBuffer_.reset();
    quadIndexBuffer_.reset();
    if (!device) return false;

    gpu::BufferDesc desc;
    desc.ByteWidth = kMaxSubBatchVertices * kVertexStride;
    desc.Usage = gpu::Usage::Dynamic;
    desc.BindFlags = gpu::BindFlag::VertexBuffer;
    desc.CPUAccessFlags = gpu::CpuAccess::Write;
    if (gpu::Failed(device->CreateBuffer(&desc, nullptr, vertexBuffer_.out()))) return false;

    // Usage and CPU access carry over from the vertex buffer's description; only size and bind
    // flag differ.
    desc.ByteWidth = kMaxSubBatchIndices * sizeof(uint32_t);
    desc.BindFlags = gpu::BindFlag::IndexBuffer;
    if (gpu::Failed(device->CreateBuffer(&desc, nullptr, indexBuffer_.out()))) return false;

    {
        Array<uint32_t> quads(size_t(kQuadCount) * 6);
        for (uint32_t q = 0; q < kQuadCount; ++q) {
            uint32_t* i = &quads[size_t(q) * 6];
            // Two triangles sharing the edge between corners 1 and 2, wound the same way. Quad 1
            // gives 4, 5, 6 and 6, 5, 7.
            i[0] = 4 * q;
            i[1] = 4 * q + 1;
            i[2] = 4 * q + 2;
            i[3] = 4 * q + 2;
            i[4] = 4 * q + 1;
            i[5] = 4 * q + 3;
        }
        gpu::BufferDesc quadDesc;
        quadDesc.ByteWidth = uint32_t(quads.size() * sizeof(uint32_t));
        quadDesc.Usage = gpu::Usage::Immutable;
        quadDesc.BindFlags = gpu::BindFlag::IndexBuffer;
        gpu::SubresourceData data;
        data.pSysMem = quads.data();
        if (gpu::Failed(device->CreateBuffer(&quadDesc, &data, quadIndexBuffer_.out()))) return false;
    }

    reset();
    return true;
}

bool Renderer2DBatch::reserve(uint32_t n, uint32_t m, Renderer2DCommandList& commands, Reservation& out) {
    // A request larger than a sub-batch would overrun the GPU buffers at upload.
    if (n > kMaxSubBatchVertices || m > kMaxSubBatchIndices) return false;

    // Summed in 64 bits so that the limit checks see the true total even where 32 bits would wrap.
    const uint64_t vertexEnd = uint64_t(vertexCount_) + n;
    const uint64_t indexEnd = uint64_t(indexCount_) + m;
    // Testing the ceiling only on growth is enough: doubling from 4096 lands exactly on 0x400000,
    // so the capacity never passes it.
    if (vertexEnd > vertices_.size()) {
        if (vertexEnd > kMaxFrameVertices) return false;
    }
    // The running total is counted in 32 bits: it must never wrap.
    if (indexEnd > maxFrameIndices_) return false;
    // Growth waits until both limits have passed, so a refusal changes nothing. A resize may move
    // the arrays, so pointers from earlier reservations must not be used after it. Needing 10000
    // vertices with 4096 held grows to 16384.
    if (vertexEnd > vertices_.size()) vertices_.resize(GrownSize(vertices_.size(), vertexEnd));
    if (indexEnd > indices_.size()) indices_.resize(GrownSize(indices_.size(), indexEnd));

    // With 65530 vertices in the sub-batch, a shape of 8 would reach 65538, over 65536, so it
    // opens a new one and its baseVertex is 0.
    if (subVertexCount_ + n > kMaxSubBatchVertices || subIndexCount_ + m > kMaxSubBatchIndices) {
        subBatches_.push_back({vertexCount_, indexCount_});
        subVertexCount_ = 0;
        subIndexCount_ = 0;
        commands.pushNextBatch();
    }

    out.vertices = vertices_.data() + vertexCount_;
    out.indices = indices_.data() + indexCount_;
    out.baseVertex = subVertexCount_;

    vertexCount_ += n;
    subVertexCount_ += n;
    indexCount_ += m;
    subIndexCount_ += m;
    return true;
}

void Renderer2DBatch::bind(gpu::DeviceContext* context) const {
    gpu::Buffer* const buffers[3] = {vertexBuffer_.get(), nullptr, nullptr};
    const uint32_t strides[3] = {kVertexStride, 0, 0};
    const uint32_t offsets[3] = {0, 0, 0};
    context->IASetVertexBuffers(0, 3, buffers, strides, offsets);
    context->IASetIndexBuffer(indexBuffer_.get(), gpu::Format::R32_Uint, 0);
}

void Renderer2DBatch::bindQuadIndexBuffer(gpu::DeviceContext* context) const {
    context->IASetVertexBuffers(0, 0, nullptr, nullptr, nullptr);
    context->IASetIndexBuffer(quadIndexBuffer_.get(), gpu::Format::R32_Uint, 0);
}

Renderer2DBatch::UploadResult Renderer2DBatch::upload(gpu::DeviceContext* context) {
    UploadResult result;
    if (uploadCursor_ >= subBatches_.size()) return result;

    const SubBatch first = subBatches_[uploadCursor_];
    // A sub-batch ends where the next begins; the last one ends at the frame's running counts.
    const SubBatch next =
        uploadCursor_ + 1 < subBatches_.size() ? subBatches_[uploadCursor_ + 1] : SubBatch{vertexCount_, indexCount_};
    const uint32_t vertexCount = next.firstVertex - first.firstVertex;
    const uint32_t indexCount = next.firstIndex - first.firstIndex;
    ++uploadCursor_;

    // Indices first, then vertices: appended behind earlier data without a
    // stall, or into fresh storage from 0 when the ring is full.
    gpu::MapType type = gpu::MapType::WriteNoOverwrite;
    // At position 500000, 30000 more indices would pass 524288, so writing restarts at 0.
    if (gpuIndexPos_ + indexCount > kMaxSubBatchIndices) {
        gpuIndexPos_ = 0;
        type = gpu::MapType::WriteDiscard;
    }
    gpu::MappedSubresource mapped;
    if (gpu::Failed(context->Map(indexBuffer_.get(), 0, type, 0, &mapped))) return result;
    std::memcpy(static_cast<uint32_t*>(mapped.pData) + gpuIndexPos_, indices_.data() + first.firstIndex,
                size_t(indexCount) * sizeof(uint32_t));
    context->Unmap(indexBuffer_.get(), 0);
    gpuIndexPos_ += indexCount;

    // Decided apart from the indices: one ring may restart while the other keeps appending.
    type = gpu::MapType::WriteNoOverwrite;
    if (gpuVertexPos_ + vertexCount > kMaxSubBatchVertices) {
        gpuVertexPos_ = 0;
        type = gpu::MapType::WriteDiscard;
    }
    if (gpu::Failed(context->Map(vertexBuffer_.get(), 0, type, 0, &mapped))) return result;
    std::memcpy(static_cast<Vertex2D*>(mapped.pData) + gpuVertexPos_, vertices_.data() + first.firstVertex,
                size_t(vertexCount) * kVertexStride);
    context->Unmap(vertexBuffer_.get(), 0);

    // The indices count from the sub-batch's first vertex, so the draw has to add this position.
    result.baseVertexLocation = gpuVertexPos_;
    // The index position has already moved past this data, so step back to its start.
    result.startIndexLocation = gpuIndexPos_ - indexCount;
    result.uploaded = true;
    gpuVertexPos_ += vertexCount;
    return result;
}

void Renderer2DBatch::reset() {
    vertexCount_ = 0;
    indexCount_ = 0;
    subVertexCount_ = 0;
    subIndexCount_ = 0;
    uploadCursor_ = 0;
    subBatches_.assign(1, SubBatch{});
}

}  // namespace pex

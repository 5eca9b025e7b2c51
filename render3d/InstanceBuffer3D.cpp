/*
 * Collects instance matrices and colours in two parallel arrays and streams them batch by batch
 * through two vertex buffers that share one write position. reserve hands out array slots and
 * notes where batches start; upload walks those starts with its own cursor, so it has to run once
 * per batch in recording order. reset rewinds the recording and that cursor for the next frame.
 */
#include "render3d/InstanceBuffer3D.hpp"

#include "core/Logger.hpp"
#include "render3d/Renderer3DCommand.hpp"
#include "render3d/Renderer3DDevice.hpp"

namespace pex {

InstanceBuffer3D::InstanceBuffer3D(const char16_t* component, int32_t onceLimit)
    : component_(component), onceLimit_(onceLimit), matrices_(kInitialCapacity), colors_(kInitialCapacity) {}

bool InstanceBuffer3D::init(IRenderer3DDevice& device) {
    matrixBuffer_ = device.createDynamicBuffer(kRingSize * kMatrixStride, gpu::BindFlag::VertexBuffer);
    colorBuffer_ = device.createDynamicBuffer(kRingSize * kColorStride, gpu::BindFlag::VertexBuffer);
    return matrixBuffer_ && colorBuffer_;
}

// Growth can move both arrays, so a reference taken from matrix() or color() must not be kept
// across a later call.
int64_t InstanceBuffer3D::reserve(uint32_t n, Renderer3DCommandList& commands) {
    const uint64_t needed = uint64_t(instanceCount_) + n;
    // The 64-bit sum cannot wrap before the comparison. More than kBatchSize at once is refused
    // because one upload could not fit it in the ring.
    if (n == 0 || n > kBatchSize || needed > kFrameLimit) {
        Logger::WriteOnce(LogLevel::warning, onceLimit_,
                          String(component_) +
                              u": 1 フレームのインスタンス数が上限の 4194304 を超えたため、描画を省略しました。");
        return -1;
    }
    if (needed > matrices_.size()) {
        size_t capacity = matrices_.size();
        while (capacity < needed) capacity *= 2;
        matrices_.resize(capacity);
        colors_.resize(capacity);
    }
    // A request is not split: with 65,000 instances in the batch, 1,000 more would make 66,000, so
    // all 1,000 go into a new batch.
    if (batchFill_ + n > kBatchSize) {
        batchStarts_.push_back(instanceCount_);
        batchFill_ = 0;
        commands.pushNextInstanceBatch();
    }
    const uint32_t first = instanceCount_;
    instanceCount_ += n;
    batchFill_ += n;
    return first;
}

void InstanceBuffer3D::bind(IRenderer3DDevice& device) const {
    gpu::Buffer* const buffers[3] = {nullptr, matrixBuffer_.get(), colorBuffer_.get()};
    const uint32_t strides[3] = {0, kMatrixStride, kColorStride};
    device.setVertexBuffers(0, 3, buffers, strides);
}

std::optional<uint32_t> InstanceBuffer3D::upload(IRenderer3DDevice& device) {
    if (batchIndex_ >= batchStarts_.size()) return 0;
    const uint32_t start = batchStarts_[batchIndex_];
    const uint32_t end = batchIndex_ + 1 < batchStarts_.size() ? batchStarts_[batchIndex_ + 1] : instanceCount_;
    ++batchIndex_;
    const uint32_t count = end - start;
    // At position 60,000 a batch of 10,000 would end at 70,000, past 65,536, so it restarts at 0.
    // Both buffers follow this one decision, which keeps a matrix and its colour at the same
    // index.
    const bool discard = gpuWritePos_ + count > kRingSize;
    if (discard) gpuWritePos_ = 0;
    const uint32_t base = gpuWritePos_;
    if (count == 0) return base;
    if (!device.writeBuffer(matrixBuffer_.get(), discard, base * kMatrixStride, &matrices_[start],
                            count * kMatrixStride) ||
        !device.writeBuffer(colorBuffer_.get(), discard, base * kColorStride, &colors_[start],
                            count * kColorStride)) {
        return std::nullopt;
    }
    gpuWritePos_ += count;
    return base;
}

void InstanceBuffer3D::reset() {
    instanceCount_ = 0;
    batchFill_ = 0;
    batchIndex_ = 0;
    batchStarts_.assign(1, 0);
}

}  // namespace pex

/*
 * A size and the GPU buffer made from it live in one shared detail, so a change through one copy
 * is seen by its other copies. setSize has to come first: while the size is 0, getBuffer returns
 * null and update fails. update gets its buffer through getBuffer, then maps, copies and unmaps it
 * on the context.
 */
#include "graphics/ConstantBuffer.hpp"

#include <cstring>

#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"

namespace pex {

ConstantBufferBase::ConstantBufferBase() : detail_(std::make_shared<ConstantBufferDetail>()) {}

bool ConstantBufferBase::setSize(uint32_t bytes) {
    if (bytes > kMaxSize) return false;
    // Setting 64 twice keeps the buffer; going from 64 to 80 drops it, and the next getBuffer
    // makes one of 80 bytes.
    if (bytes != detail_->byteSize) detail_->buffer.reset();
    detail_->byteSize = bytes;
    return true;
}

gpu::Buffer* ConstantBufferBase::getBuffer(gpu::Device* device) const {
    ConstantBufferDetail& d = *detail_;
    if (d.buffer) return d.buffer.get();
    if (d.byteSize == 0 || !device) return nullptr;
    // Always the declared size, whatever size a caller hands to update.
    gpu::BufferDesc desc;
    desc.ByteWidth = d.byteSize;
    desc.Usage = gpu::Usage::Dynamic;
    desc.BindFlags = gpu::BindFlag::ConstantBuffer;
    desc.CPUAccessFlags = gpu::CpuAccess::Write;
    // A failed creation leaves the buffer null, so the next call tries again.
    if (gpu::Failed(device->CreateBuffer(&desc, nullptr, d.buffer.out()))) d.buffer.reset();
    return d.buffer.get();
}

bool ConstantBufferBase::update(const void* data, uint32_t size) {
    IPexilGraphics* graphics = PexilEngine::IsAlive(31) ? PexilEngine::GetGraphics() : nullptr;
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    if (!device) return false;
    return update(device->device(), device->context(), data, size);
}

bool ConstantBufferBase::update(gpu::Device* device, gpu::DeviceContext* context, const void* data, uint32_t size) {
    gpu::Buffer* buffer = getBuffer(device);
    if (!buffer || !context) return false;
    if (size != detail_->byteSize || !data) return false;
    gpu::MappedSubresource mapped;
    if (gpu::Failed(context->Map(buffer, 0, gpu::MapType::WriteDiscard, 0, &mapped))) return false;
    if (mapped.pData) std::memcpy(mapped.pData, data, size);
    // Runs even when no pointer came back, because every successful Map needs its Unmap.
    context->Unmap(buffer, 0);
    return mapped.pData != nullptr;
}

}  // namespace pex

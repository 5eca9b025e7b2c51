/*
 * Holds a pixel shader and queues constant data until apply binds and uploads it. Data blocks and
 * binding records sit in two parallel queues that are filled and emptied together. Call setShader
 * before setConstant, since changing the shader discards what was queued.
 */
#include "graphics/PostEffect.hpp"

#include <cstring>

namespace pex {

IPexilPostEffect* IPexilPostEffect::Create() { return new CPostEffect(); }

void CPostEffect::clearQueue() {
    constantData_.clear();
    constantBindings_.clear();
}

void CPostEffect::setShader(const PixelShader& shader) {
    clearQueue();
    shader_ = shader;
}

void CPostEffect::reset() {
    shader_ = PixelShader();
    clearQueue();
}

void CPostEffect::setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                              uint32_t count) {
    if (stage != ShaderStage::Pixel || reinterpret_cast<uintptr_t>(data) % 16 != 0 || count > kMaxUnits) return;
    // An offset, not a pointer, since resize may move the blocks. After a first entry of 3 units,
    // the next starts at 3, byte 48.
    const uint32_t offset = uint32_t(constantData_.size());
    if (count > 0) {
        constantData_.resize(size_t(offset) + count);
        std::memcpy(constantData_[offset].bytes, data, size_t(count) * 16);
    }
    constantBindings_.push_back({buffer, uint32_t(stage), slot, offset, count});
}

void CPostEffect::apply() {
    IPexilShader* shaders = PexilEngine::GetShader();
    shaders->setPS(shader_.id());
    for (PostEffectConstant& c : constantBindings_) {
        shaders->setConstantBuffer(ShaderStage(c.stage), c.slot, c.buffer);
        // Refused (silently) unless the size is the buffer's declared size.
        const void* bytes = c.count > 0 ? constantData_[c.offset].bytes : nullptr;
        c.buffer.update(bytes, c.count * 16);
    }
    clearQueue();
}

}  // namespace pex

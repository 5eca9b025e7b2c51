#pragma once
// The post effect (engine slot 46): at most one user pixel shader, with
// constant data queued for it. While it holds a shader, the frame ends through
// that shader instead of the plain resolve into the back buffer.

#include <cstdint>

#include "core/Engine.hpp"
#include "core/String.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/Shader.hpp"

namespace pex {

class IPexilPostEffect : public IPexilComponent {
public:
    static IPexilPostEffect* Create();

    virtual bool hasShader() = 0;
    // Drops the queued constants, then holds the shader.
    virtual void setShader(const PixelShader& shader) = 0;
    // Queues `count` 16-byte units from `data` for `buffer` at pixel-stage
    // constant slot `slot`. Ignored unless the stage is the pixel stage, the
    // data is 16-byte aligned and count is at most 4096. The data must hold
    // count x 16 bytes.
    virtual void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                             uint32_t count) = 0;
    // No shader again, and no queue.
    virtual void reset() = 0;
    // Binds the shader and uploads the queued constants in order, then empties
    // the queue (constants are queued anew every frame).
    virtual void apply() = 0;
};

// One queued constant buffer.
struct PostEffectConstant {
    ConstantBufferBase buffer;  // held until the queue is emptied
    uint32_t stage = 1;
    uint32_t slot = 0;
    uint32_t offset = 0;  // in 16-byte units of the queued data
    uint32_t count = 0;
};

class CPostEffect final : public IPexilPostEffect {
public:
    static constexpr uint32_t kMaxUnits = 4096;
    struct alignas(16) Block {
        uint8_t bytes[16];
    };

    bool hasShader() override { return shader_.id() != 0; }
    void setShader(const PixelShader& shader) override;
    void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                     uint32_t count) override;
    void reset() override;
    void apply() override;

    // The queue, for tests.
    const Array<Block>& constantData() const { return constantData_; }
    const Array<PostEffectConstant>& constantBindings() const { return constantBindings_; }

private:
    void clearQueue();

    PixelShader shader_;
    Array<Block> constantData_;
    Array<PostEffectConstant> constantBindings_;
};

}  // namespace pex

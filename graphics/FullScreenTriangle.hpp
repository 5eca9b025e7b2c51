#pragma once
// The full-screen passes (engine slot 36): each draws one triangle that covers
// the whole target, its corners made by the full-screen vertex shader from the
// vertex index, with no vertex buffer, index buffer or input layout bound.

#include <cstdint>

#include "core/Engine.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class Texture;

class IPexilFullScreenTriangle : public IPexilComponent {
public:
    static IPexilFullScreenTriangle* Create();

    // Keeps the device's immediate context; true when there is one.
    virtual bool init() = 0;
    // The 2D scene into the back buffer (the frame without a post effect).
    virtual void resolveToBackBuffer() = 0;
    // The 2D scene into the post-effect target, and that through the post
    // effect's shader into the back buffer.
    virtual void resolveToPostEffectTarget() = 0;
    virtual void drawPostEffect() = 0;
    // The 2D scene into the 3D scene colour.
    virtual void resolveTo3DScene() = 0;
    // The deferred renderer's light and finalize passes; the caller has set
    // the shaders and their constants. (Stand-ins of the component may leave
    // them out: by default they draw nothing.)
    virtual void drawLightAccumulation() {}
    virtual void drawFinalize() {}
    // The 3D scene colour into the 2D scene, with the deferred renderer's
    // anti-aliasing filter.
    virtual void compose3D() = 0;
};

class CFullScreenTriangle final : public IPexilFullScreenTriangle {
public:
    // Engine pixel shaders of the passes.
    static constexpr uint32_t kResolvePS = 5;    // + 0, 1, 2 for 1, 2, 4 samples
    static constexpr uint32_t kResolve3DPS = 8;  // the same into the 3D scene
    static constexpr uint32_t kComposePS = 22;   // anti-aliasing off
    static constexpr uint32_t kComposeFastPS = 23;
    static constexpr uint32_t kComposeBestPS = 25;
    static constexpr uint32_t kFullScreenVS = 1;

    CFullScreenTriangle();
    ~CFullScreenTriangle() override = default;

    bool init() override;
    void resolveToBackBuffer() override;
    void resolveToPostEffectTarget() override;
    void drawPostEffect() override;
    void resolveTo3DScene() override;
    void drawLightAccumulation() override;
    void drawFinalize() override;
    void compose3D() override;

    // The pixel shader of a resolve for a sample count (1, 2 or 4).
    static uint32_t ResolveShader(uint32_t first, uint32_t sampleCount);
    // The compose shader of an anti-aliasing mode: 0 -> 22, 1 -> 23, else 25.
    static uint32_t ComposeShader(int32_t antiAliasing);

    // The CPU copy of cbScreenInfo: screenSizeInv (1 / width, 1 / height, 0, 0).
    const float* screenInfo() const { return screenInfoData_; }

private:
    // Opaque blending, no culling, no depth test.
    void setStates();
    // No buffers, the null layout, three vertices; one full-screen draw call.
    void draw();
    // A resolve of the 2D scene with the engine's resolve shaders.
    void resolve(uint32_t firstShader);
    // The 2D scene copied into `target` in place of a one-sample resolve;
    // false (nothing done) when the scene has more samples or the two differ.
    bool copyScene(const Texture& target);
    uint32_t sampleCount() const;

    gpu::DeviceContext* context_ = nullptr;
    InputLayout layout_;
    ConstantBufferBase screenInfoBuffer_;
    alignas(16) float screenInfoData_[4] = {0, 0, 0, 0};
};

}  // namespace pex

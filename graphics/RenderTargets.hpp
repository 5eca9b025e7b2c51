#pragma once
// Every texture a frame is drawn into, and one bind operation per pass, so
// that the passes of the 2D renderer, the 3D renderers and the full-screen
// triangle never set render targets themselves. The targets are rebuilt in
// place on a resize: their ids stay valid.
//
// The 3D and G-buffer targets (albedo, depth, normal, lightAccumulation,
// scene3D, depth3D) are made when a bind first uses one of them, so a program
// that draws only in 2D never allocates them; until then their handles are
// empty, and a resize rebuilds only the targets that exist.

#include <cstdint>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "graphics/Texture.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class D3D11RenderTarget {
public:
    D3D11RenderTarget() = default;
    D3D11RenderTarget(const D3D11RenderTarget&) = delete;
    D3D11RenderTarget& operator=(const D3D11RenderTarget&) = delete;

    bool init(const Size& size);
    bool resize(const Size& size);
    // Frees the GPU resources of every target but postEffect, keeping the ids
    // (before the swap chain's buffers are resized).
    void releaseTargets();

    // The per-frame clear of every target. scene2D and depth2D, which every
    // frame draws into, are cleared at once; the 3D and G-buffer targets only
    // when a bind first uses them in the next frame (made then if they do not
    // exist yet), so a frame that never touches them does not pay for their
    // clears (the picture is the same).
    void clear();
    // scene2D to the background colour, depth2D to depth 0 and stencil 0.
    void clear2D();

    Size getSize() const { return size_; }
    // After a failed resize: the targets are released and must be rebuilt.
    void forgetSize() { size_ = {}; }
    // The light-accumulation target's size: each side scaled by
    // sqrt(lightBufferPercent / 100), truncated, at least 4.
    Size getLightBufferSize() const;
    uint32_t getLightBufferPercent() const { return lightBufferPercent_; }
    // Tests and tools: nothing in the program changes it; takes effect when
    // the targets are next made.
    void setLightBufferPercent(uint32_t percent) { lightBufferPercent_ = percent; }
    static Size LightBufferSize(const Size& size, uint32_t percent);

    // Stores {x, y, width, height, 0, 1} as the viewport and sets it.
    void setViewport(const Vec2& position, const Vec2& size);
    void restoreViewport();
    // {0, 0, light width, light height, 0, 1}, not stored.
    void setLightBufferViewport();
    const gpu::Viewport& getViewport() const { return viewport_; }

    void bindScene2D();
    void bindTexture(gpu::RenderTargetView* view, const Size& size);
    void bindGBuffer();
    void bindLightAccumulation();
    void bindFinalize();
    void bindScene3D();
    void bindCompose3D();
    void bindScene2DTo3D();
    void bindBackBuffer();
    // Makes sure postEffect exists at the back buffer's size first.
    void bindPostEffectTarget();
    void bindPostEffect();

    const ColorF& getBackground() const { return background_; }

    const SwapChainTexture& backBuffer() const { return backBuffer_; }
    const RenderTexture& scene2D() const { return scene2D_; }
    const DepthStencilTexture& depth2D() const { return depth2D_; }
    const RenderTexture& albedo() const { return albedo_; }
    const RenderTexture& depth() const { return depth_; }
    const RenderTexture& normal() const { return normal_; }
    const RenderTexture& lightAccumulation() const { return lightAccumulation_; }
    const RenderTexture& scene3D() const { return scene3D_; }
    const DepthStencilTexture& depth3D() const { return depth3D_; }
    const RenderTexture& postEffect() const { return postEffect_; }

private:
    // One bind: nulls the first 8 vertex- and pixel-shader resources, sets the
    // render targets (up to 3) and the depth-stencil view, binds the resources
    // to pixel-shader slots 0 and up, and sets and stores the full viewport of
    // viewportOf's size (read after the targets are made).
    void bind(std::initializer_list<const Texture*> targets, const Texture* depthStencil,
              std::initializer_list<const Texture*> resources, const Texture& viewportOf);
    void bindViews(gpu::RenderTargetView* const* views, uint32_t viewCount, gpu::DepthStencilView* depthStencil,
                   std::initializer_list<const Texture*> resources, const Size& viewportSize);
    bool rebuild(bool first, const Size& size);
    // The 3D and G-buffer targets, numbered in the order they are made in.
    enum Target3D : uint32_t { kAlbedo, kDepth, kNormal, kLightAccumulation, kScene3D, kDepth3D, kTarget3DCount };
    const Texture& target3D(uint32_t index) const;
    // kTarget3DCount for any other target.
    uint32_t indexOf3D(const Texture* target) const;
    // Makes the target (a new id) or rebuilds it in place at the current size.
    bool build3D(uint32_t index, bool create);
    // Makes those of the targets that are 3D targets not made yet. A target
    // that failed to be made (the texture component has logged why) is tried
    // again only after the next resize; until then its binds get no view.
    void makeOnFirstUse(std::initializer_list<const Texture*> targets);
    // Carries out the clears that clear() left pending for these targets.
    void clearPending(std::initializer_list<const Texture*> targets);
    void clearTarget(const Texture* target);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    SwapChainTexture backBuffer_{SwapChainTexture::Null{}};
    RenderTexture scene2D_;
    DepthStencilTexture depth2D_;
    RenderTexture albedo_;
    RenderTexture depth_;
    RenderTexture normal_;
    RenderTexture lightAccumulation_;
    RenderTexture scene3D_;
    DepthStencilTexture depth3D_;
    RenderTexture postEffect_;
    gpu::Viewport viewport_{};
    Size size_{};
    ColorF background_{11 / 255.0, 22 / 255.0, 33 / 255.0, 1.0};
    uint32_t lightBufferPercent_ = 100;
    // 3D targets whose clear waits for their first use, one bit per index.
    uint32_t pendingClears_ = 0;
    // 3D targets whose making failed since the last build, one bit per index.
    uint32_t failed3D_ = 0;
};

}  // namespace pex

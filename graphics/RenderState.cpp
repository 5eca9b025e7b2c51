/*
 * Provides compile-time tables of stencil, depth-stencil and whole 2D render states, with lookups
 * by index. The depth-stencil table builds on the stencil one, and the render-state table on both.
 * Lookups return values, so a caller can change its result without touching the table.
 */
#include "graphics/RenderState.hpp"

namespace pex {

namespace {

// Stencil off: functions ALWAYS, operations KEEP. The other three enable the
// stencil with the stencil-only flag and pass operation INCR (7), DECR (8) or
// REPLACE (3) on both faces.
constexpr std::array<uint32_t, 4> kStencilPresets = {0x11811800, 0x17817811, 0x18818811, 0x13813811};

// Both entries use stencil preset 0, so they differ only in their depth preset.
constexpr std::array<DepthStencilState, 2> kDepthStencilPresets = {
    DepthStencilState(DepthPreset::DepthTestOff, kStencilPresets[0]),
    DepthStencilState(DepthPreset::DepthTestWrite, kStencilPresets[0]),
};

// Slots 0 to 3 take first4 and the remaining ones last4.
constexpr SamplerStates2D Samplers(SamplerState first4, SamplerState last4) {
    SamplerStates2D s{};
    for (uint32_t i = 0; i < kSamplerSlots2D; ++i) s[i] = i < 4 ? first4 : last4;
    return s;
}

// Presets vary only in the rasterizer, the depth-stencil state and pixel samplers 0 to 3; the rest
// is common to them.
constexpr RenderState2D MakeRenderState2D(RasterizerStatePreset rasterizer, const DepthStencilState& depthStencil,
                                          SamplerState psFirst4) {
    RenderState2D r;
    r.transform = Mat3x2::Identity();
    r.blend = BlendStatePreset::Default;
    r.rasterizer = rasterizer;
    r.depthStencil = depthStencil;
    r.scissor = Rect{0, 0, 0, 0};
    r.vsSamplers = Samplers(SamplerStatePreset::LinearWrap, SamplerStatePreset::LinearWrap);
    r.psSamplers = Samplers(psFirst4, SamplerStatePreset::LinearWrap);
    r.depthValue = 0;
    r.stencilValue = 0;
    return r;
}

// Built at compile time, so first use from several threads is safe.
constexpr std::array<RenderState2D, 2> kRenderState2DPresets = {
    MakeRenderState2D(RasterizerStatePreset::SolidCullNone, kDepthStencilPresets[0], SamplerStatePreset::LinearWrap),
    MakeRenderState2D(RasterizerStatePreset::SolidCullBack, kDepthStencilPresets[1],
                      SamplerStatePreset::AnisotropicWrap),
};

}  // namespace

uint32_t GetStencilPreset(uint32_t index) {
    // An index past the end falls back to entry 0: index 4 gives 0x11811800, stencil off.
    return kStencilPresets[index < kStencilPresets.size() ? index : 0];
}

DepthStencilState GetDepthStencilPreset(uint32_t index) {
    return kDepthStencilPresets[index < kDepthStencilPresets.size() ? index : 0];
}

void FillDefaultSamplerStates(SamplerStates2D& samplers) { samplers.fill(SamplerState(SamplerState::kDefault)); }

RenderState2D GetRenderState2DPreset(uint32_t index) {
    // Index 1 gives back-face culling with depth test and write; index 2 or more gives entry 0,
    // without culling or depth test.
    return kRenderState2DPresets[index < kRenderState2DPresets.size() ? index : 0];
}

}  // namespace pex

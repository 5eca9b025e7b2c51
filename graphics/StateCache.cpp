/*
 * Unpacks the engine's packed render states into gpu descriptions and binds the matching state
 * objects to the context. The set methods share one path: return if the value is already in force
 * or init has not supplied a device and context, look the object up, run the Make function only if
 * the map lacks it, bind, then record the value. Recording comes last, so a failed creation leaves
 * the mirror on the state that is really bound. The stencil reference travels with the
 * depth-stencil bind, while scissor rectangles go straight to the context without comparison.
 */
#include "graphics/StateCache.hpp"

#include <limits>

namespace pex {

namespace {

// Byte n counts from the least significant end: Byte(0x22082600, 1) is 0x26.
constexpr uint32_t Byte(uint64_t bits, uint32_t n) { return uint32_t(bits >> (8 * n)) & 0xFF; }

}  // namespace

// Bytes 0 and 2 hold a switch in the low three bits and a source factor above it; bytes 1 and 3
// hold a destination factor in the low five bits and an operation above it. With bits 0x22082600,
// byte 1 is 0x26, giving DestBlend 6 and BlendOp 1, and byte 3 is 0x22, giving DestBlendAlpha 2
// and BlendOpAlpha 1.
gpu::BlendDesc MakeBlendDesc(BlendState state) {
    const uint64_t b = state.bits();
    gpu::BlendDesc desc;
    desc.AlphaToCoverageEnable = (Byte(b, 2) & 0x7) != 0;
    desc.IndependentBlendEnable = false;
    gpu::RenderTargetBlendDesc& rt = desc.RenderTarget[0];
    rt.BlendEnable = (Byte(b, 0) & 0x7) != 0;
    rt.SrcBlend = gpu::Blend(Byte(b, 0) >> 3);
    rt.DestBlend = gpu::Blend(Byte(b, 1) & 0x1F);
    rt.BlendOp = gpu::BlendOp(Byte(b, 1) >> 5);
    rt.SrcBlendAlpha = gpu::Blend(Byte(b, 2) >> 3);
    rt.DestBlendAlpha = gpu::Blend(Byte(b, 3) & 0x1F);
    rt.BlendOpAlpha = gpu::BlendOp(Byte(b, 3) >> 5);
    rt.RenderTargetWriteMask = gpu::ColorWrite::All;
    // Targets 1-7 all zero: blending off (unused while blending is not independent).
    for (int i = 1; i < 8; ++i) {
        gpu::RenderTargetBlendDesc& off = desc.RenderTarget[i];
        off.BlendEnable = false;
        off.SrcBlend = off.DestBlend = off.SrcBlendAlpha = off.DestBlendAlpha = gpu::Blend(0);
        off.BlendOp = off.BlendOpAlpha = gpu::BlendOp(0);
        off.RenderTargetWriteMask = 0;
    }
    return desc;
}

// Flags 0x2E give fill mode 2 (bits 0-1), cull mode 3 (bits 2-3), clockwise front faces (bit 4
// clear) and scissoring on (bit 5 set).
gpu::RasterizerDesc MakeRasterizerDesc(RasterizerState state) {
    const uint32_t f = state.flags;
    gpu::RasterizerDesc desc;
    desc.FillMode = gpu::FillMode(f & 0x3);
    desc.CullMode = gpu::CullMode((f >> 2) & 0x3);
    desc.FrontCounterClockwise = (f & 0x10) != 0;
    desc.DepthBias = state.depthBias;
    desc.DepthBiasClamp = 0;
    desc.SlopeScaledDepthBias = 0;
    desc.DepthClipEnable = true;
    desc.ScissorEnable = (f & 0x20) != 0;
    desc.AntialiasedLineEnable = (f & 0xC0) != 0;
    // Direct3D 11 applies line antialiasing only while MultisampleEnable is off, so the two are
    // kept opposite.
    desc.MultisampleEnable = !desc.AntialiasedLineEnable;
    return desc;
}

// The stencil fields are half bytes, and the two faces meet inside byte 6: its low half is the
// front fail operation, its high half the back comparison. A value of 0x81 there means front fail
// 1 and back function 8.
gpu::DepthStencilDesc MakeDepthStencilDesc(DepthStencilState state) {
    const uint64_t b = state.bits();
    gpu::DepthStencilDesc desc;
    desc.DepthEnable = Byte(b, 0) != 0;
    desc.DepthWriteMask = gpu::DepthWriteMask(Byte(b, 1));
    // Nothing is masked off: everything above bit 15 of depth becomes the comparison value.
    desc.DepthFunc = gpu::ComparisonFunc(state.depth >> 16);
    desc.StencilEnable = (Byte(b, 4) & 0xF) != 0;
    desc.StencilReadMask = 0xFF;
    desc.StencilWriteMask = 0xFF;
    desc.FrontFace.StencilFunc = gpu::ComparisonFunc(Byte(b, 5) & 0xF);
    desc.FrontFace.StencilPassOp = gpu::StencilOp(Byte(b, 5) >> 4);
    desc.FrontFace.StencilFailOp = gpu::StencilOp(Byte(b, 6) & 0xF);
    desc.FrontFace.StencilDepthFailOp = gpu::StencilOp::Keep;
    desc.BackFace.StencilFunc = gpu::ComparisonFunc(Byte(b, 6) >> 4);
    desc.BackFace.StencilPassOp = gpu::StencilOp(Byte(b, 7) & 0xF);
    desc.BackFace.StencilFailOp = gpu::StencilOp(Byte(b, 7) >> 4);
    desc.BackFace.StencilDepthFailOp = gpu::StencilOp::Keep;
    return desc;
}

gpu::SamplerDesc MakeSamplerDesc(SamplerState state) {
    const uint64_t b = state.bits();
    gpu::SamplerDesc desc;
    desc.AddressU = gpu::TextureAddressMode(Byte(b, 0) & 0xF);
    desc.AddressV = gpu::TextureAddressMode(Byte(b, 0) >> 4);
    // W takes its byte whole, while U and V share byte 0.
    desc.AddressW = gpu::TextureAddressMode(Byte(b, 1));
    desc.Filter = gpu::Filter(Byte(b, 2));
    desc.MaxAnisotropy = Byte(b, 3);
    desc.MipLODBias = 0;
    desc.ComparisonFunc = gpu::ComparisonFunc::Never;
    for (float& c : desc.BorderColor) c = 0;
    desc.MinLOD = 0;
    desc.MaxLOD = std::numeric_limits<float>::max();
    return desc;
}

// ---------------------------------------------------------------------------

void D3D11BlendState::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
}

void D3D11BlendState::set(BlendState state) {
    if (state == current_ || !device_ || !context_) return;
    // The lambda runs only on a miss. The map keeps the reference; the pointer is just borrowed
    // for the bind below.
    gpu::BlendState* object = objects_.get(state, [&](gpu::BlendState** out) {
        const gpu::BlendDesc desc = MakeBlendDesc(state);
        return device_->CreateBlendState(&desc, out);
    });
    if (!object) return;
    static constexpr float kFactor[4] = {0, 0, 0, 0};
    context_->OMSetBlendState(object, kFactor, 0xFFFFFFFFu);
    current_ = state;
}

void D3D11RasterizerState::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
}

void D3D11RasterizerState::set(RasterizerState state) {
    if (state == current_ || !device_ || !context_) return;
    gpu::RasterizerState* object = objects_.get(state, [&](gpu::RasterizerState** out) {
        const gpu::RasterizerDesc desc = MakeRasterizerDesc(state);
        return device_->CreateRasterizerState(&desc, out);
    });
    if (!object) return;
    context_->RSSetState(object);
    current_ = state;
}

void D3D11RasterizerState::setScissorRect(const Rect& rect) {
    if (!context_) return;
    // The gpu rectangle stores edges, not a size: {10, 20, 100, 50} becomes left 10, top 20, right
    // 110, bottom 70.
    gpu::Rect r;
    r.left = rect.x;
    r.top = rect.y;
    r.right = rect.x + rect.w;
    r.bottom = rect.y + rect.h;
    context_->RSSetScissorRects(1, &r);
}

void D3D11DepthStencilState::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
}

void D3D11DepthStencilState::set(DepthStencilState state) {
    if (state == current_ || !device_ || !context_) return;
    gpu::DepthStencilState* object = objects_.get(state, [&](gpu::DepthStencilState** out) {
        const gpu::DepthStencilDesc desc = MakeDepthStencilDesc(state);
        return device_->CreateDepthStencilState(&desc, out);
    });
    if (!object) return;
    context_->OMSetDepthStencilState(object, stencilValue_);
    current_ = state;
}

void D3D11DepthStencilState::setStencilValue(uint8_t value) {
    if (value == stencilValue_) return;
    stencilValue_ = value;
    // Before the first set the value in force has no object: the reference
    // then only waits for that set.
    if (!context_) return;
    // A full map is emptied only just before the object about to be bound is added, so after a
    // first successful set current_ is still found here.
    if (gpu::DepthStencilState* object = objects_.find(current_))
        context_->OMSetDepthStencilState(object, stencilValue_);
}

void D3D11SamplerState::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
    // The mirrors go back to the initial value, so the next set of any other value binds again.
    vs_.fill(kInitial);
    ps_.fill(kInitial);
}

void D3D11SamplerState::setVS(uint32_t slot, SamplerState state) { set(false, slot, state); }
void D3D11SamplerState::setPS(uint32_t slot, SamplerState state) { set(true, slot, state); }

void D3D11SamplerState::set(bool pixel, uint32_t slot, SamplerState state) {
    // This must precede the array access below, as slot indexes the mirrors directly.
    if (slot >= kSlots) return;
    SamplerState& current = pixel ? ps_[slot] : vs_[slot];
    if (state == current || !device_ || !context_) return;
    // Both stages share one map, so a state used by vertex and pixel slots needs a single object.
    gpu::SamplerState* object = objects_.get(state, [&](gpu::SamplerState** out) {
        const gpu::SamplerDesc desc = MakeSamplerDesc(state);
        return device_->CreateSamplerState(&desc, out);
    });
    if (!object) return;
    if (pixel)
        context_->PSSetSamplers(slot, 1, &object);
    else
        context_->VSSetSamplers(slot, 1, &object);
    current = state;
}

}  // namespace pex

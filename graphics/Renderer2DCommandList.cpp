/*
 * Records 2D rendering as a flat list of commands, each a type with six 32-bit words, for a later
 * replay. The setters compare a new value with a mirror of the current state and record only
 * changes, which lets consecutive draws merge into one. Objects that do not fit in words, such as
 * textures, shaders and constant data, go into side arrays while the command carries an id or
 * offset. reset must start each frame: it empties those arrays and records the full starting
 * state.
 */
#include "graphics/Renderer2DCommandList.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace pex {

namespace {

using Type = Renderer2DCommandType;

// Keeps the exact bits of the six floats, which fill all the argument words, so the replay can
// restore them without rounding.
std::array<uint32_t, 6> TransformWords(const Mat3x2& m) {
    return {std::bit_cast<uint32_t>(m._11), std::bit_cast<uint32_t>(m._12), std::bit_cast<uint32_t>(m._21),
            std::bit_cast<uint32_t>(m._22), std::bit_cast<uint32_t>(m._31), std::bit_cast<uint32_t>(m._32)};
}

// Low half first, then high half; the third word carries the slot for samplers.
std::array<uint32_t, 6> TwoWords(uint64_t bits, uint32_t third = 0) {
    return {uint32_t(bits), uint32_t(bits >> 32), third, 0, 0, 0};
}

std::array<uint32_t, 6> RectWords(const Rect& r) {
    return {uint32_t(r.x), uint32_t(r.y), uint32_t(r.w), uint32_t(r.h), 0, 0};
}

// Bits 4 to 7 of the stencil field: 0x35 gives 3.
uint32_t StencilOnlyNibble(const DepthStencilState& s) { return (s.stencil >> 4) & 0xF; }

}  // namespace

// Measures how long the unit square's diagonal becomes, relative to its own length of sqrt(2). A
// uniform scale of 3 gives 3, and rotation does not matter; scales of 1 and 7 give sqrt(50) /
// sqrt(2) = 5.
float TransformScale(const Mat3x2& m) {
    // T(1, 1) - T(0, 0), both through the transform.
    const float x11 = m._11 + m._21 + m._31, y11 = m._12 + m._22 + m._32;
    // Subtracting the image of the origin cancels the translation.
    const float dx = x11 - m._31, dy = y11 - m._32;
    const float length = float(std::sqrt(double(dx * dx + dy * dy)));
    return length / 1.4142135f;
}

Renderer2DCommandList::Renderer2DCommandList() {
    FillDefaultSamplerStates(vsSamplers_);
    FillDefaultSamplerStates(psSamplers_);
}

// Words that a shorter braced list leaves out are zero.
void Renderer2DCommandList::push(Renderer2DCommandType type, std::array<uint32_t, 6> args) {
    commands_.push_back({args, type});
}

// Transform, depth, blend, rasterizer, stencil, scissor and samplers survive from the previous
// frame and are recorded again, so the replay does not depend on what was set before. Textures,
// shader kinds and constants start empty.
void Renderer2DCommandList::reset(const Texture& sceneTarget) {
    commands_.clear();
    push(Type::Null);
    push(Type::Transform, TransformWords(transform_));
    // Through uint16_t first, so that a negative value is not sign-extended: -1 is stored as
    // 0xFFFF.
    push(Type::DepthValue, {uint32_t(uint16_t(depthValue_))});
    push(Type::BlendState, {blendState_.value});
    push(Type::RasterizerState, TwoWords(rasterizerState_.bits()));
    push(Type::DepthStencilState, TwoWords(depthStencilState_.bits()));
    push(Type::StencilValue, {stencilValue_});
    push(Type::ScissorRect, RectWords(scissorRect_));
    for (uint32_t slot = 0; slot < kSlots; ++slot) push(Type::PSSampler, TwoWords(psSamplers_[slot].bits(), slot));
    for (uint32_t slot = 0; slot < kSlots; ++slot) push(Type::VSSampler, TwoWords(vsSamplers_[slot].bits(), slot));

    // No RenderTarget command is recorded for the scene target, and setting this same texture
    // later records nothing either.
    renderTarget_ = sceneTarget;
    keptTextures_.clear();
    // The recorded zeros and the mirrors cleared below must agree, or pushTexture would drop a
    // binding that is needed.
    for (uint32_t slot = 0; slot < kSlots; ++slot) push(Type::PSTexture, {0, slot});
    for (uint32_t slot = 0; slot < kSlots; ++slot) push(Type::VSTexture, {0, slot});
    psTextures_.fill(0);
    vsTextures_.fill(0);

    // Unset differs from any real kind, so the first engine draw records its own.
    vsKind_ = VSKind2D::Unset;
    push(Type::VSKind, {uint32_t(VSKind2D::Unset)});
    customVertexShaders_.clear();
    psKind_ = PSKind2D::Unset;
    push(Type::PSKind, {uint32_t(PSKind2D::Unset)});
    customPixelShaders_.clear();

    constantData_.clear();
    constantBuffers_.clear();
    // Opens the first sub-batch; later ones come from pushNextBatch.
    push(Type::NextBatch);
}

void Renderer2DCommandList::pushNextBatch() { push(Type::NextBatch); }

// While a custom shader is set, the kind asked for is ignored for that stage and the custom one
// stays in force.
void Renderer2DCommandList::pushDraw(uint32_t indexCount, VSKind2D vs, PSKind2D ps) {
    bool appended = false;
    if (vs != vsKind_ && vsKind_ != VSKind2D::Custom) {
        push(Type::VSKind, {uint32_t(vs)});
        vsKind_ = vs;
        appended = true;
    }
    if (ps != psKind_ && psKind_ != PSKind2D::Custom) {
        push(Type::PSKind, {uint32_t(ps)});
        psKind_ = ps;
        appended = true;
    }
    // Only a Draw that is still the last command can grow, since any state change or NextBatch in
    // between must take effect first. Two draws of 6 indices with equal state become one of 12.
    if (!appended && !commands_.empty() && commands_.back().type == Type::Draw) {
        commands_.back().args[0] += indexCount;
        return;
    }
    push(Type::Draw, {indexCount});
}

// Needs a custom vertex shader, and refuses before recording anything if there is none. Unlike
// pushDraw, consecutive calls stay separate commands.
bool Renderer2DCommandList::pushDrawNullQuads(uint32_t indexCount, PSKind2D ps) {
    if (vsKind_ != VSKind2D::Custom) return false;
    if (ps != psKind_ && psKind_ != PSKind2D::Custom) {
        push(Type::PSKind, {uint32_t(ps)});
        psKind_ = ps;
    }
    push(Type::DrawNullQuads, {indexCount});
    return true;
}

void Renderer2DCommandList::setTransform(const Mat3x2& transform) {
    // Compared as bit patterns: -0.0 against 0.0, or a NaN, is a change.
    const auto words = TransformWords(transform);
    if (words == TransformWords(transform_)) return;
    push(Type::Transform, words);
    transform_ = transform;
    // Cached here so that the scale always follows the transform; both change only together.
    transformScale_ = TransformScale(transform);
}

void Renderer2DCommandList::setDepthValue(int16_t value) {
    if (value == depthValue_) return;
    push(Type::DepthValue, {uint32_t(uint16_t(value))});
    depthValue_ = value;
}

void Renderer2DCommandList::setBlendState(const BlendState& state) {
    if (state == blendState_) return;
    push(Type::BlendState, {state.value});
    blendState_ = state;
}

void Renderer2DCommandList::setRasterizerState(const RasterizerState& state) {
    // Compares the same packed bits that are recorded.
    if (state.bits() == rasterizerState_.bits()) return;
    push(Type::RasterizerState, TwoWords(state.bits()));
    rasterizerState_ = state;
}

void Renderer2DCommandList::setDepthStencilState(const DepthStencilState& state) {
    if (state.bits() == depthStencilState_.bits()) return;
    // Must be taken before the mirror is overwritten. Going from stencil 0x00 to 0x10 changes the
    // nibble and records the current pixel shader kind again; 0x10 to 0x11 does not.
    const bool modeChanged = StencilOnlyNibble(state) != StencilOnlyNibble(depthStencilState_);
    push(Type::DepthStencilState, TwoWords(state.bits()));
    depthStencilState_ = state;
    // The replay picks other engine pixel shaders in stencil-only mode.
    if (modeChanged) push(Type::PSKind, {uint32_t(psKind_)});
}

void Renderer2DCommandList::setStencilValue(uint8_t value) {
    if (value == stencilValue_) return;
    push(Type::StencilValue, {value});
    stencilValue_ = value;
}

void Renderer2DCommandList::setScissorRect(const Rect& rect) {
    if (rect == scissorRect_) return;
    push(Type::ScissorRect, RectWords(rect));
    scissorRect_ = rect;
}

void Renderer2DCommandList::setVSSampler(uint32_t slot, const SamplerState& state) {
    // The slot test comes first because it guards the array access; a slot out of range is
    // ignored.
    if (slot >= kSlots || state.bits() == vsSamplers_[slot].bits()) return;
    push(Type::VSSampler, TwoWords(state.bits(), slot));
    vsSamplers_[slot] = state;
}

void Renderer2DCommandList::setPSSampler(uint32_t slot, const SamplerState& state) {
    if (slot >= kSlots || state.bits() == psSamplers_[slot].bits()) return;
    push(Type::PSSampler, TwoWords(state.bits(), slot));
    psSamplers_[slot] = state;
}

// Shared by both stages, each passing its own command type and mirror. Setting A, A, B in one slot
// records two commands.
void Renderer2DCommandList::pushTexture(Renderer2DCommandType type, std::array<uint32_t, kSlots>& mirror,
                                        uint32_t slot, const Texture& texture) {
    if (slot >= kSlots) return;
    const uint32_t id = texture.id();
    if (id == mirror[slot]) return;
    // The command holds only the id, so the texture itself is kept until the next reset.
    keptTextures_.push_back(texture);
    push(type, {id, slot});
    mirror[slot] = id;
}

void Renderer2DCommandList::setVSTexture(uint32_t slot, const Texture& texture) {
    pushTexture(Type::VSTexture, vsTextures_, slot, texture);
}

void Renderer2DCommandList::setPSTexture(uint32_t slot, const Texture& texture) {
    pushTexture(Type::PSTexture, psTextures_, slot, texture);
}

void Renderer2DCommandList::setRenderTarget(const Texture& texture) {
    if (texture.id() == renderTarget_.id()) return;
    keptTextures_.push_back(texture);
    push(Type::RenderTarget, {texture.id()});
    renderTarget_ = texture;
}

bool Renderer2DCommandList::setCustomVS(const VertexShader& shader) {
    // A custom shader cannot be replaced directly: resetCustomVS has to come first, otherwise the
    // call returns false and records nothing.
    if (vsKind_ == VSKind2D::Custom) return false;
    customVertexShaders_.push_back(shader);
    vsKind_ = VSKind2D::Custom;
    push(Type::CustomVS, {shader.id()});
    return true;
}

bool Renderer2DCommandList::setCustomPS(const PixelShader& shader) {
    if (psKind_ == PSKind2D::Custom) return false;
    customPixelShaders_.push_back(shader);
    psKind_ = PSKind2D::Custom;
    push(Type::CustomPS, {shader.id()});
    return true;
}

void Renderer2DCommandList::resetCustomVS() {
    if (vsKind_ != VSKind2D::Custom) return;
    // Leaving Custom lets the next pushDraw choose the kind again; as long as Custom stands, it
    // would skip that step.
    vsKind_ = VSKind2D::Unset;
    push(Type::VSKind, {uint32_t(VSKind2D::Unset)});
}

void Renderer2DCommandList::resetCustomPS() {
    if (psKind_ != PSKind2D::Custom) return;
    psKind_ = PSKind2D::Unset;
    push(Type::PSKind, {uint32_t(PSKind2D::Unset)});
}

void Renderer2DCommandList::setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer,
                                        const void* data, uint32_t count) {
    // Misaligned data or too many vectors drop the call silently. Null passes this test, as
    // address 0 is a multiple of 16, and is handled next.
    if (reinterpret_cast<uintptr_t>(data) % 16 != 0 || count > kMaxConstantVectors) return;
    if (!data && count != 0) return;
    // Counted in vectors, not bytes: after buffers of 4 and 2 vectors the third starts at 6. An
    // offset stays valid when the array grows and moves, where a pointer would not.
    const size_t offset = constantData_.size();
    constantData_.resize(offset + count);
    // Null with a count of 0 is accepted and records an empty range, so the copy is skipped.
    if (count != 0) std::memcpy(constantData_.data() + offset, data, size_t(count) * sizeof(ConstantVector));
    constantBuffers_.push_back(buffer);
    push(Type::CustomConstant, {uint32_t(stage), slot, uint32_t(offset), count});
}

// A snapshot of the state that survives reset. Textures, render target, shaders and constants are
// not part of it.
RenderState2D CaptureRenderState2D(const Renderer2DCommandList& commands) {
    RenderState2D state;
    state.transform = commands.transform();
    state.blend = commands.blendState();
    state.rasterizer = commands.rasterizerState();
    state.depthStencil = commands.depthStencilState();
    state.scissor = commands.scissorRect();
    state.vsSamplers = commands.vsSamplers();
    state.psSamplers = commands.psSamplers();
    state.stencilValue = commands.stencilValue();
    state.depthValue = commands.depthValue();
    return state;
}

// Goes through the setters, so only what differs from the current state is recorded. Restoring an
// unchanged state adds no command, and draws on either side can still merge.
void ApplyRenderState2D(Renderer2DCommandList& commands, const RenderState2D& state) {
    commands.setTransform(state.transform);
    commands.setBlendState(state.blend);
    commands.setRasterizerState(state.rasterizer);
    commands.setDepthStencilState(state.depthStencil);
    commands.setScissorRect(state.scissor);
    commands.setStencilValue(state.stencilValue);
    for (uint32_t slot = 0; slot < Renderer2DCommandList::kSlots; ++slot)
        commands.setVSSampler(slot, state.vsSamplers[slot]);
    for (uint32_t slot = 0; slot < Renderer2DCommandList::kSlots; ++slot)
        commands.setPSSampler(slot, state.psSamplers[slot]);
    commands.setDepthValue(state.depthValue);
}

}  // namespace pex

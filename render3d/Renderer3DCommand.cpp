/*
 * Records 3D rendering calls as small commands and replays them on a device later. The setters
 * compare with the remembered state and push a command only on a change; handles, cameras and
 * constant data sit in side arrays that the commands refer to by id, index or offset. A new list
 * begins with clear(), after which the push and reset methods write the remembered or default
 * state out again. replayCommon() carries out one command at a time and returns false for those
 * its caller must handle.
 */
#include "render3d/Renderer3DCommand.hpp"

#include <cstring>

#include "core/Logger.hpp"
#include "render3d/Renderer3DDevice.hpp"

namespace pex {

namespace {

using C = Renderer3DStateCommand;

// Once other stages are refused, the setters can take anything that is not Pixel as Vertex.
bool ValidStage(ShaderStage stage) { return stage == ShaderStage::Vertex || stage == ShaderStage::Pixel; }

void Refuse(const Renderer3DRefusals& r, int32_t id, const char16_t* what) {
    String text = String(r.component) + u": " + what;
    Logger::WriteOnce(LogLevel::warning, id, text);
}

}  // namespace

Renderer3DCommandList::Renderer3DCommandList(const Renderer3DListConfig& config)
    : config_(config), blend_(config.defaultBlend) {
    vsSamplers_.fill(SamplerStatePreset::AnisotropicWrap);
    psSamplers_.fill(SamplerStatePreset::AnisotropicWrap);
    vsKind_ = config.kinds.noneVS;
    psKind_ = config.kinds.nonePS;
    // Entry 0 is a default handle that stays for good: the resets shrink these arrays to one
    // entry, not to none.
    keptTextures_.emplace_back();
    keptMeshes_.emplace_back();
}

// The command of type 0 gives pushDraw() a last command to look at. Remembered states are not
// touched, so they have to be written out again with pushStates() and pushSamplers(); otherwise a
// setter called with an unchanged value would record nothing and the new list would lack that
// state.
void Renderer3DCommandList::clear() {
    commands_.clear();
    push(0u);
}

// Carries the last camera over into the new list: of cameras A, B, C only C stays, at index 0, and
// an empty list gets a default one. It must run before any pushCamera() of the list, since erasing
// shifts the indices that camera commands hold.
void Renderer3DCommandList::pushKeptCamera() {
    if (cameras_.empty()) cameras_.push_back(Camera{});
    if (cameras_.size() > 1) cameras_.erase(cameras_.begin(), cameras_.end() - 1);
    push(config_.types.camera, 0);
}

void Renderer3DCommandList::pushStates() {
    push(C::BlendState, blend_.value);
    // The 64 state bits go out as low word, then high word; replayCommon() puts them together in
    // the same order.
    push(C::RasterizerState, uint32_t(rasterizer_.bits()), uint32_t(rasterizer_.bits() >> 32));
    push(C::DepthStencilState, depthStencil_.depth, depthStencil_.stencil);
    push(C::StencilValue, stencilValue_);
    push(C::ScissorRect, uint32_t(scissor_.x), uint32_t(scissor_.y), uint32_t(scissor_.w), uint32_t(scissor_.h));
}

void Renderer3DCommandList::pushSamplers() {
    for (uint32_t i = 0; i < kSlots; ++i) push(C::PSSampler, psSamplers_[i].value, psSamplers_[i].reserved, i);
    for (uint32_t i = 0; i < kSlots; ++i) push(C::VSSampler, vsSamplers_[i].value, vsSamplers_[i].reserved, i);
}

// The remembered ids are set to 0 together with the commands that unbind each slot, so
// setTexture() compares against what the replay will really have bound.
void Renderer3DCommandList::resetTextures() {
    keptTextures_.resize(1);
    psTextures_.fill(0);
    vsTextures_.fill(0);
    for (uint32_t i = 0; i < kSlots; ++i) push(C::PSTexture, 0, i);
    for (uint32_t i = 0; i < kSlots; ++i) push(C::VSTexture, 0, i);
}

void Renderer3DCommandList::resetVSKind() {
    vsKind_ = config_.kinds.noneVS;
    push(C::VSKind, vsKind_);
    // Drops the handles of earlier user shaders, so it belongs at the start of a list, when no
    // recorded command names them any more. resetCustomVS() keeps them for that reason.
    keptVertexShaders_.clear();
}

void Renderer3DCommandList::resetPSKind() {
    psKind_ = config_.kinds.nonePS;
    push(C::PSKind, psKind_);
    keptPixelShaders_.clear();
}

void Renderer3DCommandList::resetMeshes() {
    keptMeshes_.resize(1);
    lastMeshId_ = 0;
    push(config_.types.mesh, 0);
}

// Commands hold offsets into this data and replay takes the buffers in order, so this must go
// together with dropping the recorded commands.
void Renderer3DCommandList::resetConstants() {
    constantData_.clear();
    constantBuffers_.clear();
}

void Renderer3DCommandList::setBlendState(BlendState state) {
    if (state == blend_) return;
    blend_ = state;
    push(C::BlendState, state.value);
}

void Renderer3DCommandList::setRasterizerState(RasterizerState state) {
    if (state == rasterizer_) return;
    rasterizer_ = state;
    push(C::RasterizerState, uint32_t(state.bits()), uint32_t(state.bits() >> 32));
}

void Renderer3DCommandList::setDepthStencilState(DepthStencilState state) {
    if (state == depthStencil_) return;
    depthStencil_ = state;
    push(C::DepthStencilState, state.depth, state.stencil);
}

void Renderer3DCommandList::setStencilValue(uint8_t value) {
    if (value == stencilValue_) return;
    stencilValue_ = value;
    push(C::StencilValue, value);
}

void Renderer3DCommandList::setScissorRect(const Rect& rect) {
    if (rect == scissor_) return;
    scissor_ = rect;
    push(C::ScissorRect, uint32_t(rect.x), uint32_t(rect.y), uint32_t(rect.w), uint32_t(rect.h));
}

void Renderer3DCommandList::setSamplerState(ShaderStage stage, uint32_t slot, SamplerState state) {
    if (!ValidStage(stage) || slot >= kSlots) return;
    const bool pixel = stage == ShaderStage::Pixel;
    SamplerState& current = pixel ? psSamplers_[slot] : vsSamplers_[slot];
    if (state == current) return;
    current = state;
    push(pixel ? C::PSSampler : C::VSSampler, state.value, state.reserved, slot);
}

void Renderer3DCommandList::setTexture(ShaderStage stage, uint32_t slot, const Texture& texture) {
    if (!ValidStage(stage) || slot >= kSlots) return;
    const bool pixel = stage == ShaderStage::Pixel;
    uint32_t& current = pixel ? psTextures_[slot] : vsTextures_[slot];
    if (texture.id() == current) return;
    current = texture.id();
    // The command holds only the id, so the list keeps a copy of the handle beside it.
    keptTextures_.push_back(texture);
    push(pixel ? C::PSTexture : C::VSTexture, texture.id(), slot);
}

// A user shader cannot replace another directly: resetCustomVS() has to come between them. While
// one is set, pushKinds() leaves the vertex kind alone.
bool Renderer3DCommandList::setCustomVS(const VertexShader& shader) {
    if (vsKind_ == config_.kinds.userVS) {
        Refuse(config_.refusals, config_.refusals.onceCustomVS,
               u"ユーザー頂点シェーダーが設定されたままのため、新しいシェーダーは無視されました。");
        return false;
    }
    keptVertexShaders_.push_back(shader);
    vsKind_ = config_.kinds.userVS;
    push(C::CustomVS, shader.id());
    return true;
}

// Only a user shader is reset; a built-in kind stays as it is.
void Renderer3DCommandList::resetCustomVS() {
    if (vsKind_ != config_.kinds.userVS) return;
    vsKind_ = config_.kinds.noneVS;
    push(C::VSKind, vsKind_);
}

bool Renderer3DCommandList::setCustomPS(const PixelShader& shader) {
    if (psKind_ == config_.kinds.userPS) {
        Refuse(config_.refusals, config_.refusals.onceCustomPS,
               u"ユーザーピクセルシェーダーが設定されたままのため、新しいシェーダーは無視されました。");
        return false;
    }
    keptPixelShaders_.push_back(shader);
    psKind_ = config_.kinds.userPS;
    push(C::CustomPS, shader.id());
    return true;
}

void Renderer3DCommandList::resetCustomPS() {
    if (psKind_ != config_.kinds.userPS) return;
    psKind_ = config_.kinds.nonePS;
    push(C::PSKind, psKind_);
}

// Copies the data at once, so the caller may reuse its memory. Offset and count are in units of 16
// bytes: 3 units recorded after 5 others get offset 5, are copied to byte 80 and come to 48 bytes
// on replay. A count of 0 is accepted, but a null pointer is refused even then.
bool Renderer3DCommandList::pushConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer,
                                         const void* data, uint32_t count) {
    if (data == nullptr || reinterpret_cast<uintptr_t>(data) % 16 != 0 || count > kMaxConstantUnits) {
        Refuse(config_.refusals, config_.refusals.onceConstant,
               u"定数データが 16 バイト境界に揃っていないか 4096 個を超えているため、無視されました。");
        return false;
    }
    const uint32_t offset = uint32_t(constantData_.size());
    constantData_.resize(constantData_.size() + count);
    if (count) std::memcpy(constantData_.data() + offset, data, size_t(count) * 16);
    constantBuffers_.push_back(buffer);
    push(C::CustomConstant, uint32_t(stage), slot, offset, count);
    return true;
}

void Renderer3DCommandList::pushCamera(const Camera& camera) {
    cameras_.push_back(camera);
    // The index is that of the camera just added; equal cameras are not merged.
    push(config_.types.camera, uint32_t(cameras_.size() - 1));
}

void Renderer3DCommandList::pushMesh(const Mesh& mesh) {
    // Compares with the last mesh only, so the order A, B, A records three commands. A first mesh
    // with id 0 needs none, because resetMeshes() has already recorded it.
    if (mesh.id() == lastMeshId_) return;
    keptMeshes_.push_back(mesh);
    lastMeshId_ = mesh.id();
    push(config_.types.mesh, mesh.id());
}

// Returns whether a command was pushed. A kind held by a user shader is skipped and does not count
// as a change.
bool Renderer3DCommandList::pushKinds(uint32_t vsKind, uint32_t psKind) {
    bool recorded = false;
    if (vsKind != vsKind_ && vsKind_ != config_.kinds.userVS) {
        vsKind_ = vsKind;
        push(C::VSKind, vsKind);
        recorded = true;
    }
    if (psKind != psKind_ && psKind_ != config_.kinds.userPS) {
        psKind_ = psKind;
        push(C::PSKind, psKind);
        recorded = true;
    }
    return recorded;
}

void Renderer3DCommandList::pushDraw(uint32_t start, uint32_t count, uint32_t vsKind, uint32_t psKind, bool merge) {
    // Must come before the reference below is taken, because pushing can move the command storage.
    const bool recorded = pushKinds(vsKind, psKind);
    Renderer3DCommand& last = commands_.back();
    // Equal draws in a row become instances of one command: three of them leave a single draw with
    // a2 = 3. Any mesh, texture or state command in between ends the run, as only the very last
    // command is looked at.
    if (merge && !recorded && last.type == config_.types.draw && last.a0 == start && last.a1 == count) {
        ++last.a2;
        return;
    }
    push(config_.types.draw, start, count, 1);
}

bool Renderer3DCommandList::replayCommon(const Renderer3DCommand& c, IRenderer3DDevice& device,
                                         Renderer3DReplayState& state) const {
    const Renderer3DCommandTypes& t = config_.types;
    if (c.type == t.mesh) {
        device.bindMesh(c.a0);
        return true;
    }
    if (c.type == t.draw) {
        // A batch that could not be uploaded is not drawn from stale ring contents.
        if (!state.batchUploaded) return true;
        device.drawIndexedInstanced(c.a1, c.a2, c.a0, 0, state.baseInstance);
        // Instances are numbered through the batch in draw order: draws of 3 and 2 instances start
        // at 0 and 3 and leave the base at 5. The instance data must be laid out in the same
        // order.
        state.baseInstance += c.a2;
        ++state.draws;
        return true;
    }
    // State commands occupy one unbroken range of type numbers, so subtracting its start gives
    // back the enumerator.
    if (c.type < t.blendState || c.type > t.of(C::CustomConstant)) return false;
    switch (C(c.type - t.blendState)) {
    case C::BlendState: device.setBlendState(BlendState(c.a0)); return true;
    case C::RasterizerState: {
        // Undoes the packing of bits(): the low byte of a0 is the state proper, its upper three
        // bytes are the reserved ones and a1 is the signed high word. With a0 = 0x203, the
        // constructor gets 3 and reserved[0] gets 2.
        RasterizerState r(uint8_t(c.a0 & 0xFF), int32_t(c.a1));
        r.reserved[0] = uint8_t(c.a0 >> 8);
        r.reserved[1] = uint8_t(c.a0 >> 16);
        r.reserved[2] = uint8_t(c.a0 >> 24);
        device.setRasterizerState(r);
        return true;
    }
    case C::DepthStencilState: device.setDepthStencilState(DepthStencilState(c.a0, c.a1)); return true;
    case C::StencilValue: device.setStencilValue(uint8_t(c.a0)); return true;
    // The casts restore negative coordinates: -5 was stored as 0xFFFFFFFB and comes back as -5.
    case C::ScissorRect: device.setScissorRect(Rect{int32_t(c.a0), int32_t(c.a1), int32_t(c.a2), int32_t(c.a3)}); return true;
    case C::VSSampler:
    case C::PSSampler: {
        SamplerState s(c.a0);
        s.reserved = c.a1;
        device.setSampler(c.type == t.of(C::PSSampler) ? ShaderStage::Pixel : ShaderStage::Vertex, c.a2, s);
        return true;
    }
    case C::VSTexture: device.setTexture(ShaderStage::Vertex, c.a1, c.a0); return true;
    case C::PSTexture: device.setTexture(ShaderStage::Pixel, c.a1, c.a0); return true;
    case C::VSKind:
    // Left to the caller, which has to choose the shader for a built-in kind.
    case C::PSKind: return false;
    case C::CustomVS: device.setVS(c.a0); return true;
    case C::CustomPS: device.setPS(c.a0); return true;
    case C::CustomConstant: {
        if (state.constantIndex >= constantBuffers_.size()) return true;
        // Buffers are matched to commands by order alone, so a replay must start with
        // constantIndex at 0 and run through the commands in sequence. With no buffer left, the
        // command counts as handled and does nothing.
        const ConstantBufferBase& buffer = constantBuffers_[state.constantIndex++];
        device.setConstantBuffer(ShaderStage(c.a0), c.a1, buffer);
        device.updateConstantBuffer(buffer, constantData() + size_t(c.a2) * 16, c.a3 * 16);
        return true;
    }
    }
    return false;
}

}  // namespace pex

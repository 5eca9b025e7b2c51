#pragma once
// Recording shared by the deferred and the forward renderer.
//
// During the frame a renderer only records: plain command records, the
// cameras and constant bytes they refer to, and the textures, meshes and
// user shaders they must keep alive until the replay. This list holds all of
// that together with the state mirror, so that setters record only changes.
// The two renderers number their commands differently and use their own
// shader kinds; both are given to the list at construction. Replay of the
// commands both renderers know goes through replayCommon and the thin device
// of Renderer3DDevice.hpp; each renderer replays its own commands itself.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Geometry.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Texture.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"

namespace pex {

class IRenderer3DDevice;

struct Renderer3DCommand {
    uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    uint32_t type = 0;
    constexpr bool operator==(const Renderer3DCommand&) const = default;
};

// The commands both renderers know, in the order their numbers follow each
// other from BlendState on.
enum class Renderer3DStateCommand : uint32_t {
    BlendState, RasterizerState, DepthStencilState, StencilValue, ScissorRect, VSSampler, PSSampler,
    VSTexture, PSTexture, VSKind, PSKind, CustomVS, CustomPS, CustomConstant,
};

// How a renderer numbers the shared commands (Null is always 0).
struct Renderer3DCommandTypes {
    uint32_t nextInstanceBatch = 1;
    uint32_t camera = 2;
    uint32_t mesh = 3;
    uint32_t draw = 4;
    uint32_t blendState = 5;  // the first of Renderer3DStateCommand

    constexpr uint32_t of(Renderer3DStateCommand c) const { return blendState + uint32_t(c); }
};

// A renderer's shader kinds that the list must know: the kind a user shader
// sets and the "none yet" kind of each stage.
struct Renderer3DShaderKinds {
    uint32_t userVS = 1, noneVS = 2;
    uint32_t userPS = 2, nonePS = 3;
};

// Once-only log lines of refused calls, in the renderer's own words.
struct Renderer3DRefusals {
    const char16_t* component = u"";  // "DeferredRenderer", "ForwardRenderer"
    int32_t onceConstant = 0;         // misaligned or oversized constant data
    int32_t onceCustomVS = 0;         // a second user vertex shader
    int32_t onceCustomPS = 0;
};

struct Renderer3DListConfig {
    Renderer3DCommandTypes types;
    Renderer3DShaderKinds kinds;
    BlendState defaultBlend;
    Renderer3DRefusals refusals;
};

// Replay position of the shared commands.
struct Renderer3DReplayState {
    uint32_t baseInstance = 0;   // of the following draws
    uint32_t constantIndex = 0;  // next kept constant buffer
    uint32_t draws = 0;          // Draw commands replayed
    bool batchUploaded = true;   // false: the batch's draws are skipped

    // Starts the next instance batch at the base its upload gave, or none.
    void beginBatch(std::optional<uint32_t> base) {
        batchUploaded = base.has_value();
        baseInstance = base.value_or(0);
    }
};

class Renderer3DCommandList {
public:
    static constexpr uint32_t kSlots = 8;            // sampler and texture slots per stage
    static constexpr uint32_t kMaxConstantUnits = 4096;  // 16-byte units per setConstant

    explicit Renderer3DCommandList(const Renderer3DListConfig& config);

    const Renderer3DListConfig& config() const { return config_; }
    const std::vector<Renderer3DCommand>& commands() const { return commands_; }
    const Renderer3DCommand& back() const { return commands_.back(); }
    // The last command, to grow it (merging draws of a renderer's own kind).
    Renderer3DCommand& back() { return commands_.back(); }

    void push(uint32_t type, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        commands_.push_back({a0, a1, a2, a3, type});
    }
    void push(Renderer3DStateCommand c, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        push(config_.types.of(c), a0, a1, a2, a3);
    }

    // Building blocks of a renderer's reset, each recording what it says.
    // Empties the list and records Null.
    void clear();
    // Cameras reduced to the last one (the default camera when there was
    // none); Camera 0.
    void pushKeptCamera();
    // BlendState, RasterizerState, DepthStencilState, StencilValue and
    // ScissorRect with the mirror's values.
    void pushStates();
    // PSSampler for slots 0-7, then VSSampler for slots 0-7.
    void pushSamplers();
    // Kept textures := {null texture}; PSTexture 0 for slots 0-7, then
    // VSTexture 0 for slots 0-7.
    void resetTextures();
    // Kind := none, recorded; user shaders dropped.
    void resetVSKind();
    void resetPSKind();
    // Kept meshes := {null mesh}; Mesh 0.
    void resetMeshes();
    // Constant bytes and buffers dropped.
    void resetConstants();
    void pushNextInstanceBatch() { push(config_.types.nextInstanceBatch); }

    // Setters: each records its command and updates the mirror only when the
    // value changes.
    void setBlendState(BlendState state);
    void setRasterizerState(RasterizerState state);
    void setDepthStencilState(DepthStencilState state);
    void setStencilValue(uint8_t value);
    void setScissorRect(const Rect& rect);
    // Stages other than vertex and pixel, and slots above 7, are ignored.
    void setSamplerState(ShaderStage stage, uint32_t slot, SamplerState state);
    void setTexture(ShaderStage stage, uint32_t slot, const Texture& texture);
    // False (logged once) while a user shader of the stage is active.
    bool setCustomVS(const VertexShader& shader);
    void resetCustomVS();
    bool setCustomPS(const PixelShader& shader);
    void resetCustomPS();
    // Appends count x 16 bytes and records CustomConstant; refused (logged
    // once) when the data is not 16-byte aligned, is null, or count exceeds
    // 4096. The stage is not checked.
    bool pushConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                      uint32_t count);
    // Appends the camera and records Camera with its index.
    void pushCamera(const Camera& camera);
    // Records Mesh when the id differs from the last Mesh command's.
    void pushMesh(const Mesh& mesh);
    // Records VSKind / PSKind when a kind differs from the current one and
    // that stage has no user shader; true when something was recorded.
    bool pushKinds(uint32_t vsKind, uint32_t psKind);
    // pushKinds, then a Draw {start, count, 1}, or, when nothing was recorded
    // and `merge` is set, one more instance of a last Draw with the same range.
    void pushDraw(uint32_t start, uint32_t count, uint32_t vsKind, uint32_t psKind, bool merge = true);
    // The instance count of a Draw recorded by the last pushDraw (drawing
    // several instances at once).
    void addInstances(uint32_t n) { commands_.back().a2 += n - 1; }

    BlendState blendState() const { return blend_; }
    RasterizerState rasterizerState() const { return rasterizer_; }
    DepthStencilState depthStencilState() const { return depthStencil_; }
    uint8_t stencilValue() const { return stencilValue_; }
    const Rect& scissorRect() const { return scissor_; }
    const std::array<SamplerState, kSlots>& samplerStates(ShaderStage stage) const {
        return stage == ShaderStage::Pixel ? psSamplers_ : vsSamplers_;
    }
    uint32_t vsKind() const { return vsKind_; }
    uint32_t psKind() const { return psKind_; }
    const std::vector<Camera>& cameras() const { return cameras_; }
    // The last camera set (the one kept from the previous frame when none).
    const Camera& lastCamera() const { return cameras_.back(); }
    MeshID lastMeshId() const { return lastMeshId_; }
    size_t keptTextureCount() const { return keptTextures_.size(); }
    size_t keptMeshCount() const { return keptMeshes_.size(); }
    size_t constantBufferCount() const { return constantBuffers_.size(); }
    const uint8_t* constantData() const { return reinterpret_cast<const uint8_t*>(constantData_.data()); }

    // Replays a command both renderers know (Mesh, Draw and the state and
    // shader commands but the kinds); false for any other.
    bool replayCommon(const Renderer3DCommand& c, IRenderer3DDevice& device, Renderer3DReplayState& state) const;

private:
    struct alignas(16) Block {
        uint8_t bytes[16];
    };

    Renderer3DListConfig config_;
    std::vector<Renderer3DCommand> commands_;
    std::vector<Camera> cameras_{Camera{}};
    BlendState blend_;
    RasterizerState rasterizer_ = RasterizerStatePreset::SolidCullBack;
    DepthStencilState depthStencil_ = GetDepthStencilPreset(1);
    uint8_t stencilValue_ = 0;
    Rect scissor_{0, 0, 0, 0};
    std::array<SamplerState, kSlots> vsSamplers_;
    std::array<SamplerState, kSlots> psSamplers_;
    std::array<uint32_t, kSlots> vsTextures_{};
    std::array<uint32_t, kSlots> psTextures_{};
    std::vector<Texture> keptTextures_;
    uint32_t vsKind_ = 0;
    uint32_t psKind_ = 0;
    std::vector<VertexShader> keptVertexShaders_;
    std::vector<PixelShader> keptPixelShaders_;
    std::vector<Mesh> keptMeshes_;
    MeshID lastMeshId_ = 0;
    std::vector<Block> constantData_;
    std::vector<ConstantBufferBase> constantBuffers_;
};

}  // namespace pex

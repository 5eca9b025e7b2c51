#pragma once
// The order recorder of the 2D renderer: a list of commands (state changes,
// steps to the next sub-batch, draws) and a mirror of the state the list has
// reached at its end. A command that would set the state already in force is
// not recorded at all, and a draw that directly follows another draw is
// merged into it, so a frame of many shapes sharing one state replays as one
// draw call per sub-batch.
//
// The list keeps copies of the textures, shaders and constant buffers its
// commands name until the next reset, so a handle the application drops
// during the frame stays valid until the replay.

#include <array>
#include <cstdint>
#include <memory>

#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Texture.hpp"

namespace pex {

enum class Renderer2DCommandType : int32_t {
    Null = 0,
    NextBatch = 1,
    Draw = 2,
    DrawNullQuads = 3,
    Transform = 4,
    DepthValue = 5,
    BlendState = 6,
    RasterizerState = 7,
    DepthStencilState = 8,
    StencilValue = 9,
    ScissorRect = 10,
    VSSampler = 11,
    PSSampler = 12,
    VSTexture = 13,
    PSTexture = 14,
    RenderTarget = 15,
    VSKind = 16,
    PSKind = 17,
    CustomVS = 18,
    CustomPS = 19,
    CustomConstant = 20,
};

// Which vertex shader a draw wants.
enum class VSKind2D : uint32_t { Sprite = 0, Custom = 1, Unset = 2 };
// Which pixel shader a draw wants: Textured needs an RGBA texture in pixel
// slot 0, Font an A8 one.
enum class PSKind2D : uint32_t { Shape = 0, Textured = 1, Font = 2, Custom = 3, Unset = 4 };

// Six argument words, then the type. Narrower arguments sit in the low bytes
// of arg 0; a transform fills all six words, a rectangle the first four, an
// eight-byte state the first two.
struct Renderer2DCommand {
    std::array<uint32_t, 6> args{};
    Renderer2DCommandType type = Renderer2DCommandType::Null;

    constexpr bool operator==(const Renderer2DCommand&) const = default;
};
static_assert(sizeof(Renderer2DCommand) == 28);

class Renderer2DCommandList {
public:
    static constexpr uint32_t kSlots = 8;
    // Most 16-byte vectors one setConstant may queue.
    static constexpr uint32_t kMaxConstantVectors = 4096;
    // Default mirror values.
    static constexpr uint32_t kDefaultBlend = 0x22082629;
    static constexpr uint8_t kDefaultRasterizer = 7;  // solid, no culling

    Renderer2DCommandList();
    Renderer2DCommandList(const Renderer2DCommandList&) = delete;
    Renderer2DCommandList& operator=(const Renderer2DCommandList&) = delete;

    // Empties the list and records the whole state again: transform, depth
    // value, blend, rasterizer, depth-stencil, stencil value, scissor and the
    // samplers carry over; the textures, the render target (back to
    // `sceneTarget`, with no command), the shader kinds, the user shaders and
    // the constants start afresh. Ends with NextBatch.
    void reset(const Texture& sceneTarget);

    void pushNextBatch();
    // A draw of `indexCount` indices of the current sub-batch, following the
    // previous draw's indices; merged into the previous record when that is a
    // draw and no kind changed.
    void pushDraw(uint32_t indexCount, VSKind2D vs, PSKind2D ps);
    // Vertex-less quads (6 indices each) from the quad index buffer; refused
    // unless a user vertex shader is active.
    bool pushDrawNullQuads(uint32_t indexCount, PSKind2D ps);

    void setTransform(const Mat3x2& transform);
    void setDepthValue(int16_t value);
    void setBlendState(const BlendState& state);
    void setRasterizerState(const RasterizerState& state);
    void setDepthStencilState(const DepthStencilState& state);
    void setStencilValue(uint8_t value);
    void setScissorRect(const Rect& rect);
    // Slots 0 to 7; a larger slot is ignored.
    void setVSSampler(uint32_t slot, const SamplerState& state);
    void setPSSampler(uint32_t slot, const SamplerState& state);
    void setVSTexture(uint32_t slot, const Texture& texture);
    void setPSTexture(uint32_t slot, const Texture& texture);
    void setRenderTarget(const Texture& texture);

    // Refused while a user shader of that stage is active.
    bool setCustomVS(const VertexShader& shader);
    bool setCustomPS(const PixelShader& shader);
    void resetCustomVS();
    void resetCustomPS();

    // Queues `count` 16-byte vectors for the buffer (every call records).
    // Ignored unless `data` is 16-byte aligned and count is at most
    // kMaxConstantVectors.
    void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                     uint32_t count);

    // The recording and the state it has reached.
    const Array<Renderer2DCommand>& commands() const { return commands_; }
    const Mat3x2& transform() const { return transform_; }
    float transformScale() const { return transformScale_; }
    int16_t depthValue() const { return depthValue_; }
    const BlendState& blendState() const { return blendState_; }
    const RasterizerState& rasterizerState() const { return rasterizerState_; }
    const DepthStencilState& depthStencilState() const { return depthStencilState_; }
    uint8_t stencilValue() const { return stencilValue_; }
    const Rect& scissorRect() const { return scissorRect_; }
    const SamplerStates2D& vsSamplers() const { return vsSamplers_; }
    const SamplerStates2D& psSamplers() const { return psSamplers_; }
    VSKind2D vsKind() const { return vsKind_; }
    PSKind2D psKind() const { return psKind_; }
    const std::array<uint32_t, kSlots>& psTextures() const { return psTextures_; }
    const std::array<uint32_t, kSlots>& vsTextures() const { return vsTextures_; }
    const Texture& renderTarget() const { return renderTarget_; }
    const Array<Texture>& keptTextures() const { return keptTextures_; }
    const Array<VertexShader>& customVertexShaders() const { return customVertexShaders_; }
    const Array<PixelShader>& customPixelShaders() const { return customPixelShaders_; }
    // The queued constants: 16-byte aligned, `constantSize()` bytes.
    const uint8_t* constantData() const { return reinterpret_cast<const uint8_t*>(constantData_.data()); }
    size_t constantSize() const { return constantData_.size() * sizeof(ConstantVector); }
    const Array<ConstantBufferBase>& constantBuffers() const { return constantBuffers_; }

private:
    struct alignas(16) ConstantVector {
        uint8_t bytes[16];
    };

    void push(Renderer2DCommandType type, std::array<uint32_t, 6> args = {});
    void pushTexture(Renderer2DCommandType type, std::array<uint32_t, kSlots>& mirror, uint32_t slot,
                     const Texture& texture);

    Array<Renderer2DCommand> commands_;
    Mat3x2 transform_;
    float transformScale_ = 1.0f;
    int16_t depthValue_ = 0;
    BlendState blendState_{kDefaultBlend};
    RasterizerState rasterizerState_{kDefaultRasterizer, 0};
    DepthStencilState depthStencilState_ = GetDepthStencilPreset(0);
    uint8_t stencilValue_ = 0;
    Rect scissorRect_;
    SamplerStates2D vsSamplers_;
    SamplerStates2D psSamplers_;
    VSKind2D vsKind_ = VSKind2D::Unset;
    PSKind2D psKind_ = PSKind2D::Unset;
    std::array<uint32_t, kSlots> psTextures_{};
    std::array<uint32_t, kSlots> vsTextures_{};
    Texture renderTarget_;
    Array<Texture> keptTextures_;
    Array<VertexShader> customVertexShaders_;
    Array<PixelShader> customPixelShaders_;
    Array<ConstantVector> constantData_;
    Array<ConstantBufferBase> constantBuffers_;
};

// transformScale of a transform: the length of the transformed unit diagonal
// over the square root of 2.
float TransformScale(const Mat3x2& transform);

// The recorded state as a snapshot, and back. Applying a snapshot of the
// current state records nothing, since equal values are dropped.
RenderState2D CaptureRenderState2D(const Renderer2DCommandList& commands);
void ApplyRenderState2D(Renderer2DCommandList& commands, const RenderState2D& state);

}  // namespace pex

#pragma once
// The 2D renderer (engine slot 35). Everything 2D the program shows goes
// through it: during a frame its operations only record (into the vertex batch
// and the command list), and once a frame the graphics component calls
// `flush`, which replays the recording on the device, counts the draw calls
// into the profiler and starts the next frame's recording.
//
// It also owns the two engine textures read from the engine archive (the
// circle texture small circles and rounded corners are drawn with, and the
// box-shadow texture), the 2D input layout and the sprite constant buffer
// `vscbSprite` that carries `g_transform` to engine vertex shader 0.

#include <array>
#include <cstdint>
#include <span>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Shapes2D.hpp"
#include "graphics/Texture.hpp"
#include "graphics/Vertex2D.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class Polygon;
struct RoundRect;

class IPexilRenderer2D : public IPexilComponent {
public:
    static IPexilRenderer2D* Create();

    // Most vertex-less quads one call may draw (the quad index buffer's size).
    static constexpr uint32_t kMaxNullQuads = Renderer2DBatch::kQuadCount;

    // Start-up, the frame's replay, and dropping the frame's commands.
    virtual bool init() = 0;
    // Always false: every frame is flushed.
    virtual bool isEmpty() = 0;
    virtual void flush() = 0;
    virtual void resetCommands() = 0;

    // The operations below have bodies that record nothing (setters are
    // ignored, getters give a fresh renderer's values, the others return
    // false), so a stand-in renderer of a test need only override what it
    // watches. CD3D11Renderer2D overrides them all.

    // State as recorded so far in this frame; it carries over to the next.
    virtual void setTransform(const Mat3x2& transform);
    virtual Mat3x2 getTransform();
    // Written to the depth of every vertex as the unsigned 16-bit value / 65535,
    // so -1 gives depth 1.
    virtual void setDepthValue(int16_t value);
    virtual int16_t getDepthValue();
    // The transform's scale as of its last change.
    virtual float getTransformScale();
    virtual void setBlendState(const BlendState& state);
    virtual BlendState getBlendState();
    virtual void setRasterizerState(const RasterizerState& state);
    virtual RasterizerState getRasterizerState();
    virtual void setDepthStencilState(const DepthStencilState& state);
    virtual DepthStencilState getDepthStencilState();
    virtual void setStencilValue(uint8_t value);
    virtual uint8_t getStencilValue();
    // Slots 0-7 of the vertex (0) or pixel (1) stage; other stages are ignored.
    virtual void setSamplerState(ShaderStage stage, uint32_t slot, const SamplerState& state);
    // The vertex stage's samplers for stage 0, the pixel stage's otherwise.
    virtual SamplerStates2D getSamplerStates(ShaderStage stage);
    virtual void setScissorRect(const Rect& rect);
    virtual Rect getScissorRect();

    // Textures, render target and user shaders last until the end of the
    // frame: after each flush the target is the 2D scene, every texture slot
    // is empty and the engine shaders are in use.
    virtual void setTexture(ShaderStage stage, uint32_t slot, const Texture& texture);
    // A render texture, or the 2D scene's own texture to go back to it.
    virtual void setRenderTarget(const Texture& texture);
    virtual Texture getRenderTarget();
    // Refused while a user shader of the stage is active.
    virtual bool setCustomVS(const VertexShader& shader);
    virtual void resetCustomVS();
    // Vertex-less quads: quad q is vertex numbers 4q, 4q+1, 4q+2, 4q+2, 4q+1,
    // 4q+3, made into corners by the active user vertex shader. False above
    // kMaxNullQuads or without a user vertex shader.
    virtual bool drawNullQuadsTextured(uint32_t count, const Texture& texture);
    virtual bool drawNullQuads(uint32_t count);
    virtual bool setCustomPS(const PixelShader& shader);
    virtual void resetCustomPS();
    // Queues `count` 16-byte vectors for the buffer in (stage, slot); `data`
    // must be 16-byte aligned, else nothing is queued.
    virtual void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                             uint32_t count);

    // Shapes (graphics/Shapes2D.hpp says what each records). A shape that
    // cannot be recorded (vertex limit, invalid input) draws nothing.
    virtual void addTriangleColors(const Triangle& triangle, const Color& c0, const Color& c1, const Color& c2);
    virtual void addTriangle(const Triangle& triangle, const Color& color);
    virtual void addLine(const Float2& begin, const Float2& end, float thickness, const Color& beginColor,
                         const Color& endColor);
    virtual void addRectColors(const FloatRect& rect, const Color& topLeft, const Color& topRight,
                               const Color& bottomRight, const Color& bottomLeft);
    virtual void addRect(const FloatRect& rect, const Color& color);
    virtual void addRectFrame(const FloatRect& rect, float thickness, const Color& color);
    virtual void addCircle(const Float2& center, float r, int32_t mode, const Color& color);
    virtual void addCircleFrame(const Float2& center, float r, float t, const Color& color);
    virtual void addCirclePie(const Float2& center, float r, float start, float angle, const Color& color);
    virtual void addCircleArc(const Float2& center, float r, float start, float angle, float t, const Color& color);
    virtual void addEllipse(const Float2& center, float rx, float ry, const Color& color);
    virtual void addEllipseFrame(const Float2& center, float rx, float ry, float t, const Color& color);
    virtual void addQuadColors(const FloatQuad& quad, const Color& c0, const Color& c1, const Color& c2,
                               const Color& c3);
    virtual void addQuad(const FloatQuad& quad, const Color& color);
    virtual void addLineString(const Vec2* points, uint32_t count, const Optional<Float2>& offset, float thickness,
                               const Color& color, bool closed);
    virtual void addPolygonIndirect(const Array<const Vec2*>& points, const Optional<Float2>& offset,
                                    const Array<uint32_t>& indices, std::span<const Color> colors,
                                    int32_t colorMode);
    virtual void addPolygon(const Array<Vec2>& points, const Optional<Float2>& offset, const Array<uint32_t>& indices,
                            std::span<const Color> colors, int32_t colorMode);
    virtual void addTexturedQuad(const Texture& texture, const FloatQuad& quad, const FloatRect& uv,
                                 const Color& color);
    // Edges (left, top, right, bottom) in pixels, uv corners, one colour.
    virtual void addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv,
                                 const Color& color) = 0;
    virtual void addTexturedVerticesRange(const Optional<Texture>& texture, const VertexList2D& list,
                                          uint32_t firstIndex, uint32_t indexCount, const Optional<Vec2>& offset,
                                          const Optional<Color>& color);
    virtual void addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list,
                                     const Optional<Vec2>& offset, const Optional<Color>& color) = 0;

    virtual const Texture& getCircleTexture();
    virtual const Texture& getBoxShadowTexture();

    // The engine's overlays (GUI, cursor, debug text) start from the 2D
    // scene's target and the engine shaders, whatever render texture or user
    // shaders the application left set; nothing is restored afterwards since
    // the frame's flush resets them anyway.
    virtual void beginOverlay();
    // The recorder behind the shape operations, for the shapes made of other
    // shapes (rounded rectangles, shadows, polygons); null when there is none.
    virtual Shapes2D* shapes();
};

// What the replay asks of the device: the engine's components in the program,
// a recording stand-in (or one that also forwards) in tests. The batch's
// buffer binds and uploads go straight to `context()`.
class GpuContext2D {
public:
    virtual ~GpuContext2D() = default;

    virtual gpu::DeviceContext* context() = 0;
    virtual void setInputLayout(const InputLayout& layout) = 0;
    virtual void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) = 0;
    virtual void updateConstantBuffer(ConstantBufferBase& buffer, const void* data, uint32_t size) = 0;
    // The size of the frame's render targets.
    virtual Size targetSize() = 0;
    virtual void bindScene2D() = 0;
    virtual Size textureSize(uint32_t id) = 0;
    // The texture's render-target view with a viewport of `size`.
    virtual void bindRenderTexture(uint32_t id, const Size& size) = 0;
    virtual void setBlendState(BlendState state) = 0;
    virtual void setRasterizerState(RasterizerState state) = 0;
    virtual void setScissorRect(const Rect& rect) = 0;
    virtual void setDepthStencilState(DepthStencilState state) = 0;
    virtual void setStencilValue(uint8_t value) = 0;
    virtual void setSampler(ShaderStage stage, uint32_t slot, SamplerState state) = 0;
    virtual void setTexture(ShaderStage stage, uint32_t slot, uint32_t id) = 0;
    virtual void setEngineVS(uint32_t index) = 0;
    virtual void setEnginePS(uint32_t index) = 0;
    virtual void setVS(uint32_t id) = 0;
    virtual void setPS(uint32_t id) = 0;
    virtual void drawIndexed(uint32_t count, uint32_t start, int32_t baseVertex) = 0;
    virtual void addDrawCalls(int32_t count) = 0;
};

// The program's GpuContext2D: the graphics, texture, shader, input-layout
// and profiler components through the engine pointer.
class EngineGpuContext2D final : public GpuContext2D {
public:
    gpu::DeviceContext* context() override;
    void setInputLayout(const InputLayout& layout) override;
    void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) override;
    void updateConstantBuffer(ConstantBufferBase& buffer, const void* data, uint32_t size) override;
    Size targetSize() override;
    void bindScene2D() override;
    Size textureSize(uint32_t id) override;
    void bindRenderTexture(uint32_t id, const Size& size) override;
    void setBlendState(BlendState state) override;
    void setRasterizerState(RasterizerState state) override;
    void setScissorRect(const Rect& rect) override;
    void setDepthStencilState(DepthStencilState state) override;
    void setStencilValue(uint8_t value) override;
    void setSampler(ShaderStage stage, uint32_t slot, SamplerState state) override;
    void setTexture(ShaderStage stage, uint32_t slot, uint32_t id) override;
    void setEngineVS(uint32_t index) override;
    void setEnginePS(uint32_t index) override;
    void setVS(uint32_t id) override;
    void setPS(uint32_t id) override;
    void drawIndexed(uint32_t count, uint32_t start, int32_t baseVertex) override;
    void addDrawCalls(int32_t count) override;
};

// The 2D input layout's elements: POSITION R32G32_FLOAT at 0, TEXCOORD
// R32G32_FLOAT at 8, COLOR R8G8B8A8_UNORM at 16, all per vertex in slot 0.
std::array<InputElementDesc, 3> Vertex2DLayout();

// The engine pixel shader a draw kind is replayed with (a stencil-only
// depth-stencil state picks the colour-less ones); -1 for the kinds that keep
// the shader in force (user shaders, unset).
int32_t EnginePixelShaderOf(PSKind2D kind, bool stencilOnly);

// `g_transform`: two float4 rows taking a point of a w x h target through the
// transform into clip space, with depth `depth` / 65535.
std::array<float, 8> SpriteTransform(const Mat3x2& transform, uint16_t depth, float sx, float sy);

class CD3D11Renderer2D final : public IPexilRenderer2D {
public:
    // The engine's archive of the circle and box-shadow textures.
    static constexpr const char16_t* kArchivePath = u"/64080";
    static constexpr uint32_t kSpriteConstantSize = 32;

    CD3D11Renderer2D();
    ~CD3D11Renderer2D() override;

    // Start-up with the graphics component's device and 2D scene target.
    bool init() override;
    // The same with a given device, immediate context and scene target.
    bool init(gpu::Device* device, gpu::DeviceContext* context, const Texture& sceneTarget);
    bool isEmpty() override { return false; }
    void flush() override;
    // The replay of `flush` through any device link.
    void replay(GpuContext2D& gpu);
    void resetCommands() override;

    void setTransform(const Mat3x2& transform) override;
    Mat3x2 getTransform() override;
    void setDepthValue(int16_t value) override;
    int16_t getDepthValue() override;
    float getTransformScale() override;
    void setBlendState(const BlendState& state) override;
    BlendState getBlendState() override;
    void setRasterizerState(const RasterizerState& state) override;
    RasterizerState getRasterizerState() override;
    void setDepthStencilState(const DepthStencilState& state) override;
    DepthStencilState getDepthStencilState() override;
    void setStencilValue(uint8_t value) override;
    uint8_t getStencilValue() override;
    void setSamplerState(ShaderStage stage, uint32_t slot, const SamplerState& state) override;
    SamplerStates2D getSamplerStates(ShaderStage stage) override;
    void setScissorRect(const Rect& rect) override;
    Rect getScissorRect() override;
    void setTexture(ShaderStage stage, uint32_t slot, const Texture& texture) override;
    void setRenderTarget(const Texture& texture) override;
    Texture getRenderTarget() override;
    bool setCustomVS(const VertexShader& shader) override;
    void resetCustomVS() override;
    bool drawNullQuadsTextured(uint32_t count, const Texture& texture) override;
    bool drawNullQuads(uint32_t count) override;
    bool setCustomPS(const PixelShader& shader) override;
    void resetCustomPS() override;
    void setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer, const void* data,
                     uint32_t count) override;

    void addTriangleColors(const Triangle& triangle, const Color& c0, const Color& c1, const Color& c2) override;
    void addTriangle(const Triangle& triangle, const Color& color) override;
    void addLine(const Float2& begin, const Float2& end, float thickness, const Color& beginColor,
                 const Color& endColor) override;
    void addRectColors(const FloatRect& rect, const Color& topLeft, const Color& topRight, const Color& bottomRight,
                       const Color& bottomLeft) override;
    void addRect(const FloatRect& rect, const Color& color) override;
    void addRectFrame(const FloatRect& rect, float thickness, const Color& color) override;
    void addCircle(const Float2& center, float r, int32_t mode, const Color& color) override;
    // A quad of the circle texture (addCircle's small circles).
    void addCircleTextured(const Float2& center, float r, const Color& color);
    void addCircleFrame(const Float2& center, float r, float t, const Color& color) override;
    void addCirclePie(const Float2& center, float r, float start, float angle, const Color& color) override;
    void addCircleArc(const Float2& center, float r, float start, float angle, float t, const Color& color) override;
    void addEllipse(const Float2& center, float rx, float ry, const Color& color) override;
    void addEllipseFrame(const Float2& center, float rx, float ry, float t, const Color& color) override;
    void addQuadColors(const FloatQuad& quad, const Color& c0, const Color& c1, const Color& c2,
                       const Color& c3) override;
    void addQuad(const FloatQuad& quad, const Color& color) override;
    void addLineString(const Vec2* points, uint32_t count, const Optional<Float2>& offset, float thickness,
                       const Color& color, bool closed) override;
    void addPolygonIndirect(const Array<const Vec2*>& points, const Optional<Float2>& offset,
                            const Array<uint32_t>& indices, std::span<const Color> colors,
                            int32_t colorMode) override;
    void addPolygon(const Array<Vec2>& points, const Optional<Float2>& offset, const Array<uint32_t>& indices,
                    std::span<const Color> colors, int32_t colorMode) override;
    void addTexturedQuad(const Texture& texture, const FloatQuad& quad, const FloatRect& uv,
                         const Color& color) override;
    void addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv,
                         const Color& color) override;
    void addTexturedVerticesRange(const Optional<Texture>& texture, const VertexList2D& list, uint32_t firstIndex,
                                  uint32_t indexCount, const Optional<Vec2>& offset,
                                  const Optional<Color>& color) override;
    void addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list, const Optional<Vec2>& offset,
                             const Optional<Color>& color) override;

    const Texture& getCircleTexture() override { return circleTexture_; }
    const Texture& getBoxShadowTexture() override { return boxShadowTexture_; }

    void beginOverlay() override;
    Shapes2D* shapes() override { return &shapes_; }

    // The recorders, for tests.
    const Renderer2DBatch& batch() const { return batch_; }
    const Renderer2DCommandList& commands() const { return commands_; }
    const InputLayout& layout() const { return layout_; }
    const ConstantBufferBase& spriteConstants() const { return spriteConstants_; }
    const Texture& sceneTarget() const { return sceneTarget_; }

private:
    void writeSpriteConstants(GpuContext2D& gpu, const Mat3x2& transform, uint16_t depth, float sx, float sy);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    InputLayout layout_;
    InputLayout nullLayout_;
    Texture circleTexture_;
    Texture boxShadowTexture_;
    Renderer2DBatch batch_;
    Renderer2DCommandList commands_;
    ConstantBufferBase spriteConstants_;
    alignas(16) std::array<float, 8> spriteConstantData_{};
    // The 2D scene's own texture: the target a frame starts with.
    Texture sceneTarget_;
    Shapes2D shapes_;
};

// The engine's 2D renderer state as a snapshot, and back (through its getters
// and setters; equal values record nothing).
RenderState2D CaptureRenderState2D();
void ApplyRenderState2D(const RenderState2D& state);

}  // namespace pex

/*
 * Records 2D drawing and replays it on the GPU. State setters and shapes append to a command list
 * and a vertex batch; flush walks the list once, turns each command into a call on a GPU link,
 * then resets both. A replay keeps its own running copy of the transform, depth, target scale and
 * bound textures, because commands carry only single changes. The base interface has bodies that
 * do nothing, and two functions at the end save and reapply the state through the engine pointer.
 * init must succeed before a flush can draw properly.
 */
#include "graphics/Renderer2D.hpp"

#include <bit>

#include "core/FileArchive.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Polygon.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/RoundRect.hpp"
#include "graphics/StateCache.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

using Type = Renderer2DCommandType;

// Mip levels from large to small, each half the one before. The order is the level order, so it
// must not change. MakeCircleTexture appends the 2 x 2 and 1 x 1 levels that complete the chain.
constexpr const char16_t* kCircleMembers[] = {
    u"engine_textures/circle128.png", u"engine_textures/circle64.png", u"engine_textures/circle32.png",
    u"engine_textures/circle16.png",  u"engine_textures/circle8.png",  u"engine_textures/circle4.png",
};
// This chain ends at its sixth level; unlike the circle, nothing is appended to it.
constexpr const char16_t* kBoxShadowMembers[] = {
    u"engine_textures/box-shadow256.png", u"engine_textures/box-shadow128.png", u"engine_textures/box-shadow64.png",
    u"engine_textures/box-shadow32.png",  u"engine_textures/box-shadow16.png",  u"engine_textures/box-shadow8.png",
};

// Returns false so that init can log and leave in one statement.
bool Fail(const char16_t* message) {
    Logger::WriteLiteral(LogLevel::fail, message);
    return false;
}

// The members decoded in order; false as soon as one is missing or does not
// decode (the texture is then not made at all).
bool DecodeMembers(const FileArchive& archive, std::span<const char16_t* const> names, Array<Image>& out) {
    // On failure the array may already hold the earlier levels; both callers then throw it away
    // and return an empty texture.
    for (const char16_t* name : names) {
        ArchivedFileReader reader = archive.load(name);
        if (!reader.isOpened()) return false;
        Image image(reader);
        if (image.isEmpty()) return false;
        out.push_back(std::move(image));
    }
    return true;
}

Texture MakeCircleTexture(const FileArchive& archive) {
    Array<Image> levels;
    if (!DecodeMembers(archive, kCircleMembers, levels)) return Texture();
    // The two smallest levels are opaque white.
    levels.push_back(Image(2, 2, Color(255, 255, 255, 255)));
    // The levels are now 128, 64, 32, 16, 8, 4, 2 and 1 pixels wide, a full chain of eight.
    levels.push_back(Image(1, 1, Color(255, 255, 255, 255)));
    return Texture(levels, TextureDesc::Mipped);
}

Texture MakeBoxShadowTexture(const FileArchive& archive) {
    Array<Image> levels;
    if (!DecodeMembers(archive, kBoxShadowMembers, levels)) return Texture();
    return Texture(levels, TextureDesc::Mipped);
}

// Narrows double to float. An absent offset stays absent rather than becoming a zero offset.
Optional<Float2> ToFloat2(const Optional<Vec2>& v) {
    if (!v) return none;
    return Float2{float(v->x), float(v->y)};
}

// The arguments hold the bit patterns of floats, not converted numbers: 0x3F800000 is 1.0. A plain
// cast would give a huge value instead.
Mat3x2 TransformOf(const Renderer2DCommand& c) {
    return {std::bit_cast<float>(c.args[0]), std::bit_cast<float>(c.args[1]), std::bit_cast<float>(c.args[2]),
            std::bit_cast<float>(c.args[3]), std::bit_cast<float>(c.args[4]), std::bit_cast<float>(c.args[5])};
}

// Unpacks the 8-byte state: the lowest byte of argument 0 holds the flags, the next three the
// reserved bytes, and argument 1 the depth bias, where 0xFFFFFFFF is -1. The reserved bytes are
// carried along because states are compared as a whole.
RasterizerState RasterizerOf(const Renderer2DCommand& c) {
    RasterizerState s(uint8_t(c.args[0]), int32_t(c.args[1]));
    s.reserved[0] = uint8_t(c.args[0] >> 8);
    s.reserved[1] = uint8_t(c.args[0] >> 16);
    s.reserved[2] = uint8_t(c.args[0] >> 24);
    return s;
}

SamplerState SamplerOf(const Renderer2DCommand& c) {
    // The constructor sets only the first word, so the second is copied separately to bring back
    // the whole 8-byte value.
    SamplerState s(c.args[0]);
    s.reserved = c.args[1];
    return s;
}

IPexilGraphics* Graphics() { return PexilEngine::GetGraphics(); }

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers.

std::array<InputElementDesc, 3> Vertex2DLayout() {
    // Position, texture coordinate and colour start at bytes 0, 8 and 16 of a vertex. These
    // offsets must agree with the vertices the batch uploads and the names with the inputs of
    // engine vertex shader 0, against which init builds the layout.
    return {{
        {"POSITION", 0, 16, 0, 0, 0, 0},
        {"TEXCOORD", 0, 16, 0, 8, 0, 0},
        {"COLOR", 0, 28, 0, 16, 0, 0},
    }};
}

// With the stencil-only flag, textured and font drawing share shader 3, and shapes use 1 instead
// of 0. Any other kind gives -1, which replay takes as leaving the bound pixel shader in place.
int32_t EnginePixelShaderOf(PSKind2D kind, bool stencilOnly) {
    switch (kind) {
        case PSKind2D::Shape: return stencilOnly ? 1 : 0;
        case PSKind2D::Textured: return stencilOnly ? 3 : 2;
        case PSKind2D::Font: return stencilOnly ? 3 : 4;
        default: return -1;
    }
}

// Folds the 2D transform and the pixel-to-clip scale into eight floats. On an 800 x 600 target sx
// is 0.0025 and sy is -1/300, so with the identity transform pixel (0, 0) goes to (-1, 1) and
// (400, 300) to (0, 0). Depth 0 to 65535 maps to 0 to 1.
std::array<float, 8> SpriteTransform(const Mat3x2& m, uint16_t depth, float sx, float sy) {
    return {sx * m._11, sy * m._12, sx * m._31 - 1.0f, sy * m._32 + 1.0f,
            sx * m._21, sy * m._22, float(depth) / 65535.0f, 1.0f};
}

// ---------------------------------------------------------------------------
// The interface's inert bodies.

namespace {
const Texture& NullTexture() {
    // One static object, so the texture getters below can return a reference that outlives the
    // call.
    static const Texture texture;
    return texture;
}
}  // namespace

// In these bodies setters and shapes do nothing, getters report defaults, and operations that can
// fail return false, so callers can draw through the interface without asking whether anything is
// behind it.
void IPexilRenderer2D::setTransform(const Mat3x2&) {}
Mat3x2 IPexilRenderer2D::getTransform() { return Mat3x2::Identity(); }
void IPexilRenderer2D::setDepthValue(int16_t) {}
int16_t IPexilRenderer2D::getDepthValue() { return 0; }
float IPexilRenderer2D::getTransformScale() { return 1.0f; }
void IPexilRenderer2D::setBlendState(const BlendState&) {}
// The defaults come from the command list's own constants, so they follow if those change.
BlendState IPexilRenderer2D::getBlendState() { return BlendState(Renderer2DCommandList::kDefaultBlend); }
void IPexilRenderer2D::setRasterizerState(const RasterizerState&) {}
RasterizerState IPexilRenderer2D::getRasterizerState() {
    return RasterizerState(Renderer2DCommandList::kDefaultRasterizer, 0);
}
void IPexilRenderer2D::setDepthStencilState(const DepthStencilState&) {}
// Preset 0 has the depth test and the stencil off.
DepthStencilState IPexilRenderer2D::getDepthStencilState() { return GetDepthStencilPreset(0); }
void IPexilRenderer2D::setStencilValue(uint8_t) {}
uint8_t IPexilRenderer2D::getStencilValue() { return 0; }
void IPexilRenderer2D::setSamplerState(ShaderStage, uint32_t, const SamplerState&) {}
SamplerStates2D IPexilRenderer2D::getSamplerStates(ShaderStage) {
    SamplerStates2D samplers;
    FillDefaultSamplerStates(samplers);
    return samplers;
}
void IPexilRenderer2D::setScissorRect(const Rect&) {}
Rect IPexilRenderer2D::getScissorRect() { return {}; }
void IPexilRenderer2D::setTexture(ShaderStage, uint32_t, const Texture&) {}
void IPexilRenderer2D::setRenderTarget(const Texture&) {}
Texture IPexilRenderer2D::getRenderTarget() { return Texture(); }
bool IPexilRenderer2D::setCustomVS(const VertexShader&) { return false; }
void IPexilRenderer2D::resetCustomVS() {}
bool IPexilRenderer2D::drawNullQuadsTextured(uint32_t, const Texture&) { return false; }
bool IPexilRenderer2D::drawNullQuads(uint32_t) { return false; }
bool IPexilRenderer2D::setCustomPS(const PixelShader&) { return false; }
void IPexilRenderer2D::resetCustomPS() {}
void IPexilRenderer2D::setConstant(ShaderStage, uint32_t, const ConstantBufferBase&, const void*, uint32_t) {}
void IPexilRenderer2D::addTriangleColors(const Triangle&, const Color&, const Color&, const Color&) {}
void IPexilRenderer2D::addTriangle(const Triangle&, const Color&) {}
void IPexilRenderer2D::addLine(const Float2&, const Float2&, float, const Color&, const Color&) {}
void IPexilRenderer2D::addRectColors(const FloatRect&, const Color&, const Color&, const Color&, const Color&) {}
void IPexilRenderer2D::addRect(const FloatRect&, const Color&) {}
void IPexilRenderer2D::addRectFrame(const FloatRect&, float, const Color&) {}
void IPexilRenderer2D::addCircle(const Float2&, float, int32_t, const Color&) {}
void IPexilRenderer2D::addCircleFrame(const Float2&, float, float, const Color&) {}
void IPexilRenderer2D::addCirclePie(const Float2&, float, float, float, const Color&) {}
void IPexilRenderer2D::addCircleArc(const Float2&, float, float, float, float, const Color&) {}
void IPexilRenderer2D::addEllipse(const Float2&, float, float, const Color&) {}
void IPexilRenderer2D::addEllipseFrame(const Float2&, float, float, float, const Color&) {}
void IPexilRenderer2D::addQuadColors(const FloatQuad&, const Color&, const Color&, const Color&, const Color&) {}
void IPexilRenderer2D::addQuad(const FloatQuad&, const Color&) {}
void IPexilRenderer2D::addLineString(const Vec2*, uint32_t, const Optional<Float2>&, float, const Color&, bool) {}
void IPexilRenderer2D::addPolygonIndirect(const Array<const Vec2*>&, const Optional<Float2>&, const Array<uint32_t>&,
                                          std::span<const Color>, int32_t) {}
void IPexilRenderer2D::addPolygon(const Array<Vec2>&, const Optional<Float2>&, const Array<uint32_t>&,
                                  std::span<const Color>, int32_t) {}
void IPexilRenderer2D::addTexturedQuad(const Texture&, const FloatQuad&, const FloatRect&, const Color&) {}
void IPexilRenderer2D::addTexturedVerticesRange(const Optional<Texture>&, const VertexList2D&, uint32_t, uint32_t,
                                                const Optional<Vec2>&, const Optional<Color>&) {}
const Texture& IPexilRenderer2D::getCircleTexture() { return NullTexture(); }
const Texture& IPexilRenderer2D::getBoxShadowTexture() { return NullTexture(); }
void IPexilRenderer2D::beginOverlay() {}
// Null here, so a caller that wants the shape builder must test the pointer.
Shapes2D* IPexilRenderer2D::shapes() { return nullptr; }

// The object is only constructed; it has no device, layout or textures until init succeeds.
IPexilRenderer2D* IPexilRenderer2D::Create() { return new CD3D11Renderer2D(); }

// ---------------------------------------------------------------------------
// The engine's device link.

gpu::DeviceContext* EngineGpuContext2D::context() {
    // A missing graphics component or device gives null, and replay then skips all GPU work.
    IPexilGraphics* graphics = Graphics();
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    return device ? device->context() : nullptr;
}
void EngineGpuContext2D::setInputLayout(const InputLayout& layout) { PexilEngine::GetInputLayout()->set(layout); }
void EngineGpuContext2D::setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) {
    PexilEngine::GetShader()->setConstantBuffer(stage, slot, buffer);
}
void EngineGpuContext2D::updateConstantBuffer(ConstantBufferBase& buffer, const void* data, uint32_t size) {
    buffer.update(data, size);
}
// Graphics() is used unchecked here and in the functions below. replay calls them only after
// context() gave a non-null pointer, which already needs the graphics component.
Size EngineGpuContext2D::targetSize() { return Graphics()->getRenderTarget()->getSize(); }
void EngineGpuContext2D::bindScene2D() { Graphics()->getRenderTarget()->bindScene2D(); }
Size EngineGpuContext2D::textureSize(uint32_t id) { return PexilEngine::GetTexture()->getSize(id); }
void EngineGpuContext2D::bindRenderTexture(uint32_t id, const Size& size) {
    // Unlike the scene, a texture target is bound without a depth buffer.
    Graphics()->getRenderTarget()->bindTexture(PexilEngine::GetTexture()->getRTV(id), size);
}
void EngineGpuContext2D::setBlendState(BlendState state) { Graphics()->getBlendState()->set(state); }
void EngineGpuContext2D::setRasterizerState(RasterizerState state) { Graphics()->getRasterizerState()->set(state); }
void EngineGpuContext2D::setScissorRect(const Rect& rect) { Graphics()->getRasterizerState()->setScissorRect(rect); }
void EngineGpuContext2D::setDepthStencilState(DepthStencilState state) {
    Graphics()->getDepthStencilState()->set(state);
}
void EngineGpuContext2D::setStencilValue(uint8_t value) { Graphics()->getDepthStencilState()->setStencilValue(value); }
void EngineGpuContext2D::setSampler(ShaderStage stage, uint32_t slot, SamplerState state) {
    // Anything but Vertex is treated as Pixel; replay passes just these two stages.
    if (stage == ShaderStage::Vertex)
        Graphics()->getSamplerState()->setVS(slot, state);
    else
        Graphics()->getSamplerState()->setPS(slot, state);
}
void EngineGpuContext2D::setTexture(ShaderStage stage, uint32_t slot, uint32_t id) {
    if (stage == ShaderStage::Vertex)
        PexilEngine::GetTexture()->setVS(slot, id);
    else
        PexilEngine::GetTexture()->setPS(slot, id);
}
void EngineGpuContext2D::setEngineVS(uint32_t index) { PexilEngine::GetShader()->setEngineVS(index); }
void EngineGpuContext2D::setEnginePS(uint32_t index) { PexilEngine::GetShader()->setEnginePS(index); }
void EngineGpuContext2D::setVS(uint32_t id) { PexilEngine::GetShader()->setVS(id); }
void EngineGpuContext2D::setPS(uint32_t id) { PexilEngine::GetShader()->setPS(id); }
void EngineGpuContext2D::drawIndexed(uint32_t count, uint32_t start, int32_t baseVertex) {
    if (gpu::DeviceContext* c = context()) c->DrawIndexed(count, start, baseVertex);
}
void EngineGpuContext2D::addDrawCalls(int32_t count) {
    // The profiler is optional, so counting is dropped when there is none.
    if (IPexilProfiler* profiler = PexilEngine::GetProfiler()) profiler->add2DDrawCalls(count);
}

// ---------------------------------------------------------------------------
// CD3D11Renderer2D

CD3D11Renderer2D::CD3D11Renderer2D()
    : layout_(0), nullLayout_(0), shapes_(batch_, commands_, circleTexture_, boxShadowTexture_, nullptr) {
    // The same constant is the number of bytes each upload reads from the eight floats of
    // SpriteTransform, so it must not exceed 32.
    spriteConstants_.setSize(kSpriteConstantSize);
}

CD3D11Renderer2D::~CD3D11Renderer2D() = default;

bool CD3D11Renderer2D::init() {
    IPexilGraphics* graphics = Graphics();
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    D3D11RenderTarget* targets = graphics ? graphics->getRenderTarget() : nullptr;
    // Both are needed: the device to create the buffers and the render targets to know which
    // texture is the scene.
    if (!device || !targets) return false;
    return init(device->device(), device->context(), targets->scene2D());
}

bool CD3D11Renderer2D::init(gpu::Device* device, gpu::DeviceContext* context, const Texture& sceneTarget) {
    device_ = device;
    context_ = context;
    // The stored handle serves replay, which compares its id to recognise the scene, and each
    // reset of the command list. A resize keeps the id, so the handle stays good.
    sceneTarget_ = sceneTarget;

    const auto elements = Vertex2DLayout();
    // Built against the same engine shader that replay selects for VSKind2D::Sprite. An id of 0
    // means the layout could not be made.
    layout_ = InputLayout(elements, PexilEngine::GetShader()->getEngineVS(0));
    if (layout_.id() == 0) return false;

    {
        // The archive lives only in this scope and is gone once both textures are made.
        const FileArchive archive{FilePath(kArchivePath)};
        if (!archive.isOpened()) return Fail(u"テクスチャアセットが見つかりませんでした。");
        circleTexture_ = MakeCircleTexture(archive);
        if (circleTexture_.isEmpty()) return Fail(u"円テクスチャが見つかりませんでした。");
        boxShadowTexture_ = MakeBoxShadowTexture(archive);
        if (boxShadowTexture_.isEmpty()) return Fail(u"Box-shadow テクスチャが見つかりませんでした。");
    }

    if (!batch_.init(device)) return false;
    // Done last, so the list starts with the scene as its render target once everything it needs
    // exists.
    commands_.reset(sceneTarget_);
    return true;
}

void CD3D11Renderer2D::flush() {
    // The link has no state to keep between frames, so a fresh one serves each flush. replay takes
    // the interface, which lets another implementation receive the same calls.
    EngineGpuContext2D gpu;
    replay(gpu);
}

void CD3D11Renderer2D::writeSpriteConstants(GpuContext2D& gpu, const Mat3x2& transform, uint16_t depth, float sx,
                                            float sy) {
    // Transform, depth and target scale share one constant buffer, so a change to any of them
    // rewrites all eight floats from the current values.
    spriteConstantData_ = SpriteTransform(transform, depth, sx, sy);
    gpu.updateConstantBuffer(spriteConstants_, spriteConstantData_.data(), kSpriteConstantSize);
}

void CD3D11Renderer2D::replay(GpuContext2D& gpu) {
    gpu::DeviceContext* context = gpu.context();
    int32_t drawCalls = 0;
    // Without a context the loop is skipped, but the list and the batch are still reset below, so
    // they do not grow from frame to frame.
    if (context) {
        gpu.setInputLayout(layout_);
        gpu.setConstantBuffer(ShaderStage::Vertex, 0, spriteConstants_);
        const Size targetSize = gpu.targetSize();
        const float width = float(targetSize.x), height = float(targetSize.y);

        // Sets the batch's buffers for the Draw commands; DrawNullQuads replaces them for a moment
        // and must put them back.
        batch_.bind(context);
        uint32_t baseVertex = 0, startIndex = 0;
        // Draws are made only from a sub-batch that reached the GPU: those of
        // a sub-batch whose buffers could not be mapped are skipped.
        bool uploaded = false;
        gpu.bindScene2D();

        // Running values behind the sprite constants. Each command changes one of them and the
        // constants are then written from all, so they must survive from one command to the next.
        Mat3x2 transform = Mat3x2::Identity();
        uint16_t depth = 0;
        bool stencilOnly = false;
        // Two clip units span the target. The vertical scale is negative because pixel rows count
        // downwards while clip space points up.
        float sx = 2.0f / width, sy = -2.0f / height;
        // Textures bound by the replay, rebound after a render-target switch
        // (binding a target empties the first texture slots).
        std::array<uint32_t, Renderer2DCommandList::kSlots> vsTextures{}, psTextures{};
        const uint32_t sceneId = sceneTarget_.id();
        // CustomConstant commands do not name their buffer; they take the entries of
        // constantBuffers() one after another, in command order.
        size_t constantIndex = 0;
        const auto& constantBuffers = commands_.constantBuffers();

        for (const Renderer2DCommand& c : commands_.commands()) {
            const auto& a = c.args;
            switch (c.type) {
                case Type::Null: break;
                case Type::NextBatch: {
                    // Uploads the next sub-batch and takes over where it landed. Draws that follow
                    // use these positions, so this command must come before the draws of its
                    // sub-batch.
                    const Renderer2DBatch::UploadResult r = batch_.upload(context);
                    baseVertex = r.baseVertexLocation;
                    startIndex = r.startIndexLocation;
                    uploaded = r.uploaded;
                    break;
                }
                case Type::Draw:
                    // startIndex is not advanced here; the next NextBatch sets it anew anyway.
                    if (!uploaded) break;
                    gpu.drawIndexed(a[0], startIndex, int32_t(baseVertex));
                    // Draws of a sub-batch lie back to back in the index buffer. If it starts at
                    // 30, a draw of 6 reads 30 to 35 and the next one starts at 36.
                    startIndex += a[0];
                    ++drawCalls;
                    break;
                case Type::DrawNullQuads:
                    // Uses the quad index buffer with a layout that has no elements, so the vertex
                    // shader gets no vertex data from buffers. It does not depend on an uploaded
                    // sub-batch. The batch's buffers and the sprite layout are restored at once,
                    // since the next Draw expects them.
                    batch_.bindQuadIndexBuffer(context);
                    gpu.setInputLayout(nullLayout_);
                    gpu.drawIndexed(a[0], 0, 0);
                    batch_.bind(context);
                    gpu.setInputLayout(layout_);
                    break;
                case Type::Transform:
                    transform = TransformOf(c);
                    writeSpriteConstants(gpu, transform, depth, sx, sy);
                    break;
                case Type::DepthValue:
                    // Unsigned on purpose: -1 is depth 1.
                    depth = uint16_t(a[0]);
                    writeSpriteConstants(gpu, transform, depth, sx, sy);
                    break;
                case Type::BlendState: gpu.setBlendState(BlendState(a[0])); break;
                case Type::RasterizerState: gpu.setRasterizerState(RasterizerOf(c)); break;
                case Type::DepthStencilState: {
                    const DepthStencilState state(a[0], a[1]);
                    gpu.setDepthStencilState(state);
                    // Remembered for the next PSKind command. A new depth-stencil state alone does
                    // not exchange the pixel shader already bound.
                    stencilOnly = state.stencilOnly();
                    break;
                }
                case Type::StencilValue: gpu.setStencilValue(uint8_t(a[0])); break;
                case Type::ScissorRect:
                    gpu.setScissorRect({int32_t(a[0]), int32_t(a[1]), int32_t(a[2]), int32_t(a[3])});
                    break;
                // Sampler commands hold the packed state in arguments 0 and 1 and the slot in
                // argument 2.
                case Type::VSSampler: gpu.setSampler(ShaderStage::Vertex, a[2], SamplerOf(c)); break;
                case Type::PSSampler: gpu.setSampler(ShaderStage::Pixel, a[2], SamplerOf(c)); break;
                case Type::VSTexture:
                    // A slot beyond the table is still passed on, but it is not remembered for
                    // rebinding.
                    if (a[1] < vsTextures.size()) vsTextures[a[1]] = a[0];
                    gpu.setTexture(ShaderStage::Vertex, a[1], a[0]);
                    break;
                case Type::PSTexture:
                    if (a[1] < psTextures.size()) psTextures[a[1]] = a[0];
                    gpu.setTexture(ShaderStage::Pixel, a[1], a[0]);
                    break;
                case Type::RenderTarget: {
                    const uint32_t id = a[0];
                    // The scene is recognised by id and goes through its own bind, which also
                    // brings back its depth buffer and its size.
                    if (id == sceneId) {
                        gpu.bindScene2D();
                        sx = 2.0f / width;
                        sy = -2.0f / height;
                    } else {
                        // The scale must follow the new target: at 256 pixels wide sx is 2 / 256 =
                        // 0.0078125. Keeping the scene's scale would draw at the wrong size.
                        const Size size = gpu.textureSize(id);
                        gpu.bindRenderTexture(id, size);
                        sx = 2.0f / float(size.x);
                        sy = -2.0f / float(size.y);
                    }
                    // The texture now drawn into is not sampled at the same time.
                    for (uint32_t slot = 0; slot < Renderer2DCommandList::kSlots; ++slot) {
                        // Id 0 marks a slot the replay has not filled. The bind above emptied the
                        // slots of both stages, so this must come after it.
                        if (vsTextures[slot] != 0 && vsTextures[slot] != id)
                            gpu.setTexture(ShaderStage::Vertex, slot, vsTextures[slot]);
                        if (psTextures[slot] != 0 && psTextures[slot] != id)
                            gpu.setTexture(ShaderStage::Pixel, slot, psTextures[slot]);
                    }
                    // The scale has changed even though transform and depth have not, so the
                    // constants are rewritten.
                    writeSpriteConstants(gpu, transform, depth, sx, sy);
                    break;
                }
                case Type::VSKind:
                    // Other kinds leave the vertex shader as it is; a custom one arrives as a
                    // CustomVS command.
                    if (VSKind2D(a[0]) == VSKind2D::Sprite) gpu.setEngineVS(0);
                    break;
                case Type::PSKind: {
                    // The choice depends on the kind and on the latest depth-stencil state, so
                    // that state must be replayed before this command.
                    const int32_t index = EnginePixelShaderOf(PSKind2D(a[0]), stencilOnly);
                    if (index >= 0) gpu.setEnginePS(uint32_t(index));
                    break;
                }
                case Type::CustomVS: gpu.setVS(a[0]); break;
                case Type::CustomPS: gpu.setPS(a[0]); break;
                case Type::CustomConstant: {
                    if (constantIndex >= constantBuffers.size()) break;
                    // The index moves on before the range is checked, so a skipped upload does not
                    // shift the buffers of later commands.
                    ConstantBufferBase buffer = constantBuffers[constantIndex++];
                    gpu.setConstantBuffer(ShaderStage(a[0]), a[1], buffer);
                    // Offset and size count 16-byte units: 3 and 2 mean bytes 48 to 79, so at
                    // least 80 bytes must be stored. The 64-bit product matters, as an offset of
                    // 0x10000000 times 16 would wrap to 0 in 32 bits and pass the check.
                    const uint64_t begin = uint64_t(a[2]) * 16, size = uint64_t(a[3]) * 16;
                    if (begin + size <= commands_.constantSize())
                        gpu.updateConstantBuffer(buffer, commands_.constantData() + begin, uint32_t(size));
                    break;
                }
            }
        }
    }
    // The commands refer to sub-batches of the batch, so after a replay both are emptied together,
    // whether or not anything was drawn.
    commands_.reset(sceneTarget_);
    batch_.reset();
    gpu.addDrawCalls(drawCalls);
}

// Resets only the command list; the vertices collected in batch_ are not touched.
void CD3D11Renderer2D::resetCommands() { commands_.reset(sceneTarget_); }

// The state setters only record into the command list, and the getters read the list's current
// state, not the GPU's. A value set here is therefore visible at once but reaches the device at
// the next replay.
void CD3D11Renderer2D::setTransform(const Mat3x2& transform) { commands_.setTransform(transform); }
Mat3x2 CD3D11Renderer2D::getTransform() { return commands_.transform(); }
void CD3D11Renderer2D::setDepthValue(int16_t value) { commands_.setDepthValue(value); }
int16_t CD3D11Renderer2D::getDepthValue() { return commands_.depthValue(); }
float CD3D11Renderer2D::getTransformScale() { return commands_.transformScale(); }
void CD3D11Renderer2D::setBlendState(const BlendState& state) { commands_.setBlendState(state); }
BlendState CD3D11Renderer2D::getBlendState() { return commands_.blendState(); }
void CD3D11Renderer2D::setRasterizerState(const RasterizerState& state) { commands_.setRasterizerState(state); }
RasterizerState CD3D11Renderer2D::getRasterizerState() { return commands_.rasterizerState(); }
void CD3D11Renderer2D::setDepthStencilState(const DepthStencilState& state) { commands_.setDepthStencilState(state); }
DepthStencilState CD3D11Renderer2D::getDepthStencilState() { return commands_.depthStencilState(); }
void CD3D11Renderer2D::setStencilValue(uint8_t value) { commands_.setStencilValue(value); }
uint8_t CD3D11Renderer2D::getStencilValue() { return commands_.stencilValue(); }

void CD3D11Renderer2D::setSamplerState(ShaderStage stage, uint32_t slot, const SamplerState& state) {
    // Stages other than vertex and pixel are ignored.
    if (stage == ShaderStage::Vertex)
        commands_.setVSSampler(slot, state);
    else if (stage == ShaderStage::Pixel)
        commands_.setPSSampler(slot, state);
}

SamplerStates2D CD3D11Renderer2D::getSamplerStates(ShaderStage stage) {
    // Here every stage but Vertex gets the pixel samplers, as there is no empty answer to give.
    return stage == ShaderStage::Vertex ? commands_.vsSamplers() : commands_.psSamplers();
}

void CD3D11Renderer2D::setScissorRect(const Rect& rect) { commands_.setScissorRect(rect); }
Rect CD3D11Renderer2D::getScissorRect() { return commands_.scissorRect(); }

void CD3D11Renderer2D::setTexture(ShaderStage stage, uint32_t slot, const Texture& texture) {
    if (stage == ShaderStage::Vertex)
        commands_.setVSTexture(slot, texture);
    else if (stage == ShaderStage::Pixel)
        commands_.setPSTexture(slot, texture);
}

void CD3D11Renderer2D::setRenderTarget(const Texture& texture) { commands_.setRenderTarget(texture); }
Texture CD3D11Renderer2D::getRenderTarget() { return commands_.renderTarget(); }
bool CD3D11Renderer2D::setCustomVS(const VertexShader& shader) { return commands_.setCustomVS(shader); }
void CD3D11Renderer2D::resetCustomVS() { commands_.resetCustomVS(); }

bool CD3D11Renderer2D::drawNullQuadsTextured(uint32_t count, const Texture& texture) {
    // Tested before anything is recorded, so a refused call leaves the texture in slot 0
    // unchanged.
    if (count > kMaxNullQuads) return false;
    commands_.setPSTexture(0, texture);
    // Six indices make the two triangles of a quad, so 10 quads record a count of 60. The texture
    // has to be set first, because the draw uses the state recorded before it.
    return commands_.pushDrawNullQuads(count * 6, PSKind2D::Textured);
}

bool CD3D11Renderer2D::drawNullQuads(uint32_t count) {
    if (count > kMaxNullQuads) return false;
    // The Shape kind selects the untextured pixel shader, so no texture is recorded.
    return commands_.pushDrawNullQuads(count * 6, PSKind2D::Shape);
}

bool CD3D11Renderer2D::setCustomPS(const PixelShader& shader) { return commands_.setCustomPS(shader); }
void CD3D11Renderer2D::resetCustomPS() { commands_.resetCustomPS(); }

void CD3D11Renderer2D::setConstant(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer,
                                   const void* data, uint32_t count) {
    // Nothing is uploaded here. The replay sends the bytes out of the list's own constant storage
    // when it reaches the command.
    commands_.setConstant(stage, slot, buffer, data, count);
}

void CD3D11Renderer2D::addTriangleColors(const Triangle& triangle, const Color& c0, const Color& c1,
                                         const Color& c2) {
    // shapes_ was constructed over batch_ and commands_, so shapes and state changes go into the
    // same list and keep the order of the calls.
    shapes_.addTriangleColors(triangle, c0, c1, c2);
}
void CD3D11Renderer2D::addTriangle(const Triangle& triangle, const Color& color) {
    shapes_.addTriangle(triangle, color);
}
void CD3D11Renderer2D::addLine(const Float2& begin, const Float2& end, float thickness, const Color& beginColor,
                               const Color& endColor) {
    shapes_.addLine(begin, end, thickness, beginColor, endColor);
}
void CD3D11Renderer2D::addRectColors(const FloatRect& rect, const Color& topLeft, const Color& topRight,
                                     const Color& bottomRight, const Color& bottomLeft) {
    shapes_.addRectColors(rect, topLeft, topRight, bottomRight, bottomLeft);
}
void CD3D11Renderer2D::addRect(const FloatRect& rect, const Color& color) { shapes_.addRect(rect, color); }
void CD3D11Renderer2D::addRectFrame(const FloatRect& rect, float thickness, const Color& color) {
    shapes_.addRectFrame(rect, thickness, color);
}
void CD3D11Renderer2D::addCircle(const Float2& center, float r, int32_t mode, const Color& color) {
    shapes_.addCircle(center, r, mode, color);
}
void CD3D11Renderer2D::addCircleTextured(const Float2& center, float r, const Color& color) {
    shapes_.addCircleTextured(center, r, color);
}
void CD3D11Renderer2D::addCircleFrame(const Float2& center, float r, float t, const Color& color) {
    shapes_.addCircleFrame(center, r, t, color);
}
void CD3D11Renderer2D::addCirclePie(const Float2& center, float r, float start, float angle, const Color& color) {
    shapes_.addCirclePie(center, r, start, angle, color);
}
void CD3D11Renderer2D::addCircleArc(const Float2& center, float r, float start, float angle, float t,
                                    const Color& color) {
    shapes_.addCircleArc(center, r, start, angle, t, color);
}
void CD3D11Renderer2D::addEllipse(const Float2& center, float rx, float ry, const Color& color) {
    shapes_.addEllipse(center, rx, ry, color);
}
void CD3D11Renderer2D::addEllipseFrame(const Float2& center, float rx, float ry, float t, const Color& color) {
    shapes_.addEllipseFrame(center, rx, ry, t, color);
}
void CD3D11Renderer2D::addQuadColors(const FloatQuad& quad, const Color& c0, const Color& c1, const Color& c2,
                                     const Color& c3) {
    shapes_.addQuadColors(quad, c0, c1, c2, c3);
}
void CD3D11Renderer2D::addQuad(const FloatQuad& quad, const Color& color) { shapes_.addQuad(quad, color); }
void CD3D11Renderer2D::addLineString(const Vec2* points, uint32_t count, const Optional<Float2>& offset,
                                     float thickness, const Color& color, bool closed) {
    shapes_.addLineString(points, count, offset, thickness, color, closed);
}
void CD3D11Renderer2D::addPolygonIndirect(const Array<const Vec2*>& points, const Optional<Float2>& offset,
                                          const Array<uint32_t>& indices, std::span<const Color> colors,
                                          int32_t colorMode) {
    shapes_.addPolygonIndirect(points, offset, indices, colors, colorMode);
}
void CD3D11Renderer2D::addPolygon(const Array<Vec2>& points, const Optional<Float2>& offset,
                                  const Array<uint32_t>& indices, std::span<const Color> colors, int32_t colorMode) {
    shapes_.addPolygon(points, offset, indices, colors, colorMode);
}
void CD3D11Renderer2D::addTexturedQuad(const Texture& texture, const FloatQuad& quad, const FloatRect& uv,
                                       const Color& color) {
    shapes_.addTexturedQuad(texture, quad, uv, color);
}
void CD3D11Renderer2D::addTexturedRect(const Texture& texture, const FloatRect& edges, const FloatRect& uv,
                                       const Color& color) {
    shapes_.addTexturedRect(texture, edges, uv, color);
}
void CD3D11Renderer2D::addTexturedVerticesRange(const Optional<Texture>& texture, const VertexList2D& list,
                                                uint32_t firstIndex, uint32_t indexCount,
                                                const Optional<Vec2>& offset, const Optional<Color>& color) {
    // The shape builder works in floats, so the double offset is narrowed here; without an offset
    // or a colour the absence is passed on.
    shapes_.addTexturedVerticesRange(texture, list, firstIndex, indexCount, ToFloat2(offset), color);
}
void CD3D11Renderer2D::addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list,
                                           const Optional<Vec2>& offset, const Optional<Color>& color) {
    shapes_.addTexturedVertices(texture, list, ToFloat2(offset), color);
}

void CD3D11Renderer2D::beginOverlay() {
    // Custom shaders or a texture target left set by the program would otherwise apply to the
    // overlay as well. Blending, transform and the other states remain, and ApplyRenderState2D can
    // set those.
    commands_.resetCustomVS();
    commands_.resetCustomPS();
    commands_.setRenderTarget(sceneTarget_);
}

// ---------------------------------------------------------------------------
// Drawing through the engine pointer.

namespace {
IPexilRenderer2D* Renderer() { return PexilEngine::GetRenderer2D(); }
}  // namespace

RenderState2D CaptureRenderState2D() {
    // The pointer is not tested, so a renderer must exist; the plain interface object is enough
    // and yields its defaults. Textures, custom shaders, constants and the render target are not
    // part of what is saved.
    IPexilRenderer2D* r = Renderer();
    RenderState2D state;
    state.transform = r->getTransform();
    state.blend = r->getBlendState();
    state.rasterizer = r->getRasterizerState();
    state.depthStencil = r->getDepthStencilState();
    state.scissor = r->getScissorRect();
    state.vsSamplers = r->getSamplerStates(ShaderStage::Vertex);
    state.psSamplers = r->getSamplerStates(ShaderStage::Pixel);
    state.stencilValue = r->getStencilValue();
    state.depthValue = r->getDepthValue();
    return state;
}

void ApplyRenderState2D(const RenderState2D& state) {
    // Restoring goes through the ordinary setters, so it is recorded among the draws: shapes added
    // before this call keep the earlier state and those added after it get this one.
    IPexilRenderer2D* r = Renderer();
    r->setTransform(state.transform);
    r->setBlendState(state.blend);
    r->setRasterizerState(state.rasterizer);
    r->setDepthStencilState(state.depthStencil);
    r->setScissorRect(state.scissor);
    r->setStencilValue(state.stencilValue);
    // All eight slots of each stage are written, including unchanged ones, so no sampler set since
    // the capture is left behind.
    for (uint32_t slot = 0; slot < kSamplerSlots2D; ++slot)
        r->setSamplerState(ShaderStage::Vertex, slot, state.vsSamplers[slot]);
    for (uint32_t slot = 0; slot < kSamplerSlots2D; ++slot)
        r->setSamplerState(ShaderStage::Pixel, slot, state.psSamplers[slot]);
    r->setDepthValue(state.depthValue);
}

}  // namespace pex

/*
 * Records meshes, billboards and lines and replays them in order into the 3D scene target. Camera,
 * fog, ambient colour, lights and viewport are commands too, so a draw is shaded with the values
 * that stood when it was recorded, not with the frame's last ones. During flush they are gathered
 * in CPU copies of two constant buffers, which are uploaded again on each change. Instances and
 * line vertices live in separate buffers, filled while recording and uploaded batch by batch
 * during replay. init must succeed before recording starts, and flush ends by seeding the next
 * frame with the current state.
 */
#include "render3d/ForwardRenderer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/OnceIds.hpp"

namespace pex {

namespace {

// LightGPU's type takes a raw word, so the mark of a point light is written as the bits of a
// float; an integer 1 would be a different bit pattern.
constexpr uint32_t kPointTypeWord = 0x3F800000;  // 1.0f

Float4 ToFloat4(const ColorF& c) { return {float(c.r), float(c.g), float(c.b), float(c.a)}; }
Float3 ToFloat3(const Vec3& v) { return {float(v.x), float(v.y), float(v.z)}; }

// The line input layout: position and an 8-bit RGBA colour per vertex in slot 0.
std::array<InputElementDesc, 2> LineInputElements() {
    // These are DXGI_FORMAT numbers. The position takes three 4-byte floats, which puts the colour
    // at byte offset 12 below.
    constexpr uint32_t kFloat3 = 6, kUnorm8x4 = 28;
    return {{
        {"POSITION", 0, kFloat3, 0, 0, 0, 0},
        {"COLOR", 0, kUnorm8x4, 0, 12, 0, 0},
    }};
}

}  // namespace

// An off light gives the default record. A directional light puts its direction, as given, into
// the position field and leaves type at its default; whatever is neither off nor directional is
// packed as a point light.
LightGPU MakeLightGPU(const Light& light) {
    LightGPU out;
    if (light.type == int32_t(LightType::Off)) return out;
    const Float4 diffuse = ToFloat4(light.diffuse);
    std::memcpy(out.diffuseColor, &diffuse, sizeof diffuse);
    if (light.type == int32_t(LightType::Directional)) {
        out.position[0] = float(light.direction.x);
        out.position[1] = float(light.direction.y);
        out.position[2] = float(light.direction.z);
        return out;
    }
    out.position[0] = float(light.position.x);
    out.position[1] = float(light.position.y);
    out.position[2] = float(light.position.z);
    out.type = kPointTypeWord;
    out.attenuation[0] = float(light.attenuation.x);
    out.attenuation[1] = float(light.attenuation.y);
    out.attenuation[2] = float(light.attenuation.z);
    return out;
}

// Builds a world matrix that turns a flat mesh towards the camera. With row vectors, the first two
// rows of the inverse view are the camera's right and up axes in world space, and the last row is
// the translation. For size (2, 3) and w = 1, the mesh corner (0.5, 0.5, 0) lands at position + 1
// right + 1.5 up.
Mat4x4 BillboardMatrix(const Mat4x4& inverseView, const Billboard& billboard) {
    Mat4x4 m = inverseView;
    for (int c = 0; c < 4; ++c) {
        m.m[0][c] *= billboard.size.x;
        m.m[1][c] *= billboard.size.y;
    }
    m.m[3][0] = billboard.position.x;
    m.m[3][1] = billboard.position.y;
    m.m[3][2] = billboard.position.z;
    m.m[3][3] = billboard.position.w;
    return m;
}

// A height of 0 keeps the earlier value: 640 x 480 gives 1.333, and a following 640 x 0 still
// does.
double ViewportAspect(int32_t width, int32_t height, double previous) {
    // In double: an integer quotient would make 640 x 480 square.
    return height != 0 ? double(width) / double(height) : previous;
}

IForwardRenderer* IForwardRenderer::Create() { return new CD3D11ForwardRenderer(); }

const Camera& IForwardRenderer::getCamera() {
    static const Camera camera;
    return camera;
}

const ViewProjectionMatrices& IForwardRenderer::getMatrices() {
    static const ViewProjectionMatrices matrices{Mat4x4::Identity(), Mat4x4::Identity()};
    return matrices;
}

Renderer3DListConfig CD3D11ForwardRenderer::ListConfig() {
    Renderer3DListConfig c;
    c.types = {NextInstanceBatch, CameraCommand, MeshCommand, Draw, BlendStateCommand};
    c.kinds = {kUserVS, kNoVS, kUserPS, kNoPS};
    c.defaultBlend = BlendStatePreset::Default;
    c.refusals = {u"ForwardRenderer", kOnceForwardConstant, kOnceForwardCustomVS, kOnceForwardCustomPS};
    return c;
}

CD3D11ForwardRenderer::CD3D11ForwardRenderer() : CD3D11ForwardRenderer(std::make_unique<D3D11Renderer3DDevice>()) {}

CD3D11ForwardRenderer::CD3D11ForwardRenderer(std::unique_ptr<IRenderer3DDevice> device)
    : Renderer3DStates(ListConfig()),
      device_(std::move(device)),
      ambient_(ToLinear({0.1, 0.1, 0.1, 1}, 1.0f)),
      instances_(u"ForwardRenderer", kOnceForwardInstanceLimit),
      matrices_{Mat4x4::Identity(), Mat4x4::Identity()} {
    vscbMesh0_.setSize(sizeof(meshVS_));
    pscbMesh0_.setSize(sizeof(meshPS_));
    lights_.fill(Light::Off());
    lights_[0] = Light{};
    // lightGPU_ mirrors lights_ in packed form. The other slots need no call, as an off light
    // packs to the default record.
    lightGPU_[0] = MakeLightGPU(lights_[0]);
}

CD3D11ForwardRenderer::~CD3D11ForwardRenderer() = default;

bool CD3D11ForwardRenderer::init() {
    const auto meshElements = MeshInputElements();
    if (!device_->createInputLayout(meshElements, kFirstVS + kMeshVS, meshLayout_)) return false;
    const auto lineElements = LineInputElements();
    if (!device_->createInputLayout(lineElements, kFirstVS + kLineVS, lineLayout_)) return false;
    if (!instances_.init(*device_) || !lines_.init(*device_)) return false;
    resetCommands();
    return true;
}

void CD3D11ForwardRenderer::resetCommands() {
    Renderer3DCommandList& c = commands_;
    c.clear();
    c.pushKeptCamera();
    // Keeps the newest fog, which moves to index 0 and is what the FogCommand below refers to. The
    // list must not be empty here, or end() - 1 would be invalid.
    fogs_.erase(fogs_.begin(), fogs_.end() - 1);
    c.push(FogCommand, 0);
    c.push(AmbientColor, std::bit_cast<uint32_t>(ambient_.x), std::bit_cast<uint32_t>(ambient_.y),
           std::bit_cast<uint32_t>(ambient_.z), std::bit_cast<uint32_t>(ambient_.w));
    // Record i now holds light i, so the seeding commands can use the same number for slot and
    // record; later setLight calls append behind these.
    lightRecords_.assign(lightGPU_.begin(), lightGPU_.end());
    for (uint32_t i = 0; i < kLightSlots; ++i) c.push(LightCommand, i, i);
    c.pushStates();
    c.pushSamplers();
    c.resetTextures();
    c.resetVSKind();
    c.resetPSKind();
    c.resetMeshes();
    c.resetConstants();
    const Size size = device_->targetSize();
    viewport_ = {0, 0, size.x, size.y};
    // Pushed directly, because setViewport would skip a rectangle equal to viewport_ and the
    // cleared list would have none.
    pushViewport(viewport_);
    c.pushNextInstanceBatch();
    c.push(NextLineBatch);
    // The cleared list holds no layout command, so the first draw has to record one even if its
    // kind was the last one used.
    inputLayoutKind_ = kNoLayout;
    instances_.reset();
    lines_.reset();
}

void CD3D11ForwardRenderer::pushInputLayout(uint32_t kind) {
    if (inputLayoutKind_ == kind) return;
    inputLayoutKind_ = kind;
    commands_.push(InputLayoutCommand, kind);
}

// Negative coordinates survive the unsigned arguments: -10 travels as 4294967286 and flush casts
// it back to -10.
void CD3D11ForwardRenderer::pushViewport(const Rect& v) {
    commands_.push(Viewport, uint32_t(v.x), uint32_t(v.y), uint32_t(v.w), uint32_t(v.h));
}

// Clips the index range to the mesh, then reserves the instance before pushing any draw, so a
// failed reservation records no draw. Unlike the deferred renderer it keeps the colour's alpha.
void CD3D11ForwardRenderer::drawMesh(const Mesh& mesh, uint32_t startIndex, uint32_t indexCount,
                                     const Optional<Texture>& texture, const Mat4x4& world, const ColorF& color) {
    const uint32_t n = mesh.numIndices();
    if (startIndex >= n) return;
    indexCount = std::min(indexCount, n - startIndex);
    const int64_t slot = instances_.reserve(1, commands_);
    if (slot < 0) return;
    instances_.matrix(uint32_t(slot)) = world;
    instances_.color(uint32_t(slot)) = ToLinear(color, float(color.a));
    pushInputLayout(kMeshLayout);
    commands_.pushMesh(mesh);
    if (texture) {
        commands_.setTexture(ShaderStage::Pixel, 0, *texture);
        commands_.pushDraw(startIndex, indexCount, kMeshVS, kTexturedPS);
    } else {
        commands_.pushDraw(startIndex, indexCount, kMeshVS, kUntexturedPS);
    }
}

// Draws billboards start to start + count, clipped to the array: with 10 billboards, start 8 and
// count 5 draw 2. They face the camera that is current at this call; a later setCamera does not
// turn them.
void CD3D11ForwardRenderer::drawBillboards(const Mesh& mesh, const Array<Billboard>& billboards, uint32_t start,
                                           uint32_t count, const Optional<Texture>& texture) {
    const uint64_t n = billboards.size();
    if (n == 0 || start >= n) return;
    count = uint32_t(std::min<uint64_t>(count, n - start));
    // Every billboard draws the mesh's first six indices: a mesh with fewer
    // would be read past the end of its index buffer.
    if (count == 0 || mesh.numIndices() < kBillboardIndices) return;
    const Mat4x4 inverseView = getCamera().inverseViewMatrix();
    // One instanced draw per batch's worth: a batch never holds more
    // instances than the GPU ring.
    while (count > 0) {
        const uint32_t part = std::min(count, InstanceBuffer3D::kBatchSize);
        const int64_t slot = instances_.reserve(part, commands_);
        // Parts recorded before a failed reservation stay in the list and are still drawn.
        if (slot < 0) return;
        for (uint32_t k = 0; k < part; ++k) {
            const Billboard& b = billboards[start + k];
            instances_.matrix(uint32_t(slot) + k) = BillboardMatrix(inverseView, b);
            instances_.color(uint32_t(slot) + k) = b.color;
        }
        pushInputLayout(kMeshLayout);
        commands_.pushMesh(mesh);
        if (texture) commands_.setTexture(ShaderStage::Pixel, 0, *texture);
        commands_.pushDraw(0, kBillboardIndices, kBillboardVS, texture ? kTexturedPS : kUntexturedPS, false);
        commands_.addInstances(part);
        start += part;
        count -= part;
    }
}

void CD3D11ForwardRenderer::drawLine(const Vec3& begin, const Vec3& end, const Color colors[2]) {
    LineBuffer3D::Reservation room;
    if (!lines_.reserve(2, 2, room)) return;
    // The batch command must come before the DrawLines that uses it, since replay takes the buffer
    // offsets from the latest upload.
    if (room.newBatch) commands_.push(NextLineBatch);
    // Line colours go to the shader as given, not made linear: kept so, as
    // the forward renderer always sent them.
    room.vertices[0] = {ToFloat3(begin), colors[0]};
    room.vertices[1] = {ToFloat3(end), colors[1]};
    // Indices count from the start of the batch; the draw adds the batch's base vertex at replay.
    room.indices[0] = room.batchVertex;
    room.indices[1] = room.batchVertex + 1;
    pushInputLayout(kLineLayout);
    // Extends the previous draw when nothing was recorded in between, so three lines in a row
    // become one DrawLines of 6 indices. A new batch, camera or layout leaves another command at
    // the back and so starts a new draw. pushKinds stands first in the test because it has to run
    // in either case.
    if (!commands_.pushKinds(kLineVS, kLinePS) && commands_.back().type == DrawLines) {
        commands_.back().a0 += 2;
        return;
    }
    commands_.push(DrawLines, 2);
}

void CD3D11ForwardRenderer::resize(const Size& size) {
    aspect_ = ViewportAspect(size.x, size.y, aspect_);
    setViewport({0, 0, size.x, size.y});
    matrices_ = getCamera().matrices(aspect_);
}

// Affects the projection used at replay through the recorded command; aspect_ and matrices_ are
// left as they are.
void CD3D11ForwardRenderer::setViewport(const Rect& viewport) {
    if (viewport == viewport_) return;
    viewport_ = viewport;
    pushViewport(viewport);
}

void CD3D11ForwardRenderer::setCamera(const Camera& camera) {
    commands_.pushCamera(camera);
    matrices_ = camera.matrices(aspect_);
}

// Each call appends an entry instead of replacing one, so draws already recorded keep the fog they
// were given.
void CD3D11ForwardRenderer::setFog(const Fog& fog) {
    fogs_.push_back(fog);
    commands_.push(FogCommand, uint32_t(fogs_.size() - 1));
}

void CD3D11ForwardRenderer::setAmbientColor(const ColorF& color) {
    const Float4 linear = ToLinear(color, float(color.a));
    if (linear == ambient_) return;
    ambient_ = linear;
    commands_.push(AmbientColor, std::bit_cast<uint32_t>(linear.x), std::bit_cast<uint32_t>(linear.y),
                   std::bit_cast<uint32_t>(linear.z), std::bit_cast<uint32_t>(linear.w));
}

// The stored value is linear, so it is converted back and may differ from the colour that was set
// by rounding.
ColorF CD3D11ForwardRenderer::getAmbientColor() {
    return ColorF{ambient_.x, ambient_.y, ambient_.z, ambient_.w}.gammaCorrected(2.2);
}

void CD3D11ForwardRenderer::setLight(uint32_t index, const Light& light) {
    // Only four light slots exist; another index would write past them.
    if (index >= kLightSlots) return;
    lights_[index] = light;
    lightGPU_[index] = MakeLightGPU(light);
    // A new record per change leaves the earlier ones intact for draws already recorded. With four
    // slots seeded at reset, the first change in a frame becomes record 4.
    lightRecords_.push_back(lightGPU_[index]);
    commands_.push(LightCommand, index, uint32_t(lightRecords_.size() - 1));
}

Light CD3D11ForwardRenderer::getLight(uint32_t index) {
    return index < kLightSlots ? lights_[index] : Light::Off();
}

void CD3D11ForwardRenderer::flush() {
    IRenderer3DDevice& d = *device_;
    d.setConstantBuffer(ShaderStage::Vertex, 0, vscbMesh0_);
    d.setConstantBuffer(ShaderStage::Pixel, 0, pscbMesh0_);
    d.bindTarget(Renderer3DTarget::Scene3D);
    d.setTopology(gpu::PrimitiveTopology::TriangleList);
    instances_.bind(d);

    Camera camera;
    // A placeholder until the first Viewport command. The seeded camera comes before that command,
    // so its matrix is first built with aspect 1 and then rebuilt, still ahead of any draw.
    double aspect = 1.0;
    const auto uploadVS = [&] { d.updateConstantBuffer(vscbMesh0_, &meshVS_, sizeof(meshVS_)); };
    const auto uploadPS = [&] { d.updateConstantBuffer(pscbMesh0_, &meshPS_, sizeof(meshPS_)); };
    Renderer3DReplayState state;
    LineBuffer3D::UploadResult lineBatch;
    uint32_t lineStart = 0;
    uint32_t lineDraws = 0;
    MeshID mesh = 0;
    bool meshUnbound = false;  // a line draw took the mesh's input slot and index buffer
    for (const Renderer3DCommand& c : commands_.commands()) {
        switch (c.type) {
        case Null: break;
        case NextInstanceBatch: state.beginBatch(instances_.upload(d)); break;
        case NextLineBatch:
            lineBatch = lines_.upload(d);
            lineStart = lineBatch.startIndex;
            break;
        case CameraCommand:
            if (c.a0 < commands_.cameras().size()) camera = commands_.cameras()[c.a0];
            meshVS_.viewProjection = camera.viewProjectionMatrix(aspect);
            meshPS_.cameraPosition = ToFloat3(camera.eyePosition);
            uploadVS();
            uploadPS();
            break;
        case AmbientColor:
            meshVS_.ambientColor = {std::bit_cast<float>(c.a0), std::bit_cast<float>(c.a1),
                                    std::bit_cast<float>(c.a2), std::bit_cast<float>(c.a3)};
            uploadVS();
            break;
        case LightCommand:
            if (c.a0 < kLightSlots && c.a1 < lightRecords_.size()) {
                meshVS_.lights[c.a0] = lightRecords_[c.a1];
                uploadVS();
            }
            break;
        case FogCommand:
            if (c.a0 < fogs_.size()) {
                const Fog& fog = fogs_[c.a0];
                meshPS_.fogType = uint32_t(fog.type);
                meshPS_.fogParam = {float(fog.param[0]), float(fog.param[1]), float(fog.param[2]),
                                    float(fog.param[3])};
                meshPS_.fogColor = ToLinear(fog.color, float(fog.color.a));
                uploadPS();
            }
            break;
        case InputLayoutCommand:
            if (c.a0 == kMeshLayout) d.setInputLayout(meshLayout_);
            if (c.a0 == kLineLayout) d.setInputLayout(lineLayout_);
            break;
        case MeshCommand:
            mesh = c.a0;
            meshUnbound = false;
            commands_.replayCommon(c, d, state);
            break;
        case Draw:
            // A draw that follows lines without a new MeshCommand would otherwise read the line
            // buffers.
            if (meshUnbound) {
                d.bindMesh(mesh);
                meshUnbound = false;
            }
            commands_.replayCommon(c, d, state);
            break;
        case DrawLines:
            lines_.bind(d);
            d.setTopology(gpu::PrimitiveTopology::LineList);
            // A batch that could not be uploaded is not drawn from stale ring contents.
            if (lineBatch.uploaded) {
                d.drawIndexed(c.a0, lineStart, lineBatch.baseVertex);
                ++lineDraws;
            }
            // Advances even when the draw was skipped, so the position stays in step with the
            // recording. From start index 100, draws of 6 and 2 begin at 100 and 106.
            lineStart += c.a0;
            // Puts back the topology and instance buffer that mesh draws expect; the mesh itself
            // is bound again when a Draw needs it.
            d.setTopology(gpu::PrimitiveTopology::TriangleList);
            instances_.bind(d);
            meshUnbound = true;
            break;
        case VSKind:
            if (c.a0 <= kLineVS) d.setEngineVS(kFirstVS + c.a0);
            break;
        case PSKind:
            if (c.a0 <= kLinePS) d.setEnginePS(kFirstPS + c.a0);
            break;
        case Viewport: {
            const int32_t width = int32_t(c.a2), height = int32_t(c.a3);
            aspect = ViewportAspect(width, height, aspect);
            d.setViewport(int32_t(c.a0), int32_t(c.a1), width, height);
            // The projection depends on camera and aspect, so this case and CameraCommand both
            // rebuild it.
            meshVS_.viewProjection = camera.viewProjectionMatrix(aspect);
            uploadVS();
            break;
        }
        default: commands_.replayCommon(c, d, state); break;
        }
    }
    // Has to follow the loop, which still reads the commands, fogs and light records that this
    // call rewrites.
    resetCommands();
    d.addForwardDrawCalls(int32_t(state.draws + lineDraws));
}

}  // namespace pex

/*
 * Draws lit, fogged meshes in three steps that share one command list and the CPU copies of the
 * shader constants. Mesh and camera calls are recorded and take effect in order when flush replays
 * them. Lights, fog and ambient colour are plain state, so the values standing when
 * accumulateLights and finalize run apply to the whole frame. init must succeed before anything is
 * recorded, and the steps run as flush, accumulateLights, finalize.
 */
#include "render3d/DeferredRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/OnceIds.hpp"

namespace pex {

IDeferredRenderer* IDeferredRenderer::Create() { return new CD3D11DeferredRenderer(); }

const Camera& IDeferredRenderer::getCamera() {
    static const Camera camera;
    return camera;
}

const ViewProjectionMatrices& IDeferredRenderer::getMatrices() {
    static const ViewProjectionMatrices matrices = Camera{}.matrices(4.0 / 3.0);
    return matrices;
}

Renderer3DListConfig CD3D11DeferredRenderer::ListConfig() {
    Renderer3DListConfig c;
    c.types = {NextInstanceBatch, CameraCommand, MeshCommand, Draw, BlendStateCommand};
    c.kinds = {kUserVS, kNoVS, kUserPS, kNoPS};
    c.defaultBlend = BlendStatePreset::Opaque;
    c.refusals = {u"DeferredRenderer", kOnceDeferredConstant, kOnceDeferredCustomVS, kOnceDeferredCustomPS};
    return c;
}

CD3D11DeferredRenderer::CD3D11DeferredRenderer() : CD3D11DeferredRenderer(std::make_unique<D3D11Renderer3DDevice>()) {}

CD3D11DeferredRenderer::CD3D11DeferredRenderer(std::unique_ptr<IRenderer3DDevice> device)
    : Renderer3DStates(ListConfig()),
      device_(std::move(device)),
      instances_(u"DeferredRenderer", kOnceDeferredInstanceLimit),
      matrices_{Mat4x4::Identity(), Mat4x4::Identity()} {
    vscbMesh0_.setSize(sizeof(meshVS_));
    pscbMesh0_.setSize(sizeof(meshPS_));
    vscbLightAccumulation_.setSize(sizeof(lightVS_));
    pscbLightAccumulation_.setSize(sizeof(lightPS_));
    pscbFinalize_.setSize(sizeof(finalizePS_));
    lights_.fill(Light::Off());
}

CD3D11DeferredRenderer::~CD3D11DeferredRenderer() = default;

bool CD3D11DeferredRenderer::init() {
    const auto elements = MeshInputElements();
    if (!device_->createInputLayout(elements, kMeshVS, layout_)) return false;
    if (!instances_.init(*device_)) return false;
    resetCommands();
    lights_[0] = Light{};
    // The default camera's matrices are there from the start, so the mouse
    // ray is right before any camera is set.
    const Size size = device_->targetSize();
    // A target of height 0 has no usable aspect, so 4/3 stands in for it.
    matrices_ = commands_.lastCamera().matrices(size.y > 0 ? AspectOf(size) : 4.0 / 3.0);
    return true;
}

// Empties the recording and writes a full starting state at its head, so the next replay does not
// rely on what the last one left set. The batch command has to precede the draws, because flush
// uploads the instances when it meets that command.
void CD3D11DeferredRenderer::resetCommands() {
    Renderer3DCommandList& c = commands_;
    c.clear();
    c.pushKeptCamera();
    c.pushStates();
    c.pushSamplers();
    c.resetTextures();
    c.resetVSKind();
    c.resetPSKind();
    c.resetMeshes();
    c.resetConstants();
    c.pushNextInstanceBatch();
    instances_.reset();
}

// Writes one instance, then records the commands that draw it. The index range is clipped: with 36
// indices, start 30 and count 100 draw 6, and start 36 draws nothing. The early return also keeps
// n - startIndex from wrapping.
void CD3D11DeferredRenderer::drawMesh(const Mesh& mesh, uint32_t startIndex, uint32_t indexCount,
                                      const Optional<Texture>& texture, const Mat4x4& world, const ColorF& color) {
    // A mesh's index count never changes, and the mesh of the last Mesh
    // command is held until the reset: ask the mesh component once per mesh.
    if (mesh.id() != countedMesh_ || commands_.lastMeshId() != countedMesh_) {
        // The id alone is not enough: after a reset the mesh is no longer held, so the cached
        // count is not relied on.
        countedMesh_ = mesh.id();
        countedIndices_ = mesh.numIndices();
    }
    const uint32_t n = countedIndices_;
    if (startIndex >= n) return;
    indexCount = std::min(indexCount, n - startIndex);
    const int64_t slot = instances_.reserve(1, commands_);
    if (slot < 0) return;
    instances_.matrix(uint32_t(slot)) = world;
    // Runs of meshes in one colour convert it once. The stored alpha is 1 whatever color.a is,
    // which the members' initial pair already respects.
    if (!(color == lastColor_)) {
        lastColor_ = color;
        lastLinear_ = ToLinear(color, 1.0f);
    }
    instances_.color(uint32_t(slot)) = lastLinear_;
    commands_.pushMesh(mesh);
    if (texture) {
        commands_.setTexture(ShaderStage::Pixel, 0, *texture);
        commands_.pushDraw(startIndex, indexCount, kEngineVS, kTexturedPS);
    } else {
        commands_.pushDraw(startIndex, indexCount, kEngineVS, kUntexturedPS);
    }
}

// The recorded camera affects the draws that follow it at replay, whereas matrices_ changes at
// once for callers of getMatrices.
void CD3D11DeferredRenderer::setCamera(const Camera& camera) {
    commands_.pushCamera(camera);
    matrices_ = camera.matrices(device_->windowAspect());
}

void CD3D11DeferredRenderer::resize(const Size& size) { matrices_ = commands_.lastCamera().matrices(AspectOf(size)); }

void CD3D11DeferredRenderer::setLight(uint32_t index, const Light& light) {
    if (index < kLightSlots) lights_[index] = light;
}

Light CD3D11DeferredRenderer::getLight(uint32_t index) {
    return index < kLightSlots ? lights_[index] : Light::Off();
}

void CD3D11DeferredRenderer::flush() {
    IRenderer3DDevice& d = *device_;
    d.setInputLayout(layout_);
    d.setTopology(gpu::PrimitiveTopology::TriangleList);
    d.setConstantBuffer(ShaderStage::Vertex, 0, vscbMesh0_);
    d.setConstantBuffer(ShaderStage::Pixel, 0, pscbMesh0_);
    d.bindTarget(Renderer3DTarget::GBuffer);
    instances_.bind(d);

    const double aspect = d.windowAspect();
    const auto& cameras = commands_.cameras();
    Renderer3DReplayState state;
    for (const Renderer3DCommand& c : commands_.commands()) {
        switch (c.type) {
        case Null: break;
        case NextInstanceBatch: state.beginBatch(instances_.upload(d)); break;
        case CameraCommand: {
            if (c.a0 >= cameras.size()) break;
            const Camera& camera = cameras[c.a0];
            meshVS_ = camera.viewProjectionMatrix(aspect);
            meshPS_ = {float(camera.eyePosition.x), float(camera.eyePosition.y), float(camera.eyePosition.z), 0};
            d.updateConstantBuffer(vscbMesh0_, &meshVS_, sizeof(meshVS_));
            d.updateConstantBuffer(pscbMesh0_, &meshPS_, sizeof(meshPS_));
            break;
        }
        case VSKind:
            if (c.a0 == kEngineVS) d.setEngineVS(kMeshVS);
            break;
        case PSKind:
            if (c.a0 == kUntexturedPS) d.setEnginePS(kMeshPS);
            else if (c.a0 == kTexturedPS) d.setEnginePS(kTexturedMeshPS);
            break;
        default: commands_.replayCommon(c, d, state); break;
        }
    }
    // The loop reads the commands and cameras by reference, so the reset has to wait until it is
    // done.
    resetCommands();
    d.addDeferredDrawCalls(int32_t(state.draws));
}

// Type 2 gives 15; -1 and 5 give 13. Type 4 gives 17, directly below kFinalizePS, so raising
// kFogTypes without renumbering would select the finalize shader.
uint32_t CD3D11DeferredRenderer::LightShader(int32_t fogType) {
    return kLightPS + uint32_t(fogType >= 0 && fogType < kFogTypes ? fogType : 0);
}

// Packs the active lights without gaps, directional ones first, by walking the slots twice. A
// point light in slot 0 and directional lights in slots 1 and 2 become directional, directional,
// point, with numberOfDirectionalLights 2 and numberOfLights 3. A light has one type and both
// arrays hold 128 entries, so k cannot run past the end.
void CD3D11DeferredRenderer::packLights(const Camera& camera) {
    DeferredLightConstants& p = lightPS_;
    // Overwrites the previous call's entries, including the attenuation that the directional loop
    // does not write.
    std::fill(std::begin(p.lights), std::end(p.lights), DeferredLightGPU{});
    uint32_t k = 0, directional = 0;
    for (const Light& light : lights_) {
        if (light.type != int32_t(LightType::Directional)) continue;
        const Vec3 d = NormalizeOrZero(light.direction);
        p.lights[k].position = {float(d.x), float(d.y), float(d.z), 0};
        p.lights[k].diffuseColor = ToLinear(light.diffuse, 0);
        ++k;
        ++directional;
    }
    for (const Light& light : lights_) {
        if (light.type != int32_t(LightType::Point)) continue;
        p.lights[k].position = {float(light.position.x), float(light.position.y), float(light.position.z), 0};
        p.lights[k].diffuseColor = ToLinear(light.diffuse, 0);
        p.lights[k].attenuation = {float(light.attenuation.x), float(light.attenuation.y),
                                   float(light.attenuation.z), 0};
        ++k;
    }
    p.ambientColor = ToLinear(ambient_, 0);
    p.cameraPosition[0] = float(camera.eyePosition.x);
    p.cameraPosition[1] = float(camera.eyePosition.y);
    p.cameraPosition[2] = float(camera.eyePosition.z);
    p.numberOfDirectionalLights = directional;
    p.numberOfLights = k;
    p.fogParam = {float(fog_.param[0]), float(fog_.param[1]), float(fog_.param[2]), float(fog_.param[3])};
}

// Lights the whole target with one camera, the last one set, which is still there after flush has
// reset the list. A projected field of view of 90 degrees gives a tanHalfFOV of tan 45 = 1.
void CD3D11DeferredRenderer::accumulateLights() {
    IRenderer3DDevice& d = *device_;
    const Camera& camera = commands_.lastCamera();
    d.setEngineVS(kLightVS);
    d.setConstantBuffer(ShaderStage::Vertex, 0, vscbLightAccumulation_);
    lightVS_.viewMatrix = camera.viewMatrix();
    // The same field of view as the geometry pass's projection.
    lightVS_.tanHalfFOV = float(std::tan(ProjectedFovDegrees(camera.fovDegrees) * std::numbers::pi / 180.0 * 0.5));
    // The rays must match the projection they undo: the geometry pass builds
    // it at the window's aspect, not the back buffer's.
    lightVS_.viewAspect = ViewAspect(d.windowAspect());
    d.updateConstantBuffer(vscbLightAccumulation_, &lightVS_, sizeof(lightVS_));

    d.setConstantBuffer(ShaderStage::Pixel, 0, pscbLightAccumulation_);
    packLights(camera);
    d.setEnginePS(LightShader(fog_.type));
    d.updateConstantBuffer(pscbLightAccumulation_, &lightPS_, sizeof(lightPS_));
    d.drawLightAccumulation();
}

// Sets up the pixel stage but no vertex shader, so it belongs after accumulateLights, which does.
// The fog colour is made linear while its alpha passes through unchanged.
void CD3D11DeferredRenderer::finalize() {
    IRenderer3DDevice& d = *device_;
    d.setEnginePS(kFinalizePS);
    d.setConstantBuffer(ShaderStage::Pixel, 0, pscbFinalize_);
    finalizePS_ = ToLinear(fog_.color, float(fog_.color.a));
    d.updateConstantBuffer(pscbFinalize_, &finalizePS_, sizeof(finalizePS_));
    d.drawFinalize();
}

}  // namespace pex

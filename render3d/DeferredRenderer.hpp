#pragma once
// The deferred renderer (engine slot 44): lit, fogged meshes in three passes.
//
// During the frame every call only records (Renderer3DCommand.hpp,
// InstanceBuffer3D.hpp). The graphics component's render then replays the
// frame: flush draws every instance into the G-buffer, accumulateLights
// evaluates up to 128 lights, the ambient colour and the fog into the
// light-accumulation target, and finalize combines albedo and light into the
// 3D scene colour. The formulas are those of Lighting3D.hpp.
//
// Main thread only after start-up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Texture.hpp"
#include "render3d/InstanceBuffer3D.hpp"
#include "render3d/Lighting3D.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Renderer3DCommand.hpp"
#include "render3d/Renderer3DDevice.hpp"
#include "render3d/Renderer3DStates.hpp"

namespace pex {

class IDeferredRenderer : public IRenderer3DStates {
public:
    static IDeferredRenderer* Create();

    virtual bool init() = 0;
    // True when no instance was recorded since the last replay.
    virtual bool isEmpty() = 0;
    // The geometry pass, then the reset of the recording.
    virtual void flush() = 0;
    virtual void resetCommands() = 0;
    virtual void accumulateLights() = 0;
    virtual void finalize() = 0;
    virtual void resize(const Size& size) = 0;
    // The last camera (the default one until a camera is set) and its matrices
    // at the back buffer's aspect; the mouse ray goes through them.
    virtual const Camera& getCamera();
    virtual const ViewProjectionMatrices& getMatrices();
    // Edge filter of the 3D composition: 0 off, 1 fast (the default), others the best.
    virtual int32_t getAntiAliasing() { return 1; }

    // The application's 3D drawing interface. The defaults record nothing
    // (renderers that stand in for this one in tests).
    virtual void drawMesh(const Mesh&, uint32_t /*startIndex*/, uint32_t /*indexCount*/, const Optional<Texture>&,
                          const Mat4x4& /*world*/, const ColorF& /*color*/) {}
    virtual void setCamera(const Camera&) {}
    virtual void setFog(const Fog&) {}
    virtual Fog getFog() { return {}; }
    virtual void setAmbientColor(const ColorF&) {}
    virtual ColorF getAmbientColor() { return {}; }
    virtual void setLight(uint32_t /*index*/, const Light&) {}
    virtual Light getLight(uint32_t /*index*/) { return Light::Off(); }
    virtual void setAntiAliasing(int32_t) {}
};

// The light pass's pixel constants (std140 layout of the shaders).
struct DeferredLightGPU {
    Float4 position;  // directional: unit direction towards the light; point: position; w = 0
    Float4 diffuseColor;
    Float4 attenuation;
};
struct alignas(16) DeferredLightConstants {
    DeferredLightGPU lights[128];
    Float4 ambientColor;
    float cameraPosition[3];
    uint32_t numberOfDirectionalLights;
    uint32_t numberOfLights;
    uint32_t unused[3];
    Float4 fogParam;
};
static_assert(sizeof(DeferredLightGPU) == 48 && sizeof(DeferredLightConstants) == 6208);
static_assert(offsetof(DeferredLightConstants, ambientColor) == 6144 &&
              offsetof(DeferredLightConstants, numberOfDirectionalLights) == 6172 &&
              offsetof(DeferredLightConstants, fogParam) == 6192);

struct alignas(16) DeferredLightVSConstants {
    Mat4x4 viewMatrix;
    float tanHalfFOV;
    float viewAspect;
    float pad[2];
};
static_assert(sizeof(DeferredLightVSConstants) == 80);

class CD3D11DeferredRenderer final : public Renderer3DStates<IDeferredRenderer> {
public:
    // Command numbers.
    enum Command : uint32_t {
        Null = 0, NextInstanceBatch, CameraCommand, MeshCommand, Draw, BlendStateCommand, RasterizerStateCommand,
        DepthStencilStateCommand, StencilValue, ScissorRect, VSSampler, PSSampler, VSTexture, PSTexture, VSKind,
        PSKind, CustomVS, CustomPS, CustomConstant,
    };
    // Shader kinds.
    static constexpr uint32_t kEngineVS = 0, kUserVS = 1, kNoVS = 2;
    static constexpr uint32_t kUntexturedPS = 0, kTexturedPS = 1, kUserPS = 2, kNoPS = 3;
    // Engine shaders.
    static constexpr uint32_t kMeshVS = 2, kLightVS = 3, kMeshPS = 11, kTexturedMeshPS = 12, kLightPS = 13,
                              kFinalizePS = 18;
    static constexpr uint32_t kLightSlots = 128;
    static constexpr int32_t kFogTypes = 5;

    static Renderer3DListConfig ListConfig();

    // On the running engine's device.
    CD3D11DeferredRenderer();
    // On another device (tests).
    explicit CD3D11DeferredRenderer(std::unique_ptr<IRenderer3DDevice> device);
    ~CD3D11DeferredRenderer() override;

    bool init() override;
    bool isEmpty() override { return instances_.instanceCount() == 0; }
    void flush() override;
    void resetCommands() override;
    void accumulateLights() override;
    void finalize() override;
    void resize(const Size& size) override;
    const Camera& getCamera() override { return commands_.lastCamera(); }
    const ViewProjectionMatrices& getMatrices() override { return matrices_; }
    int32_t getAntiAliasing() override { return antiAliasing_; }

    void drawMesh(const Mesh& mesh, uint32_t startIndex, uint32_t indexCount, const Optional<Texture>& texture,
                  const Mat4x4& world, const ColorF& color) override;
    void setCamera(const Camera& camera) override;
    void setFog(const Fog& fog) override { fog_ = fog; }
    Fog getFog() override { return fog_; }
    void setAmbientColor(const ColorF& color) override { ambient_ = color; }
    ColorF getAmbientColor() override { return ambient_; }
    // Indexes above 127 are ignored.
    void setLight(uint32_t index, const Light& light) override;
    // Indexes above 127 give a light that is off.
    Light getLight(uint32_t index) override;
    void setAntiAliasing(int32_t mode) override { antiAliasing_ = mode; }

    // What tests look at.
    const InstanceBuffer3D& instances() const { return instances_; }
    const DeferredLightConstants& lightConstants() const { return lightPS_; }
    const DeferredLightVSConstants& lightVSConstants() const { return lightVS_; }
    // The engine pixel shader of a fog type: 13 + type, 13 (no fog) for an
    // unknown type.
    static uint32_t LightShader(int32_t fogType);

private:
    void packLights(const Camera& camera);

    std::unique_ptr<IRenderer3DDevice> device_;
    InputLayout layout_;
    // The last instance colour and its linear value; the last mesh asked for
    // its index count and that count.
    ColorF lastColor_{0, 0, 0, 0};
    Float4 lastLinear_{0, 0, 0, 1};
    MeshID countedMesh_ = ~0u;
    uint32_t countedIndices_ = 0;
    InstanceBuffer3D instances_;
    ConstantBufferBase vscbMesh0_, pscbMesh0_, vscbLightAccumulation_, pscbLightAccumulation_, pscbFinalize_;
    alignas(16) Mat4x4 meshVS_;
    alignas(16) Float4 meshPS_;
    DeferredLightVSConstants lightVS_{};
    DeferredLightConstants lightPS_{};
    alignas(16) Float4 finalizePS_;
    ViewProjectionMatrices matrices_;
    Fog fog_;
    ColorF ambient_{0.1, 0.1, 0.1, 1};
    std::array<Light, kLightSlots> lights_;
    int32_t antiAliasing_ = 1;
};

}  // namespace pex

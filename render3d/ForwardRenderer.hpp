#pragma once
// The forward renderer (engine slot 45): meshes lit per vertex by four lights
// with ambient colour and fog, camera-facing billboards and coloured lines,
// drawn straight into the 3D scene target over the deferred result (the two
// share the 3D depth buffer).
//
// During the frame body every call only records: instances go into an
// InstanceBuffer3D, line vertices into a LineBuffer3D, and everything else
// into a plain list of Renderer3DCommand records with the cameras, fog and
// light records, textures, meshes, user shaders and constants they name. The
// graphics component's render replays the list through the 3D replay device
// (Renderer3DDevice.hpp), so the rules are tested without a GPU. The lighting
// formulas are those of Lighting3D.hpp, with the differences noted at
// MakeLightGPU.
//
// Main thread only after start-up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "graphics/ConstantBuffer.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Texture.hpp"
#include "render3d/InstanceBuffer3D.hpp"
#include "render3d/Lighting3D.hpp"
#include "render3d/LineBuffer3D.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Renderer3DCommand.hpp"
#include "render3d/Renderer3DDevice.hpp"
#include "render3d/Renderer3DStates.hpp"

namespace pex {

// One element of g_lights as the vertex shader reads it (48 bytes).
struct LightGPU {
    float position[3] = {0, 0, 0};  // a directional light's direction
    uint32_t type = 0;              // 0 directional, 0x3F800000 (1.0f) point
    float diffuseColor[4] = {0, 0, 0, 0};
    float attenuation[4] = {0, 0, 0, 0};
    bool operator==(const LightGPU&) const = default;
};
static_assert(sizeof(LightGPU) == 48);

// The record of a light: off is all zero, directional carries its direction
// and type word 0, anything else is a point light with type word 1.0f and its
// attenuation.
//
// Kept on purpose as the forward renderer has always sent them, unlike the
// deferred renderer: the colour goes out as given (not raised to 2.2) and the
// direction as given (not normalised here; the vertex shader normalises it,
// and a zero direction lights nothing).
LightGPU MakeLightGPU(const Light& light);

// vscbMesh0 of engine VS 4, 5 and 6 (std140).
struct alignas(16) ForwardVSConstants {
    Mat4x4 viewProjection;
    Float4 ambientColor;
    LightGPU lights[4];
};
static_assert(sizeof(ForwardVSConstants) == 272);
static_assert(offsetof(ForwardVSConstants, ambientColor) == 64 && offsetof(ForwardVSConstants, lights) == 80);

// pscbMesh0 of engine PS 19 and 20 (std140).
struct alignas(16) ForwardPSConstants {
    Float3 cameraPosition;
    uint32_t fogType = 0;
    Float4 fogParam;
    Float4 fogColor;
};
static_assert(sizeof(ForwardPSConstants) == 48);
static_assert(offsetof(ForwardPSConstants, fogType) == 12 && offsetof(ForwardPSConstants, fogParam) == 16 &&
              offsetof(ForwardPSConstants, fogColor) == 32);

// One element of the array drawBillboards takes.
struct Billboard {
    Float4 position;  // x, y, z, w
    Float2 size;      // width, height
    Float4 color;
};

// Instance k of drawBillboards: rows right x width, up x height, forward and
// the position, with right, up and forward the rows 0-2 of the camera's
// inverse view matrix, so the billboard turns its -z face to the camera.
Mat4x4 BillboardMatrix(const Mat4x4& inverseView, const Billboard& billboard);

// The aspect ratio of a viewport or back buffer, width / height in double;
// a height of 0 (a minimised window) keeps `previous`.
double ViewportAspect(int32_t width, int32_t height, double previous);

class IForwardRenderer : public IRenderer3DStates {
public:
    static IForwardRenderer* Create();

    virtual bool init() = 0;
    // True when neither an instance nor a line vertex was recorded.
    virtual bool isEmpty() = 0;
    // The replay into the 3D scene target, then the reset of the recording.
    virtual void flush() = 0;
    virtual void resetCommands() = 0;
    virtual void resize(const Size& size) = 0;

    // The application's 3D drawing interface. The defaults record nothing
    // (renderers that stand in for this one in tests).
    virtual void drawMesh(const Mesh&, uint32_t /*startIndex*/, uint32_t /*indexCount*/, const Optional<Texture>&,
                          const Mat4x4& /*world*/, const ColorF& /*color*/) {}
    virtual void drawLine(const Vec3& /*begin*/, const Vec3& /*end*/, const Color /*colors*/[2]) {}
    virtual void drawBillboards(const Mesh&, const Array<Billboard>&, uint32_t /*start*/, uint32_t /*count*/,
                                const Optional<Texture>&) {}
    virtual void setCamera(const Camera&) {}
    virtual const Camera& getCamera();
    // The viewport of the following draws (the window's client area after a
    // resize); the whole back buffer again after every reset.
    virtual void setViewport(const Rect&) {}
    virtual Rect getViewport() { return {}; }
    virtual const ViewProjectionMatrices& getMatrices();
    virtual void setFog(const Fog&) {}
    virtual Fog getFog() { return {}; }
    virtual void setAmbientColor(const ColorF&) {}
    virtual ColorF getAmbientColor() { return {}; }
    // Indices 0 to 3; another index is ignored and reads as an off light.
    virtual void setLight(uint32_t /*index*/, const Light&) {}
    virtual Light getLight(uint32_t /*index*/) { return Light::Off(); }
};

class CD3D11ForwardRenderer final : public Renderer3DStates<IForwardRenderer> {
public:
    // Command numbers.
    enum Command : uint32_t {
        Null = 0, NextInstanceBatch, NextLineBatch, CameraCommand, AmbientColor, LightCommand, FogCommand,
        InputLayoutCommand, MeshCommand, Draw, DrawLines, BlendStateCommand, RasterizerStateCommand,
        DepthStencilStateCommand, StencilValue, ScissorRect, VSSampler, PSSampler, VSTexture, PSTexture, VSKind,
        PSKind, CustomVS, CustomPS, CustomConstant, Viewport,
    };
    // Shader kinds.
    static constexpr uint32_t kMeshVS = 0, kBillboardVS = 1, kLineVS = 2, kUserVS = 3, kNoVS = 4;
    static constexpr uint32_t kUntexturedPS = 0, kTexturedPS = 1, kLinePS = 2, kUserPS = 3, kNoPS = 4;
    // Input-layout kinds.
    static constexpr uint32_t kNoLayout = 0, kMeshLayout = 1, kLineLayout = 2;
    // Engine shaders: VS 4 + kind, PS 19 + kind.
    static constexpr uint32_t kFirstVS = 4, kFirstPS = 19;
    static constexpr uint32_t kLightSlots = 4;
    // Every billboard draws the mesh's first two triangles.
    static constexpr uint32_t kBillboardIndices = 6;

    static Renderer3DListConfig ListConfig();

    // On the running engine's device.
    CD3D11ForwardRenderer();
    // On another device (tests).
    explicit CD3D11ForwardRenderer(std::unique_ptr<IRenderer3DDevice> device);
    ~CD3D11ForwardRenderer() override;

    bool init() override;
    bool isEmpty() override { return instances_.instanceCount() == 0 && lines_.vertexCount() == 0; }
    void flush() override;
    void resetCommands() override;
    void resize(const Size& size) override;

    void drawMesh(const Mesh& mesh, uint32_t startIndex, uint32_t indexCount, const Optional<Texture>& texture,
                  const Mat4x4& world, const ColorF& color) override;
    void drawLine(const Vec3& begin, const Vec3& end, const Color colors[2]) override;
    void drawBillboards(const Mesh& mesh, const Array<Billboard>& billboards, uint32_t start, uint32_t count,
                        const Optional<Texture>& texture) override;
    void setCamera(const Camera& camera) override;
    const Camera& getCamera() override { return commands_.lastCamera(); }
    void setViewport(const Rect& viewport) override;
    Rect getViewport() override { return viewport_; }
    const ViewProjectionMatrices& getMatrices() override { return matrices_; }
    void setFog(const Fog& fog) override;
    Fog getFog() override { return fogs_.back(); }
    void setAmbientColor(const ColorF& color) override;
    ColorF getAmbientColor() override;
    void setLight(uint32_t index, const Light& light) override;
    Light getLight(uint32_t index) override;

    // The recording, for tests.
    const InstanceBuffer3D& instances() const { return instances_; }
    const LineBuffer3D& lines() const { return lines_; }
    const std::vector<Fog>& fogRecords() const { return fogs_; }
    const std::vector<LightGPU>& lightRecords() const { return lightRecords_; }
    const std::array<LightGPU, kLightSlots>& currentLights() const { return lightGPU_; }
    uint32_t inputLayoutKind() const { return inputLayoutKind_; }
    double aspect() const { return aspect_; }

private:
    void pushInputLayout(uint32_t kind);
    void pushViewport(const Rect& viewport);

    std::unique_ptr<IRenderer3DDevice> device_;
    InputLayout meshLayout_;
    InputLayout lineLayout_;
    // The forward renderer's own part of the recording.
    std::vector<Fog> fogs_{Fog{}};
    std::vector<LightGPU> lightRecords_;
    std::array<LightGPU, kLightSlots> lightGPU_{};
    Float4 ambient_;  // red, green and blue raised to 2.2
    Rect viewport_{0, 0, 640, 480};
    uint32_t inputLayoutKind_ = kNoLayout;
    InstanceBuffer3D instances_;
    LineBuffer3D lines_;
    ConstantBufferBase vscbMesh0_;
    ConstantBufferBase pscbMesh0_;
    ForwardVSConstants meshVS_;
    ForwardPSConstants meshPS_;
    ViewProjectionMatrices matrices_;
    std::array<Light, kLightSlots> lights_;
    double aspect_ = 4.0 / 3.0;
};

}  // namespace pex

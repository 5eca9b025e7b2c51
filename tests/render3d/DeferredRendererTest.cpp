// The deferred renderer's recording and replay rules on a recording device,
// with meshes made by the mesh component on the null GPU backend.

#include "Renderer3DFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/MeshData.hpp"

namespace pex {
namespace {

using R = CD3D11DeferredRenderer;

// The tests drive renderer_ and check the result in two places: commands() for what was recorded,
// and device_ for what a replay did, kept as text calls, buffer bytes and a draw counter.
class DeferredRendererTest : public Renderer3DFixture<R> {
protected:
    // With the defaults, repeated calls are identical and merge into one instanced draw. A test
    // that wants separate draws has to change the mesh, the texture or a state between them.
    void draw(const Mesh& mesh, uint32_t start = 0, uint32_t count = 36, const ColorF& color = {1, 1, 1, 1},
              Optional<Texture> texture = {}) {
        renderer_->drawMesh(mesh, start, count, texture, Mat4x4::Identity(), color);
    }
    // The count n must come from commands().size() in the same frame. A reset or flush rebuilds
    // the list from the preamble, and an older count would then cut it in the wrong place.
    std::vector<Renderer3DCommand> since(size_t n) const {
        return {commands().begin() + ptrdiff_t(n), commands().end()};
    }

    test::LogCapture log_;
};

TEST_F(DeferredRendererTest, TheResetPreambleCarriesStatesAndTheLastCamera) {
    renderer_->setBlendState(BlendStatePreset::Additive);
    renderer_->setSamplerState(ShaderStage::Pixel, 3, SamplerStatePreset::PointClamp);
    Camera camera;
    camera.eyePosition = {1, 2, 3};
    renderer_->setCamera(camera);
    renderer_->resetCommands();  // a frame without instances is discarded

    // Each row holds four argument words and then the command type. The camera command's 0 is an
    // index into cameras(), which the reset has cut back to the one last camera.
    std::vector<Renderer3DCommand> expected = {
        {0, 0, 0, 0, R::Null},
        {0, 0, 0, 0, R::CameraCommand},
        {BlendState(BlendStatePreset::Additive).value, 0, 0, 0, R::BlendStateCommand},
        {15, 0, 0, 0, R::RasterizerStateCommand},
        {GetDepthStencilPreset(1).depth, GetDepthStencilPreset(1).stencil, 0, 0, R::DepthStencilStateCommand},
        {0, 0, 0, 0, R::StencilValue},
        {0, 0, 0, 0, R::ScissorRect},
    };
    // Slot 3 was changed for the pixel stage alone, so the vertex stage keeps the default word in
    // all eight slots. Samplers carry their slot in the third word, textures in the second.
    for (uint32_t i = 0; i < 8; ++i)
        expected.push_back({i == 3 ? 0x10000333u : 0x10550111u, 0, i, 0, R::PSSampler});
    for (uint32_t i = 0; i < 8; ++i) expected.push_back({0x10550111u, 0, i, 0, R::VSSampler});
    for (uint32_t i = 0; i < 8; ++i) expected.push_back({0, i, 0, 0, R::PSTexture});
    for (uint32_t i = 0; i < 8; ++i) expected.push_back({0, i, 0, 0, R::VSTexture});
    // These kinds differ from the 0 and 0 that an untextured draw needs, so the first draw of a
    // frame records its own shader kinds.
    expected.push_back({2, 0, 0, 0, R::VSKind});
    expected.push_back({3, 0, 0, 0, R::PSKind});
    expected.push_back({0, 0, 0, 0, R::MeshCommand});
    expected.push_back({0, 0, 0, 0, R::NextInstanceBatch});
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(renderer_->commands().cameras().size(), 1u);
    EXPECT_EQ(renderer_->getCamera().eyePosition, (Vec3{1, 2, 3}));
    EXPECT_TRUE(renderer_->isEmpty());
}

// A draw that matches the previous one in mesh, range and states adds an instance and raises the
// count in the Draw already recorded. Transform and colour are kept per instance, so they may
// differ.
TEST_F(DeferredRendererTest, TwoDrawsOfOneMeshBecomeOneInstancedDraw) {
    const size_t n = commands().size();
    Mat4x4 moved;
    moved.m[3][0] = 5;
    renderer_->drawMesh(box_, 0, 36, {}, Mat4x4::Identity(), {1, 0, 0, 1});
    // The colour channels are 0 or 1, which a power of 2.2 leaves alone, so they can be compared
    // exactly below. The alpha of 0.5 is the one value that has to change, to 1.
    renderer_->drawMesh(box_, 0, 36, {}, moved, {0, 1, 0, 0.5});
    EXPECT_EQ(since(n), (std::vector<Renderer3DCommand>{{box_.id(), 0, 0, 0, R::MeshCommand},
                                                        {0, 0, 0, 0, R::VSKind},
                                                        {0, 0, 0, 0, R::PSKind},
                                                        {0, 36, 2, 0, R::Draw}}));
    EXPECT_FALSE(renderer_->isEmpty());
    // Instance colours are raised to 2.2 with alpha 1.
    EXPECT_EQ(renderer_->instances().instanceCount(), 2u);

    renderer_->flush();
    EXPECT_EQ(device_->only("draw"), (std::vector<std::string>{"draw 36 2 0 0 0"}));
    EXPECT_EQ(device_->deferredDraws, 1);
    auto& colors = device_->buffers[renderer_->instances().colorBuffer()];
    // Two instances of four floats take 2 * 16 = 32 bytes. The size is asserted first because the
    // memcpy below reads that many.
    ASSERT_EQ(colors.size(), 32u);
    float c[8];
    std::memcpy(c, colors.data(), 32);
    EXPECT_EQ((std::vector<float>(c, c + 8)), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1}));
    EXPECT_TRUE(renderer_->isEmpty());
}

// A range is cut at the mesh's last index, and one that starts at or past the end records nothing.
// For the box's 36 indices, start 3 with count 100 leaves 36 - 3 = 33.
TEST_F(DeferredRendererTest, IndexRangesAreClippedToTheMesh) {
    struct Case {
        uint32_t start, count;
        const char* draw;  // null: nothing recorded
    };
    // The draw's index count, instance count, start and base vertex.
    const Case cases[] = {{36, 3, nullptr}, {100, 3, nullptr}, {3, 100, "draw 33 1 3 0 "}, {0, 36, "draw 36 1 0 0 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        draw(box_, c.start, c.count);
        EXPECT_EQ(renderer_->isEmpty(), c.draw == nullptr);
        // The device's call log runs on from case to case; without clearing it, the draw counts
        // below would include earlier cases.
        device_->calls.clear();
        if (c.draw) renderer_->flush();
        else renderer_->resetCommands();
        EXPECT_EQ(device_->only("draw").size(), c.draw ? 1u : 0u);
        if (c.draw) {
            // The pattern stops before the draw's fifth number, the first instance, because that
            // moves on in the ring from one flushed case to the next.
            EXPECT_EQ(device_->only(c.draw).size(), 1u);
        }
    }
}

TEST_F(DeferredRendererTest, EachMeshDrawsWithinItsOwnIndexCount) {
    // The null mesh is a box of its own, first thing in a frame too; a
    // smaller mesh after it is clipped to its own count.
    const Mesh plane(MeshData::Plane(1.0));
    // The plane must be the smaller mesh, or a limit wrongly carried over from the null mesh's 36
    // indices would go unnoticed.
    ASSERT_LT(plane.numIndices(), 36u);
    draw(Mesh(), 0, 100);
    draw(Mesh(), 0, 100);
    draw(plane, 0, 100);
    draw(box_, 0, 100);
    device_->calls.clear();
    renderer_->flush();
    // The null mesh and box_ both draw 36 indices, so the instance count tells them apart: 2 for
    // the merged null meshes, 1 for box_.
    EXPECT_EQ(device_->only("draw 36 2 0 0 ").size(), 1u);
    EXPECT_EQ(device_->only("draw " + std::to_string(plane.numIndices()) + " 1 0 0 ").size(), 1u);
    EXPECT_EQ(device_->only("draw 36 1 0 0 ").size(), 1u);
}

TEST_F(DeferredRendererTest, ReplayBindsTheGeometryPassAndItsShaders) {
    Texture texture;
    draw(box_);
    // An Optional that holds a default Texture still counts as textured: it selects pixel shader
    // 12 instead of 11 and so keeps this draw from merging with the one before.
    draw(box_, 0, 36, {1, 1, 1, 1}, Optional<Texture>(texture));
    renderer_->flush();
    const auto& calls = device_->calls;
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 6)),
              (std::vector<std::string>{"layout 0", "topology 4", "vscb 0", "pscb 0", "gbuffer",
                                        "vertexbuffers 0 0 64 16"}));
    // Both draws use the same vertex shader, so it is bound once; the change of pixel shader is
    // what splits them. The second draw then starts at instance 1 of the same upload.
    EXPECT_EQ(device_->only("engine"), (std::vector<std::string>{"enginevs 2", "engineps 11", "engineps 12"}));
    EXPECT_EQ(device_->only("draw"), (std::vector<std::string>{"draw 36 1 0 0 0", "draw 36 1 0 0 1"}));
    // The default camera's matrix at the window's aspect, and its eye.
    const Camera camera;
    // The device finds a constant buffer by its size in bytes; the second argument is the offset
    // of the value within it.
    EXPECT_EQ(device_->constant<Mat4x4>(64, 0), camera.viewProjectionMatrix(640.0 / 480.0));
    EXPECT_EQ(device_->constant<Float4>(16, 0), (Float4{0, 4, -16, 0}));
}

TEST_F(DeferredRendererTest, The65537thInstanceDrawsFromTheNextBatch) {
    // 0x10001 is 65536 + 1, one instance more than a batch holds.
    for (uint32_t i = 0; i < 0x10001; ++i) draw(box_);
    renderer_->flush();
    // The first batch fills the ring; the second restarts it.
    EXPECT_EQ(device_->only("draw"), (std::vector<std::string>{"draw 36 65536 0 0 0", "draw 36 1 0 0 0"}));
    // A batch is written to two buffers, one for matrices and one for colours, which gives two
    // calls for each of the two batches.
    EXPECT_EQ(device_->only("append").size(), 2u);
    EXPECT_EQ(device_->only("discard").size(), 2u);
    // Next frame appends behind it.
    device_->calls.clear();
    draw(box_);
    draw(box_);
    renderer_->flush();
    // The restarted ring holds one instance from the frame before, so this frame's pair starts at
    // instance 1.
    EXPECT_EQ(device_->only("draw"), (std::vector<std::string>{"draw 36 2 0 0 1"}));
    EXPECT_EQ(device_->only("append").size(), 2u);
}

// A failed upload must skip the draw, which would otherwise show whatever the ring held before.
// The flush still ends the frame: the next one draws 1 instance, not 2.
TEST_F(DeferredRendererTest, ABatchThatCannotBeUploadedIsNotDrawn) {
    draw(box_);
    device_->failWrites = true;
    renderer_->flush();
    EXPECT_TRUE(device_->only("draw").empty());
    EXPECT_EQ(device_->deferredDraws, 0);
    // The next frame uploads and draws again.
    device_->failWrites = false;
    draw(box_);
    renderer_->flush();
    EXPECT_EQ(device_->only("draw"), (std::vector<std::string>{"draw 36 1 0 0 0"}));
}

TEST_F(DeferredRendererTest, LightsPackDirectionalFirstThenPoint) {
    // Slot 0 holds a directional light by default. Left on, it would be packed too and the counts
    // below would be off by one.
    renderer_->setLight(0, Light::Off());
    Light point = Light::Off();
    point.type = int32_t(LightType::Point);
    point.position = {1, 2, 3};
    point.attenuation = {1, 0.5, 0.25};
    point.diffuse = {0.5, 0.5, 0.5, 1};
    Light directional;
    // The length of 2 shows that the direction is normalised: it arrives as (0, 0, 1), in the
    // record's position field.
    directional.direction = {0, 0, 2};
    renderer_->setLight(5, point);
    // The directional light sits in a higher slot than the point light but must come out first,
    // since the shader's data splits the packed lights by numberOfDirectionalLights.
    renderer_->setLight(9, directional);
    renderer_->setLight(128, point);   // ignored
    renderer_->setLight(~0u, point);   // ignored
    EXPECT_EQ(renderer_->getLight(128), Light::Off());
    EXPECT_EQ(renderer_->getAntiAliasing(), 1);  // nothing written past the slots
    EXPECT_EQ(renderer_->getLight(5), point);
    renderer_->setAmbientColor({0.5, 0.5, 0.5, 1});
    renderer_->setFog({{0.5, 0.5, 0.5, 0.25}, {10, 20, 0, 0}, 1});
    renderer_->accumulateLights();

    const DeferredLightConstants& p = renderer_->lightConstants();
    EXPECT_EQ(p.numberOfDirectionalLights, 1u);
    EXPECT_EQ(p.numberOfLights, 2u);
    EXPECT_EQ(p.lights[0].position, (Float4{0, 0, 1, 0}));
    EXPECT_EQ(p.lights[0].diffuseColor, (Float4{1, 1, 1, 0}));
    EXPECT_EQ(p.lights[1].position, (Float4{1, 2, 3, 0}));
    EXPECT_EQ(p.lights[1].attenuation, (Float4{1, 0.5f, 0.25f, 0}));
    // 0.5 to the power of 2.2 is 0.2176; light, ambient and fog colours all go to the shaders in
    // linear form.
    EXPECT_NEAR(p.lights[1].diffuseColor.x, 0.2176, 1e-4);
    EXPECT_NEAR(p.ambientColor.x, 0.2176, 1e-4);
    EXPECT_EQ(p.ambientColor.w, 0.0f);
    EXPECT_EQ(p.fogParam, (Float4{10, 20, 0, 0}));
    EXPECT_EQ(p.cameraPosition[1], 4.0f);
    // The bytes reach the shader at the std140 offsets.
    EXPECT_EQ(device_->constant<uint32_t>(6208, 6176), 2u);
    EXPECT_EQ(device_->constant<Float4>(6208, 6192), (Float4{10, 20, 0, 0}));
    EXPECT_EQ(device_->only("engine"), (std::vector<std::string>{"enginevs 3", "engineps 14"}));
    EXPECT_EQ(device_->calls.back(), "lightpass");
    // The view-ray constants: tan(22.5°) and the window's aspect.
    EXPECT_FLOAT_EQ(renderer_->lightVSConstants().tanHalfFOV, float(std::tan(M_PI / 8)));
    EXPECT_FLOAT_EQ(renderer_->lightVSConstants().viewAspect, 640.0f / 480.0f);

    device_->calls.clear();
    renderer_->finalize();
    EXPECT_EQ(device_->calls, (std::vector<std::string>{"engineps 18", "pscb 0", "update 16", "finalize"}));
    // The 16-byte buffer now carries the fog colour for the final pass. Its alpha is passed on as
    // given, without the power of 2.2.
    const Float4 fog = device_->constant<Float4>(16, 0);
    EXPECT_NEAR(fog.x, 0.2176, 1e-4);
    EXPECT_EQ(fog.w, 0.25f);
}

TEST_F(DeferredRendererTest, ZeroDirectionsEmptyTargetsAndUnknownFogStayFinite) {
    Light light;
    // Normalising a zero vector would divide by zero and spread NaN through the lighting, so it
    // has to stay zero.
    light.direction = {0, 0, 0};
    renderer_->setLight(0, light);
    renderer_->setFog({{}, {}, 7});
    // A minimised window: the rays take the aspect the projection takes (1),
    // and the camera's matrices stay finite.
    device_->size = {0, 0};
    device_->aspect = 0;
    renderer_->accumulateLights();
    EXPECT_EQ(renderer_->lightConstants().lights[0].position, (Float4{0, 0, 0, 0}));
    EXPECT_EQ(renderer_->lightVSConstants().viewAspect, 1.0f);
    // The unknown fog type 7 selects pixel shader 13, where type 1 selected 14 in the test above.
    EXPECT_EQ(device_->only("engineps"), (std::vector<std::string>{"engineps 13"}));
    renderer_->setCamera(Camera{});
    for (auto& row : renderer_->getMatrices().viewProjection.m)
        for (float v : row) EXPECT_TRUE(std::isfinite(v));
    // The light pass's rays use the field of view the projection was built with.
    for (const double fov : {std::nan(""), 0.0, -30.0, 180.0, 1e9}) {
        SCOPED_TRACE(fov);
        Camera camera;
        camera.fovDegrees = fov;
        renderer_->setCamera(camera);
        renderer_->accumulateLights();
        const float tanHalf = renderer_->lightVSConstants().tanHalfFOV;
        // In a perspective projection, m[1][1] is 1 / tan(fov / 2), so its reciprocal is the value
        // the rays need. The tolerance is relative because a field of view near 180 degrees makes
        // it very large.
        const float projected = 1.0f / ProjectionMatrix(fov, camera.nearClip, 1.0).m[1][1];
        EXPECT_TRUE(std::isfinite(tanHalf));
        EXPECT_NEAR(tanHalf, projected, std::abs(projected) * 1e-2);
    }
}

// The light pass undoes the geometry pass's projection, so its rays take the
// same aspect even when the client area and the back buffer differ.
TEST_F(DeferredRendererTest, TheLightPassRaysTakeTheProjectionsAspect) {
    // The two ratios differ on purpose, 1.333 against 1.778, so an aspect worked out from the size
    // would fail the checks below.
    device_->size = {640, 480};
    device_->aspect = 1280.0 / 720.0;
    draw(box_);
    renderer_->flush();
    renderer_->accumulateLights();
    EXPECT_EQ(device_->constant<Mat4x4>(64, 0), Camera{}.viewProjectionMatrix(device_->aspect));
    EXPECT_EQ(renderer_->lightVSConstants().viewAspect, float(device_->aspect));
    EXPECT_EQ(device_->constant<float>(80, 68), float(device_->aspect));
}

TEST_F(DeferredRendererTest, CameraDefaultsAndResizeChangesOnlyTheMatrices) {
    EXPECT_EQ(renderer_->getCamera().eyePosition, (Vec3{0, 4, -16}));
    EXPECT_EQ(renderer_->getMatrices().viewProjection, Camera{}.viewProjectionMatrix(640.0 / 480.0));
    EXPECT_EQ(renderer_->getLight(0), Light{});
    EXPECT_EQ(renderer_->getAntiAliasing(), 1);

    const size_t before = commands().size();
    // 100 / 400 gives the aspect of 0.25 expected from getMatrices(). The replay takes the
    // device's aspect instead, which this call does not change.
    renderer_->resize({100, 400});
    EXPECT_EQ(commands().size(), before);
    EXPECT_EQ(renderer_->getMatrices().viewProjection, Camera{}.viewProjectionMatrix(0.25));
    // Replay still uses the window's aspect.
    draw(box_);
    renderer_->flush();
    EXPECT_EQ(device_->constant<Mat4x4>(64, 0), Camera{}.viewProjectionMatrix(640.0 / 480.0));
}

TEST_F(DeferredRendererTest, UserShadersAndConstantsReplayInOrder) {
    alignas(16) float data[4] = {1, 2, 3, 4};
    ConstantBufferBase buffer;
    buffer.setSize(16);
    EXPECT_TRUE(renderer_->setCustomPS(PixelShader(0u)));
    // The return value says whether the shader changed, so setting the same one again gives false.
    EXPECT_FALSE(renderer_->setCustomPS(PixelShader(0u)));
    renderer_->setConstant(ShaderStage::Pixel, 1, buffer, data, 1);
    // This pointer lies 4 bytes past a 16-byte boundary, and the call leaves the first data in
    // place: byte 12 still reads data[3], which is 4.
    renderer_->setConstant(ShaderStage::Pixel, 1, buffer, reinterpret_cast<const char*>(data) + 4, 1);
    draw(box_);
    renderer_->flush();
    EXPECT_EQ(device_->only("engineps"), std::vector<std::string>{});
    EXPECT_EQ(device_->only("ps "), std::vector<std::string>{"ps 0"});
    EXPECT_EQ(device_->constant<float>(16, 12), 4.0f);
    // The reset drops the user shader: the next frame draws with PS 11 again.
    device_->calls.clear();
    draw(box_);
    renderer_->flush();
    EXPECT_EQ(device_->only("engineps"), std::vector<std::string>{"engineps 11"});
}

TEST_F(DeferredRendererTest, InitFailsWithoutItsLayoutOrBuffers) {
    auto device = std::make_unique<test::RecordingDevice3D>();
    // The flag has to be set before the move, after which the renderer owns the device.
    device->failCreate = true;
    R renderer(std::move(device));
    EXPECT_FALSE(renderer.init());
}

}  // namespace
}  // namespace pex

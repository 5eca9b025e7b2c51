// The forward renderer: its recording and replay rules on a recording
// device, with meshes made by the mesh component on the null GPU backend, and
// its shaders in pixels on the headless OpenGL device.

#include "Renderer3DFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/GraphicsTestUtil.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/TextureD3D11.hpp"
#include "image/Image.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"
#include "render3d/MeshData.hpp"
#include "render3d/Primitive.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;
using R = CD3D11ForwardRenderer;

// Takes the type first, although the struct keeps it last, so that an expected command can leave
// out its trailing zero words.
Renderer3DCommand Cmd(uint32_t type, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    return {a0, a1, a2, a3, type};
}

// Adds to the fixture a plane mesh for billboards and a mark into the command list, so that a test
// can compare just what its own calls recorded.
class ForwardRendererTest : public Renderer3DFixture<R> {
protected:
    void SetUp() override {
        // The base set-up comes first because it provides the renderer and the mesh component that
        // the next lines use. The mark comes last, so recorded() starts out empty, without the
        // preamble.
        Renderer3DFixture::SetUp();
        wall_ = Mesh(MeshData::Plane(1.0));
        mark();
    }
    void TearDown() override {
        // Releases the mesh before the base class tears down what it was made with.
        wall_ = Mesh();
        Renderer3DFixture::TearDown();
    }
    // The commands recorded since the last mark.
    void mark() { mark_ = commands().size(); }
    std::vector<Renderer3DCommand> recorded() const { return {commands().begin() + ptrdiff_t(mark_), commands().end()}; }
    // The recorded commands of the given types only.
    std::vector<Renderer3DCommand> only(std::initializer_list<uint32_t> types) const {
        std::vector<Renderer3DCommand> out;
        for (const auto& c : commands())
            if (std::find(types.begin(), types.end(), c.type) != types.end()) out.push_back(c);
        return out;
    }
    // The two ends have different colours so that a test can tell the vertices apart in the line
    // buffer.
    void line(const Vec3& a, const Vec3& b) {
        const Color colors[2] = {Color(255, 0, 0, 255), Color(0, 0, 255, 255)};
        renderer_->drawLine(a, b, colors);
    }
    void draw(const Mesh& mesh) { renderer_->drawMesh(mesh, 0, 36, none, Mat4x4::Identity(), {1, 1, 1, 1}); }
    // The buffer is looked up by its size, and it holds the constants of the last replay, so call
    // this after flush().
    ForwardVSConstants vsConstants() const {
        return device_->constant<ForwardVSConstants>(sizeof(ForwardVSConstants), 0);
    }

    test::LogCapture log_;
    Mesh wall_;
    // An index into commands(). After resetCommands() or flush() the list is a new one, and mark()
    // must be called again before recorded() is used.
    size_t mark_ = 0;
};

TEST(ForwardLightRecord, CarriesEachTypeAsTheShaderReadsIt) {
    Light point;
    point.type = 2;
    point.diffuse = {0.5, 0.25, 1, 0.75};
    point.position = {1, 2, 3};
    // A point light has no use for a direction; the 9s would show up in the words if it were
    // copied.
    point.direction = {9, 9, 9};
    point.attenuation = {0.5, 0.125, 2};
    Light directional = point;
    directional.type = 1;
    Light off = point;
    off.type = 0;
    Light five = point;
    five.type = 5;

    struct Case {
        const char* name;
        Light light;
        std::array<uint32_t, 12> words;
    };
    // Floats are compared as bit patterns, so the type word and the unused words are checked
    // exactly too.
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    // The record is three groups of four words: position and type, colour, then attenuation and a
    // zero. The type word holds the bits of 1.0f for a point light and 0 for a directional one.
    const std::array<uint32_t, 12> pointWords = {f(1), f(2), f(3), 0x3F800000, f(0.5f), f(0.25f), f(1), f(0.75f),
                                                 f(0.5f), f(0.125f), f(2), 0};
    const Case cases[] = {
        {"point", point, pointWords},
        {"type 5 is a point light", five, pointWords},
        // Direction as given (not normalised), colour as given, no attenuation.
        {"directional", directional, {f(9), f(9), f(9), 0, f(0.5f), f(0.25f), f(1), f(0.75f), 0, 0, 0, 0}},
        {"off", off, {}},
    };
    // The record is copied out whole into 12 words, so a field that moved or a stray value in an
    // unused word fails the comparison.
    for (const Case& c : cases) {
        const LightGPU record = MakeLightGPU(c.light);
        std::array<uint32_t, 12> words;
        std::memcpy(words.data(), &record, sizeof record);
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST_F(ForwardRendererTest, AmbientIsMadeLinearWhileALightColourIsSentAsGiven) {
    Light light;
    light.type = 2;
    light.diffuse = {0.5, 0.5, 0.5, 1};
    // Light and ambient get the same 0.5, so the constants show the difference in treatment: the
    // light stays at 0.5 while the ambient becomes 0.5 to the power of 2.2, or 0.2176.
    renderer_->setLight(1, light);
    renderer_->setAmbientColor({0.5, 0.5, 0.5, 1});
    // The same colour again records nothing.
    mark();
    renderer_->setAmbientColor({0.5, 0.5, 0.5, 1});
    EXPECT_TRUE(recorded().empty());
    // The getter answers in the caller's terms, 0.5, and not with the linear value that was
    // recorded.
    EXPECT_NEAR(renderer_->getAmbientColor().r, 0.5, 1e-6);
    EXPECT_EQ(renderer_->getLight(1), light);

    line({0, 0, 0}, {1, 1, 1});
    renderer_->flush();
    const ForwardVSConstants vs = vsConstants();
    EXPECT_NEAR(vs.ambientColor.x, 0.2176f, 1e-4);
    EXPECT_NEAR(vs.ambientColor.z, 0.2176f, 1e-4);
    EXPECT_EQ(vs.ambientColor.w, 1.0f);
    EXPECT_EQ(vs.lights[1].diffuseColor[0], 0.5f);
    EXPECT_EQ(vs.lights[1].type, 0x3F800000u);
    // Light 0 is the default light: directional, white.
    EXPECT_EQ(vs.lights[0], MakeLightGPU(Light{}));
    EXPECT_EQ(vs.lights[2], LightGPU{});
}

TEST_F(ForwardRendererTest, FogAndCameraReachThePixelConstants) {
    Camera camera;
    camera.eyePosition = {1, 2, 3};
    renderer_->setCamera(camera);
    // The channels 0.5, 1 and 0 and the alpha of 0.25 cover each case: 0.5 becomes 0.2176, 1 stays
    // 1, and alpha is passed on unchanged.
    renderer_->setFog(Fog{{0.5, 1, 0, 0.25}, {1.5, 2.5, 3.5, 4.5}, 3});
    draw(box_);
    renderer_->flush();
    const ForwardPSConstants ps = device_->constant<ForwardPSConstants>(sizeof(ForwardPSConstants), 0);
    EXPECT_EQ(ps.cameraPosition, (Float3{1, 2, 3}));
    EXPECT_EQ(ps.fogType, 3u);
    EXPECT_EQ(ps.fogParam, (Float4{1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_NEAR(ps.fogColor.x, 0.2176f, 1e-4);
    EXPECT_EQ(ps.fogColor.y, 1.0f);
    EXPECT_EQ(ps.fogColor.w, 0.25f);
    // The next frame starts with the last fog and camera.
    EXPECT_EQ(renderer_->fogRecords().size(), 1u);
    EXPECT_EQ(renderer_->getCamera().eyePosition, camera.eyePosition);
}

TEST_F(ForwardRendererTest, LightIndexOutsideTheFourSlotsIsIgnored) {
    Light green;
    green.diffuse = {0, 1, 0, 1};
    // Index 4 is the first one past the slots, and 0xFFFFFFFF catches a bounds check that adds to
    // the index or treats it as signed.
    for (uint32_t index : {4u, 5u, 128u, 0xFFFFFFFFu}) renderer_->setLight(index, green);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(renderer_->getLight(4), Light::Off());
    EXPECT_EQ(renderer_->getLight(0), Light{});
    EXPECT_EQ(renderer_->currentLights()[3], LightGPU{});
    renderer_->setLight(3, green);
    // The words are the slot and the index of the light's record. The preamble has used records 0
    // to 3 for the four slots, so the new one is record 4.
    EXPECT_EQ(recorded(), (std::vector{Cmd(R::LightCommand, 3, 4)}));
}

TEST_F(ForwardRendererTest, ViewportIsRecordedOnlyWhenItChanges) {
    // The frame already starts with the whole 640 x 480 back buffer as its viewport, so setting
    // that again must record nothing.
    renderer_->setViewport({0, 0, 640, 480});
    EXPECT_TRUE(recorded().empty());
    renderer_->setViewport({10, 20, 300, 200});
    EXPECT_EQ(recorded(), (std::vector{Cmd(R::Viewport, 10, 20, 300, 200)}));
    EXPECT_EQ(renderer_->getViewport(), (Rect{10, 20, 300, 200}));
    // A reset goes back to the whole back buffer.
    renderer_->resetCommands();
    EXPECT_EQ(renderer_->getViewport(), (Rect{0, 0, 640, 480}));
}

TEST_F(ForwardRendererTest, AspectIsAFractionAndAZeroHeightKeepsIt) {
    Camera camera;
    camera.eyePosition = {3, 5, -7};
    renderer_->setCamera(camera);
    EXPECT_EQ(renderer_->getMatrices().viewProjection, camera.viewProjectionMatrix(4.0 / 3.0));
    renderer_->resize({800, 600});
    EXPECT_EQ(renderer_->aspect(), 800.0 / 600.0);
    EXPECT_EQ(renderer_->getMatrices().viewProjection, camera.viewProjectionMatrix(800.0 / 600.0));
    // With a height of 0 the viewport is taken over as given, but the aspect stays at 800 / 600,
    // since dividing by the height would make the projection useless.
    renderer_->resize({800, 0});
    EXPECT_EQ(renderer_->aspect(), 800.0 / 600.0);
    EXPECT_EQ(renderer_->getViewport(), (Rect{0, 0, 800, 0}));

    // The replay's aspect follows the recorded viewport: 640 x 480 is 4:3.
    renderer_->resetCommands();
    // The camera is set anew in each frame here so that the matrix is built during the replay with
    // the viewport's aspect, not with the 800 x 600 one from resize().
    renderer_->setCamera(camera);
    line({0, 0, 0}, {1, 0, 0});
    renderer_->flush();
    EXPECT_EQ(vsConstants().viewProjection, camera.viewProjectionMatrix(640.0 / 480.0));
    // A viewport of height 0 keeps the aspect instead of dividing by zero.
    renderer_->setCamera(camera);
    renderer_->setViewport({0, 0, 640, 0});
    line({0, 0, 0}, {1, 0, 0});
    renderer_->flush();
    EXPECT_EQ(vsConstants().viewProjection, camera.viewProjectionMatrix(640.0 / 480.0));
}

TEST_F(ForwardRendererTest, LinesMergeUntilAMeshComesBetween) {
    line({0, 0, 0}, {1, 0, 0});
    line({0, 1, 0}, {1, 1, 0});
    // DrawLines counts vertices: two lines of two vertices each give 4 in a single command.
    EXPECT_EQ(only({R::Draw, R::DrawLines}), (std::vector{Cmd(R::DrawLines, 4)}));
    const LineBuffer3D& lines = renderer_->lines();
    EXPECT_EQ(std::vector<uint32_t>(lines.indices(), lines.indices() + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(lines.vertices()[1].color, Color(0, 0, 255, 255));
    EXPECT_FALSE(renderer_->isEmpty());

    renderer_->resetCommands();
    EXPECT_TRUE(renderer_->isEmpty());
    line({0, 0, 0}, {1, 0, 0});
    draw(box_);
    line({0, 1, 0}, {1, 1, 0});
    // Layout 2 belongs to lines and layout 1 to meshes. The mesh keeps the second line from
    // joining the first, because merging across it would change the drawing order.
    EXPECT_EQ(only({R::Draw, R::DrawLines, R::InputLayoutCommand}),
              (std::vector{Cmd(R::InputLayoutCommand, 2), Cmd(R::DrawLines, 2), Cmd(R::InputLayoutCommand, 1),
                           Cmd(R::Draw, 0, 36, 1), Cmd(R::InputLayoutCommand, 2), Cmd(R::DrawLines, 2)}));
}

TEST_F(ForwardRendererTest, ReplayRebindsTheMeshAfterLines) {
    draw(box_);
    line({0, 0, 0}, {1, 0, 0});
    line({0, 1, 0}, {1, 1, 0});
    draw(box_);
    renderer_->flush();
    std::vector<std::string> calls;
    // Keeps the calls that start with one of the prefixes, in their original order. The prefix
    // "draw" also lets "drawindexed" through, the call that lines use.
    for (const std::string& c : device_->calls)
        for (const char* prefix : {"mesh", "draw", "topology", "engine"})
            if (c.rfind(prefix, 0) == 0) calls.push_back(c);
    const std::string mesh = "mesh " + std::to_string(box_.id());
    // The leading "mesh 0" comes from the preamble. Lines bind buffers of their own, so box_ must
    // be bound again after them although the recorded mesh is the same; without that, the last
    // draw would read line vertices.
    EXPECT_EQ(calls, (std::vector<std::string>{"topology 4", "mesh 0", mesh, "enginevs 4", "engineps 19",
                                               "draw 36 1 0 0 0", "enginevs 6", "engineps 21", "topology 2",
                                               "drawindexed 4 0 0", "topology 4", "enginevs 4", "engineps 19", mesh,
                                               "draw 36 1 0 0 1"}));
    // Two mesh draws and one draw for both merged lines.
    EXPECT_EQ(device_->forwardDraws, 3);
    // The replay resets: the next frame starts empty.
    EXPECT_TRUE(renderer_->isEmpty());
}

TEST_F(ForwardRendererTest, BillboardsAreClippedToTheArrayAndNeedSixIndices) {
    Array<Billboard> five(5);
    for (uint32_t i = 0; i < 5; ++i) five[i].position = {float(i), 0, 0, 1};
    // A start of 5 in an array of five leaves nothing to draw, just like the empty array below.
    renderer_->drawBillboards(wall_, five, 5, 1, none);
    renderer_->drawBillboards(wall_, {}, 0, 1, none);
    EXPECT_TRUE(recorded().empty());
    // Start 2 of 5 leaves 3 billboards, whatever larger count is asked for. The first VSKind found
    // below is the preamble's, the second the billboards' own.
    renderer_->drawBillboards(wall_, five, 2, 10, none);
    EXPECT_EQ(only({R::Draw, R::VSKind}), (std::vector{Cmd(R::VSKind, 4), Cmd(R::VSKind, 1), Cmd(R::Draw, 0, 6, 3)}));
    EXPECT_EQ(renderer_->instances().instanceCount(), 3u);

    // A mesh of fewer than six indices is refused.
    MeshData triangle;
    triangle.vertices.resize(3);
    triangle.indices = {0, 1, 2};
    const Mesh small(triangle);
    // Shows that the mesh was really made, so the refusal below is due to its three indices and
    // not to a null mesh.
    ASSERT_NE(small.id(), 0u);
    renderer_->resetCommands();
    // Must follow the reset, which replaces the list that the old mark pointed into.
    mark();
    renderer_->drawBillboards(small, five, 0, 5, none);
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(renderer_->isEmpty());
}

TEST(ForwardBillboard, MatrixRowsAreTheCameraAxesScaledAndThePosition) {
    Camera camera;
    camera.eyePosition = {4, 3, -5};
    Billboard b;
    b.position = {1, 2, 3, 1};
    // Unequal sizes tell the axes apart: the width of 2 scales the camera's right axis in row 0,
    // the height of 0.5 its up axis in row 1. Row 2 is not scaled.
    b.size = {2, 0.5f};
    const Mat4x4 inverseView = camera.inverseViewMatrix();
    const Mat4x4 m = BillboardMatrix(inverseView, b);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(m.m[0][c], inverseView.m[0][c] * 2);
        EXPECT_FLOAT_EQ(m.m[1][c], inverseView.m[1][c] * 0.5f);
        EXPECT_FLOAT_EQ(m.m[2][c], inverseView.m[2][c]);
    }
    EXPECT_EQ((std::array<float, 4>{m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]}), (std::array<float, 4>{1, 2, 3, 1}));
}

TEST_F(ForwardRendererTest, BillboardsBeyondABatchAreDrawnInParts) {
    // 65536 + 10 billboards make one full batch and a rest of 10.
    Array<Billboard> many(InstanceBuffer3D::kBatchSize + 10);
    renderer_->drawBillboards(wall_, many, 0, uint32_t(many.size()), none);
    // The first NextInstanceBatch is the preamble's; the second is recorded when the first batch
    // is full.
    EXPECT_EQ(only({R::Draw, R::NextInstanceBatch}),
              (std::vector{Cmd(R::NextInstanceBatch), Cmd(R::Draw, 0, 6, InstanceBuffer3D::kBatchSize),
                           Cmd(R::NextInstanceBatch), Cmd(R::Draw, 0, 6, 10)}));
    renderer_->flush();
    // The first part fills the instance ring, so the second starts again at instance 0.
    EXPECT_EQ(device_->only("draw "), (std::vector<std::string>{"draw 6 65536 0 0 0", "draw 6 10 0 0 0"}));
}

TEST_F(ForwardRendererTest, TheLineAfterAFullBatchStartsTheNextOne) {
    for (uint32_t i = 0; i < LineBuffer3D::kBatchVertices / 2; ++i) line({0, 0, 0}, {1, float(i), 0});
    // The one command found is the preamble's. A batch that is exactly full does not open the
    // next; the line that no longer fits does.
    EXPECT_EQ(only({R::NextLineBatch}).size(), 1u);
    // Vertex 16,385 begins a batch; its indices count from that batch's start.
    line({0, 0, 0}, {2, 0, 0});
    EXPECT_EQ(only({R::NextLineBatch, R::DrawLines}),
              (std::vector{Cmd(R::NextLineBatch), Cmd(R::DrawLines, LineBuffer3D::kBatchVertices),
                           Cmd(R::NextLineBatch), Cmd(R::DrawLines, 2)}));
    const LineBuffer3D& lines = renderer_->lines();
    // The pair holds where the batch starts among the frame's vertices and among its indices, here
    // 0x4000 = 16384 for both.
    EXPECT_EQ(lines.batchStarts().back(), (LineBuffer3D::BatchStart{0x4000, 0x4000}));
    EXPECT_EQ(lines.indices()[0x4000], 0u);

    renderer_->flush();
    // The second batch does not fit behind the first and goes to the start of the vertex ring.
    EXPECT_EQ(device_->only("drawindexed"),
              (std::vector<std::string>{"drawindexed 16384 0 0", "drawindexed 2 16384 0"}));
}

TEST_F(ForwardRendererTest, LinesBeyondTheFrameLimitAreDroppedAndLoggedOnce) {
    // Two vertices a line, so this fills the frame exactly up to the limit and the next line is
    // the first one too many.
    for (uint32_t i = 0; i < LineBuffer3D::kMaxFrameVertices / 2; ++i) line({0, 0, 0}, {1, 0, 0});
    mark();
    line({0, 0, 0}, {1, 0, 0});
    line({0, 0, 0}, {1, 0, 0});
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(renderer_->lines().vertexCount(), LineBuffer3D::kMaxFrameVertices);
    int logged = 0;
    // Each comparison adds 0 or 1, so this counts the messages that name the limit. Two lines were
    // dropped, but one message is expected.
    for (const auto& l : log_.lines()) logged += l.text.find(u"4194304") != String::npos;
    EXPECT_EQ(logged, 1);
    // The next frame has room again.
    renderer_->flush();
    line({0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(renderer_->lines().vertexCount(), 2u);
}

// Neither lines nor instances are drawn from stale ring contents.
TEST_F(ForwardRendererTest, ABatchThatCannotBeUploadedIsNotDrawn) {
    // A line and a mesh together cover both kinds of upload, since line vertices and instances go
    // through different buffers.
    line({0, 0, 0}, {1, 0, 0});
    draw(box_);
    device_->failWrites = true;
    renderer_->flush();
    EXPECT_TRUE(device_->only("drawindexed").empty());
    // The space after "draw" keeps "drawindexed" out of the match, so meshes and lines are checked
    // separately.
    EXPECT_TRUE(device_->only("draw ").empty());
    EXPECT_EQ(device_->forwardDraws, 0);
    device_->failWrites = false;
    line({0, 0, 0}, {1, 0, 0});
    draw(box_);
    renderer_->flush();
    // 2 indices, not 4: the line from the failed frame was dropped with that frame and is not
    // drawn late.
    EXPECT_EQ(device_->only("drawindexed"), (std::vector<std::string>{"drawindexed 2 0 0"}));
    EXPECT_EQ(device_->only("draw ").size(), 1u);
}

TEST_F(ForwardRendererTest, ResetRecordsThePreamble) {
    renderer_->setBlendState(BlendStatePreset::Additive);
    renderer_->setFog(Fog{{1, 1, 1, 1}, {1, 2, 3, 4}, 2});
    renderer_->setLight(2, Light{});
    renderer_->setStencilValue(7);
    // Gives the frame something to throw away, so that the checks below show the reset dropping
    // the draw but keeping the states.
    line({0, 0, 0}, {1, 0, 0});
    renderer_->resetCommands();
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    // The default ambient of 0.1 is recorded in linear form, about 0.0063.
    const float ambient = float(std::pow(0.1, 2.2));
    // The fog, camera and light commands hold record indices. The reset starts those records over,
    // so the last fog becomes record 0 and the four lights records 0 to 3.
    std::vector<Renderer3DCommand> want = {
        Cmd(R::Null),
        Cmd(R::CameraCommand, 0),
        Cmd(R::FogCommand, 0),
        Cmd(R::AmbientColor, f(ambient), f(ambient), f(ambient), f(1)),
        Cmd(R::LightCommand, 0, 0),
        Cmd(R::LightCommand, 1, 1),
        Cmd(R::LightCommand, 2, 2),
        Cmd(R::LightCommand, 3, 3),
        Cmd(R::BlendStateCommand, 0x22082229),
        Cmd(R::RasterizerStateCommand, 15, 0),
        Cmd(R::DepthStencilStateCommand, GetDepthStencilPreset(1).depth, GetDepthStencilPreset(1).stencil),
        Cmd(R::StencilValue, 7),
        Cmd(R::ScissorRect),
    };
    for (uint32_t s = 0; s < 8; ++s) want.push_back(Cmd(R::PSSampler, 0x10550111, 0, s));
    for (uint32_t s = 0; s < 8; ++s) want.push_back(Cmd(R::VSSampler, 0x10550111, 0, s));
    for (uint32_t s = 0; s < 8; ++s) want.push_back(Cmd(R::PSTexture, 0, s));
    for (uint32_t s = 0; s < 8; ++s) want.push_back(Cmd(R::VSTexture, 0, s));
    for (const auto& c : {Cmd(R::VSKind, 4), Cmd(R::PSKind, 4), Cmd(R::MeshCommand, 0),
                          Cmd(R::Viewport, 0, 0, 640, 480), Cmd(R::NextInstanceBatch), Cmd(R::NextLineBatch)})
        want.push_back(c);
    EXPECT_EQ(commands(), want);
    EXPECT_EQ(renderer_->fogRecords().size(), 1u);
    EXPECT_EQ(renderer_->getFog().type, 2);
    EXPECT_EQ(renderer_->lightRecords()[2], MakeLightGPU(Light{}));
    // No layout counts as bound after a reset, so the first draw of the frame records the one it
    // needs.
    EXPECT_EQ(renderer_->inputLayoutKind(), R::kNoLayout);
    EXPECT_TRUE(renderer_->isEmpty());
}

// ---------------------------------------------------------------------------
// Pixels.

// The whole engine on the headless OpenGL device; the forward renderer draws
// into the 3D scene target, which the tests read back.
class ForwardPixelTest : public test::GraphicsEngineTest {
protected:
    void SetUp() override {
        test::GraphicsEngineTest::SetUp();
        ASSERT_TRUE(startGraphics(gpu::BackendKind::OpenGL));
        forward = PexilEngine::GetForwardRenderer();
        box = PexilEngine::GetPrimitive()->getMesh(Primitives::kBox);
        wall = PexilEngine::GetPrimitive()->getMesh(Primitives::kWall);
        // Unlit colours: full white ambient, no lights.
        forward->setAmbientColor({1, 1, 1, 1});
        forward->setLight(0, Light::Off());
        // Fills the targets with the background, so that a test reads back its own drawing and
        // nothing else.
        PexilEngine::GetGraphics()->clear();
    }
    // Both ends get the same colour, so no blend between them can shift the pixels along the line.
    void line(const Vec3& a, const Vec3& b, Color c = Color(255, 0, 0, 255)) {
        const Color colors[2] = {c, c};
        forward->drawLine(a, b, colors);
    }
    // Recorded commands reach the target in flush() or in the graphics component's render(), so
    // call this afterwards. Each call returns a new copy of the pixels.
    std::vector<uint8_t> scene() {
        D3D11Device* d = PexilEngine::GetGraphics()->getDevice();
        const RenderTexture& target = PexilEngine::GetGraphics()->getRenderTarget()->scene3D();
        return tg::ReadBack(d->device(), d->context(), PexilEngine::GetTexture()->getTexture2D(target.id()));
    }
    static tg::Rgba At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        // 640 is the target's width in pixels, from which the start of row y is found.
        return tg::PixelAt(pixels, 640, x, y);
    }
    // Colour only: blending keeps the target's alpha.
    static ::testing::AssertionResult Rgb(tg::Rgba got, tg::Rgba want) {
        // Both colours are passed by value, so clearing the alpha here takes it out of the
        // comparison without touching the caller's pixels.
        got.a = want.a = 0;
        return tg::Near(got, want, 1);
    }
    static constexpr tg::Rgba kBackground{3, 14, 27, 0};

    IForwardRenderer* forward = nullptr;
    Mesh box, wall;
};

TEST_F(ForwardPixelTest, ALineIsDrawnInItsColour) {
    Camera camera;
    camera.eyePosition = {0, 0, -10};
    camera.focusPosition = {0, 0, 0};
    forward->setCamera(camera);
    line({-20, 0, 0}, {20, 0, 0}, Color(0, 255, 0, 255));
    forward->flush();
    const auto pixels = scene();
    // The line crosses the middle of the 480 rows. Looking through eight of them around row 240
    // leaves open which one the rasteriser picks for a thin line.
    int green = 0;
    for (uint32_t y = 236; y < 244; ++y)
        if (At(pixels, 320, y).g == 255 && At(pixels, 320, y).r == 0) ++green;
    EXPECT_GE(green, 1);
    EXPECT_NE(At(pixels, 320, 100).g, 255);
}

TEST_F(ForwardPixelTest, AMeshAfterLinesIsDrawnFromItsOwnBuffers) {
    Camera camera;
    camera.eyePosition = {0, 0, -6};
    camera.focusPosition = {0, 0, 0};
    forward->setCamera(camera);
    line({-20, 3, 0}, {20, 3, 0});
    forward->drawMesh(box, 0, 36, none, Mat4x4::Identity(), {0, 0, 1, 1});
    line({-20, -3, 0}, {20, -3, 0});
    // This draw comes after lines have bound their own buffers; if the box were not bound again,
    // its pixels would come from line vertices.
    forward->drawMesh(box, 0, 36, none, Mat4x4::Identity(), {0, 0, 1, 1});
    forward->flush();
    const auto pixels = scene();
    // The box covers the centre in blue; the lines lie above and below it.
    for (auto [x, y] : {std::pair{320u, 240u}, {300u, 220u}, {340u, 260u}})
        EXPECT_TRUE(Rgb(At(pixels, x, y), {0, 0, 255, 0})) << x << "," << y;
    EXPECT_TRUE(Rgb(At(pixels, 320, 20), kBackground));
}

TEST_F(ForwardPixelTest, ABillboardFacesTheCameraFromEverySide) {
    // With back faces culled, a billboard turned the wrong way disappears instead of showing its
    // reverse side.
    forward->setRasterizerState(RasterizerStatePreset::SolidCullBack);
    Array<Billboard> one(1);
    one[0].position = {0, 1, 0, 1};
    one[0].size = {2, 2};
    one[0].color = {1, 1, 0, 1};
    // The last eye is almost straight above. The 0.01 keeps the view direction from being parallel
    // to the up vector, where the camera's axes would be undefined.
    for (Vec3 eye : {Vec3{0, 1, -8}, Vec3{0, 1, 8}, Vec3{8, 1, 0}, Vec3{-6, 4, 6}, Vec3{0.01, 9, 0}}) {
        Camera camera;
        camera.eyePosition = eye;
        camera.focusPosition = {0, 1, 0};
        camera.upDirection = {0, 1, 0};
        forward->setCamera(camera);
        forward->drawBillboards(wall, one, 0, 1, none);
        forward->flush();
        EXPECT_TRUE(Rgb(At(scene(), 320, 240), {255, 255, 0, 0}))
            << eye.x << "," << eye.y << "," << eye.z;
        // Without this, the yellow pixel of one view would still be there and let the next view
        // pass even if it drew nothing.
        PexilEngine::GetGraphics()->clear();
    }
}

TEST_F(ForwardPixelTest, ATexturedBillboardMultipliesItsColourByTheTexture) {
    // The texture's channels are 0 or 255, which sRGB decoding leaves at 0 and 1, so the product
    // depends on the billboard's own colour alone.
    const Texture cyan(Array<Image>{Image(2, 2, Color(0, 255, 255, 255))}, TextureDesc::Unmipped);
    ASSERT_NE(cyan.id(), 0u);
    Array<Billboard> one(1);
    one[0].position = {0, 1, 0, 1};
    one[0].size = {2, 2};
    one[0].color = {1, 1, 0.5f, 1};
    forward->drawBillboards(wall, one, 0, 1, cyan);
    forward->flush();
    // Linear (0, 1, 0.5) in the sRGB target.
    EXPECT_TRUE(Rgb(At(scene(), 320, 240), {0, 255, 188, 0}));
}

TEST_F(ForwardPixelTest, MeshesAreLitByAmbientAndADirectionalLight) {
    Camera camera;
    camera.eyePosition = {0, 0, -6};
    camera.focusPosition = {0, 0, 0};
    forward->setCamera(camera);
    forward->setAmbientColor({0.5, 0.5, 0.5, 1});
    Light light;
    light.direction = {0, 0, 0};  // lights nothing, and spoils nothing
    forward->setLight(0, light);
    forward->drawMesh(box, 0, 36, none, Mat4x4::Identity(), {1, 1, 1, 1});
    forward->flush();
    // Linear 0.2176 stored in the sRGB target reads back as about 128.
    EXPECT_TRUE(Rgb(At(scene(), 320, 240), {128, 128, 128, 0}));

    // A light towards the camera (the box's front faces -z) adds its colour
    // unchanged: 0.2176 + 0.25 of red.
    light.direction = {0, 0, -2};
    light.diffuse = {0.25, 0, 0, 1};
    forward->setLight(0, light);
    forward->drawMesh(box, 0, 36, none, Mat4x4::Identity(), {1, 1, 1, 1});
    // Clears the pixels and depth of the first image but not the commands just recorded, so it may
    // stand between drawMesh() and flush().
    PexilEngine::GetGraphics()->clear();
    forward->flush();
    const tg::Rgba lit = At(scene(), 320, 240);
    // The sRGB encoding of linear 0.4676, scaled to 255, which is about 182. Green gets nothing
    // from the red light and stays at the ambient's 128.
    EXPECT_NEAR(lit.r, 255 * std::pow(0.4676, 1 / 2.4) * 1.055 - 0.055 * 255, 3);
    EXPECT_NEAR(lit.g, 128, 2);
}

TEST_F(ForwardPixelTest, GeometryBehindDeferredGeometryIsHidden) {
    Camera camera;
    camera.eyePosition = {0, 0, -10};
    camera.focusPosition = {0, 0, 0};
    IDeferredRenderer* deferred = PexilEngine::GetDeferredRenderer();
    deferred->setCamera(camera);
    forward->setCamera(camera);
    Mat4x4 front, behind, aside;
    // The front box reaches about 116 pixels from the centre, which hides the box behind it but
    // leaves the one beside it free.
    front.m[3][2] = -7;  // drawn by the deferred renderer, near the eye
    behind.m[3][2] = 0;  // right behind it, drawn forward
    aside.m[3][0] = 3;   // beside it, drawn forward
    deferred->drawMesh(box, 0, 36, none, front, {1, 0, 0, 1});
    forward->drawMesh(box, 0, 36, none, behind, {0, 1, 0, 1});
    forward->drawMesh(box, 0, 36, none, aside, {0, 1, 0, 1});
    // Both renderers have to run in one frame, since the forward boxes are hidden by the depth
    // that the deferred one leaves behind.
    ASSERT_TRUE(PexilEngine::GetGraphics()->render());
    const auto pixels = scene();
    // Pixel 503 is the middle of the side box's front face: 3 / (9.5 * tan(22.5°)) * 240 = 183 to
    // the right of 320.
    const tg::Rgba centre = At(pixels, 320, 240), right = At(pixels, 503, 240);
    // The red box is lit by the deferred renderer's own light, so its brightness is given as a
    // bound, while the unlit forward box can be compared exactly.
    EXPECT_GT(centre.r, 100) << centre.r << "," << centre.g << "," << centre.b;
    EXPECT_LT(centre.g, 20) << centre.r << "," << centre.g << "," << centre.b;
    EXPECT_TRUE(Rgb(right, {0, 255, 0, 0}));
}

}  // namespace
}  // namespace pex

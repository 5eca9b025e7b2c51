// The 2D recorders: command list (reset, merging, dropped state, kinds, kept
// handles, constants), the batch (sub-batches, limits) and the upload into
// the ring buffers on the null GPU backend.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Shapes2D.hpp"
#include "platform/gpu/Gpu.hpp"
#include "tests/graphics/Recorder2DTestUtil.hpp"

namespace pex {
namespace {

using test::Cmd;
using test::IdTexture;
using test::Recorder2D;
using test::Type;

// Drives the command list, the shape builder and the batch through a Recorder2D and compares what
// they record, word for word, with literal command lists. A shape first reserves room in the
// batch, which may put a NextBatch into the command list, and then pushes its draw, which may join
// the draw before it. The last tests carry on from there: they upload finished sub-batches one
// call at a time and read the ring buffers back. `recorded()` leaves out the commands of the
// reset, while `commands()` includes them, so the two give different counts for the same frame.
constexpr FloatRect kRect{0, 0, 10, 10};
const Color kWhite{255, 255, 255, 255};

// The 43 commands are 8 single ones from Null to ScissorRect, 4 groups of 8 slots from index 8 to
// 39, the two kinds at 40 and 41, and the closing NextBatch. The order matters, because the replay
// runs through the list from front to back.
TEST(Renderer2DCommandListTest, ResetRecordsTheWholeState) {
    Recorder2D r;
    // State set in one frame is re-recorded by the next reset; textures and
    // kinds start afresh.
    r.commands.setBlendState(BlendState(BlendStatePreset::Additive));
    r.commands.setPSSampler(2, SamplerState(SamplerStatePreset::PointClamp));
    r.commands.setScissorRect({1, 2, 3, 4});
    r.commands.setDepthValue(-1);
    r.commands.setPSTexture(3, IdTexture(77));
    r.resetFrame();

    const auto& c = r.commands.commands();
    ASSERT_EQ(c.size(), 43u);
    const Mat3x2 identity;
    EXPECT_EQ(c[0], Cmd(Type::Null));
    // Floats travel as their bit patterns, so the four zero entries of the identity are plain 0
    // words; a negative zero would give a different word.
    EXPECT_EQ(c[1], Cmd(Type::Transform, {std::bit_cast<uint32_t>(identity._11), 0, 0,
                                          std::bit_cast<uint32_t>(identity._22), 0, 0}));
    // The depth of -1 is kept as 16 bits and widened without its sign: the word is 0xFFFF, not
    // 0xFFFFFFFF.
    EXPECT_EQ(c[2], Cmd(Type::DepthValue, {0xFFFF}));
    EXPECT_EQ(c[3], Cmd(Type::BlendState, {0x22082229}));
    EXPECT_EQ(c[4], Cmd(Type::RasterizerState, {7, 0}));
    EXPECT_EQ(c[5], Cmd(Type::DepthStencilState, {0x00080000, 0x11811800}));
    EXPECT_EQ(c[6], Cmd(Type::StencilValue, {0}));
    EXPECT_EQ(c[7], Cmd(Type::ScissorRect, {1, 2, 3, 4}));
    for (uint32_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(c[8 + slot], Cmd(Type::PSSampler, {slot == 2 ? 0x10000333u : 0x10150111u, 0, slot}));
        EXPECT_EQ(c[16 + slot], Cmd(Type::VSSampler, {0x10150111, 0, slot}));
        // Slot 3 is expected to be 0 like its neighbours although texture 77 was put there before
        // the reset: textures do not carry over into the next frame, unlike the sampler in slot 2.
        EXPECT_EQ(c[24 + slot], Cmd(Type::PSTexture, {0, slot}));
        EXPECT_EQ(c[32 + slot], Cmd(Type::VSTexture, {0, slot}));
    }
    // The words 2 and 4 are the Unset kinds. Since no engine kind is in force after a reset, the
    // first draw of a frame differs from them and records both of its own kinds.
    EXPECT_EQ(c[40], Cmd(Type::VSKind, {2}));
    EXPECT_EQ(c[41], Cmd(Type::PSKind, {4}));
    EXPECT_EQ(c[42], Cmd(Type::NextBatch));

    EXPECT_EQ(r.commands.renderTarget().id(), Recorder2D::kSceneId);
    EXPECT_TRUE(r.commands.keptTextures().empty());
    EXPECT_EQ(r.commands.psTextures()[3], 0u);
    EXPECT_EQ(r.commands.vsKind(), VSKind2D::Unset);
    EXPECT_EQ(r.commands.psKind(), PSKind2D::Unset);
}

// A rectangle takes 6 indices. Two of them give one Draw of 12 when the last command is still the
// first rectangle's Draw, and two Draws of 6 when anything was recorded in between. The kinds are
// not repeated after such a split, since they are still in force.
TEST(Renderer2DCommandListTest, AdjacentDrawsMergeUnlessSomethingIsRecordedBetween) {
    struct Case {
        const char* name;
        std::function<void(Renderer2DCommandList&)> between;
        Array<Renderer2DCommand> expected;
    };
    const Array<Case> cases = {
        {"nothing between", [](Renderer2DCommandList&) {},
         {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {12})}},
        {"the current blend", [](Renderer2DCommandList& c) { c.setBlendState(BlendState()); },
         {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {12})}},
        {"a new blend", [](Renderer2DCommandList& c) { c.setBlendState(BlendState(BlendStatePreset::Opaque)); },
         {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6}), Cmd(Type::BlendState, {0x22082628}),
          Cmd(Type::Draw, {6})}},
        {"the current sampler and transform",
         [](Renderer2DCommandList& c) {
             // Both setters are given the values already in force, so they drop the call and the
             // open Draw stays the last command, ready to grow from 6 to 12.
             c.setPSSampler(0, SamplerState());
             c.setTransform(Mat3x2());
         },
         {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {12})}},
        {"a texture no draw uses", [](Renderer2DCommandList& c) { c.setVSTexture(1, IdTexture(5)); },
         {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6}), Cmd(Type::VSTexture, {5, 1}),
          Cmd(Type::Draw, {6})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, because state left by one case would decide whether the
        // next one's setter records or drops its call.
        Recorder2D r;
        r.shapes.addRect(kRect, kWhite);
        c.between(r.commands);
        r.shapes.addRect(kRect, kWhite);
        EXPECT_EQ(r.recorded(), c.expected);
    }
}

// Going from plain to textured changes the pixel kind alone, so VSKind appears once. The second
// textured rectangle repeats texture 5 and joins the first, 6 + 6 = 12. Going back to plain shapes
// records the kind but leaves the texture in its slot, as shapes do not use it.
TEST(Renderer2DCommandListTest, KindChangesSplitDraws) {
    Recorder2D r;
    r.shapes.addRect(kRect, kWhite);
    r.shapes.addTexturedRect(IdTexture(5), kRect, {0, 0, 1, 1}, kWhite);
    r.shapes.addTexturedRect(IdTexture(5), kRect, {0, 0, 1, 1}, kWhite);
    r.shapes.addRect(kRect, kWhite);
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{
                                Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6}),
                                Cmd(Type::PSTexture, {5, 0}), Cmd(Type::PSKind, {1}), Cmd(Type::Draw, {12}),
                                Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6})}));
}

TEST(Renderer2DCommandListTest, StencilOnlyChangeResendsThePixelKind) {
    Recorder2D r;
    // The rectangle puts the Shape kind in force, which gives the stencil change below a kind to
    // send again. Counting from `before` leaves its own commands out.
    r.shapes.addRect(kRect, kWhite);
    const size_t before = r.commands.commands().size();

    // Only the depth word changes: no PSKind.
    r.commands.setDepthStencilState({0x00070101, 0x11811800});
    // Only the stencil-only nibble changes.
    r.commands.setDepthStencilState({0x00070101, 0x11811810});
    r.commands.setDepthStencilState({0x00070101, 0x11811810});
    const auto& c = r.commands.commands();
    // Three setter calls give three commands, but not one each: the first gives a state, the
    // second a state and the pixel kind, and the third repeats the current state and gives
    // nothing. The kind is needed again because the replay picks the pixel shader from both the
    // kind and the stencil state.
    ASSERT_EQ(c.size(), before + 3);
    EXPECT_EQ(c[before], Cmd(Type::DepthStencilState, {0x00070101, 0x11811800}));
    EXPECT_EQ(c[before + 1], Cmd(Type::DepthStencilState, {0x00070101, 0x11811810}));
    EXPECT_EQ(c[before + 2], Cmd(Type::PSKind, {uint32_t(PSKind2D::Shape)}));
}

TEST(Renderer2DCommandListTest, UserShadersOverrideEngineKinds) {
    Recorder2D r;
    auto& c = r.commands;
    // Null quads have no vertices, so an engine vertex shader cannot draw them. Without a user
    // vertex shader the call is refused, and it must leave no trace in the list.
    EXPECT_FALSE(c.pushDrawNullQuads(6, PSKind2D::Shape));
    EXPECT_TRUE(r.recorded().empty());

    // A handle with id 0 still counts as a user shader: the first call succeeds and the draws that
    // follow record no engine kinds. The second call returns false and adds neither a command nor
    // a kept shader.
    EXPECT_TRUE(c.setCustomPS(PixelShader(0)));
    EXPECT_FALSE(c.setCustomPS(PixelShader(0)));
    EXPECT_TRUE(c.setCustomVS(VertexShader(0)));
    // The wanted engine kinds are ignored while user shaders are active, and
    // null quads never merge.
    c.pushDraw(6, VSKind2D::Sprite, PSKind2D::Shape);
    EXPECT_TRUE(c.pushDrawNullQuads(60, PSKind2D::Textured));
    EXPECT_TRUE(c.pushDrawNullQuads(60, PSKind2D::Textured));
    // The first reset ends the user shader and records the Unset kind, word 4; the second finds
    // nothing to end and records nothing.
    c.resetCustomPS();
    c.resetCustomPS();
    c.resetCustomVS();
    // This draw wants the same kinds as the one above, but the resets left both Unset, so VSKind 0
    // and PSKind 0 are recorded in full before it.
    c.pushDraw(6, VSKind2D::Sprite, PSKind2D::Shape);
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{
                                Cmd(Type::CustomPS, {0}), Cmd(Type::CustomVS, {0}), Cmd(Type::Draw, {6}),
                                Cmd(Type::DrawNullQuads, {60}), Cmd(Type::DrawNullQuads, {60}),
                                Cmd(Type::PSKind, {4}), Cmd(Type::VSKind, {2}), Cmd(Type::VSKind, {0}),
                                Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6})}));
    EXPECT_EQ(c.customPixelShaders().size(), 1u);
    EXPECT_EQ(c.customVertexShaders().size(), 1u);
    r.resetFrame();
    EXPECT_TRUE(c.customPixelShaders().empty());
    EXPECT_TRUE(c.customVertexShaders().empty());
}

TEST(Renderer2DCommandListTest, TexturesAndRenderTargetsAreKeptUntilReset) {
    Recorder2D r;
    auto& c = r.commands;
    {
        // Both handles end with this block. The ids 40 and 41 are checked after it, so they come
        // from the handles that the command list itself keeps until its reset.
        IdTexture target(40), texture(41);
        c.setRenderTarget(target);
        c.setRenderTarget(target);
        c.setPSTexture(0, texture);
        c.setPSTexture(0, texture);
        c.setPSTexture(8, texture);  // no such slot
        c.setRenderTarget(r.scene);
    }
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::RenderTarget, {40}), Cmd(Type::PSTexture, {41, 0}),
                                                      Cmd(Type::RenderTarget, {Recorder2D::kSceneId})}));
    // Three handles are kept, for the target, the texture and the scene set last. The repeated
    // calls change nothing and so keep nothing, and slot 8 is refused before its texture is kept,
    // since slots run from 0 to 7.
    ASSERT_EQ(c.keptTextures().size(), 3u);
    EXPECT_EQ(c.keptTextures()[0].id(), 40u);
    EXPECT_EQ(c.keptTextures()[1].id(), 41u);
    EXPECT_EQ(c.psTextures()[0], 41u);
}

TEST(Renderer2DCommandListTest, TransformIsComparedBitwiseAndSetsTheScale) {
    struct Case {
        Mat3x2 m;
        float scale;
    };
    // A rotation by 45 degrees has entries of about 0.707 but does not change lengths, so its
    // scale must come out as 1. A scale read from `_11` alone would give 0.707.
    const float c45 = float(std::cos(M_PI / 4)), s45 = float(std::sin(M_PI / 4));
    const Case cases[] = {
        {Mat3x2(), 1.0f},
        {{2, 0, 0, 2, 0, 0}, 2.0f},
        {{1, 0, 0, 1, 300, -50}, 1.0f},
        {{c45, s45, -s45, c45, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(TransformScale(c.m), c.scale);
        Recorder2D r;
        r.commands.setTransform(c.m);
        EXPECT_FLOAT_EQ(r.commands.transformScale(), c.scale);
    }

    Recorder2D r;
    r.commands.setTransform({1, 0, 0, 1, 0, 0});
    EXPECT_TRUE(r.recorded().empty());
    // -0.0f equals 0.0f as a float but has another bit pattern, so it counts as a new transform
    // and is recorded.
    r.commands.setTransform({1, 0, 0, 1, -0.0f, 0});
    EXPECT_EQ(r.recorded().size(), 1u);
    const Mat3x2 nan{1, 0, 0, 1, std::nanf(""), 0};
    // NaN never equals itself as a float, so a float comparison would record both calls. Compared
    // by bits, the second call is a repeat, and the total goes from 1 to 2, not to 3.
    r.commands.setTransform(nan);
    r.commands.setTransform(nan);
    EXPECT_EQ(r.recorded().size(), 2u);
}

TEST(Renderer2DCommandListTest, CaptureThenApplyRecordsNothing) {
    Recorder2D r;
    r.commands.setTransform({2, 0, 0, 2, 5, 5});
    r.commands.setVSSampler(7, SamplerState(SamplerStatePreset::PointWrap));
    r.commands.setStencilValue(3);
    const RenderState2D saved = CaptureRenderState2D(r.commands);
    const size_t before = r.commands.commands().size();
    ApplyRenderState2D(r.commands, saved);
    EXPECT_EQ(r.commands.commands().size(), before);

    // Overlay preset and back: every difference is recorded, in setter order.
    ApplyRenderState2D(r.commands, GetRenderState2DPreset(0));
    ApplyRenderState2D(r.commands, saved);
    EXPECT_EQ(CaptureRenderState2D(r.commands), saved);
    // Restoring the snapshot records the three states changed at the top, as these differ from
    // preset 0. They come in the order transform, stencil value, vertex sampler, which is the
    // order of the setters and not the order in which this test changed them.
    const Array<Renderer2DCommand> tail(r.commands.commands().end() - 3, r.commands.commands().end());
    EXPECT_EQ(tail[0].type, Type::Transform);
    EXPECT_EQ(tail[1], Cmd(Type::StencilValue, {3}));
    EXPECT_EQ(tail[2], Cmd(Type::VSSampler, {0x10000111, 0, 7}));
}

TEST(Renderer2DCommandListTest, ConstantsQueueAlignedVectors) {
    Recorder2D r;
    alignas(16) float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ConstantBufferBase buffer;
    // The command's words are stage, slot, offset and length, the last two in vectors of 16 bytes.
    // The first upload is {1, 1, 0, 2}; the second starts behind it at vector 2, which is byte 32
    // of the queue.
    r.commands.setConstant(ShaderStage::Pixel, 1, buffer, data, 2);
    r.commands.setConstant(ShaderStage::Vertex, 2, buffer, data, 2);
    // Both of these calls are refused: the pointer is 4 bytes off a 16-byte boundary, and 4097
    // vectors are one more than a Direct3D 11 constant buffer holds. The refusal has to come
    // before any copying, because `data` has just 2 vectors to read from. The queue stays at 64
    // bytes.
    r.commands.setConstant(ShaderStage::Pixel, 1, buffer, reinterpret_cast<const uint8_t*>(data) + 4, 1);
    r.commands.setConstant(ShaderStage::Pixel, 1, buffer, data, 4097);
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::CustomConstant, {1, 1, 0, 2}),
                                                      Cmd(Type::CustomConstant, {0, 2, 2, 2})}));
    ASSERT_EQ(r.commands.constantSize(), 64u);
    EXPECT_EQ(std::memcmp(r.commands.constantData() + 32, data, 32), 0);
    EXPECT_EQ(r.commands.constantBuffers().size(), 2u);
}

TEST(Renderer2DBatchTest, ShapeThatOverflowsTheSubBatchStartsANewOne) {
    Recorder2D r;
    Renderer2DBatch::Reservation res;
    // A sub-batch holds 65,536 vertices. After 65,534 of them 2 are free, so the 4 of the
    // rectangle do not fit and the whole shape moves to a new sub-batch rather than being split.
    ASSERT_TRUE(r.batch.reserve(65534, 30, r.commands, res));
    EXPECT_EQ(res.baseVertex, 0u);
    r.commands.pushDraw(30, VSKind2D::Sprite, PSKind2D::Shape);
    ASSERT_TRUE(r.shapes.addRect({1, 2, 3, 4}, kWhite));

    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}),
                                                      Cmd(Type::Draw, {30}), Cmd(Type::NextBatch),
                                                      Cmd(Type::Draw, {6})}));
    EXPECT_EQ(r.batch.subBatches(),
              (Array<Renderer2DBatch::SubBatch>{{0, 0}, {65534, 30}}));
    EXPECT_EQ(r.batch.subVertexCount(), 4u);
    const Array<uint32_t> all = r.indices();
    // Indices count from the start of their own sub-batch, so the rectangle gets 0 to 3 although
    // its vertices stand at 65534 onwards in the frame's array.
    EXPECT_EQ(Array<uint32_t>(all.begin() + 30, all.end()), (Array<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(r.vertex(65534).x, 1.0f);

    // Too many indices alone also start a sub-batch.
    ASSERT_EQ(r.batch.subIndexCount(), 6u);
    // 6 + (0x80000 - 6) fills the sub-batch exactly, which is still allowed: the last command
    // remains the Draw. One index more opens the next sub-batch, where the base vertex is 0 again.
    ASSERT_TRUE(r.batch.reserve(0, 0x80000 - 6, r.commands, res));
    EXPECT_EQ(r.commands.commands().back(), Cmd(Type::Draw, {6}));
    ASSERT_TRUE(r.batch.reserve(0, 1, r.commands, res));
    EXPECT_EQ(r.commands.commands().back(), Cmd(Type::NextBatch));
    EXPECT_EQ(res.baseVertex, 0u);
}

TEST(Renderer2DBatchTest, RefusedReservationsRecordNothing) {
    Recorder2D r;
    Renderer2DBatch::Reservation res;
    // Larger than a sub-batch: could never fit the GPU buffers.
    EXPECT_FALSE(r.batch.reserve(0x10001, 0, r.commands, res));
    EXPECT_FALSE(r.batch.reserve(0, 0x80001, r.commands, res));
    Array<Vec2> many(40000);
    // The second coordinate swaps between 0 and 1, so neighbouring points never coincide or run
    // straight on, and the line string is refused for its size.
    for (size_t i = 0; i < many.size(); ++i) many[i] = {double(i), double(i % 2)};
    EXPECT_FALSE(r.shapes.addLineString(many.data(), uint32_t(many.size()), none, 1, kWhite, false));
    EXPECT_FALSE(r.shapes.addPolygon(Array<Vec2>(0x10001), none, {0, 1, 2}, {&kWhite, 1}, 1));
    EXPECT_TRUE(r.recorded().empty());
    EXPECT_EQ(r.batch.vertexCount(), 0u);

    // The frame limit: exactly 4,194,304 vertices fit, one more does not.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(r.batch.reserve(0x10000, 0, r.commands, res));
    EXPECT_EQ(r.batch.vertexCount(), 0x400000u);
    const size_t commandsBefore = r.commands.commands().size();
    EXPECT_FALSE(r.shapes.addRect(kRect, kWhite));
    // The current sub-batch is full, so the rectangle would have needed a NextBatch. The frame
    // limit has to be tested before that command is recorded, or the refused shape would leave an
    // empty sub-batch behind.
    EXPECT_EQ(r.commands.commands().size(), commandsBefore);
    EXPECT_EQ(r.batch.vertexCount(), 0x400000u);
    EXPECT_EQ(r.batch.subBatches().size(), 64u);
}

TEST(Renderer2DBatchTest, TheRunningIndexTotalNeverPassesItsCeiling) {
    // Indices are counted in 32 bits over the whole frame, across sub-batches;
    // the ceiling stands in for that range here.
    Recorder2D r;
    Renderer2DBatch::Reservation res;
    r.batch.setMaxFrameIndices(0x80000 * 3 + 6);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.batch.reserve(0, 0x80000, r.commands, res));
    EXPECT_EQ(r.batch.subBatches().size(), 3u);
    // 6 indices are left under the ceiling and 7 are asked for. The 4 vertices of this refused
    // call must not be counted either: the final vertex count of 4 belongs to the rectangle that
    // follows.
    EXPECT_FALSE(r.batch.reserve(4, 7, r.commands, res));
    ASSERT_TRUE(r.shapes.addRect(kRect, kWhite));  // exactly 6 indices more fit
    EXPECT_EQ(r.batch.indexCount(), 0x80000u * 3 + 6);
    const size_t commandsBefore = r.commands.commands().size();
    EXPECT_FALSE(r.shapes.addRect(kRect, kWhite));
    EXPECT_EQ(r.commands.commands().size(), commandsBefore);
    EXPECT_EQ(r.batch.indexCount(), 0x80000u * 3 + 6);
    EXPECT_EQ(r.batch.vertexCount(), 4u);
}

TEST(Renderer2DBatchTest, ResetKeepsGrownArraysAndStartsOneSubBatch) {
    Recorder2D r;
    Renderer2DBatch::Reservation res;
    ASSERT_TRUE(r.batch.reserve(5000, 9000, r.commands, res));
    // The arrays grow to powers of two: 5,000 vertices give 8,192 and 9,000 indices give 16,384.
    // The reset sets the counts to 0 but keeps this room, so later frames of the same size need no
    // new memory.
    EXPECT_EQ(r.batch.vertexCapacity(), 8192u);
    EXPECT_EQ(r.batch.indexCapacity(), 16384u);
    r.batch.reset();
    EXPECT_EQ(r.batch.vertexCount(), 0u);
    EXPECT_EQ(r.batch.subBatches(), (Array<Renderer2DBatch::SubBatch>{{0, 0}}));
    EXPECT_EQ(r.batch.vertexCapacity(), 8192u);
}

// Upload into the ring buffers of a null device.
class Renderer2DUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu::RuntimeSeam::SetBackend(gpu::BackendKind::Null);
        gpu::FeatureLevel level{};
        ASSERT_TRUE(gpu::Succeeded(gpu::CreateDevice(nullptr, gpu::DriverType::Hardware, nullptr, 0, nullptr, 0,
                                                     gpu::kSdkVersion, device.out(), &level, context.out())));
        // The backend choice is static and outlives the fixture, so it is set to OpenGL again as
        // soon as the null device exists.
        gpu::RuntimeSeam::SetBackend(gpu::BackendKind::OpenGL);
        ASSERT_TRUE(r.batch.init(device.get()));
    }

    // A frame of `counts` sub-batches of the given sizes (vertices; 3 indices each).
    void recordFrame(std::initializer_list<uint32_t> counts) {
        r.resetFrame();
        uint32_t value = 0;
        bool first = true;
        for (uint32_t n : counts) {
            if (!first) {
                // Fill the sub-batch so the next reservation starts another.
                Renderer2DBatch::Reservation pad;
                ASSERT_TRUE(r.batch.reserve(0x10000 - r.batch.subVertexCount(), 0, r.commands, pad));
                for (uint32_t i = 0; i < 0x10000 - r.batch.subVertexCount(); ++i) pad.vertices[i].x = -1;
            }
            first = false;
            Renderer2DBatch::Reservation res;
            ASSERT_TRUE(r.batch.reserve(n, 3, r.commands, res));
            // `value` runs on through the sub-batches of a frame: with {100, 200} the second one
            // starts at 100. A test can therefore tell from a vertex in the ring which sub-batch
            // it came from.
            for (uint32_t i = 0; i < n; ++i) res.vertices[i].x = float(value++);
            for (uint32_t i = 0; i < 3; ++i) res.indices[i] = res.baseVertex + i;
        }
    }

    const uint32_t* gpuIndices() const {
        // `shadow_` holds the bytes written to the null device's buffer, so the tests can read an
        // upload back without a Map of their own.
        return reinterpret_cast<const uint32_t*>(r.batch.indexBuffer()->shadow_.data());
    }
    const Vertex2D* gpuVertices() const {
        return reinterpret_cast<const Vertex2D*>(r.batch.vertexBuffer()->shadow_.data());
    }

    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::DeviceContext> context;
    // Declared last and so destroyed first: the batch lets go of its buffers while the context and
    // the device still exist.
    Recorder2D r;
};

TEST_F(Renderer2DUploadTest, BuffersAndQuadPattern) {
    gpu::BufferDesc desc;
    r.batch.vertexBuffer()->GetDesc(&desc);
    // The sizes follow from the limits of a sub-batch: 65,536 vertices of 20 bytes are 0x140000,
    // 0x80000 indices of 4 bytes are 0x200000, and 10,000 quads of 6 indices are 240,000 bytes.
    EXPECT_EQ(desc.ByteWidth, 0x140000u);
    EXPECT_EQ(desc.Usage, gpu::Usage::Dynamic);
    r.batch.indexBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 0x200000u);
    r.batch.quadIndexBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 240000u);
    EXPECT_EQ(desc.Usage, gpu::Usage::Immutable);
    const auto* quads = reinterpret_cast<const uint32_t*>(r.batch.quadIndexBuffer()->shadow_.data());
    // Quad n uses the vertices from 4n to 4n + 3. The last one, 9999, starts at 39996, so this
    // also checks that the pattern reaches the end of the buffer.
    EXPECT_EQ(Array<uint32_t>(quads + 6 * 9999, quads + 6 * 10000),
              (Array<uint32_t>{39996, 39997, 39998, 39998, 39997, 39999}));

    r.batch.bind(context.get());
    EXPECT_EQ(context->state().vertexBuffers[0].buffer.get(), r.batch.vertexBuffer());
    EXPECT_EQ(context->state().vertexBuffers[0].stride, 20u);
    EXPECT_EQ(context->state().indexBuffer.get(), r.batch.indexBuffer());
    r.batch.bindQuadIndexBuffer(context.get());
    EXPECT_EQ(context->state().indexBuffer.get(), r.batch.quadIndexBuffer());

    // The count starts at this call, not at the device's creation: SetUp has already created the
    // batch's buffers, and the second CreateBuffer of the new init is the one that fails.
    device->InjectResult(gpu::Call::CreateBuffer, 2, gpu::kFail);
    EXPECT_FALSE(r.batch.init(device.get()));
}

TEST_F(Renderer2DUploadTest, RingPositionsCarryAcrossFrames) {
    // Three frames against a ring of 65,536 vertices: 40,000 and 20,000 make 60,000 and fit, while
    // 10,000 more would end at 70,000. A frame's reset clears the recorded arrays but must leave
    // the ring positions alone, because the GPU may still be reading the earlier data.
    recordFrame({40000});
    auto up = r.batch.upload(context.get());
    EXPECT_TRUE(up.uploaded);
    EXPECT_EQ(up.baseVertexLocation, 0u);
    EXPECT_EQ(up.startIndexLocation, 0u);
    EXPECT_EQ(r.batch.indexBuffer()->mapType_, gpu::MapType::WriteNoOverwrite);
    EXPECT_EQ(r.batch.gpuVertexPos(), 40000u);
    EXPECT_EQ(r.batch.gpuIndexPos(), 3u);

    // Second frame: 20,000 fit behind the first frame's data ...
    recordFrame({20000});
    up = r.batch.upload(context.get());
    EXPECT_EQ(up.baseVertexLocation, 40000u);
    EXPECT_EQ(up.startIndexLocation, 3u);
    EXPECT_EQ(r.batch.vertexBuffer()->mapType_, gpu::MapType::WriteNoOverwrite);
    EXPECT_EQ(gpuVertices()[40000].x, 0.0f);
    // Indices stay relative to their sub-batch in the ring too; `baseVertexLocation` adds the
    // 40,000 at the draw.
    EXPECT_EQ(gpuIndices()[3], 0u);

    // ... 10,000 more do not: the vertex ring starts again from 0 with
    // discard, the index ring goes on.
    recordFrame({10000});
    up = r.batch.upload(context.get());
    EXPECT_EQ(up.baseVertexLocation, 0u);
    EXPECT_EQ(up.startIndexLocation, 6u);
    EXPECT_EQ(r.batch.vertexBuffer()->mapType_, gpu::MapType::WriteDiscard);
    EXPECT_EQ(r.batch.indexBuffer()->mapType_, gpu::MapType::WriteNoOverwrite);
    EXPECT_EQ(gpuVertices()[9999].x, 9999.0f);
}

TEST_F(Renderer2DUploadTest, FailedMapSkipsOnlyItsSubBatch) {
    recordFrame({100, 200});
    ASSERT_EQ(r.batch.subBatches().size(), 2u);
    // An upload maps the indices first and the vertices second, so Map 2 hits the first sub-batch
    // after its indices are already in the ring.
    device->InjectResult(gpu::Call::Map, 2, gpu::kFail);  // the first sub-batch's vertices
    auto first = r.batch.upload(context.get());
    EXPECT_FALSE(first.uploaded);
    // The cursor moves on even though the upload failed. If it stayed, the next NextBatch command
    // would get the first sub-batch's geometry for the second one's draws.
    EXPECT_EQ(r.batch.uploadCursor(), 1u);

    // The second sub-batch still uploads its own geometry.
    auto second = r.batch.upload(context.get());
    EXPECT_TRUE(second.uploaded);
    // The first sub-batch's 3 indices keep their place in the ring although they are never drawn,
    // so the second starts at 3.
    EXPECT_EQ(second.startIndexLocation, 3u);
    EXPECT_EQ(gpuVertices()[second.baseVertexLocation].x, 100.0f);
    EXPECT_EQ(gpuIndices()[second.startIndexLocation + 2], 2u);

    // Nothing is left to upload.
    EXPECT_FALSE(r.batch.upload(context.get()).uploaded);
}

}  // namespace
}  // namespace pex

// Recording shared by the 3D renderers: setters that record only changes,
// draw merging, refused shaders and constants, the instance ring and the
// replay of the shared commands, all without a GPU.

#include "RecordingDevice3D.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.hpp"
#include "core/OnceIds.hpp"
#include "render3d/InstanceBuffer3D.hpp"
#include "render3d/Renderer3DCommand.hpp"

namespace pex {
namespace {

using C = Renderer3DStateCommand;

// Log lines that contain the text.
int Count(const test::LogCapture& log, const char16_t* text) {
    int n = 0;
    // Adds 0 or 1 for each line, so a text that occurs twice in one line counts once. The level is
    // ignored.
    for (auto& line : log.lines()) n += line.text.str().find(text) != std::u16string::npos;
    return n;
}

// The deferred numbering; the forward one moves every shared command.
Renderer3DListConfig DeferredConfig() {
    // The command and kind numbers keep their defaults. The tests below show them as Camera 2,
    // Mesh 3, Draw 4 and state commands from 5 upwards.
    Renderer3DListConfig c;
    c.defaultBlend = BlendStatePreset::Opaque;
    c.refusals = {u"DeferredRenderer", kOnceDeferredConstant, kOnceDeferredCustomVS, kOnceDeferredCustomPS};
    return c;
}

Renderer3DListConfig ForwardConfig() {
    Renderer3DListConfig c;
    // State commands count up from the last number: blend is 11, scissor 11 + 4 = 15 and the
    // vertex kind 11 + 9 = 20, where the deferred list has 5, 9 and 14.
    c.types = {1, 3, 8, 9, 11};
    c.kinds = {3, 4, 3, 4};
    c.defaultBlend = BlendStatePreset::Default;
    c.refusals = {u"ForwardRenderer", kOnceForwardConstant, kOnceForwardCustomVS, kOnceForwardCustomPS};
    return c;
}

class Renderer3DRecordingTest : public ::testing::Test {
protected:
    // clear() leaves one command of type 0 at the front, so tests compare sizes before and after
    // instead of expecting an empty list.
    Renderer3DRecordingTest() { list.clear(); }
    size_t size() const { return list.commands().size(); }

    test::LogCapture log;
    Renderer3DCommandList list{DeferredConfig()};
};

TEST_F(Renderer3DRecordingTest, SettersRecordOnlyChangesAndValidSlots) {
    struct Case {
        const char* name;
        std::function<void(Renderer3DCommandList&)> set;
        Renderer3DCommand expected;  // type 0: nothing recorded
    };
    // The cases run in order on one list and build on each other's state, so the "unchanged"
    // entries have to stand before the ones that change the same state. A command is four numbers
    // followed by its type. The negative raster value is kept as its unsigned 32-bit pattern, and
    // slot 7 is the last one accepted.
    const Case cases[] = {
        {"blend unchanged", [](auto& l) { l.setBlendState(BlendStatePreset::Opaque); }, {}},
        {"blend", [](auto& l) { l.setBlendState(BlendStatePreset::Default); }, {0x22082629, 0, 0, 0, 5}},
        {"raster unchanged", [](auto& l) { l.setRasterizerState(RasterizerStatePreset::SolidCullBack); }, {}},
        {"raster", [](auto& l) { l.setRasterizerState(RasterizerState(7, -3)); }, {7, uint32_t(-3), 0, 0, 6}},
        {"depth unchanged", [](auto& l) { l.setDepthStencilState(GetDepthStencilPreset(1)); }, {}},
        {"depth", [](auto& l) { l.setDepthStencilState(DepthStencilState(0x00080000, 5)); }, {0x00080000, 5, 0, 0, 7}},
        {"stencil", [](auto& l) { l.setStencilValue(9); }, {9, 0, 0, 0, 8}},
        {"scissor", [](auto& l) { l.setScissorRect({1, 2, 3, 4}); }, {1, 2, 3, 4, 9}},
        {"vs sampler", [](auto& l) { l.setSamplerState(ShaderStage::Vertex, 7, SamplerStatePreset::PointClamp); },
         {0x10000333, 0, 7, 0, 10}},
        {"ps sampler unchanged",
         [](auto& l) { l.setSamplerState(ShaderStage::Pixel, 0, SamplerStatePreset::AnisotropicWrap); }, {}},
        {"sampler slot 8", [](auto& l) { l.setSamplerState(ShaderStage::Pixel, 8, SamplerStatePreset::PointWrap); },
         {}},
        {"sampler stage 2",
         [](auto& l) { l.setSamplerState(ShaderStage(2), 0, SamplerStatePreset::PointWrap); }, {}},
        {"null texture unchanged", [](auto& l) { l.setTexture(ShaderStage::Pixel, 0, Texture()); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = size();
        c.set(list);
        if (c.expected.type == 0) {
            EXPECT_EQ(size(), before);
        } else {
            ASSERT_EQ(size(), before + 1);
            EXPECT_EQ(list.back(), c.expected);
        }
    }
    // The list remembers the values it recorded; later setters compare against these.
    EXPECT_EQ(list.blendState(), BlendState(BlendStatePreset::Default));
    EXPECT_EQ(list.samplerStates(ShaderStage::Vertex)[7], SamplerState(SamplerStatePreset::PointClamp));
}

TEST_F(Renderer3DRecordingTest, IdenticalDrawsMergeUntilTheRangeOrAKindChanges) {
    list.pushDraw(0, 36, 0, 0);
    list.pushDraw(0, 36, 0, 0);
    ASSERT_GE(size(), 3u);
    // The numbers are start index, index count and instance count: the second identical draw adds
    // no command and raises the count from 1 to 2.
    EXPECT_EQ(list.back(), (Renderer3DCommand{0, 36, 2, 0, 4}));
    const size_t withKinds = size();
    EXPECT_EQ(list.commands()[withKinds - 3].type, 14u);  // VSKind 0
    EXPECT_EQ(list.commands()[withKinds - 2].type, 15u);  // PSKind 0

    list.pushDraw(3, 33, 0, 0);  // another range
    EXPECT_EQ(list.back(), (Renderer3DCommand{3, 33, 1, 0, 4}));
    // The range is the same, but the new pixel kind puts its own command in between, so the draw
    // starts again at one instance.
    list.pushDraw(3, 33, 0, 1);  // textured pixel kind
    EXPECT_EQ(list.commands()[size() - 2], (Renderer3DCommand{1, 0, 0, 0, 15}));
    EXPECT_EQ(list.back(), (Renderer3DCommand{3, 33, 1, 0, 4}));
    list.pushDraw(3, 33, 0, 1, false);  // never merged (billboards)
    EXPECT_EQ(list.back().a2, 1u);
    list.setStencilValue(1);  // a state between two draws splits them
    list.pushDraw(3, 33, 0, 1);
    EXPECT_EQ(list.back(), (Renderer3DCommand{3, 33, 1, 0, 4}));
}

TEST_F(Renderer3DRecordingTest, ASecondUserShaderIsRefusedAndLoggedOnce) {
    // A shader with id 0 is accepted and still occupies the user slot, which makes the next two
    // calls refusals.
    EXPECT_TRUE(list.setCustomVS(VertexShader()));
    EXPECT_EQ(list.back(), (Renderer3DCommand{0, 0, 0, 0, 16}));
    // Taken after the accepted shader, so it serves twice: refusals must not move it, and the loop
    // below starts there to look only at what the draw added.
    const size_t before = size();
    EXPECT_FALSE(list.setCustomVS(VertexShader()));
    EXPECT_FALSE(list.setCustomVS(VertexShader()));
    EXPECT_EQ(size(), before);
    EXPECT_EQ(Count(log, u"ユーザー頂点シェーダー"), 1);
    // While the user shader is active, draws record no vertex kind.
    list.pushDraw(0, 6, 0, 0);
    for (size_t i = before; i < size(); ++i) EXPECT_NE(list.commands()[i].type, 14u);
    list.resetCustomVS();
    EXPECT_EQ(list.back(), (Renderer3DCommand{2, 0, 0, 0, 14}));
    EXPECT_EQ(list.vsKind(), 2u);
    list.resetCustomVS();  // no user shader: nothing
    EXPECT_EQ(list.back().type, 14u);
    EXPECT_TRUE(list.setCustomVS(VertexShader()));

    // The vertex slot is taken at this point and the pixel shader is accepted all the same: the
    // two slots are tracked, refused and logged separately.
    EXPECT_TRUE(list.setCustomPS(PixelShader()));
    EXPECT_FALSE(list.setCustomPS(PixelShader()));
    EXPECT_EQ(Count(log, u"ユーザーピクセルシェーダー"), 1);
}

TEST_F(Renderer3DRecordingTest, ConstantsMustBeAlignedAndAtMost4096Units) {
    // One unit is 16 bytes. The array holds 4098 units, so the largest accepted push, 4096 units
    // from byte 32, ends exactly at its end (32 + 65536 = 65568). The fill pattern makes a byte
    // tell its offset modulo 256.
    alignas(16) static uint8_t data[16 * 4097 + 16] = {};
    for (size_t i = 0; i < sizeof(data); ++i) data[i] = uint8_t(i);
    ConstantBufferBase buffer;
    EXPECT_FALSE(list.pushConstant(ShaderStage::Pixel, 1, buffer, data + 4, 1));
    EXPECT_FALSE(list.pushConstant(ShaderStage::Pixel, 1, buffer, data, 4097));
    EXPECT_FALSE(list.pushConstant(ShaderStage::Pixel, 1, buffer, nullptr, 1));
    // Three refusals for three different reasons, misaligned, too large and null, share one log
    // line.
    EXPECT_EQ(Count(log, u"定数データ"), 1);
    EXPECT_EQ(list.constantBufferCount(), 0u);

    EXPECT_TRUE(list.pushConstant(ShaderStage::Pixel, 1, buffer, data, 2));
    EXPECT_TRUE(list.pushConstant(ShaderStage::Vertex, 3, buffer, data + 32, 4096));
    // The third number is the offset in units within the list's own store: the first push took 2
    // units, so this one starts at 2, which is byte 32.
    EXPECT_EQ(list.back(), (Renderer3DCommand{0, 3, 2, 4096, 18}));
    EXPECT_EQ(list.constantData()[32], 32);
    EXPECT_EQ(list.constantBufferCount(), 2u);

    // Replay binds each buffer in turn with its own bytes.
    test::RecordingDevice3D device;
    Renderer3DReplayState state;
    for (auto& c : list.commands()) list.replayCommon(c, device, state);
    // Sizes reach the device in bytes: 2 * 16 = 32 and 4096 * 16 = 65536. Each buffer is bound
    // before its data is updated.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"pscb 1", "update 32", "vscb 3", "update 65536"}));
    EXPECT_EQ(device.constants[32][17], 17);
    EXPECT_EQ(device.constants[65536][0], 32);
    list.resetConstants();
    EXPECT_EQ(list.constantBufferCount(), 0u);
}

TEST_F(Renderer3DRecordingTest, ForwardNumberingAndKindsMoveEverySharedCommand) {
    Renderer3DCommandList forward(ForwardConfig());
    forward.clear();
    forward.pushKeptCamera();
    forward.pushStates();
    // Index 0 holds the command left by clear(). Type 3 is the camera here, while the deferred
    // list uses 3 for a mesh.
    EXPECT_EQ(forward.commands()[1], (Renderer3DCommand{0, 0, 0, 0, 3}));
    // pushStates writes states that have not changed as well: blend, three more and scissor fill
    // indices 2 to 6.
    EXPECT_EQ(forward.commands()[2], (Renderer3DCommand{0x22082629, 0, 0, 0, 11}));
    EXPECT_EQ(forward.commands()[6].type, 15u);  // ScissorRect
    forward.resetVSKind();
    EXPECT_EQ(forward.back(), (Renderer3DCommand{4, 0, 0, 0, 20}));
    forward.pushDraw(0, 6, 1, 0);
    forward.pushDraw(0, 6, 1, 0);
    EXPECT_EQ(forward.back(), (Renderer3DCommand{0, 6, 2, 0, 9}));
    EXPECT_TRUE(forward.setCustomPS(PixelShader()));
    EXPECT_EQ(forward.back().type, 23u);
    EXPECT_EQ(forward.psKind(), 3u);
}

TEST_F(Renderer3DRecordingTest, ReplayOfSharedCommandsReachesTheDevice) {
    list.setBlendState(BlendStatePreset::Default);
    list.setRasterizerState(RasterizerState(7, 2));
    list.setDepthStencilState(DepthStencilState(0x00080000, 5));
    list.setStencilValue(3);
    list.setScissorRect({1, 2, 3, 4});
    list.setSamplerState(ShaderStage::Pixel, 2, SamplerStatePreset::LinearClamp);
    list.setSamplerState(ShaderStage::Vertex, 1, SamplerStatePreset::PointWrap);
    // Pushed directly, so plain ids are enough and no texture or shader has to exist.
    list.push(C::PSTexture, 77, 3);
    list.push(C::VSTexture, 78, 4);
    list.push(C::CustomVS, 5);
    list.push(C::CustomPS, 6);
    list.push(3u, 12);          // Mesh
    list.push(4u, 3, 33, 2);    // Draw
    list.push(4u, 0, 36, 5);
    list.push(C::VSKind, 0);    // a renderer's own
    list.push(2u, 0);           // Camera: a renderer's own

    test::RecordingDevice3D device;
    Renderer3DReplayState state;
    // Stands for the place in the instance ring where the current batch begins; replay moves it on
    // with each draw.
    state.baseInstance = 100;
    std::vector<uint32_t> unhandled;
    for (auto& c : list.commands())
        if (!list.replayCommon(c, device, state)) unhandled.push_back(c.type);
    // The raster line packs both values into 64 bits: 2 * 4294967296 + 7 = 8589934599. The draws
    // start at instance 100 and 102, because the first one consumed two instances.
    EXPECT_EQ(device.calls, (std::vector<std::string>{
                                "blend 570959401", "raster 8589934599", "depth 524288 5", "stencil 3",
                                "scissor 1 2 3 4", "pssampler 2 269812531", "vssampler 1 268435729",
                                "pstexture 3 77", "vstexture 4 78", "vs 5", "ps 6", "mesh 12",
                                "draw 33 2 3 0 100", "draw 36 5 0 0 102"}));
    // The leading 0 is the command from clear(). For these three replayCommon returns false and
    // calls nothing on the device, leaving them to the renderer.
    EXPECT_EQ(unhandled, (std::vector<uint32_t>{0, 14, 2}));
    // 100 + 2 + 5 instances, while draws counts the two calls.
    EXPECT_EQ(state.baseInstance, 107u);
    EXPECT_EQ(state.draws, 2u);
}

// ---------------------------------------------------------------------------
// The instance ring.

class InstanceRingTest : public Renderer3DRecordingTest {
protected:
    // The create lines logged by init stay in device.calls; tests that compare uploads clear the
    // list first.
    void SetUp() override { ASSERT_TRUE(ring.init(device)); }
    // Type 1 in the deferred numbering marks the start of a further batch; the first batch has no
    // such command.
    uint32_t batches() const {
        uint32_t n = 0;
        for (auto& c : list.commands()) n += c.type == 1;
        return n;
    }
    test::RecordingDevice3D device;
    InstanceBuffer3D ring{u"DeferredRenderer", kOnceDeferredInstanceLimit};
};

TEST_F(InstanceRingTest, MakesTwoDynamicVertexBuffersOrFails) {
    // Room for 65536 instances: 64 bytes each in the matrix buffer and 16 each in the colour
    // buffer.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"create 4194304 1", "create 1048576 1"}));
    test::RecordingDevice3D failing;
    failing.failCreate = true;
    InstanceBuffer3D other(u"DeferredRenderer", kOnceDeferredInstanceLimit);
    EXPECT_FALSE(other.init(failing));
}

TEST_F(InstanceRingTest, The65537thInstanceStartsANewBatchAtTheRingPosition) {
    // reserve returns the index of the first instance it hands out, counted from the start of the
    // frame.
    for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(ring.reserve(1, list), int64_t(i));
    EXPECT_EQ(batches(), 0u);
    EXPECT_EQ(ring.capacity(), 0x10000u);  // doubled from 4096
    ring.matrix(0x10000 - 1).m[3][0] = 7;
    ASSERT_EQ(ring.reserve(1, list), 0x10000);
    ring.matrix(0x10000).m[3][0] = 9;
    ring.color(0x10000) = {1, 2, 3, 4};
    EXPECT_EQ(batches(), 1u);
    // The starts are frame indices and the list begins with 0 even before anything is reserved.
    EXPECT_EQ(ring.batchStarts(), (std::vector<uint32_t>{0, 0x10000}));

    device.calls.clear();
    // Each upload call sends the next batch and returns its base instance in the ring. The first
    // one ends exactly at 65536, which still fits; the second would need position 65537 and
    // restarts at 0 with a discard.
    EXPECT_EQ(ring.upload(device), 0u);  // the first batch fills the ring
    EXPECT_EQ(ring.upload(device), 0u);  // the second no longer fits: restart
    EXPECT_EQ(device.calls, (std::vector<std::string>{"append 0 4194304", "append 0 1048576", "discard 0 64",
                                                      "discard 0 16"}));
    EXPECT_EQ(ring.gpuWritePos(), 1u);
    const auto& matrices = device.buffers[ring.matrixBuffer()];
    float x;
    // Element m[3][0] is the thirteenth float of the matrix, at byte 12 * 4 = 48. Finding 9 there
    // shows that the second batch overwrote the first at the start of the ring.
    std::memcpy(&x, matrices.data() + 48, 4);
    EXPECT_EQ(x, 9.0f);
}

TEST_F(InstanceRingTest, BatchesAppendBehindTheLastFrameUntilTheRingIsFull) {
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < 30000; ++i) ASSERT_GE(ring.reserve(1, list), 0);
        device.calls.clear();
        // Frames one and two start at 0 and 30000 and end at 60000. The third would end at 90000,
        // beyond 65536, so it restarts at 0.
        EXPECT_EQ(ring.upload(device), frame == 2 ? 0u : uint32_t(frame) * 30000u) << frame;
        EXPECT_EQ(device.calls[0].substr(0, 7), frame == 2 ? "discard" : "append ") << frame;
        // reset empties the frame's own list but keeps the ring position; otherwise the next frame
        // would overwrite instances written just before.
        ring.reset();
        EXPECT_EQ(ring.instanceCount(), 0u);
        EXPECT_EQ(ring.batchStarts(), (std::vector<uint32_t>{0}));
    }
    EXPECT_EQ(ring.gpuWritePos(), 30000u);
}

TEST_F(InstanceRingTest, AFailedMapGivesNoBaseAndTheFrameLimitIsLoggedOnce) {
    for (int i = 0; i < 10; ++i) ring.reserve(1, list);
    device.failWrites = true;
    // No value means there is no base to draw from. It has to differ from 0, which is a valid
    // base, and the ring position must not move past data that was not written.
    EXPECT_EQ(ring.upload(device), std::nullopt);
    EXPECT_EQ(ring.gpuWritePos(), 0u);
    ring.reset();

    for (uint32_t i = 0; i < InstanceBuffer3D::kFrameLimit / 0x10000; ++i) ASSERT_GE(ring.reserve(0x10000, list), 0);
    // -1 marks a refusal, since 0 is a valid index. The count below stays at the limit, so refused
    // instances are not added.
    EXPECT_EQ(ring.reserve(1, list), -1);
    EXPECT_EQ(ring.reserve(1, list), -1);
    EXPECT_EQ(ring.instanceCount(), InstanceBuffer3D::kFrameLimit);
    EXPECT_EQ(Count(log, u"4194304"), 1);
}

}  // namespace
}  // namespace pex

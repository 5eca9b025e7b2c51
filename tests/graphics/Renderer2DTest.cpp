// The 2D renderer component: start-up from the engine archive, the state
// setters and getters, user shaders, constants and vertex-less quads, and the
// replay, traced call by call on the null device (each call also carried out
// there), and a few frames in pixels on the headless OpenGL device.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GraphicsTestUtil.hpp"
#include "Recorder2DTestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileArchive.hpp"
#include "core/Profiler.hpp"
#include "core/Resource.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Renderer2D.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

// Logs every call of the replay, notes the device's bindings at each draw,
// and carries every call out through the engine's components.
class TracingGpu final : public GpuContext2D {
public:
    // The bindings in force just before a draw, read from the device's pipeline state. The
    // pointers own nothing and are meant for comparison with the renderer's buffers and views
    // while the engine is still running.
    struct DrawState {
        uint32_t count = 0, start = 0;
        int32_t base = 0;
        gpu::Buffer* indexBuffer = nullptr;
        gpu::Buffer* vertexBuffer = nullptr;
        uint32_t stride = 0;
        bool layout = false;
        gpu::ShaderResourceView* psTexture0 = nullptr;
    };

    // One line for each traced call: its name, then its arguments separated by blanks. The tests
    // compare whole lines and their order, so a change to a format here has to be made in the
    // expected lists as well.
    std::vector<std::string> calls;
    std::vector<DrawState> draws;
    // Each entry is two rows of four floats, the matrix that takes 2D positions to clip space.
    std::vector<std::array<float, 8>> spriteUploads;
    std::vector<std::vector<uint8_t>> constantUploads;
    std::vector<int32_t> reported;

    gpu::DeviceContext* context() override { return engine_.context(); }
    void setInputLayout(const InputLayout& layout) override {
        log("layout " + std::to_string(layout.id()));
        engine_.setInputLayout(layout);
    }
    void setConstantBuffer(ShaderStage stage, uint32_t slot, const ConstantBufferBase& buffer) override {
        // The stage is logged as its number, 0 for vertex and 1 for pixel: "constantBuffer 1 2" is
        // slot 2 of the pixel stage.
        log("constantBuffer " + std::to_string(uint32_t(stage)) + " " + std::to_string(slot));
        engine_.setConstantBuffer(stage, slot, buffer);
    }
    void updateConstantBuffer(ConstantBufferBase& buffer, const void* data, uint32_t size) override {
        log("update " + std::to_string(size));
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied because the replay ends by starting a new frame, after which the
        // source need not hold them any more.
        constantUploads.emplace_back(bytes, bytes + size);
        // The size is the sole test here, so a user's constant of 32 bytes also lands in
        // `spriteUploads`. Tests that send such constants look in `constantUploads`, which has
        // every upload in order.
        if (size == 32) {
            std::array<float, 8> rows;
            std::memcpy(rows.data(), data, 32);
            spriteUploads.push_back(rows);
        }
        engine_.updateConstantBuffer(buffer, data, size);
    }
    // The two size queries are passed on without a line, so `calls` has nothing but calls that
    // change state, draw or report.
    Size targetSize() override { return engine_.targetSize(); }
    void bindScene2D() override {
        log("scene");
        engine_.bindScene2D();
    }
    Size textureSize(uint32_t id) override { return engine_.textureSize(id); }
    void bindRenderTexture(uint32_t id, const Size& size) override {
        log("renderTexture " + std::to_string(id) + " " + std::to_string(size.x) + "x" + std::to_string(size.y));
        engine_.bindRenderTexture(id, size);
    }
    void setBlendState(BlendState state) override {
        log("blend " + std::to_string(state.value));
        engine_.setBlendState(state);
    }
    void setRasterizerState(RasterizerState state) override {
        log("rasterizer " + std::to_string(state.flags));
        engine_.setRasterizerState(state);
    }
    void setScissorRect(const Rect& r) override {
        log("scissor " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " +
            std::to_string(r.h));
        engine_.setScissorRect(r);
    }
    void setDepthStencilState(DepthStencilState state) override {
        log("depthStencil " + std::to_string(state.depth) + " " + std::to_string(state.stencil));
        engine_.setDepthStencilState(state);
    }
    void setStencilValue(uint8_t value) override {
        log("stencilValue " + std::to_string(value));
        engine_.setStencilValue(value);
    }
    void setSampler(ShaderStage stage, uint32_t slot, SamplerState state) override {
        log(std::string(stage == ShaderStage::Vertex ? "vsSampler " : "psSampler ") + std::to_string(slot) + " " +
            std::to_string(state.value));
        engine_.setSampler(stage, slot, state);
    }
    void setTexture(ShaderStage stage, uint32_t slot, uint32_t id) override {
        log(std::string(stage == ShaderStage::Vertex ? "vsTexture " : "psTexture ") + std::to_string(slot) + " " +
            std::to_string(id));
        engine_.setTexture(stage, slot, id);
    }
    void setEngineVS(uint32_t index) override {
        log("engineVS " + std::to_string(index));
        engine_.setEngineVS(index);
    }
    void setEnginePS(uint32_t index) override {
        log("enginePS " + std::to_string(index));
        engine_.setEnginePS(index);
    }
    void setVS(uint32_t id) override {
        log("vs " + std::to_string(id));
        engine_.setVS(id);
    }
    void setPS(uint32_t id) override {
        log("ps " + std::to_string(id));
        engine_.setPS(id);
    }
    void drawIndexed(uint32_t count, uint32_t start, int32_t base) override {
        log("draw " + std::to_string(count) + " " + std::to_string(start) + " " + std::to_string(base));
        const gpu::PipelineState& s = context()->state();
        // This must be read before the draw is passed on, so that it shows what the replay itself
        // had bound. The layout is reduced to set or not set, which is what tells vertex-less
        // draws from the others.
        draws.push_back({count, start, base, s.indexBuffer.get(), s.vertexBuffers[0].buffer.get(),
                         s.vertexBuffers[0].stride, bool(s.layout), s.psBind.resources[0].get()});
        engine_.drawIndexed(count, start, base);
    }
    void addDrawCalls(int32_t count) override {
        log("drawCalls " + std::to_string(count));
        reported.push_back(count);
        engine_.addDrawCalls(count);
    }

    // The calls that start with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const {
        // Keeps the order of the calls. The prefix decides how much is caught: "draw " needs its
        // blank to leave out "drawCalls", while "engine" takes in both engineVS and enginePS.
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    void log(std::string call) { calls.push_back(std::move(call)); }
    EngineGpuContext2D engine_;
};

class Renderer2DTest : public test::GraphicsEngineTest {
protected:
    // The whole graphics start-up (which starts the 2D renderer) on one backend.
    bool start(gpu::BackendKind backend = gpu::BackendKind::Null) {
        // After a failed start the pointers below keep their old values, so a test must check the
        // result before it uses them. They are fetched anew at every start, because a test may
        // reset the engine and start it again.
        if (!startGraphics(backend)) return false;
        // The cast to the concrete class gives the tests `replay()`, `commands()` and `batch()`.
        renderer = static_cast<CD3D11Renderer2D*>(PexilEngine::GetRenderer2D());
        device = PexilEngine::GetGraphics()->getDevice()->device();
        ctx = PexilEngine::GetGraphics()->getDevice()->context();
        targets = PexilEngine::GetGraphics()->getRenderTarget();
        return true;
    }
    void TearDown() override {
        // Takes back any overridden or hidden resource, so that the next test finds the real
        // engine archive.
        ResourceSeam::Reset();
        GraphicsEngineTest::TearDown();
    }

    TracingGpu replay() {
        TracingGpu trace;
        // The replay also starts the next frame, so a trace covers exactly what was recorded since
        // the previous replay.
        renderer->replay(trace);
        return trace;
    }
    std::string id(const Texture& t) const { return std::to_string(t.id()); }
    std::string layoutCall() const { return "layout " + std::to_string(renderer->layout().id()); }

    CD3D11Renderer2D* renderer = nullptr;
    gpu::Device* device = nullptr;
    gpu::DeviceContext* ctx = nullptr;
    D3D11RenderTarget* targets = nullptr;
};

const Color kRed(255, 0, 0, 255);
const Color kWhite(255, 255, 255, 255);

// ---------------------------------------------------------------------------
// Start-up.

TEST_F(Renderer2DTest, InitLoadsTheEngineTexturesFromTheArchive) {
    ASSERT_TRUE(start());
    EXPECT_NE(renderer->layout().id(), 0u);
    struct Row {
        const Texture& texture;
        // The circle has a full chain from 128 down to 1, which is 8 levels. The shadow stops at
        // 8: 256, 128, 64, 32, 16 and 8 are 6 levels.
        uint32_t side, levels;
    } rows[] = {{renderer->getCircleTexture(), 128, 8}, {renderer->getBoxShadowTexture(), 256, 6}};
    for (const Row& row : rows) {
        ASSERT_FALSE(row.texture.isEmpty());
        gpu::Texture2DDesc desc;
        PexilEngine::GetTexture()->getTexture2D(row.texture.id())->GetDesc(&desc);
        EXPECT_EQ(desc.Width, row.side);
        EXPECT_EQ(desc.Height, row.side);
        EXPECT_EQ(desc.MipLevels, row.levels);
        EXPECT_EQ(desc.Format, gpu::Format::R8G8B8A8_Unorm);
    }
    // Ready to record: the frame starts with the reset list and the scene target.
    EXPECT_EQ(renderer->commands().commands().size(), 43u);
    EXPECT_EQ(renderer->getRenderTarget().id(), targets->scene2D().id());
    EXPECT_FALSE(renderer->isEmpty());
}

// A PXAF archive of some members of the engine archive.
std::vector<uint8_t> ArchiveOf(const std::vector<std::u16string>& names) {
    FileArchive engine(u"/64080");
    std::vector<std::vector<uint8_t>> data;
    for (const auto& name : names) {
        ArchivedFileReader r = engine.load(name);
        // Members are copied as raw bytes and not decoded, so the images in the new archive are
        // the same as in the engine's own.
        std::vector<uint8_t> bytes(size_t(r.size()));
        r.read(bytes.data(), int64_t(bytes.size()));
        data.push_back(std::move(bytes));
    }
    std::vector<uint8_t> out{'P', 'X', 'A', 'F'};
    // Appends the low `n` bytes of `v`, lowest byte first: put(0x0102, 2) appends 02 and then 01.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    put(0, 4);
    put(names.size(), 4);
    out.insert(out.end(), 12, 0);
    // Data offsets count from the start of the archive, so the length of the whole name table must
    // be known before the first entry is written. The header takes 24 bytes, and an entry takes 24
    // plus 2 for each UTF-16 unit of its name. With one name of 33 units the data starts at 24 +
    // 24 + 66 = 114.
    uint64_t offset = 24;
    for (const auto& name : names) offset += 24 + name.size() * 2;
    for (size_t i = 0; i < names.size(); ++i) {
        put(0, 4);
        put(names[i].size(), 4);
        put(data[i].size(), 8);
        put(offset, 8);
        for (char16_t c : names[i]) put(c, 2);
        offset += data[i].size();
    }
    // The contents must follow in the order of the entries, since the offsets above were added up
    // in that order.
    for (const auto& d : data) out.insert(out.end(), d.begin(), d.end());
    return out;
}

TEST_F(Renderer2DTest, InitFailsWithTheMissingTexturesLine) {
    const std::vector<std::u16string> circles = {
        u"engine_textures/circle128.png", u"engine_textures/circle64.png", u"engine_textures/circle32.png",
        u"engine_textures/circle16.png",  u"engine_textures/circle8.png",  u"engine_textures/circle4.png"};
    std::vector<std::u16string> shadowsOnly = {u"engine_textures/box-shadow256.png"};
    std::vector<std::u16string> noSmallShadow = circles;
    for (const char16_t* s : {u"engine_textures/box-shadow256.png", u"engine_textures/box-shadow128.png",
                              u"engine_textures/box-shadow64.png", u"engine_textures/box-shadow32.png",
                              u"engine_textures/box-shadow16.png"})
        noSmallShadow.push_back(s);
    // This archive also lacks five of the six shadow sizes, yet the line expected for it is the
    // one about circles. The other archive has every circle and every shadow but the 8-pixel one,
    // so a single missing level is enough to fail.
    const std::vector<uint8_t> withoutCircles = ArchiveOf(shadowsOnly);
    const std::vector<uint8_t> withoutShadow8 = ArchiveOf(noSmallShadow);
    struct Case {
        const std::vector<uint8_t>* archive;  // null: hidden
        const char16_t* line;
    } cases[] = {
        {nullptr, u"テクスチャアセットが見つかりませんでした。"},
        {&withoutCircles, u"円テクスチャが見つかりませんでした。"},
        {&withoutShadow8, u"Box-shadow テクスチャが見つかりませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.line));
        ResourceSeam::Reset();
        if (c.archive)
            ResourceSeam::Override(64080, *c.archive);
        else
            ResourceSeam::Hide(64080);
        // The line about the failed initialisation is the same in all three cases, so without this
        // a line from an earlier case could pass for the current one.
        log_.clear();
        EXPECT_FALSE(start());
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.line));
        EXPECT_TRUE(log_.contains(LogLevel::fail, u"2D Renderer の初期化に失敗しました。"));
        // Ends the engine whose start failed, so that the next case starts from nothing.
        engine_.reset();
    }
}

// ---------------------------------------------------------------------------
// Recording.

TEST_F(Renderer2DTest, GettersGiveTheStateRecordedSoFar) {
    ASSERT_TRUE(start());
    const SamplerState point(SamplerStatePreset::PointClamp);
    renderer->setSamplerState(ShaderStage::Pixel, 3, point);
    renderer->setSamplerState(ShaderStage(7), 4, point);  // no such stage: ignored
    EXPECT_EQ(renderer->getSamplerStates(ShaderStage::Pixel)[3], point);
    EXPECT_EQ(renderer->getSamplerStates(ShaderStage::Vertex)[3], SamplerState());
    // The two sides treat an unknown stage differently: the setter ignores it and the getter gives
    // the pixel stage's samplers. Slot 4 still has its default, which shows that the setter did
    // not write to the pixel stage.
    EXPECT_EQ(renderer->getSamplerStates(ShaderStage(7))[4], SamplerState());  // the pixel stage's

    const Mat3x2 doubled{2, 0, 0, 2, 5, 6};
    renderer->setTransform(doubled);
    renderer->setDepthValue(-1);
    renderer->setBlendState(BlendStatePreset::Additive);
    renderer->setRasterizerState(RasterizerStatePreset::WireframeCullNone);
    renderer->setDepthStencilState(GetDepthStencilPreset(1));
    renderer->setStencilValue(9);
    renderer->setScissorRect({1, 2, 3, 4});
    EXPECT_EQ(renderer->getTransform(), doubled);
    EXPECT_EQ(renderer->getTransformScale(), 2.0f);
    EXPECT_EQ(renderer->getDepthValue(), -1);
    EXPECT_EQ(renderer->getBlendState(), BlendState(BlendStatePreset::Additive));
    EXPECT_EQ(renderer->getRasterizerState(), RasterizerState(RasterizerStatePreset::WireframeCullNone));
    EXPECT_EQ(renderer->getDepthStencilState(), GetDepthStencilPreset(1));
    EXPECT_EQ(renderer->getStencilValue(), 9);
    EXPECT_EQ(renderer->getScissorRect(), (Rect{1, 2, 3, 4}));

    // The engine-pointer snapshot reads the same state and gives it back.
    const RenderState2D saved = CaptureRenderState2D();
    EXPECT_EQ(saved.transform, doubled);
    EXPECT_EQ(saved.psSamplers[3], point);
    ApplyRenderState2D(GetRenderState2DPreset(0));
    EXPECT_EQ(renderer->getTransform(), Mat3x2::Identity());
    // Counting around the two calls shows both sides of the snapshot: restoring after the preset
    // has to record something, while applying a snapshot of the current state must add no command
    // at all.
    const size_t recorded = renderer->commands().commands().size();
    ApplyRenderState2D(saved);
    EXPECT_EQ(CaptureRenderState2D(), saved);
    EXPECT_GT(renderer->commands().commands().size(), recorded);
    const size_t restored = renderer->commands().commands().size();
    ApplyRenderState2D(CaptureRenderState2D());
    EXPECT_EQ(renderer->commands().commands().size(), restored);
}

TEST_F(Renderer2DTest, NullQuadsNeedAUserVertexShaderAndAtMostTenThousand) {
    ASSERT_TRUE(start());
    const Texture& circle = renderer->getCircleTexture();
    EXPECT_FALSE(renderer->drawNullQuads(1));
    // The textured form records its texture even when refused.
    EXPECT_FALSE(renderer->drawNullQuadsTextured(1, circle));
    EXPECT_EQ(renderer->commands().psTextures()[0], circle.id());

    ASSERT_TRUE(renderer->setCustomVS(PexilEngine::GetShader()->getEngineVS(1)));
    // A second user shader is refused while one is active, even if it is a different one. The
    // first must be reset before another can be set.
    EXPECT_FALSE(renderer->setCustomVS(PexilEngine::GetShader()->getEngineVS(2)));
    EXPECT_FALSE(renderer->drawNullQuads(10001));
    EXPECT_FALSE(renderer->drawNullQuadsTextured(10001, circle));
    // 10,000 quads is the length of the fixed quad index buffer. The command counts indices, so it
    // carries 10,000 * 6 = 60,000.
    EXPECT_TRUE(renderer->drawNullQuads(10000));
    EXPECT_EQ(renderer->commands().commands().back(), test::Cmd(test::Type::DrawNullQuads, {60000}));
}

// ---------------------------------------------------------------------------
// Replay.

TEST_F(Renderer2DTest, AnEmptyFrameReplaysTheStateAndDrawsNothing) {
    ASSERT_TRUE(start());
    // Taken after the start, because start-up may already have drawn; the test is about the calls
    // added by the replay.
    const uint64_t drawsBefore = device->CallCount(gpu::Call::DrawIndexed);
    TracingGpu trace = replay();

    // The two updates come from the Transform and DepthValue commands, each of which uploads the
    // matrix again. The rest follows the order of the reset list. Its Null command, the two Unset
    // kinds and the NextBatch of an empty sub-batch leave no line.
    std::vector<std::string> expected = {layoutCall(), "constantBuffer 0 0", "scene", "update 32", "update 32",
                                         "blend " + std::to_string(0x22082629), "rasterizer 7",
                                         "depthStencil 524288 " + std::to_string(GetDepthStencilPreset(0).stencil), "stencilValue 0", "scissor 0 0 0 0"};
    for (int s = 0; s < 8; ++s) expected.push_back("psSampler " + std::to_string(s) + " " + std::to_string(0x10150111));
    for (int s = 0; s < 8; ++s) expected.push_back("vsSampler " + std::to_string(s) + " " + std::to_string(0x10150111));
    for (int s = 0; s < 8; ++s) expected.push_back("psTexture " + std::to_string(s) + " 0");
    for (int s = 0; s < 8; ++s) expected.push_back("vsTexture " + std::to_string(s) + " 0");
    expected.push_back("drawCalls 0");
    EXPECT_EQ(trace.calls, expected);
    EXPECT_EQ(device->CallCount(gpu::Call::DrawIndexed), drawsBefore);

    // Identity transform into the 640 x 480 scene, depth 0.
    const std::array<float, 8> rows = {2.0f / 640, 0, -1, 1, 0, -2.0f / 480, 0, 1};
    ASSERT_EQ(trace.spriteUploads.size(), 2u);
    EXPECT_EQ(trace.spriteUploads[0], rows);
    EXPECT_EQ(trace.spriteUploads[1], rows);
    // The next frame starts afresh.
    EXPECT_EQ(renderer->commands().commands().size(), 43u);
    EXPECT_EQ(renderer->batch().vertexCount(), 0u);
}

TEST_F(Renderer2DTest, DrawsReplayWithTheirBuffersShadersAndTextures) {
    ASSERT_TRUE(start());
    const Texture& circle = renderer->getCircleTexture();
    renderer->addRect({0, 0, 10, 10}, kRed);
    renderer->addRect({20, 0, 30, 10}, kRed);            // merged with the first
    renderer->addCircle({50, 50}, 10, 0, kWhite);        // textured quad: 4 vertices
    renderer->addCircle({50, 50}, 100, 0, kWhite);       // triangles: C(100) = 40 segments
    Circle{200, 200, 50}.drawPie(0, 1.5707964, kRed);    // through the engine pointer
    // This has to be read before the replay, which empties the batch for the next frame.
    const uint32_t indices = renderer->batch().indexCount();
    TracingGpu trace = replay();

    // The starts follow one another: 12 indices of two merged rectangles, 6 of the textured circle
    // from 12, and the rest from 18. The large circle and the pie are both plain triangles and so
    // share the third draw, which leaves `indices` - 18 for it.
    EXPECT_EQ(trace.only("draw "), (std::vector<std::string>{"draw 12 0 0", "draw 6 12 0",
                                                             "draw " + std::to_string(indices - 18) + " 18 0"}));
    // Vertex shader 0 serves all three draws and is set once. The pixel shader goes from 0 to 2
    // for the textured circle and back to 0.
    EXPECT_EQ(trace.only("engine"),
              (std::vector<std::string>{"engineVS 0", "enginePS 0", "enginePS 2", "enginePS 0"}));
    EXPECT_EQ(trace.only("psTexture 0 " + id(circle)).size(), 1u);
    gpu::ShaderResourceView* circleView = PexilEngine::GetTexture()->getSRV(circle.id());
    ASSERT_EQ(trace.draws.size(), 3u);
    for (const auto& d : trace.draws) {
        EXPECT_EQ(d.indexBuffer, renderer->batch().indexBuffer());
        EXPECT_EQ(d.vertexBuffer, renderer->batch().vertexBuffer());
        EXPECT_EQ(d.stride, 20u);
        EXPECT_TRUE(d.layout);
    }
    EXPECT_EQ(trace.draws[1].psTexture0, circleView);
    EXPECT_EQ(trace.reported, std::vector<int32_t>{3});

    // The count reaches the profiler's frame statistics.
    PexilEngine::GetProfiler()->resetFrameStatistics();
    EXPECT_EQ(PexilEngine::GetProfiler()->getStatistics()->drawCalls2D, 3);
}

TEST_F(Renderer2DTest, TheTransformFollowsTheRenderTargetAndDepth) {
    ASSERT_TRUE(start());
    RenderTexture target(Size{256, 128}, TextureFormats::R8G8B8A8_Unorm, gpu::SampleDesc{1, 0});
    ASSERT_FALSE(target.isEmpty());
    test::IdTexture picture(PexilEngine::GetTexture()->createFromImage(Image(4, 4, kWhite), TextureDesc::Unmipped));
    // Set before the first change of target and never again by the test, so any later binding of
    // this texture comes from the replay itself.
    renderer->setTexture(ShaderStage::Pixel, 1, picture);
    renderer->setRenderTarget(target);
    EXPECT_EQ(renderer->getRenderTarget().id(), target.id());
    renderer->setDepthValue(-1);
    renderer->setRenderTarget(targets->scene2D());
    TracingGpu trace = replay();

    EXPECT_EQ(trace.only("renderTexture"), std::vector<std::string>{"renderTexture " + id(target) + " 256x128"});
    // Once at the start of every replay and once for the change back from the render texture.
    EXPECT_EQ(trace.only("scene").size(), 2u);
    // Binding a target empties the texture slots: the texture is bound again.
    EXPECT_EQ(trace.only("psTexture 1 " + id(picture)).size(), 3u);

    // Uploads: transform and depth of the reset, the render texture, the
    // depth of -1 (read unsigned: z = 1), back to the scene.
    ASSERT_EQ(trace.spriteUploads.size(), 5u);
    const std::array<float, 8> intoTexture = {2.0f / 256, 0, -1, 1, 0, -2.0f / 128, 0, 1};
    EXPECT_EQ(trace.spriteUploads[2], intoTexture);
    // The depth is read as 16 unsigned bits: -1 is 65535, and 65535 / 65535 is 1. It stays in
    // force in the next upload, which changes the target alone.
    EXPECT_EQ(trace.spriteUploads[3][6], 1.0f);
    EXPECT_EQ(trace.spriteUploads[4][0], 2.0f / 640);
    EXPECT_EQ(trace.spriteUploads[4][6], 1.0f);

    // Pixel (0, 0) and (256, 128) of the texture reach the clip-space corners.
    const auto clip = [&](float x, float y) {
        // Multiplies a pixel position by the matrix as the entries are laid out: 0 and 4 scale
        // into x, 1 and 5 into y, and 2 and 3 are added. For (256, 128) this gives 256 * 2 / 256 -
        // 1 = 1 and 1 - 128 * 2 / 128 = -1.
        const auto& r = intoTexture;
        return std::pair{r[0] * x + r[4] * y + r[2], r[1] * x + r[5] * y + r[3]};
    };
    EXPECT_EQ(clip(0, 0), (std::pair{-1.0f, 1.0f}));
    EXPECT_EQ(clip(256, 128), (std::pair{1.0f, -1.0f}));
    // Depth 0 and 65535 are z 0 and 1; the transform's offset is scaled too.
    EXPECT_EQ(SpriteTransform(Mat3x2::Identity(), 0, 1, 1)[6], 0.0f);
    EXPECT_EQ(SpriteTransform(Mat3x2::Identity(), 65535, 1, 1)[6], 1.0f);
    // With scales 0.5 and -0.25 the offset (64, 32) becomes 64 * 0.5 - 1 = 31 and 32 * -0.25 + 1 =
    // -7. Adding the offset without scaling it would give 63 and 33.
    EXPECT_EQ(SpriteTransform(Mat3x2{1, 2, 3, 4, 64, 32}, 0, 0.5f, -0.25f),
              (std::array<float, 8>{0.5f, -0.5f, 31, -7, 1.5f, -1, 0, 1}));
}

TEST_F(Renderer2DTest, StencilOnlyDrawsUseTheColourlessPixelShaders) {
    ASSERT_TRUE(start());
    // 64 bytes, 8 to a row. The temporary vector lives until the end of this statement, so its
    // pointer is valid for the call but must not be used after it.
    test::IdTexture glyphs(PexilEngine::GetTexture()->createFromData(8, 8, std::vector<uint8_t>(64, 255).data(), 64,
                                                                     8, TextureFormats::A8_Unorm));
    test::IdTexture picture(PexilEngine::GetTexture()->createFromImage(Image(4, 4, kWhite), TextureDesc::Unmipped));
    // A plain shape, a colour texture and an alpha-only texture, which normally need three
    // different pixel shaders. Changing the texture or the kind between them keeps the three draws
    // apart.
    const auto drawAll = [&] {
        renderer->addRect({0, 0, 4, 4}, kRed);
        renderer->addTexturedRect(picture, {0, 0, 4, 4}, {0, 0, 1, 1}, kWhite);
        renderer->addTexturedRect(glyphs, {0, 0, 4, 4}, {0, 0, 1, 1}, kWhite);
    };
    drawAll();
    renderer->setDepthStencilState(DepthStencilState(DepthPreset::DepthTestOff, GetStencilPreset(3)));
    drawAll();
    renderer->setDepthStencilState(GetDepthStencilPreset(0));
    renderer->addRect({0, 0, 4, 4}, kRed);
    TracingGpu trace = replay();
    // In the normal state the three draws take shaders 0, 2 and 4. The stencil-only state first
    // replaces the 4 in force by 3, and then the draws take 1, 3 and 3: both kinds of texture
    // share one shader, yet each sets it again. Returning to the normal state brings back 4, and
    // the last rectangle takes 0.
    EXPECT_EQ(trace.only("enginePS"), (std::vector<std::string>{"enginePS 0", "enginePS 2", "enginePS 4",
                                                                "enginePS 3",  // the kind in force, again
                                                                "enginePS 1", "enginePS 3", "enginePS 3",
                                                                "enginePS 4", "enginePS 0"}));
    EXPECT_EQ(trace.only("draw ").size(), 7u);
}

TEST_F(Renderer2DTest, UserShadersConstantsAndNullQuadsReplay) {
    ASSERT_TRUE(start());
    const VertexShader vs = PexilEngine::GetShader()->getEngineVS(1);
    const PixelShader ps = PexilEngine::GetShader()->getEnginePS(5);
    ConstantBufferBase buffer;
    ASSERT_TRUE(buffer.setSize(32));
    // The alignment is needed, since the command list refuses constants that do not start on a
    // 16-byte boundary.
    alignas(16) float first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    alignas(16) float second[8] = {9, 10, 11, 12, 13, 14, 15, 16};

    ASSERT_TRUE(renderer->setCustomVS(vs));
    ASSERT_TRUE(renderer->setCustomPS(ps));
    renderer->setConstant(ShaderStage::Pixel, 2, buffer, first, 2);
    renderer->setConstant(ShaderStage::Vertex, 1, buffer, second, 2);
    EXPECT_EQ(renderer->commands().constantSize(), 64u);
    ASSERT_TRUE(renderer->drawNullQuads(3));
    // Both resets must come before the rectangle, or it would be drawn with the user shaders. They
    // record Unset kinds, which bind nothing by themselves, so the trace shows engine shaders
    // again just before the rectangle's draw.
    renderer->resetCustomVS();
    renderer->resetCustomPS();
    renderer->addRect({0, 0, 4, 4}, kRed);
    TracingGpu trace = replay();

    // The last 13 calls start where the replay of the reset list ends. Layout 0 removes the vertex
    // layout for the quads, and the renderer's own layout has to come back before the rectangle,
    // which does read vertices. 3 quads are 18 indices.
    const std::vector<std::string> tail(trace.calls.end() - 13, trace.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "vs " + std::to_string(vs.id()), "ps " + std::to_string(ps.id()), "constantBuffer 1 2",
                        "update 32", "constantBuffer 0 1", "update 32", "layout 0", "draw 18 0 0", layoutCall(),
                        "engineVS 0", "enginePS 0", "draw 6 0 0", "drawCalls 1"}))
        << "the vertex-less quads are not counted";
    ASSERT_GE(trace.constantUploads.size(), 4u);
    std::vector<uint8_t> secondBytes(32);
    std::memcpy(secondBytes.data(), second, 32);
    // Uploads 0 and 1 are the matrices of the reset list and 2 is `first`, so `second` is number
    // 3.
    EXPECT_EQ(trace.constantUploads[3], secondBytes);  // from byte 32 of the queue

    // The quads were drawn from the quad index buffer without vertices.
    ASSERT_EQ(trace.draws.size(), 2u);
    EXPECT_EQ(trace.draws[0].indexBuffer, renderer->batch().quadIndexBuffer());
    EXPECT_FALSE(trace.draws[0].layout);
    EXPECT_EQ(trace.draws[1].indexBuffer, renderer->batch().indexBuffer());
    EXPECT_TRUE(trace.draws[1].layout);
}

TEST_F(Renderer2DTest, AFailedMapSkipsOnlyThatSubBatch) {
    // Map 1 and 2 of the replay are the two g_transform uploads of the reset
    // list; 3 and 4 map the first sub-batch's indices and vertices.
    for (uint32_t failing : {3u, 4u}) {
        SCOPED_TRACE(failing);
        ASSERT_TRUE(start());
        // 16,385 rectangles: the last one opens a second sub-batch.
        for (int i = 0; i < 16385; ++i) renderer->addRect({0, 0, 1, 1}, kRed);
        ASSERT_EQ(renderer->batch().subBatches().size(), 2u);
        // Set after recording and directly before the replay, so that Map calls are counted from
        // the start of the replay.
        device->InjectResult(gpu::Call::Map, failing, gpu::kFail);
        TracingGpu trace = replay();
        ASSERT_EQ(trace.draws.size(), 1u);
        EXPECT_EQ(trace.draws[0].count, 6u);
        // The base is 0 in both cases: the 65,536 vertices of the first sub-batch take up the
        // whole ring, so the second one has to start at the front whether or not they were
        // written.
        EXPECT_EQ(trace.draws[0].base, 0);
        // The start depends on which Map failed, so it is checked against the ring's end position.
        // If the vertices failed, the first sub-batch's 16,384 * 6 = 98,304 indices are already in
        // the ring and the draw starts behind them.
        EXPECT_EQ(trace.draws[0].start + 6, renderer->batch().gpuIndexPos());
        EXPECT_EQ(trace.reported, std::vector<int32_t>{1});

        // The next frame draws in full.
        renderer->addRect({0, 0, 1, 1}, kRed);
        // An injected failure hits one call, so this frame maps normally. It also shows that the
        // skipped sub-batch left the ring positions in a usable state.
        TracingGpu next = replay();
        EXPECT_EQ(next.only("draw ").size(), 1u);
        engine_.reset();
    }
}

TEST_F(Renderer2DTest, OverlaysStartFromTheSceneAndTheEngineShaders) {
    ASSERT_TRUE(start());
    RenderTexture target(Size{64, 64}, TextureFormats::R8G8B8A8_Unorm, gpu::SampleDesc{1, 0});
    // The application leaves its render texture and shaders set.
    renderer->setRenderTarget(target);
    ASSERT_TRUE(renderer->setCustomVS(PexilEngine::GetShader()->getEngineVS(1)));
    ASSERT_TRUE(renderer->setCustomPS(PexilEngine::GetShader()->getEnginePS(5)));
    renderer->addRect({0, 0, 4, 4}, kRed);

    // The overlay step.
    const RenderState2D saved = CaptureRenderState2D();
    ApplyRenderState2D(GetRenderState2DPreset(0));
    // After this the target is the scene and draws take the engine's shaders, whatever the
    // application had set.
    renderer->beginOverlay();
    EXPECT_EQ(renderer->getRenderTarget().id(), targets->scene2D().id());
    renderer->addRect({0, 0, 4, 4}, kWhite);
    ApplyRenderState2D(saved);
    TracingGpu trace = replay();

    // After the application's draw: back to the scene, then engine shaders, then the overlay's draw.
    const auto& calls = trace.calls;
    auto at = [&](const std::string& call, size_t from) {
        // Gives the position of the first such call at or after `from`, or `calls.size()` if there
        // is none. A missing call thus comes out larger than every real position and fails the
        // comparisons below.
        return size_t(std::find(calls.begin() + long(from), calls.end(), call) - calls.begin());
    };
    const size_t appDraw = at("draw 6 0 0", 0);
    ASSERT_LT(appDraw, calls.size());
    // The overlay's rectangle uses indices 6 to 11, right behind the application's 0 to 5, so its
    // start tells the two draws apart.
    const size_t overlayDraw = at("draw 6 6 0", appDraw);
    ASSERT_LT(overlayDraw, calls.size());
    EXPECT_LT(at("scene", appDraw), overlayDraw);
    EXPECT_LT(at("engineVS 0", appDraw), overlayDraw);
    EXPECT_LT(at("enginePS 0", appDraw), overlayDraw);
}

// ---------------------------------------------------------------------------
// Pixels on the headless OpenGL device.

class Renderer2DPixels : public Renderer2DTest {
protected:
    void SetUp() override {
        Renderer2DTest::SetUp();
        ASSERT_TRUE(start(gpu::BackendKind::OpenGL)) << "no headless OpenGL device";
        // With more than one sample, pixels on the edge of a shape would be mixed colours and the
        // exact borders checked below would not hold.
        ASSERT_EQ(PexilEngine::GetGraphics()->getMultisample()->sampleCount(), 1u);
        // Fills the scene before anything is drawn, so that untouched pixels can be compared with
        // `background`.
        PexilEngine::GetGraphics()->clear();
    }
    // The 2D scene after the frame's replay.
    std::vector<uint8_t> frame() {
        // Carries out the recorded frame. A test must finish recording before it calls this,
        // because later shapes belong to the next frame.
        renderer->flush();
        return tg::ReadBack(device, ctx, PexilEngine::GetTexture()->getTexture2D(targets->scene2D().id()));
    }
    static tg::Rgba At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        // 640 is the width of the scene and therefore the length of a row in `pixels`.
        return tg::PixelAt(pixels, 640, x, y);
    }
    const tg::Rgba background{11, 22, 33, 255};
    const tg::Rgba red{255, 0, 0, 255};
    const tg::Rgba white{255, 255, 255, 255};
};

TEST_F(Renderer2DPixels, ARectangleLandsOnItsPixels) {
    // The rectangle runs from 10 up to but not including 20. A pixel is filled if its centre is
    // inside: 19.5 is, 20.5 and 9.5 are not, so pixels 10 to 19 turn red in both directions.
    renderer->addRect({10, 10, 20, 20}, kRed);
    const auto pixels = frame();
    EXPECT_TRUE(tg::Near(At(pixels, 10, 10), red));
    EXPECT_TRUE(tg::Near(At(pixels, 19, 19), red));
    EXPECT_TRUE(tg::Near(At(pixels, 9, 10), background));
    EXPECT_TRUE(tg::Near(At(pixels, 10, 9), background));
    EXPECT_TRUE(tg::Near(At(pixels, 20, 19), background));
    EXPECT_TRUE(tg::Near(At(pixels, 19, 20), background));
}

TEST_F(Renderer2DPixels, ASmallCircleIsTheCircleTexture) {
    renderer->addCircle({100, 100}, 30, 0, kWhite);
    // Both ways of drawing a circle would pass the pixel checks, so the bound texture is what
    // shows that the textured quad was chosen.
    ASSERT_EQ(renderer->commands().psTextures()[0], renderer->getCircleTexture().id());
    const auto pixels = frame();
    EXPECT_TRUE(tg::Near(At(pixels, 100, 100), white));
    // 20 pixels above the centre is well inside the radius of 30. The corner pixels at 72 and 127
    // are about 39 away from the centre, outside the disc but still within the quad from 70 to
    // 130.
    EXPECT_TRUE(tg::Near(At(pixels, 100, 80), white));
    // The quad's corners lie outside the disc.
    EXPECT_TRUE(tg::Near(At(pixels, 72, 72), background));
    EXPECT_TRUE(tg::Near(At(pixels, 127, 127), background));
}

TEST_F(Renderer2DPixels, AScissorRectangleClips) {
    renderer->setRasterizerState(RasterizerState(Renderer2DCommandList::kDefaultRasterizer | 0x20));
    // The values are x, y, width and height, so the right edge is at 15. Of the rectangle's
    // columns 10 to 19, those up to 14 remain.
    renderer->setScissorRect({0, 0, 15, 480});
    renderer->addRect({10, 10, 20, 20}, kRed);
    const auto pixels = frame();
    EXPECT_TRUE(tg::Near(At(pixels, 14, 15), red));
    EXPECT_TRUE(tg::Near(At(pixels, 15, 15), background));
    EXPECT_TRUE(tg::Near(At(pixels, 19, 15), background));
}

TEST_F(Renderer2DPixels, ARenderTextureKeepsItsRowsTopDown) {
    RenderTexture target(Size{32, 16}, TextureFormats::R8G8B8A8_Unorm, gpu::SampleDesc{1, 0});
    target.clear(ColorF{0, 0, 0, 1});
    renderer->setRenderTarget(target);
    renderer->addRect({0, 0, 4, 2}, kRed);
    // Flushed directly and not through `frame()`, because the pixels to read are those of the
    // render texture and not of the scene.
    renderer->flush();
    const auto pixels = tg::ReadBack(device, ctx, PexilEngine::GetTexture()->getTexture2D(target.id()));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, 32, 0, 0), red));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, 32, 3, 1), red));
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, 32, 0, 2), {0, 0, 0, 255}));
    // OpenGL counts rows from the bottom. If the image were stored upside down, the two red rows
    // would be 14 and 15, and this pixel would be red instead of the first one.
    EXPECT_TRUE(tg::Near(tg::PixelAt(pixels, 32, 0, 15), {0, 0, 0, 255}));
}

}  // namespace
}  // namespace pex

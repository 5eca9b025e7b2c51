// Full-screen passes and the post effect: the state recipe and shader choice
// of every pass and the post-effect queue on the null device, and resolves,
// composition and a user post effect in pixels on the headless OpenGL device.

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/ByteArray.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "GraphicsTestUtil.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/StateCache.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"

namespace pex {
namespace {

namespace tg = test::gpu;

// A deferred renderer that has work and runs the two full-screen passes of
// its light and finalize steps; the forward renderer has work too.
int32_t g_antiAliasing = 0;
bool g_3DWork = false;

// flush() draws nothing, so the full-screen draws this renderer causes are the two it forwards to
// the engine's triangle: one from accumulateLights() and one from finalize().
struct Deferred final : IDeferredRenderer {
    bool init() override { return true; }
    bool isEmpty() override { return !g_3DWork; }
    void flush() override {}
    void accumulateLights() override { PexilEngine::GetFullScreenTriangle()->drawLightAccumulation(); }
    void finalize() override { PexilEngine::GetFullScreenTriangle()->drawFinalize(); }
    void resetCommands() override {}
    void resize(const Size&) override {}
    // The returned value is the one compose3D() is expected to follow, so a test changes the edge
    // filter by assigning g_antiAliasing just before composing.
    int32_t getAntiAliasing() override { return g_antiAliasing; }
};

// It draws nothing even when it has work, so it adds nothing to the full-screen draw counts.
struct Forward final : IForwardRenderer {
    bool init() override { return true; }
    bool isEmpty() override { return !g_3DWork; }
    void flush() override {}
    void resetCommands() override {}
    void resize(const Size&) override {}
};

// Inverts the sampled colour and multiplies it by a tint from b0.
const char* kInvertPS = R"(#version 330 core
//@stage pixel
//@texture texture0 0 0 2d
//@cbuffer cbTint 0 16
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(std140) uniform cbTint { vec4 tint; };
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = vec4((1.0 - texture(texture0, v_TEXCOORD0).rgb) * tint.rgb, 1.0); }
)";

// The engine is not running until a test calls start(); before that the pointers below are null.
// Checks read the state recorded by the device context, so they see what a pass really bound and
// not what it was asked to bind.
class FullScreenTest : public test::GraphicsEngineTest {
protected:
    // The order matters: the renderer factories, the backend and the ini text are all in place
    // before the engine is made and init() builds the device. The pointers are fetched last,
    // because they come from the initialised graphics component.
    void start(gpu::BackendKind backend, const std::string& ini = "[D3D11]\nuAdapterIndex=0\n") {
        g_antiAliasing = 0;
        g_3DWork = false;
        EngineSeam::SetFactory(44, [] { return static_cast<IPexilComponent*>(new Deferred); });
        EngineSeam::SetFactory(45, [] { return static_cast<IPexilComponent*>(new Forward); });
        gpu::RuntimeSeam::SetBackend(backend);
        writeIni(ini);
        makeEngine();
        ASSERT_TRUE(PexilEngine::GetGraphics()->init());
        device = PexilEngine::GetGraphics()->getDevice()->device();
        ctx = PexilEngine::GetGraphics()->getDevice()->context();
        targets = PexilEngine::GetGraphics()->getRenderTarget();
        // The tests need members of the concrete class, such as ComposeShader() and pointers to
        // its passes. The cast is not checked at run time, so it relies on the engine having
        // created exactly this class.
        triangle = static_cast<CFullScreenTriangle*>(PexilEngine::GetFullScreenTriangle());
        post = static_cast<CPostEffect*>(PexilEngine::GetPostEffect());
    }

    // Source of the bound pixel (or vertex) shader and of an engine shader.
    std::string boundPS() const { return ctx->state().ps ? ctx->state().ps->container().source : ""; }
    std::string boundVS() const { return ctx->state().vs ? ctx->state().vs->container().source : ""; }
    // Shaders are compared by the source text inside their containers, not by object address, so
    // two shader objects built from the same code count as equal.
    static std::string Source(const ByteArray& bytes) {
        auto c = gpu::ParseShaderContainer(bytes.data(), size_t(bytes.size()));
        return c ? c->source : "";
    }
    // An engine shader number is not a shader id: the number first gives a handle, and the
    // handle's id then finds the binary.
    static std::string EnginePS(uint32_t n) {
        IPexilShader* s = PexilEngine::GetShader();
        return Source(s->getBinaryPS(s->getEnginePS(n).id()));
    }
    static std::string EngineVS(uint32_t n) {
        IPexilShader* s = PexilEngine::GetShader();
        return Source(s->getBinaryVS(s->getEngineVS(n).id()));
    }
    // With no sampler in the slot the result is a default-constructed description, so a check on
    // it compares against the defaults.
    gpu::SamplerDesc sampler(uint32_t slot) const {
        gpu::SamplerDesc d;
        if (auto* s = ctx->state().psBind.samplers[slot].get()) s->GetDesc(&d);
        return d;
    }
    // Only slot 0 is looked at; null means that no target is bound there.
    gpu::Texture2D* boundTarget() const {
        auto* rtv = ctx->state().renderTargets[0].get();
        return rtv ? rtv->texture() : nullptr;
    }
    gpu::Texture2D* textureOf(const Texture& t) const { return PexilEngine::GetTexture()->getTexture2D(t.id()); }
    // Closes the profiler's current frame and gives the count it gathered. Each call therefore
    // starts a new count, and tests call it once beforehand to drop the draws made so far.
    int32_t fullScreenDraws() {
        IPexilProfiler* profiler = PexilEngine::GetProfiler();
        profiler->resetFrameStatistics();
        return profiler->getStatistics()->fullScreenDrawCalls;
    }
    // The compiled code goes through the engine's own shader component, so the result has an id
    // that getBinaryPS() can look up and the post effect can use like an application's shader.
    PixelShader userShader(const char* source) {
        auto code = tg::Compile(source);
        ByteArray bytes(code.data(), int64_t(code.size()));
        return PixelShader(PexilEngine::GetShader()->createPS(bytes, true));
    }
    // Gives a copy of the texture's bytes at the time of the call. For a target 640 pixels wide,
    // pixel (x, y) starts at byte (y * 640 + x) * 4.
    std::vector<uint8_t> read(const Texture& t) { return tg::ReadBack(device, ctx, textureOf(t)); }

    // These are borrowed from the engine and filled by start(); the fixture never deletes them.
    gpu::Device* device = nullptr;
    gpu::DeviceContext* ctx = nullptr;
    D3D11RenderTarget* targets = nullptr;
    CFullScreenTriangle* triangle = nullptr;
    CPostEffect* post = nullptr;
};

// With four samples: a one-sample scene resolves by a copy (below).
TEST_F(FullScreenTest, EveryPassDrawsOneTriangleWithTheSameRecipe) {
    start(gpu::BackendKind::Null, "");
    ASSERT_EQ(PexilEngine::GetGraphics()->getMultisample()->sampleCount(), 4u);
    PixelShader user = userShader(kInvertPS);
    // drawPostEffect() draws with the shader installed here, so this must come before the passes
    // run.
    post->setShader(user);
    // One row for each pass. The output is held by address, so the targets must not be recreated
    // while the table is in use.
    struct Pass {
        const char* name;
        void (CFullScreenTriangle::*run)();
        const Texture* output;
        int32_t vs;  // engine VS expected, -1: left to the caller
        std::string ps;
    } passes[] = {
        {"resolveToBackBuffer", &CFullScreenTriangle::resolveToBackBuffer, &targets->backBuffer(), 1, EnginePS(7)},
        {"resolveToPostEffectTarget", &CFullScreenTriangle::resolveToPostEffectTarget, &targets->postEffect(), 1,
         EnginePS(7)},
        {"drawPostEffect", &CFullScreenTriangle::drawPostEffect, &targets->backBuffer(), 1, Source(PexilEngine::GetShader()->getBinaryPS(user.id()))},
        {"resolveTo3DScene", &CFullScreenTriangle::resolveTo3DScene, &targets->scene3D(), 1, EnginePS(10)},
        {"drawLightAccumulation", &CFullScreenTriangle::drawLightAccumulation, &targets->lightAccumulation(), -1, ""},
        {"drawFinalize", &CFullScreenTriangle::drawFinalize, &targets->scene3D(), 1, ""},
        {"compose3D", &CFullScreenTriangle::compose3D, &targets->scene2D(), 1, EnginePS(22)},
    };
    // Drops whatever was counted during start-up, so that the first pass is measured alone.
    fullScreenDraws();
    for (auto& p : passes) {
        // No shaders in force first: a pass that sets none leaves none.
        PexilEngine::GetShader()->setVS(0);
        PexilEngine::GetShader()->setPS(0);
        // The device's call counter only grows, so the number before the pass is kept and the
        // difference checked. The profiler's count is checked separately, as it is kept by the
        // engine and not by the device.
        uint64_t draws = device->CallCount(gpu::Call::Draw);
        (triangle->*p.run)();
        SCOPED_TRACE(p.name);
        EXPECT_EQ(device->CallCount(gpu::Call::Draw), draws + 1);
        EXPECT_EQ(fullScreenDraws(), 1);
        EXPECT_EQ(boundTarget(), textureOf(*p.output));
        EXPECT_EQ(ctx->state().depthStencil.get(), nullptr);
        gpu::BlendDesc blend;
        gpu::RasterizerDesc raster;
        gpu::DepthStencilDesc depth;
        ctx->state().blend->GetDesc(&blend);
        ctx->state().rasterizer->GetDesc(&raster);
        ctx->state().depthStencilState->GetDesc(&depth);
        EXPECT_FALSE(blend.RenderTarget[0].BlendEnable);
        EXPECT_EQ(raster.CullMode, gpu::CullMode::None);
        EXPECT_EQ(raster.FillMode, gpu::FillMode::Solid);
        EXPECT_FALSE(depth.DepthEnable);
        EXPECT_FALSE(depth.StencilEnable);
        EXPECT_EQ(ctx->state().layout.get(), nullptr);
        // With neither a layout nor a vertex buffer, the vertex shader has just the vertex number
        // from which to build its three corners. A layout left over from earlier drawing would
        // make it expect data that is not there.
        EXPECT_EQ(ctx->state().vertexBuffers[0].buffer.get(), nullptr);
        EXPECT_EQ(ctx->state().topology, gpu::PrimitiveTopology::TriangleList);
        // For -1 the vertex shader was cleared just before the pass, so one set by the pass itself
        // would show up here.
        EXPECT_EQ(boundVS(), p.vs < 0 ? "" : EngineVS(uint32_t(p.vs)));
        EXPECT_EQ(boundPS(), p.ps);
        // The 100 % light buffer samples point-wise; the light pass puts the full viewport back.
        EXPECT_EQ(sampler(0).Filter, gpu::Filter::MinMagMipPoint);
        EXPECT_EQ(sampler(0).AddressU, gpu::TextureAddressMode::Clamp);
        EXPECT_EQ(ctx->state().viewport.Width, float(targets->getSize().x));
    }
}

// Point sampling is right only when light-buffer and target pixels match one to one. The 2 by 2
// case at 99 percent shows that the percentage decides, however small the target is.
TEST_F(FullScreenTest, LightPassesSamplePointWiseOnlyAtAFullLightBuffer) {
    start(gpu::BackendKind::Null);
    struct Case {
        Size size;
        uint32_t percent;
        gpu::Filter filter;
    } cases[] = {
        // A target smaller than the light buffer's least size still has it at 100 %.
        {{3, 3}, 100, gpu::Filter::MinMagMipPoint},
        {{640, 480}, 100, gpu::Filter::MinMagMipPoint},
        {{640, 480}, 99, gpu::Filter::MinMagMipLinear},
        {{640, 480}, 25, gpu::Filter::MinMagMipLinear},
        {{2, 2}, 99, gpu::Filter::MinMagMipLinear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.x) + " " + std::to_string(c.percent));
        // The percentage is set before resize(), so the resize runs with the new value already in
        // force.
        targets->setLightBufferPercent(c.percent);
        ASSERT_TRUE(targets->resize(c.size));
        // Slots 0 and 1 must agree in both passes, so each case makes four filter checks.
        for (auto pass : {&CFullScreenTriangle::drawLightAccumulation, &CFullScreenTriangle::drawFinalize}) {
            (triangle->*pass)();
            EXPECT_EQ(sampler(0).Filter, c.filter);
            EXPECT_EQ(sampler(1).Filter, c.filter);
        }
    }
    // The last case leaves 99 percent in force; the full percentage is put back before the engine
    // is torn down.
    targets->setLightBufferPercent(100);
}

TEST_F(FullScreenTest, ComposeFollowsTheAntiAliasingMode) {
    start(gpu::BackendKind::Null);
    // Mode 0 gives shader 22, mode 1 gives 23, and the other modes tried, even -1, give 25. Mode 0
    // comes again at the end to show that the linear filter of the modes before it does not stick.
    struct Case {
        int32_t mode;
        uint32_t ps;
        gpu::Filter filter;
    } cases[] = {
        {0, 22, gpu::Filter::MinMagMipPoint},  {1, 23, gpu::Filter::MinMagMipLinear},
        {2, 25, gpu::Filter::MinMagMipLinear}, {3, 25, gpu::Filter::MinMagMipLinear},
        {-1, 25, gpu::Filter::MinMagMipLinear}, {0, 22, gpu::Filter::MinMagMipPoint},
    };
    for (auto& c : cases) {
        g_antiAliasing = c.mode;
        // Empties slot 0 first, so that a buffer found there afterwards was bound by this
        // compose3D() call and is not left from the previous case.
        ctx->PSSetConstantBuffers(0, 1, std::array<gpu::Buffer*, 1>{nullptr}.data());
        triangle->compose3D();
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(boundPS(), EnginePS(c.ps));
        EXPECT_EQ(sampler(0).Filter, c.filter);
        gpu::Buffer* cb = ctx->state().psBind.constantBuffers[0].get();
        if (c.mode == 0) {
            EXPECT_EQ(cb, nullptr) << "mode 0 neither binds nor writes cbScreenInfo";
            continue;
        }
        ASSERT_NE(cb, nullptr);
        float info[4];
        // The buffer's shadow holds the bytes last uploaded, which lets the constants be checked
        // on a device that draws nothing. The size must be exactly four floats, or 16 bytes.
        ASSERT_EQ(cb->shadow_.size(), sizeof info);
        std::memcpy(info, cb->shadow_.data(), sizeof info);
        // The first two values are the size of one pixel in texture coordinates for the 640 by 480
        // target. Exact comparison works because the same float division is made on both sides.
        EXPECT_EQ(info[0], 1.0f / 640);
        EXPECT_EQ(info[1], 1.0f / 480);
        EXPECT_EQ(info[2], 0.0f);
        EXPECT_EQ(info[3], 0.0f);
    }
    // The argument is a mode and not a shader number: 24 is neither 0 nor 1, so it falls to shader
    // 25.
    EXPECT_EQ(CFullScreenTriangle::ComposeShader(24), 25u);
    // The first argument is the shader for one sample, and each doubling of the samples moves one
    // further: 5 with 2 samples gives 6, and 8 with 4 samples gives 10.
    EXPECT_EQ(CFullScreenTriangle::ResolveShader(5, 2), 6u);
    EXPECT_EQ(CFullScreenTriangle::ResolveShader(8, 4), 10u);
}

TEST_F(FullScreenTest, FrameCountsItsFullScreenDraws) {
    start(gpu::BackendKind::Null);
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    // Start-up draws are dropped here, so that the next reading belongs to the frame alone.
    fullScreenDraws();
    graphics->render();
    // One sample: the resolves are copies.
    EXPECT_EQ(fullScreenDraws(), 0) << "2D only: the resolve is a copy";
    // From here both renderers report work. The resolve into the post-effect target is still a
    // copy at one sample, so it is not among the four draws expected below.
    g_3DWork = true;
    post->setShader(userShader(kInvertPS));
    graphics->render();
    EXPECT_EQ(fullScreenDraws(), 4) << "light, finalize, compose, post effect";
}

TEST_F(FullScreenTest, PostEffectQueueTakesOnlyAlignedPixelBlocks) {
    start(gpu::BackendKind::Null);
    EXPECT_FALSE(post->hasShader());
    ConstantBufferBase tint;
    ASSERT_TRUE(tint.setSize(16));
    // The alignment is part of the test: setConstant() takes only sources on a 16-byte boundary,
    // and without alignas even the valid calls could be refused.
    alignas(16) float data[2][4] = {{1, 0.5f, 1, 1}, {0, 0, 0, 0}};
    const char* bytes = reinterpret_cast<const char*>(data);

    // Three refusals, each for one reason: the vertex stage, a source 4 bytes off the boundary,
    // and 4097 blocks where a constant buffer holds at most 4096. The last must be turned down
    // before any copying, since the array has just two blocks.
    post->setConstant(ShaderStage::Vertex, 0, tint, data, 1);
    post->setConstant(ShaderStage::Pixel, 0, tint, bytes + 4, 1);
    post->setConstant(ShaderStage::Pixel, 0, tint, data, 4097);
    EXPECT_TRUE(post->constantBindings().empty());
    EXPECT_TRUE(post->constantData().empty());

    // Two blocks are accepted for a buffer of one block: the queue does not compare sizes here.
    // That comparison happens when the queue is applied.
    post->setConstant(ShaderStage::Pixel, 2, tint, data, 2);
    post->setConstant(ShaderStage::Pixel, 0, tint, data, 1);
    ASSERT_EQ(post->constantBindings().size(), 2u);
    EXPECT_EQ(post->constantData().size(), 3u);
    const PostEffectConstant& second = post->constantBindings()[1];
    EXPECT_EQ(second.slot, 0u);
    // Offsets count 16-byte blocks, not bytes. The first entry took blocks 0 and 1, so the second
    // starts at 2 and the queue holds three in all.
    EXPECT_EQ(second.offset, 2u);
    EXPECT_EQ(second.count, 1u);
    EXPECT_EQ(second.stage, 1u);
    // The queue keeps its own copy of the data, so the caller's array need not outlive the
    // setConstant() call.
    EXPECT_EQ(std::memcmp(post->constantData()[2].bytes, data[0], 16), 0);

    // Because a new shader empties the queue, constants must be set after setShader(); those set
    // before it are lost.
    post->setShader(userShader(kInvertPS));
    EXPECT_TRUE(post->hasShader());
    EXPECT_TRUE(post->constantBindings().empty()) << "a new shader drops the queue";
    // Something is queued again so that reset() has both a shader and data to clear.
    post->setConstant(ShaderStage::Pixel, 0, tint, data, 1);
    post->reset();
    EXPECT_FALSE(post->hasShader());
    EXPECT_TRUE(post->constantData().empty());
}

TEST_F(FullScreenTest, PostEffectAppliesItsQueueOnce) {
    start(gpu::BackendKind::Null);
    ConstantBufferBase tint, wrongSize;
    ASSERT_TRUE(tint.setSize(16));
    // This buffer is 32 bytes while the upload queued for it is one block of 16, so its size check
    // must fail in apply().
    ASSERT_TRUE(wrongSize.setSize(32));
    alignas(16) float data[4] = {1, 0.5f, 1, 1};
    PixelShader user = userShader(kInvertPS);
    const uint32_t userId = user.id();
    post->setShader(user);
    post->setConstant(ShaderStage::Pixel, 0, tint, data, 1);
    post->setConstant(ShaderStage::Pixel, 1, wrongSize, data, 1);

    auto binds = [&] { return device->CallCount(gpu::Call::PSSetConstantBuffers); };
    auto maps = [&] { return device->CallCount(gpu::Call::Map); };
    uint64_t b0 = binds(), m0 = maps();
    post->apply();
    // Both entries are bound, the one with the refused upload too, while only the matching one
    // maps its buffer.
    EXPECT_EQ(binds(), b0 + 2);
    EXPECT_EQ(maps(), m0 + 1) << "an upload of another size than the buffer's is refused";
    EXPECT_EQ(tint.getBuffer(device)->shadow_, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(data),
                                                                    reinterpret_cast<uint8_t*>(data) + 16));
    // apply() uses up the constants but keeps the shader, so values that a frame needs must be
    // queued again for that frame.
    EXPECT_TRUE(post->constantBindings().empty());

    // The next frame without setConstant binds the shader and nothing else.
    PexilEngine::GetShader()->setPS(0);
    // New starting counts are taken after the shader is cleared, so the second apply() is measured
    // alone and the shader found bound afterwards must come from it.
    uint64_t b1 = binds(), m1 = maps();
    post->apply();
    EXPECT_EQ(binds(), b1);
    EXPECT_EQ(maps(), m1);
    EXPECT_EQ(boundPS(), Source(PexilEngine::GetShader()->getBinaryPS(userId)));
}

// ---------------------------------------------------------------------------
// Pixels.

TEST_F(FullScreenTest, ResolveCopiesTheSceneExactly) {
    start(gpu::BackendKind::OpenGL);
    ASSERT_EQ(PexilEngine::GetGraphics()->getMultisample()->sampleCount(), 1u);
    std::vector<uint8_t> pattern(16 * 16 * 4);
    // The step of 7 is odd, so any 256 bytes in a row hold every value once, and a shifted or
    // swizzled copy would not match. Alpha varies as well, so it must survive the resolve too.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 3);
    IPexilTexture* textures = PexilEngine::GetTexture();
    uint32_t source = textures->createFromData(16, 16, pattern.data(), pattern.size(), 64, 28);
    ASSERT_NE(source, 0u);
    PexilEngine::GetGraphics()->clear();
    // The right, bottom and back edges are exclusive: this box covers 16 by 16 pixels and one
    // slice.
    gpu::Box box{0, 0, 0, 16, 16, 1};
    ctx->CopySubresourceRegion(textureOf(targets->scene2D()), 0, 100, 50, 0, textures->getTexture2D(source), 0, &box);
    // One sample: the scene is copied, not drawn.
    const uint64_t draws = device->CallCount(gpu::Call::Draw);
    // Both counts are taken after the pattern has been placed, so that only the resolve's own
    // calls are compared.
    const uint64_t copies = device->CallCount(gpu::Call::CopyResource);
    triangle->resolveToBackBuffer();
    EXPECT_EQ(device->CallCount(gpu::Call::Draw), draws);
    EXPECT_EQ(device->CallCount(gpu::Call::CopyResource), copies + 1);
    EXPECT_EQ(boundTarget(), textureOf(targets->backBuffer()));
    auto back = read(targets->backBuffer());
    for (uint32_t y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(back.data() + ((50 + y) * 640 + 100) * 4, pattern.data() + y * 64, 64), 0) << y;
    // A pixel outside the pattern must keep the clear colour, also with no tolerance.
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 300, 300), {11, 22, 33, 255}, 0));
}

TEST_F(FullScreenTest, FourSampleResolveAveragesAnEdgePixel) {
    start(gpu::BackendKind::OpenGL, "");
    if (PexilEngine::GetGraphics()->getMultisample()->sampleCount() != 4) GTEST_SKIP() << "no 4x multisampling";
    PexilEngine::GetGraphics()->clear();
    // White over the left 8.5 columns of the multisampled 2D scene: column 8 is half covered.
    auto vsCode = tg::Compile(tg::kVsBasic);
    auto psCode = tg::Compile(tg::kPsColor);
    gpu::Ref<gpu::VertexShader> vs;
    gpu::Ref<gpu::PixelShader> ps;
    gpu::Ref<gpu::InputLayout> layout;
    gpu::Ref<gpu::Buffer> vb;
    ASSERT_EQ(device->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, vs.out()), gpu::kOk);
    ASSERT_EQ(device->CreatePixelShader(psCode.data(), psCode.size(), nullptr, ps.out()), gpu::kOk);
    auto elements = tg::BasicLayout();
    ASSERT_EQ(device->CreateInputLayout(elements.data(), 3, vsCode.data(), vsCode.size(), layout.out()), gpu::kOk);
    // Turns a pixel position into clip space: 8.5 / 640 * 2 - 1 is about -0.973. Column 8 runs
    // from 8 to 9, so the edge passes through its centre.
    const float x = 8.5f / 640 * 2 - 1;
    tg::Vertex quad[6] = {{-1, 1, 0.5f, 0, 0, 255, 255, 255, 255}, {x, 1, 0.5f, 0, 0, 255, 255, 255, 255},
                          {-1, -1, 0.5f, 0, 0, 255, 255, 255, 255}, {x, 1, 0.5f, 0, 0, 255, 255, 255, 255},
                          {x, -1, 0.5f, 0, 0, 255, 255, 255, 255}, {-1, -1, 0.5f, 0, 0, 255, 255, 255, 255}};
    gpu::BufferDesc bd;
    bd.ByteWidth = sizeof quad;
    bd.Usage = gpu::Usage::Immutable;
    bd.BindFlags = gpu::BindFlag::VertexBuffer;
    gpu::SubresourceData init{quad, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&bd, &init, vb.out()), gpu::kOk);
    // The target is bound before the draw, and the shaders, layout and buffer then go straight to
    // the context, while the three states go through the engine's components.
    targets->bindScene2D();
    ctx->VSSetShader(vs.get());
    ctx->PSSetShader(ps.get());
    ctx->IASetInputLayout(layout.get());
    gpu::Buffer* b = vb.get();
    uint32_t stride = sizeof(tg::Vertex), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    PexilEngine::GetGraphics()->getBlendState()->set(BlendStatePreset::Opaque);
    PexilEngine::GetGraphics()->getRasterizerState()->set(RasterizerStatePreset::SolidCullNone);
    PexilEngine::GetGraphics()->getDepthStencilState()->set(GetDepthStencilPreset(0));
    ctx->Draw(6, 0);
    // The layout was bound past the input-layout component, whose record
    // still says none: detach it as the component would.
    ctx->IASetInputLayout(nullptr);

    triangle->resolveToBackBuffer();
    auto back = read(targets->backBuffer());
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 4, 100), {255, 255, 255, 255}));
    // Half white and half background gives (255 + 11) / 2 = 133, and likewise 138 and 144. One
    // sample more or less would move red by 61, so a tolerance of 8 still tells two covered
    // samples from one or three.
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 8, 100), {133, 138, 144, 255}, 8));
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 12, 100), {11, 22, 33, 255}));
}

// Where no 3D was drawn, composing must leave the 2D scene visible. The corner pixel is checked as
// well, since the edge filters look at neighbours that lie outside the image there.
TEST_F(FullScreenTest, ComposingAClearedSceneKeepsTheBackground) {
    start(gpu::BackendKind::OpenGL);
    for (int32_t mode : {0, 1, 2}) {
        g_antiAliasing = mode;
        PexilEngine::GetGraphics()->clear();
        triangle->compose3D();
        auto scene = read(targets->scene2D());
        EXPECT_TRUE(tg::Near(tg::PixelAt(scene, 640, 320, 240), {11, 22, 33, 255}, 1)) << mode;
        EXPECT_TRUE(tg::Near(tg::PixelAt(scene, 640, 0, 0), {11, 22, 33, 255}, 1)) << mode;
    }
}

// 3D scenes white inside a shape and black outside, each pixel taking the
// colour at its centre (the stair steps of a scene drawn without
// multisampling), are composed through each edge filter. Each pixel should
// show how much of it the shape covers; the error is summed in linear light.
// A disc has edges at every slope; a line rising 1 pixel in 40 has steps 40
// pixels long, whose ends only a long walk along the edge finds.
TEST_F(FullScreenTest, EdgeFiltersTurnStairStepsIntoRamps) {
    start(gpu::BackendKind::OpenGL);
    using Shape = bool (*)(double x, double y);
    const Shape disc = [](double x, double y) { return (x - 320) * (x - 320) + (y - 240) * (y - 240) < 150.0 * 150; };
    const Shape shallow = [](double x, double y) { return y < 200 + x / 40; };
    gpu::Box box{0, 0, 0, 640, 480, 1};
    struct Result {
        double error = 0;
        int32_t ramps = 0;  // pixels between black and white
    };
    // Composes the shape through shader 22, 23, 24 and 25 (24 has no mode
    // of its own: it is drawn with the state of mode 1).
    const auto compose = [&](Shape inside, const Rect& band) {
        // The scene is built on the CPU and uploaded once, so the four runs start from identical
        // pixels.
        std::vector<uint8_t> scene(640 * 480 * 4);
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x) {
                uint8_t* p = &scene[(size_t(y) * 640 + x) * 4];
                p[0] = p[1] = p[2] = inside(x + 0.5, y + 0.5) ? 255 : 0;
                // Alpha is full outside the shape too, so black counts as drawn scene content and
                // not as the empty area of a cleared scene.
                p[3] = 255;
            }
        IPexilTexture* textures = PexilEngine::GetTexture();
        const uint32_t source = textures->createFromData(640, 480, scene.data(), scene.size(), 640 * 4,
                                                         TextureFormats::R8G8B8A8_Unorm_SRGB);
        const struct {
            int32_t mode;
            int32_t shader;
        } runs[] = {{0, 22}, {1, 23}, {1, 24}, {2, 25}};
        std::vector<Result> results;
        for (const auto& run : runs) {
            g_antiAliasing = run.mode;
            PexilEngine::GetGraphics()->clear();  // clears the 3D scene too
            targets->bindScene3D();               // as a 3D renderer does before it draws
            ctx->CopySubresourceRegion(textureOf(targets->scene3D()), 0, 0, 0, 0, textures->getTexture2D(source), 0,
                                       &box);
            triangle->compose3D();
            // compose3D() leaves its target, sampler and constants bound with blending off, so
            // changing just the shader and drawing three vertices again writes over what shader 23
            // produced.
            if (run.shader == 24) {
                PexilEngine::GetShader()->setEnginePS(24);
                ctx->Draw(3, 0);
            }
            const auto out = read(targets->scene2D());
            // Flat areas stay as they are.
            for (uint32_t y : {5u, 470u}) {
                // Both rows are far from either edge. At x = 320 the disc is black in both, while
                // the sloping shape is white at row 5 and black at row 470.
                const uint8_t v = inside(320.5, y + 0.5) ? 255 : 0;
                EXPECT_TRUE(tg::Near(tg::PixelAt(out, 640, 320, y), {v, v, v, 255}, 0)) << run.shader;
            }
            Result r;
            for (int32_t y = band.y; y < band.y + band.h; ++y)
                for (int32_t x = band.x; x < band.x + band.w; ++x) {
                    int32_t in = 0;
                    // Coverage is estimated from an 8 by 8 grid of points, each at the centre of
                    // its cell, so a pixel with 32 points inside is half covered.
                    for (int sy = 0; sy < 8; ++sy)
                        for (int sx = 0; sx < 8; ++sx) in += inside(x + (sx + 0.5) / 8, y + (sy + 0.5) / 8);
                    const uint8_t v = out[(size_t(y) * 640 + x) * 4];
                    // The stored value is taken to linear light before it is compared. A
                    // half-covered pixel is best shown by about 186, since (186 / 255) ^ 2.2 is
                    // about 0.5; left black or white it adds about 0.5 to the error.
                    r.error += std::abs(std::pow(v / 255.0, 2.2) - in / 64.0);
                    if (v > 8 && v < 247) ++r.ramps;
                }
            results.push_back(r);
        }
        textures->release(source);
        return results;
    };

    // The disc spans 170 to 470 across and 90 to 390 down, so the band holds its whole edge with
    // 10 pixels to spare.
    const std::vector<Result> round = compose(disc, {160, 80, 320, 320});
    ASSERT_EQ(round.size(), 4u);
    // Shader 22 passes pixels through unchanged, so its result has no greys and its error is the
    // baseline for the three filters.
    EXPECT_EQ(round[0].ramps, 0);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_GT(round[i].ramps, 300) << i;
        EXPECT_LT(round[i].error, round[0].error * 0.6) << i;
    }
    // Inside this band the edge climbs from row 201 to row 215, well within rows 190 to 220.
    const std::vector<Result> line = compose(shallow, {40, 190, 560, 30});
    ASSERT_EQ(line.size(), 4u);
    EXPECT_LT(line[1].error, line[0].error);
    // Indices 1, 2 and 3 are shaders 23, 24 and 25. Each must beat the one before by a tenth, so
    // shader 25 ends below 0.81 of shader 23's error.
    EXPECT_LT(line[2].error, line[1].error * 0.9);
    EXPECT_LT(line[3].error, line[2].error * 0.9);
}

TEST_F(FullScreenTest, PostEffectShaderDrawsTheFrame) {
    start(gpu::BackendKind::OpenGL);
    ConstantBufferBase tint;
    ASSERT_TRUE(tint.setSize(16));
    alignas(16) float half[4] = {1, 0.5f, 1, 1};
    post->setShader(userShader(kInvertPS));
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    graphics->clear();
    // The tint is queued after setShader(), which would have dropped it, and before render(),
    // which applies it.
    post->setConstant(ShaderStage::Pixel, 0, tint, half, 1);
    graphics->render();
    auto back = read(targets->backBuffer());
    // The inverse of the clear colour times the tint: 255 - 11 = 244, (255 - 22) * 0.5 = 116.5,
    // which rounds to 117, and 255 - 33 = 222.
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 320, 240), {244, 117, 222, 255}));
    EXPECT_EQ(targets->postEffect().size(), (Size{640, 480}));
    // Without a shader the frame resolves plainly again.
    post->reset();
    graphics->clear();
    graphics->render();
    back = read(targets->backBuffer());
    EXPECT_TRUE(tg::Near(tg::PixelAt(back, 640, 320, 240), {11, 22, 33, 255}));
}

}  // namespace
}  // namespace pex

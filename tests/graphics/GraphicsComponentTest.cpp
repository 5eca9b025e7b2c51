/*
 * Starts the graphics component on a chosen GPU backend and checks its start-up, frame, resize and
 * render-target handling. Fakes take the places of the mesh, primitive, model and two 3D renderer
 * components; they fail init on request and log the renderer calls, through globals that the
 * fixture resets before each test. The fixture's start step picks the backend, writes the
 * settings, makes the engine and fetches the target and device pointers the tests work on. Most
 * checks read call counts and pipeline state from the null backend, and two tests run on the
 * OpenGL one to draw frames or read pixels back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GraphicsTestUtil.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/SwapChain.hpp"
#include "graphics/Texture.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"
#include "render3d/Model.hpp"
#include "render3d/Primitive.hpp"

namespace pex {
namespace {

// One log shared by the fakes, so that the order of calls across different components can be
// compared.
std::vector<std::string> g_calls;
// The answers the fake renderers give to isEmpty(), by which a test decides whether a frame has 3D
// work.
bool g_deferredEmpty = true;
bool g_forwardEmpty = true;
// The slot whose init() fails; -1 matches none of them.
int32_t g_failingSlot = -1;

bool InitOf(int32_t slot) { return slot != g_failingSlot; }

// Only init() matters in this fake; the other methods return empty values so that the class is
// complete.
struct RecMesh : IPexilMesh {
    bool init() override { return InitOf(41); }
    MeshID create(const MeshData&, bool) override { return 0; }
    void release(MeshID) override {}
    uint32_t getVertexCount(MeshID) override { return 0; }
    uint32_t getIndexCount(MeshID) override { return 0; }
    OrientedBox getBoundingBox(MeshID) override { return {}; }
    bool updateIndices(MeshID, const Array<uint32_t>&, bool) override { return false; }
    bool updateVertices(MeshID, const Array<Vertex3D>&, bool) override { return false; }
    void bind(MeshID) override {}
};
struct RecPrimitive : IPexilPrimitive {
    bool init() override { return InitOf(42); }
    const Mesh& getMesh(uint32_t) override { return mesh; }
    // getMesh() returns a reference, so the mesh has to live as long as the fake.
    Mesh mesh;
};
struct RecModel : IPexilModel {
    bool init() override { return InitOf(43); }
    ModelID create(const FilePath&) override { return 0; }
    void release(ModelID) override {}
    const ModelData& getData(ModelID) override { return data; }
    ModelData data;
};
struct RecDeferred : IDeferredRenderer {
    bool init() override { return InitOf(44); }
    // The comma expression logs the query and then returns the flag, so a test also sees when the
    // renderer was asked.
    bool isEmpty() override { return g_calls.push_back("Deferred.isEmpty"), g_deferredEmpty; }
    void flush() override { g_calls.push_back("Deferred.flush"); }
    void accumulateLights() override { g_calls.push_back("Deferred.accumulateLights"); }
    void finalize() override { g_calls.push_back("Deferred.finalize"); }
    void resetCommands() override { g_calls.push_back("Deferred.resetCommands"); }
    // Only the width goes into the log; that is enough to tell the sizes used here apart.
    void resize(const Size& s) override { g_calls.push_back("Deferred.resize " + std::to_string(s.x)); }
};
struct RecForward : IForwardRenderer {
    bool init() override { return InitOf(45); }
    bool isEmpty() override { return g_calls.push_back("Forward.isEmpty"), g_forwardEmpty; }
    void flush() override { g_calls.push_back("Forward.flush"); }
    void resetCommands() override { g_calls.push_back("Forward.resetCommands"); }
    void resize(const Size& s) override { g_calls.push_back("Forward.resize " + std::to_string(s.x)); }
};
// The fixture does not install this fake. A test that wants to see the full-screen passes sets its
// factory before the engine starts.
struct RecTriangle : IPexilFullScreenTriangle {
    bool init() override { return true; }
    void compose3D() override { g_calls.push_back("Triangle.compose3D"); }
    void resolveTo3DScene() override { g_calls.push_back("Triangle.resolveTo3DScene"); }
    void resolveToBackBuffer() override { g_calls.push_back("Triangle.resolveToBackBuffer"); }
    void resolveToPostEffectTarget() override { g_calls.push_back("Triangle.resolveToPostEffectTarget"); }
    void drawPostEffect() override { g_calls.push_back("Triangle.drawPostEffect"); }
};

class GraphicsComponentTest : public test::GraphicsEngineTest {
protected:
    void SetUp() override {
        GraphicsEngineTest::SetUp();
        // The globals outlive a test, so what the last one left must go before the engine calls
        // any fake.
        g_calls.clear();
        g_deferredEmpty = g_forwardEmpty = true;
        g_failingSlot = -1;
        using F = EngineSeam::Factory;
        // The slot numbers must agree with those the fakes pass to InitOf(), or a test that fails
        // one slot would stop a different component.
        EngineSeam::SetFactory(41, F([]() -> IPexilComponent* { return new RecMesh; }));
        EngineSeam::SetFactory(42, F([]() -> IPexilComponent* { return new RecPrimitive; }));
        EngineSeam::SetFactory(43, F([]() -> IPexilComponent* { return new RecModel; }));
        EngineSeam::SetFactory(44, F([]() -> IPexilComponent* { return new RecDeferred; }));
        EngineSeam::SetFactory(45, F([]() -> IPexilComponent* { return new RecForward; }));
    }
    // The backend and the settings have to be in place before the engine is made and initialised.
    // When init fails, the two pointers below are not set, so such a test must go through
    // graphics() instead.
    bool start(gpu::BackendKind backend, const std::string& ini = "") {
        gpu::RuntimeSeam::SetBackend(backend);
        writeIni(ini);
        makeEngine();
        if (!graphics()->init()) return false;
        targets_ = graphics()->getRenderTarget();
        device_ = graphics()->getDevice();
        return true;
    }
    static IPexilGraphics* graphics() { return PexilEngine::GetGraphics(); }
    static IPexilTexture* textures() { return PexilEngine::GetTexture(); }
    gpu::Texture2DDesc descOf(const Texture& texture) const {
        gpu::Texture2DDesc desc;
        gpu::Texture2D* t = textures()->getTexture2D(texture.id());
        // A missing texture fails the test but returns an empty description, so the caller can go
        // on without using a null pointer.
        EXPECT_NE(t, nullptr);
        if (t) t->GetDesc(&desc);
        return desc;
    }

    // Borrowed from the graphics component and fetched anew by each successful start().
    D3D11RenderTarget* targets_ = nullptr;
    D3D11Device* device_ = nullptr;
};

// Init makes the back buffer and the 2D scene; the 3D and G-buffer targets
// come with the first bind that uses them, in their formats and sizes.
TEST_F(GraphicsComponentTest, InitMakesThe2DTargetsAndFirstUseThe3DOnes) {
    // The counts have to be known before init creates the 2D targets. The rows below expect 4
    // samples, the highest one offered, for the 2D scene and its depth.
    gpu::RuntimeSeam::SetNullSampleCounts({1, 2, 4});
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    EXPECT_NE(graphics()->getMultisample(), nullptr);
    EXPECT_NE(graphics()->getBlendState(), nullptr);
    EXPECT_NE(graphics()->getRasterizerState(), nullptr);
    EXPECT_NE(graphics()->getDepthStencilState(), nullptr);
    EXPECT_NE(graphics()->getSamplerState(), nullptr);
    EXPECT_EQ(device_->context()->state().topology, gpu::PrimitiveTopology::TriangleList);
    EXPECT_EQ(targets_->getSize(), (Size{640, 480}));
    EXPECT_EQ(targets_->getLightBufferSize(), (Size{640, 480}));

    struct Row {
        const char* name;
        // A reference and not a copy: the same rows are checked empty after init and filled after
        // the binds, so they must look at the live slot.
        const Texture& texture;
        gpu::Format format;
        uint32_t samples;
        bool madeByInit;
    };
    const Row rows[] = {
        {"backBuffer", targets_->backBuffer(), gpu::Format::R8G8B8A8_Unorm, 1, true},
        {"scene2D", targets_->scene2D(), gpu::Format::R8G8B8A8_Unorm, 4, true},
        {"depth2D", targets_->depth2D(), gpu::Format::D32_Float_S8X24_Uint, 4, true},
        {"albedo", targets_->albedo(), gpu::Format::R8G8B8A8_Unorm_SRGB, 1, false},
        {"depth", targets_->depth(), gpu::Format::R32_Float, 1, false},
        {"normal", targets_->normal(), gpu::Format::R16G16B16A16_Float, 1, false},
        {"lightAccumulation", targets_->lightAccumulation(), gpu::Format::R16G16B16A16_Float, 1, false},
        {"scene3D", targets_->scene3D(), gpu::Format::R8G8B8A8_Unorm_SRGB, 1, false},
        {"depth3D", targets_->depth3D(), gpu::Format::D32_Float_S8X24_Uint, 1, false},
    };
    // The 3D slots exist but hold no texture yet; only the first three rows are filled by init.
    for (const Row& row : rows) EXPECT_EQ(row.texture.isEmpty(), !row.madeByInit) << row.name;
    EXPECT_TRUE(targets_->postEffect().isEmpty());  // made on first use

    // Together these binds touch all the lazily made targets of the table: the G-buffer bind makes
    // albedo, depth, normal and depth3D, the light bind the light sums, and the finalize bind
    // scene3D.
    targets_->bindGBuffer();
    targets_->bindLightAccumulation();
    targets_->bindFinalize();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.texture.isEmpty());
        const gpu::Texture2DDesc desc = descOf(row.texture);
        EXPECT_EQ(desc.Width, 640u);
        EXPECT_EQ(desc.Height, 480u);
        EXPECT_EQ(desc.Format, row.format);
        EXPECT_EQ(desc.SampleDesc.Count, row.samples);
    }
    // Made once: later binds reuse them.
    device_->device()->ResetCallCounts();
    targets_->bindScene3D();
    targets_->bindCompose3D();
    targets_->bindGBuffer();
    // The three binds use targets that already exist, so a single creation here would mean that a
    // texture is rebuilt although nothing changed.
    EXPECT_EQ(device_->device()->CallCount(gpu::Call::CreateTexture2D), 0u);
}

// Frames that draw only in 2D never make the 3D and G-buffer targets.
TEST_F(GraphicsComponentTest, A2DFrameMakesNo3DTarget) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    gpu::Device* device = device_->device();
    device->ResetCallCounts();
    // Two rounds are needed because the second one follows a clear(), which must not create
    // targets either.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(graphics()->render());
        ASSERT_TRUE(graphics()->present());
        graphics()->clear();
    }
    EXPECT_EQ(device->CallCount(gpu::Call::CreateTexture2D), 0u);
    // The casts give the braced list one element type, without which the loop could not deduce it.
    for (const Texture* t : {static_cast<const Texture*>(&targets_->albedo()),
                             static_cast<const Texture*>(&targets_->depth()),
                             static_cast<const Texture*>(&targets_->normal()),
                             static_cast<const Texture*>(&targets_->lightAccumulation()),
                             static_cast<const Texture*>(&targets_->scene3D()),
                             static_cast<const Texture*>(&targets_->depth3D())})
        EXPECT_TRUE(t->isEmpty());
}

// A target that cannot be made leaves its slot empty; the texture component
// reports why, once, and the target is tried again after the next resize.
TEST_F(GraphicsComponentTest, A3DTargetThatCannotBeMadeIsTriedAgainAfterAResize) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    // The limit is lowered after the start, so the 640 x 480 targets made by init are not
    // affected.
    gpu::RuntimeSeam::SetNullMaxTextureSize(4096);
    targets_->setLightBufferPercent(10000);  // 6400 x 4800: too large
    // Counts the log lines of level fail. The test compares counts because earlier steps may have
    // logged too.
    auto failLines = [&] {
        size_t n = 0;
        for (const auto& line : log_.lines()) n += line.level == int32_t(LogLevel::fail);
        return n;
    };
    const size_t failsBefore = failLines();
    targets_->bindLightAccumulation();
    EXPECT_TRUE(targets_->lightAccumulation().isEmpty());
    // The bind goes through with a null target instead of stopping, so the remaining state is
    // still set.
    EXPECT_EQ(device_->context()->state().renderTargets[0].get(), nullptr);
    EXPECT_FALSE(targets_->depth().isEmpty());  // the other targets of the bind are made
    // Resource 0 of the light bind is the depth texture, which was made although the light target
    // was not.
    EXPECT_NE(device_->context()->state().psBind.resources[0].get(), nullptr);
    EXPECT_GT(failLines(), failsBefore);

    const size_t failsAfterFirst = failLines();
    device_->device()->ResetCallCounts();
    targets_->bindLightAccumulation();
    // The failure is remembered: a second bind neither tries to create the texture nor logs again.
    // Otherwise each frame would repeat both.
    EXPECT_EQ(device_->device()->CallCount(gpu::Call::CreateTexture2D), 0u);
    EXPECT_EQ(failLines(), failsAfterFirst);

    // The percentage goes back to one that fits before the resize, since the resize is what allows
    // the next attempt.
    targets_->setLightBufferPercent(100);
    ASSERT_TRUE(graphics()->resizeBuffers({800, 600}));
    EXPECT_TRUE(targets_->lightAccumulation().isEmpty());  // a resize rebuilds only what exists
    targets_->bindLightAccumulation();
    ASSERT_FALSE(targets_->lightAccumulation().isEmpty());
    // At 100 percent the light buffer has the size of the window, so both the texture and the
    // viewport are 800 wide.
    EXPECT_EQ(descOf(targets_->lightAccumulation()).Width, 800u);
    EXPECT_EQ(device_->context()->state().viewport.Width, 800.0f);
}

// The percentage is one of area, so each side is scaled by its square root: 25 percent gives a
// factor of 0.5 and 640 x 480 becomes 320 x 240. At 50 percent 641 x 0.7071 is about 453.3 and
// becomes 453, while 3 x 0.7071 is about 2.1 and is raised to 4, the smallest side.
TEST_F(GraphicsComponentTest, LightBufferScalesWithTheSquareRootOfThePercentage) {
    EXPECT_EQ(D3D11RenderTarget::LightBufferSize({640, 480}, 100), (Size{640, 480}));
    EXPECT_EQ(D3D11RenderTarget::LightBufferSize({640, 480}, 25), (Size{320, 240}));
    EXPECT_EQ(D3D11RenderTarget::LightBufferSize({641, 3}, 50), (Size{453, 4}));
    EXPECT_EQ(D3D11RenderTarget::LightBufferSize({2, 2}, 100), (Size{4, 4}));
}

// Each case makes one component fail and expects exactly one failure line, the one that names it.
// More lines would mean that start-up went on after the failure.
TEST_F(GraphicsComponentTest, InitStopsAtTheFirstFailingComponentWithItsMessage) {
    struct Case {
        int32_t slot;
        const char16_t* line;
    };
    const Case cases[] = {
        {41, u"Mesh マネージャーの初期化に失敗しました。"},
        {42, u"Primitive マネージャーの初期化に失敗しました。"},
        {44, u"DeferredRenderer マネージャーの初期化に失敗しました。"},
        {45, u"ForwardRenderer マネージャーの初期化に失敗しました。"},
        {43, u"Model マネージャーの初期化に失敗しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        g_failingSlot = c.slot;
        // The log must hold this case's lines only, or the count below would include the failure
        // of the case before.
        log_.clear();
        EXPECT_FALSE(start(gpu::BackendKind::Null));
        size_t failLines = 0;
        for (const auto& line : log_.lines()) failLines += line.level == int32_t(LogLevel::fail);
        EXPECT_EQ(failLines, 1u);
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.line));
        // The topology is set only by a complete start-up.
        EXPECT_EQ(graphics()->getDevice()->context()->state().topology, gpu::PrimitiveTopology::Undefined);
        // The engine is dropped so that the next case starts from a new one with another failing
        // slot.
        engine_.reset();
    }
}

TEST_F(GraphicsComponentTest, DeviceFailureEndsInitWithoutAMessageOfItsOwn) {
    // The hook makes device creation itself fail, so init ends before multisampling and the swap
    // chain are made and their getters return null.
    gpu::RuntimeSeam::SetCreateDeviceHook([](const gpu::RuntimeSeam::CreateDeviceCall&) { return gpu::kFail; });
    EXPECT_FALSE(start(gpu::BackendKind::Null));
    EXPECT_EQ(graphics()->getMultisample(), nullptr);
    EXPECT_EQ(graphics()->getSwapChain(), nullptr);
    // The hook is global and must be taken off for later tests. The checks above are EXPECTs,
    // which let the test run on to this line even when they fail.
    gpu::RuntimeSeam::SetCreateDeviceHook(nullptr);
}

TEST_F(GraphicsComponentTest, RenderComposesOnlyAfter3DWork) {
    // The factory must be replaced before start(), which makes the components.
    EngineSeam::SetFactory(36, EngineSeam::Factory([]() -> IPexilComponent* { return new RecTriangle; }));
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    struct Case {
        bool deferredEmpty, forwardEmpty;
        std::vector<std::string> calls;
    };
    // Both renderers are asked first, then each one is either flushed or has its commands reset.
    // The deferred one runs flush, light accumulation and finalize in that order, ahead of the
    // forward one. Composing follows when either had work, and the resolve to the back buffer ends
    // the frame in each case.
    const Case cases[] = {
        {true, true,
         {"Deferred.isEmpty", "Forward.isEmpty", "Deferred.resetCommands", "Forward.resetCommands",
          "Triangle.resolveToBackBuffer"}},
        {true, false,
         {"Deferred.isEmpty", "Forward.isEmpty", "Deferred.resetCommands", "Forward.flush", "Triangle.compose3D",
          "Triangle.resolveToBackBuffer"}},
        {false, true,
         {"Deferred.isEmpty", "Forward.isEmpty", "Deferred.flush", "Deferred.accumulateLights", "Deferred.finalize",
          "Forward.resetCommands", "Triangle.compose3D", "Triangle.resolveToBackBuffer"}},
    };
    for (const Case& c : cases) {
        g_deferredEmpty = c.deferredEmpty;
        g_forwardEmpty = c.forwardEmpty;
        // Drops what start-up or the case before has logged.
        g_calls.clear();
        EXPECT_TRUE(graphics()->render());
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST_F(GraphicsComponentTest, ResizeRebuildsTheTargetsInPlace) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    gpu::Device* device = device_->device();
    // The ids are kept by value to compare after the resize. Whoever holds an id must find the
    // rebuilt texture under it.
    const uint32_t scene2D = targets_->scene2D().id(), backBuffer = targets_->backBuffer().id();
    // Two 3D targets in use before the resize, the others not yet.
    targets_->bindScene3D();
    const uint32_t scene3D = targets_->scene3D().id(), depth3D = targets_->depth3D().id();

    targets_->bindPostEffectTarget();
    const uint32_t postEffect = targets_->postEffect().id();
    ASSERT_NE(postEffect, 0u);
    EXPECT_EQ(descOf(targets_->postEffect()).Width, 640u);

    device->ResetCallCounts();
    g_calls.clear();
    // Asking for the current size succeeds without touching the swap chain, the textures or the
    // renderers.
    EXPECT_TRUE(graphics()->resizeBuffers({640, 480}));
    EXPECT_EQ(device->CallCount(gpu::Call::CreateTexture2D), 0u);
    EXPECT_EQ(device->CallCount(gpu::Call::ResizeBuffers), 0u);
    EXPECT_TRUE(g_calls.empty());

    EXPECT_TRUE(graphics()->resizeBuffers({800, 600}));
    EXPECT_EQ(device->CallCount(gpu::Call::ResizeBuffers), 1u);
    // Each renderer is told once, the deferred one first, and with the new size.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Deferred.resize 800", "Forward.resize 800"}));
    EXPECT_EQ(targets_->getSize(), (Size{800, 600}));
    EXPECT_EQ(targets_->scene2D().id(), scene2D);
    EXPECT_EQ(targets_->backBuffer().id(), backBuffer);
    EXPECT_EQ(targets_->scene3D().id(), scene3D);
    EXPECT_EQ(targets_->depth3D().id(), depth3D);
    // Only the targets that existed were rebuilt; the others come at the new
    // size on their first bind.
    EXPECT_TRUE(targets_->albedo().isEmpty());
    EXPECT_TRUE(targets_->lightAccumulation().isEmpty());
    // albedo and the light sums did not exist before the resize. Their first bind must take the
    // new size and not the one from start-up.
    targets_->bindGBuffer();
    targets_->bindLightAccumulation();
    for (const Texture* t : {static_cast<const Texture*>(&targets_->backBuffer()),
                             static_cast<const Texture*>(&targets_->scene2D()),
                             static_cast<const Texture*>(&targets_->scene3D()),
                             static_cast<const Texture*>(&targets_->depth3D()),
                             static_cast<const Texture*>(&targets_->albedo()),
                             static_cast<const Texture*>(&targets_->lightAccumulation())}) {
        EXPECT_EQ(descOf(*t).Width, 800u);
        EXPECT_EQ(descOf(*t).Height, 600u);
    }
    EXPECT_EQ(targets_->getViewport().Width, 800.0f);
    EXPECT_EQ(graphics()->getSwapChain()->size(), (Size{800, 600}));

    // postEffect follows on its next bind, under the same id, and is then kept.
    EXPECT_EQ(descOf(targets_->postEffect()).Width, 640u);
    targets_->bindPostEffectTarget();
    EXPECT_EQ(targets_->postEffect().id(), postEffect);
    EXPECT_EQ(descOf(targets_->postEffect()).Width, 800u);
    // The counts are reset after the bind that rebuilt postEffect, so this checks that one more
    // bind at the same size makes nothing.
    device->ResetCallCounts();
    targets_->bindPostEffectTarget();
    EXPECT_EQ(device->CallCount(gpu::Call::CreateTexture2D), 0u);
}

TEST_F(GraphicsComponentTest, ResizeFailsWhileTheBackBufferIsHeldElsewhere) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    {
        // GetBuffer() adds a reference, and a swap chain cannot resize its buffers while anyone
        // outside still holds one. The inner block gives the reference back before the next
        // attempt.
        gpu::Ref<gpu::Texture2D> held;
        ASSERT_TRUE(gpu::Succeeded(graphics()->getSwapChain()->swapChain()->GetBuffer(0, held.out())));
        EXPECT_FALSE(graphics()->resizeBuffers({800, 600}));
        EXPECT_TRUE(
            log_.contains(LogLevel::fail, u"Core11SwapChain::resizeTarget() : m_swapChain->ResizeBuffers() failed."));
    }
    // The failed resize released the targets: asking for the old size again
    // must rebuild them rather than report the freed ones as ready.
    EXPECT_TRUE(graphics()->resizeBuffers({640, 480}));
    EXPECT_EQ(descOf(targets_->backBuffer()).Width, 640u);
    EXPECT_EQ(descOf(targets_->scene2D()).Width, 640u);
}

// Whole frames are drawn first, so that the resize has to let go of any back buffer reference they
// leave in the pipeline; one left over is enough to make it fail.
TEST_F(GraphicsComponentTest, ResizeAfterDrawnFramesSucceeds) {
    ASSERT_TRUE(start(gpu::BackendKind::OpenGL));
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(graphics()->render());
        ASSERT_TRUE(graphics()->present());
        graphics()->clear();
    }
    EXPECT_TRUE(graphics()->resizeBuffers({320, 240}));
    EXPECT_EQ(targets_->getSize(), (Size{320, 240}));
    EXPECT_EQ(descOf(targets_->backBuffer()).Width, 320u);
    // Drawing and presenting once more shows that the rebuilt targets can be used, not just that
    // they have the right size.
    ASSERT_TRUE(graphics()->render());
    EXPECT_TRUE(graphics()->present());
}

TEST_F(GraphicsComponentTest, EachBindSetsItsTargetsResourcesAndViewport) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    D3D11RenderTarget& t = *targets_;
    // These binds create the lazily made targets in advance. The G-buffer one is needed below, as
    // the albedo view is what fills the stale slots.
    t.bindPostEffectTarget();
    t.bindGBuffer();
    t.bindFinalize();
    struct Case {
        const char* name;
        // A pointer to a member function lets one loop run all the binds; the remaining fields
        // give the state each must leave.
        void (D3D11RenderTarget::*bind)();
        std::vector<const Texture*> targets;
        const Texture* depthStencil;
        std::vector<const Texture*> resources;
        Size viewport;
    };
    const Size full{640, 480};
    // The table holds pointers to the target slots and looks up the views only after each bind, so
    // a target made by the bind itself is compared correctly.
    const Case cases[] = {
        {"scene2D", &D3D11RenderTarget::bindScene2D, {&t.scene2D()}, &t.depth2D(), {}, full},
        {"gBuffer", &D3D11RenderTarget::bindGBuffer, {&t.albedo(), &t.depth(), &t.normal()}, &t.depth3D(), {}, full},
        {"light", &D3D11RenderTarget::bindLightAccumulation, {&t.lightAccumulation()}, nullptr,
         {&t.depth(), &t.normal()}, full},
        {"finalize", &D3D11RenderTarget::bindFinalize, {&t.scene3D()}, nullptr,
         {&t.albedo(), &t.lightAccumulation()}, full},
        {"scene3D", &D3D11RenderTarget::bindScene3D, {&t.scene3D()}, &t.depth3D(), {}, full},
        {"compose", &D3D11RenderTarget::bindCompose3D, {&t.scene2D()}, nullptr, {&t.scene3D()}, full},
        {"2Dto3D", &D3D11RenderTarget::bindScene2DTo3D, {&t.scene3D()}, nullptr, {&t.scene2D()}, full},
        {"backBuffer", &D3D11RenderTarget::bindBackBuffer, {&t.backBuffer()}, nullptr, {&t.scene2D()}, full},
        {"postTarget", &D3D11RenderTarget::bindPostEffectTarget, {&t.postEffect()}, nullptr, {&t.scene2D()}, full},
        {"post", &D3D11RenderTarget::bindPostEffect, {&t.backBuffer()}, nullptr, {&t.postEffect()}, full},
    };
    gpu::DeviceContext* context = device_->context();
    // Something in every slot a bind must clear.
    gpu::ShaderResourceView* stale[8];
    for (auto& v : stale) v = textures()->getSRV(t.albedo().id());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->VSSetShaderResources(0, 8, stale);
        context->PSSetShaderResources(0, 8, stale);
        // An unusual viewport makes sure that the full size seen afterwards was set by the bind.
        t.setViewport({5, 6}, {7, 8});
        (t.*c.bind)();
        const gpu::PipelineState& s = context->state();
        // Three slots are checked for each bind because the G-buffer uses three. A pass with one
        // target must leave the other two null.
        for (size_t i = 0; i < 3; ++i) {
            gpu::RenderTargetView* expected = i < c.targets.size() ? textures()->getRTV(c.targets[i]->id()) : nullptr;
            EXPECT_EQ(s.renderTargets[i].get(), expected) << i;
        }
        EXPECT_EQ(s.depthStencil.get(), c.depthStencil ? textures()->getDSV(c.depthStencil->id()) : nullptr);
        for (size_t i = 0; i < 8; ++i) {
            gpu::ShaderResourceView* expected =
                i < c.resources.size() ? textures()->getSRV(c.resources[i]->id()) : nullptr;
            EXPECT_EQ(s.psBind.resources[i].get(), expected) << i;
            // The listed resources go to the pixel shader alone; the vertex shader slots must be
            // empty after each bind.
            EXPECT_EQ(s.vsBind.resources[i].get(), nullptr) << i;
        }
        EXPECT_EQ(s.viewport.TopLeftX, 0.0f);
        EXPECT_EQ(s.viewport.Width, float(c.viewport.x));
        EXPECT_EQ(s.viewport.Height, float(c.viewport.y));
        // The stored viewport must agree with the one set on the context, as restoreViewport()
        // goes back to the stored one.
        EXPECT_EQ(t.getViewport().Width, float(c.viewport.x));
    }

    // Binds a given view with a size of its own and no depth buffer; the viewport takes the 32
    // passed in and not the size of the texture.
    t.bindTexture(textures()->getRTV(t.albedo().id()), {32, 16});
    EXPECT_EQ(context->state().renderTargets[0].get(), textures()->getRTV(t.albedo().id()));
    EXPECT_EQ(context->state().depthStencil.get(), nullptr);
    EXPECT_EQ(context->state().viewport.Width, 32.0f);

    // The light viewport is set but not stored; restore brings back the stored one.
    t.setViewport({1, 2}, {300.5, 200});
    t.setLightBufferViewport();
    EXPECT_EQ(context->state().viewport.Width, 640.0f);
    t.restoreViewport();
    EXPECT_EQ(context->state().viewport.TopLeftX, 1.0f);
    EXPECT_EQ(context->state().viewport.Width, 300.5f);
}

// The 3D and G-buffer targets are cleared when a frame first binds them, once,
// so a 2D-only frame clears only its own scene.
TEST_F(GraphicsComponentTest, TargetsAreClearedOnFirstUseInTheFrame) {
    ASSERT_TRUE(start(gpu::BackendKind::Null));
    D3D11RenderTarget& t = *targets_;
    gpu::Device* device = device_->device();
    // The counters are only read and never reset here, so each step compares the values before and
    // after its own call.
    auto clears = [&] {
        return std::pair<uint64_t, uint64_t>(device->CallCount(gpu::Call::ClearRenderTargetView),
                                             device->CallCount(gpu::Call::ClearDepthStencilView));
    };
    using Clears = std::pair<uint64_t, uint64_t>;
    struct Step {
        const char* name;
        void (D3D11RenderTarget::*action)();
        Clears added;  // render-target and depth-stencil clears
    };
    // The light bind reads depth and normal before any G-buffer pass has cleared them, so it
    // clears them along with its own target. The G-buffer bind after it has only albedo left, as
    // depth3D was cleared with scene3D. In the next frame the same bind comes first and clears
    // three targets and the depth buffer.
    const Step steps[] = {
        {"clear", &D3D11RenderTarget::clear, {1, 1}},            // scene2D, depth2D
        {"scene2D", &D3D11RenderTarget::bindScene2D, {0, 0}},
        {"backBuffer", &D3D11RenderTarget::bindBackBuffer, {0, 0}},
        {"scene3D", &D3D11RenderTarget::bindScene3D, {1, 1}},    // scene3D, depth3D
        {"compose", &D3D11RenderTarget::bindCompose3D, {0, 0}},
        {"light", &D3D11RenderTarget::bindLightAccumulation, {3, 0}},  // light sums, depth, normal
        {"gBuffer", &D3D11RenderTarget::bindGBuffer, {1, 0}},    // albedo
        {"finalize", &D3D11RenderTarget::bindFinalize, {0, 0}},
        {"next frame", &D3D11RenderTarget::clear, {1, 1}},
        {"gBuffer", &D3D11RenderTarget::bindGBuffer, {3, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Clears before = clears();
        (t.*step.action)();
        const Clears after = clears();
        EXPECT_EQ(Clears(after.first - before.first, after.second - before.second), step.added);
    }
}

// Pixels: the adapter is chosen by index so the 2D scene has one sample and
// can be read back directly.
TEST_F(GraphicsComponentTest, ClearFillsTheScenesWithTheBackground) {
    ASSERT_TRUE(start(gpu::BackendKind::OpenGL, "[D3D11]\nuAdapterIndex=0\n"));
    // A multisampled texture cannot be copied into the single-sample staging texture used below.
    ASSERT_EQ(graphics()->getMultisample()->sampleCount(), 1u);
    // The 2D scene is cleared at once, so it can be read without a bind, while the two binds that
    // follow bring the clears of the 3D targets.
    graphics()->clear();
    // The 3D targets take their clear when a pass first binds them.
    targets_->bindScene3D();
    targets_->bindGBuffer();

    // Copies the texture into a staging texture that the CPU can read and returns one pixel. It
    // assumes four bytes per pixel, which holds for the three targets read here.
    auto readPixel = [&](const Texture& texture) {
        gpu::Texture2DDesc desc = descOf(texture);
        desc.Usage = gpu::Usage::Staging;
        // A staging texture may have no bind flags, and it needs read access for the Map() below.
        desc.BindFlags = 0;
        desc.CPUAccessFlags = gpu::CpuAccess::Read;
        gpu::Ref<gpu::Texture2D> staging;
        EXPECT_TRUE(gpu::Succeeded(device_->device()->CreateTexture2D(&desc, nullptr, staging.out())));
        device_->context()->CopyResource(staging.get(), textures()->getTexture2D(texture.id()));
        gpu::MappedSubresource mapped;
        EXPECT_TRUE(gpu::Succeeded(device_->context()->Map(staging.get(), 0, gpu::MapType::Read, 0, &mapped)));
        // The pixel at column 100, row 100. Rows are stepped by RowPitch because they may be
        // padded beyond 4 x 640 bytes.
        const auto* p = static_cast<const uint8_t*>(mapped.pData) + mapped.RowPitch * 100 + 4 * 100;
        // The bytes are copied out before Unmap(), after which the pointer is no longer valid.
        const Color c(p[0], p[1], p[2], p[3]);
        device_->context()->Unmap(staging.get(), 0);
        return c;
    };
    EXPECT_EQ(readPixel(targets_->scene2D()), Color(11, 22, 33, 255));
    const Color scene3D = readPixel(targets_->scene3D());
    // The colour channels may differ by one step through rounding in the sRGB target.
    EXPECT_NEAR(scene3D.r, 3, 1);
    EXPECT_NEAR(scene3D.g, 14, 1);
    EXPECT_NEAR(scene3D.b, 27, 1);
    // Alpha is not sRGB-encoded, so it is compared exactly: 0.2798 x 255 is about 71.3 and rounds
    // to 71.
    EXPECT_EQ(scene3D.a, std::lround(0.2798 * 255));
    // albedo is cleared to zero in all channels and not to the background colour.
    EXPECT_EQ(readPixel(targets_->albedo()), Color(0, 0, 0, 0));
}

}  // namespace
}  // namespace pex

// The layer's rules on the null backend: creation checks, counters, injected
// results, reference holding, adapters, modules and multisample answers.

#include <cstring>

#include "GpuTestUtil.hpp"
#include "TestUtil.hpp"

#include <cstdlib>
#include <string>

#include "platform/window/NativeWindow.hpp"

namespace pex::test::gpu {
namespace {

// Fixture for the tests that need a ready device. Each test starts from a reset RuntimeSeam and
// its own null-backend device, so scripted results, sample counts and call counters from one test
// do not reach the next. The seam is static state shared by the whole process, which is why it is
// reset on both sides of a test.
class GpuNull : public ::testing::Test {
protected:
    // The seam is reset before the device is made, so the device is built under default settings.
    // A failed ASSERT here keeps the test body from running, so the tests can use device and ctx
    // without checking them for null.
    void SetUp() override {
        RuntimeSeam::Reset();
        dc = MakeDevice(BackendKind::Null);
        ASSERT_TRUE(dc);
        device = dc.device.get();
        ctx = dc.context.get();
        ASSERT_TRUE(device->isNull());
    }
    void TearDown() override { RuntimeSeam::Reset(); }

    DeviceAndContext dc;
    // Borrowed from dc, which holds the owning references. Neither pointer may be used once dc has
    // released its objects.
    Device* device = nullptr;
    DeviceContext* ctx = nullptr;
};

// Builds a texture description in which the trailing arguments default to no CPU access, one mip
// level and one sample. Passing 0 for mips is not the same as leaving it out: 0 requests the full
// chain. Members not assigned here keep the defaults of Texture2DDesc.
Texture2DDesc Desc(uint32_t w, uint32_t h, Format f, Usage u, uint32_t bind, uint32_t cpu = 0, uint32_t mips = 1,
                   uint32_t samples = 1) {
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.Format = f;
    d.Usage = u;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    d.MipLevels = mips;
    d.SampleDesc.Count = samples;
    return d;
}

TEST_F(GpuNull, TextureCreationChecks) {
    // rt already includes the shader resource flag, while ds is the depth flag alone. That is why
    // the row for a depth texture with shader access has to add srv itself.
    const uint32_t srv = BindFlag::ShaderResource, rt = BindFlag::RenderTarget | srv, ds = BindFlag::DepthStencil;
    uint8_t pixels[16 * 16 * 4] = {};
    // The row pitch of 64 bytes is 16 texels of 4 bytes. It fits the 16 x 16 four-byte textures in
    // the table, so a new row that passes data needs the same width and texel size, or its own
    // initial data.
    SubresourceData init{pixels, 64, 0};
    // Most rows sit close to an accepted one, so that a refusal points to one rule. For example, a
    // 16 x 16 texture has the levels 16, 8, 4, 2 and 1, which makes 5, so asking for 6 is refused.
    struct Case {
        const char* name;
        Texture2DDesc desc;
        bool withData;
        HResult expected;
    } cases[] = {
        {"render texture", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Default, rt), false, kOk},
        {"immutable with data", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Immutable, srv), true, kOk},
        {"immutable without data", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Immutable, srv), false, kInvalidArg},
        {"zero width", Desc(0, 16, Format::R8G8B8A8_Unorm, Usage::Default, srv), false, kInvalidArg},
        {"unknown format", Desc(16, 16, Format(87), Usage::Default, srv), false, kInvalidArg},
        {"depth with shader resource", Desc(16, 16, Format::D32_Float_S8X24_Uint, Usage::Default, ds | srv), false, kInvalidArg},
        {"depth target", Desc(16, 16, Format::D32_Float_S8X24_Uint, Usage::Default, ds), false, kOk},
        {"colour as depth", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Default, ds), false, kInvalidArg},
        {"staging with bind flags", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Staging, srv, CpuAccess::Read), false, kInvalidArg},
        {"staging without access", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Staging, 0), false, kInvalidArg},
        {"staging", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Staging, 0, CpuAccess::Write), false, kOk},
        {"too many mips", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Default, srv, 0, 6), false, kInvalidArg},
        {"full chain", Desc(256, 16, Format::R8G8B8A8_Unorm, Usage::Default, srv, 0, 0), false, kOk},
        {"4 samples", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Default, rt, 0, 1, 4), false, kOk},
        {"3 samples", Desc(16, 16, Format::R8G8B8A8_Unorm, Usage::Default, rt, 0, 1, 3), false, kInvalidArg},
        {"A8", Desc(16, 16, Format::A8_Unorm, Usage::Default, srv), false, kOk},
    };
    for (auto& c : cases) {
        Ref<Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&c.desc, c.withData ? &init : nullptr, t.out()), c.expected) << c.name;
        // The output must hold an object exactly when the call succeeded. t is new in each round,
        // so a texture left from an earlier row cannot satisfy the check.
        EXPECT_EQ(bool(t), c.expected == kOk) << c.name;
    }
    // MipLevels 0 asks for the full chain, down to 1 x 1 along the longer side.
    Ref<Texture2D> t;
    auto full = Desc(256, 16, Format::R8G8B8A8_Unorm, Usage::Default, srv, 0, 0);
    ASSERT_EQ(device->CreateTexture2D(&full, nullptr, t.out()), kOk);
    Texture2DDesc got;
    t->GetDesc(&got);
    // 256 halves eight times to reach 1, giving 9 levels. The height of 16 reaches 1 after four
    // halvings and stays there for the remaining levels.
    EXPECT_EQ(got.MipLevels, 9u);
}

TEST_F(GpuNull, ConstantBufferRules) {
    // The sizes separate three rules. 24 is within the limit but not a multiple of 16; 65552 is a
    // multiple of 16 but lies 16 bytes above the largest accepted size, 65536; 0 is refused
    // although it divides evenly.
    struct Case {
        uint32_t size;
        HResult expected;
    } cases[] = {{16, kOk}, {32, kOk}, {65536, kOk}, {24, kInvalidArg}, {65552, kInvalidArg}, {0, kInvalidArg}};
    for (auto& c : cases) {
        BufferDesc d;
        d.ByteWidth = c.size;
        d.Usage = Usage::Dynamic;
        d.BindFlags = BindFlag::ConstantBuffer;
        d.CPUAccessFlags = CpuAccess::Write;
        Ref<Buffer> b;
        EXPECT_EQ(device->CreateBuffer(&d, nullptr, b.out()), c.expected) << c.size;
    }
    BufferDesc d;
    d.ByteWidth = 32;
    d.Usage = Usage::Dynamic;
    d.BindFlags = BindFlag::ConstantBuffer;
    d.CPUAccessFlags = CpuAccess::Write;
    Ref<Buffer> b;
    ASSERT_EQ(device->CreateBuffer(&d, nullptr, b.out()), kOk);
    MappedSubresource m;
    // Constant buffers are rewritten whole: no-overwrite and plain writes are refused.
    EXPECT_EQ(ctx->Map(b.get(), 0, MapType::WriteNoOverwrite, 0, &m), kInvalidArg);
    EXPECT_EQ(ctx->Map(b.get(), 0, MapType::Write, 0, &m), kInvalidArg);
    // This succeeds only because the two refused calls above left the buffer unmapped. A failed
    // Map needs no Unmap, and the single Unmap at the end pairs with this call.
    ASSERT_EQ(ctx->Map(b.get(), 0, MapType::WriteDiscard, 0, &m), kOk);
    // A buffer has no rows, so the pitch reported is its whole byte width.
    EXPECT_EQ(m.RowPitch, 32u);
    EXPECT_EQ(ctx->Map(b.get(), 0, MapType::WriteDiscard, 0, &m), kInvalidArg);  // already mapped
    ctx->Unmap(b.get(), 0);
}

TEST_F(GpuNull, InjectedResultsAndCounters) {
    auto d = Desc(8, 8, Format::R8G8B8A8_Unorm, Usage::Default, BindFlag::RenderTarget | BindFlag::ShaderResource);
    // Starts the counters from zero, so that the total checked below covers just the three
    // creations of this test.
    device->ResetCallCounts();
    // The second argument picks the call that gets the result, counting from 1. The first and
    // third creations therefore go through as usual, and the second returns the injected code and
    // leaves its output empty.
    device->InjectResult(Call::CreateTexture2D, 2, kDeviceRemoved);
    Ref<Texture2D> a, b, c;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, a.out()), kOk);
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, b.out()), kDeviceRemoved);
    EXPECT_FALSE(b);
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, c.out()), kOk);
    // A call that returns an injected result is counted like any other. The check has to come
    // before the staging texture is created, which would raise the count to 4.
    EXPECT_EQ(device->CallCount(Call::CreateTexture2D), 3u);

    auto sd = Desc(8, 8, Format::R8G8B8A8_Unorm, Usage::Staging, 0, CpuAccess::Read);
    Ref<Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&sd, nullptr, staging.out()), kOk);
    device->InjectResult(Call::Map, 1, kWasStillDrawing);
    MappedSubresource m;
    EXPECT_EQ(ctx->Map(staging.get(), 0, MapType::Read, MapFlag::DoNotWait, &m), kWasStillDrawing);
    // The injected result is used up by one call, so repeating the same Map succeeds. This is the
    // path of a caller that polls with DoNotWait until the data is ready; only the successful Map
    // is followed by an Unmap.
    EXPECT_EQ(ctx->Map(staging.get(), 0, MapType::Read, MapFlag::DoNotWait, &m), kOk);
    ctx->Unmap(staging.get(), 0);

    Ref<Factory> factory;
    ASSERT_EQ(CreateFactory(factory.out()), kOk);
    SwapChainDesc scd;
    scd.BufferDesc = {8, 8, {0, 1}, Format::R8G8B8A8_Unorm, 0, 0};
    Ref<SwapChain> sc;
    ASSERT_EQ(factory->CreateSwapChain(device, &scd, sc.out()), kOk);
    RuntimeSeam::SetPresentPacing(false);
    // Several results can be pending for one call at different positions. The first Present takes
    // kOccluded, the second kDeviceRemoved, and the third has nothing waiting and returns the
    // ordinary kOk. An injected removal does not stick to the device.
    device->InjectResult(Call::Present, 1, kOccluded);
    device->InjectResult(Call::Present, 2, kDeviceRemoved);
    EXPECT_EQ(sc->Present(1, 0), kOccluded);
    EXPECT_EQ(sc->Present(1, 0), kDeviceRemoved);
    EXPECT_EQ(sc->Present(1, 0), kOk);
    EXPECT_EQ(device->CallCount(Call::Present), 3u);
}

TEST_F(GpuNull, ContextKeepsBoundObjectsAlive) {
    BlendDesc bd;
    Ref<BlendState> blend;
    ASSERT_EQ(device->CreateBlendState(&bd, blend.out()), kOk);
    BlendState* raw = blend.get();
    ctx->OMSetBlendState(raw, nullptr, 0xFFFFFFFFu);
    // One reference belongs to blend and one to the context's bound state.
    EXPECT_EQ(raw->RefCount(), 2u);
    blend.reset();  // the cache may drop its entry while the state is bound
    EXPECT_EQ(ctx->state().blend.get(), raw);
    // The context now holds the last reference, which is all that keeps raw valid. The unbind
    // below gives that reference up, so raw must not be dereferenced after it.
    EXPECT_EQ(raw->RefCount(), 1u);
    ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->state().blend.get(), nullptr);
    // Binding null counts as a call too, hence 2. No counter reset comes first, so this also shows
    // that making the device issues no blend state call.
    EXPECT_EQ(device->CallCount(Call::OMSetBlendState), 2u);
}

TEST_F(GpuNull, ClearAndCopyWorkOnCpuTextures) {
    auto d = Desc(4, 4, Format::R8G8B8A8_Unorm_SRGB, Usage::Default, BindFlag::RenderTarget | BindFlag::ShaderResource);
    Ref<Texture2D> t;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, t.out()), kOk);
    Ref<RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(t.get(), nullptr, rtv.out()), kOk);
    // Clear colours are linear and the target is sRGB, so the colour channels are encoded on
    // write: 0.2176 becomes about 0.504, which is 128 of 255. Stored without encoding it would be
    // about 55. Alpha is never encoded, so 0.5 also lands at 128.
    const float c[4] = {0.2176f, 1.0f, 0.0f, 0.5f};
    ctx->ClearRenderTargetView(rtv.get(), c);
    auto px = ReadBack(device, ctx, t.get());
    EXPECT_TRUE(Near(PixelAt(px, 4, 2, 2), {128, 255, 0, 128}, 1));
}

TEST_F(GpuNull, ViewsFollowTheirTexture) {
    auto ms = Desc(8, 8, Format::R8G8B8A8_Unorm, Usage::Default, BindFlag::RenderTarget | BindFlag::ShaderResource, 0, 1, 4);
    Ref<Texture2D> t;
    ASSERT_EQ(device->CreateTexture2D(&ms, nullptr, t.out()), kOk);
    Ref<RenderTargetView> rtv;
    // Without a description the view takes its dimension from the texture. Four samples give
    // Texture2DMS, as read back below, whereas an explicit description with the single-sample
    // dimension is refused for the same texture.
    ASSERT_EQ(device->CreateRenderTargetView(t.get(), nullptr, rtv.out()), kOk);
    RenderTargetViewDesc rd;
    rtv->GetDesc(&rd);
    EXPECT_EQ(rd.ViewDimension, RtvDimension::Texture2DMS);
    RenderTargetViewDesc wrong;
    wrong.ViewDimension = RtvDimension::Texture2D;
    EXPECT_EQ(device->CreateRenderTargetView(t.get(), &wrong, rtv.out()), kInvalidArg);
    // A depth view needs the depth bind flag; a shader view a range inside the texture.
    EXPECT_EQ(device->CreateDepthStencilView(t.get(), nullptr, nullptr), kInvalidArg);
    auto mipped = Desc(8, 8, Format::R8G8B8A8_Unorm, Usage::Default, BindFlag::ShaderResource, 0, 4);
    Ref<Texture2D> m;
    ASSERT_EQ(device->CreateTexture2D(&mipped, nullptr, m.out()), kOk);
    ShaderResourceViewDesc sd;
    // Only the first level is set; the level count keeps its default, which stands for all the
    // remaining levels.
    sd.MostDetailedMip = 2;
    Ref<ShaderResourceView> srv;
    ASSERT_EQ(device->CreateShaderResourceView(m.get(), &sd, srv.out()), kOk);
    srv->GetDesc(&sd);
    // The view reports the resolved count and not the default that was passed in: 4 levels in the
    // texture, less the 2 skipped, leaves levels 2 and 3.
    EXPECT_EQ(sd.MipLevels, 2u);
    // The levels are numbered 0 to 3, so 4 is one past the end. The count is set to an explicit 1
    // so that the start level alone puts the range outside the texture.
    sd.MostDetailedMip = 4;
    sd.MipLevels = 1;
    EXPECT_EQ(device->CreateShaderResourceView(m.get(), &sd, srv.out()), kInvalidArg);
}

TEST_F(GpuNull, StateDescriptionsAreChecked) {
    BlendDesc b;
    b.RenderTarget[0].BlendEnable = true;
    b.RenderTarget[0].SrcBlend = Blend(12);
    Ref<BlendState> bs;
    EXPECT_EQ(device->CreateBlendState(&b, bs.out()), kInvalidArg);
    // The source factor is made valid again before the next check, which leaves the alpha factor
    // as the only reason for refusal.
    b.RenderTarget[0].SrcBlend = Blend::SrcAlpha;
    b.RenderTarget[0].SrcBlendAlpha = Blend::SrcColor;  // colour factor for alpha
    EXPECT_EQ(device->CreateBlendState(&b, bs.out()), kInvalidArg);
    DepthStencilDesc d;
    d.FrontFace.StencilPassOp = StencilOp(9);
    Ref<DepthStencilState> dss;
    EXPECT_EQ(device->CreateDepthStencilState(&d, dss.out()), kInvalidArg);
    SamplerDesc s;
    s.Filter = Filter(0x55);
    s.MaxAnisotropy = 17;
    Ref<SamplerState> ss;
    EXPECT_EQ(device->CreateSamplerState(&s, ss.out()), kInvalidArg);
    // Nothing but the anisotropy changes between the two calls, which places the upper limit at
    // 16: 17 is refused and 16 accepted.
    s.MaxAnisotropy = 16;
    EXPECT_EQ(device->CreateSamplerState(&s, ss.out()), kOk);
    RasterizerDesc r;
    r.FillMode = FillMode(1);
    Ref<RasterizerState> rs;
    EXPECT_EQ(device->CreateRasterizerState(&r, rs.out()), kInvalidArg);
    // Identical descriptions give distinct objects.
    Ref<SamplerState> again;
    ASSERT_EQ(device->CreateSamplerState(&s, again.out()), kOk);
    // Both samplers are still held here, so their addresses cannot match or differ through reuse
    // of freed memory. Code that wants to share equal states has to keep its own cache.
    EXPECT_NE(ss.get(), again.get());
}

TEST_F(GpuNull, InputLayoutMustMatchTheVertexShaderExactly) {
    auto vs = Compile(kVsBasic);
    auto ps = Compile(kPsColor);
    auto full = BasicLayout();
    // Each variant copies the working three-element layout and changes one thing, so a refusal can
    // be traced to that change. Here it is a fourth element, which the vertex shader does not
    // declare as an input.
    InputElementDesc extra[4] = {full[0], full[1], full[2],
                                 {"NORMAL", 0, Format::R32G32B32_Float, 0, 24, InputClassification::PerVertexData, 0}};
    InputElementDesc wrongIndex[3] = {full[0], full[1], full[2]};
    wrongIndex[1].SemanticIndex = 1;
    InputElementDesc wrongType[3] = {full[0], full[1], full[2]};
    wrongType[1].Format = Format::R32_Uint;
    InputElementDesc lowerCase[3] = {full[0], full[1], full[2]};
    lowerCase[2].SemanticName = "color";
    struct Case {
        const char* name;
        const InputElementDesc* elements;
        uint32_t count;
        // The rows point at the local vs and ps byte vectors and at the arrays above, without
        // copying them, so all of these must stay alive while the loop runs.
        const std::vector<uint8_t>* code;
        HResult expected;
    } cases[] = {
        {"exact", full.data(), 3, &vs, kOk},
        {"semantic names ignore case", lowerCase, 3, &vs, kOk},
        {"element the shader does not take", extra, 4, &vs, kInvalidArg},
        {"input left out", full.data(), 2, &vs, kInvalidArg},
        {"other semantic index", wrongIndex, 3, &vs, kInvalidArg},
        {"integer for a float input", wrongType, 3, &vs, kInvalidArg},
        {"no elements", full.data(), 0, &vs, kInvalidArg},
        {"pixel shader code", full.data(), 3, &ps, kInvalidArg},
    };
    for (auto& c : cases) {
        Ref<InputLayout> l;
        EXPECT_EQ(device->CreateInputLayout(c.elements, c.count, c.code->data(), c.code->size(), l.out()), c.expected)
            << c.name;
    }
    Ref<InputLayout> l;
    // The elements are valid here; it is the absent shader code that is refused, since there is no
    // input signature to match them against.
    EXPECT_EQ(device->CreateInputLayout(full.data(), 3, nullptr, 0, l.out()), kInvalidArg);
}

TEST_F(GpuNull, ShadersNeedAContainerOfTheirStage) {
    auto vs = Compile(kVsBasic);
    auto ps = Compile(kPsColor);
    Ref<VertexShader> v;
    Ref<PixelShader> p;
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, v.out()), kOk);
    EXPECT_EQ(device->CreatePixelShader(vs.data(), vs.size(), nullptr, p.out()), kInvalidArg);
    EXPECT_EQ(device->CreateVertexShader(ps.data(), ps.size(), nullptr, v.out()), kInvalidArg);
    // Shader source text is not a compiled container, so it must be refused even though it is a
    // plausible pixel shader.
    const char hlsl[] = "float4 PS() : SV_Target { return 1; }";
    EXPECT_EQ(device->CreatePixelShader(hlsl, sizeof hlsl, nullptr, p.out()), kInvalidArg);
    EXPECT_EQ(device->CreatePixelShader(nullptr, 0, nullptr, p.out()), kInvalidArg);
}

TEST_F(GpuNull, MultisampleAnswers) {
    // An unsupported sample count is an answer and not an error: the call returns kOk with 0
    // quality levels. A supported one gives 1. The list decides alone, so 3 samples are reported
    // as available when the list names them.
    struct Case {
        std::vector<uint32_t> supported;
        uint32_t count;
        uint32_t quality;
    } cases[] = {{{1, 4}, 4, 1}, {{1, 4}, 2, 0}, {{1, 2, 4}, 2, 1}, {{1}, 1, 1}, {{1, 3}, 3, 1}};
    for (auto& c : cases) {
        // The device already exists at this point, so the answers must follow the list as it
        // stands at the time of the query.
        RuntimeSeam::SetNullSampleCounts(c.supported);
        for (Format f : {Format::R8G8B8A8_Unorm, Format::D24_Unorm_S8_Uint, Format::D32_Float_S8X24_Uint}) {
            // 99 is an answer no row expects, so a call that returned kOk without writing its
            // output would be caught, even where 0 is expected.
            uint32_t q = 99;
            EXPECT_EQ(device->CheckMultisampleQualityLevels(f, c.count, &q), kOk);
            EXPECT_EQ(q, c.quality) << c.count << " samples, format " << int(f);
        }
    }
    uint32_t q = 0;
    // 33 is above 32, the largest sample count in Direct3D 11. Such a count is an invalid
    // argument, unlike a count that is within range but unsupported.
    EXPECT_EQ(device->CheckMultisampleQualityLevels(Format::R8G8B8A8_Unorm, 33, &q), kInvalidArg);
}

// This test does not use the fixture, so it resets the seam itself at both ends and chooses the
// null backend by hand. It follows one chain: scripted adapters, device creation through the hook,
// then back from the device to adapter, factory, output and display mode.
TEST(GpuRuntime, AdaptersFromTheScriptedList) {
    RuntimeSeam::Reset();
    RuntimeSeam::SetBackend(BackendKind::Null);
    AdapterDesc a, b;
    a.VendorId = 0x10DE;
    a.DedicatedVideoMemory = 2ull << 30;
    b.VendorId = 0x1234;
    b.DedicatedVideoMemory = 4ull << 30;
    const char16_t name[] = u"Second";
    // std::end of the array lies past the terminating zero, so the terminator is copied as well.
    // The comparison below reads the description up to that zero.
    std::copy(std::begin(name), std::end(name), b.Description);
    RuntimeSeam::SetAdapters({a, b});
    Ref<Factory> f;
    ASSERT_EQ(CreateFactory(f.out()), kOk);
    Ref<Adapter> first, second, none;
    ASSERT_EQ(f->EnumAdapters1(0, first.out()), kOk);
    ASSERT_EQ(f->EnumAdapters1(1, second.out()), kOk);
    // One index past the list gives kNotFound, which is how a caller enumerating adapters knows
    // when to stop.
    EXPECT_EQ(f->EnumAdapters1(2, none.out()), kNotFound);
    AdapterDesc got;
    ASSERT_EQ(second->GetDesc1(&got), kOk);
    EXPECT_EQ(std::u16string(got.Description), u"Second");
    EXPECT_EQ(got.DedicatedVideoMemory, 4ull << 30);

    // The hook sees every creation with its adapter index, driver type and flags.
    std::vector<RuntimeSeam::CreateDeviceCall> calls;
    // What the hook returns decides the creation. The call is recorded first, so the size is 1 and
    // 2 for the two calls that fail and 3 for the one let through. The hook captures calls by
    // reference, so it must not run after this test has returned.
    RuntimeSeam::SetCreateDeviceHook([&](const RuntimeSeam::CreateDeviceCall& c) {
        calls.push_back(c);
        return calls.size() <= 2 ? kFail : kOk;
    });
    const FeatureLevel levels[] = {FeatureLevel::Level11_0, FeatureLevel::Level10_1, FeatureLevel::Level10_0};
    Ref<Device> dev;
    Ref<DeviceContext> ctx;
    FeatureLevel level{};
    EXPECT_EQ(CreateDevice(second.get(), DriverType::Unknown, nullptr, 0, levels, 3, kSdkVersion, dev.out(), &level,
                           ctx.out()),
              kFail);
    EXPECT_EQ(CreateDevice(second.get(), DriverType::Unknown, nullptr, 9, levels, 3, kSdkVersion, dev.out(), &level,
                           ctx.out()),
              kFail);
    // Asks for the software driver with no adapter, the usual fallback once hardware creation has
    // failed. It is the third call and the first to fill dev and ctx.
    EXPECT_EQ(CreateDevice(nullptr, DriverType::Warp, nullptr, 0, levels, 3, kSdkVersion, dev.out(), &level, ctx.out()),
              kOk);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].adapterIndex, 1);
    EXPECT_EQ(calls[1].flags, 9u);
    // -1 marks a creation without an explicit adapter, which keeps it apart from index 0, the
    // first adapter.
    EXPECT_EQ(calls[2].adapterIndex, -1);
    EXPECT_EQ(calls[2].driverType, DriverType::Warp);
    // The first entry of the requested list is granted, as the list runs from the most to the
    // least preferred level.
    EXPECT_EQ(level, FeatureLevel::Level11_0);
    ASSERT_TRUE(dev && ctx);

    // The device leads back to its adapter and factory.
    Ref<DxgiDevice> dxgi;
    ASSERT_EQ(dev->QueryInterface(dxgi.out()), kOk);
    Ref<Adapter> adapter;
    ASSERT_EQ(dxgi->GetAdapter(adapter.out()), kOk);
    Ref<Factory> parent;
    EXPECT_EQ(adapter->GetParent(parent.out()), kOk);
    Ref<Output> output;
    ASSERT_EQ(adapter->EnumOutputs(0, output.out()), kOk);
    Ref<Output> second_output;
    EXPECT_EQ(adapter->EnumOutputs(1, second_output.out()), kNotFound);
    uint32_t count = 0;
    // Modes are read in two steps: a null array asks for the count, then the second call passes
    // that count as the room available. The count must be 1 before the second call, because mode
    // is a single object.
    ASSERT_EQ(output->GetDisplayModeList(Format::R8G8B8A8_Unorm, 0, &count, nullptr), kOk);
    ASSERT_EQ(count, 1u);
    ModeDesc mode;
    ASSERT_EQ(output->GetDisplayModeList(Format::R8G8B8A8_Unorm, 0, &count, &mode), kOk);
    EXPECT_EQ(mode.Width, 640u);
    EXPECT_EQ(mode.RefreshRate.Numerator, 60u);
    RuntimeSeam::Reset();
}

// The output lists the display's modes as the window system gives them,
// smallest first; without a video system the one synthetic mode stands in.
TEST(GpuRuntime, DisplayModesComeFromTheWindowSystem) {
    RuntimeSeam::Reset();
    RuntimeSeam::SetBackend(BackendKind::Null);
    // Walks from a new factory to the first output on every use, so each result reflects the video
    // system at that moment. If any step fails it returns an empty list, which the size checks of
    // the callers then report.
    const auto list = [] {
        Ref<Factory> f;
        Ref<Adapter> a;
        Ref<Output> output;
        std::vector<ModeDesc> modes;
        if (CreateFactory(f.out()) != kOk || f->EnumAdapters1(0, a.out()) != kOk ||
            a->EnumOutputs(0, output.out()) != kOk)
            return modes;
        uint32_t count = 0;
        if (output->GetDisplayModeList(Format::R8G8B8A8_Unorm, 0, &count, nullptr) != kOk) return modes;
        modes.resize(count);
        if (output->GetDisplayModeList(Format::R8G8B8A8_Unorm, 0, &count, modes.data()) != kOk) modes.clear();
        return modes;
    };
    std::vector<ModeDesc> modes = list();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].Width, 640u);

    std::vector<platform::DisplayMode> system;
    {
        // The variable has to be set before StartVideo, because SDL picks its video driver when it
        // starts. The offscreen driver lets the test run without a real display, and the block's
        // end restores the environment.
        test::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
        std::string error;
        ASSERT_TRUE(platform::StartVideo(error)) << error;
        system = platform::DisplayModes();
        // Both lists must be taken while video is running, since after StopVideo the output falls
        // back to its synthetic mode.
        modes = list();
        platform::StopVideo();
    }

    // Both checks guard the loop below, which uses one index for the two lists and would read
    // outside system if their lengths differed.
    ASSERT_FALSE(system.empty());
    ASSERT_EQ(modes.size(), system.size());
    // SDL lists the largest first; the output the smallest.
    for (size_t i = 0; i < modes.size(); ++i) {
        // Mirrors the index: with three modes, i = 0 reads system[2] and i = 2 reads system[0].
        const platform::DisplayMode& d = system[system.size() - 1 - i];
        EXPECT_EQ(modes[i].Width, uint32_t(d.width)) << i;
        EXPECT_EQ(modes[i].Height, uint32_t(d.height)) << i;
        EXPECT_EQ(modes[i].RefreshRate.Numerator, uint32_t(d.refreshRate)) << i;
        EXPECT_EQ(modes[i].Format, Format::R8G8B8A8_Unorm);
    }
    EXPECT_NE(modes[0].Width, 640u) << "the offscreen display is not the synthetic mode";
    // With video stopped the single mode is back, so the output has not kept the list it gave
    // earlier.
    EXPECT_EQ(list().size(), 1u);
    RuntimeSeam::Reset();
}

TEST(GpuRuntime, CreateDeviceArgumentRules) {
    RuntimeSeam::Reset();
    RuntimeSeam::SetBackend(BackendKind::Null);
    Ref<Factory> f;
    ASSERT_EQ(CreateFactory(f.out()), kOk);
    Ref<Adapter> a;
    ASSERT_EQ(f->EnumAdapters1(0, a.out()), kOk);
    Ref<Device> dev;
    // An adapter needs the unknown driver type, and the unknown type needs an adapter.
    EXPECT_EQ(CreateDevice(a.get(), DriverType::Hardware, nullptr, 0, nullptr, 0, kSdkVersion, dev.out(), nullptr, nullptr),
              kInvalidArg);
    EXPECT_EQ(CreateDevice(nullptr, DriverType::Unknown, nullptr, 0, nullptr, 0, kSdkVersion, dev.out(), nullptr, nullptr),
              kInvalidArg);
    // Same as a valid hardware request except for the SDK version, where 6 is passed in place of
    // kSdkVersion.
    EXPECT_EQ(CreateDevice(nullptr, DriverType::Hardware, nullptr, 0, nullptr, 0, 6, dev.out(), nullptr, nullptr),
              kInvalidArg);
    // The list names only a level above those on offer. Creation fails instead of falling back to
    // a lower level that the caller did not list.
    const FeatureLevel onlyHigher[] = {FeatureLevel(0xB100)};
    EXPECT_EQ(CreateDevice(nullptr, DriverType::Hardware, nullptr, 0, onlyHigher, 1, kSdkVersion, dev.out(), nullptr,
                           nullptr),
              kInvalidArg);
    const FeatureLevel ten[] = {FeatureLevel::Level10_1};
    FeatureLevel got{};
    EXPECT_EQ(CreateDevice(nullptr, DriverType::Hardware, nullptr, 0, ten, 1, kSdkVersion, dev.out(), &got, nullptr), kOk);
    // The level granted comes from the caller's list, even though the backend can give Level11_0.
    // The context output is null here, which is allowed.
    EXPECT_EQ(got, FeatureLevel::Level10_1);
    RuntimeSeam::Reset();
}

TEST(GpuRuntime, ModuleShim) {
    RuntimeSeam::Reset();
    Module* d3d = LoadModule(u"d3d11.dll");
    // Upper case is deliberate: module names match without regard to case, and the same module is
    // asked for in lower case further down.
    Module* dxgi = LoadModule(u"DXGI.DLL");
    ASSERT_TRUE(d3d && dxgi);
    // The lookup must return the address of the layer's own function, so a caller that resolves
    // entry points by name reaches the same code as one that calls it directly.
    EXPECT_EQ(GetModuleProc(d3d, "D3D11CreateDevice"), reinterpret_cast<void*>(&CreateDevice));
    EXPECT_EQ(GetModuleProc(dxgi, "CreateDXGIFactory1"), reinterpret_cast<void*>(&CreateFactory));
    // Each module answers for its own entry points only; a name that belongs to the other one
    // gives null.
    EXPECT_EQ(GetModuleProc(d3d, "CreateDXGIFactory1"), nullptr);
    EXPECT_EQ(LoadModule(u"d3dcompiler_47.dll"), nullptr);
    // A path in front of the name makes no difference: the shader compiler module is not provided
    // either way.
    EXPECT_EQ(LoadModule(u"engine/dll(x86)/D3D/d3dcompiler_47.dll"), nullptr);
    RuntimeSeam::HideModule(u"dxgi.dll");
    RuntimeSeam::HideProc("D3D11CreateDevice");
    EXPECT_EQ(LoadModule(u"dxgi.dll"), nullptr);
    // d3d was loaded before the entry point was hidden, so hiding is checked at each lookup and
    // also affects handles already given out.
    EXPECT_EQ(GetModuleProc(d3d, "D3D11CreateDevice"), nullptr);
    FreeModule(d3d);
    RuntimeSeam::Reset();
    // Reset lifts the hiding, so a test that hides a module or entry point cannot break those that
    // run after it.
    EXPECT_NE(LoadModule(u"dxgi.dll"), nullptr);
}

}  // namespace
}  // namespace pex::test::gpu

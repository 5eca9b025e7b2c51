// The places where OpenGL differs from what the engine's Direct3D-style code
// expects, each drawn headless and read back.

#include <cmath>
#include <cstring>
#include <thread>

#include "GpuPixelFixture.hpp"

namespace pex::test::gpu {
namespace {

const char* kVsFullScreen = R"(#version 330 core
//@stage vertex
//@input SV_VertexID 0 uint 1
out vec2 v_TEXCOORD0;
out vec4 v_COLOR0;
void main() {
    vec2 uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0);
    v_TEXCOORD0 = uv;
    v_COLOR0 = vec4(1.0);
}
)";

const char* kPsResolve4 = R"(#version 330 core
//@stage pixel
//@texture texture0 0 - 2dms
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2DMS texture0;
layout(location = 0) out vec4 SV_Target0;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i) sum += texelFetch(texture0, p, i);
    SV_Target0 = sum * 0.25;
}
)";

const char* kPsSamplerOne = R"(#version 330 core
//@stage pixel
//@texture texture0 0 1 2d
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = texture(texture0, v_TEXCOORD0); }
)";

const char* kPsConstantColor = R"(#version 330 core
//@stage pixel
//@cbuffer cbColor 2 16
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
layout(std140) uniform cbColor { vec4 g_color; };
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = g_color; }
)";

class GpuHazard : public GpuPixelFixture {
protected:
    Ref<DepthStencilState> depthState(bool enable, ComparisonFunc func, bool write) {
        DepthStencilDesc d;
        d.DepthEnable = enable;
        d.DepthFunc = func;
        d.DepthWriteMask = write ? DepthWriteMask::All : DepthWriteMask::Zero;
        Ref<DepthStencilState> s;
        EXPECT_EQ(device->CreateDepthStencilState(&d, s.out()), kOk);
        return s;
    }
    Ref<VertexShader> fullScreenVs() {
        auto code = Compile(kVsFullScreen);
        Ref<VertexShader> s;
        EXPECT_EQ(device->CreateVertexShader(code.data(), code.size(), nullptr, s.out()), kOk);
        return s;
    }
    // Resolves a 4-sample target into a one-sample one through texelFetch.
    std::vector<uint8_t> resolve4(const Target& ms) {
        auto vsFull = fullScreenVs();
        auto ps = pixelShader(kPsResolve4);
        Target out = MakeTarget(device, ms.width, ms.height);
        bind(out, nullptr, ps.get());
        ctx->VSSetShader(vsFull.get());
        ctx->IASetInputLayout(nullptr);
        ctx->IASetVertexBuffers(0, 0, nullptr, nullptr, nullptr);
        ShaderResourceView* srv = ms.srv.get();
        ctx->PSSetShaderResources(0, 1, &srv);
        ctx->Draw(3, 0);
        return read(out);
    }
};

// H1: upper-left origin with 0..1 depth keeps reversed depth precise near 0.
TEST_F(GpuHazard, ReversedDepthKeepsPrecisionNearZero) {
    Target t = MakeTarget(device, 8, 8);
    auto ds = MakeDepth(device, 8, 8);
    clear(t, 0, 0, 0, 1);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth, 0.0f, 0);
    bind(t, ds.get());
    auto greater = depthState(true, ComparisonFunc::Greater, true);
    ctx->OMSetDepthStencilState(greater.get(), 0);
    quad(0, 0, 8, 8, {255, 0, 0, 255}, 2e-8f);
    quad(0, 0, 8, 8, {0, 255, 0, 255}, 1e-8f);  // farther: must fail the test
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {255, 0, 0, 255}));
    // GREATER_EQUAL: the nearer (larger) depth wins whatever the order.
    auto ge = depthState(true, ComparisonFunc::GreaterEqual, true);
    ctx->OMSetDepthStencilState(ge.get(), 0);
    quad(0, 0, 8, 4, {0, 0, 255, 255}, 0.8f);
    quad(0, 0, 8, 8, {255, 255, 0, 255}, 0.4f);
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 4, 1), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 4, 6), {255, 255, 0, 255}));
}

// Clears wait for the next pass that draws into their target: whatever comes
// first (a depth-tested draw, sampling, a partial write, a copy, another
// clear) finds them done.
TEST_F(GpuHazard, WaitingClearsAreDoneForWhateverComesNext) {
    Target t = MakeTarget(device, 8, 8), other = MakeTarget(device, 8, 8);
    auto ds = MakeDepth(device, 8, 8);
    clear(t, 0, 0, 1, 1);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth, 0.5f, 0);
    bind(t, ds.get());
    auto less = depthState(true, ComparisonFunc::Less, true);
    ctx->OMSetDepthStencilState(less.get(), 0);
    quad(0, 0, 4, 8, {255, 0, 0, 255}, 0.25f);  // nearer than the cleared depth
    quad(4, 0, 8, 8, {0, 255, 0, 255}, 0.75f);  // farther: hidden
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {0, 0, 255, 255}));

    clear(t, 1, 0, 0, 1);
    clear(t, 1, 1, 0, 1);  // the later clear holds
    clear(other, 0, 0, 0, 0);
    drawTextured(other, t.srv.get());
    EXPECT_TRUE(Near(PixelAt(read(other), 8, 4, 4), {255, 255, 0, 255}));

    clear(t, 0, 1, 0, 1);
    const std::vector<uint8_t> white(2 * 2 * 4, 255);
    const Box corner{0, 0, 0, 2, 2, 1};
    ctx->UpdateSubresource(t.texture.get(), 0, &corner, white.data(), 8, 0);
    px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 1), {255, 255, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 5, 5), {0, 255, 0, 255}));

    // A whole copy of a target that only waits for its clear takes the clear
    // in place of the copy's target's own; drawing into the source later
    // leaves the copy as it was and finds the clear under it.
    clear(t, 1, 0, 1, 1);
    clear(other, 0, 1, 0, 1);
    ctx->CopyResource(other.texture.get(), t.texture.get());
    bind(t);
    quad(0, 0, 4, 8, {0, 0, 255, 255});
    px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {255, 0, 255, 255}));
    px = read(other);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {255, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {255, 0, 255, 255}));
    // A whole copy of a drawn target replaces a waiting clear; a copy of a
    // corner lands on it.
    clear(other, 0, 1, 0, 1);
    ctx->CopyResource(other.texture.get(), t.texture.get());
    EXPECT_TRUE(Near(PixelAt(read(other), 8, 1, 4), {0, 0, 255, 255}));
    clear(other, 0, 1, 0, 1);
    ctx->CopySubresourceRegion(other.texture.get(), 0, 0, 0, 0, t.texture.get(), 0, &corner);
    px = read(other);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 1), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 5, 5), {0, 255, 0, 255}));
}

TEST_F(GpuHazard, DepthDisabledNeitherTestsNorWrites) {
    Target t = MakeTarget(device, 8, 8);
    auto ds = MakeDepth(device, 8, 8);
    clear(t, 0, 0, 0, 1);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth, 0.5f, 0);
    bind(t, ds.get());
    auto off = depthState(false, ComparisonFunc::Never, true);
    ctx->OMSetDepthStencilState(off.get(), 0);
    quad(0, 0, 8, 8, {255, 0, 0, 255}, 0.9f);  // drawn, depth not written
    auto ge = depthState(true, ComparisonFunc::GreaterEqual, true);
    ctx->OMSetDepthStencilState(ge.get(), 0);
    quad(0, 0, 8, 8, {0, 255, 0, 255}, 0.6f);  // 0.6 >= 0.5 (the cleared value) passes
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 255, 0, 255}));
}

// H8: the anisotropy value is ignored unless the filter is anisotropic.
TEST_F(GpuHazard, AnisotropyOnlyForAnisotropicFilter) {
    std::vector<uint8_t> stripes(8 * 4);
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 4; ++c) stripes[size_t(x) * 4 + c] = (x % 2 || c == 3) ? 255 : 0;
    Target tex = texture(8, 1, stripes);
    SamplerDesc sd;
    sd.Filter = Filter::MinMagMipPoint;
    sd.MaxAnisotropy = 16;
    Ref<SamplerState> point16;
    ASSERT_EQ(device->CreateSamplerState(&sd, point16.out()), kOk);
    Target t = MakeTarget(device, 2, 2);
    bind(t, nullptr, psTextured.get());
    ShaderResourceView* srv = tex.srv.get();
    SamplerState* s = point16.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->PSSetSamplers(0, 1, &s);
    quad(0, 0, 2, 2, {255, 255, 255, 255});
    auto px = read(t);
    for (uint32_t x = 0; x < 2; ++x) {
        int r = PixelAt(px, 2, x, 0).r;
        EXPECT_TRUE(r <= 2 || r >= 253) << "point sampling gave " << r;
    }
}

// H9: a texture slot is sampled with the sampler slot its shader names.
TEST_F(GpuHazard, TextureUsesTheSamplerSlotItsShaderNames) {
    Target tex = texture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
    SamplerDesc ld;
    ld.Filter = Filter::MinMagMipLinear;
    Ref<SamplerState> linear;
    ASSERT_EQ(device->CreateSamplerState(&ld, linear.out()), kOk);
    auto ps = pixelShader(kPsSamplerOne);
    Target t = MakeTarget(device, 8, 1);
    ShaderResourceView* srv = tex.srv.get();
    struct Case {
        SamplerState* s0;
        SamplerState* s1;
        bool linearExpected;
    } cases[] = {{linear.get(), pointClamp.get(), false}, {pointClamp.get(), linear.get(), true}};
    for (auto& c : cases) {
        bind(t, nullptr, ps.get());
        SamplerState* both[2] = {c.s0, c.s1};
        ctx->PSSetSamplers(0, 2, both);
        ctx->PSSetShaderResources(0, 1, &srv);
        quad(0, 0, 8, 1, {255, 255, 255, 255});
        int r = PixelAt(read(t), 8, 2, 0).r;  // u = 0.3125: a quarter of the way to the white texel
        if (c.linearExpected) EXPECT_NEAR(r, 32, 3);
        else EXPECT_EQ(r, 0);
    }
}

// H10, H11: stencil operations wrap or saturate as named; a pixel shader without
// colour output writes only stencil.
TEST_F(GpuHazard, StencilOperationsAndStencilOnlyPass) {
    struct Case {
        StencilOp op;
        uint8_t cleared;
        uint8_t ref;
        uint8_t expected;
    } cases[] = {
        {StencilOp::Incr, 255, 0, 0},     {StencilOp::IncrSat, 255, 0, 255}, {StencilOp::Decr, 0, 0, 255},
        {StencilOp::DecrSat, 0, 0, 0},    {StencilOp::Replace, 0, 5, 5},     {StencilOp::Invert, 0x0F, 0, 0xF0},
        {StencilOp::Zero, 9, 0, 0},       {StencilOp::Keep, 9, 0, 9},
    };
    auto noColor = pixelShader(kPsNoColor);
    Target t = MakeTarget(device, 8, 8);
    auto ds = MakeDepth(device, 8, 8);
    for (auto& c : cases) {
        clear(t, 0, 0, 0, 1);
        ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth | ClearFlag::Stencil, 0.0f, c.cleared);
        DepthStencilDesc write;
        write.DepthEnable = false;
        write.StencilEnable = true;
        write.FrontFace.StencilPassOp = write.BackFace.StencilPassOp = c.op;
        Ref<DepthStencilState> writeState;
        ASSERT_EQ(device->CreateDepthStencilState(&write, writeState.out()), kOk);
        bind(t, ds.get(), noColor.get());
        ctx->OMSetDepthStencilState(writeState.get(), c.ref);
        quad(0, 0, 8, 8, {255, 255, 255, 255});
        // No colour was written by the stencil-only pass.
        EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 0, 255}, 0)) << "op " << int(c.op);
        DepthStencilDesc test;
        test.DepthEnable = false;
        test.StencilEnable = true;
        test.FrontFace.StencilFunc = test.BackFace.StencilFunc = ComparisonFunc::Equal;
        Ref<DepthStencilState> testState;
        ASSERT_EQ(device->CreateDepthStencilState(&test, testState.out()), kOk);
        bind(t, ds.get());
        ctx->OMSetDepthStencilState(testState.get(), c.expected);
        quad(0, 0, 8, 8, {0, 255, 0, 255});
        EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 255, 0, 255})) << "op " << int(c.op);
    }
}

TEST_F(GpuHazard, NullPixelShaderWritesNoColour) {
    Target t = MakeTarget(device, 8, 8);
    clear(t, 0, 0, 1, 1);
    bind(t);
    ctx->PSSetShader(nullptr);
    quad(0, 0, 8, 8, {255, 0, 0, 255});
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 255, 255}, 0));
}

TEST_F(GpuHazard, BlendPresetsOnKnownColours) {
    struct Case {
        const char* name;
        bool enable;
        Blend src, dst;
        BlendOp op;
        Rgba expected;
    } cases[] = {
        {"Default", true, Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add, {192, 64, 64, 255}},
        {"Opaque", false, Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add, {255, 0, 0, 128}},
        {"Additive", true, Blend::SrcAlpha, Blend::One, BlendOp::Add, {255, 128, 128, 255}},
        {"Subtractive", true, Blend::SrcAlpha, Blend::One, BlendOp::RevSubtract, {0, 128, 128, 255}},
        {"Multiplicative", true, Blend::Zero, Blend::SrcColor, BlendOp::Add, {128, 0, 0, 255}},
        {"Multiplicative2X", true, Blend::DestColor, Blend::SrcColor, BlendOp::Add, {255, 0, 0, 255}},
    };
    Target t = MakeTarget(device, 8, 8);
    for (auto& c : cases) {
        clear(t, 0.5f, 0.5f, 0.5f, 1);
        auto bs = blendState(c.enable, c.src, c.dst, c.op);
        bind(t);
        ctx->OMSetBlendState(bs.get(), nullptr, 0xFFFFFFFFu);
        quad(0, 0, 8, 8, {255, 0, 0, 128});
        EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), c.expected)) << c.name;
    }
}

// H12: made on one thread, used on another, destroyed on a third.
TEST_F(GpuHazard, ContextHandOverBetweenThreads) {
    DeviceAndContext made;
    std::thread([&] {
        made = MakeDevice(BackendKind::OpenGL);
        if (made) made.device->ReleaseCurrentThread();
    }).join();
    ASSERT_TRUE(made);
    Device* dev = made.device.get();
    Target t = MakeTarget(dev, 4, 4);  // the first call here takes the context over
    EXPECT_TRUE(dev->IsCurrentOnThisThread());
    const float red[4] = {1, 0, 0, 1};
    made.context->ClearRenderTargetView(t.rtv.get(), red);
    // Another thread is refused while this one holds the context; objects it drops wait for us.
    Ref<Texture2D> dropped = t.texture;
    std::thread([&] {
        const float green[4] = {0, 1, 0, 1};
        made.context->ClearRenderTargetView(t.rtv.get(), green);
        EXPECT_FALSE(made.device->IsCurrentOnThisThread());
        dropped.reset();
    }).join();
    EXPECT_TRUE(Near(PixelAt(ReadBack(dev, made.context.get(), t.texture.get()), 4, 1, 1), {255, 0, 0, 255}, 0));
    dev->ReleaseCurrentThread();
    EXPECT_FALSE(dev->IsCurrentOnThisThread());
    std::thread([&] {
        t = Target();
        made = DeviceAndContext();
    }).join();
}

// H12b: objects dropped on a thread while no thread holds the context: that
// thread does not take it, and the next holder deletes them (with the
// framebuffer and program made for them) at its next call.
TEST_F(GpuHazard, DroppingWithoutTheContextNeverTakesIt) {
    Target old = MakeTarget(device, 4, 4);
    Ref<PixelShader> ps = pixelShader(kPsColor);
    bind(old, nullptr, ps.get());
    quad(0, 0, 4, 4, {0, 255, 0, 255});
    ctx->ClearState();
    device->ReleaseCurrentThread();
    std::thread([&] {
        old = Target();
        ps.reset();
        EXPECT_FALSE(device->IsCurrentOnThisThread());
    }).join();

    Target fresh = MakeTarget(device, 4, 4);
    ASSERT_TRUE(fresh.texture) << "the context was taken by the thread that dropped the objects";
    EXPECT_TRUE(device->IsCurrentOnThisThread());
    clear(fresh, 0, 0, 1, 1);
    bind(fresh);
    quad(0, 0, 4, 2, {255, 255, 0, 255});
    const auto px = read(fresh);
    EXPECT_TRUE(Near(PixelAt(px, 4, 1, 0), {255, 255, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 4, 1, 3), {0, 0, 255, 255}));
}

// H13: a texture made after another was released renders correctly (no stale framebuffer).
TEST_F(GpuHazard, TargetsMadeAfterReleaseRenderCorrectly) {
    for (int round = 0; round < 3; ++round) {
        Target t = MakeTarget(device, 8, 8);
        clear(t, 0, 0, 1, 1);
        bind(t);
        quad(0, 0, 8, 4, {round == 1 ? 255 : 0, 255, 0, 255});
        auto px = read(t);
        EXPECT_TRUE(Near(PixelAt(px, 8, 4, 1), {round == 1 ? 255 : 0, 255, 0, 255}));
        EXPECT_TRUE(Near(PixelAt(px, 8, 4, 6), {0, 0, 255, 255}));
        ctx->OMSetRenderTargets(0, nullptr, nullptr);
    }
}

// H14: no-overwrite appends behind data already drawn; constant buffers take each update.
TEST_F(GpuHazard, BufferMapModesAndConstantUpdates) {
    Target t = MakeTarget(device, 8, 8);
    clear(t, 0, 0, 0, 1);
    bind(t);
    quad(0, 0, 4, 8, {255, 0, 0, 255});  // vertices 0-5 (discard)
    Vertex right[6];
    auto V = [](float x, float y) { return Vertex{x, y, 0.5f, 0, 0, 0, 255, 0, 255}; };
    right[0] = V(0, 1), right[1] = V(1, 1), right[2] = V(0, -1), right[3] = V(1, 1), right[4] = V(1, -1),
    right[5] = V(0, -1);
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(vb.get(), 0, MapType::WriteNoOverwrite, 0, &m), kOk);
    std::memcpy(static_cast<uint8_t*>(m.pData) + 6 * sizeof(Vertex), right, sizeof right);
    ctx->Unmap(vb.get(), 0);
    ctx->Draw(6, 6);
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {0, 255, 0, 255}));

    auto ps = pixelShader(kPsConstantColor);
    BufferDesc cd;
    cd.ByteWidth = 16;
    cd.Usage = Usage::Dynamic;
    cd.BindFlags = BindFlag::ConstantBuffer;
    cd.CPUAccessFlags = CpuAccess::Write;
    Ref<Buffer> cb;
    ASSERT_EQ(device->CreateBuffer(&cd, nullptr, cb.out()), kOk);
    bind(t, nullptr, ps.get());
    Buffer* b = cb.get();
    ctx->PSSetConstantBuffers(2, 1, &b);
    auto setColour = [&](float r, float g, float bl) {
        MappedSubresource cm;
        ASSERT_EQ(ctx->Map(cb.get(), 0, MapType::WriteDiscard, 0, &cm), kOk);
        float c[4] = {r, g, bl, 1};
        std::memcpy(cm.pData, c, 16);
        ctx->Unmap(cb.get(), 0);
    };
    setColour(0, 0, 1);
    quad(0, 0, 4, 8, {});
    setColour(1, 1, 0);
    quad(4, 0, 8, 8, {});
    px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {255, 255, 0, 255}));
    // An empty constant-buffer slot reads zeros.
    ctx->PSSetConstantBuffers(2, 1, std::array<Buffer*, 1>{nullptr}.data());
    quad(0, 0, 8, 8, {});
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 0, 0}, 0));
}

// A dynamic buffer made without contents gets its storage on first use: its
// first write may be a no-overwrite map, and a draw may read it unwritten.
TEST_F(GpuHazard, BuffersMadeWithoutContentsWorkFromFirstUse) {
    Target t = MakeTarget(device, 8, 8);
    clear(t, 0, 0, 0, 1);
    bind(t);
    BufferDesc bd;
    bd.ByteWidth = sizeof(Vertex) * 64;
    bd.Usage = Usage::Dynamic;
    bd.BindFlags = BindFlag::VertexBuffer;
    bd.CPUAccessFlags = CpuAccess::Write;
    Ref<Buffer> unwritten, appended;
    ASSERT_EQ(device->CreateBuffer(&bd, nullptr, unwritten.out()), kOk);
    ASSERT_EQ(device->CreateBuffer(&bd, nullptr, appended.out()), kOk);
    uint32_t stride = sizeof(Vertex), offset = 0;
    Buffer* b = unwritten.get();
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    ctx->Draw(6, 0);

    auto V = [](float x, float y) { return Vertex{x, y, 0.5f, 0, 0, 0, 0, 255, 255}; };
    const Vertex whole[6] = {V(-1, 1), V(1, 1), V(-1, -1), V(1, 1), V(1, -1), V(-1, -1)};
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(appended.get(), 0, MapType::WriteNoOverwrite, 0, &m), kOk);
    std::memcpy(static_cast<uint8_t*>(m.pData) + 6 * sizeof(Vertex), whole, sizeof whole);
    ctx->Unmap(appended.get(), 0);
    b = appended.get();
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    ctx->Draw(6, 6);
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 255, 255}));
}

// H15: a draw without vertex buffers or layout takes its corners from the vertex id.
TEST_F(GpuHazard, VertexlessFullScreenTriangle) {
    auto vsFull = fullScreenVs();
    Target t = MakeTarget(device, 16, 8);
    clear(t, 0, 0, 0, 0);
    bind(t);
    ctx->VSSetShader(vsFull.get());
    ctx->IASetInputLayout(nullptr);
    ctx->IASetVertexBuffers(0, 0, nullptr, nullptr, nullptr);
    ctx->Draw(3, 0);
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 16, 0, 0), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(Near(PixelAt(px, 16, 15, 7), {255, 255, 255, 255}, 0));
}

// H16, H18: multisampled colour and depth targets; triangles stay multisampled
// even when the rasterizer state turns multisampling off.
TEST_F(GpuHazard, MultisampledEdgesResolveToHalfCoverage) {
    uint32_t q = 0;
    ASSERT_EQ(device->CheckMultisampleQualityLevels(Format::R8G8B8A8_Unorm, 4, &q), kOk);
    if (q == 0) GTEST_SKIP() << "no 4x multisampling";
    for (bool msFlag : {true, false}) {
        Target ms = MakeTarget(device, 16, 16, Format::R8G8B8A8_Unorm, 4);
        auto ds = MakeDepth(device, 16, 16, 4);
        ASSERT_TRUE(ms.texture && ds);
        clear(ms, 0, 0, 0, 1);
        ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth, 0.0f, 0);
        bind(ms, ds.get());
        RasterizerDesc rd;
        rd.CullMode = CullMode::None;
        rd.MultisampleEnable = msFlag;
        Ref<RasterizerState> rs;
        ASSERT_EQ(device->CreateRasterizerState(&rd, rs.out()), kOk);
        ctx->RSSetState(rs.get());
        auto ge = depthState(true, ComparisonFunc::GreaterEqual, true);
        ctx->OMSetDepthStencilState(ge.get(), 0);
        quad(0, 0, 8.5f, 16, {255, 0, 0, 255});
        auto px = resolve4(ms);
        EXPECT_TRUE(Near(PixelAt(px, 16, 4, 8), {255, 0, 0, 255}));
        EXPECT_TRUE(Near(PixelAt(px, 16, 8, 8), {128, 0, 0, 255}, 2)) << "multisample flag " << msFlag;
        EXPECT_TRUE(Near(PixelAt(px, 16, 12, 8), {0, 0, 0, 255}));
    }
}

// H17: missing vertex components read as (0, 0, 0, 1).
TEST_F(GpuHazard, MissingVertexComponentsDefault) {
    struct V2 {
        float x, y, z, u, v, r, g;
    };
    InputElementDesc e[3] = {
        {"POSITION", 0, Format::R32G32B32_Float, 0, 0, InputClassification::PerVertexData, 0},
        {"TEXCOORD", 0, Format::R32G32_Float, 0, 12, InputClassification::PerVertexData, 0},
        {"COLOR", 0, Format::R32G32_Float, 0, 20, InputClassification::PerVertexData, 0},
    };
    auto vsCode = Compile(kVsBasic);
    Ref<InputLayout> twoComponentColour;
    ASSERT_EQ(device->CreateInputLayout(e, 3, vsCode.data(), vsCode.size(), twoComponentColour.out()), kOk);
    V2 tri[3] = {{-1, 1, 0.5f, 0, 0, 1, 0.5f}, {3, 1, 0.5f, 0, 0, 1, 0.5f}, {-1, -3, 0.5f, 0, 0, 1, 0.5f}};
    BufferDesc bd;
    bd.ByteWidth = sizeof tri;
    bd.Usage = Usage::Immutable;
    bd.BindFlags = BindFlag::VertexBuffer;
    SubresourceData init{tri, 0, 0};
    Ref<Buffer> buf;
    ASSERT_EQ(device->CreateBuffer(&bd, &init, buf.out()), kOk);
    Target t = MakeTarget(device, 4, 4);
    clear(t, 0, 0, 1, 0);
    bind(t);
    ctx->IASetInputLayout(twoComponentColour.get());
    Buffer* b = buf.get();
    uint32_t stride = sizeof(V2), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    ctx->Draw(3, 0);
    EXPECT_TRUE(Near(PixelAt(read(t), 4, 2, 2), {255, 128, 0, 255}));
}

// H19: a texture bound both as output and as input reads as empty.
TEST_F(GpuHazard, TextureBoundAsOutputReadsEmpty) {
    Target t = MakeTarget(device, 8, 8);
    clear(t, 1, 1, 1, 1);
    drawTextured(t, t.srv.get());
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 0, 0}, 0));
}

}  // namespace
}  // namespace pex::test::gpu

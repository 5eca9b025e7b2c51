// Pixels drawn headless on the OpenGL backend: placement, orientation,
// clears, sampling and formats.

#include <cmath>
#include <cstring>

#include "GpuPixelFixture.hpp"

namespace pex::test::gpu {
namespace {

using GpuPixel = GpuPixelFixture;

TEST_F(GpuPixel, ClearReadsBackLinearAndSrgb) {
    // A linear target stores the value; an sRGB target stores it encoded (0.2176 -> about 128).
    struct Case {
        Format format;
        float value;
        int stored;
    } cases[] = {
        {Format::R8G8B8A8_Unorm, 0.5f, 128},
        {Format::R8G8B8A8_Unorm, 0.2176f, 55},
        {Format::R8G8B8A8_Unorm_SRGB, 0.2176f, 128},
        {Format::R8G8B8A8_Unorm_SRGB, 1.0f, 255},
    };
    for (auto& c : cases) {
        Target t = MakeTarget(device, 8, 8, c.format);
        clear(t, c.value, c.value, c.value, 0.25f);
        auto px = read(t);
        EXPECT_TRUE(Near(PixelAt(px, 8, 3, 3), {c.stored, c.stored, c.stored, 64}, 1)) << int(c.format) << " " << c.value;
    }
}

TEST_F(GpuPixel, QuadLandsOnItsPixelsTopRowFirst) {
    Target t = MakeTarget(device, 32, 16);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // Upper-left 8 x 4 pixels red; the rest stays black.
    quad(0, 0, 8, 4, {255, 0, 0, 255});
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 32, 1, 1), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 6, 2), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 1, 12), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 20, 2), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 8, 1), {0, 0, 0, 255}));  // first pixel right of the quad
    EXPECT_TRUE(Near(PixelAt(px, 32, 1, 4), {0, 0, 0, 255}));  // first row below it
}

TEST_F(GpuPixel, TexturedQuadKeepsTextureRowsTopDown) {
    // A 2 x 2 texture: top row red, green; bottom row blue, white.
    Target tex = texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    Target t = MakeTarget(device, 16, 16);
    clear(t, 0, 0, 0, 0);
    drawTextured(t, tex.srv.get());
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 16, 3, 3), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 16, 12, 3), {0, 255, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 16, 3, 12), {0, 0, 255, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 16, 12, 12), {255, 255, 255, 255}));
}

TEST_F(GpuPixel, ViewportAndScissorUseTopLeftOrigin) {
    Target t = MakeTarget(device, 32, 32);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // A viewport of the lower-right quarter: a full-viewport quad fills only it.
    Viewport vp{16, 16, 16, 16, 0, 1};
    ctx->RSSetViewports(1, &vp);
    width_ = height_ = 32;
    quad(0, 0, 32, 32, {0, 255, 0, 255});
    // Scissor to rows 0-3 and columns 0-7 of the whole target.
    ctx->RSSetViewports(1, std::array{Viewport{0, 0, 32, 32, 0, 1}}.data());
    RasterizerDesc rd;
    rd.CullMode = CullMode::None;
    rd.ScissorEnable = true;
    Ref<RasterizerState> scissored;
    ASSERT_EQ(device->CreateRasterizerState(&rd, scissored.out()), kOk);
    ctx->RSSetState(scissored.get());
    Rect r{0, 0, 8, 4};
    ctx->RSSetScissorRects(1, &r);
    quad(0, 0, 32, 32, {255, 0, 0, 255});
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 32, 24, 24), {0, 255, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 8, 8), {0, 0, 0, 255}));    // outside the viewport quarter
    EXPECT_TRUE(Near(PixelAt(px, 32, 20, 10), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 2, 2), {255, 0, 0, 255}));  // inside the scissor
    EXPECT_TRUE(Near(PixelAt(px, 32, 10, 2), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 32, 2, 6), {0, 0, 0, 255}));
    // A scissor-enabled state without a rectangle, or an empty one, draws nothing.
    Rect empty{4, 4, 4, 10};
    ctx->RSSetScissorRects(1, &empty);
    quad(0, 0, 32, 32, {0, 0, 255, 255});
    px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 32, 4, 6), {0, 0, 0, 255}));
}

TEST_F(GpuPixel, ClearsIgnoreScissorAndWriteMasks) {
    Target t = MakeTarget(device, 16, 16);
    auto ds = MakeDepth(device, 16, 16);
    RasterizerDesc rd;
    rd.CullMode = CullMode::None;
    rd.ScissorEnable = true;
    Ref<RasterizerState> scissored;
    ASSERT_EQ(device->CreateRasterizerState(&rd, scissored.out()), kOk);
    auto noWrite = blendState(false, Blend::One, Blend::Zero, BlendOp::Add, 0);
    DepthStencilDesc dd;
    dd.DepthWriteMask = DepthWriteMask::Zero;
    dd.StencilEnable = true;
    dd.StencilWriteMask = 0;
    Ref<DepthStencilState> noDepthWrite;
    ASSERT_EQ(device->CreateDepthStencilState(&dd, noDepthWrite.out()), kOk);
    bind(t, ds.get());
    ctx->RSSetState(scissored.get());
    Rect r{0, 0, 1, 1};
    ctx->RSSetScissorRects(1, &r);
    ctx->OMSetBlendState(noWrite.get(), nullptr, 0xFFFFFFFFu);
    ctx->OMSetDepthStencilState(noDepthWrite.get(), 0);
    quad(0, 0, 16, 16, {9, 9, 9, 9});  // puts the masks and scissor into effect
    clear(t, 0, 0, 1, 1);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth | ClearFlag::Stencil, 0.0f, 7);
    auto px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 16, 12, 12), {0, 0, 255, 255}));
    // The depth and stencil clears happened too: an EQUAL-7 stencil draw at depth >= 0 passes everywhere.
    DepthStencilDesc test;
    test.DepthFunc = ComparisonFunc::GreaterEqual;
    test.StencilEnable = true;
    test.FrontFace.StencilFunc = test.BackFace.StencilFunc = ComparisonFunc::Equal;
    Ref<DepthStencilState> equal7;
    ASSERT_EQ(device->CreateDepthStencilState(&test, equal7.out()), kOk);
    bind(t, ds.get());
    ctx->OMSetDepthStencilState(equal7.get(), 7);
    quad(0, 0, 16, 16, {255, 0, 0, 255}, 0.0f);
    px = read(t);
    EXPECT_TRUE(Near(PixelAt(px, 16, 12, 12), {255, 0, 0, 255}));
}

TEST_F(GpuPixel, DrawingIntoSrgbTargetEncodes) {
    Target t = MakeTarget(device, 8, 8, Format::R8G8B8A8_Unorm_SRGB);
    clear(t, 0, 0, 0, 1);
    bind(t);
    quad(0, 0, 8, 8, {55, 55, 55, 255});  // 55/255 linear
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {128, 128, 128, 255}));
}

TEST_F(GpuPixel, UnboundTextureSamplesTransparentBlack) {
    Target t = MakeTarget(device, 8, 8);
    clear(t, 1, 1, 1, 1);
    bind(t, nullptr, psTextured.get());
    quad(0, 0, 8, 8, {255, 255, 255, 255});
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {0, 0, 0, 0}, 0));
}

TEST_F(GpuPixel, A8TextureReadsAsAlpha) {
    Target tex = texture(2, 1, {200, 200}, Format::A8_Unorm);
    Target t = MakeTarget(device, 4, 4);
    clear(t, 1, 1, 1, 1);
    bind(t, nullptr, psTextured.get());
    ShaderResourceView* srv = tex.srv.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    quad(0, 0, 4, 4, {255, 255, 255, 255});
    EXPECT_TRUE(Near(PixelAt(read(t), 4, 1, 1), {0, 0, 0, 200}, 1));
}

TEST_F(GpuPixel, OneLevelTextureIsCompleteUnderMipSampler) {
    Target tex = texture(2, 2, std::vector<uint8_t>(16, 200));
    SamplerDesc sd;  // linear with linear mips, the engine's default kind
    sd.Filter = Filter::MinMagMipLinear;
    sd.AddressU = sd.AddressV = sd.AddressW = TextureAddressMode::Wrap;
    Ref<SamplerState> linear;
    ASSERT_EQ(device->CreateSamplerState(&sd, linear.out()), kOk);
    Target t = MakeTarget(device, 8, 8);
    clear(t, 0, 0, 0, 0);
    bind(t, nullptr, psTextured.get());
    ShaderResourceView* srv = tex.srv.get();
    SamplerState* s = linear.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->PSSetSamplers(0, 1, &s);
    quad(0, 0, 8, 8, {255, 255, 255, 255});
    EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), {200, 200, 200, 200}));
}

TEST_F(GpuPixel, ShaderResourceViewSelectsItsMipRange) {
    // Three levels of 4x4, 2x2, 1x1 in red, green, blue; a partial chain of 3 of 3 levels.
    std::vector<uint8_t> l0(4 * 4 * 4), l1(2 * 2 * 4), l2(4);
    for (size_t i = 0; i < l0.size(); i += 4) l0[i] = 255, l0[i + 3] = 255;
    for (size_t i = 0; i < l1.size(); i += 4) l1[i + 1] = 255, l1[i + 3] = 255;
    l2 = {0, 0, 255, 255};
    Texture2DDesc d;
    d.Width = d.Height = 4;
    d.MipLevels = 3;
    d.Format = Format::R8G8B8A8_Unorm;
    d.Usage = Usage::Immutable;
    d.BindFlags = BindFlag::ShaderResource;
    SubresourceData init[3] = {{l0.data(), 16, 0}, {l1.data(), 8, 0}, {l2.data(), 4, 0}};
    Ref<Texture2D> tex;
    ASSERT_EQ(device->CreateTexture2D(&d, init, tex.out()), kOk);
    Target t = MakeTarget(device, 8, 8);
    for (uint32_t most = 0; most < 3; ++most) {
        ShaderResourceViewDesc vd;
        vd.MostDetailedMip = most;
        vd.MipLevels = 1;
        Ref<ShaderResourceView> srv;
        ASSERT_EQ(device->CreateShaderResourceView(tex.get(), &vd, srv.out()), kOk);
        clear(t, 0, 0, 0, 0);
        drawTextured(t, srv.get());
        Rgba want[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        EXPECT_TRUE(Near(PixelAt(read(t), 8, 4, 4), want[most])) << "most detailed mip " << most;
    }
    // Reading level 1 back through a staging copy gives the level's own rows.
    auto level1 = ReadBack(device, ctx, tex.get(), 1);
    ASSERT_EQ(level1.size(), 16u);
    EXPECT_TRUE(Near(PixelAt(level1, 2, 1, 1), {0, 255, 0, 255}, 0));
}

TEST_F(GpuPixel, RenderTextureRoundTrip) {
    // Draw into a render texture, then sample it into a second target.
    Target a = MakeTarget(device, 16, 16);
    clear(a, 0, 0, 0, 1);
    bind(a);
    quad(0, 0, 8, 16, {255, 128, 0, 255});  // left half orange
    Target b = MakeTarget(device, 16, 16);
    clear(b, 0, 0, 0, 0);
    drawTextured(b, a.srv.get());
    auto px = read(b);
    EXPECT_TRUE(Near(PixelAt(px, 16, 3, 8), {255, 128, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 16, 12, 8), {0, 0, 0, 255}));
}

TEST_F(GpuPixel, PairsThatCannotRunAreSkipped) {
    // A constant buffer whose block in the source is larger than the size declared (and bound).
    auto oversized = pixelShader(R"(#version 330 core
//@stage pixel
//@cbuffer cbBig 0 16
//@outputs 1
layout(std140) uniform cbBig { vec4 a; vec4 b; };
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = a + b; }
)");
    Target t = MakeTarget(device, 4, 4);
    clear(t, 0, 0, 1, 1);
    uint64_t skipped = device->CallCount(Call::DrawSkipped);
    bind(t, nullptr, oversized.get());
    quad(0, 0, 4, 4, {255, 0, 0, 255});
    EXPECT_EQ(device->CallCount(Call::DrawSkipped), skipped + 1);
    EXPECT_TRUE(Near(PixelAt(read(t), 4, 2, 2), {0, 0, 255, 255}, 0));
    // A source that does not compile gives no shader.
    auto broken = Compile("#version 330 core\n//@stage pixel\n//@outputs 1\nvoid main() { nonsense; }\n");
    Ref<PixelShader> ps;
    EXPECT_EQ(device->CreatePixelShader(broken.data(), broken.size(), nullptr, ps.out()), kInvalidArg);
}

}  // namespace
}  // namespace pex::test::gpu

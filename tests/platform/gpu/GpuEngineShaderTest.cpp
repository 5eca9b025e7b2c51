// The engine's 33 shaders as embedded: every pair compiles and links on the
// software renderer, their reflection matches the engine's contract, and the
// 2D and full-screen shaders draw what their users expect.

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "GpuPixelFixture.hpp"
#include "core/Resource.hpp"

namespace pex::test::gpu {
namespace {

// Checks the embedded shaders at two levels: by parsing their containers and comparing the
// reflection with fixed expectations, and by drawing with them and reading pixels back. Resource
// ids are 64700 plus the number for vertex shaders and 64800 plus the number for pixel shaders; an
// id with no resource yields an empty vector. The fixture class turns these bytes into device
// objects and derives input layouts from the parsed inputs. Drawing tests bind their target first
// and then set their own shaders, layouts and resources on the shared context.
std::vector<uint8_t> ShaderBytes(uint32_t id) {
    auto r = FindEmbeddedResource(id);
    if (!r) return {};
    return {r->begin(), r->end()};
}

class GpuEngineShader : public GpuPixelFixture {
protected:
    // A failed creation is recorded but does not stop the test, so a caller that cannot go on
    // without the shader has to check the reference itself.
    Ref<VertexShader> engineVs(uint32_t n) {
        auto b = ShaderBytes(64700 + n);
        Ref<VertexShader> s;
        EXPECT_EQ(device->CreateVertexShader(b.data(), b.size(), nullptr, s.out()), kOk) << "VS " << n;
        return s;
    }
    Ref<PixelShader> enginePs(uint32_t n) {
        auto b = ShaderBytes(64800 + n);
        Ref<PixelShader> s;
        EXPECT_EQ(device->CreatePixelShader(b.data(), b.size(), nullptr, s.out()), kOk) << "PS " << n;
        return s;
    }
    // A layout for whatever the vertex shader takes, all from one zeroed buffer.
    Ref<InputLayout> layoutFor(uint32_t vsIndex, std::vector<InputElementDesc>& elements, std::vector<std::string>& names) {
        // The layout is checked against the same container bytes the shader is created from, so
        // both must use the same index.
        auto b = ShaderBytes(64700 + vsIndex);
        auto c = ParseShaderContainer(b.data(), b.size());
        EXPECT_TRUE(c);
        elements.clear();
        names.clear();
        // All names are collected before any pointer to them is taken: a later push_back could
        // move the strings and leave SemanticName dangling. For the same reason the caller owns
        // both vectors and must keep names alive as long as elements is used.
        for (auto& in : c->inputs)
            if (!in.isSystemValue()) names.push_back(in.semantic);
        size_t k = 0;
        uint32_t offset = 0;
        for (auto& in : c->inputs) {
            if (in.isSystemValue()) continue;
            static const Format byCount[] = {Format::R32_Float, Format::R32G32_Float, Format::R32G32B32_Float,
                                             Format::R32G32B32A32_Float};
            InputElementDesc e{};
            // k advances only for inputs that are not system values, the same rule that filled
            // names, so both loops stay in step.
            e.SemanticName = names[k++].c_str();
            e.SemanticIndex = in.semanticIndex;
            // The component count must be 1 to 4; a count of 3 picks R32G32B32_Float.
            e.Format = byCount[in.components - 1];
            e.AlignedByteOffset = offset;
            // Inputs are packed without gaps: a two-float input followed by a three-float one sit
            // at offsets 0 and 8, and the next would start at 20.
            offset += 4 * in.components;
            elements.push_back(e);
        }
        Ref<InputLayout> l;
        // A shader that takes only system values needs no layout, and the empty reference returned
        // then binds as null.
        if (!elements.empty()) {
            EXPECT_EQ(device->CreateInputLayout(elements.data(), uint32_t(elements.size()), b.data(), b.size(), l.out()), kOk)
                << "VS " << vsIndex;
        }
        return l;
    }
};

TEST_F(GpuEngineShader, EveryPairCompilesAndLinks) {
    const std::map<uint32_t, std::vector<uint32_t>> pairs = {
        {0, {0, 1, 2, 3, 4}}, {1, {5, 8, 18, 22, 23, 24, 25}}, {2, {11, 12}}, {3, {13, 14, 15, 16, 17}},
        {4, {19, 20}},        {5, {19, 20}},                   {6, {21}},
    };
    const std::vector<uint32_t> multisampled = {6, 7, 9, 10};  // drawn from VS 1 with a multisampled input
    Ref<Buffer> zeros;
    {
        std::vector<uint8_t> z(4096, 0);
        BufferDesc d;
        d.ByteWidth = uint32_t(z.size());
        d.Usage = Usage::Immutable;
        d.BindFlags = BindFlag::VertexBuffer;
        SubresourceData init{z.data(), 0, 0};
        ASSERT_EQ(device->CreateBuffer(&d, &init, zeros.out()), kOk);
    }
    Target t = MakeTarget(device, 4, 4);
    std::set<uint32_t> drawn;
    for (auto& [vsIndex, list] : pairs) {
        auto vsObj = engineVs(vsIndex);
        ASSERT_TRUE(vsObj);
        std::vector<InputElementDesc> elements;
        std::vector<std::string> names;
        auto l = layoutFor(vsIndex, elements, names);
        auto all = list;
        // These four join only the list of vertex shader 1, on the copy, because the map itself is
        // const.
        if (vsIndex == 1) all.insert(all.end(), multisampled.begin(), multisampled.end());
        for (uint32_t psIndex : all) {
            auto psObj = enginePs(psIndex);
            ASSERT_TRUE(psObj);
            bind(t, nullptr, psObj.get());
            ctx->VSSetShader(vsObj.get());
            ctx->IASetInputLayout(l.get());
            Buffer* b = zeros.get();
            // Three vertices at a stride of 256 read within the first 768 of the 4096 bytes.
            // Shaders fed from this buffer get three identical vertices, so the triangle has no
            // area; the test looks at whether the draw was accepted, not at pixels.
            uint32_t stride = 256, offset = 0;
            ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
            // The counter runs on across draws, so it is compared with its value just before this
            // one.
            uint64_t skipped = device->CallCount(Call::DrawSkipped);
            ctx->Draw(3, 0);
            EXPECT_EQ(device->CallCount(Call::DrawSkipped), skipped) << "VS " << vsIndex << " with PS " << psIndex;
            drawn.insert(psIndex);
        }
    }
    // Pixel shaders 19 and 20 are drawn with both vertex shader 4 and 5, but the set counts them
    // once: 22 from the table plus the 4 multisampled ones.
    EXPECT_EQ(drawn.size(), 26u);  // every pixel shader with at least one partner
}

// Code that fills these buffers depends on their names, slots and byte sizes. The sizes are
// multiples of 16, the size of one four-float register, so 272 bytes is 17 registers.
TEST_F(GpuEngineShader, ReflectionMatchesTheContract) {
    struct Case {
        uint32_t id;
        const char* cbuffer;
        uint32_t size;
    } cases[] = {
        {64700, "vscbSprite", 32},        {64702, "vscbMesh0", 64},        {64703, "vscbLightAccumulation", 80},
        {64704, "vscbMesh0", 272},        {64705, "vscbMesh0", 272},       {64706, "vscbMesh0", 272},
        {64811, "pscbMesh0", 16},         {64812, "pscbMesh0", 16},        {64813, "pscbLightAccumulation", 6208},
        {64817, "pscbLightAccumulation", 6208}, {64818, "pscbFinalize", 16}, {64819, "pscbMesh0", 48},
        {64820, "pscbMesh0", 48},         {64823, "cbScreenInfo", 16},     {64825, "cbScreenInfo", 16},
    };
    for (auto& c : cases) {
        auto b = ShaderBytes(c.id);
        auto s = ParseShaderContainer(b.data(), b.size());
        ASSERT_TRUE(s) << c.id;
        // This has to stop the test on failure, because the checks below index the first buffer.
        ASSERT_EQ(s->constantBuffers.size(), 1u) << c.id;
        EXPECT_EQ(s->constantBuffers[0].name, c.cbuffer) << c.id;
        EXPECT_EQ(s->constantBuffers[0].slot, 0) << c.id;
        EXPECT_EQ(s->constantBuffers[0].size, c.size) << c.id;
    }
    // The 2D pixel shaders and the plain resolves read no constant buffer; stencil-only ones write no colour.
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 21u, 22u}) {
        auto b = ShaderBytes(64800 + n);
        auto s = ParseShaderContainer(b.data(), b.size());
        ASSERT_TRUE(s) << n;
        EXPECT_TRUE(s->constantBuffers.empty()) << "PS " << n;
        EXPECT_EQ(s->colorOutputs, (n == 1 || n == 3) ? 0 : 1) << "PS " << n;
    }
    auto b = ShaderBytes(64818);
    auto finalize = ParseShaderContainer(b.data(), b.size());
    // Guards the access to the second texture below, which has to sit at slot 1 and name sampler
    // slot 1.
    ASSERT_EQ(finalize->textures.size(), 2u);
    EXPECT_EQ(finalize->textures[1].name, "textureLightAccumulation");
    EXPECT_EQ(finalize->textures[1].slot, 1);
    EXPECT_EQ(finalize->textures[1].sampler, 1);
    b = ShaderBytes(64811);
    EXPECT_EQ(ParseShaderContainer(b.data(), b.size())->colorOutputs, 7);
}

TEST_F(GpuEngineShader, SpriteShaderMapsPixelsThroughTheTransform) {
    auto vs0 = engineVs(0);
    auto ps0 = enginePs(0);
    std::vector<uint8_t> vsBytes = ShaderBytes(64700);
    // Position, texture coordinate and colour sit at offsets 0, 8 and 16, matching the struct V
    // below with its stride of 20 bytes.
    InputElementDesc e[3] = {
        {"POSITION", 0, Format::R32G32_Float, 0, 0, InputClassification::PerVertexData, 0},
        {"TEXCOORD", 0, Format::R32G32_Float, 0, 8, InputClassification::PerVertexData, 0},
        {"COLOR", 0, Format::R8G8B8A8_Unorm, 0, 16, InputClassification::PerVertexData, 0},
    };
    Ref<InputLayout> l;
    ASSERT_EQ(device->CreateInputLayout(e, 3, vsBytes.data(), vsBytes.size(), l.out()), kOk);
    struct V {
        float x, y, u, v;
        uint8_t c[4];
    };
    auto P = [](float x, float y) { return V{x, y, 0, 0, {255, 0, 0, 255}}; };
    // Two triangles form a square from (10, 20) to (30, 40) in pixels, with y counted downwards.
    V quadPx[6] = {P(10, 20), P(30, 20), P(10, 40), P(30, 20), P(30, 40), P(10, 40)};
    BufferDesc bd;
    bd.ByteWidth = sizeof quadPx;
    bd.Usage = Usage::Immutable;
    bd.BindFlags = BindFlag::VertexBuffer;
    SubresourceData init{quadPx, 0, 0};
    Ref<Buffer> buf;
    ASSERT_EQ(device->CreateBuffer(&bd, &init, buf.out()), kOk);
    // Pixel (0, 0) -> clip (-1, 1); depth from the second row.
    float transform[8] = {2.0f / 256, 0, -1, 1, 0, -2.0f / 128, 1, 1};
    BufferDesc cd;
    cd.ByteWidth = 32;
    cd.Usage = Usage::Dynamic;
    cd.BindFlags = BindFlag::ConstantBuffer;
    cd.CPUAccessFlags = CpuAccess::Write;
    Ref<Buffer> cb;
    ASSERT_EQ(device->CreateBuffer(&cd, nullptr, cb.out()), kOk);
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(cb.get(), 0, MapType::WriteDiscard, 0, &m), kOk);
    // Copies two rows of four floats. Pixel x = 10 becomes 10 * 2 / 256 - 1 = -0.921875 and y = 20
    // becomes 1 - 20 * 2 / 128 = 0.6875; the negative y scale turns downward pixels into upward
    // clip space.
    std::memcpy(m.pData, transform, 32);
    ctx->Unmap(cb.get(), 0);
    Target t = MakeTarget(device, 256, 128);
    clear(t, 0, 0, 0, 1);
    auto ds = MakeDepth(device, 256, 128);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Depth, 0.0f, 0);
    bind(t, ds.get(), ps0.get());
    DepthStencilDesc dd;
    dd.DepthFunc = ComparisonFunc::GreaterEqual;
    Ref<DepthStencilState> ge;
    ASSERT_EQ(device->CreateDepthStencilState(&dd, ge.out()), kOk);
    ctx->OMSetDepthStencilState(ge.get(), 0);  // depth 1 passes against 0
    ctx->VSSetShader(vs0.get());
    ctx->IASetInputLayout(l.get());
    Buffer* b = buf.get();
    uint32_t stride = sizeof(V), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    Buffer* c = cb.get();
    // Slot 0 is where the reflection test requires vscbSprite to be.
    ctx->VSSetConstantBuffers(0, 1, &c);
    ctx->Draw(6, 0);
    auto px = read(t);
    // Two points lie just inside opposite corners and two just outside the left and bottom edges.
    // With y flipped, the square would cover rows 88 to 107 and miss the first two.
    EXPECT_TRUE(Near(PixelAt(px, 256, 11, 21), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 256, 28, 38), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 256, 9, 30), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 256, 20, 41), {0, 0, 0, 255}));
}

TEST_F(GpuEngineShader, FullScreenCopyIsPixelExact) {
    std::vector<uint8_t> rgba(16 * 8 * 4);
    // 37 is odd, so 256 bytes in a row take 256 different values, starting 11, 48, 85. Swapped
    // channels or a flipped or shifted image would therefore show.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + 11);
    Target src = texture(16, 8, rgba);
    Target dst = MakeTarget(device, 16, 8);
    auto vs1 = engineVs(1);
    auto ps5 = enginePs(5);
    bind(dst, nullptr, ps5.get());
    ctx->VSSetShader(vs1.get());
    // With no layout there are no vertex attributes, so the three corners can only come from the
    // vertex id.
    ctx->IASetInputLayout(nullptr);
    ShaderResourceView* srv = src.srv.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->Draw(3, 0);
    // The comparison is exact and includes the varying alpha, so filtering, blending or a gamma
    // step would each break it.
    EXPECT_EQ(read(dst), rgba);
}

TEST_F(GpuEngineShader, GlyphShaderTakesCoverageFromAlpha) {
    // A8_Unorm holds one byte a pixel, so four bytes fill the 2 by 2 texture.
    Target glyph = texture(2, 2, {200, 200, 200, 200}, Format::A8_Unorm);
    Target t = MakeTarget(device, 4, 4);
    clear(t, 0, 0, 0, 0);
    auto ps4 = enginePs(4);
    bind(t, nullptr, ps4.get());
    ShaderResourceView* srv = glyph.srv.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    quad(0, 0, 4, 4, {255, 0, 0, 128});
    // Colour comes from the vertex and alpha is the product of both: 200 / 255 * 128 / 255 is
    // about 0.394, which is 100 as a byte.
    EXPECT_TRUE(Near(PixelAt(read(t), 4, 2, 2), {255, 0, 0, 100}));
}

TEST_F(GpuEngineShader, StencilOnlyTexturedShaderMarksOpaquePixels) {
    // Left half opaque, right half transparent.
    Target mask = texture(2, 1, {255, 255, 255, 255, 255, 255, 255, 0});
    Target t = MakeTarget(device, 8, 8);
    auto ds = MakeDepth(device, 8, 8);
    clear(t, 0, 0, 0, 1);
    ctx->ClearDepthStencilView(ds.get(), ClearFlag::Stencil, 0.0f, 0);
    auto ps3 = enginePs(3);
    DepthStencilDesc write;
    write.DepthEnable = false;
    write.StencilEnable = true;
    write.FrontFace.StencilPassOp = write.BackFace.StencilPassOp = StencilOp::Replace;
    Ref<DepthStencilState> writeState;
    ASSERT_EQ(device->CreateDepthStencilState(&write, writeState.out()), kOk);
    bind(t, ds.get(), ps3.get());
    // With reference 1, Replace writes 1 wherever a pixel survives the shader. The shader has no
    // colour output, so it must discard transparent pixels to leave their stencil at 0.
    ctx->OMSetDepthStencilState(writeState.get(), 1);
    ShaderResourceView* srv = mask.srv.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    quad(0, 0, 8, 8, {255, 255, 255, 255});
    // Copying the first state keeps depth off and stencil on. Keep stops this second draw from
    // changing the marks it tests.
    DepthStencilDesc test = write;
    test.FrontFace.StencilPassOp = test.BackFace.StencilPassOp = StencilOp::Keep;
    test.FrontFace.StencilFunc = test.BackFace.StencilFunc = ComparisonFunc::Equal;
    Ref<DepthStencilState> testState;
    ASSERT_EQ(device->CreateDepthStencilState(&test, testState.out()), kOk);
    // Binding without a pixel shader drops the stencil-only one, so that this draw can write
    // colour.
    bind(t, ds.get());
    ctx->OMSetDepthStencilState(testState.get(), 1);
    quad(0, 0, 8, 8, {0, 255, 0, 255});
    auto px = read(t);
    // Column 1 lies in the opaque half, where the stencil equals 1 and green is drawn; column 6
    // keeps the black of the clear.
    EXPECT_TRUE(Near(PixelAt(px, 8, 1, 4), {0, 255, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(px, 8, 6, 4), {0, 0, 0, 255}));
}

TEST_F(GpuEngineShader, ComposeKeepsTheBackgroundAndFlatAreas) {
    // scene3D (sRGB) cleared to the engine's background, linearised with pow 2.2 as the engine does.
    const float bg[3] = {11 / 255.0f, 22 / 255.0f, 33 / 255.0f};
    Target scene3D = MakeTarget(device, 16, 16, Format::R8G8B8A8_Unorm_SRGB);
    // The brightness goes into alpha, which an sRGB format stores without the curve. Here it is
    // sqrt(0.0783), about 0.28.
    float luma = std::sqrt(0.299f * bg[0] + 0.587f * bg[1] + 0.114f * bg[2]);
    clear(scene3D, std::pow(bg[0], 2.2f), std::pow(bg[1], 2.2f), std::pow(bg[2], 2.2f), luma);
    auto vs1 = engineVs(1);
    SamplerDesc sd;
    sd.Filter = Filter::MinMagMipLinear;
    Ref<SamplerState> linearClamp;
    ASSERT_EQ(device->CreateSamplerState(&sd, linearClamp.out()), kOk);
    BufferDesc cd;
    cd.ByteWidth = 16;
    cd.Usage = Usage::Dynamic;
    cd.BindFlags = BindFlag::ConstantBuffer;
    cd.CPUAccessFlags = CpuAccess::Write;
    Ref<Buffer> screenInfo;
    ASSERT_EQ(device->CreateBuffer(&cd, nullptr, screenInfo.out()), kOk);
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(screenInfo.get(), 0, MapType::WriteDiscard, 0, &m), kOk);
    // One over the width and height of the 16 by 16 target, padded to the 16 bytes the reflection
    // test expects of cbScreenInfo.
    float inv[4] = {1 / 16.0f, 1 / 16.0f, 0, 0};
    std::memcpy(m.pData, inv, 16);
    ctx->Unmap(screenInfo.get(), 0);
    for (uint32_t psIndex : {22u, 23u, 24u, 25u}) {
        auto ps = enginePs(psIndex);
        Target scene2D = MakeTarget(device, 16, 16);
        // White with zero alpha differs from the expected result in every channel, so a draw that
        // wrote nothing would be noticed.
        clear(scene2D, 1, 1, 1, 0);
        bind(scene2D, nullptr, ps.get());
        ctx->VSSetShader(vs1.get());
        ctx->IASetInputLayout(nullptr);
        ShaderResourceView* srv = scene3D.srv.get();
        ctx->PSSetShaderResources(0, 1, &srv);
        SamplerState* s = psIndex == 22 ? pointClamp.get() : linearClamp.get();
        ctx->PSSetSamplers(0, 1, &s);
        Buffer* b = screenInfo.get();
        // Pixel shader 22 reads no constant buffer, so binding it in every round does no harm.
        ctx->PSSetConstantBuffers(0, 1, &b);
        ctx->Draw(3, 0);
        auto px = read(scene2D);
        // Red 11 / 255 to the power 2.2 is about 0.00099, which the sRGB target stores as byte 3.
        // That reads back as about 0.00091, and the power 1 / 2.2 turns it into about 10.6, hence
        // the tolerance of 1.
        EXPECT_TRUE(Near(PixelAt(px, 16, 8, 8), {11, 22, 33, 255}, 1)) << "PS " << psIndex;
        // Samples taken around the corner pixel can fall outside the texture, and they must not
        // darken or tint the edge.
        EXPECT_TRUE(Near(PixelAt(px, 16, 0, 0), {11, 22, 33, 255}, 1)) << "PS " << psIndex;
    }
}

}  // namespace
}  // namespace pex::test::gpu

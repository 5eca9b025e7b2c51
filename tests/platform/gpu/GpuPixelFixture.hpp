/*
 * Each test gets its own OpenGL device plus shared shaders, states and one vertex buffer, which
 * SetUp builds before the test body runs. A test makes or receives a Target, makes it current with
 * bind, draws with quad and inspects the bytes from read. bind also records the target's size,
 * which quad needs to turn pixel coordinates into clip space, so bind must come before quad.
 * drawTextured does both steps itself, while clear and read act on the target they are given and
 * need no bind.
 */
#pragma once
// A headless OpenGL device with a basic vertex shader, input layout and a
// dynamic vertex buffer, for tests that draw quads and read pixels back.

#include "GpuTestUtil.hpp"

namespace pex::test::gpu {

class GpuPixelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeSeam::Reset();
        // With pacing off, a Present with a sync interval of 1 does not sleep out the rest of a
        // frame.
        RuntimeSeam::SetPresentPacing(false);
        dc = MakeDevice(BackendKind::OpenGL);
        ASSERT_TRUE(dc) << "no headless OpenGL device";
        // These are borrowed pointers: dc owns both objects, and the helpers use the pointers for
        // the whole test.
        device = dc.device.get();
        ctx = dc.context.get();
        auto vsCode = Compile(kVsBasic);
        ASSERT_EQ(device->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, vs.out()), kOk);
        auto layoutDesc = BasicLayout();
        // The 3 is the element count of the layout, which equals the number of inputs that
        // kVsBasic declares.
        ASSERT_EQ(device->CreateInputLayout(layoutDesc.data(), 3, vsCode.data(), vsCode.size(), layout.out()), kOk);
        psColor = pixelShader(kPsColor);
        psTextured = pixelShader(kPsTextured);
        BufferDesc bd;
        bd.ByteWidth = sizeof(Vertex) * 256;
        bd.Usage = Usage::Dynamic;
        bd.BindFlags = BindFlag::VertexBuffer;
        bd.CPUAccessFlags = CpuAccess::Write;
        ASSERT_EQ(device->CreateBuffer(&bd, nullptr, vb.out()), kOk);
        RasterizerDesc rd;
        rd.CullMode = CullMode::None;
        ASSERT_EQ(device->CreateRasterizerState(&rd, noCull.out()), kOk);
        DepthStencilDesc dd;
        dd.DepthEnable = false;
        ASSERT_EQ(device->CreateDepthStencilState(&dd, noDepth.out()), kOk);
        SamplerDesc sd;
        sd.Filter = Filter::MinMagMipPoint;
        ASSERT_EQ(device->CreateSamplerState(&sd, pointClamp.out()), kOk);
    }
    void TearDown() override { RuntimeSeam::Reset(); }

    Ref<PixelShader> pixelShader(const char* source) {
        auto code = Compile(source);
        Ref<PixelShader> ps;
        // A helper that returns a value cannot use ASSERT, so a failed creation is recorded and
        // the caller receives an empty Ref.
        EXPECT_EQ(device->CreatePixelShader(code.data(), code.size(), nullptr, ps.out()), kOk);
        return ps;
    }

    // Binds the target (and depth), a full viewport, the basic shaders and states.
    void bind(const Target& t, DepthStencilView* dsv = nullptr, PixelShader* ps = nullptr) {
        RenderTargetView* rtv = t.rtv.get();
        ctx->OMSetRenderTargets(1, &rtv, dsv);
        Viewport vp{0, 0, float(t.width), float(t.height), 0, 1};
        ctx->RSSetViewports(1, &vp);
        ctx->IASetPrimitiveTopology(PrimitiveTopology::TriangleList);
        ctx->IASetInputLayout(layout.get());
        Buffer* b = vb.get();
        uint32_t stride = sizeof(Vertex), offset = 0;
        ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
        ctx->VSSetShader(vs.get());
        ctx->PSSetShader(ps ? ps : psColor.get());
        ctx->RSSetState(noCull.get());
        ctx->OMSetDepthStencilState(noDepth.get(), 0);
        // A null blend state restores the default, with blending off and all channels written.
        // Since bind resets the states, a test that wants its own blend, depth, rasterizer or
        // sampler state must set it after bind.
        ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
        SamplerState* s = pointClamp.get();
        ctx->PSSetSamplers(0, 1, &s);
        // quad scales by this size and not by the viewport, so setting a smaller viewport later
        // squeezes the same quad into it.
        width_ = t.width;
        height_ = t.height;
    }

    // A rectangle in pixels of the bound target (top-left origin), at depth z.
    void quad(float x0, float y0, float x1, float y1, Rgba c, float z = 0.5f, float u0 = 0, float v0 = 0,
              float u1 = 1, float v1 = 1) {
        // On a 32 x 16 target, x = 8 gives 8 / 32 * 2 - 1 = -0.5 and y = 4 gives 1 - 4 / 16 * 2 =
        // 0.5. The y axis is flipped because clip space points up while pixel rows count down.
        auto nx = [&](float x) { return x / float(width_) * 2 - 1; };
        auto ny = [&](float y) { return 1 - y / float(height_) * 2; };
        auto V = [&](float x, float y, float u, float v) {
            return Vertex{nx(x), ny(y), z, u, v, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)};
        };
        // Two triangles share the diagonal from upper right to lower left; a triangle list has no
        // shared vertices, so those two corners appear twice.
        Vertex q[6] = {V(x0, y0, u0, v0), V(x1, y0, u1, v0), V(x0, y1, u0, v1),
                       V(x1, y0, u1, v0), V(x1, y1, u1, v1), V(x0, y1, u0, v1)};
        MappedSubresource m;
        // Every quad writes at the start of the same buffer. Discarding the old contents lets
        // earlier draws keep their vertices. If the map fails, ASSERT leaves only this function,
        // and the test goes on without the draw.
        ASSERT_EQ(ctx->Map(vb.get(), 0, MapType::WriteDiscard, 0, &m), kOk);
        std::memcpy(m.pData, q, sizeof q);
        ctx->Unmap(vb.get(), 0);
        ctx->Draw(6, 0);
    }

    // Draws `source` over the whole of `t` through the textured shader.
    void drawTextured(const Target& t, ShaderResourceView* source) {
        bind(t, nullptr, psTextured.get());
        // This must follow bind only in so far as the draw needs both; bind does not touch texture
        // slots, so the source stays in slot 0 for later draws.
        ctx->PSSetShaderResources(0, 1, &source);
        quad(0, 0, float(t.width), float(t.height), {255, 255, 255, 255});
    }

    std::vector<uint8_t> read(const Target& t) { return ReadBack(device, ctx, t.texture.get()); }

    void clear(const Target& t, float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        ctx->ClearRenderTargetView(t.rtv.get(), c);
    }

    Ref<BlendState> blendState(bool enable, Blend src, Blend dst, BlendOp op, uint8_t mask = ColorWrite::All) {
        BlendDesc d;
        d.RenderTarget[0].BlendEnable = enable;
        d.RenderTarget[0].SrcBlend = src;
        d.RenderTarget[0].DestBlend = dst;
        d.RenderTarget[0].BlendOp = op;
        // Alpha factors are fixed at source * 0 + target * 1, so blending changes colour but keeps
        // the target's alpha. With enable false the factors do not apply, and source alpha is
        // written if the mask allows it.
        d.RenderTarget[0].SrcBlendAlpha = Blend::Zero;
        d.RenderTarget[0].DestBlendAlpha = Blend::One;
        d.RenderTarget[0].BlendOpAlpha = BlendOp::Add;
        d.RenderTarget[0].RenderTargetWriteMask = mask;
        Ref<BlendState> s;
        EXPECT_EQ(device->CreateBlendState(&d, s.out()), kOk);
        return s;
    }

    // A texture from RGBA8 rows (one level, or several given top level first).
    Target texture(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba, Format format = Format::R8G8B8A8_Unorm) {
        Target t;
        t.width = w;
        t.height = h;
        t.format = format;
        Texture2DDesc d;
        d.Width = w;
        d.Height = h;
        d.Format = format;
        d.Usage = Usage::Immutable;
        d.BindFlags = BindFlag::ShaderResource;
        // Rows are tightly packed, so a 2-pixel RGBA8 row takes 8 bytes. The caller must supply
        // enough bytes for the size and format, as nothing here checks the vector's length.
        SubresourceData init{rgba.data(), w * BytesPerPixel(format), 0};
        EXPECT_EQ(device->CreateTexture2D(&d, &init, t.texture.out()), kOk);
        if (t.texture) {
            EXPECT_EQ(device->CreateShaderResourceView(t.texture.get(), nullptr, t.srv.out()), kOk);
        }
        // The render-target view stays empty, so the result can be sampled but is not meant for
        // bind or clear.
        return t;
    }

    // Declared first and therefore destroyed last, after the Refs below have released their device
    // objects.
    DeviceAndContext dc;
    Device* device = nullptr;
    DeviceContext* ctx = nullptr;
    Ref<VertexShader> vs;
    Ref<InputLayout> layout;
    Ref<PixelShader> psColor, psTextured;
    Ref<Buffer> vb;
    Ref<RasterizerState> noCull;
    Ref<DepthStencilState> noDepth;
    Ref<SamplerState> pointClamp;
    uint32_t width_ = 0, height_ = 0;
};

}  // namespace pex::test::gpu

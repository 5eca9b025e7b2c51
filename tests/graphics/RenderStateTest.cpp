// Packed pipeline states: their layout, the preset tables and the
// descriptions they stand for, the 2D render-state presets, and the four
// caches binding only changes (counted on the null backend).

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "TestUtil.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/StateCache.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {
namespace {

using gpu::Blend;
using gpu::BlendOp;
using gpu::Call;

// A device and immediate context on the null (recording) backend.
struct DeviceAndContext {
    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::DeviceContext> context;
    // True when both references are held, so a caller can detect a failed creation without looking
    // at a result code.
    explicit operator bool() const { return bool(device) && bool(context); }
};

// The backend choice is global, so it is switched to Null just around the creation and set to
// OpenGL afterwards. The returned device goes on recording calls after the switch back. The
// creation result is not returned: callers test the pair instead.
DeviceAndContext MakeNullDevice() {
    gpu::RuntimeSeam::SetBackend(gpu::BackendKind::Null);
    DeviceAndContext d;
    gpu::FeatureLevel level{};
    gpu::CreateDevice(nullptr, gpu::DriverType::Hardware, nullptr, 0, nullptr, 0, gpu::kSdkVersion, d.device.out(),
                      &level, d.context.out());
    gpu::RuntimeSeam::SetBackend(gpu::BackendKind::OpenGL);
    return d;
}

using gpu::ComparisonFunc;
using gpu::StencilOp;
using gpu::TextureAddressMode;

// Copies the object's memory as it lies, so T must be trivially copyable. The byte lists compared
// with it assume a little-endian machine.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

TEST(PackedState, SizesAndByteOrder) {
    EXPECT_EQ(sizeof(BlendState), 4u);
    EXPECT_EQ(sizeof(RasterizerState), 8u);
    EXPECT_EQ(sizeof(DepthStencilState), 8u);
    EXPECT_EQ(sizeof(SamplerState), 8u);

    // The packed value 0x22082629 read from its lowest byte up.
    EXPECT_EQ(BytesOf(BlendState(BlendStatePreset::Default)), (std::vector<uint8_t>{0x29, 0x26, 0x08, 0x22}));
    // The flags take the first four bytes and the signed depth bias the next four, where -2 is FE
    // FF FF FF in two's complement.
    EXPECT_EQ(BytesOf(RasterizerState(0x47, -2)), (std::vector<uint8_t>{0x47, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    // The depth word 0x00070101 comes first, then the stencil word 0x17817811.
    EXPECT_EQ(BytesOf(DepthStencilState(DepthPreset::DepthTestWrite, GetStencilPreset(1))),
              (std::vector<uint8_t>{0x01, 0x01, 0x07, 0x00, 0x11, 0x78, 0x81, 0x17}));
    // The preset value 0x10150111 fills the first word, and the second word is zero.
    EXPECT_EQ(BytesOf(SamplerState(SamplerStatePreset::LinearWrap)),
              (std::vector<uint8_t>{0x11, 0x01, 0x15, 0x10, 0, 0, 0, 0}));
}

TEST(PackedState, BlendPresetsDecode) {
    struct Case {
        BlendStatePreset preset;
        uint32_t value;
        bool enable;
        Blend src, dest;
        BlendOp op;
    };
    // Comparing rows shows the layout. Default and Opaque differ in bit 0, the enable flag.
    // Default and Additive differ in the third hex digit from the right, 6 against 2, which holds
    // the destination factor. Additive and Subtractive differ by 0x4000, which turns Add into
    // RevSubtract.
    const Case cases[] = {
        {BlendStatePreset::Default, 0x22082629, true, Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add},
        {BlendStatePreset::Opaque, 0x22082628, false, Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add},
        {BlendStatePreset::Additive, 0x22082229, true, Blend::SrcAlpha, Blend::One, BlendOp::Add},
        {BlendStatePreset::Subtractive, 0x22086229, true, Blend::SrcAlpha, Blend::One, BlendOp::RevSubtract},
        {BlendStatePreset::Multiplicative, 0x22082309, true, Blend::Zero, Blend::SrcColor, BlendOp::Add},
        {BlendStatePreset::Multiplicative2X, 0x22082349, true, Blend::DestColor, Blend::SrcColor, BlendOp::Add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The preset converts to a packed state implicitly, which is what lets the cache tests
        // pass presets straight to set().
        const BlendState state = c.preset;
        EXPECT_EQ(state.value, c.value);
        const gpu::BlendDesc d = MakeBlendDesc(state);
        EXPECT_FALSE(d.AlphaToCoverageEnable);
        EXPECT_FALSE(d.IndependentBlendEnable);
        const auto& rt = d.RenderTarget[0];
        EXPECT_EQ(rt.BlendEnable, c.enable);
        EXPECT_EQ(rt.SrcBlend, c.src);
        EXPECT_EQ(rt.DestBlend, c.dest);
        EXPECT_EQ(rt.BlendOp, c.op);
        // The target's alpha is kept.
        EXPECT_EQ(rt.SrcBlendAlpha, Blend::Zero);
        EXPECT_EQ(rt.DestBlendAlpha, Blend::One);
        EXPECT_EQ(rt.BlendOpAlpha, BlendOp::Add);
        EXPECT_EQ(rt.RenderTargetWriteMask, 15);
        // The packed value describes target 0. The other seven are written out as disabled with an
        // empty write mask, so nothing reaches them.
        for (int i = 1; i < 8; ++i) {
            EXPECT_FALSE(d.RenderTarget[i].BlendEnable);
            EXPECT_EQ(d.RenderTarget[i].RenderTargetWriteMask, 0);
        }
    }
    // Bit 16 is clear in the presets above, so alpha to coverage needs this separate check.
    EXPECT_TRUE(MakeBlendDesc(BlendState(0x22082629 | 0x10000)).AlphaToCoverageEnable);
}

TEST(PackedState, RasterizerPresetsDecode) {
    struct Case {
        RasterizerStatePreset preset;
        uint8_t flags;
        gpu::FillMode fill;
        gpu::CullMode cull;
        bool antialiasedLines;
    };
    using F = gpu::FillMode;
    using C = gpu::CullMode;
    // Bit 0 selects solid fill: 15 and 14 differ just in that. Bits 2 and 3 hold the cull mode,
    // with 3 for back, 2 for front and 1 for none, so 15, 11 and 7 step through them. The line
    // preset is 7 with 0x40 added.
    const Case cases[] = {
        {RasterizerStatePreset::SolidCullBack, 15, F::Solid, C::Back, false},
        {RasterizerStatePreset::SolidCullFront, 11, F::Solid, C::Front, false},
        {RasterizerStatePreset::SolidCullNone, 7, F::Solid, C::None, false},
        {RasterizerStatePreset::WireframeCullBack, 14, F::Wireframe, C::Back, false},
        {RasterizerStatePreset::WireframeCullFront, 10, F::Wireframe, C::Front, false},
        {RasterizerStatePreset::WireframeCullNone, 6, F::Wireframe, C::None, false},
        {RasterizerStatePreset::AntialiasedLines, 0x47, F::Solid, C::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        const RasterizerState state = c.preset;
        // Presets carry no depth bias, so comparing with a bias of 0 checks both halves of the
        // state.
        EXPECT_EQ(state, RasterizerState(c.flags, 0));
        const gpu::RasterizerDesc d = MakeRasterizerDesc(state);
        EXPECT_EQ(d.FillMode, c.fill);
        EXPECT_EQ(d.CullMode, c.cull);
        EXPECT_FALSE(d.FrontCounterClockwise);
        EXPECT_FALSE(d.ScissorEnable);
        EXPECT_EQ(d.AntialiasedLineEnable, c.antialiasedLines);
        // Multisampling is switched off exactly when antialiased lines are on, so the two settings
        // are not independent in these presets.
        EXPECT_EQ(d.MultisampleEnable, !c.antialiasedLines);
        EXPECT_EQ(d.DepthBias, 0);
        EXPECT_EQ(d.DepthBiasClamp, 0.0f);
        EXPECT_EQ(d.SlopeScaledDepthBias, 0.0f);
        EXPECT_TRUE(d.DepthClipEnable);
    }
    // These two extra bits are clear in the presets. The bias is negative to show that its sign
    // survives the unpacking.
    const gpu::RasterizerDesc d = MakeRasterizerDesc(RasterizerState(15 | 0x10 | 0x20, -7));
    EXPECT_TRUE(d.FrontCounterClockwise);
    EXPECT_TRUE(d.ScissorEnable);
    EXPECT_EQ(d.DepthBias, -7);
}

TEST(PackedState, DepthAndStencilPresetsDecode) {
    struct DepthCase {
        DepthPreset preset;
        uint32_t word;
        bool enable;
        gpu::DepthWriteMask write;
        ComparisonFunc func;
    };
    // Bit 0 enables the depth test, 0x100 allows writing, and the digit from bit 16 is the
    // comparison, 7 for GreaterEqual and 8 for Always. DepthWriteOnly still has the test enabled,
    // because Direct3D writes no depth with it disabled, and uses Always so that everything
    // passes. With GreaterEqual the larger depth value wins.
    const DepthCase depths[] = {
        {DepthPreset::DepthTestOff, 0x00080000, false, gpu::DepthWriteMask::Zero, ComparisonFunc::Always},
        {DepthPreset::DepthTestOnly, 0x00070001, true, gpu::DepthWriteMask::Zero, ComparisonFunc::GreaterEqual},
        {DepthPreset::DepthWriteOnly, 0x00080101, true, gpu::DepthWriteMask::All, ComparisonFunc::Always},
        {DepthPreset::DepthTestWrite, 0x00070101, true, gpu::DepthWriteMask::All, ComparisonFunc::GreaterEqual},
    };
    for (const DepthCase& c : depths) {
        SCOPED_TRACE(c.word);
        const DepthStencilState state(c.preset, GetStencilPreset(0));
        EXPECT_EQ(state.depth, c.word);
        const gpu::DepthStencilDesc d = MakeDepthStencilDesc(state);
        EXPECT_EQ(d.DepthEnable, c.enable);
        EXPECT_EQ(d.DepthWriteMask, c.write);
        EXPECT_EQ(d.DepthFunc, c.func);
    }

    struct StencilCase {
        uint32_t index, word;
        bool enable;
        StencilOp pass;
    };
    // The low byte holds the flags: 0x01 enables stencil and 0x10 is the stencil-only flag. Above
    // it come three digits for the front face, comparison, pass and fail from low to high, then
    // three for the back face. In 0x17817811 both faces therefore read 8, 7, 1: Always, Incr,
    // Keep.
    const StencilCase stencils[] = {
        {0, 0x11811800, false, StencilOp::Keep},
        {1, 0x17817811, true, StencilOp::Incr},
        {2, 0x18818811, true, StencilOp::Decr},
        {3, 0x13813811, true, StencilOp::Replace},
    };
    for (const StencilCase& c : stencils) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetStencilPreset(c.index), c.word);
        const DepthStencilState state(DepthPreset::DepthTestOff, c.word);
        // The depth preset is off here, so these states differ in their stencil half alone.
        EXPECT_EQ(state.stencilOnly(), c.enable);
        const gpu::DepthStencilDesc d = MakeDepthStencilDesc(state);
        EXPECT_EQ(d.StencilEnable, c.enable);
        EXPECT_EQ(d.StencilReadMask, 0xFF);
        EXPECT_EQ(d.StencilWriteMask, 0xFF);
        // The presets give both faces the same operations, so one loop can check the two
        // descriptions.
        for (const gpu::DepthStencilOpDesc* face : {&d.FrontFace, &d.BackFace}) {
            EXPECT_EQ(face->StencilFunc, ComparisonFunc::Always);
            EXPECT_EQ(face->StencilPassOp, c.pass);
            EXPECT_EQ(face->StencilFailOp, StencilOp::Keep);
            EXPECT_EQ(face->StencilDepthFailOp, StencilOp::Keep);
        }
    }
    // The faces are packed separately.
    const gpu::DepthStencilDesc d = MakeDepthStencilDesc(DepthStencilState(0x00070101, 0x54362101));
    // In 0x54362101 the front digits are 1, 2, 6 and the back digits 3, 4, 5. Six different values
    // make a swapped face or digit show up.
    EXPECT_EQ(d.FrontFace.StencilFunc, ComparisonFunc::Never);
    EXPECT_EQ(d.FrontFace.StencilPassOp, StencilOp::Zero);
    EXPECT_EQ(d.FrontFace.StencilFailOp, StencilOp::Invert);
    EXPECT_EQ(d.BackFace.StencilFunc, ComparisonFunc::Equal);
    EXPECT_EQ(d.BackFace.StencilPassOp, StencilOp::IncrSat);
    EXPECT_EQ(d.BackFace.StencilFailOp, StencilOp::DecrSat);

    EXPECT_EQ(GetDepthStencilPreset(0), DepthStencilState(0x00080000, 0x11811800));
    EXPECT_EQ(GetDepthStencilPreset(1), DepthStencilState(0x00070101, 0x11811800));
    // An index past the end of a table falls back to entry 0 instead of failing: 4 for the stencil
    // table, 2 for the combined one.
    EXPECT_EQ(GetStencilPreset(4), GetStencilPreset(0));
    EXPECT_EQ(GetDepthStencilPreset(2), GetDepthStencilPreset(0));
}

TEST(PackedState, SamplerPresetsDecode) {
    using A = TextureAddressMode;
    using Fl = gpu::Filter;
    struct Case {
        SamplerStatePreset preset;
        uint32_t value;
        A address;
        Fl filter;
    };
    // The three lowest digits are the address modes, 1 for wrap, 2 for mirror and 3 for clamp. The
    // byte from bit 16 is the filter: 00 for point, 15 for linear and 55 for anisotropic, in hex.
    const Case cases[] = {
        {SamplerStatePreset::PointWrap, 0x10000111, A::Wrap, Fl::MinMagMipPoint},
        {SamplerStatePreset::LinearWrap, 0x10150111, A::Wrap, Fl::MinMagMipLinear},
        {SamplerStatePreset::AnisotropicWrap, 0x10550111, A::Wrap, Fl::Anisotropic},
        {SamplerStatePreset::PointMirror, 0x10000222, A::Mirror, Fl::MinMagMipPoint},
        {SamplerStatePreset::LinearMirror, 0x10150222, A::Mirror, Fl::MinMagMipLinear},
        {SamplerStatePreset::AnisotropicMirror, 0x10550222, A::Mirror, Fl::Anisotropic},
        {SamplerStatePreset::PointClamp, 0x10000333, A::Clamp, Fl::MinMagMipPoint},
        {SamplerStatePreset::LinearClamp, 0x10150333, A::Clamp, Fl::MinMagMipLinear},
        {SamplerStatePreset::AnisotropicClamp, 0x10550333, A::Clamp, Fl::Anisotropic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const SamplerState state = c.preset;
        EXPECT_EQ(state, SamplerState(c.value));
        const gpu::SamplerDesc d = MakeSamplerDesc(state);
        EXPECT_EQ(d.AddressU, c.address);
        EXPECT_EQ(d.AddressV, c.address);
        EXPECT_EQ(d.AddressW, c.address);
        EXPECT_EQ(d.Filter, c.filter);
        // The limit of 16 is present with point and linear filters too, although Direct3D uses it
        // for anisotropic filtering alone.
        EXPECT_EQ(d.MaxAnisotropy, 16u);
        EXPECT_EQ(d.MipLODBias, 0.0f);
        EXPECT_EQ(d.ComparisonFunc, ComparisonFunc::Never);
        EXPECT_EQ(d.MinLOD, 0.0f);
        // The limit is compared by its bits so that it must match exactly. 0x7F7FFFFF is the
        // largest finite float, which leaves the smaller mip levels unrestricted.
        uint32_t maxLod = 0;
        std::memcpy(&maxLod, &d.MaxLOD, 4);
        EXPECT_EQ(maxLod, 0x7F7FFFFFu);
        for (float c4 : d.BorderColor) EXPECT_EQ(c4, 0.0f);
    }
    // U and V are separate nibbles.
    const gpu::SamplerDesc d = MakeSamplerDesc(SamplerState(0x10000231));
    // The digits 231 are read from the right: U is 1, V is 3 and W is 2. The presets use one mode
    // for the three axes and could not reveal a mix-up.
    EXPECT_EQ(d.AddressU, A::Wrap);
    EXPECT_EQ(d.AddressV, A::Clamp);
    EXPECT_EQ(d.AddressW, A::Mirror);
}

TEST(RenderState2DPresets, DefaultAndDepthTested) {
    SamplerStates2D samplers;
    // Filled with another preset first, so that an entry the next call skipped would be noticed.
    samplers.fill(SamplerState(SamplerStatePreset::PointClamp));
    FillDefaultSamplerStates(samplers);
    for (const SamplerState& s : samplers) EXPECT_EQ(s.value, 0x10150111u);

    const RenderState2D p0 = GetRenderState2DPreset(0);
    EXPECT_EQ(p0.transform, Mat3x2::Identity());
    EXPECT_EQ(p0.blend.value, 0x22082629u);
    EXPECT_EQ(p0.rasterizer, RasterizerState(7, 0));
    EXPECT_EQ(p0.depthStencil, GetDepthStencilPreset(0));
    EXPECT_EQ(p0.scissor, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(p0.vsSamplers, samplers);
    EXPECT_EQ(p0.psSamplers, samplers);
    EXPECT_EQ(p0.depthValue, 0);
    EXPECT_EQ(p0.stencilValue, 0);
    // Asking again must give an equal state, so the first call leaves nothing behind that changes
    // the second.
    EXPECT_EQ(GetRenderState2DPreset(0), p0);

    // Preset 1 turns on back-face culling and the depth test with writing, and keeps the transform
    // and blending of preset 0.
    const RenderState2D p1 = GetRenderState2DPreset(1);
    EXPECT_EQ(p1.rasterizer, RasterizerState(15, 0));
    EXPECT_EQ(p1.depthStencil, GetDepthStencilPreset(1));
    EXPECT_EQ(p1.vsSamplers, samplers);
    // Pixel slots 0 to 3 become anisotropic and 4 to 7 stay linear, while the vertex slots checked
    // above stay linear throughout.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(p1.psSamplers[i].value, i < 4 ? 0x10550111u : 0x10150111u) << i;
    EXPECT_EQ(p1.transform, p0.transform);
    EXPECT_EQ(p1.blend, p0.blend);
}

// ---------------------------------------------------------------------------
// The caches on the null backend.

class StateCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dc_ = MakeNullDevice();
        // The caches are handed the device and context next, so a failed creation has to end the
        // setup here.
        ASSERT_TRUE(dc_);
        blend_.init(device(), context());
        rasterizer_.init(device(), context());
        depthStencil_.init(device(), context());
        sampler_.init(device(), context());
        // Done last, so that calls made while setting up do not enter the counts the tests
        // compare.
        device()->ResetCallCounts();
    }

    gpu::Device* device() { return dc_.device.get(); }
    gpu::DeviceContext* context() { return dc_.context.get(); }
    uint64_t calls(Call c) { return device()->CallCount(c); }
    // What the context has in force now. The call counts show how often something was bound, and
    // this shows what.
    const gpu::PipelineState& bound() { return context()->state(); }

    // Declared before the caches and so destroyed after them: members go in reverse order, which
    // keeps the device alive while the caches let go of their objects.
    DeviceAndContext dc_;
    D3D11BlendState blend_;
    D3D11RasterizerState rasterizer_;
    D3D11DepthStencilState depthStencil_;
    D3D11SamplerState sampler_;
};

TEST_F(StateCacheTest, BlendBindsOnlyChangesAndMakesEachValueOnce) {
    blend_.set(BlendStatePreset::Default);
    blend_.set(BlendStatePreset::Default);
    EXPECT_EQ(calls(Call::CreateBlendState), 1u);
    // The second set() of the same value stops before the context is called.
    EXPECT_EQ(calls(Call::OMSetBlendState), 1u);
    ASSERT_TRUE(bound().blend);
    EXPECT_TRUE(bound().blend->desc_.RenderTarget[0].BlendEnable);
    // Binding passes a full sample mask and a zero blend factor along with the state.
    EXPECT_EQ(bound().sampleMask, 0xFFFFFFFFu);
    for (float f : bound().blendFactor) EXPECT_EQ(f, 0.0f);

    blend_.set(BlendStatePreset::Opaque);
    blend_.set(BlendStatePreset::Default);
    // Returning to Default finds the object made at the start, so three binds needed two
    // creations.
    EXPECT_EQ(calls(Call::CreateBlendState), 2u);
    EXPECT_EQ(calls(Call::OMSetBlendState), 3u);
    EXPECT_TRUE(bound().blend->desc_.RenderTarget[0].BlendEnable);
}

TEST_F(StateCacheTest, AFailedCreationBindsNothingAndIsRetried) {
    // Makes the first creation after the count reset fail.
    device()->InjectResult(Call::CreateBlendState, 1, gpu::kOutOfMemory);
    test::LogCapture log;
    blend_.set(BlendStatePreset::Additive);
    EXPECT_EQ(calls(Call::OMSetBlendState), 0u);
    EXPECT_FALSE(bound().blend);
    // The failure is silent: the caller gets no log line, just an unchanged context.
    EXPECT_TRUE(log.lines().empty());
    // The failed value must not be remembered as the current one, or this identical call would be
    // skipped as no change. The creation count of 2 includes the failed attempt.
    blend_.set(BlendStatePreset::Additive);
    EXPECT_EQ(calls(Call::CreateBlendState), 2u);
    EXPECT_EQ(calls(Call::OMSetBlendState), 1u);
    ASSERT_TRUE(bound().blend);
    EXPECT_EQ(bound().blend->desc_.RenderTarget[0].DestBlend, Blend::One);
}

TEST_F(StateCacheTest, RasterizerCacheEmptiesWhenFullButBlendCacheDoesNot) {
    // 1024 distinct values fill the cache; the 1025th empties it first.
    for (int32_t i = 0; i < 1025; ++i) rasterizer_.set(RasterizerState(15, i));
    // The loop runs the bias from 0 to 1024, which is 1025 values, so each one is created and
    // bound once.
    EXPECT_EQ(calls(Call::CreateRasterizerState), 1025u);
    EXPECT_EQ(calls(Call::RSSetState), 1025u);
    ASSERT_TRUE(bound().rasterizer);
    EXPECT_EQ(bound().rasterizer->desc_.DepthBias, 1024);  // the context keeps its own reference
    rasterizer_.set(RasterizerState(15, 1023));  // was cached before the cache was emptied
    // Created a second time, although 1023 was among the last values used: emptying drops the
    // whole cache, not just the oldest entries.
    EXPECT_EQ(calls(Call::CreateRasterizerState), 1026u);
    rasterizer_.set(RasterizerState(15, 1024));  // kept after emptying
    EXPECT_EQ(calls(Call::CreateRasterizerState), 1026u);
    // Both extra calls changed the state in force, so both were bound, though one of them needed
    // no new object.
    EXPECT_EQ(calls(Call::RSSetState), 1027u);

    // Disabled blending with different factors: 1025 distinct blend values.
    for (uint32_t i = 1; i <= 1025; ++i) blend_.set(BlendState(i << 8));
    // The first of the 1025 values is still found. A blend cache that emptied at 1024 entries
    // would have to create it again, giving 1026.
    blend_.set(BlendState(1u << 8));
    EXPECT_EQ(calls(Call::CreateBlendState), 1025u);
}

TEST_F(StateCacheTest, ScissorRectangleFromPositionAndSize) {
    // The input is position and size, the output the four edges: 10 + 30 = 40 and 20 + 40 = 60. A
    // width or height of zero gives two equal edges and is still passed on as one rectangle, which
    // lets nothing through.
    const struct {
        Rect in;
        gpu::Rect out;
    } cases[] = {
        {{10, 20, 30, 40}, {10, 20, 40, 60}},
        {{5, 6, 0, 9}, {5, 6, 5, 15}},
        {{5, 6, 9, 0}, {5, 6, 14, 6}},
    };
    for (const auto& c : cases) {
        rasterizer_.setScissorRect(c.in);
        EXPECT_EQ(bound().scissorCount, 1u);
        EXPECT_EQ(bound().scissor.left, c.out.left);
        EXPECT_EQ(bound().scissor.top, c.out.top);
        EXPECT_EQ(bound().scissor.right, c.out.right);
        EXPECT_EQ(bound().scissor.bottom, c.out.bottom);
    }
}

TEST_F(StateCacheTest, DepthStencilFlagAndStencilReference) {
    // The reference set before any state only waits for the first set.
    depthStencil_.setStencilValue(5);
    EXPECT_EQ(calls(Call::OMSetDepthStencilState), 0u);
    // Stencil is enabled by bit 0 but the 0x10 flag is left out, a combination the presets do not
    // contain.
    const DepthStencilState plain(DepthPreset::DepthTestOff, 0x11811801);
    depthStencil_.set(plain);
    EXPECT_EQ(calls(Call::OMSetDepthStencilState), 1u);
    // The waiting value goes out together with the state, because Direct3D takes both in one call.
    EXPECT_EQ(bound().stencilRef, 5u);

    // Differing only in the stencil-only flag: a second, identical object.
    const DepthStencilState flagged(DepthPreset::DepthTestOff, 0x11811811);
    depthStencil_.set(flagged);
    // The cache looks states up by their packed value, so one differing bit makes a new entry even
    // when the descriptions come out alike.
    EXPECT_EQ(calls(Call::CreateDepthStencilState), 2u);
    EXPECT_EQ(calls(Call::OMSetDepthStencilState), 2u);
    EXPECT_EQ(MakeDepthStencilDesc(plain).StencilEnable, MakeDepthStencilDesc(flagged).StencilEnable);

    // A new reference rebinds the state in force; the same one does nothing.
    gpu::DepthStencilState* inForce = bound().depthStencilState.get();
    depthStencil_.setStencilValue(9);
    depthStencil_.setStencilValue(9);
    // Two calls with 9 add one bind. The object stays the same and just the reference changes, so
    // nothing is created.
    EXPECT_EQ(calls(Call::OMSetDepthStencilState), 3u);
    EXPECT_EQ(bound().stencilRef, 9u);
    EXPECT_EQ(bound().depthStencilState.get(), inForce);
    // After a rebind for the reference, the state still counts as the current one, and setting it
    // again adds nothing.
    depthStencil_.set(flagged);
    EXPECT_EQ(calls(Call::OMSetDepthStencilState), 3u);
}

TEST_F(StateCacheTest, SamplersKeepOneValuePerStageAndSlot) {
    sampler_.setVS(0, SamplerStatePreset::LinearWrap);
    sampler_.setPS(0, SamplerStatePreset::LinearWrap);
    sampler_.setPS(0, SamplerStatePreset::LinearWrap);
    // Both stages share one object, as the cache goes by value and not by stage. What is bound is
    // remembered per stage, so the vertex bind does not hide the first pixel bind.
    EXPECT_EQ(calls(Call::CreateSamplerState), 1u);
    EXPECT_EQ(calls(Call::VSSetSamplers), 1u);
    EXPECT_EQ(calls(Call::PSSetSamplers), 1u);
    EXPECT_EQ(bound().vsBind.samplers[0].get(), bound().psBind.samplers[0].get());

    // The last valid slot, 7, gets its own value.
    sampler_.setPS(7, SamplerStatePreset::PointClamp);
    EXPECT_EQ(calls(Call::PSSetSamplers), 2u);
    ASSERT_TRUE(bound().psBind.samplers[7]);
    EXPECT_EQ(bound().psBind.samplers[7]->desc_.AddressU, TextureAddressMode::Clamp);
    // Binding slot 7 leaves the slots between untouched, so a set reaches one slot and not a
    // range.
    EXPECT_FALSE(bound().psBind.samplers[1]);

    sampler_.setPS(8, SamplerStatePreset::PointClamp);  // not a slot
    // A slot past the end is ignored without a bind, so the count stays where it was.
    EXPECT_EQ(calls(Call::PSSetSamplers), 2u);
}

}  // namespace
}  // namespace pex

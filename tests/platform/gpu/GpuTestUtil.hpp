/*
 * Gives graphics tests a device on a chosen backend, the pieces to draw with, and a way to get
 * pixels back and compare them. A test usually goes from MakeDevice through Compile, BasicLayout
 * and MakeTarget to its own draw calls, then hands the texture to ReadBack and checks it with
 * PixelAt and Near. Failures in the resource helpers are recorded as non-fatal expectations and
 * come back as empty objects, so a test that continues has to check what it got. The backend is
 * not an argument of device creation: it is shared state in RuntimeSeam, set just before the call.
 */
#pragma once
// Helpers for the graphics-layer tests: devices on either backend, small
// render targets, readback, and a few shaders written in place.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gpu/Gpu.hpp"

namespace pex::test::gpu {

using namespace pex::gpu;

struct DeviceAndContext {
    Ref<Device> device;
    Ref<DeviceContext> context;
    explicit operator bool() const { return bool(device); }
};

inline DeviceAndContext MakeDevice(BackendKind kind) {
    RuntimeSeam::SetBackend(kind);
    DeviceAndContext d;
    FeatureLevel level{};
    // A software rasteriser is made only as the WARP device.
    HResult r = kFail;
    // Hardware is tried first and WARP only if that fails. `r` keeps the last result, so it
    // reports failure only when both types failed.
    for (DriverType type : {DriverType::Hardware, DriverType::Warp}) {
        r = CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, kSdkVersion, d.device.out(), &level, d.context.out());
        if (Succeeded(r)) break;
    }
    // Runs on success and failure alike, so a later device made without choosing a backend gets
    // OpenGL, whatever `kind` was here.
    RuntimeSeam::SetBackend(BackendKind::OpenGL);
    if (Failed(r)) return {};
    return d;
}

inline std::vector<uint8_t> Compile(const std::string& annotated) {
    std::string error;
    auto c = ShaderFromAnnotatedSource(annotated, &error);
    // An expectation does not leave the function, so a shader that fails to compile logs its error
    // and then yields an empty vector.
    EXPECT_TRUE(c.has_value()) << error;
    if (!c) return {};
    return WriteShaderContainer(*c);
}

// Vertex: POSITION float3 (clip space xy, depth z), TEXCOORD0 float2, COLOR0 unorm4.
inline const char* kVsBasic = R"(#version 330 core
//@stage vertex
//@input POSITION 0 float 3
//@input TEXCOORD 0 float 2
//@input COLOR 0 float 4
layout(location = 10) in vec3 POSITION0;
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 8) in vec4 COLOR0;
out vec2 v_TEXCOORD0;
out vec4 v_COLOR0;
void main() {
    gl_Position = vec4(POSITION0, 1.0);
    v_TEXCOORD0 = TEXCOORD0;
    v_COLOR0 = COLOR0;
}
)";

inline const char* kPsColor = R"(#version 330 core
//@stage pixel
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = v_COLOR0; }
)";

inline const char* kPsTextured = R"(#version 330 core
//@stage pixel
//@texture texture0 0 0 2d
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = texture(texture0, v_TEXCOORD0) * v_COLOR0; }
)";

// Declares no colour outputs, for passes that write depth alone. Its inputs still match what
// kVsBasic puts out.
inline const char* kPsNoColor = R"(#version 330 core
//@stage pixel
//@outputs 0
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
void main() {}
)";

// Vertex data as laid out in the buffer: position at byte 0, texture coordinates at 12, colour at
// 20, 24 bytes in all. BasicLayout repeats these offsets by hand, so the two have to change
// together.
struct Vertex {
    float x, y, z;
    float u, v;
    uint8_t r, g, b, a;
};

inline std::array<InputElementDesc, 3> BasicLayout() {
    std::array<InputElementDesc, 3> e{};
    e[0] = {"POSITION", 0, Format::R32G32B32_Float, 0, 0, InputClassification::PerVertexData, 0};
    e[1] = {"TEXCOORD", 0, Format::R32G32_Float, 0, 12, InputClassification::PerVertexData, 0};
    // Unorm turns each colour byte into 0 to 1, so 255 reaches the shader's vec4 as 1.0. The
    // offset 20 is 12 bytes of position plus 8 of texture coordinates.
    e[2] = {"COLOR", 0, Format::R8G8B8A8_Unorm, 0, 20, InputClassification::PerVertexData, 0};
    return e;
}

// A colour target with its views.
struct Target {
    Ref<Texture2D> texture;
    Ref<RenderTargetView> rtv;
    Ref<ShaderResourceView> srv;
    uint32_t width = 0, height = 0;
    Format format = Format::Unknown;
};

inline Target MakeTarget(Device* device, uint32_t w, uint32_t h, Format format = Format::R8G8B8A8_Unorm,
                         uint32_t samples = 1) {
    Target t;
    t.width = w;
    t.height = h;
    t.format = format;
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.Format = format;
    d.SampleDesc.Count = samples;
    d.BindFlags = BindFlag::RenderTarget | BindFlag::ShaderResource;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, t.texture.out()), kOk);
    // Size and format are already filled in here, so they do not tell whether creation worked; the
    // texture and views do.
    if (!t.texture) return t;
    EXPECT_EQ(device->CreateRenderTargetView(t.texture.get(), nullptr, t.rtv.out()), kOk);
    EXPECT_EQ(device->CreateShaderResourceView(t.texture.get(), nullptr, t.srv.out()), kOk);
    return t;
}

inline Ref<DepthStencilView> MakeDepth(Device* device, uint32_t w, uint32_t h, uint32_t samples = 1,
                                       Format format = Format::D32_Float_S8X24_Uint) {
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.Format = format;
    d.SampleDesc.Count = samples;
    d.BindFlags = BindFlag::DepthStencil;
    // This handle goes away on return, leaving the caller with just the view.
    Ref<Texture2D> t;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, t.out()), kOk);
    Ref<DepthStencilView> v;
    if (t) {
        EXPECT_EQ(device->CreateDepthStencilView(t.get(), nullptr, v.out()), kOk);
    }
    return v;
}

// Level `mip` of a texture through a staging copy, tightly packed.
inline std::vector<uint8_t> ReadBack(Device* device, DeviceContext* ctx, Texture2D* tex, uint32_t mip = 0) {
    Texture2DDesc d;
    tex->GetDesc(&d);
    // A staging texture cannot be bound to the pipeline, so the bind flags are cleared. The rest
    // of the description stays as it was, because CopyResource needs matching size, format and mip
    // levels.
    d.BindFlags = 0;
    d.Usage = Usage::Staging;
    d.CPUAccessFlags = CpuAccess::Read;
    Ref<Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, staging.out()), kOk);
    if (!staging) return {};
    ctx->CopyResource(staging.get(), tex);
    MappedSubresource m;
    EXPECT_EQ(ctx->Map(staging.get(), mip, MapType::Read, 0, &m), kOk);
    // Each level halves the size, but never below one: a 4x1 texture at level 2 is 1x1, where the
    // plain shift would give a height of 0.
    uint32_t w = std::max(1u, d.Width >> mip), h = std::max(1u, d.Height >> mip);
    uint32_t row = w * BytesPerPixel(d.Format);
    std::vector<uint8_t> out(size_t(row) * h);
    // Mapped rows may be padded, so each is copied separately. With a 12-byte row and a pitch of
    // 16, row 1 is read from byte 16 and stored at byte 12.
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, row, out.data() + size_t(y) * row);
    ctx->Unmap(staging.get(), mip);
    return out;
}

struct Rgba {
    int r, g, b, a;
};

// Expects the tight four-byte pixels that ReadBack gives for an RGBA8 texture, and coordinates
// inside the image. In an image 8 wide, pixel (2,1) starts at byte (8 + 2) * 4 = 40.
inline Rgba PixelAt(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The tolerance applies to each channel separately and includes its ends: with the default, a
// wanted 128 accepts 126 to 130.
inline ::testing::AssertionResult Near(Rgba got, Rgba want, int tolerance = 2) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << "," << got.a
                                         << ") want (" << want.r << "," << want.g << "," << want.b << "," << want.a << ")";
}

}  // namespace pex::test::gpu

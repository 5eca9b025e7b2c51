// Format table and CPU pixel helpers.

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gpu/GpuInternal.hpp"

namespace pex::gpu {

namespace detail {

namespace {

// One row per supported format; FindFormat returns pointers into this table. The byte size is that
// of one pixel in CPU memory, and PackColor derives channel counts from it, as in 8 / 4 = 2 for
// R32G32_Float.
const FormatInfo kFormats[] = {
    {Format::R32G32B32A32_Float, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, false},
    {Format::R32G32B32_Float, 12, GL_RGB32F, GL_RGB, GL_FLOAT, false},
    {Format::R16G16B16A16_Float, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false},
    {Format::R32G32_Float, 8, GL_RG32F, GL_RG, GL_FLOAT, false},
    {Format::D32_Float_S8X24_Uint, 8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, true},
    {Format::R8G8B8A8_Unorm, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false},
    {Format::R8G8B8A8_Unorm_SRGB, 4, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, false},
    {Format::R16G16_Float, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, false},
    {Format::D32_Float, 4, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, true},
    {Format::R32_Float, 4, GL_R32F, GL_RED, GL_FLOAT, false},
    {Format::R32_Uint, 4, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false},
    {Format::D24_Unorm_S8_Uint, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, true},
    {Format::R16_Float, 2, GL_R16F, GL_RED, GL_HALF_FLOAT, false},
    {Format::R16_Uint, 2, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false},
    {Format::R8_Unorm, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false},
    {Format::A8_Unorm, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, false},  // alpha through a swizzle
};

// Converts a 32-bit float to a 16-bit one, rounding ties to even. 1.0 has the stored exponent 127,
// which becomes 15 and gives 0x3C00.
uint16_t ToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000u;
    int32_t exp = int32_t((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFFu;
    // Infinity keeps an empty mantissa; a NaN gets one bit set so that it does not turn into
    // infinity.
    if (((x >> 23) & 0xFF) == 0xFF) return uint16_t(sign | 0x7C00u | (mant ? 0x200u : 0));
    if (exp >= 31) return uint16_t(sign | 0x7C00u);
    // Too small for a normal half, so the implicit leading 1 is restored and shifted into place.
    // For 2^-24, exp is -9 and the shift 23, which leaves 1, the smallest subnormal. Below exp -10
    // only the sign survives.
    if (exp <= 0) {
        if (exp < -10) return uint16_t(sign);
        mant |= 0x800000u;
        uint32_t shift = uint32_t(14 - exp);
        uint32_t half = mant >> shift;
        uint32_t rest = mant & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = sign | (uint32_t(exp) << 10) | (mant >> 13);
    uint32_t rest = mant & 0x1FFFu;
    // The carry may run into the exponent, which is still right: 65520 starts as 0x7BFF with an
    // exact tie, and rounds up to 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
    return uint16_t(half);
}

uint8_t ToUnorm8(float v) {
    // Written as a negated test so that NaN also ends up as 0.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return uint8_t(std::lround(v * 255.0f));
}

float SrgbEncode(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 1;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// Returns null for a format without a row. PackColor uses the result unchecked because each format
// it looks up has one.
const FormatInfo* FindFormat(Format format) noexcept {
    for (auto& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

// Writes one pixel, so out needs room for the format's byte size. Formats without a case, depth
// ones among them, leave out untouched.
void PackColor(Format format, const float c[4], uint8_t* out) {
    switch (format) {
    case Format::R8G8B8A8_Unorm:
        for (int i = 0; i < 4; ++i) out[i] = ToUnorm8(c[i]);
        break;
    case Format::R8G8B8A8_Unorm_SRGB:
        // Only the three colour channels go through the sRGB curve; alpha is stored linearly.
        for (int i = 0; i < 3; ++i) out[i] = ToUnorm8(SrgbEncode(c[i]));
        out[3] = ToUnorm8(c[3]);
        break;
    case Format::R8_Unorm:
        out[0] = ToUnorm8(c[0]);
        break;
    case Format::A8_Unorm:
        out[0] = ToUnorm8(c[3]);
        break;
    case Format::R32G32B32A32_Float:
    case Format::R32G32B32_Float:
    case Format::R32G32_Float:
    case Format::R32_Float: {
        uint32_t n = FindFormat(format)->bytes / 4;
        std::memcpy(out, c, n * 4);
        break;
    }
    case Format::R16G16B16A16_Float:
    case Format::R16G16_Float:
    case Format::R16_Float: {
        uint32_t n = FindFormat(format)->bytes / 2;
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t h = ToHalf(c[i]);
            // Copied bytewise because out need not be aligned for 16-bit access.
            std::memcpy(out + 2 * i, &h, 2);
        }
        break;
    }
    case Format::R32_Uint: {
        uint32_t v = c[0] > 0 ? uint32_t(c[0]) : 0;
        std::memcpy(out, &v, 4);
        break;
    }
    case Format::R16_Uint: {
        // Clamped before the cast, since converting an out-of-range float is undefined: 70000
        // becomes 65535. Fractions are cut off, and negative values and NaN become 0.
        uint16_t v = c[0] > 0 ? uint16_t(std::min(c[0], 65535.0f)) : 0;
        std::memcpy(out, &v, 2);
        break;
    }
    default:
        break;
    }
}

}  // namespace detail

uint32_t BytesPerPixel(Format format) noexcept {
    auto* f = detail::FindFormat(format);
    return f ? f->bytes : 0;
}

bool IsDepthFormat(Format format) noexcept {
    auto* f = detail::FindFormat(format);
    return f && f->depth;
}

// Tests the numeric value rather than the table, so it also recognises sRGB formats that have no
// row there.
bool IsSrgbFormat(Format format) noexcept {
    switch (uint32_t(format)) {
    case 29: case 72: case 75: case 78: case 91: case 93: case 99: return true;
    default: return false;
    }
}

// False for depth formats as well as for unknown ones, so it is not simply the opposite of
// IsDepthFormat.
bool IsTextureFormat(Format format) noexcept {
    auto* f = detail::FindFormat(format);
    return f && !f->depth;
}

}  // namespace pex::gpu

#pragma once
// Packed pipeline-state keys and their presets.
//
// Each fixed-function state (blending, rasterization, depth and stencil,
// sampling) is a small value holding the raw enumeration values of the
// layer's description in 4 or 8 bytes. Values are compared and hashed as a
// whole, stored in command lists, and turned into state objects by the state
// caches (graphics/StateCache.hpp) on first use. Bytes are numbered in memory
// order, so byte 0 is the least significant byte of the first 32-bit word.
//
// Everything here is plain data, usable before any device exists.

#include <array>
#include <cstdint>

#include "core/Geometry.hpp"

namespace pex {

enum class BlendStatePreset : uint32_t {
    Default = 0,           // colour = src x srcAlpha + dest x (1 - srcAlpha)
    Opaque = 1,            // blending off
    Additive = 2,          // colour = src x srcAlpha + dest
    Subtractive = 3,       // colour = dest - src x srcAlpha
    Multiplicative = 4,    // colour = dest x src
    Multiplicative2X = 5,  // colour = src x dest + dest x src
};
inline constexpr std::array<uint32_t, 6> kBlendStatePresets = {
    0x22082629, 0x22082628, 0x22082229, 0x22086229, 0x22082309, 0x22082349,
};

// Blending, four bytes:
//   byte 0: bits 0-2 blend enable, bits 3-7 SrcBlend
//   byte 1: bits 0-4 DestBlend, bits 5-7 BlendOp
//   byte 2: bits 0-2 alpha-to-coverage enable, bits 3-7 SrcBlendAlpha
//   byte 3: bits 0-4 DestBlendAlpha, bits 5-7 BlendOpAlpha
struct BlendState {
    uint32_t value = kBlendStatePresets[0];

    constexpr BlendState() = default;
    constexpr explicit BlendState(uint32_t packed) : value(packed) {}
    constexpr BlendState(BlendStatePreset preset)  // NOLINT: presets convert implicitly
        : value(kBlendStatePresets[uint32_t(preset) < kBlendStatePresets.size() ? uint32_t(preset) : 0]) {}

    constexpr uint64_t bits() const { return value; }
    constexpr bool operator==(const BlendState&) const = default;
};

enum class RasterizerStatePreset : uint32_t {
    SolidCullBack = 0,
    SolidCullFront = 1,
    SolidCullNone = 2,
    WireframeCullBack = 3,
    WireframeCullFront = 4,
    WireframeCullNone = 5,
    AntialiasedLines = 6,  // solid, no culling, antialiased lines
};
inline constexpr std::array<uint8_t, 7> kRasterizerStatePresets = {15, 11, 7, 14, 10, 6, 0x47};

// Rasterization, eight bytes: byte 0 flags, bytes 1-3 zero, then the depth bias.
//   bits 0-1 FillMode (2 wireframe, 3 solid)
//   bits 2-3 CullMode (1 none, 2 front, 3 back)
//   bit 4    FrontCounterClockwise
//   bit 5    ScissorEnable
//   bits 6-7 not 0: antialiased lines without multisampling; 0: multisampling
struct RasterizerState {
    uint8_t flags = kRasterizerStatePresets[0];
    uint8_t reserved[3] = {0, 0, 0};
    int32_t depthBias = 0;

    constexpr RasterizerState() = default;
    constexpr explicit RasterizerState(uint8_t packedFlags, int32_t bias = 0) : flags(packedFlags), depthBias(bias) {}
    constexpr RasterizerState(RasterizerStatePreset preset)  // NOLINT: presets convert implicitly
        : flags(kRasterizerStatePresets[uint32_t(preset) < kRasterizerStatePresets.size() ? uint32_t(preset) : 0]) {}

    constexpr uint64_t bits() const {
        return uint64_t(flags) | uint64_t(reserved[0]) << 8 | uint64_t(reserved[1]) << 16 |
               uint64_t(reserved[2]) << 24 | uint64_t(uint32_t(depthBias)) << 32;
    }
    constexpr bool operator==(const RasterizerState&) const = default;
};

// The depth words of depth-stencil states.
enum class DepthPreset : uint32_t {
    DepthTestOff = 0,    // no test, no write
    DepthTestOnly = 1,   // test GREATER_EQUAL, no write
    DepthWriteOnly = 2,  // no test (ALWAYS), write
    DepthTestWrite = 3,  // test GREATER_EQUAL and write
};
inline constexpr std::array<uint32_t, 4> kDepthPresets = {0x00080000, 0x00070001, 0x00080101, 0x00070101};

// Depth and stencil, two 32-bit words.
//   depth word:   byte 0 DepthEnable, byte 1 DepthWriteMask, bytes 2-3 DepthFunc
//   stencil word: byte 4 bits 0-3 StencilEnable, bits 4-7 the stencil-only flag
//                 (read by the 2D renderer, not part of the description);
//                 byte 5 front StencilFunc | front StencilPassOp << 4;
//                 byte 6 front StencilFailOp | back StencilFunc << 4;
//                 byte 7 back StencilPassOp | back StencilFailOp << 4
// Depth is reversed in this engine: buffers are cleared to 0 and the test is
// GREATER_EQUAL, so the larger value wins.
struct DepthStencilState {
    uint32_t depth = kDepthPresets[0];
    uint32_t stencil = 0x11811800;

    constexpr DepthStencilState() = default;
    constexpr DepthStencilState(uint32_t depthWord, uint32_t stencilWord) : depth(depthWord), stencil(stencilWord) {}
    constexpr DepthStencilState(DepthPreset preset, uint32_t stencilWord)
        : depth(kDepthPresets[uint32_t(preset) < kDepthPresets.size() ? uint32_t(preset) : 0]), stencil(stencilWord) {}

    // The 2D renderer draws such a state with its colour-less pixel shaders.
    constexpr bool stencilOnly() const { return (stencil & 0xF0) != 0; }

    constexpr uint64_t bits() const { return uint64_t(depth) | uint64_t(stencil) << 32; }
    constexpr bool operator==(const DepthStencilState&) const = default;
};

// Stencil word `index` (0 to 3): 0 stencil off; 1 increment (wrapping),
// 2 decrement (wrapping), 3 replace, each with the stencil-only flag and the
// function ALWAYS on both faces. An index outside the table gives word 0.
uint32_t GetStencilPreset(uint32_t index);
// 0: DepthTestOff with stencil word 0; 1: DepthTestWrite with stencil word 0.
// An index outside the table gives state 0.
DepthStencilState GetDepthStencilPreset(uint32_t index);

enum class SamplerStatePreset : uint32_t {
    PointWrap = 0,
    LinearWrap = 1,
    AnisotropicWrap = 2,
    PointMirror = 3,
    LinearMirror = 4,
    AnisotropicMirror = 5,
    PointClamp = 6,
    LinearClamp = 7,
    AnisotropicClamp = 8,
};
inline constexpr std::array<uint32_t, 9> kSamplerStatePresets = {
    0x10000111, 0x10150111, 0x10550111, 0x10000222, 0x10150222, 0x10550222, 0x10000333, 0x10150333, 0x10550333,
};

// Sampling, eight bytes of which the first four are used:
//   byte 0: bits 0-3 AddressU, bits 4-7 AddressV (1 wrap, 2 mirror, 3 clamp)
//   byte 1: AddressW
//   byte 2: Filter (0x00 point, 0x15 linear, 0x55 anisotropic)
//   byte 3: MaxAnisotropy
struct SamplerState {
    static constexpr uint32_t kDefault = 0x10150111;  // LinearWrap

    uint32_t value = kDefault;
    uint32_t reserved = 0;

    constexpr SamplerState() = default;
    constexpr explicit SamplerState(uint32_t packed) : value(packed) {}
    constexpr SamplerState(SamplerStatePreset preset)  // NOLINT: presets convert implicitly
        : value(kSamplerStatePresets[uint32_t(preset) < kSamplerStatePresets.size() ? uint32_t(preset) : 0]) {}

    constexpr uint64_t bits() const { return uint64_t(value) | uint64_t(reserved) << 32; }
    constexpr bool operator==(const SamplerState&) const = default;
};

inline constexpr uint32_t kSamplerSlots2D = 8;
using SamplerStates2D = std::array<SamplerState, kSamplerSlots2D>;

// Every slot set to the default sampler (LinearWrap).
void FillDefaultSamplerStates(SamplerStates2D& samplers);

// The whole render state of the 2D renderer, as saved and restored around the
// engine's own overlay drawing.
struct RenderState2D {
    Mat3x2 transform;
    BlendState blend;
    RasterizerState rasterizer;
    DepthStencilState depthStencil;
    Rect scissor;
    SamplerStates2D vsSamplers;
    SamplerStates2D psSamplers;
    int16_t depthValue = 0;
    uint8_t stencilValue = 0;

    bool operator==(const RenderState2D&) const = default;
};

// A copy of preset 0 (the 2D default: no culling, no depth test) or 1
// (culling back faces, depth test and write, anisotropic pixel samplers in
// slots 0-3). An index outside the table gives preset 0.
RenderState2D GetRenderState2DPreset(uint32_t index);

}  // namespace pex

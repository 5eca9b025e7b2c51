#pragma once
// The formulas both 3D renderers follow, and the small conversions they share.
//
// Spaces and conventions
// - Matrices take row vectors (Math3D.hpp) and reach the shaders unchanged as
//   row_major std140 blocks; an instance's world matrix arrives as four vec4
//   rows, so a world point is x r0 + y r1 + z r2 + r3 and a world normal
//   x r0 + y r1 + z r2 (no inverse transpose: scaling is expected uniform).
// - Depth is reversed: cleared to 0, tested GREATER_EQUAL; the upper-left
//   origin makes texture row 0 the top of the picture everywhere.
//
// Colours
// - Colours given by the application are sRGB-like values; the renderers
//   light in linear space by raising red, green and blue to 2.2 (ToLinear).
//   Deferred instance colours get alpha 1, forward ones keep theirs; light,
//   ambient and fog colours are raised the same way (see each renderer for
//   what it sends unraised).
//
// G-buffer (deferred geometry pass)
// - albedo (sRGB target) = linear instance colour x texture colour; alpha 1
//   marks a pixel with geometry, the clear value 0 a pixel without.
// - depth (R32F) = distance from the camera's eye to the surface point.
// - normal (RGBA16F) = unit world-space normal in rgb.
//
// Light pass
// - Each pixel's view ray comes from the full-screen corner rays: the corner
//   (x, y) in -1..1 gives the view-space ray (x tanHalfFOV aspect,
//   y tanHalfFOV, 1), taken to world space by the transposed 3x3 of the view
//   matrix; the surface point is eye + normalize(ray) x depth.
// - A light's `direction` points from the scene towards the light: a surface
//   facing it is lit by max(dot(n, normalize(direction)), 0). The default
//   direction (0.1, 0.5, -0.9) therefore lights what the default camera sees
//   from above and in front. A zero direction stays zero and lights nothing.
// - A point light at P with attenuation (x, y, z) gives, at distance d,
//   max(dot(n, L), 0) x colour / max(x + y d + z d^2, 1e-4): an all-zero
//   attenuation gives a very bright light, never a division by zero.
// - rgb = ambient + sum of the lights; alpha = the fog amount f in 0..1.
//
// Fog (d = distance from the eye, p = the four fog parameters, h = height)
// - 0 none: f = 0.
// - 1 linear: f = clamp((d - p0) / (p1 - p0)), fog starts at p0, full at p1.
// - 2 exponential: f = 1 - exp(-p0 d).
// - 3 squared exponential: f = 1 - exp(-(p0 d)^2).
// - 4 height: exponential with density p0 x exp(-p2 max(h - p1, 0)).
// The final colour is mix(albedo x light, fog colour, f); the deferred
// finalize pass discards pixels without geometry so the background keeps its
// clear colour.

#include <cmath>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "render3d/InstanceBuffer3D.hpp"

namespace pex {

enum class LightType : int32_t { Off = 0, Directional = 1, Point = 2 };

// Defaults: the engine's default light (a white directional light).
struct Light {
    ColorF diffuse{1, 1, 1, 1};
    Vec3 attenuation{0, 0, 0};
    Vec3 direction{0.1, 0.5, -0.9};  // towards the light
    Vec3 position{0, 0, 0};
    int32_t type = int32_t(LightType::Directional);
    bool operator==(const Light&) const = default;

    // A light slot that lights nothing: everything zero, type 0.
    static constexpr Light Off() { return Light{{0, 0, 0, 0}, {}, {}, {}, 0}; }
};

struct Fog {
    ColorF color{0, 0, 0, 1};
    double param[4] = {0, 0, 0, 0};
    int32_t type = 0;  // 0 to 4, see above
    bool operator==(const Fog&) const = default;
};

// Red, green and blue raised to 2.2 (ColorF::gammaCorrected with 1 / 2.2),
// as floats, with the given alpha.
inline Float4 ToLinear(const ColorF& color, float alpha) {
    const ColorF c = color.gammaCorrected(1.0 / 2.2);
    return {float(c.r), float(c.g), float(c.b), alpha};
}

// The unit vector of v in double; zero for a zero (or non-finite) length.
inline Vec3 NormalizeOrZero(const Vec3& v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

// The light pass's aspect for the projection built with `aspect`: 1 where
// the projection takes it as 1 (0, negative or not finite, as for a
// minimised window).
inline float ViewAspect(double aspect) {
    return std::isfinite(aspect) && aspect > 0 ? float(aspect) : 1.0f;
}

}  // namespace pex

#pragma once
// 8-bit and floating-point colours.

#include <cmath>
#include <cstdint>

namespace pex {

struct ColorF;

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 0;

    constexpr Color() = default;
    constexpr Color(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_ = 255) : r(r_), g(g_), b(b_), a(a_) {}
    // Each channel, alpha too: 255 when at least 1, 0 when at most 0, else int(c * 255 + 0.5).
    Color(const ColorF& c);

    constexpr bool operator==(const Color&) const = default;
};
static_assert(sizeof(Color) == 4);

struct ColorF {
    double r = 0, g = 0, b = 0, a = 0;

    constexpr ColorF() = default;
    constexpr ColorF(double r_, double g_, double b_, double a_ = 1.0) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr ColorF(const Color& c) : r(c.r / 255.0), g(c.g / 255.0), b(c.b / 255.0), a(c.a / 255.0) {}

    // Red, green and blue raised to the power 1 / exponent (black for exponent 0); alpha kept.
    ColorF gammaCorrected(double exponent) const {
        if (exponent == 0) return {0, 0, 0, a};
        return {std::pow(r, 1.0 / exponent), std::pow(g, 1.0 / exponent), std::pow(b, 1.0 / exponent), a};
    }
    constexpr bool operator==(const ColorF&) const = default;
};

inline uint8_t ToColorChannel(double c) {
    if (c >= 1.0) return 255;
    if (c <= 0.0) return 0;
    return uint8_t(int(c * 255.0 + 0.5));
}

inline Color::Color(const ColorF& c)
    : r(ToColorChannel(c.r)), g(ToColorChannel(c.g)), b(ToColorChannel(c.b)), a(ToColorChannel(c.a)) {}

}  // namespace pex

#pragma once
// Small 2D value types.

#include <cstdint>

namespace pex {

struct Point {
    int32_t x = 0, y = 0;
    constexpr bool operator==(const Point&) const = default;
};
using Size = Point;

struct Vec2 {
    double x = 0, y = 0;
    constexpr bool operator==(const Vec2&) const = default;
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
    constexpr bool operator==(const Vec3&) const = default;
};

// Containment is half-open: [x, x + w) x [y, y + h).
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    constexpr bool contains(const Point& p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    constexpr bool operator==(const Rect&) const = default;
};

struct RectF {
    double x = 0, y = 0, w = 0, h = 0;
    constexpr bool operator==(const RectF&) const = default;
};

struct Circle {
    double x = 0, y = 0, r = 0;
    constexpr bool operator==(const Circle&) const = default;
};

// A 2D affine transform: (x, y) -> (x * _11 + y * _21 + _31, x * _12 + y * _22 + _32).
struct Mat3x2 {
    float _11 = 1, _12 = 0, _21 = 0, _22 = 1, _31 = 0, _32 = 0;
    static constexpr Mat3x2 Identity() { return {}; }
    constexpr bool operator==(const Mat3x2&) const = default;
};

}  // namespace pex

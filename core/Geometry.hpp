#pragma once
// Small 2D value types.

#include <cstdint>

namespace pex {

struct Color;
struct ColorF;
struct Rect;

// The drawing and mouse members of these types go through the engine's 2D
// renderer and input (graphics/Shapes2D.cpp, RoundRect.cpp).

struct Point {
    int32_t x = 0, y = 0;
    // Inside the rectangle: x <= px < x + w and y <= py < y + h.
    constexpr bool intersects(const Rect& rect) const;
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
    // Half-open: x <= px < x + w and y <= py < y + h.
    constexpr bool contains(const Point& p) const {
        return p.x >= x && int64_t(p.x) < int64_t(x) + w && p.y >= y && int64_t(p.y) < int64_t(y) + h;
    }
    // Filled from (x, y) to (x + w, y + h); the second form with the colours
    // of the top-left, top-right, bottom-right and bottom-left corners.
    Rect draw(const Color& color) const;
    Rect draw(const Color& topLeft, const Color& topRight, const Color& bottomRight, const Color& bottomLeft) const;
    // A frame covering `inner` pixels inside the rectangle and `outer` outside it.
    Rect drawFrame(double inner, double outer, const Color& color) const;
    // A soft shadow, moved by `offset`, grown by `spread`, fading over `blur` pixels.
    void drawShadow(const Vec2& offset, double blur, double spread, const ColorF& color) const;
    // The left button went down, is held, went up (this frame) with the
    // cursor inside; and the cursor inside alone. The button is tested first.
    bool leftClicked() const;
    bool leftPressed() const;
    bool leftReleased() const;
    bool mouseOver() const;
    constexpr bool operator==(const Rect&) const = default;
};

constexpr bool Point::intersects(const Rect& rect) const { return rect.contains(*this); }

struct RectF {
    double x = 0, y = 0, w = 0, h = 0;
    // Half-open: x <= px < x + w and y <= py < y + h.
    constexpr bool contains(const Vec2& p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
    void drawShadow(const Vec2& offset, double blur, double spread, const ColorF& color) const;
    constexpr bool operator==(const RectF&) const = default;
};

struct Circle {
    double x = 0, y = 0, r = 0;
    // A sector from `start` sweeping `angle` (radians clockwise from 12 o'clock).
    void drawPie(double start, double angle, const Color& color) const;
    constexpr bool operator==(const Circle&) const = default;
};

// A 2D affine transform: (x, y) -> (x * _11 + y * _21 + _31, x * _12 + y * _22 + _32).
struct Mat3x2 {
    float _11 = 1, _12 = 0, _21 = 0, _22 = 1, _31 = 0, _32 = 0;
    static constexpr Mat3x2 Identity() { return {}; }
    constexpr bool operator==(const Mat3x2&) const = default;
};

}  // namespace pex

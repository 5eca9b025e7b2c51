#pragma once
// Rounded rectangles and box shadows. Small corners are a nine-patch of the
// circle texture and shadows a nine-patch of the box-shadow texture; large
// corners become polygons and frames closed line strings.

#include <array>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "graphics/Polygon.hpp"
#include "graphics/Vertex2D.hpp"

namespace pex {

class Shapes2D;

struct RoundRect {
    double x = 0, y = 0, w = 0, h = 0;
    double r = 0;

    // The radius drawn: min(w / 2, h / 2, r).
    double radius() const;

    // Through the engine's 2D renderer, at its transform scale: the forms
    // below that take a recorder or a scale.
    RoundRect draw(const Color& color) const;
    void drawTopRounded(const Color& color) const;
    RoundRect drawFrame(double inner, double outer, const Color& color) const;
    Polygon asPolygon() const;
    Polygon asPolygonTopRounded() const;
    Array<Vec2> outline(double offset) const;
    Array<Vec2> outlineTopRounded(double offset) const;

    // All four corners rounded.
    RoundRect draw(Shapes2D& to, const Color& color) const;
    // Only the two top corners rounded.
    void drawTopRounded(Shapes2D& to, const Color& color) const;
    // A band from `inner` pixels inside the rounded outline to `outer` outside it.
    RoundRect drawFrame(Shapes2D& to, double inner, double outer, const Color& color) const;

    // A triangle fan over the outline; the empty polygon when the radius is
    // not positive. `scale` is the transform scale the outline is made for.
    Polygon asPolygon(float scale) const;
    Polygon asPolygonTopRounded(float scale) const;

    // The outline, clockwise from the top of the top-right corner, pushed
    // outward by `offset`; corners get more points the larger they appear.
    Array<Vec2> outline(double offset, float scale) const;
    Array<Vec2> outlineTopRounded(double offset, float scale) const;

    constexpr bool operator==(const RoundRect&) const = default;
};

// Points of a quarter of the rounded outline for a scaled radius s.
int32_t QuarterSegmentCount(double s);

// The nine-patch grid: 16 vertices, vertex 4 x row + column at
// (xs[column], ys[row]) with uv (us[column], vs[row]), and 54 indices, quad
// by quad, row by row.
VertexList2D NinePatch(const std::array<float, 4>& xs, const std::array<float, 4>& ys,
                       const std::array<float, 4>& us, const std::array<float, 4>& vs, const Color& color);

// A soft shadow of the rectangle: moved by `offset`, grown by `spread`, and
// fading out over `blur` pixels. A negative blur draws nothing.
void DrawShadow(Shapes2D& to, const RectF& rect, const Vec2& offset, double blur, double spread,
                const ColorF& color);
void DrawShadow(Shapes2D& to, const Rect& rect, const Vec2& offset, double blur, double spread,
                const ColorF& color);

}  // namespace pex

/*
 * Turns rounded rectangles and box shadows into geometry for a 2D shape recorder. The drawing
 * methods without a recorder argument use the engine's and do nothing when there is none. A fill
 * takes one of two routes: a nine-patch stretched from a texture while the scaled r is at most 64,
 * and a triangle fan over a computed outline above that. A frame strokes such an outline as a
 * thick closed line. Outlines come from a single quarter arc that MakeOutline computes and that is
 * mirrored into each rounded corner, so the runs must be appended in clockwise order to join up.
 */
#include "graphics/RoundRect.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graphics/Shapes2D.hpp"

namespace pex {

namespace {

// Texture coordinates of the four grid lines. Each outer cell spans one half of the texture, while
// the cell between stays at 0.5 and so can be stretched to any length without distorting the
// corners.
constexpr std::array<float, 4> kFullProfile = {0.0f, 0.5f, 0.5f, 1.0f};
// The bottom row repeats the middle row's profile: a hard bottom edge.
constexpr std::array<float, 4> kTopOnlyProfile = {0.0f, 0.5f, 0.5f, 0.5f};

// The arc is stored relative to a corner centre; each corner adds its own centre and flips signs
// to place it.
struct Outline {
    // The quarter arc from (0, -R) to (R, 0).
    Array<Vec2> quarter;
    double left = 0, right = 0, top = 0, bottom = 0;  // corner centres
    bool tallAsRadius = false, wideAsRadius = false;  // h / 2 == R, w / 2 == R
};

// The centres are inset by the plain radius while the arc uses R, so an offset moves the outline
// outward around fixed centres. With w = h = 20, r = 10, no offset and scale 1, the arc has 8
// points and both flags are set.
Outline MakeOutline(const RoundRect& rr, double offset, float scale) {
    const double rad = rr.radius();
    const double R = rad + offset;
    const int32_t n = QuarterSegmentCount(double(scale) * R);
    Outline o;
    o.quarter.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        // Dividing by n - 1 puts a point on both ends of the arc, so neighbouring corners are
        // joined by the straight edges alone.
        const double theta = i * (std::numbers::pi / 2) / (n - 1);
        o.quarter[size_t(i)] = {std::sin(theta) * R, -std::cos(theta) * R};
    }
    o.left = rr.x + rad;
    o.right = rr.x + rr.w - rad;
    o.top = rr.y + rad;
    o.bottom = rr.y + rr.h - rad;
    // Where the corners meet, a run's last point would repeat the next run's
    // first. The test is against R, not the corner radius.
    o.tallAsRadius = rr.h / 2 == R;
    o.wideAsRadius = rr.w / 2 == R;
    return o;
}

// Runs from the top edge to the right edge. The last point is dropped when the bottom-right run
// would start on it.
void TopRight(const Outline& o, Array<Vec2>& out) {
    const size_t n = o.quarter.size() - (o.tallAsRadius ? 1 : 0);
    for (size_t i = 0; i < n; ++i) out.push_back({o.right + o.quarter[i].x, o.top + o.quarter[i].y});
}

// Walks the arc backwards with x mirrored, from the left edge up to the top. Index 0 is skipped
// when it would land on the first point of TopRight.
void TopLeft(const Outline& o, Array<Vec2>& out) {
    const size_t end = o.wideAsRadius ? 1 : 0;
    for (size_t i = o.quarter.size(); i-- > end;) out.push_back({o.left - o.quarter[i].x, o.top + o.quarter[i].y});
}

// Joins point 0 to each following pair, which fills the shape without overlap because the outline
// is convex. 28 points give 26 triangles and 78 indices. Writing the test as i + 1 < size keeps an
// empty list from wrapping around.
Polygon FanPolygon(const RoundRect& rr, Array<Vec2> points) {
    Array<uint32_t> indices;
    for (uint32_t i = 1; i + 1 < points.size(); ++i) {
        indices.push_back(0);
        indices.push_back(i);
        indices.push_back(i + 1);
    }
    return Polygon(points, {}, indices, {rr.x, rr.y, rr.w, rr.h});
}

// With a radius of 0 the outer rows and columns collapse and the middle cell covers the whole
// rectangle, sampling only the texture's centre.
void DrawCorners(Shapes2D& to, const RoundRect& rr, const std::array<float, 4>& vs, const Color& color) {
    const double rad = rr.radius();
    const std::array<float, 4> xs = {float(rr.x), float(rr.x + rad), float(rr.x + rr.w - rad), float(rr.x + rr.w)};
    const std::array<float, 4> ys = {float(rr.y), float(rr.y + rad), float(rr.y + rr.h - rad), float(rr.y + rr.h)};
    to.addTexturedVertices(Optional<Texture>(to.circleTexture()), NinePatch(xs, ys, kFullProfile, vs, color), none,
                           none);
}

}  // namespace

// Never returns less than 3, which keeps the n - 1 divisor in MakeOutline positive. Above 12 the
// fraction is cut off: s = 100 gives 26, and the cap of 64 is reached at about s = 290.
int32_t QuarterSegmentCount(double s) {
    if (s <= 1) return 3;
    if (s <= 6) return 5;
    if (s <= 12) return 8;
    return int32_t(std::min(64.0, 0.2 * s + 6));
}

double RoundRect::radius() const { return std::min({w / 2, h / 2, r}); }

namespace {
// Falls back to 1 without an engine renderer, so outlines and polygons can still be computed.
float EngineScale() {
    Shapes2D* shapes = EngineShapes2D();
    return shapes ? shapes->scale() : 1.0f;
}
}  // namespace

RoundRect RoundRect::draw(const Color& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) draw(*shapes, color);
    return *this;
}

void RoundRect::drawTopRounded(const Color& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) drawTopRounded(*shapes, color);
}

RoundRect RoundRect::drawFrame(double inner, double outer, const Color& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) drawFrame(*shapes, inner, outer, color);
    return *this;
}

Polygon RoundRect::asPolygon() const { return asPolygon(EngineScale()); }
Polygon RoundRect::asPolygonTopRounded() const { return asPolygonTopRounded(EngineScale()); }
Array<Vec2> RoundRect::outline(double offset) const { return outline(offset, EngineScale()); }
Array<Vec2> RoundRect::outlineTopRounded(double offset) const { return outlineTopRounded(offset, EngineScale()); }

void RectF::drawShadow(const Vec2& offset, double blur, double spread, const ColorF& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) DrawShadow(*shapes, *this, offset, blur, spread, color);
}

void Rect::drawShadow(const Vec2& offset, double blur, double spread, const ColorF& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) DrawShadow(*shapes, *this, offset, blur, spread, color);
}

RoundRect RoundRect::draw(Shapes2D& to, const Color& color) const {
    // The choice uses r as given, not the clamped radius(): r = 40 is a nine-patch at scale 1 and
    // a polygon at scale 2.
    if (double(to.scale()) * r > 64)
        asPolygon(to.scale()).draw(to, color);
    else
        DrawCorners(to, *this, kFullProfile, color);
    return *this;
}

void RoundRect::drawTopRounded(Shapes2D& to, const Color& color) const {
    if (double(to.scale()) * r > 64)
        asPolygonTopRounded(to.scale()).draw(to, color);
    else
        DrawCorners(to, *this, kTopOnlyProfile, color);
}

RoundRect RoundRect::drawFrame(Shapes2D& to, double inner, double outer, const Color& color) const {
    if (w == 0 && h == 0) return *this;
    // The line runs along the middle of the band. With inner = 2 and outer = 6 the outline moves
    // out by 2 and the thickness is 8, which covers 2 inside to 6 outside.
    const Array<Vec2> points = outline((outer - inner) / 2, to.scale());
    to.addLineString(points.data(), uint32_t(points.size()), none, float(inner + outer), color, true);
    return *this;
}

Polygon RoundRect::asPolygon(float scale) const {
    if (radius() <= 0) return Polygon();
    return FanPolygon(*this, outline(0, scale));
}

Polygon RoundRect::asPolygonTopRounded(float scale) const {
    if (radius() <= 0) return Polygon();
    return FanPolygon(*this, outlineTopRounded(0, scale));
}

// Each corner contributes n points, less one where it would meet the next corner. A circle with n
// = 8 therefore has 4 x 7 = 28 points, while a 100 x 40 rectangle with r = 10 keeps all 32.
Array<Vec2> RoundRect::outline(double offset, float scale) const {
    const Outline o = MakeOutline(*this, offset, scale);
    const size_t n = o.quarter.size();
    Array<Vec2> out;
    out.reserve(4 * n);
    TopRight(o, out);
    // Bottom right, downward through the quarter.
    for (size_t i = n; i-- > (o.wideAsRadius ? 1 : 0);)
        out.push_back({o.right + o.quarter[i].x, o.bottom - o.quarter[i].y});
    // Bottom left, upward.
    for (size_t i = 0; i < n - (o.tallAsRadius ? 1 : 0); ++i)
        out.push_back({o.left - o.quarter[i].x, o.bottom - o.quarter[i].y});
    TopLeft(o, out);
    return out;
}

Array<Vec2> RoundRect::outlineTopRounded(double offset, float scale) const {
    const Outline o = MakeOutline(*this, offset, scale);
    Array<Vec2> out;
    out.reserve(2 * o.quarter.size() + 2);
    TopRight(o, out);
    // The two square corners stand in for the bottom arcs, right before left to stay clockwise.
    out.push_back({x + w, y + h});
    out.push_back({x, y + h});
    TopLeft(o, out);
    return out;
}

VertexList2D NinePatch(const std::array<float, 4>& xs, const std::array<float, 4>& ys,
                       const std::array<float, 4>& us, const std::array<float, 4>& vs, const Color& color) {
    VertexList2D list;
    list.vertices.reserve(16);
    for (size_t row = 0; row < 4; ++row)
        for (size_t column = 0; column < 4; ++column)
            list.vertices.push_back({xs[column], ys[row], us[column], vs[row], color});
    list.indices.reserve(54);
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t column = 0; column < 3; ++column) {
            // k is the cell's top-left vertex. Row 1, column 2 gives k = 6 and the triangles 6, 7,
            // 10 and 10, 7, 11, which share a diagonal and wind the same way.
            const uint32_t k = 4 * row + column;
            list.indices.insert(list.indices.end(), {k, k + 1, k + 4, k + 4, k + 1, k + 5});
        }
    }
    return list;
}

void DrawShadow(Shapes2D& to, const RectF& rect, const Vec2& offset, double blur, double spread,
                const ColorF& color) {
    if (blur < 0) return;
    // Half of the blur falls outside the spread rectangle and half inside. Blur 10 and spread 2
    // give e = 7, so the fade starts 7 pixels outside the original edge and ends 3 pixels inside
    // it.
    const double e = blur * 0.5 + spread;
    const double left = rect.x + offset.x - e;
    const double top = rect.y + offset.y - e;
    const double W = rect.w + 2 * e;
    const double H = rect.h + 2 * e;
    // Limiting the border to half the size keeps the inner grid lines from crossing when the blur
    // is wider than the shadow.
    const double c = std::min({W / 2, H / 2, blur});
    const std::array<float, 4> xs = {float(left), float(left + c), float(left + W - c), float(left + W)};
    const std::array<float, 4> ys = {float(top), float(top + c), float(top + H - c), float(top + H)};
    to.addTexturedVertices(Optional<Texture>(to.boxShadowTexture()),
                           NinePatch(xs, ys, kFullProfile, kFullProfile, Color(color)), none, none);
}

void DrawShadow(Shapes2D& to, const Rect& rect, const Vec2& offset, double blur, double spread,
                const ColorF& color) {
    DrawShadow(to, RectF{double(rect.x), double(rect.y), double(rect.w), double(rect.h)}, offset, blur, spread,
               color);
}

}  // namespace pex

/*
 * Turns lines, rectangles, curves, polygons and vertex lists into triangles for a shared vertex
 * batch. A method that builds geometry checks its input, reserves room in the batch, fills in the
 * vertices and indices, binds a texture if it has one, and pushes one draw; a refused reservation
 * ends it before that draw. Full circles and ellipses share a fan or a ring builder, and both
 * polygon forms share one template. The last part lets Rect, Line and Circle draw through the
 * engine's renderer, which does nothing when there is none, and tests Rect against the mouse.
 */
#include "graphics/Shapes2D.hpp"

#include <algorithm>
#include <cmath>

#include "core/Engine.hpp"
#include "core/Key.hpp"
#include "core/Logger.hpp"
#include "core/Mouse.hpp"
#include "core/OnceIds.hpp"
#include "graphics/Renderer2D.hpp"

namespace pex {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// Ids of the one-time log lines of this file.

Float2 operator+(const Float2& a, const Float2& b) { return {a.x + b.x, a.y + b.y}; }
Float2 operator-(const Float2& a, const Float2& b) { return {a.x - b.x, a.y - b.y}; }
Float2 operator*(const Float2& a, float s) { return {a.x * s, a.y * s}; }
float Dot(const Float2& a, const Float2& b) { return a.x * b.x + a.y * b.y; }
float DistanceSquared(const Float2& a, const Float2& b) { return Dot(a - b, a - b); }
// A plain division: the zero vector gives NaN, which the line string's
// U-turn handling relies on.
Float2 Normalize(const Float2& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    return {v.x / length, v.y / length};
}
// The left normal (-y, x).
Float2 Perp(const Float2& v) { return {-v.y, v.x}; }
Float2 ToFloat2(const Vec2& v) { return {float(v.x), float(v.y)}; }

// Untextured shapes leave u and v at 0; the braces follow the field order x, y, u, v, colour.
Vertex2D MakeVertex(float x, float y, const Color& color, float u = 0, float v = 0) { return {x, y, u, v, color}; }

// The rim point at angle theta (radians counter-clockwise from 3 o'clock, in
// float); cosine and sine in double.
Float2 RimPoint(const Float2& c, float theta, float rx, float ry) {
    const float cs = float(std::cos(double(theta)));
    const float sn = float(std::sin(double(theta)));
    // The sine is subtracted because y grows downward: theta = pi/2 gives (c.x, c.y - ry), the top
    // of the rim.
    return {c.x + cs * rx, c.y - sn * ry};
}

// Two triangles, (0, 1, 2) and (2, 1, 3), share the edge 1-2. The four vertices must therefore be
// stored in a Z pattern (top-left, top-right, bottom-left, bottom-right); in rotating order the
// triangles would overlap and leave a gap.
void WriteQuadIndices(uint32_t* indices, uint32_t b) {
    indices[0] = b;
    indices[1] = b + 1;
    indices[2] = b + 2;
    indices[3] = b + 2;
    indices[4] = b + 1;
    indices[5] = b + 3;
}

// An empty list passes; with a limit of 0 a single index is enough to fail.
bool IndicesBelow(const uint32_t* indices, size_t count, size_t limit) {
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= limit) return false;
    return true;
}

}  // namespace

// A radius of 0 gives 18 segments and 64 gives 32 (14.4 + 18 = 32.4, truncated). The cap of 255 is
// reached from a radius of about 1053 and also keeps the conversion to int32_t in range for huge
// radii.
int32_t CircleSegmentCount(float s) { return int32_t(std::min(255.0f, 0.225f * s + 18.0f)); }

int32_t SteppedSegmentCount(float s) {
    // Zero and negative radii end here too, so the result is at least 4 and callers can divide by
    // n or n - 1.
    if (s <= 1.0f) return 4;
    if (s <= 6.0f) return 7;
    if (s <= 8.0f) return 11;
    return CircleSegmentCount(s);
}

int32_t PieSegmentCount(float s, float a) {
    // The count shrinks only for sweeps below half a turn. With s = 100 the stepped rule gives 40,
    // and a quarter turn scales it by 0.5 to 20. The floor of 3 rim points leaves a pie at least
    // two triangles.
    return int32_t(std::max(3.0f, float(SteppedSegmentCount(s)) * std::min(1.0f, 2.0f * std::abs(a) / kTwoPi)));
}

Shapes2D::Shapes2D(Renderer2DBatch& batch, Renderer2DCommandList& commands, const Texture& circleTexture,
                   const Texture& boxShadowTexture, TextureFormatSource formatOf)
    : batch_(batch),
      commands_(commands),
      circleTexture_(circleTexture),
      boxShadowTexture_(boxShadowTexture),
      formatOf_(formatOf) {}

PSKind2D Shapes2D::texturedKind(const Texture& texture) const {
    // The function pointer, when given, takes precedence over the format the texture reports
    // itself.
    const TextureFormat format = formatOf_ ? formatOf_(texture) : texture.format();
    return format == TextureFormats::A8_Unorm ? PSKind2D::Font : PSKind2D::Textured;
}

bool Shapes2D::addTriangleColors(const Triangle& t, const Color& c0, const Color& c1, const Color& c2) {
    Renderer2DBatch::Reservation r;
    // The reservation supplies both the memory to write to and baseVertex, so it has to come
    // before everything else.
    if (!batch_.reserve(3, 3, commands_, r)) return false;
    r.vertices[0] = MakeVertex(float(t.p0.x), float(t.p0.y), c0);
    r.vertices[1] = MakeVertex(float(t.p1.x), float(t.p1.y), c1);
    r.vertices[2] = MakeVertex(float(t.p2.x), float(t.p2.y), c2);
    // The batch is shared by many shapes, so indices count from the first vertex of this
    // reservation, not from 0.
    r.indices[0] = r.baseVertex;
    r.indices[1] = r.baseVertex + 1;
    r.indices[2] = r.baseVertex + 2;
    commands_.pushDraw(3, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addTriangle(const Triangle& triangle, const Color& color) {
    return addTriangleColors(triangle, color, color, color);
}

bool Shapes2D::addLine(const Float2& begin, const Float2& end, float thickness, const Color& beginColor,
                       const Color& endColor) {
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(4, 6, commands_, r)) return false;
    // For a line from (0, 0) to (10, 0) with thickness 2, d = (1, 0), n = (0, 1) and h = 1. The
    // corners become (-1, -1), (-1, 1), (11, -1) and (11, 1): the d * h terms make the square
    // caps, the n * h terms the width.
    const Float2 d = Normalize(end - begin);
    const Float2 n = Perp(d);
    const float h = thickness * 0.5f;
    const Float2 v0 = begin - d * h - n * h;
    const Float2 v1 = begin - d * h + n * h;
    const Float2 v2 = end + d * h - n * h;
    const Float2 v3 = end + d * h + n * h;
    r.vertices[0] = MakeVertex(v0.x, v0.y, beginColor);
    r.vertices[1] = MakeVertex(v1.x, v1.y, beginColor);
    r.vertices[2] = MakeVertex(v2.x, v2.y, endColor);
    r.vertices[3] = MakeVertex(v3.x, v3.y, endColor);
    WriteQuadIndices(r.indices, r.baseVertex);
    commands_.pushDraw(6, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addRectColors(const FloatRect& rect, const Color& topLeft, const Color& topRight,
                             const Color& bottomRight, const Color& bottomLeft) {
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(4, 6, commands_, r)) return false;
    r.vertices[0] = MakeVertex(rect.left, rect.top, topLeft);
    r.vertices[1] = MakeVertex(rect.right, rect.top, topRight);
    // The bottom-left corner is stored before the bottom-right one, unlike the parameter order,
    // because WriteQuadIndices expects the Z pattern.
    r.vertices[2] = MakeVertex(rect.left, rect.bottom, bottomLeft);
    r.vertices[3] = MakeVertex(rect.right, rect.bottom, bottomRight);
    WriteQuadIndices(r.indices, r.baseVertex);
    commands_.pushDraw(6, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addRect(const FloatRect& rect, const Color& color) {
    return addRectColors(rect, color, color, color, color);
}

bool Shapes2D::addRectFrame(const FloatRect& rect, float t, const Color& color) {
    // Six indices a side, in the order left, top, right, bottom. Even vertices are outer corners
    // and odd ones inner corners, so this table and the vertex order below must change together.
    static constexpr uint32_t kFrameIndices[24] = {0, 1, 2, 3, 2, 1, 0, 4, 1, 5, 1, 4,
                                                   5, 4, 7, 6, 7, 4, 3, 7, 2, 6, 2, 7};
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(8, 24, commands_, r)) return false;
    // The inner corners stay on the rectangle and the outer ones move out by t: edges 10 and 20
    // with t = 2 give a frame from 8 to 22.
    r.vertices[0] = MakeVertex(rect.left - t, rect.top - t, color);
    r.vertices[1] = MakeVertex(rect.left, rect.top, color);
    r.vertices[2] = MakeVertex(rect.left - t, rect.bottom + t, color);
    r.vertices[3] = MakeVertex(rect.left, rect.bottom, color);
    r.vertices[4] = MakeVertex(rect.right + t, rect.top - t, color);
    r.vertices[5] = MakeVertex(rect.right, rect.top, color);
    r.vertices[6] = MakeVertex(rect.right + t, rect.bottom + t, color);
    r.vertices[7] = MakeVertex(rect.right, rect.bottom, color);
    for (uint32_t i = 0; i < 24; ++i) r.indices[i] = r.baseVertex + kFrameIndices[i];
    commands_.pushDraw(24, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addCircle(const Float2& center, float r, int32_t mode, const Color& color) {
    const float s = scale() * std::abs(r);
    // The limit applies to the radius on screen: r = 40 is textured at scale 1 (40) but built from
    // triangles at scale 2 (80). A mode that is neither kCircleAuto nor kCircleTextured gives
    // triangles at every size.
    if ((mode == kCircleAuto && s <= 64.0f) || mode == kCircleTextured)
        return addCircleTextured(center, std::abs(r), color);
    // The sign of r may stay here: a negative radius puts each rim point on the opposite side of
    // the centre, which is still on the same circle.
    return addRimShape(center, r, r, CircleSegmentCount(s), color);
}

// Builds a triangle fan: vertex 0 is the centre, vertices 1 to n the rim, and each of the n
// triangles joins two neighbouring rim points to the centre. Different rx and ry make it an
// ellipse.
bool Shapes2D::addRimShape(const Float2& center, float rx, float ry, int32_t n, const Color& color) {
    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(uint32_t(n) + 1, 3 * uint32_t(n), commands_, res)) return false;
    res.vertices[0] = MakeVertex(center.x, center.y, color);
    const float step = kTwoPi / float(n);
    for (int32_t i = 1; i <= n; ++i) {
        const Float2 p = RimPoint(center, float(i - 1) * step, rx, ry);
        res.vertices[i] = MakeVertex(p.x, p.y, color);
    }
    const uint32_t b = res.baseVertex;
    for (int32_t i = 0; i < n; ++i) {
        res.indices[3 * i] = b + 1 + uint32_t(i);
        res.indices[3 * i + 1] = b;
        // The modulo closes the fan: with n = 18 the last triangle uses rim vertices 18 and 1.
        res.indices[3 * i + 2] = b + 1 + uint32_t((i + 1) % n);
    }
    commands_.pushDraw(3 * uint32_t(n), VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addCircleTextured(const Float2& c, float r, const Color& color) {
    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(4, 6, commands_, res)) return false;
    // The corners span the whole texture, 0 to 1 both ways, so the round outline comes from the
    // texture and not from the geometry.
    res.vertices[0] = MakeVertex(c.x - r, c.y - r, color, 0, 0);
    res.vertices[1] = MakeVertex(c.x + r, c.y - r, color, 1, 0);
    res.vertices[2] = MakeVertex(c.x - r, c.y + r, color, 0, 1);
    res.vertices[3] = MakeVertex(c.x + r, c.y + r, color, 1, 1);
    WriteQuadIndices(res.indices, res.baseVertex);
    // The texture is bound before the draw that samples it, and only after the reservation
    // succeeded, so a refused circle does not reach this binding.
    commands_.setPSTexture(0, circleTexture_);
    commands_.pushDraw(6, VSKind2D::Sprite, PSKind2D::Textured);
    return true;
}

// Builds a closed band of n quads between two rims. Each angle yields a pair of vertices, inner at
// 2i and outer at 2i + 1, and each quad joins one pair to the next.
bool Shapes2D::addRing(const Float2& center, float rx, float ry, float t, int32_t n, const Color& color) {
    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(2 * uint32_t(n), 6 * uint32_t(n), commands_, res)) return false;
    const float step = kTwoPi / float(n);
    for (int32_t i = 0; i < n; ++i) {
        // The first pair lies one step before 3 o'clock. As the ring is closed, this only shifts
        // where the vertices begin.
        const float theta = float(i - 1) * step;
        const Float2 inner = RimPoint(center, theta, rx, ry);
        const Float2 outer = RimPoint(center, theta, rx + t, ry + t);
        res.vertices[2 * i] = MakeVertex(inner.x, inner.y, color);
        res.vertices[2 * i + 1] = MakeVertex(outer.x, outer.y, color);
    }
    const uint32_t b = res.baseVertex;
    // Number of vertices, used as the modulus that joins the last quad to the first pair: with n =
    // 4 the last quad has k = 6 and uses 6, 7, 0 and 0, 7, 1.
    const uint32_t c = 2 * uint32_t(n);
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        const uint32_t k = 2 * i;
        uint32_t* idx = res.indices + 6 * i;
        idx[0] = b + k;
        idx[1] = b + k + 1;
        idx[2] = b + (k + 2) % c;
        idx[3] = b + (k + 2) % c;
        idx[4] = b + k + 1;
        idx[5] = b + (k + 3) % c;
    }
    commands_.pushDraw(6 * uint32_t(n), VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addCircleFrame(const Float2& center, float r, float t, const Color& color) {
    // The outer radius r + t sets the segment count, so the wider rim of a frame with positive t
    // is the one kept smooth.
    return addRing(center, r, r, t, SteppedSegmentCount(scale() * (r + t)), color);
}

bool Shapes2D::addCirclePie(const Float2& center, float r, float start, float angle, const Color& color) {
    if (angle == 0.0f) return false;
    // Beyond a full turn the sector would cover itself again; the sign is kept and gives the
    // direction of the sweep.
    const float a = std::clamp(angle, -kTwoPi, kTwoPi);
    const int32_t n = PieSegmentCount(scale() * r, a);
    Renderer2DBatch::Reservation res;
    // The n rim points include both ends of the sweep, so they span n - 1 triangles; the extra
    // vertex is the centre.
    if (!batch_.reserve(uint32_t(n) + 1, 3 * uint32_t(n - 1), commands_, res)) return false;
    res.vertices[0] = MakeVertex(center.x, center.y, color);
    // The rim runs from the screen angle start + a back to start.
    const float theta0 = kHalfPi - (start + a);
    const float step = kTwoPi / float(n - 1);
    // Scales the full-turn step to the sweep, so the last point lies exactly a beyond theta0. With
    // start = 0 and angle = pi/2, theta runs from 0 (3 o'clock) to pi/2 (12 o'clock), which is the
    // first quarter clockwise from the top.
    const float sweep = a / kTwoPi;
    for (int32_t i = 1; i <= n; ++i) {
        const Float2 p = RimPoint(center, float(i - 1) * step * sweep + theta0, r, r);
        res.vertices[i] = MakeVertex(p.x, p.y, color);
    }
    const uint32_t b = res.baseVertex;
    // No modulo here, unlike addRimShape: the fan stays open between its last and first rim
    // points.
    for (uint32_t j = 0; j + 1 < uint32_t(n); ++j) {
        res.indices[3 * j] = b + 1 + j;
        res.indices[3 * j + 1] = b;
        res.indices[3 * j + 2] = b + 2 + j;
    }
    commands_.pushDraw(3 * uint32_t(n - 1), VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addCircleArc(const Float2& center, float r, float start, float angle, float t, const Color& color) {
    const float a = std::clamp(angle, -kTwoPi, kTwoPi);
    // The count does not shrink with the angle as it does for a pie, so a short arc gets as many
    // points as a full one. It is at least 4, which keeps n - 1 above zero.
    const int32_t n = SteppedSegmentCount(scale() * (r + t));
    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(2 * uint32_t(n), 6 * uint32_t(n - 1), commands_, res)) return false;
    const float step = kTwoPi / float(n - 1);
    const float sweep = a / kTwoPi;
    for (int32_t i = 0; i < n; ++i) {
        const float theta = float(i) * step * sweep + kHalfPi - (start + a);
        const Float2 inner = RimPoint(center, theta, r, r);
        const Float2 outer = RimPoint(center, theta, r + t, r + t);
        res.vertices[2 * i] = MakeVertex(inner.x, inner.y, color);
        res.vertices[2 * i + 1] = MakeVertex(outer.x, outer.y, color);
    }
    const uint32_t b = res.baseVertex;
    // Quad j takes the pairs j and j + 1, that is vertices 2j to 2j + 3, which already lie in the
    // order WriteQuadIndices needs. There are n - 1 quads, as the band does not close.
    for (uint32_t j = 0; j + 1 < uint32_t(n); ++j) WriteQuadIndices(res.indices + 6 * j, b + 2 * j);
    commands_.pushDraw(6 * uint32_t(n - 1), VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addEllipse(const Float2& center, float rx, float ry, const Color& color) {
    // The larger half-axis decides the count, so the long side of a flat ellipse is not too
    // coarse.
    return addRimShape(center, rx, ry, CircleSegmentCount(scale() * std::max(std::abs(rx), std::abs(ry))), color);
}

bool Shapes2D::addEllipseFrame(const Float2& center, float rx, float ry, float t, const Color& color) {
    const int32_t n = SteppedSegmentCount(scale() * std::max(std::abs(rx + t), std::abs(ry + t)));
    return addRing(center, rx, ry, t, n, color);
}

bool Shapes2D::addQuadColors(const FloatQuad& q, const Color& c0, const Color& c1, const Color& c2,
                             const Color& c3) {
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(4, 6, commands_, r)) return false;
    r.vertices[0] = MakeVertex(q.p0.x, q.p0.y, c0);
    r.vertices[1] = MakeVertex(q.p1.x, q.p1.y, c1);
    // The corners come in clockwise order, so p3 is stored before p2 to make the Z pattern of
    // WriteQuadIndices.
    r.vertices[2] = MakeVertex(q.p3.x, q.p3.y, c3);
    r.vertices[3] = MakeVertex(q.p2.x, q.p2.y, c2);
    WriteQuadIndices(r.indices, r.baseVertex);
    commands_.pushDraw(6, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addQuad(const FloatQuad& quad, const Color& color) {
    return addQuadColors(quad, color, color, color, color);
}

// Works in three passes: cleaned_ receives the points without near-duplicates, joined_ adds the
// extra points at sharp corners, and the last pass places two vertices beside each point of
// joined_ and links them with quads. Both arrays belong to the object, so calls on one Shapes2D
// must not overlap.
bool Shapes2D::addLineString(const Vec2* points, uint32_t count, const Optional<Float2>& offset, float thickness,
                             const Color& color, bool closed) {
    if (!points || count < 2) return false;
    // T shrinks as the scale grows, to keep its size on screen. The cleaning compares it with
    // squared distances: at scale 1 it is 0.01, so the limit there is a distance of 0.1.
    const float T = float(0.01 / double(scale()));

    // Points closer than T to the previous one are dropped. The distance is
    // measured to the previous point as given, not to the last one kept.
    Array<Float2>& P = cleaned_;
    P.clear();
    P.push_back(ToFloat2(points[0]));
    for (uint32_t i = 1; i + 1 < count; ++i) {
        const Float2 p = ToFloat2(points[i]);
        // At scale 1, points at x = 0, 0.06, 0.12 and 0.18 lose all but the first: each step
        // squared is 0.0036, although the last lies 0.18 from the start.
        if (DistanceSquared(p, ToFloat2(points[i - 1])) >= T) P.push_back(p);
    }
    const Float2 last = ToFloat2(points[count - 1]);
    if (DistanceSquared(last, ToFloat2(points[count - 2])) >= T) P.push_back(last);
    // In a closed string a last point that repeats the first would leave a closing edge without
    // length, and so without a direction.
    if (closed && P.size() >= 2 && DistanceSquared(P.back(), P[0]) <= T) P.pop_back();
    // The cleaning can leave a single point, which has no direction to draw along; the unsigned pn
    // - 2 below also relies on at least two.
    if (P.size() < 2) return false;
    const uint32_t pn = uint32_t(P.size());

    // A sharp corner gets one extra point just beside it, so the mitre there
    // stays short. In a 180-degree turn t1 + t2 is the zero vector, its
    // normalisation NaN, both comparisons fail and the point is set off
    // sideways instead.
    Array<Float2>& Q = joined_;
    Q.clear();
    auto sharpCorner = [T](const Float2& pred, const Float2& p, const Float2& succ, bool forward,
                           Float2& extra) -> bool {
        const Float2 u1 = Normalize(pred - p), u2 = Normalize(succ - p);
        // The dot product is the cosine of the angle between the two segments at p, so only
        // corners narrower than about 57 degrees count as sharp.
        if (!(Dot(u1, u2) > 0.55f)) return false;
        const Float2 t1 = Normalize(p - pred), t2 = Normalize(succ - p);
        const Float2 b = Normalize(t1 + t2);
        const float side = Dot(succ - p, b);
        if (side >= 0.0f) {
            // The short step along b, the mean of both travel directions, splits one hard turn
            // into two of about half the size: 170 degrees become two of roughly 85.
            extra = forward ? p + b * T : p - b * T;
        } else if (side < 0.0f) {
            extra = forward ? p - b * T : p + b * T;
        } else {
            const Float2 n1 = Perp(t1);
            extra = forward ? p + n1 * 0.001f : p - n1 * 0.001f;
        }
        return true;
    };
    Q.push_back(P[0]);
    // The ends of an open string are not corners. With four points, an open string handles points
    // 1 and 2, a closed one 1 to 3, and the closed corner at P[0] follows after the loop.
    const uint32_t lastCorner = closed ? pn - 1 : pn - 2;
    for (uint32_t j = 1; j <= lastCorner; ++j) {
        const Float2& succ = j + 1 < pn ? P[j + 1] : P[0];
        Q.push_back(P[j]);
        Float2 extra;
        if (sharpCorner(P[j - 1], P[j], succ, true, extra)) Q.push_back(extra);
    }
    if (!closed) {
        Q.push_back(P[pn - 1]);
    } else {
        Float2 extra;
        // This extra point goes to the end of Q, so it comes before P[0] on the way round. That is
        // why forward is false and it is set behind the corner instead of beyond it.
        if (sharpCorner(P[pn - 1], P[0], P[1], false, extra)) Q.push_back(extra);
    }

    // Each point takes two vertices. Testing before the narrowing to uint32_t also keeps 2 * m and
    // 6 * e from overflowing.
    if (Q.size() > Renderer2DBatch::kMaxSubBatchVertices / 2) return false;
    const uint32_t m = uint32_t(Q.size());
    const uint32_t e = closed ? m : m - 1;
    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(2 * m, 6 * e, commands_, res)) return false;

    // Two vertices a point: right-hand, then left-hand of the direction.
    const float h = thickness * 0.5f;
    const Float2 shift = offset ? *offset : Float2{};
    for (uint32_t k = 0; k < m; ++k) {
        const Float2& p = Q[k];
        Float2 right, left;
        // The ends of an open string have one neighbour and are cut straight across at the point,
        // without the half-thickness extension of addLine.
        if (!closed && (k == 0 || k == m - 1)) {
            const Float2 d = k == 0 ? Normalize(Q[1] - Q[0]) : Normalize(Q[m - 1] - Q[m - 2]);
            const Float2 n = Perp(d);
            right = p - n * h;
            left = p + n * h;
        } else {
            // Adding m before subtracting keeps the unsigned index from wrapping: k = 0 gives m -
            // 1.
            const Float2& prev = Q[(k + m - 1) % m];
            const Float2& next = Q[(k + 1) % m];
            const Float2 t1 = Normalize(p - prev), t2 = Normalize(next - p);
            const Float2 mitre = Perp(Normalize(t1 + t2));
            // Dividing by the cosine of half the turn keeps the band equally wide through the
            // corner. With h = 1 and a 90-degree turn, the dot product is 0.707 and len 1.414. It
            // grows fast as the turn nears 180 degrees, hence the extra points above.
            const float len = h / Dot(mitre, Perp(t1));
            right = p - mitre * len;
            left = p + mitre * len;
        }
        // The offset is applied to the finished vertices, so cleaning and corner detection work on
        // the points as given.
        if (offset) {
            right = right + shift;
            left = left + shift;
        }
        res.vertices[2 * k] = MakeVertex(right.x, right.y, color);
        res.vertices[2 * k + 1] = MakeVertex(left.x, left.y, color);
    }
    const uint32_t b = res.baseVertex;
    const uint32_t c = 2 * m;
    for (uint32_t i = 0; i < e; ++i) {
        const uint32_t k = 2 * i;
        uint32_t* idx = res.indices + 6 * i;
        // The modulo matters only for a closed string, whose last quad returns to vertices 0 and
        // 1. In an open one the highest index is 2m - 1, below c.
        idx[0] = b + k % c;
        idx[1] = b + (k + 1) % c;
        idx[2] = b + (k + 2) % c;
        idx[3] = b + (k + 2) % c;
        idx[4] = b + (k + 1) % c;
        idx[5] = b + (k + 3) % c;
    }
    commands_.pushDraw(6 * e, VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

// The shared body of both polygon forms; pointAt hides whether the points are held by value or by
// pointer. Callers must have limited pointCount to kMaxSubBatchVertices before narrowing it to
// uint32_t.
template <class PointAt>
bool Shapes2D::addPolygonPoints(uint32_t pointCount, PointAt pointAt, const Optional<Float2>& offset,
                                const Array<uint32_t>& indices, std::span<const Color> colors, int32_t colorMode) {
    // The indices and the colours come from the caller: a triangle naming a
    // point that does not exist, or a colour array shorter than the points,
    // would read outside the arrays (here or on the GPU).
    if (!IndicesBelow(indices.data(), indices.size(), pointCount)) {
        Logger::WriteOnce(LogLevel::fail, kOnceBadPolygonIndex,
                          u"ポリゴンのインデックスが頂点の数を超えているため、描画しませんでした。");
        return false;
    }
    // One colour is enough for kSingleColor; any other mode needs one a point, so 5 points with 4
    // colours are refused.
    const size_t colorsNeeded = colorMode == kSingleColor ? 1 : pointCount;
    if (colors.size() < colorsNeeded) {
        Logger::WriteOnce(LogLevel::fail, kOnceShortColorArray,
                          u"ポリゴンの色の数が頂点の数より少ないため、描画しませんでした。");
        return false;
    }
    // Tested on the size_t value, before the casts to uint32_t below could cut it.
    if (indices.size() > Renderer2DBatch::kMaxSubBatchIndices) return false;

    Renderer2DBatch::Reservation res;
    if (!batch_.reserve(pointCount, uint32_t(indices.size()), commands_, res)) return false;
    for (uint32_t i = 0; i < pointCount; ++i) {
        const Vec2& p = pointAt(i);
        float x = float(p.x), y = float(p.y);
        if (offset) {
            x += offset->x;
            y += offset->y;
        }
        res.vertices[i] = MakeVertex(x, y, colorMode == kSingleColor ? colors[0] : colors[i]);
    }
    for (size_t i = 0; i < indices.size(); ++i) res.indices[i] = res.baseVertex + indices[i];
    commands_.pushDraw(uint32_t(indices.size()), VSKind2D::Sprite, PSKind2D::Shape);
    return true;
}

bool Shapes2D::addPolygonIndirect(const Array<const Vec2*>& points, const Optional<Float2>& offset,
                                  const Array<uint32_t>& indices, std::span<const Color> colors,
                                  int32_t colorMode) {
    if (points.size() > Renderer2DBatch::kMaxSubBatchVertices) return false;
    // Every pointer is tested before the first is dereferenced, so one null entry rejects the
    // whole polygon instead of leaving it half written.
    for (const Vec2* p : points)
        if (!p) return false;
    return addPolygonPoints(
        uint32_t(points.size()), [&](uint32_t i) -> const Vec2& { return *points[i]; }, offset, indices, colors,
        colorMode);
}

bool Shapes2D::addPolygon(const Array<Vec2>& points, const Optional<Float2>& offset, const Array<uint32_t>& indices,
                          std::span<const Color> colors, int32_t colorMode) {
    if (points.size() > Renderer2DBatch::kMaxSubBatchVertices) return false;
    return addPolygonPoints(
        uint32_t(points.size()), [&](uint32_t i) -> const Vec2& { return points[i]; }, offset, indices, colors,
        colorMode);
}

bool Shapes2D::addTexturedQuad(const Texture& texture, const FloatQuad& q, const FloatRect& uv, const Color& color) {
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(4, 6, commands_, r)) return false;
    r.vertices[0] = MakeVertex(q.p0.x, q.p0.y, color, uv.left, uv.top);
    r.vertices[1] = MakeVertex(q.p1.x, q.p1.y, color, uv.right, uv.top);
    // p3 is the bottom-left corner, so it takes the left and bottom texture coordinates; corner
    // and coordinates must move together if this order changes.
    r.vertices[2] = MakeVertex(q.p3.x, q.p3.y, color, uv.left, uv.bottom);
    r.vertices[3] = MakeVertex(q.p2.x, q.p2.y, color, uv.right, uv.bottom);
    WriteQuadIndices(r.indices, r.baseVertex);
    commands_.setPSTexture(0, texture);
    commands_.pushDraw(6, VSKind2D::Sprite, texturedKind(texture));
    return true;
}

bool Shapes2D::addTexturedRect(const Texture& texture, const FloatRect& rect, const FloatRect& uv,
                               const Color& color) {
    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(4, 6, commands_, r)) return false;
    r.vertices[0] = MakeVertex(rect.left, rect.top, color, uv.left, uv.top);
    r.vertices[1] = MakeVertex(rect.right, rect.top, color, uv.right, uv.top);
    r.vertices[2] = MakeVertex(rect.left, rect.bottom, color, uv.left, uv.bottom);
    r.vertices[3] = MakeVertex(rect.right, rect.bottom, color, uv.right, uv.bottom);
    WriteQuadIndices(r.indices, r.baseVertex);
    commands_.setPSTexture(0, texture);
    commands_.pushDraw(6, VSKind2D::Sprite, texturedKind(texture));
    return true;
}

bool Shapes2D::addTexturedVerticesRange(const Optional<Texture>& texture, const VertexList2D& list,
                                        uint32_t firstIndex, uint32_t indexCount, const Optional<Float2>& offset,
                                        const Optional<Color>& color) {
    // A start at or past the end draws nothing. This test must precede the subtraction below,
    // which would otherwise wrap around.
    const size_t total = list.indices.size();
    if (total == 0 || firstIndex >= total) return false;
    // With 12 indices, firstIndex = 6 and indexCount = 10, only the 6 remaining ones are drawn.
    const size_t count = std::min<size_t>(indexCount, total - firstIndex);
    const uint32_t* source = list.indices.data() + firstIndex;
    // Only the indices of the chosen range are checked; the rest of the list is never read.
    if (!IndicesBelow(source, count, list.vertices.size())) {
        Logger::WriteOnce(LogLevel::fail, kOnceBadVertexListIndex,
                          u"頂点リストのインデックスが頂点の数を超えているため、描画しませんでした。");
        return false;
    }
    if (list.vertices.size() > Renderer2DBatch::kMaxSubBatchVertices ||
        count > Renderer2DBatch::kMaxSubBatchIndices)
        return false;

    Renderer2DBatch::Reservation r;
    if (!batch_.reserve(uint32_t(list.vertices.size()), uint32_t(count), commands_, r)) return false;
    // Even a short range copies the whole vertex list, since its indices keep the numbering of the
    // list. The vertex limit above therefore applies to the full list too.
    for (size_t i = 0; i < list.vertices.size(); ++i) {
        Vertex2D v = list.vertices[i];
        if (offset) {
            v.x += offset->x;
            v.y += offset->y;
        }
        // The given colour replaces the vertex colour, it is not multiplied with it.
        if (color) v.color = *color;
        r.vertices[i] = v;
    }
    for (size_t i = 0; i < count; ++i) r.indices[i] = r.baseVertex + source[i];
    PSKind2D kind = PSKind2D::Shape;
    if (texture) {
        commands_.setPSTexture(0, *texture);
        kind = texturedKind(*texture);
    }
    commands_.pushDraw(uint32_t(count), VSKind2D::Sprite, kind);
    return true;
}

bool Shapes2D::addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list,
                                   const Optional<Float2>& offset, const Optional<Color>& color) {
    // Refuses a longer list, as the cast would silently shorten it.
    if (list.indices.size() > UINT32_MAX) return false;
    return addTexturedVerticesRange(texture, list, 0, uint32_t(list.indices.size()), offset, color);
}

// ---------------------------------------------------------------------------
// The value types' members, through the engine's 2D renderer.

namespace {

constexpr int32_t kRenderer2DSlot = 35;
constexpr Key kLeftButton{0, 0, 1};

// The engine's 2D renderer; null without one.
IPexilRenderer2D* Renderer() {
    // The slot is asked first, so GetRenderer2D is not called when it is not alive. Callers must
    // test the result for null.
    return PexilEngine::IsAlive(kRenderer2DSlot) ? PexilEngine::GetRenderer2D() : nullptr;
}

FloatRect EdgesOf(const Rect& rect) {
    // The sums are made in 64 bits: x = 2000000000 with w = 1000000000 gives 3000000000, which a
    // 32-bit integer cannot hold.
    return {float(rect.x), float(rect.y), float(int64_t(rect.x) + rect.w), float(int64_t(rect.y) + rect.h)};
}

RectF ToRectF(const Rect& r) { return {double(r.x), double(r.y), double(r.w), double(r.h)}; }

}  // namespace

// Null has two sources here: no renderer, or a renderer whose shapes() is null.
Shapes2D* EngineShapes2D() {
    auto* renderer = Renderer();
    return renderer ? renderer->shapes() : nullptr;
}

void Circle::drawPie(double start, double angle, const Color& color) const {
    if (auto* renderer = Renderer()) renderer->addCirclePie({float(x), float(y)}, float(r), float(start), float(angle), color);
}

// Returns the rectangle whether or not anything was drawn, so calls can be chained; the other draw
// methods of Rect and Line do the same.
Rect Rect::draw(const Color& color) const {
    if (auto* renderer = Renderer()) renderer->addRect(EdgesOf(*this), color);
    return *this;
}

Rect Rect::draw(const Color& topLeft, const Color& topRight, const Color& bottomRight, const Color& bottomLeft) const {
    if (auto* renderer = Renderer()) renderer->addRectColors(EdgesOf(*this), topLeft, topRight, bottomRight, bottomLeft);
    return *this;
}

Rect Rect::drawFrame(double inner, double outer, const Color& color) const {
    // The edges passed on are the inner ones, and the thickness covers both parts. With x = 10, w
    // = 100, inner = 2 and outer = 3 they are 12 and 108 with thickness 5; laid outside them, as
    // addRectFrame above does, the frame reaches 7 and 113. The right and bottom sums are made in
    // double, clear of integer overflow.
    const FloatRect edges{float(x + inner), float(y + inner), float(double(x) + w - inner),
                          float(double(y) + h - inner)};
    if (auto* renderer = Renderer()) renderer->addRectFrame(edges, float(inner + outer), color);
    return *this;
}

Line Line::draw(const Color& color) const {
    if (auto* renderer = Renderer()) renderer->addLine(ToFloat2(begin), ToFloat2(end), 1.0f, color, color);
    return *this;
}

// The button is tested first, so the mouse position is looked up only when that test holds; the
// next two work alike.
bool Rect::leftClicked() const { return kLeftButton.down() && ToRectF(*this).contains(Mouse::PositionF()); }
bool Rect::leftPressed() const { return kLeftButton.pressed() && ToRectF(*this).contains(Mouse::PositionF()); }
bool Rect::leftReleased() const { return kLeftButton.up() && ToRectF(*this).contains(Mouse::PositionF()); }
bool Rect::mouseOver() const { return ToRectF(*this).contains(Mouse::PositionF()); }

}  // namespace pex

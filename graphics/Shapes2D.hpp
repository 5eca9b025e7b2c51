#pragma once
// The 2D shapes: each operation turns one shape into triangles in the frame's
// vertex batch and records its draw (and its texture, when it has one) in the
// command list. Consecutive shapes of the same kind collapse into one draw.
//
// Curved shapes choose their segment count from their radius as it appears
// on screen, using the scale of the transform in force when they are added.
// Angles are radians, clockwise from 12 o'clock on the screen (y grows
// downward).
//
// Every operation returns true when it recorded its shape, false when it drew
// nothing (nothing to draw, the frame's vertex limit, or invalid input).

#include <cstdint>
#include <span>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Renderer2DCommandList.hpp"
#include "graphics/Texture.hpp"
#include "graphics/Vertex2D.hpp"

namespace pex {

// A line segment.
struct Line {
    Vec2 begin, end;
    // Through the engine's 2D renderer: thickness 1, one colour.
    Line draw(const Color& color) const;
    constexpr bool operator==(const Line&) const = default;
};

struct Triangle {
    Vec2 p0, p1, p2;
    constexpr bool operator==(const Triangle&) const = default;
};

// Four corners: top-left, top-right, bottom-right, bottom-left.
struct FloatQuad {
    Float2 p0, p1, p2, p3;
    constexpr bool operator==(const FloatQuad&) const = default;
};

// Segment counts of a curve of scaled radius s (truncated toward zero):
// the circle rule, truncate(min(255, 0.225 s + 18));
int32_t CircleSegmentCount(float s);
// the stepped rule: 4 up to 1, 7 up to 6, 11 up to 8, else the circle rule;
int32_t SteppedSegmentCount(float s);
// the pie rule for a sweep of angle a (already clamped to a full turn):
// truncate(max(3, stepped(s) * min(1, 2 |a| / 2pi))).
int32_t PieSegmentCount(float s, float a);

// Asks a texture its format (the texture component by default).
using TextureFormatSource = TextureFormat (*)(const Texture& texture);

class Shapes2D {
public:
    // Circle modes of addCircle.
    static constexpr int32_t kCircleAuto = 0;      // textured up to 64 pixels of screen radius
    static constexpr int32_t kCircleTextured = 2;  // always textured
    // Colour mode of the polygons: one colour for every vertex.
    static constexpr int32_t kSingleColor = 1;

    // Records into `batch` and `commands`; small circles and rounded corners
    // use `circleTexture`, box shadows `boxShadowTexture`. `formatOf` tells
    // glyph atlases (A8) from colour textures; null asks the texture itself.
    Shapes2D(Renderer2DBatch& batch, Renderer2DCommandList& commands, const Texture& circleTexture,
             const Texture& boxShadowTexture, TextureFormatSource formatOf = nullptr);
    Shapes2D(const Shapes2D&) = delete;
    Shapes2D& operator=(const Shapes2D&) = delete;

    Renderer2DBatch& batch() { return batch_; }
    Renderer2DCommandList& commands() { return commands_; }
    const Texture& circleTexture() const { return circleTexture_; }
    const Texture& boxShadowTexture() const { return boxShadowTexture_; }
    // The transform scale now in force.
    float scale() const { return commands_.transformScale(); }

    bool addTriangleColors(const Triangle& triangle, const Color& c0, const Color& c1, const Color& c2);
    bool addTriangle(const Triangle& triangle, const Color& color);
    // A line with square caps: extended by half its thickness beyond both ends.
    bool addLine(const Float2& begin, const Float2& end, float thickness, const Color& beginColor,
                 const Color& endColor);
    // rect is left, top, right, bottom; colours top-left, top-right, bottom-right, bottom-left.
    bool addRectColors(const FloatRect& rect, const Color& topLeft, const Color& topRight, const Color& bottomRight,
                       const Color& bottomLeft);
    bool addRect(const FloatRect& rect, const Color& color);
    // A frame of thickness t just outside the rectangle.
    bool addRectFrame(const FloatRect& rect, float t, const Color& color);
    bool addCircle(const Float2& center, float r, int32_t mode, const Color& color);
    // A quad of the circle texture.
    bool addCircleTextured(const Float2& center, float r, const Color& color);
    // A ring from radius r to r + t.
    bool addCircleFrame(const Float2& center, float r, float t, const Color& color);
    // A sector from `start` sweeping `angle`; an angle of 0 draws nothing.
    bool addCirclePie(const Float2& center, float r, float start, float angle, const Color& color);
    // A band from radius r to r + t along the sweep.
    bool addCircleArc(const Float2& center, float r, float start, float angle, float t, const Color& color);
    bool addEllipse(const Float2& center, float rx, float ry, const Color& color);
    bool addEllipseFrame(const Float2& center, float rx, float ry, float t, const Color& color);
    bool addQuadColors(const FloatQuad& quad, const Color& c0, const Color& c1, const Color& c2, const Color& c3);
    bool addQuad(const FloatQuad& quad, const Color& color);
    // A mitred polyline; closed joins the last point to the first.
    bool addLineString(const Vec2* points, uint32_t count, const Optional<Float2>& offset, float thickness,
                       const Color& color, bool closed);
    // Triangles over given points: `indices` name points (checked against
    // their number). Colour mode kSingleColor gives every vertex colors[0];
    // any other mode gives vertex i colors[i], so colors must hold one per point.
    bool addPolygonIndirect(const Array<const Vec2*>& points, const Optional<Float2>& offset,
                            const Array<uint32_t>& indices, std::span<const Color> colors, int32_t colorMode);
    bool addPolygon(const Array<Vec2>& points, const Optional<Float2>& offset, const Array<uint32_t>& indices,
                    std::span<const Color> colors, int32_t colorMode);
    bool addTexturedQuad(const Texture& texture, const FloatQuad& quad, const FloatRect& uv, const Color& color);
    bool addTexturedRect(const Texture& texture, const FloatRect& rect, const FloatRect& uv, const Color& color);
    // A vertex-and-index list (indices checked against the vertices), moved by
    // `offset` and recoloured by `color` when they have a value. The range
    // form draws `indexCount` indices from `firstIndex` on (shortened to what
    // the list holds).
    bool addTexturedVerticesRange(const Optional<Texture>& texture, const VertexList2D& list, uint32_t firstIndex,
                                  uint32_t indexCount, const Optional<Float2>& offset, const Optional<Color>& color);
    bool addTexturedVertices(const Optional<Texture>& texture, const VertexList2D& list,
                             const Optional<Float2>& offset, const Optional<Color>& color);

private:
    // The kind a textured draw needs: Font for an A8 glyph atlas.
    PSKind2D texturedKind(const Texture& texture) const;
    bool addRimShape(const Float2& center, float rx, float ry, int32_t n, const Color& color);
    bool addRing(const Float2& center, float rx, float ry, float t, int32_t n, const Color& color);
    template <class PointAt>
    bool addPolygonPoints(uint32_t pointCount, PointAt pointAt, const Optional<Float2>& offset,
                          const Array<uint32_t>& indices, std::span<const Color> colors, int32_t colorMode);

    Renderer2DBatch& batch_;
    Renderer2DCommandList& commands_;
    const Texture& circleTexture_;
    const Texture& boxShadowTexture_;
    TextureFormatSource formatOf_;
    // Working arrays of addLineString, kept to spare an allocation per string.
    Array<Float2> cleaned_, joined_;
};

// The recorder of the engine's 2D renderer, for the shapes made of other
// shapes; null without one.
Shapes2D* EngineShapes2D();

}  // namespace pex

#pragma once
// A filled 2D shape: an outer boundary, optional holes, and a ready-made
// triangle list over those points (a polygon does not triangulate). Copies
// share one immutable detail, destroyed with the last copy.

#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"

namespace pex {

class Shapes2D;

struct PolygonDetail {
    Array<Vec2> outer;
    Array<Array<Vec2>> holes;
    // Empty without holes; otherwise every outer point, then every point of
    // each hole in order. They point into outer and holes of this detail.
    Array<const Vec2*> vertices;
    // Three a triangle: into outer without holes, into vertices with them.
    Array<uint32_t> indices;
    RectF boundingRect;

    PolygonDetail() = default;
    // The pointers in vertices belong to this object: no copies.
    PolygonDetail(const PolygonDetail&) = delete;
    PolygonDetail& operator=(const PolygonDetail&) = delete;
};

class Polygon {
public:
    // The empty polygon: no points, no holes, no indices, zero bounding rectangle.
    Polygon();
    Polygon(const Array<Vec2>& outer, const Array<Array<Vec2>>& holes, const Array<uint32_t>& indices,
            const RectF& boundingRect);

    const PolygonDetail& detail() const { return *detail_; }

    // Draws the triangles in one colour; nothing without outer points. The
    // first form through the engine's 2D renderer.
    void draw(const Color& color) const;
    void draw(Shapes2D& to, const Color& color) const;

private:
    std::shared_ptr<const PolygonDetail> detail_;
};

}  // namespace pex

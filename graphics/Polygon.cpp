/*
 * Packs a polygon's points and indices into one shared detail and submits them to a 2D renderer.
 * The constructor adds a flat pointer list when there are holes, and draw chooses between direct
 * points and that list by whether it is empty.
 */
#include "graphics/Polygon.hpp"

#include "graphics/Shapes2D.hpp"

namespace pex {

Polygon::Polygon() : detail_(std::make_shared<const PolygonDetail>()) {}

Polygon::Polygon(const Array<Vec2>& outer, const Array<Array<Vec2>>& holes, const Array<uint32_t>& indices,
                 const RectF& boundingRect) {
    auto detail = std::make_shared<PolygonDetail>();
    detail->outer = outer;
    detail->boundingRect = boundingRect;
    detail->indices = indices;
    if (!holes.empty()) {
        detail->holes = holes;
        // Taken only once every hole is stored, so nothing they point to moves.
        size_t total = detail->outer.size();
        // The order here fixes what the indices mean: with 4 outer points and holes of 3 and 5,
        // the total is 12, the first hole starts at index 4 and the second at 7.
        for (const auto& hole : detail->holes) total += hole.size();
        detail->vertices.reserve(total);
        for (const Vec2& p : detail->outer) detail->vertices.push_back(&p);
        for (const auto& hole : detail->holes)
            for (const Vec2& p : hole) detail->vertices.push_back(&p);
    }
    detail_ = std::move(detail);
}

void Polygon::draw(const Color& color) const {
    if (Shapes2D* shapes = EngineShapes2D()) draw(*shapes, color);
}

void Polygon::draw(Shapes2D& to, const Color& color) const {
    const PolygonDetail& d = *detail_;
    if (d.outer.empty()) return;
    if (d.vertices.empty())
        to.addPolygon(d.outer, none, d.indices, {&color, 1}, Shapes2D::kSingleColor);
    else
        to.addPolygonIndirect(d.vertices, none, d.indices, {&color, 1}, Shapes2D::kSingleColor);
}

}  // namespace pex

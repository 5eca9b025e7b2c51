// Polygons, rounded rectangles and box shadows as recorded by the 2D shapes.

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "graphics/Polygon.hpp"
#include "graphics/RoundRect.hpp"
#include "graphics/Shapes2D.hpp"
#include "tests/graphics/Recorder2DTestUtil.hpp"

namespace pex {
namespace {

using test::Cmd;
using test::Recorder2D;
using test::Type;

// Shapes are drawn into a Recorder2D, and the tests then compare the vertices and indices left in
// its batch and the commands recorded after a reset. Polygons take their triangles from the
// caller. Rounded rectangles choose between a textured nine-patch and an outline turned into a
// polygon, so those tests lean on the polygon path as well. Shadows use the same 16-vertex grid
// with another texture. Batch and command list keep growing from draw to draw, so a case that
// needs clean counts makes its own recorder.
const Color kRed{255, 0, 0, 255};

const Array<Vec2> kHexagon = {{0, 0}, {10, 0}, {20, 5}, {20, 15}, {10, 20}, {0, 15}};
// Four triangles sharing point 0: a fan over n points needs (n - 2) * 3 indices, here 12.
const Array<uint32_t> kHexagonFan = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};

TEST(PolygonTest, EmptyOrOuterlessPolygonsDrawNothing) {
    Recorder2D r;
    Polygon().draw(r.shapes, kRed);
    // The hole has three points and the indices 0, 1, 2 would fit them, yet the missing outer ring
    // alone is enough to stop the draw.
    Polygon({}, {{{1, 1}, {2, 2}, {1, 2}}}, {0, 1, 2}, {}).draw(r.shapes, kRed);
    EXPECT_TRUE(r.recorded().empty());
    EXPECT_EQ(Polygon().detail().boundingRect, RectF{});
}

TEST(PolygonTest, WithoutHolesTheOuterPointsAreTheVertices) {
    Recorder2D r;
    const Polygon polygon(kHexagon, {}, kHexagonFan, {0, 0, 20, 20});
    // The vertex list is filled when there are holes. Without them it stays empty and the draw
    // reads the outer points directly.
    EXPECT_TRUE(polygon.detail().vertices.empty());
    polygon.draw(r.shapes, kRed);
    ASSERT_EQ(r.batch.vertexCount(), 6u);
    EXPECT_EQ(r.vertex(3), (Vertex2D{20, 15, 0, 0, kRed}));
    EXPECT_EQ(r.indices(), kHexagonFan);
    // No texture command appears, because plain polygons use PSKind 0. The Draw argument is the
    // index count, not the number of triangles.
    EXPECT_EQ(r.recorded(),
              (Array<Renderer2DCommand>{Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {12})}));
}

TEST(PolygonTest, HolePointsFollowTheOuterPoints) {
    const Array<Vec2> hole = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    // Indices count through the outer points first and then the hole: with 6 outer points, 6 is
    // the hole's (5, 5) and 7 its (15, 5).
    const Polygon polygon(kHexagon, {hole}, {0, 1, 6, 6, 1, 7}, {0, 0, 20, 20});
    ASSERT_EQ(polygon.detail().vertices.size(), 10u);
    // The list holds pointers into the polygon's own point arrays, not copies of the points, so
    // copying a polygon has to point them at the new arrays.
    EXPECT_EQ(polygon.detail().vertices[6], &polygon.detail().holes[0][0]);

    Recorder2D r;
    polygon.draw(r.shapes, kRed);
    EXPECT_EQ(r.vertex(6), (Vertex2D{5, 5, 0, 0, kRed}));
    EXPECT_EQ(r.indices(), (Array<uint32_t>{0, 1, 6, 6, 1, 7}));
}

TEST(PolygonTest, AnEmptyHoleTakesTheIndirectPathWithTheSameTriangles) {
    const Polygon plain(kHexagon, {}, kHexagonFan, {});
    const Polygon withEmptyHole(kHexagon, {{}}, kHexagonFan, {});
    EXPECT_EQ(withEmptyHole.detail().holes.size(), 1u);
    // The empty hole adds no pointers, but its presence fills the list with the 6 outer points, so
    // the draw goes through pointers here.
    EXPECT_EQ(withEmptyHole.detail().vertices.size(), kHexagon.size());

    Recorder2D a, b;
    plain.draw(a.shapes, kRed);
    withEmptyHole.draw(b.shapes, kRed);
    EXPECT_EQ(a.indices(), b.indices());
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a.vertex(i), b.vertex(i));
}

TEST(PolygonTest, IndicesBeyondThePointsDrawNothing) {
    Recorder2D r;
    // Six points allow indices 0 to 5, so one index of 6 rejects the whole polygon.
    Polygon(kHexagon, {}, {0, 1, 6}, {}).draw(r.shapes, kRed);
    // One hole point raises the limit to 6, and 7 is again the first index past the end. The hole
    // points count towards the limit.
    Polygon(kHexagon, {{{1, 1}}}, {0, 1, 7}, {}).draw(r.shapes, kRed);
    EXPECT_TRUE(r.recorded().empty());
    // A rejected polygon must leave no vertices behind either, or they would stay in the batch
    // with nothing using them.
    EXPECT_EQ(r.batch.vertexCount(), 0u);
}

TEST(PolygonTest, ACopyOutlivesTheOriginal) {
    std::optional<Polygon> original(Polygon(kHexagon, {{{5, 5}, {6, 6}, {5, 6}}}, {6, 7, 8}, {}));
    const Polygon copy = *original;
    // Destroying the original frees its points. If the copy still held the old pointers, the draw
    // below would read freed memory.
    original.reset();
    Recorder2D r;
    copy.draw(r.shapes, kRed);
    // Vertex 8 is the third hole point, since 6 outer points come before it.
    EXPECT_EQ(r.vertex(8), (Vertex2D{5, 6, 0, 0, kRed}));
}

// The result is the number of points in one corner's run, both ends included, as the outline sizes
// further down show. It grows in steps: 1.5 and 6 both give 5.
TEST(RoundRectTest, QuarterSegmentCounts) {
    EXPECT_EQ(QuarterSegmentCount(1), 3);
    EXPECT_EQ(QuarterSegmentCount(1.5), 5);
    EXPECT_EQ(QuarterSegmentCount(6), 5);
    EXPECT_EQ(QuarterSegmentCount(12), 8);
    EXPECT_EQ(QuarterSegmentCount(50), 16);
    EXPECT_EQ(QuarterSegmentCount(300), 64);
}

TEST(RoundRectTest, SmallCornersAreANinePatchOfTheCircleTexture) {
    Recorder2D r;
    const RoundRect rr{0, 0, 100, 40, 30};
    // The radius is limited to half the shorter side: 30 becomes 40 / 2 = 20.
    EXPECT_EQ(rr.radius(), 20);
    EXPECT_EQ(rr.draw(r.shapes, kRed), rr);
    ASSERT_EQ(r.batch.vertexCount(), 16u);
    ASSERT_EQ(r.batch.indexCount(), 54u);
    // Two corners of 20 use up the height of 40, so the middle row has no height but its vertices
    // are still written. The middle columns and rows sample the texture at 0.5, its centre, which
    // stretches the solid part of the circle.
    const float xs[4] = {0, 20, 80, 100}, ys[4] = {0, 20, 20, 40}, uv[4] = {0, 0.5f, 0.5f, 1};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(r.vertex(4 * row + col), (Vertex2D{xs[col], ys[row], uv[col], uv[row], kRed}));
    const Array<uint32_t> idx = r.indices();
    // Nine cells of 6 indices make the 54. A cell with top-left vertex n uses n, n+1, n+4 and n+4,
    // n+1, n+5, so the last cell starts at 10.
    EXPECT_EQ(Array<uint32_t>(idx.begin(), idx.begin() + 6), (Array<uint32_t>{0, 1, 4, 4, 1, 5}));
    EXPECT_EQ(Array<uint32_t>(idx.end() - 6, idx.end()), (Array<uint32_t>{10, 11, 14, 14, 11, 15}));
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::PSTexture, {Recorder2D::kCircleId, 0}),
                                                      Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {1}),
                                                      Cmd(Type::Draw, {54})}));

    // Top corners only: the bottom row repeats the middle row's v.
    Recorder2D top;
    rr.drawTopRounded(top.shapes, kRed);
    EXPECT_EQ(top.vertex(12).v, 0.5f);
    EXPECT_EQ(top.vertex(15).v, 0.5f);
    EXPECT_EQ(top.vertex(15).u, 1.0f);
}

TEST(RoundRectTest, LargeCornersAreAPolygonByTheGivenRadius) {
    Recorder2D r;
    const RoundRect rr{0, 0, 100, 40, 70};  // rad is 20, but r itself decides
    rr.draw(r.shapes, kRed);
    const Array<Vec2> points = rr.outline(0, 1);
    ASSERT_EQ(r.batch.vertexCount(), points.size());
    // The outline is drawn as a fan from its first point, which gives two triangles fewer than
    // there are points.
    EXPECT_EQ(r.batch.indexCount(), (points.size() - 2) * 3);
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}),
                                                      Cmd(Type::Draw, {uint32_t(r.batch.indexCount())})}));

    // Scale counts as well: 40 at scale 2 is above 64.
    Recorder2D scaled;
    scaled.commands.setTransform({2, 0, 0, 2, 0, 0});
    RoundRect{0, 0, 100, 100, 40}.draw(scaled.shapes, kRed);
    // A nine-patch has exactly 16 vertices, so a larger count shows that the polygon path was
    // taken.
    EXPECT_GT(scaled.batch.vertexCount(), 16u);

    EXPECT_TRUE((RoundRect{0, 0, 100, 40, 0}.asPolygon(1).detail().outer.empty()));
    const Polygon fan = rr.asPolygon(1);
    EXPECT_EQ(fan.detail().boundingRect, (RectF{0, 0, 100, 40}));
    EXPECT_EQ(Array<uint32_t>(fan.detail().indices.begin(), fan.detail().indices.begin() + 6),
              (Array<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(RoundRectTest, OutlinePoints) {
    // A circle: every corner meets the next, so each run leaves out its last point.
    const Array<Vec2> circle = RoundRect{0, 0, 100, 100, 50}.outline(0, 1);
    // A radius of 50 gives 16 points per corner, and dropping the shared one leaves 4 * 15 = 60.
    ASSERT_EQ(circle.size(), 60u);
    std::set<std::pair<double, double>> unique;
    for (const Vec2& p : circle) unique.insert({p.x, p.y});
    EXPECT_EQ(unique.size(), 60u);
    EXPECT_EQ(circle[0], (Vec2{50, 0}));  // top of the top-right corner
    EXPECT_NEAR(circle[15].x, 100, 1e-12);  // the right-hand side, where the bottom-right run starts
    EXPECT_NEAR(circle[15].y, 50, 1e-12);

    // A wide rectangle: 4 runs of 8 (s = 10), clockwise, pushed out by the offset.
    const Array<Vec2> wide = RoundRect{0, 0, 100, 40, 8}.outline(2, 1);
    ASSERT_EQ(wide.size(), 32u);
    // The offset lengthens the radius but leaves the corner centre at (92, 8), so the first point
    // is 8 - 10 = -2 high.
    EXPECT_EQ(wide[0], (Vec2{92, -2}));
    EXPECT_NEAR(wide[7].x, 102, 1e-12);
    EXPECT_NEAR(wide[7].y, 8, 1e-12);
    EXPECT_NEAR(wide[8].x, 102, 1e-12);
    EXPECT_NEAR(wide[8].y, 32, 1e-12);
    // The last run ends at the left end of the top edge. The edge back to the first point is
    // implied, not repeated.
    EXPECT_NEAR(wide[31].x, 8, 1e-12);
    EXPECT_NEAR(wide[31].y, -2, 1e-12);

    const Array<Vec2> top = RoundRect{0, 0, 100, 40, 8}.outlineTopRounded(0, 1);
    // Two runs of 8 plus the two square bottom corners, which sit between the runs at positions 8
    // and 9.
    ASSERT_EQ(top.size(), 18u);
    EXPECT_EQ(top[8], (Vec2{100, 40}));
    EXPECT_EQ(top[9], (Vec2{0, 40}));
}

TEST(RoundRectTest, FrameIsAClosedLineStringAroundTheOutline) {
    Recorder2D r;
    const RoundRect rr{0, 0, 100, 40, 8};
    rr.drawFrame(r.shapes, 1, 1, kRed);
    const Array<Vec2> points = rr.outline(0, 1);
    ASSERT_EQ(r.batch.vertexCount(), 2 * points.size());
    // Two triangles per outline point, as many segments as points: the last segment joins back to
    // the first pair.
    EXPECT_EQ(r.batch.indexCount(), 6 * points.size());
    // Each pair straddles its outline point by a 2-pixel band.
    EXPECT_NEAR((r.vertex(0).x + r.vertex(1).x) / 2, points[0].x, 1e-4);
    EXPECT_NEAR((r.vertex(0).y + r.vertex(1).y) / 2, points[0].y, 1e-4);
    // At the first point the outline runs horizontally, so the band's whole width shows up in y.
    EXPECT_NEAR(std::abs(r.vertex(0).y - r.vertex(1).y), 2.0f, 1e-3);

    Recorder2D empty;
    RoundRect{5, 5, 0, 0, 3}.drawFrame(empty.shapes, 1, 1, kRed);
    EXPECT_TRUE(empty.recorded().empty());
}

TEST(BoxShadowTest, NinePatchOfTheShadowTexture) {
    Recorder2D r;
    DrawShadow(r.shapes, RectF{0, 0, 100, 50}, {0, 4}, 10, 0, ColorF(1, 0.5, 0, 0.25));
    ASSERT_EQ(r.batch.vertexCount(), 16u);
    // Half the blur goes to either side of the moved edge: the top edge at 0 + 4 gives -1 and 9,
    // the bottom at 50 + 4 gives 49 and 59.
    const float xs[4] = {-5, 5, 95, 105}, ys[4] = {-1, 9, 49, 59};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r.vertex(i).x, xs[i % 4]);
        EXPECT_EQ(r.vertex(i).y, ys[i / 4]);
        // Float channels are rounded to the nearest byte: 0.5 * 255 = 127.5 becomes 128 and 0.25 *
        // 255 = 63.75 becomes 64.
        EXPECT_EQ(r.vertex(i).color, (Color{255, 128, 0, 64}));
    }
    EXPECT_EQ(r.recorded().front(), Cmd(Type::PSTexture, {Recorder2D::kShadowId, 0}));

    // No blur, no spread: the rectangle itself in the full colour.
    Recorder2D sharp;
    DrawShadow(sharp.shapes, Rect{10, 20, 30, 40}, {0, 0}, 0, 0, ColorF(0, 0, 0, 1));
    // Without blur the outer and inner columns fall together, so vertex 1 lies on the left edge,
    // and vertex 2 on the right at 10 + 30 = 40.
    EXPECT_EQ(sharp.vertex(1).x, 10.0f);
    EXPECT_EQ(sharp.vertex(2).x, 40.0f);
    EXPECT_EQ(sharp.vertex(15).y, 60.0f);

    Recorder2D negative;
    // A negative blur gives up the whole shadow, where a blur of 0 still draws.
    DrawShadow(negative.shapes, RectF{0, 0, 10, 10}, {0, 0}, -1, 0, ColorF(0, 0, 0, 1));
    EXPECT_TRUE(negative.recorded().empty());
}

}  // namespace
}  // namespace pex

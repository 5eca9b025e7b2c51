// Geometry of the 2D shapes as recorded in the batch and the command list.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "graphics/Shapes2D.hpp"
#include "tests/TestUtil.hpp"
#include "tests/graphics/Recorder2DTestUtil.hpp"

namespace pex {
namespace {

using test::Cmd;
using test::IdTexture;
using test::Recorder2D;
using test::Type;

constexpr float kPi = std::numbers::pi_v<float>;
const Color kRed{255, 0, 0, 255};
const Color kGreen{0, 255, 0, 255};
const Color kBlue{0, 0, 255, 255};
const Color kWhite{255, 255, 255, 255};

// Exact comparison is the default, for corners made from sums of small numbers. Points that go
// through sine and cosine are rounded and need a tolerance.
void ExpectAt(const Vertex2D& v, float x, float y, float tolerance = 0) {
    if (tolerance == 0) {
        EXPECT_EQ(v.x, x);
        EXPECT_EQ(v.y, y);
    } else {
        EXPECT_NEAR(v.x, x, tolerance);
        EXPECT_NEAR(v.y, y, tolerance);
    }
}

// The whole command list expected from untextured shapes that share one state. n counts indices,
// not vertices. The list holds a single Draw, so a match also proves that the shapes were merged.
const Array<Renderer2DCommand> kShapeDraw(uint32_t n) {
    return {Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {n})};
}

TEST(SegmentCountTest, Rules) {
    struct Case {
        float s;
        int32_t circle, stepped;
    };
    // Each row is a size, its circle count and its stepped count. The circle values fit 18 + 0.225
    // * s, cut to a whole number and capped at 255: 100 gives 40.5, so 40, and 1100 gives 265.5,
    // so 255. The stepped values equal them from 8.5 on.
    const Case cases[] = {
        {0, 18, 4},       {1, 18, 4},       {1.01f, 18, 7},   {6, 19, 7},       {8, 19, 11},
        {8.5f, 19, 19},   {65, 32, 32},     {100, 40, 40},    {1000, 243, 243}, {1100, 255, 255},
        {100000, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(CircleSegmentCount(c.s), c.circle);
        EXPECT_EQ(SteppedSegmentCount(c.s), c.stepped);
    }
    // The second argument is the sweep in radians. A circle of size 100 has 40 segments; a half
    // turn already takes all 40 and a quarter turn 20. The sign of the sweep does not count.
    EXPECT_EQ(PieSegmentCount(100, 1.5707964f), 20);
    EXPECT_EQ(PieSegmentCount(50, 1.5707964f), 14);
    EXPECT_EQ(PieSegmentCount(100, kPi), 40);
    EXPECT_EQ(PieSegmentCount(100, -6.2831855f), 40);
    // Size 0.5 has the stepped count of 4. A quarter turn would get half of it, 2, but 3 is the
    // least a pie gets, even for a sweep of 0.01.
    EXPECT_EQ(PieSegmentCount(0.5f, 1.5707964f), 3);
    EXPECT_EQ(PieSegmentCount(0.5f, kPi), 4);
    EXPECT_EQ(PieSegmentCount(0.5f, 0.01f), 3);
}

TEST(Shapes2DTest, TrianglesLinesAndQuads) {
    Recorder2D r;
    r.shapes.addTriangleColors({{1.5, 2}, {3, 4}, {5, 6.25}}, kRed, kGreen, kBlue);
    EXPECT_EQ(r.vertex(0), (Vertex2D{1.5f, 2, 0, 0, kRed}));
    EXPECT_EQ(r.vertex(2), (Vertex2D{5, 6.25f, 0, 0, kBlue}));

    // Square caps: extended by half the thickness beyond both ends.
    r.shapes.addLine({0, 0}, {10, 0}, 2, kRed, kBlue);
    ExpectAt(r.vertex(3), -1, -1);
    ExpectAt(r.vertex(4), -1, 1);
    ExpectAt(r.vertex(5), 11, -1);
    ExpectAt(r.vertex(6), 11, 1);
    EXPECT_EQ(r.vertex(4).color, kRed);
    EXPECT_EQ(r.vertex(5).color, kBlue);

    // Quads are written p0, p1, p3, p2.
    r.shapes.addQuadColors({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, kRed, kGreen, kBlue, kWhite);
    ExpectAt(r.vertex(9), 0, 10);
    EXPECT_EQ(r.vertex(9).color, kWhite);
    ExpectAt(r.vertex(10), 10, 10);
    EXPECT_EQ(r.vertex(10).color, kBlue);

    // The numbers are left, top, right and bottom; read as position and size they would put the
    // far corner at (4, 6). Colours go clockwise from the top left, but the bottom left vertex is
    // written before the bottom right one.
    r.shapes.addRectColors({1, 2, 3, 4}, kRed, kGreen, kBlue, kWhite);
    EXPECT_EQ(r.vertex(12), (Vertex2D{3, 2, 0, 0, kGreen}));
    EXPECT_EQ(r.vertex(13), (Vertex2D{1, 4, 0, 0, kWhite}));
    EXPECT_EQ(r.vertex(14), (Vertex2D{3, 4, 0, 0, kBlue}));

    // Indices count from the start of the batch. A quad uses 0, 1, 2, 2, 1, 3 plus its first
    // vertex: for the line, 3, 4, 5, 5, 4, 6.
    EXPECT_EQ(r.indices(), (Array<uint32_t>{0, 1, 2, 3, 4, 5, 5, 4, 6, 7, 8, 9, 9, 8, 10, 11, 12, 13, 13, 12, 14}));
    EXPECT_EQ(r.recorded(), kShapeDraw(21));
}

TEST(Shapes2DTest, SmallCirclesAreTexturedQuads) {
    Recorder2D r;
    // Radius 64 is still a textured quad in the automatic mode, and 65 in the next test is a fan,
    // so the two tests together fix where the mode switches.
    r.shapes.addCircle({100, 50}, 64, Shapes2D::kCircleAuto, kRed);
    EXPECT_EQ(r.vertex(0), (Vertex2D{36, -14, 0, 0, kRed}));
    EXPECT_EQ(r.vertex(1), (Vertex2D{164, -14, 1, 0, kRed}));
    EXPECT_EQ(r.vertex(2), (Vertex2D{36, 114, 0, 1, kRed}));
    EXPECT_EQ(r.vertex(3), (Vertex2D{164, 114, 1, 1, kRed}));
    // A negative radius is drawn with its size; mode 2 is textured at any size.
    r.shapes.addCircle({0, 0}, -10, Shapes2D::kCircleAuto, kRed);
    ExpectAt(r.vertex(4), -10, -10);
    r.shapes.addCircle({0, 0}, 1000, Shapes2D::kCircleTextured, kRed);
    EXPECT_EQ(r.batch.vertexCount(), 12u);
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::PSTexture, {Recorder2D::kCircleId, 0}),
                                                      Cmd(Type::VSKind, {0}), Cmd(Type::PSKind, {1}),
                                                      Cmd(Type::Draw, {18})}));
}

TEST(Shapes2DTest, LargeCirclesAreFans) {
    Recorder2D r;
    r.shapes.addCircle({100, 100}, 65, Shapes2D::kCircleAuto, kRed);
    ASSERT_EQ(r.batch.vertexCount(), 33u);
    ASSERT_EQ(r.batch.indexCount(), 96u);
    ExpectAt(r.vertex(0), 100, 100);
    // One step is 1/32 of a turn, so vertex 9 is eight steps, a quarter turn, after vertex 1. y
    // grows downwards, so 35 lies above the centre.
    ExpectAt(r.vertex(1), 165, 100);
    // The rim runs counter-clockwise on the screen: a quarter on, straight up.
    ExpectAt(r.vertex(9), 100, 35, 1e-4f);
    const Array<uint32_t> idx = r.indices();
    EXPECT_EQ(Array<uint32_t>(idx.begin(), idx.begin() + 3), (Array<uint32_t>{1, 0, 2}));
    // The last triangle returns to rim vertex 1, which closes the circle without a doubled point.
    EXPECT_EQ(Array<uint32_t>(idx.end() - 3, idx.end()), (Array<uint32_t>{32, 0, 1}));
    EXPECT_EQ(r.recorded(), kShapeDraw(96));

    // Mode 1 never uses the texture; the transform scale counts.
    Recorder2D small;
    small.shapes.addCircle({0, 0}, 10, 1, kRed);
    EXPECT_EQ(small.batch.vertexCount(), uint32_t(CircleSegmentCount(10)) + 1);
    Recorder2D scaled;
    // The scale turns radius 40 into 80 for both decisions: the circle is too large for the
    // texture, and its fan gets the segment count of 80. Unscaled it would be a quad of 4
    // vertices.
    scaled.commands.setTransform({2, 0, 0, 2, 0, 0});
    scaled.shapes.addCircle({0, 0}, 40, Shapes2D::kCircleAuto, kRed);
    EXPECT_EQ(scaled.batch.vertexCount(), uint32_t(CircleSegmentCount(80)) + 1);
}

TEST(Shapes2DTest, EllipsesAndRings) {
    Recorder2D r;
    r.shapes.addEllipse({0, 0}, 100, 50, kRed);
    // The longer half axis sets the count: 40 rim points, as for a circle of radius 100, and the
    // centre.
    ASSERT_EQ(r.batch.vertexCount(), 41u);
    ExpectAt(r.vertex(1), 100, 0);
    ExpectAt(r.vertex(11), 0, -50, 1e-4f);

    Recorder2D ring;
    ring.shapes.addCircleFrame({0, 0}, 10, 2, kRed);
    // The count comes from the outer radius, 10 + 2 = 12, and is 20 pairs of an inner and an outer
    // vertex. There are as many quads as pairs because the last one, 38, 39, 0, 0, 39, 1, returns
    // to the first pair.
    const uint32_t n = uint32_t(SteppedSegmentCount(12));
    ASSERT_EQ(ring.batch.vertexCount(), 2 * n);
    ASSERT_EQ(ring.batch.indexCount(), 6 * n);
    // The first pair lies one step before 3 o'clock.
    const float step = 6.2831855f / float(n);
    // With 20 pairs a step is 18 degrees. The sine is negated because y grows downwards, so the
    // inner vertex is near (9.51, 3.09), just below 3 o'clock.
    ExpectAt(ring.vertex(0), 10 * std::cos(-step), -10 * std::sin(-step), 1e-5f);
    ExpectAt(ring.vertex(1), 12 * std::cos(-step), -12 * std::sin(-step), 1e-5f);
    const Array<uint32_t> idx = ring.indices();
    EXPECT_EQ(Array<uint32_t>(idx.begin(), idx.begin() + 6), (Array<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(Array<uint32_t>(idx.end() - 6, idx.end()), (Array<uint32_t>{38, 39, 0, 0, 39, 1}));

    Recorder2D ellipseRing;
    ellipseRing.shapes.addEllipseFrame({0, 0}, 30, 10, 2, kRed);
    EXPECT_EQ(ellipseRing.batch.vertexCount(), 2 * uint32_t(SteppedSegmentCount(32)));
}

TEST(Shapes2DTest, PiesRunFromTheEndOfTheSweepBack) {
    Recorder2D r;
    // The last two numbers are the start and the sweep. A pie without a sweep is refused before
    // anything is recorded, unlike an arc of 0.
    EXPECT_FALSE(r.shapes.addCirclePie({0, 0}, 100, 1, 0, kRed));
    EXPECT_TRUE(r.recorded().empty());

    // From 12 o'clock a quarter turn clockwise: the rim runs from 3 o'clock to 12.
    r.shapes.addCirclePie({0, 0}, 100, 0, float(std::numbers::pi / 2), kRed);
    // The centre and 20 rim points. The fan is open, so 20 points make 19 triangles, which is 57
    // indices.
    ASSERT_EQ(r.batch.vertexCount(), 21u);
    ASSERT_EQ(r.batch.indexCount(), 57u);
    ExpectAt(r.vertex(0), 0, 0);
    ExpectAt(r.vertex(1), 100, 0, 1e-4f);
    ExpectAt(r.vertex(20), 0, -100, 1e-4f);
    const Array<uint32_t> idx = r.indices();
    EXPECT_EQ(Array<uint32_t>(idx.begin(), idx.begin() + 3), (Array<uint32_t>{1, 0, 2}));
    EXPECT_EQ(Array<uint32_t>(idx.end() - 3, idx.end()), (Array<uint32_t>{19, 0, 20}));

    // More than a full turn is a full turn.
    Recorder2D full;
    full.shapes.addCirclePie({0, 0}, 100, 0, 10, kRed);
    EXPECT_EQ(full.batch.vertexCount(), 41u);
    // A full pie is an open fan as well, so its last rim point must fall on the first or a gap
    // would show.
    ExpectAt(full.vertex(1), full.vertex(40).x, full.vertex(40).y, 1e-3f);
}

TEST(Shapes2DTest, ArcsAreBands) {
    Recorder2D r;
    r.shapes.addCircleArc({0, 0}, 10, 0, kPi, 2, kRed);
    // The sweep does not reduce the count: half an arc has the 20 pairs of a full ring. The band
    // is open, so it has 19 quads.
    const uint32_t n = uint32_t(SteppedSegmentCount(12));
    ASSERT_EQ(r.batch.vertexCount(), 2 * n);
    ASSERT_EQ(r.batch.indexCount(), 6 * (n - 1));
    // Half a turn clockwise from 12 o'clock, drawn from 6 o'clock back.
    ExpectAt(r.vertex(0), 0, 10, 1e-5f);
    ExpectAt(r.vertex(2 * n - 1), 0, -12, 1e-5f);
    const Array<uint32_t> idx = r.indices();
    EXPECT_EQ(Array<uint32_t>(idx.end() - 6, idx.end()),
              (Array<uint32_t>{2 * n - 4, 2 * n - 3, 2 * n - 2, 2 * n - 2, 2 * n - 3, 2 * n - 1}));

    // An angle of 0 still records its band, all at one angle.
    Recorder2D zero;
    EXPECT_TRUE(zero.shapes.addCircleArc({0, 0}, 10, 0, 0, 2, kRed));
    EXPECT_EQ(zero.batch.vertexCount(), 2 * n);
    ExpectAt(zero.vertex(2 * n - 2), zero.vertex(0).x, zero.vertex(0).y);
}

TEST(Shapes2DTest, TexturedRectsChooseTheKindByFormat) {
    // The format entry for id 60 makes atlas use pixel kind 2, where picture gets kind 1.
    test::TextureFormatTable()[60] = TextureFormats::A8_Unorm;
    Recorder2D r;
    IdTexture atlas(60), picture(61);
    r.shapes.addTexturedRect(atlas, {0, 0, 8, 16}, {0.25f, 0.5f, 0.75f, 1}, kWhite);
    r.shapes.addTexturedRect(picture, {0, 0, 8, 16}, {0, 0, 1, 1}, kWhite);
    r.shapes.addTexturedRect(picture, {0, 0, 8, 16}, {0, 0, 1, 1}, kWhite);
    EXPECT_EQ(r.vertex(1), (Vertex2D{8, 0, 0.75f, 0.5f, kWhite}));
    EXPECT_EQ(r.vertex(2), (Vertex2D{0, 16, 0.25f, 1, kWhite}));
    // The change of texture ends the first Draw after 6 indices. The vertex kind stays the same
    // and is not set again, and the two rectangles with picture join in one Draw of 12.
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::PSTexture, {60, 0}), Cmd(Type::VSKind, {0}),
                                                      Cmd(Type::PSKind, {2}), Cmd(Type::Draw, {6}),
                                                      Cmd(Type::PSTexture, {61, 0}), Cmd(Type::PSKind, {1}),
                                                      Cmd(Type::Draw, {12})}));

    // Quads take the same uv corners at p0, p1, p3, p2.
    Recorder2D q;
    q.shapes.addTexturedQuad(picture, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {0, 0, 1, 1}, kWhite);
    EXPECT_EQ(q.vertex(2), (Vertex2D{0, 4, 0, 1, kWhite}));
    EXPECT_EQ(q.vertex(3), (Vertex2D{4, 4, 1, 1, kWhite}));
}

TEST(Shapes2DTest, PolygonsCheckIndicesAndColours) {
    const Array<Vec2> points = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    const Color colors[4] = {kRed, kGreen, kBlue, kWhite};
    test::LogCapture log;
    Recorder2D r;
    // The four refusals are index 4 with only 4 points, 3 colours for 4 points even though the
    // last point is unused, no colour in the single colour mode, and a null point. Each must come
    // before anything is written, or vertices would stay in the batch.
    EXPECT_FALSE(r.shapes.addPolygon(points, none, {0, 1, 4}, {colors, 4}, 0));
    EXPECT_FALSE(r.shapes.addPolygon(points, none, {0, 1, 2}, {colors, 3}, 0));
    EXPECT_FALSE(r.shapes.addPolygon(points, none, {0, 1, 2}, {}, Shapes2D::kSingleColor));
    const Vec2* dangling[2] = {&points[0], nullptr};
    EXPECT_FALSE(r.shapes.addPolygonIndirect({dangling[0], dangling[1]}, none, {0, 1, 0}, {colors, 1}, 1));
    EXPECT_TRUE(r.recorded().empty());
    EXPECT_EQ(r.batch.vertexCount(), 0u);
    EXPECT_FALSE(log.lines().empty());

    EXPECT_TRUE(r.shapes.addPolygon(points, Float2{1, 2}, {0, 1, 2, 2, 1, 3}, {colors, 4}, 0));
    EXPECT_EQ(r.vertex(3), (Vertex2D{11, 12, 0, 0, kWhite}));
    EXPECT_TRUE(r.shapes.addPolygonIndirect({&points[3], &points[0], &points[1]}, none, {2, 1, 0}, {colors, 1},
                                            Shapes2D::kSingleColor));
    EXPECT_EQ(r.vertex(4), (Vertex2D{10, 10, 0, 0, kRed}));
    // The second polygon starts at vertex 4, so its indices 2, 1, 0 become 6, 5, 4.
    EXPECT_EQ(r.indices(), (Array<uint32_t>{0, 1, 2, 2, 1, 3, 6, 5, 4}));
    EXPECT_EQ(r.recorded(), kShapeDraw(9));
}

TEST(Shapes2DTest, VertexListsAndRanges) {
    VertexList2D list;
    list.vertices = {{0, 0, 0, 0, kRed}, {4, 0, 1, 0, kRed}, {0, 4, 0, 1, kRed}, {4, 4, 1, 1, kRed}};
    list.indices = {0, 1, 2, 2, 1, 3};
    Recorder2D r;
    // The numbers are the first index and the count. Starting at 6 in a list of 6 indices leaves
    // nothing to draw.
    EXPECT_FALSE(r.shapes.addTexturedVerticesRange(none, list, 6, 3, none, none));
    EXPECT_FALSE(r.shapes.addTexturedVertices(none, VertexList2D{list.vertices, {}}, none, none));
    VertexList2D bad = list;
    bad.indices[5] = 4;
    EXPECT_FALSE(r.shapes.addTexturedVertices(none, bad, none, none));
    EXPECT_TRUE(r.recorded().empty());

    // The range draws what is left of the list; every vertex is copied.
    EXPECT_TRUE(r.shapes.addTexturedVerticesRange(Optional<Texture>(IdTexture(61)), list, 3, 100, Float2{10, 20},
                                                  kBlue));
    EXPECT_EQ(r.batch.vertexCount(), 4u);
    // The offset moves (4, 4) to (14, 24) and the given colour replaces red, while uv stays as it
    // was.
    EXPECT_EQ(r.vertex(3), (Vertex2D{14, 24, 1, 1, kBlue}));
    // Without a texture: the Shape kind.
    EXPECT_TRUE(r.shapes.addTexturedVertices(none, list, none, none));
    EXPECT_EQ(r.vertex(7), list.vertices[3]);
    EXPECT_EQ(r.indices(), (Array<uint32_t>{2, 1, 3, 4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(r.recorded(), (Array<Renderer2DCommand>{Cmd(Type::PSTexture, {61, 0}), Cmd(Type::VSKind, {0}),
                                                      Cmd(Type::PSKind, {1}), Cmd(Type::Draw, {3}),
                                                      Cmd(Type::PSKind, {0}), Cmd(Type::Draw, {6})}));
}

TEST(LineStringTest, TooFewPointsDrawNothing) {
    Recorder2D r;
    const Vec2 same[2] = {{5, 5}, {5, 5}};
    // Equal neighbours count as one point, and a single point gives no direction to build a band
    // along.
    EXPECT_FALSE(r.shapes.addLineString(same, 2, none, 2, kRed, false));
    EXPECT_FALSE(r.shapes.addLineString(same, 1, none, 2, kRed, false));
    EXPECT_FALSE(r.shapes.addLineString(nullptr, 5, none, 2, kRed, false));
    // Closed, the last point is dropped when it repeats the first.
    const Vec2 back[3] = {{0, 0}, {5, 5}, {0, 0}};
    EXPECT_TRUE(r.shapes.addLineString(back, 3, none, 2, kRed, true));
    // Two points, each a U-turn with its extra point.
    EXPECT_EQ(r.batch.vertexCount(), 8u);
    EXPECT_EQ(r.batch.indexCount(), 24u);
}

TEST(LineStringTest, OpenStringMitresItsJoints) {
    Recorder2D r;
    const Vec2 points[3] = {{0, 0}, {10, 0}, {10, 10}};
    ASSERT_TRUE(r.shapes.addLineString(points, 3, Float2{5, 5}, 2, kRed, false));
    // One pair for each point. The ends are flush, without the caps of addLine: the first pair
    // stays at x = 5. The corner at (15, 5) becomes (16, 4) outside and (14, 6) inside.
    ASSERT_EQ(r.batch.vertexCount(), 6u);
    const float expected[6][2] = {{5, 4}, {5, 6}, {16, 4}, {14, 6}, {16, 15}, {14, 15}};
    for (int i = 0; i < 6; ++i) ExpectAt(r.vertex(i), expected[i][0], expected[i][1], 1e-5f);
    EXPECT_EQ(r.indices(), (Array<uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}));
    EXPECT_EQ(r.recorded(), kShapeDraw(12));
}

TEST(LineStringTest, UTurnGetsASidewaysPoint) {
    Recorder2D r;
    const Vec2 points[3] = {{0, 0}, {10, 0}, {0, 0}};
    ASSERT_TRUE(r.shapes.addLineString(points, 3, none, 2, kRed, false));
    // Out, a point just beside the turn, back: four points.
    ASSERT_EQ(r.batch.vertexCount(), 8u);
    ASSERT_EQ(r.batch.indexCount(), 18u);
    // At an exact reversal the two directions cancel out and a mitre has no finite length, so a
    // missing extra point could show up here as infinity or NaN.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(std::isfinite(r.vertex(i).x) && std::isfinite(r.vertex(i).y)) << i;
    }
    // The sideways point (10, 0.001) is the middle of vertices 4 and 5.
    EXPECT_NEAR((r.vertex(4).x + r.vertex(5).x) / 2, 10.0f, 1e-4f);
    EXPECT_NEAR((r.vertex(4).y + r.vertex(5).y) / 2, 0.001f, 1e-4f);
}

TEST(LineStringTest, SharpCornerGetsAnExtraPoint) {
    Recorder2D r;
    const Vec2 points[3] = {{0, 0}, {10, 0}, {0, 1}};
    ASSERT_TRUE(r.shapes.addLineString(points, 3, none, 2, kRed, false));
    ASSERT_EQ(r.batch.vertexCount(), 8u);
    // Along the bisector of the turn, 0.01 from the corner.
    const float bx = 0.0498f, by = 0.9988f;
    // The unit directions into and out of the corner, (1, 0) and (-0.9950, 0.0995), add up to
    // (0.0050, 0.0995), which at length 1 is (0.0498, 0.9988). In an exact U-turn the sum is zero,
    // so that case takes a sideways point instead.
    EXPECT_NEAR((r.vertex(4).x + r.vertex(5).x) / 2, 10 + 0.01f * bx, 1e-4f);
    EXPECT_NEAR((r.vertex(4).y + r.vertex(5).y) / 2, 0.01f * by, 1e-4f);
}

TEST(LineStringTest, ClosedSquare) {
    Recorder2D r;
    const Vec2 points[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    ASSERT_TRUE(r.shapes.addLineString(points, 4, none, 2, kRed, true));
    ASSERT_EQ(r.batch.vertexCount(), 8u);
    ASSERT_EQ(r.batch.indexCount(), 24u);
    // Each corner gives its outer vertex first, then its inner one.
    const float expected[8][2] = {{-1, -1}, {1, 1}, {11, -1}, {9, 1}, {11, 11}, {9, 9}, {-1, 11}, {1, 9}};
    for (int i = 0; i < 8; ++i) ExpectAt(r.vertex(i), expected[i][0], expected[i][1], 1e-5f);
    const Array<uint32_t> idx = r.indices();
    EXPECT_EQ(Array<uint32_t>(idx.end() - 6, idx.end()), (Array<uint32_t>{6, 7, 0, 0, 7, 1}));
}

// A pie of radius 100 has 21 vertices and 57 indices, one of radius 50 has 15 and 39. Four of each
// make 84 + 60 = 144 vertices and 228 + 156 = 384 indices. Colour is held per vertex, so a new
// colour does not split the Draw.
TEST(Shapes2DTest, TheMapOfEightPiesIsOneDraw) {
    Recorder2D r;
    for (int ring = 0; ring < 2; ++ring) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            r.shapes.addCirclePie({320, 240}, ring == 0 ? 100 : 50, float(quarter * std::numbers::pi / 2),
                                  float(std::numbers::pi / 2), Color(40 * quarter, 100, 200, 255));
        }
    }
    EXPECT_EQ(r.batch.vertexCount(), 144u);
    EXPECT_EQ(r.batch.indexCount(), 384u);
    EXPECT_EQ(r.recorded(), kShapeDraw(384));
}

}  // namespace
}  // namespace pex

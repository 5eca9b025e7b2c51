/*
 * Checks the generated meshes and the normal computation on plain vertex and index arrays, with no
 * device involved. One table of generators is walked triangle by triangle to prove the winding;
 * further tests pin vertex counts, the vertex order, texture coordinates and bounding boxes. The
 * ComputeNormals tests then cover argument checks, result codes and the three weightings, and
 * finish with MeshData::computeNormals on a sphere whose analytic normals serve as the reference.
 * Several tests address vertices by fixed number, so they depend on the order in which the
 * generators emit them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "render3d/MeshData.hpp"

namespace pex {
namespace {

Float3 Sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Cross(Float3 a, Float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Widened to double before multiplying, so the sign tests and the small-area threshold below do
// not suffer from float rounding in the sum.
double Dot(Float3 a, Float3 b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

// A row of the winding test. round adds a sign test against the origin, which suits only shapes
// closed around it: a flat face through the origin would give 0. inside flips the sign that test
// expects.
struct Generated {
    std::string name;
    std::function<MeshData()> make;
    bool round = false;
    bool inside = false;
};

const Generated kShapes[] = {
    {"plane axis 0", [] { return MeshData::Plane({2, 4}, {1, 1}, {0, 0}, 0); }},
    {"plane axis 1", [] { return MeshData::Plane({2, 4}, {1, 1}, {0, 0}, 1); }},
    {"plane axis 2", [] { return MeshData::Plane({2, 4}, {1, 1}, {0, 0}, 2); }},
    {"box", [] { return MeshData::Box({1, 2, 3}, false); }},
    {"sphere", [] { return MeshData::Sphere(1, 24, false); }, true},
    {"inside sphere", [] { return MeshData::Sphere(2, 8, true); }, true, true},
    {"disc axis 0", [] { return MeshData::Disc(1, 0, 63); }},
    {"disc axis 1", [] { return MeshData::Disc(1, 1, 17); }},
    {"disc axis 2", [] { return MeshData::Disc(1, 2, 5); }},
    {"cylinder", [] { return MeshData::Cylinder(1, 2, 63); }},
    {"cone", [] { return MeshData::Cone(1, 1, 63); }},
};

// Every triangle runs clockwise seen from the side its vertex normals point to
// (left-handed: the cross product of its edges agrees with them).
TEST(MeshDataTest, EveryGeneratorWindsItsFrontFacesClockwise) {
    for (const Generated& shape : kShapes) {
        const MeshData data = shape.make();
        ASSERT_EQ(data.indices.size() % 3, 0u) << shape.name;
        size_t checked = 0;
        for (size_t t = 0; t < data.indices.size(); t += 3) {
            // at() throws on an index past the vertices, so a bad index fails the test instead of
            // reading beyond the array.
            const Vertex3D& a = data.vertices.at(data.indices[t]);
            const Vertex3D& b = data.vertices.at(data.indices[t + 1]);
            const Vertex3D& c = data.vertices.at(data.indices[t + 2]);
            const Float3 cross = Cross(Sub(b.position, a.position), Sub(c.position, a.position));
            // At a pole a whole ring of vertices shares one point, so one triangle of each quad
            // there has no area and no direction to compare.
            if (Dot(cross, cross) < 1e-12) continue;  // the poles of the sphere
            const Float3 n{a.normal.x + b.normal.x + c.normal.x, a.normal.y + b.normal.y + c.normal.y,
                           a.normal.z + b.normal.z + c.normal.z};
            EXPECT_GT(Dot(cross, n), 0) << shape.name << " triangle " << t / 3;
            // Closed round shapes face away from their centre, or towards it inside.
            if (shape.round) {
                const double outward = Dot(cross, a.position);
                EXPECT_TRUE(shape.inside ? outward < 0 : outward > 0) << shape.name << " triangle " << t / 3;
            }
            ++checked;
        }
        // Keeps the skip above from hiding a broken generator: more than half of the triangles
        // must have been compared. The 24-quality sphere has 2304 triangles, of which 96 collapse
        // at the poles.
        EXPECT_GT(checked, data.indices.size() / 3 / 2) << shape.name;
    }
}

TEST(MeshDataTest, CountsAndQualityClamps) {
    // The expected counts follow from the clamped quality q. A sphere has q stacks and 2q slices,
    // hence (q + 1)(2q + 1) vertices and 12q² indices: quality 2 is raised to 4, giving 5 * 9 = 45
    // and 192, and 200 is lowered to 100, giving 101 * 201 = 20301. The other round shapes clamp
    // to 4 and 1000: a disc has two sides of q + 1 vertices, so 3 becomes 4 and gives 10, while
    // 5000 becomes 1000 and gives 2002.
    const struct {
        const char* name;
        MeshData data;
        size_t vertices, indices;
    } cases[] = {
        {"sphere 2", MeshData::Sphere(1, 2, false), 45, 192},
        {"sphere 24", MeshData::Sphere(1, 24, false), 1225, 6912},
        {"sphere 200", MeshData::Sphere(1, 200, false), 20301, 120000},
        {"disc 3", MeshData::Disc(1, 0, 3), 10, 24},
        {"disc 5000", MeshData::Disc(1, 0, 5000), 2002, 6000},
        {"cylinder 63", MeshData::Cylinder(1, 1, 63), 256, 756},
        {"cylinder 5000", MeshData::Cylinder(1, 1, 5000), 4004, 12000},
        {"cone 3", MeshData::Cone(1, 1, 3), 15, 24},
        {"cone 63", MeshData::Cone(1, 1, 63), 192, 378},
        {"plane", MeshData::Plane(1), 8, 12},
        {"box", MeshData::Box(1), 24, 36},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(c.data.indices.size(), c.indices) << c.name;
        for (uint32_t i : c.data.indices) ASSERT_LT(i, c.data.vertices.size()) << c.name;
    }
}

TEST(MeshDataTest, PlaneExtentsAndTextureCoordinates) {
    // Size, tiling, offset and axis. Texture coordinates run from the offset to offset plus
    // tiling, so the far corner is 0.5 + 2 = 2.5 and 0.25 + 3 = 3.25.
    const MeshData plane = MeshData::Plane({2, 4}, {2, 3}, {0.5, 0.25}, 0);
    const OrientedBox box = plane.boundingBox();
    EXPECT_EQ(box.center, (Vec3{0, 0, 0}));
    EXPECT_EQ(box.size, (Vec3{2, 0, 4}));
    EXPECT_EQ(plane.vertices[0].texcoord, (Float2{0.5f, 0.25f}));
    EXPECT_EQ(plane.vertices[3].texcoord, (Float2{2.5f, 3.25f}));
    EXPECT_EQ(plane.vertices[7].texcoord, (Float2{2.5f, 3.25f}));
    EXPECT_EQ(plane.vertices[0].normal, (Float3{0, 1, 0}));
    EXPECT_EQ(plane.vertices[4].normal, (Float3{0, -1, 0}));
    // Vertices 4 to 7 repeat the four corners with the opposite normal. Their triangles run the
    // other way round, 5, 4, 6 against 0, 1, 2, so each side is a front face when seen from its
    // own side.
    EXPECT_EQ(plane.indices, (Array<uint32_t>{0, 1, 2, 2, 1, 3, 5, 4, 6, 7, 5, 6}));
}

TEST(MeshDataTest, InsideBoxNegatesPositionsAndTextureCoordinates) {
    const MeshData outside = MeshData::Box({1, 2, 3}, false);
    const MeshData inside = MeshData::Box({1, 2, 3}, true);
    ASSERT_EQ(inside.vertices.size(), outside.vertices.size());
    for (size_t i = 0; i < inside.vertices.size(); ++i) {
        const Vertex3D& o = outside.vertices[i];
        const Vertex3D& n = inside.vertices[i];
        // Negating all three coordinates moves each face to the opposite side of the box. Both
        // edges of a triangle change sign, so their cross product does not, and the unchanged
        // normals and indices now face inwards.
        EXPECT_EQ(n.position, (Float3{-o.position.x, -o.position.y, -o.position.z}));
        EXPECT_EQ(n.normal, o.normal);
        EXPECT_EQ(n.texcoord, (Float2{-o.texcoord.x, -o.texcoord.y}));
        EXPECT_TRUE(n.texcoord.x <= 0 && n.texcoord.x >= -1 && n.texcoord.y <= 0 && n.texcoord.y >= -1);
    }
    EXPECT_EQ(inside.indices, outside.indices);
}

TEST(MeshDataTest, RoundShapeTextureCoordinatesAndSeam) {
    const MeshData disc = MeshData::Disc(1, 0, 4);
    // Angle 90 degrees: sin 1, cos 0.
    EXPECT_NEAR(disc.vertices[2].texcoord.x, 0.0f, 1e-6);
    // Vertex 0 is the centre and the rim starts at 1, so with four steps vertex 2 lies at 90
    // degrees. The coordinates are 0.5 - sin / 2 and 0.5 - cos / 2, which gives (0, 0.5).
    EXPECT_NEAR(disc.vertices[2].texcoord.y, 0.5f, 1e-6);
    EXPECT_EQ(disc.vertices[1].texcoord, (Float2{0.5f, 0.0f}));

    // Each cap takes q + 1 vertices, centre first, so the top rim starts at q + 2 = 10 and the
    // side at 2q + 2 = 18. The side is made of top and bottom pairs, q + 1 of them, because the
    // seam needs a second pair with its own texture coordinate. Going round, u falls from 1 by 1 /
    // 8 a step to 0 at the last pair, vertices 34 and 35.
    const uint32_t q = 8;
    const MeshData cylinder = MeshData::Cylinder(1, 2, q);
    EXPECT_EQ(cylinder.vertices[1].texcoord, (Float2{0.5f, 1.0f}));      // bottom cap at angle 0
    EXPECT_EQ(cylinder.vertices[q + 2].texcoord, (Float2{0.5f, 0.0f}));  // top cap at angle 0
    EXPECT_EQ(cylinder.vertices[2 * q + 2 + 2].texcoord.x, 1.0f - 1.0f / q);
    EXPECT_EQ(cylinder.vertices[4 * q + 2].texcoord, (Float2{0, 0}));
    EXPECT_EQ(cylinder.vertices[4 * q + 3].texcoord, (Float2{0, 1}));
    // The comparison is exact: the closing pair must reuse the position of angle 0, as the sine of
    // a rounded full turn would leave a tiny x and open a crack.
    EXPECT_EQ(cylinder.vertices[4 * q + 2].position, (Float3{0, 1, 1}));

    const MeshData sphere = MeshData::Sphere(2, 4, false);
    EXPECT_EQ(sphere.vertices[0].position.y, 2.0f);
    // A row holds 2 * 4 + 1 = 9 vertices, so number 8 ends the top row, where u has reached 1.
    EXPECT_EQ(sphere.vertices[8].texcoord, (Float2{1, 0}));
    EXPECT_EQ(sphere.vertices.back().texcoord, (Float2{1, 1}));
}

TEST(MeshDataTest, BoundingBox) {
    EXPECT_EQ(MeshData{}.boundingBox(), OrientedBox{});
    MeshData one;
    one.vertices.push_back({{1, -2, 3}, {}, {}});
    // The extents must start from the first vertex. Starting from the origin would put the centre
    // at (0.5, -1, 1.5) and give the box a size.
    EXPECT_EQ(one.boundingBox().center, (Vec3{1, -2, 3}));
    EXPECT_EQ(one.boundingBox().size, (Vec3{0, 0, 0}));
    const OrientedBox box = MeshData::Box({3, 3, 3}, false).boundingBox();
    EXPECT_EQ(box.center, (Vec3{0, 0, 0}));
    EXPECT_EQ(box.size, (Vec3{3, 3, 3}));
    EXPECT_EQ(box.orientation, (Float4{0, 0, 0, 1}));
    const OrientedBox cone = MeshData::Cone(1, 2, 4).boundingBox();
    // A cone of height 2 stands on y = 0 rather than being centred on it.
    EXPECT_EQ(cone.center.y, 1.0);
}

TEST(MeshDataTest, ComputeNormalsResultCodes) {
    const uint32_t tri[3] = {0, 1, 2};
    const Float3 pos[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    Float3 out[3];
    // The overflow row passes a face count whose triple is 0xFFFFFFFF, while tri holds three
    // indices, so it must be refused before any index is read. The row that succeeds stays last,
    // because the checks after the loop read the normals it leaves in out.
    const struct {
        const char* name;
        const uint32_t* indices;
        uint32_t faces;
        const Float3* positions;
        uint32_t vertices;
        Float3* normals;
        int32_t result;
    } cases[] = {
        {"null indices", nullptr, 1, pos, 3, out, NormalsResult::kInvalidArgument},
        {"null positions", tri, 1, nullptr, 3, out, NormalsResult::kInvalidArgument},
        {"null normals", tri, 1, pos, 3, nullptr, NormalsResult::kInvalidArgument},
        {"no faces", tri, 0, pos, 3, out, NormalsResult::kInvalidArgument},
        {"no vertices", tri, 1, pos, 0, out, NormalsResult::kInvalidArgument},
        {"vertex count -1", tri, 1, pos, 0xFFFFFFFFu, out, NormalsResult::kInvalidArgument},
        {"too many faces", tri, 0x55555555u, pos, 3, out, NormalsResult::kArithmeticOverflow},
        {"index out of range", tri, 1, pos, 2, out, NormalsResult::kUnexpected},
        {"ok", tri, 1, pos, 3, out, NormalsResult::kOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeNormals(c.indices, c.faces, c.positions, c.vertices, 0, c.normals), c.result) << c.name;
    }
    EXPECT_EQ(out[0], (Float3{0, 0, -1}));  // clockwise seen from -z
    ASSERT_EQ(ComputeNormals(tri, 1, pos, 3, NormalsFlag::kClockwise, out), 0);
    EXPECT_EQ(out[2], (Float3{0, 0, 1}));

    // A 0xFFFFFFFF index skips its face; an out-of-range index writes nothing.
    const uint32_t skipped[6] = {0, 1, 0xFFFFFFFFu, 0, 1, 2};
    ASSERT_EQ(ComputeNormals(skipped, 2, pos, 3, 0, out), 0);
    EXPECT_EQ(out[1], (Float3{0, 0, -1}));
    // The first face is valid and only the second is bad, so the 7s survive only if nothing is
    // written until every index has been accepted.
    const uint32_t bad[6] = {0, 1, 2, 0, 1, 3};
    Float3 untouched[3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
    EXPECT_EQ(ComputeNormals(bad, 2, pos, 3, 0, untouched), NormalsResult::kUnexpected);
    EXPECT_EQ(untouched[0], (Float3{7, 7, 7}));

    // A face repeating one vertex gives zero normals, never NaN.
    const uint32_t degenerate[3] = {1, 1, 1};
    ASSERT_EQ(ComputeNormals(degenerate, 1, pos, 3, 0, out), 0);
    for (const Float3& n : out) EXPECT_EQ(n, (Float3{0, 0, 0}));
}

TEST(MeshDataTest, NormalWeightings) {
    // An uneven fan around vertex 0 in two planes: a wide, small triangle in
    // z = 0 and a narrow, long one in x = 0.
    const Float3 pos[5] = {{0, 0, 0}, {1, 0, 0}, {0, 0.1f, 0}, {0, 0, 10}, {0, 1, 0}};
    // The first face has the normal -z and the second -x. Equal weights give (-1, 0, -1)
    // normalised, so x is about -0.707; area weights give (-5, 0, -0.05), so x is about -0.99995.
    const uint32_t fan[6] = {0, 2, 1, 0, 3, 4};
    auto normalAt0 = [&](uint32_t flags) {
        Float3 out[5];
        EXPECT_EQ(ComputeNormals(fan, 2, pos, 5, flags, out), 0);
        return out[0];
    };
    const Float3 angle = normalAt0(0), area = normalAt0(NormalsFlag::kWeightByArea),
                 equal = normalAt0(NormalsFlag::kWeightEqually);
    // Both corners at 0 are right angles, so angle and equal weighting agree.
    EXPECT_NEAR(angle.x, equal.x, 1e-6);
    EXPECT_NEAR(angle.z, equal.z, 1e-6);
    EXPECT_NEAR(equal.x, -std::sqrt(0.5f), 1e-6);
    // By area the long triangle (area 5 against 0.05) dominates.
    EXPECT_LT(area.x, -0.99f);
    EXPECT_NE(area.x, angle.x);

    MeshData data = MeshData::Sphere(1, 8, false);
    const MeshData original = data;
    for (Vertex3D& v : data.vertices) v.normal = {};
    ASSERT_TRUE(data.computeNormals());
    // Away from the poles (rings of coincident points) the normals are close
    // to the analytic ones.
    for (size_t i = 17; i + 17 < data.vertices.size(); i += 5) {
        const Float3 n = data.vertices[i].normal, o = original.vertices[i].normal;
        EXPECT_GT(Dot(n, o), 0.97) << i;
    }
    // An index equal to the vertex count is the first one out of range. The failed call must leave
    // the vertices, with the normals computed earlier, as they were.
    data.indices.push_back(uint32_t(data.vertices.size()));
    data.indices.push_back(0);
    data.indices.push_back(1);
    const MeshData before = data;
    EXPECT_FALSE(data.computeNormals());
    EXPECT_EQ(data.vertices, before.vertices);
}

}  // namespace
}  // namespace pex

/*
 * Builds planes, boxes, spheres, discs, cylinders and cones as indexed triangle lists on the CPU,
 * and computes bounding boxes and vertex normals for such data. The builders narrow their sizes to
 * float and append vertices in a fixed block order that the index formulas rely on, so the two
 * have to be changed together. The order of a triangle's corners agrees with the stored normals.
 * computeNormals copies the positions out, hands them to the free ComputeNormals and writes the
 * result back only on success.
 */
#include "render3d/MeshData.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace pex {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kDegreesToRadians = kPi / 180.0f;

// Sine and cosine of a float angle, taken in double and rounded back.
float Sin(float a) { return float(std::sin(double(a))); }
float Cos(float a) { return float(std::cos(double(a))); }

// The lower bound of 4 also catches 0, so the later divisions by the count stay defined.
uint32_t Clamp(uint32_t quality, uint32_t high) { return std::clamp<uint32_t>(quality, 4, high); }

Float3 Sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Cross(Float3 a, Float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Float3 a) { return std::sqrt(Dot(a, a)); }
Float3 Scale(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
void AddTo(Float3& a, Float3 b) { a.x += b.x, a.y += b.y, a.z += b.z; }

// A zero vector stays zero (never NaN).
Float3 Normalise(Float3 a) {
    const float length = Length(a);
    return length > 0 ? Scale(a, 1.0f / length) : Float3{};
}

float AngleBetween(Float3 a, Float3 b) {
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN,
    // hence the clamp. A zero vector gives acos(0), a right angle.
    return std::acos(std::clamp(Dot(Normalise(a), Normalise(b)), -1.0f, 1.0f));
}

// The corner order carries the facing: (b - a) x (c - a) points to the side that the shape's
// stored normal points to.
void AddTriangle(Array<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c) {
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

// The front and back normals of the planar shapes, by axis.
struct PlaneAxis {
    Float3 front, back;
};
// An axis other than 0 or 1 counts as x. Plane and Disc switch on the axis in the same way, so a
// change here has to be matched by their corner positions.
PlaneAxis AxisNormals(int32_t axis) {
    switch (axis) {
        case 0: return {{0, 1, 0}, {0, -1, 0}};
        case 1: return {{0, 0, -1}, {0, 0, 1}};
        default: return {{1, 0, 0}, {-1, 0, 0}};
    }
}

}  // namespace

OrientedBox MeshData::boundingBox() const {
    OrientedBox box;
    if (vertices.empty()) return box;
    // Starts from the first vertex, not from zero, so the box of a mesh away from the origin does
    // not stretch to it. With x from -1 to 3 the centre is 1 and the size 4.
    Float3 lo = vertices[0].position, hi = lo;
    for (const Vertex3D& v : vertices) {
        lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
        hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
    }
    const Float3 centre{(hi.x + lo.x) * 0.5f, (hi.y + lo.y) * 0.5f, (hi.z + lo.z) * 0.5f};
    const Float3 extents{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
    box.center = {centre.x, centre.y, centre.z};
    box.size = {2.0 * extents.x, 2.0 * extents.y, 2.0 * extents.z};
    return box;
}

// Leaves the stored normals as they were when it returns false, as it does for an empty mesh.
// Leftover indices are dropped by the division: 7 indices make 2 faces.
bool MeshData::computeNormals() {
    if (vertices.size() >= 0xFFFFFFFFu || indices.size() / 3 >= 0xFFFFFFFFu) return false;
    std::vector<Float3> positions(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) positions[i] = vertices[i].position;
    std::vector<Float3> normals(vertices.size());
    if (ComputeNormals(indices.data(), uint32_t(indices.size() / 3), positions.data(), uint32_t(positions.size()), 0,
                       normals.data()) != NormalsResult::kOk) {
        return false;
    }
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i].normal = normals[i];
    return true;
}

// Adds each face's weighted unit normal to its three corners, then normalises the sums. The output
// is written only in the last loop, so an error return leaves it untouched. A vertex that no face
// uses ends with a zero normal.
int32_t ComputeNormals(const uint32_t* indices, uint32_t faceCount, const Float3* positions, uint32_t vertexCount,
                       uint32_t flags, Float3* normals) {
    if (!indices || !positions || !normals || faceCount == 0 || vertexCount == 0 || vertexCount == 0xFFFFFFFFu) {
        return NormalsResult::kInvalidArgument;
    }
    // Keeps the index count within 32 bits: 3 x 0x55555555 = 0xFFFFFFFF is the first count
    // refused.
    if (faceCount >= 0x55555555u) return NormalsResult::kArithmeticOverflow;
    std::vector<Float3> sums;
    try {
        sums.assign(vertexCount, Float3{});
    } catch (const std::bad_alloc&) {
        return NormalsResult::kOutOfMemory;
    }
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t i0 = indices[3 * size_t(f)], i1 = indices[3 * size_t(f) + 1], i2 = indices[3 * size_t(f) + 2];
        // An index of all ones marks a face to skip, and has to be caught before the range test
        // rejects it.
        if (i0 == 0xFFFFFFFFu || i1 == 0xFFFFFFFFu || i2 == 0xFFFFFFFFu) continue;
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return NormalsResult::kUnexpected;
        const Float3 p0 = positions[i0], p1 = positions[i1], p2 = positions[i2];
        const Float3 c = Cross(Sub(p1, p0), Sub(p2, p0));
        const Float3 n = Normalise(c);
        float w0, w1, w2;
        // The length of the cross product is twice the area, which is equal at the three corners
        // apart from rounding. This flag wins when both are set.
        if (flags & NormalsFlag::kWeightByArea) {
            w0 = Length(c);
            w1 = Length(Cross(Sub(p2, p1), Sub(p0, p1)));
            w2 = Length(Cross(Sub(p0, p2), Sub(p1, p2)));
        } else if (flags & NormalsFlag::kWeightEqually) {
            w0 = w1 = w2 = 1.0f;
        } else {
            // Weighting by corner angle makes the way a flat face is split irrelevant: two 45
            // degree corners on one side of a cube count as much as one 90 degree corner on the
            // next.
            w0 = AngleBetween(Sub(p2, p0), Sub(p1, p0));
            w1 = AngleBetween(Sub(p2, p1), Sub(p0, p1));
            w2 = AngleBetween(Sub(p1, p2), Sub(p0, p2));
        }
        AddTo(sums[i0], Scale(n, w0));
        AddTo(sums[i1], Scale(n, w1));
        AddTo(sums[i2], Scale(n, w2));
    }
    const float sign = (flags & NormalsFlag::kClockwise) ? -1.0f : 1.0f;
    for (uint32_t v = 0; v < vertexCount; ++v) normals[v] = Scale(Normalise(sums[v]), sign);
    return NormalsResult::kOk;
}

MeshData MeshData::Plane(const Vec2& size, const Vec2& uvSize, const Vec2& uvOffset, int32_t axis) {
    const float a = float(size.x) * 0.5f, b = float(size.y) * 0.5f;
    const float uLeft = float(uvOffset.x), uRight = float(uvOffset.x) + float(uvSize.x);
    const float vTop = float(uvOffset.y), vBottom = float(uvOffset.y) + float(uvSize.y);
    Float3 corners[4];
    switch (axis) {
        case 0: corners[0] = {-a, 0, b}, corners[1] = {a, 0, b}, corners[2] = {-a, 0, -b}, corners[3] = {a, 0, -b}; break;
        case 1: corners[0] = {-a, b, 0}, corners[1] = {a, b, 0}, corners[2] = {-a, -b, 0}, corners[3] = {a, -b, 0}; break;
        default: corners[0] = {0, a, -b}, corners[1] = {0, a, b}, corners[2] = {0, -a, -b}, corners[3] = {0, -a, b}; break;
    }
    const Float2 uvs[4] = {{uLeft, vTop}, {uRight, vTop}, {uLeft, vBottom}, {uRight, vBottom}};
    const PlaneAxis normals = AxisNormals(axis);
    MeshData data;
    for (int k = 0; k < 4; ++k) data.vertices.push_back({corners[k], normals.front, uvs[k]});
    for (int k = 0; k < 4; ++k) data.vertices.push_back({corners[k], normals.back, uvs[k]});
    // The back uses the front triangles in reverse: 0, 1, 2 turns into 5, 4, 6, and 2, 1, 3 into
    // 7, 5, 6.
    data.indices = {0, 1, 2, 2, 1, 3, 5, 4, 6, 7, 5, 6};
    return data;
}

MeshData MeshData::Plane(double size) { return Plane({size, size}, {1, 1}, {0, 0}, 1); }

MeshData MeshData::Plane(const Vec2& size, const Vec2& uvSize, const Vec2& uvOffset) {
    return Plane(size, uvSize, uvOffset, 1);
}

MeshData MeshData::Box(const Vec3& size, bool inside) {
    const float x = float(size.x) * 0.5f, y = float(size.y) * 0.5f, z = float(size.z) * 0.5f;
    // Faces do not share corners, since each needs its own normal and texture coordinates, which
    // makes 6 x 4 = 24 vertices.
    const struct {
        Float3 normal;
        Float3 corners[4];
    } faces[6] = {
        {{0, 0, -1}, {{-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}}},
        {{1, 0, 0}, {{x, y, -z}, {x, y, z}, {x, -y, -z}, {x, -y, z}}},
        {{0, 0, 1}, {{x, y, z}, {-x, y, z}, {x, -y, z}, {-x, -y, z}}},
        {{0, 1, 0}, {{-x, y, z}, {x, y, z}, {-x, y, -z}, {x, y, -z}}},
        {{-1, 0, 0}, {{-x, y, z}, {-x, y, -z}, {-x, -y, z}, {-x, -y, -z}}},
        {{0, -1, 0}, {{-x, -y, -z}, {x, -y, -z}, {-x, -y, z}, {x, -y, z}}},
    };
    const Float2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    MeshData data;
    data.vertices.reserve(24);
    data.indices.reserve(36);
    for (uint32_t k = 0; k < 6; ++k) {
        for (int c = 0; c < 4; ++c) data.vertices.push_back({faces[k].corners[c], faces[k].normal, uvs[c]});
        AddTriangle(data.indices, 4 * k, 4 * k + 1, 4 * k + 2);
        AddTriangle(data.indices, 4 * k + 2, 4 * k + 1, 4 * k + 3);
    }
    if (inside) {
        // Mirroring through the centre moves each face to the opposite side while its normal
        // stays, so the normals point inwards. Negating both edges of a triangle leaves their
        // cross product unchanged, so the indices still fit.
        for (Vertex3D& v : data.vertices) {
            v.position = Scale(v.position, -1.0f);
            v.texcoord = {-v.texcoord.x, -v.texcoord.y};
        }
    }
    return data;
}

MeshData MeshData::Box(double size) { return Box({size, size, size}, false); }

MeshData MeshData::Sphere(double radius, uint32_t quality, bool inside) {
    const uint32_t q = Clamp(quality, 100);
    // One column more than the 2q slices: the last repeats the first column's place with u = 1
    // instead of 0, so the texture does not run backwards across the seam. Quality 4 gives 5 rings
    // of 9, or 45 vertices.
    const uint32_t d = 2 * q + 1;
    const float r = float(radius);
    const float latitudeStep = 180.0f / float(q), longitudeStep = 360.0f / float(2 * q);
    MeshData data;
    data.vertices.reserve(size_t(q + 1) * d);
    for (uint32_t i = 0; i <= q; ++i) {
        const float t = float(i) * latitudeStep * kDegreesToRadians;
        for (uint32_t j = 0; j < d; ++j) {
            const float p = float(j) * longitudeStep * kDegreesToRadians;
            Float3 n{Sin(t) * Cos(p), Cos(t), Sin(t) * Sin(p)};
            const Float3 position = Scale(n, r);
            if (inside) n = Scale(n, -1.0f);
            data.vertices.push_back({position, n, {float(j) / float(2 * q), float(i) / float(q)}});
        }
    }
    data.indices.reserve(size_t(12) * q * q);
    for (uint32_t i = 0; i < q; ++i) {
        for (uint32_t j = 0; j < 2 * q; ++j) {
            // With q = 4, i = 1 and j = 2 this is 1 x 9 + 2 = 11, and b + d = 20 lies one ring
            // below. Quads at the poles keep both triangles although one has almost no area, so
            // the index count stays 12 x q x q.
            const uint32_t b = i * d + j;
            if (inside) {
                // The same two triangles as in the other branch with their corners reversed, to
                // match the inward normals.
                AddTriangle(data.indices, b + 1, b + d, b + d + 1);
                AddTriangle(data.indices, b + d, b + 1, b);
            } else {
                AddTriangle(data.indices, b, b + 1, b + d);
                AddTriangle(data.indices, b + d + 1, b + d, b + 1);
            }
        }
    }
    return data;
}

MeshData MeshData::Disc(double radius, int32_t axis, uint32_t quality) {
    const uint32_t q = Clamp(quality, 1000);
    const float r = float(radius);
    const float step = kTwoPi / float(q);
    const PlaneAxis normals = AxisNormals(axis);
    // Sine and cosine are placed per axis so that the fan 0, k, k + 1 faces along the front
    // normal.
    auto ring = [&](float a) -> Float3 {
        switch (axis) {
            case 0: return {r * Sin(a), 0, r * Cos(a)};
            case 1: return {r * Sin(a), r * Cos(a), 0};
            default: return {0, r * Cos(a), r * Sin(a)};
        }
    };
    MeshData data;
    data.vertices.reserve(2 * size_t(q) + 2);
    for (const Float3& normal : {normals.front, normals.back}) {
        data.vertices.push_back({{0, 0, 0}, normal, {0.5f, 0.5f}});
        for (uint32_t i = 0; i < q; ++i) {
            const float a = float(i) * step;
            data.vertices.push_back({ring(a), normal, {0.5f - 0.5f * Sin(a), 0.5f - 0.5f * Cos(a)}});
        }
    }
    Array<uint32_t> front;
    for (uint32_t k = 1; k < q; ++k) AddTriangle(front, 0, k, k + 1);
    AddTriangle(front, 0, q, 1);
    data.indices = front;
    // Walking the list backwards flips each triangle, and adding q + 1 moves it to the back's
    // vertices. With q = 4 the last front triangle 0, 4, 1 turns into 6, 9, 5.
    for (auto it = front.rbegin(); it != front.rend(); ++it) data.indices.push_back(*it + q + 1);
    return data;
}

// The vertices are the bottom centre at 0, its rim from 1 to q, the top centre at q + 1, its rim
// from q + 2 to 2q + 1, then pairs of wall vertices, top before bottom. The wall repeats the rims
// because it needs horizontal normals.
MeshData MeshData::Cylinder(double radius, double height, uint32_t quality) {
    const uint32_t q = Clamp(quality, 1000);
    const float r = float(radius), e = float(height) * 0.5f;
    const float step = kTwoPi / float(q);
    MeshData data;
    Array<Vertex3D>& v = data.vertices;
    v.reserve(4 * size_t(q) + 4);
    v.push_back({{0, -e, 0}, {0, -1, 0}, {0.5f, 0.5f}});
    for (uint32_t i = 0; i < q; ++i) {
        const float s = Sin(float(i) * step), c = Cos(float(i) * step);
        v.push_back({{r * s, -e, r * c}, {0, -1, 0}, {0.5f + 0.5f * s, 0.5f + 0.5f * c}});
    }
    v.push_back({{0, e, 0}, {0, 1, 0}, {0.5f, 0.5f}});
    for (uint32_t i = 0; i < q; ++i) {
        const float s = Sin(float(i) * step), c = Cos(float(i) * step);
        // v runs the opposite way to the bottom cap, so neither cap looks mirrored from outside.
        v.push_back({{r * s, e, r * c}, {0, 1, 0}, {0.5f + 0.5f * s, 0.5f - 0.5f * c}});
    }
    for (uint32_t i = 0; i < q; ++i) {
        const float s = Sin(float(i) * step), c = Cos(float(i) * step);
        const float u = 1.0f - float(i) / float(q);
        v.push_back({{r * s, e, r * c}, {s, 0, c}, {u, 0}});
        v.push_back({{r * s, -e, r * c}, {s, 0, c}, {u, 1}});
    }
    // Closes the wall by repeating angle 0 with u = 0. Reusing the first pair, which has u = 1,
    // would make the last slice run from 1 / q back up to 1.
    v.push_back({{0, e, r}, {0, 0, 1}, {0, 0}});
    v.push_back({{0, -e, r}, {0, 0, 1}, {0, 1}});

    Array<uint32_t>& x = data.indices;
    x.reserve(12 * size_t(q));
    for (uint32_t k = 1; k < q; ++k) AddTriangle(x, k + 1, k, 0);
    AddTriangle(x, 1, q, 0);
    for (uint32_t k = q + 2; k <= 2 * q; ++k) AddTriangle(x, q + 1, k, k + 1);
    AddTriangle(x, q + 1, 2 * q + 1, q + 2);
    // Gives the upper vertex of a wall pair. With q = 4 the pairs start at 10 and the closing one
    // is at 18.
    auto top = [&](uint32_t i) { return i == q ? 4 * q + 2 : 2 * q + 2 + 2 * i; };
    for (uint32_t i = 0; i < q; ++i) {
        const uint32_t t0 = top(i), t1 = top(i + 1), b0 = t0 + 1, b1 = t1 + 1;
        AddTriangle(x, t1, t0, b1);
        AddTriangle(x, b0, b1, t0);
    }
    return data;
}

// The base lies at y = 0 and the tip at y = h. The tip is stored once for each slice edge, because
// each copy carries that edge's normal, which is horizontal whatever the height.
MeshData MeshData::Cone(double radius, double height, uint32_t quality) {
    const uint32_t q = Clamp(quality, 1000);
    const float r = float(radius), h = float(height);
    const float step = kTwoPi / float(q);
    MeshData data;
    Array<Vertex3D>& v = data.vertices;
    v.reserve(3 * size_t(q) + 3);
    v.push_back({{0, 0, 0}, {0, -1, 0}, {0.5f, 0.5f}});
    for (uint32_t i = 0; i < q; ++i) {
        const float s = Sin(float(i) * step), c = Cos(float(i) * step);
        v.push_back({{r * s, 0, r * c}, {0, -1, 0}, {0.5f + 0.5f * s, 0.5f + 0.5f * c}});
    }
    // Runs to q inclusive: the extra pair repeats angle 0, so the side indices need no wrap.
    for (uint32_t i = 0; i <= q; ++i) {
        const float s = Sin(float(i) * step), c = Cos(float(i) * step);
        v.push_back({{0, h, 0}, {s, 0, c}, {0.5f, 0.5f}});
        v.push_back({{r * s, 0, r * c}, {s, 0, c}, {0.5f + 0.5f * s, 0.5f - 0.5f * c}});
    }
    Array<uint32_t>& x = data.indices;
    x.reserve(6 * size_t(q));
    for (uint32_t k = 1; k < q; ++k) AddTriangle(x, k + 1, k, 0);
    AddTriangle(x, 1, q, 0);
    // Joins a tip, its rim vertex and the next rim vertex. With q = 4 the last triangle is 11, 12,
    // 14, which ends on the last of the 3 x 4 + 3 = 15 vertices.
    for (uint32_t i = 0; i < q; ++i) AddTriangle(x, q + 1 + 2 * i, q + 2 + 2 * i, q + 4 + 2 * i);
    return data;
}

}  // namespace pex

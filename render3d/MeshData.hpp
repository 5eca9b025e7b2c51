#pragma once
// Mesh data: the vertex format of every mesh, the indexed triangle lists made
// by the shape generators, vertex normals from the triangles, and bounds.
//
// Positions are left-handed; a triangle faces the side from which its corners
// run clockwise, and every generator emits its outer faces that way.

#include <cstdint>

#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "graphics/Vertex2D.hpp"  // Float2

namespace pex {

struct Float3 {
    float x = 0, y = 0, z = 0;
    constexpr bool operator==(const Float3&) const = default;
};

struct Float4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr bool operator==(const Float4&) const = default;
};

// 32 bytes: position at 0, normal at 12, texture coordinate at 24.
struct Vertex3D {
    Float3 position;
    Float3 normal;
    Float2 texcoord;
    constexpr bool operator==(const Vertex3D&) const = default;
};
static_assert(sizeof(Vertex3D) == 32);

struct OrientedBox {
    Float4 orientation{0, 0, 0, 1};  // always the identity rotation
    Vec3 center;
    Vec3 size;  // full extent along each axis
    constexpr bool operator==(const OrientedBox&) const = default;
};

struct MeshData {
    Array<Vertex3D> vertices;
    Array<uint32_t> indices;  // a triangle list

    // Axis-aligned bounds of the positions; all zero without vertices.
    OrientedBox boundingBox() const;
    // Angle-weighted normals from the triangles; false (normals kept) when an
    // index is out of range or there is nothing to work on.
    bool computeNormals();

    // A two-sided rectangle in the plane of `axis`: 0 XZ facing +y, 1 XY
    // facing -z, 2 YZ facing +x.
    static MeshData Plane(const Vec2& size, const Vec2& uvSize, const Vec2& uvOffset, int32_t axis);
    static MeshData Plane(double size);  // a square of that edge facing -z
    static MeshData Plane(const Vec2& size, const Vec2& uvSize, const Vec2& uvOffset);  // facing -z
    // A centred box; inside turns its faces inwards.
    static MeshData Box(const Vec3& size, bool inside);
    static MeshData Box(double size);
    // Quality is clamped to 4..100.
    static MeshData Sphere(double radius, uint32_t quality, bool inside);
    // A two-sided disc in the plane of `axis` (as Plane); quality clamped to 4..1000.
    static MeshData Disc(double radius, int32_t axis, uint32_t quality);
    // Centred on the origin with caps; quality clamped to 4..1000.
    static MeshData Cylinder(double radius, double height, uint32_t quality);
    // Base at y = 0, apex at y = height; quality clamped to 4..1000.
    static MeshData Cone(double radius, double height, uint32_t quality);
};

// Result codes of ComputeNormals.
namespace NormalsResult {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidArgument = int32_t(0x80070057);
inline constexpr int32_t kArithmeticOverflow = int32_t(0x80070216);
inline constexpr int32_t kOutOfMemory = int32_t(0x8007000E);
inline constexpr int32_t kUnexpected = int32_t(0x8000FFFF);
}  // namespace NormalsResult

namespace NormalsFlag {
inline constexpr uint32_t kWeightByArea = 1;
inline constexpr uint32_t kWeightEqually = 2;
inline constexpr uint32_t kClockwise = 4;  // negate the results
}  // namespace NormalsFlag

// Vertex normals of an indexed triangle list, weighted by the corner angles
// (or by area, or equally, by the flags). A face holding the index 0xFFFFFFFF
// is skipped; an index not below vertexCount fails the whole call and leaves
// `normals` untouched. A vertex of only degenerate faces gets a zero normal.
int32_t ComputeNormals(const uint32_t* indices, uint32_t faceCount, const Float3* positions, uint32_t vertexCount,
                       uint32_t flags, Float3* normals);

}  // namespace pex

/*
 * Builds the built-in meshes once in init() and hands them out by number; before init(), getMesh()
 * gives default meshes.
 */
#include "render3d/Primitive.hpp"

namespace pex {

IPexilPrimitive* IPexilPrimitive::Create() { return new CPrimitive(); }

bool CPrimitive::init() {
    meshes_[Primitives::kFloor] = Mesh(MeshData::Plane({1, 1}, {1, 1}, {0, 0}, 0));
    meshes_[Primitives::kBox] = Mesh(MeshData::Box({1, 1, 1}, false));
    meshes_[Primitives::kSphere] = Mesh(MeshData::Sphere(1, 24, false));
    meshes_[Primitives::kDisc] = Mesh(MeshData::Disc(1, 0, 63));
    meshes_[Primitives::kCylinder] = Mesh(MeshData::Cylinder(1, 1, 63));
    meshes_[Primitives::kCone] = Mesh(MeshData::Cone(1, 1, 63));
    meshes_[Primitives::kWall] = Mesh(MeshData::Plane({1, 1}, {1, 1}, {0, 0}, 1));
    return true;
}

// The reference points into this component, so it must not outlive it; numbers from kCount up give
// null_.
const Mesh& CPrimitive::getMesh(uint32_t index) { return index < Primitives::kCount ? meshes_[index] : null_; }

}  // namespace pex

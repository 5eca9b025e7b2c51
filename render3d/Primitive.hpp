#pragma once
// The built-in primitives: seven static meshes made at start-up.

#include <array>
#include <cstdint>

#include "core/Engine.hpp"
#include "render3d/Mesh.hpp"

namespace pex {

namespace Primitives {
inline constexpr uint32_t kFloor = 0;     // plane 1 x 1 facing +y
inline constexpr uint32_t kBox = 1;       // cube of edge 1
inline constexpr uint32_t kSphere = 2;    // radius 1
inline constexpr uint32_t kDisc = 3;      // radius 1 facing +y
inline constexpr uint32_t kCylinder = 4;  // radius 1, height 1
inline constexpr uint32_t kCone = 5;      // radius 1, height 1
inline constexpr uint32_t kWall = 6;      // plane 1 x 1 facing -z (also the billboard)
inline constexpr uint32_t kCount = 7;
}  // namespace Primitives

class IPexilPrimitive : public IPexilComponent {
public:
    static IPexilPrimitive* Create();
    virtual bool init() = 0;
    // The mesh of a primitive number; the null mesh for any other number.
    virtual const Mesh& getMesh(uint32_t index) = 0;
};

class CPrimitive final : public IPexilPrimitive {
public:
    // Always true: a mesh that could not be made draws as the null mesh.
    bool init() override;
    const Mesh& getMesh(uint32_t index) override;

private:
    std::array<Mesh, Primitives::kCount> meshes_;
    Mesh null_;
};

}  // namespace pex

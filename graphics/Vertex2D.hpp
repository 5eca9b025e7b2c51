#pragma once
// The vertex of everything the 2D renderer draws, and a vertex-and-index list
// of such vertices.

#include <cstddef>
#include <cstdint>

#include "core/Color.hpp"
#include "core/String.hpp"

namespace pex {

// Tightly packed, 20 bytes: position in pixels of the current render target
// (before the current transform) at 0, texture coordinate at 8 (0, 0 for
// untextured shapes), colour bytes r, g, b, a at 16.
struct Vertex2D {
    float x = 0, y = 0;
    float u = 0, v = 0;
    Color color;

    constexpr bool operator==(const Vertex2D&) const = default;
};
static_assert(sizeof(Vertex2D) == 20);
static_assert(offsetof(Vertex2D, x) == 0 && offsetof(Vertex2D, u) == 8 && offsetof(Vertex2D, color) == 16);

// Two floats: a position or an offset in pixels.
struct Float2 {
    float x = 0, y = 0;
    constexpr bool operator==(const Float2&) const = default;
};

// Vertices and the triangle list over them (indices into vertices).
struct VertexList2D {
    Array<Vertex2D> vertices;
    Array<uint32_t> indices;
};

}  // namespace pex

#pragma once
// 3D maths: the 4x4 matrix, the camera with its view and reversed-depth
// projection matrices, the ray, and the ray through a point of the screen.
//
// Matrices use row vectors: a point p becomes (p.x, p.y, p.z, 1) x M, the
// translation is in row 3, and A x B applies A first. They are uploaded to the
// GPU as they are. All matrix work is done in float.

#include <cmath>

#include "core/Geometry.hpp"

namespace pex {

struct alignas(16) Mat4x4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static constexpr Mat4x4 Identity() { return {}; }
    // A x B: applies this matrix first, then b.
    Mat4x4 operator*(const Mat4x4& b) const;
    // The general inverse (adjugate divided by the determinant). A singular
    // matrix gives non-finite entries.
    Mat4x4 inverse() const;
    bool operator==(const Mat4x4&) const = default;
};
static_assert(sizeof(Mat4x4) == 64 && alignof(Mat4x4) == 16);

struct Ray {
    Vec3 origin;
    Vec3 direction;  // unit length
    constexpr bool operator==(const Ray&) const = default;
};

struct ViewProjectionMatrices {
    Mat4x4 viewProjection;
    Mat4x4 inverseViewProjection;
};

struct Camera {
    Vec3 eyePosition{0, 4, -16};
    Vec3 focusPosition{0, 1, 0};
    Vec3 upDirection{0, 1, 0};
    double fovDegrees = 45;  // vertical field of view
    double nearClip = 0.1;

    // Left-handed, looking from the eye towards the focus.
    Mat4x4 viewMatrix() const;
    // Rows 0 to 2: the right, up and forward axes in world space; row 3: the eye.
    Mat4x4 inverseViewMatrix() const;
    // View x projection with aspect = width / height.
    Mat4x4 viewProjectionMatrix(double aspect) const;
    Mat4x4 inverseViewProjectionMatrix(double aspect) const;
    // Both of the above.
    ViewProjectionMatrices matrices(double aspect) const;
};

// The far distance of every projection; the depth falls from 1 at the near
// plane towards 0 with distance.
inline constexpr float kFarClip = 1e24f;

// The reversed-depth projection. A field of view outside (0, 180) degrees is
// clamped into that range, and an aspect that is 0, negative, infinite or NaN
// (a minimised window) counts as 1, so the matrix always has an inverse.
Mat4x4 ProjectionMatrix(double fovDegrees, double nearClip, double aspect);
// The field of view a projection is built with: clamped into (0, 180), NaN
// counting as the narrowest.
double ProjectedFovDegrees(double fovDegrees);

// The back buffer's size; empty when the graphics component has none.
Size BackBufferSize();
// width / height; 0 when the height is 0.
inline double AspectOf(const Size& size) { return size.y != 0 ? double(size.x) / size.y : 0.0; }

// The ray from the camera's eye through a back-buffer position, given the
// back-buffer size and the inverse view-projection matrix made for that
// camera. An empty size puts the position at the centre.
Ray ScreenToRay(const Vec2& position, const Size& backBufferSize, const Camera& camera,
                const Mat4x4& inverseViewProjection);
// The same through the deferred renderer's camera and the back buffer's size.
Ray ScreenToRay(const Vec2& position);

}  // namespace pex

/*
 * Pins camera, projection, gamma and mouse-ray maths to values worked out by hand. The camera
 * tests build a Camera, take its matrices and check them by pushing known points through Transform
 * or by multiplying a matrix with its inverse. The ray tests go the other way, from a pixel
 * through the inverse view-projection back to a world direction, and compare it with Normalised
 * vectors built from the camera's geometry. The last two cover the ScreenToRay overload that takes
 * only a point, first without an engine, then with one whose renderer runs on a recording device.
 */
#include "RecordingDevice3D.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "render3d/Math3D.hpp"
#include "render3d/DeferredRenderer.hpp"

namespace pex {
namespace {

struct P4 {
    double x, y, z, w;
};

// Treats p as a row vector with w = 1, so row 3 of the matrix is the translation. The result is
// not divided by w; callers do that to reach normalised device coordinates.
P4 Transform(const Vec3& p, const Mat4x4& m) {
    P4 r{};
    double* out = &r.x;
    for (int j = 0; j < 4; ++j) out[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    return r;
}

Vec3 Normalised(Vec3 v) {
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

void ExpectNear(const Vec3& a, const Vec3& b, double tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Math3DTest, DefaultCameraProjectsFocusToCentreWithReversedDepth) {
    const Camera camera;
    const Mat4x4 vp = camera.viewProjectionMatrix(16.0 / 9.0);
    const P4 focus = Transform({0, 1, 0}, vp);
    EXPECT_NEAR(focus.x / focus.w, 0, 1e-6);
    EXPECT_NEAR(focus.y / focus.w, 0, 1e-6);

    const Vec3 forward = Normalised({0, -3, 16});
    auto depthAt = [&](double distance) {
        // Walks from the default eye (0, 4, -16) along the view axis, so distance equals view
        // depth. Depth is near / distance: with near 0.1, distance 0.1 gives 1 and distance 10
        // gives 0.01.
        const P4 p = Transform({forward.x * distance, 4 + forward.y * distance, -16 + forward.z * distance}, vp);
        return p.z / p.w;
    };
    EXPECT_NEAR(depthAt(0.1), 1.0, 1e-4);
    EXPECT_NEAR(depthAt(10), 0.01, 1e-5);
    EXPECT_GT(depthAt(1), depthAt(2));  // nearer is larger
}

TEST(Math3DTest, InverseUndoesTheMatrix) {
    // Eye, focus, up, field of view and near distance. The up vector is neither of unit length nor
    // square to the view, so the matrix must build its own orthonormal axes.
    const Camera camera{{3, -2, 5}, {-1, 0.5, 2}, {0.2, 1, 0}, 60, 0.5};
    for (const Mat4x4& m : {camera.viewMatrix(), camera.viewProjectionMatrix(1.5)}) {
        const Mat4x4 product = m * m.inverse();
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0 : 0.0, 1e-4) << i << "," << j;
        }
    }
}

TEST(Math3DTest, ViewMatrixAxesAndTranslation) {
    const Camera camera{{1, 2, 3}, {1, 2, 10}, {0, 1, 0}, 45, 0.1};
    const Mat4x4 view = camera.viewMatrix();
    // This camera looks along +z with y up, so its axes are the world axes and the translation row
    // is simply the negated eye.
    EXPECT_EQ(view.m[3][0], -1.0f);
    EXPECT_EQ(view.m[3][1], -2.0f);
    EXPECT_EQ(view.m[3][2], -3.0f);
    EXPECT_EQ(view.m[3][3], 1.0f);

    // The inverse holds right, up, forward and the eye in its rows.
    const Mat4x4 inv = camera.inverseViewMatrix();
    const float expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv.m[i][j], expected[i][j], 1e-6) << i << "," << j;
    }

    // An up direction along the view leaves no right axis.
    const Mat4x4 degenerate = Camera{{0, 0, 0}, {0, 5, 0}, {0, 1, 0}, 45, 0.1}.viewMatrix();
    // Column 0 holds the right axis. Exact zeros also rule out NaN, which normalising a
    // zero-length cross product by plain division would give.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(degenerate.m[i][0], 0.0f);
}

TEST(Math3DTest, ProjectionIsFiniteForAnyFieldOfViewAndAspect) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Angles at and beyond both ends of the range, and aspects that are zero, negative, not finite
    // or too extreme for a float. Both the matrix and its inverse are checked, since a scale that
    // is finite can still have an inverse that is not.
    const struct {
        double fov, aspect;
    } cases[] = {{0, 1.5}, {180, 1.5}, {-30, 1.5}, {400, 1.5}, {1e-30, 1.5}, {nan, 1.5},
                 {45, 0},  {45, inf},  {45, nan},  {45, -2},  {45, 1e-300}, {45, 1e300}};
    for (const auto& c : cases) {
        Camera camera;
        camera.fovDegrees = c.fov;
        const ViewProjectionMatrices m = camera.matrices(c.aspect);
        for (const Mat4x4* matrix : {&m.viewProjection, &m.inverseViewProjection}) {
            for (int i = 0; i < 16; ++i) {
                EXPECT_TRUE(std::isfinite((&matrix->m[0][0])[i])) << "fov " << c.fov << " aspect " << c.aspect;
            }
        }
    }
    // Inside the range nothing is changed: 90 degrees gives h = 1.
    EXPECT_NEAR(ProjectionMatrix(90, 0.1, 2).m[1][1], 1.0f, 1e-6);
    // The x scale is h / aspect, so 1 / 2 = 0.5.
    EXPECT_NEAR(ProjectionMatrix(90, 0.1, 2).m[0][0], 0.5f, 1e-6);
}

TEST(Math3DTest, GammaCorrection) {
    const ColorF c{0.5, 0.25, 1.0, 0.75};
    // Gamma 0 has to be handled apart: an infinite exponent would leave the blue 1.0 at 1, yet 0
    // is expected. Alpha is kept for each gamma tried here.
    EXPECT_EQ(c.gammaCorrected(0), (ColorF{0, 0, 0, 0.75}));
    EXPECT_EQ(c.gammaCorrected(1), c);
    // The exponent is 1 / gamma, here 2.2, and 0.5 to the power 2.2 is about 0.2176.
    const ColorF linear = c.gammaCorrected(0.45454545454545453);
    EXPECT_NEAR(linear.r, 0.2176, 1e-4);
    EXPECT_EQ(linear.b, 1.0);
    EXPECT_EQ(linear.a, 0.75);
}

TEST(Math3DTest, ScreenToRayThroughCentreAndCorner) {
    const Camera camera;
    const Size size{640, 480};
    const double aspect = 640.0 / 480.0;
    const Mat4x4 inv = camera.inverseViewProjectionMatrix(aspect);

    const Ray centre = ScreenToRay({320, 240}, size, camera, inv);
    EXPECT_EQ(centre.origin, camera.eyePosition);
    const Vec3 forward = Normalised({0, -3, 16});
    ExpectNear(centre.direction, forward, 1e-5);

    // Top-left corner of the near plane.
    const Vec3 up = Normalised({0, 16, 3});  // cross(forward, right) with right = +x
    // Tangent of half the 45 degree field of view, about 0.414. The near plane at 0.1 is thus
    // 0.0414 high and 0.0552 wide from its centre, and the corner is forward * 0.1 minus that
    // width along +x plus that height along up.
    const double t = std::tan(45.0 * M_PI / 360.0);
    const Vec3 toCorner{-0.1 * t * aspect, 0.1 * forward.y + 0.1 * t * up.y, 0.1 * forward.z + 0.1 * t * up.z};
    ExpectNear(ScreenToRay({0, 0}, size, camera, inv).direction, Normalised(toCorner), 1e-4);

    // Without a back buffer (a minimised window) the ray goes through the centre.
    ExpectNear(ScreenToRay({100, 50}, Size{}, camera, inv).direction, forward, 1e-5);
}

TEST(Math3DTest, ScreenToRayWithoutEngineUsesTheDefaultCamera) {
    const Ray ray = ScreenToRay(Vec2{10, 10});
    EXPECT_EQ(ray.origin, (Vec3{0, 4, -16}));
    ExpectNear(ray.direction, Normalised({0, -3, 16}), 1e-5);
}

// Before any camera is set, the mouse ray already goes through the default
// camera's matrices.
TEST(Math3DTest, ScreenToRayThroughTheEnginesDefaultCamera) {
    EngineSeam::SetFactory(44, [] {
        return static_cast<IPexilComponent*>(
            new CD3D11DeferredRenderer(std::make_unique<test::RecordingDevice3D>()));
    });
    // Declared before the engine, so it is destroyed after it, and the factory is cleared even
    // when the ASSERT below returns early.
    struct Restore {
        ~Restore() { EngineSeam::SetFactory(44, nullptr); }
    } restore;
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetDeferredRenderer()->init());
    const Ray ray = ScreenToRay(Vec2{0, 0});  // no back buffer: the centre
    EXPECT_EQ(ray.origin, (Vec3{0, 4, -16}));
    ExpectNear(ray.direction, Normalised({0, -3, 16}), 1e-5);
}

}  // namespace
}  // namespace pex

/*
 * Turns a camera into row-vector matrices that place world points on the screen, and turns a
 * screen position back into a world ray. Camera builds a view matrix, multiplies it by a
 * reversed-depth projection and inverts the product with a general 4x4 inverse. ScreenToRay sends
 * a pixel back through that inverse, so the camera and the matrix given to it have to belong
 * together. The overload with only a position takes both from the live deferred renderer, or from
 * a default Camera when there is none.
 */
#include "render3d/Math3D.hpp"

#include <limits>

#include "core/Engine.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"

namespace pex {

namespace {

struct F3 {
    float x, y, z;
};

F3 ToF3(const Vec3& v) { return {float(v.x), float(v.y), float(v.z)}; }
F3 Sub(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(F3 a, F3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
F3 Cross(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Length 0 gives the zero vector; an overflowing length gives NaN.
F3 Normalise(F3 v) {
    const float length = std::sqrt(Dot(v, v));
    if (length == 0) return {0, 0, 0};
    // The squares overflow once a component passes about 1.8e19. Dividing a finite vector by
    // infinity would give zero and look like the length 0 case, so NaN keeps the two apart.
    if (std::isinf(length)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan};
    }
    return {v.x / length, v.y / length, v.z / length};
}

constexpr double kDegreesToRadians = 0.017453292519943295;
// The narrowest and widest field of view a projection is built with.
constexpr double kMinFovDegrees = 0.001;
constexpr double kMaxFovDegrees = 179.999;

constexpr int32_t kGraphicsSlot = 31;
constexpr int32_t kDeferredRendererSlot = 44;

}  // namespace

Mat4x4 Mat4x4::operator*(const Mat4x4& b) const {
    Mat4x4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
        }
    }
    return r;
}

Mat4x4 Mat4x4::inverse() const {
    const float* a = &m[0][0];
    float inv[16];
    // Cofactors of the transposed matrix (the adjugate), row by row.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expands the determinant along row 0, reusing the cofactors in column 0 of the adjugate. For
    // 2 x identity inv[0] is 8 and det is 2 x 8 = 16, so the diagonal becomes 8 / 16 = 0.5.
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    Mat4x4 r;
    for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = inv[i] / det;
    return r;
}

// Finds forward, then right, then up, and writes them as columns. The default camera has forward
// (0, -3, 16) / 16.28 = (0, -0.184, 0.983), right (1, 0, 0) and up (0, 0.983, 0.184). An up
// direction parallel to the view, or a focus equal to the eye, leaves zero axes and a matrix
// without an inverse.
Mat4x4 Camera::viewMatrix() const {
    const F3 eye = ToF3(eyePosition);
    const F3 z = Normalise(Sub(ToF3(focusPosition), eye));
    const F3 x = Normalise(Cross(ToF3(upDirection), z));
    const F3 y = Cross(z, x);
    Mat4x4 v;
    v.m[0][0] = x.x, v.m[0][1] = y.x, v.m[0][2] = z.x, v.m[0][3] = 0;
    v.m[1][0] = x.y, v.m[1][1] = y.y, v.m[1][2] = z.y, v.m[1][3] = 0;
    v.m[2][0] = x.z, v.m[2][1] = y.z, v.m[2][2] = z.z, v.m[2][3] = 0;
    // The rotation is applied before this row, so the offset is the eye measured along each camera
    // axis, negated. The eye itself then lands on the origin.
    v.m[3][0] = -Dot(x, eye), v.m[3][1] = -Dot(y, eye), v.m[3][2] = -Dot(z, eye), v.m[3][3] = 1;
    return v;
}

Mat4x4 Camera::inverseViewMatrix() const { return viewMatrix().inverse(); }

Mat4x4 Camera::viewProjectionMatrix(double aspect) const {
    return viewMatrix() * ProjectionMatrix(fovDegrees, nearClip, aspect);
}

Mat4x4 Camera::inverseViewProjectionMatrix(double aspect) const { return viewProjectionMatrix(aspect).inverse(); }

ViewProjectionMatrices Camera::matrices(double aspect) const {
    const Mat4x4 vp = viewProjectionMatrix(aspect);
    return {vp, vp.inverse()};
}

double ProjectedFovDegrees(double fovDegrees) {
    // NaN fails both tests.
    if (!(fovDegrees >= kMinFovDegrees)) return kMinFovDegrees;
    if (!(fovDegrees <= kMaxFovDegrees)) return kMaxFovDegrees;
    return fovDegrees;
}

Mat4x4 ProjectionMatrix(double fovDegrees, double nearClip, double aspect) {
    fovDegrees = ProjectedFovDegrees(fovDegrees);
    const float half = float(fovDegrees * kDegreesToRadians) * 0.5f;
    const float s = std::sin(half), c = std::cos(half);
    // The cotangent of half the field of view: 45 degrees gives 1 / tan(22.5) = 2.414. The clamp
    // keeps the sine and cosine above 0, so h is finite and positive.
    const float h = c / s;
    float w = h / float(aspect);
    if (!std::isfinite(w) || !(w > 0)) w = h;  // aspect 0, negative, infinite or NaN
    const float n = float(nearClip);
    // Next to 1e24 an ordinary near distance vanishes in the subtraction, so r is about -n / 1e24
    // and the depth comes out as nearly n / z. With n = 0.1 that is 1 at z = 0.1, 0.1 at z = 1 and
    // 0.01 at z = 10.
    const float r = n / (n - kFarClip);
    Mat4x4 p;
    p.m[0][0] = w;
    p.m[1][1] = h;
    p.m[2][2] = -r, p.m[2][3] = 1;
    p.m[3][2] = r * -kFarClip, p.m[3][3] = 0;
    return p;
}

Ray ScreenToRay(const Vec2& position, const Size& size, const Camera& camera, const Mat4x4& inv) {
    // Maps pixels to -1..1 with y turned upwards: in a 1280 x 720 buffer (960, 180) gives 960 /
    // 640 - 1 = 0.5 and -(180 / 360 - 1) = 0.5.
    const double ndcX = size.x > 0 ? position.x / (size.x * 0.5) - 1 : 0.0;
    const double ndcY = size.y > 0 ? (position.y / (size.y * 0.5) - 1) * -1 : 0.0;
    const float fx = float(ndcX), fy = float(ndcY);
    float q[4];
    // Multiplies the row vector (fx, fy, 1, 1) by inv. Depth 1 is the near plane, so q is a
    // near-plane point, which needs the division by q[3] to become a world position.
    for (int j = 0; j < 4; ++j) q[j] = fx * inv.m[0][j] + fy * inv.m[1][j] + inv.m[2][j] + inv.m[3][j];
    const Vec3 eye = camera.eyePosition;
    const double dx = double(q[0] / q[3]) - eye.x, dy = double(q[1] / q[3]) - eye.y, dz = double(q[2] / q[3]) - eye.z;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {eye, {dx / length, dy / length, dz / length}};
}

Size BackBufferSize() {
    // GetGraphics is called only once its slot is known to be alive; otherwise the size is empty.
    if (!PexilEngine::IsAlive(kGraphicsSlot)) return {};
    D3D11RenderTarget* target = PexilEngine::GetGraphics()->getRenderTarget();
    return target ? target->getSize() : Size{};
}

Ray ScreenToRay(const Vec2& position) {
    const Size size = BackBufferSize();
    if (!PexilEngine::IsAlive(kDeferredRendererSlot)) {
        // With an empty size AspectOf gives 0, which the projection treats as a square screen.
        const Camera camera;
        return ScreenToRay(position, size, camera, camera.inverseViewProjectionMatrix(AspectOf(size)));
    }
    IDeferredRenderer* deferred = PexilEngine::GetDeferredRenderer();
    return ScreenToRay(position, size, deferred->getCamera(), deferred->getMatrices().inverseViewProjection);
}

}  // namespace pex

#pragma once
// The mouse state kept by the input component: cursor positions (screen,
// client and through the cursor transform), wheel steps, touch points and the
// 3D ray through the cursor; and the pen tablet.

#include <cstdint>
#include <mutex>

#include "core/Geometry.hpp"
#include "core/String.hpp"
#include "platform/window/Messages.hpp"

namespace pex {

// One touch contact as the window reports it: x, y in hundredths of a screen
// pixel; flags has kTouchEventUp when the contact lifted.
using TouchInput = platform::TouchInputRecord;
inline constexpr uint32_t kTouchEventUp = platform::TOUCHEVENTF_UP;

struct TouchPoint {
    int32_t clientX = 0, clientY = 0, screenX = 0, screenY = 0;
    uint32_t id = 0;
};

// A touch of this frame with its position in the previous frame, when known.
struct TouchRecord {
    uint32_t id = 0;
    Point current, previous;
    bool hasPrevious = false;
};

struct MouseRay {
    double origin[3] = {0, 4, -16};
    double direction[3] = {0, 0, 1};
};

struct MouseState {
    Mat3x2 transform;
    Mat3x2 inverse;

    Point client, screen, previousClient, previousScreen;
    // Client position between the previous and the current sample.
    Point between;

    // Client positions through the inverse transform: truncated and exact.
    Point transformed, previousTransformed, betweenTransformed;
    Vec2 transformedF, previousTransformedF, betweenTransformedF;

    // Steps of the last frame.
    int32_t wheel = 0, hWheel = 0;

    // Guarded by `lock` (written by the window thread).
    bool touchDown = false;
    uint32_t primaryTouchId = 0;
    Array<TouchPoint> touchPoints;
    std::mutex lock;

    Array<TouchRecord> touches;

    MouseRay ray;
    bool inClient = false;
    bool touchSupported = false;
};

struct PenTablet {
    uint32_t maxPressure = 0;
    int32_t azimuthMin = 0, azimuthMax = 0, altitudeMin = 0, altitudeMax = 0;
    double pressure = 0;  // 0..1
    int32_t azimuth = 0, altitude = 0;
    bool available = false, pressureSupported = false, opened = false;

    // Start-up, and again on a device change while not opened.
    void open();
    // Each frame.
    void update();
};

namespace Mouse {
// The client position through the cursor transform, truncated.
Point Position();
Vec2 PositionF();
bool InClientArea();
Mat3x2 GetTransform();
void SetTransform(const Mat3x2& m);
}  // namespace Mouse

// Where the main window's client area lies: x, y its top-left corner on the
// screen, w, h its size.
namespace MouseSeam {
using ClientAreaSource = Rect (*)();
// Null restores the window's own.
void SetClientAreaSource(ClientAreaSource source);
Rect ClientArea();
}  // namespace MouseSeam

// The inverse of m, or false when m cannot be inverted (the inverse is then
// left as it was).
bool InvertTransform(const Mat3x2& m, Mat3x2& inverse);
// p through the inverse transform.
Vec2 ApplyInverse(const Mat3x2& inverse, Point p);
// Truncation toward zero, saturating at the int32 range (NaN gives 0).
int32_t TruncateToInt32(double v);

}  // namespace pex

#include "core/Mouse.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "core/Engine.hpp"
#include "core/Input.hpp"
#include "core/Logger.hpp"
#include "platform/window/NativeWindow.hpp"

namespace pex {

bool InvertTransform(const Mat3x2& m, Mat3x2& inverse) {
    const float a = m._11, b = m._12, c = m._21, d = m._22, e = m._31, f = m._32;
    const float k = 1.0f / (a * d - b * c);
    const Mat3x2 inv{d * k, -b * k, -c * k, a * k, (c * f - d * e) * k, (b * e - a * f) * k};
    // A singular (or nearly so) transform has no usable inverse; keep the old one.
    for (float v : {inv._11, inv._12, inv._21, inv._22, inv._31, inv._32})
        if (!std::isfinite(v)) return false;
    inverse = inv;
    return true;
}

Vec2 ApplyInverse(const Mat3x2& inv, Point p) {
    const double x = p.x, y = p.y;
    return {x * inv._11 + y * inv._21 + inv._31, x * inv._12 + y * inv._22 + inv._32};
}

int32_t TruncateToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

namespace {

std::atomic<MouseSeam::ClientAreaSource> g_clientAreaSource{nullptr};

// The main window's client area as the window thread last published it.
Rect WindowClientArea() {
    const platform::WindowSnapshot w = platform::GetWindowSnapshot();
    return {w.x + w.borderLeft, w.y + w.borderTop, w.clientWidth, w.clientHeight};
}

MouseState* TheMouse() {
    if (!g_engine) return nullptr;
    IPexilInput* input = PexilEngine::GetInput();
    return input ? &input->getMouse() : nullptr;
}

}  // namespace

namespace MouseSeam {
void SetClientAreaSource(ClientAreaSource source) { g_clientAreaSource = source; }
Rect ClientArea() {
    const ClientAreaSource source = g_clientAreaSource.load();
    return source ? source() : WindowClientArea();
}
}  // namespace MouseSeam

namespace Mouse {

Point Position() {
    const MouseState* m = TheMouse();
    return m ? m->transformed : Point{};
}

Vec2 PositionF() {
    const MouseState* m = TheMouse();
    return m ? m->transformedF : Vec2{};
}

bool InClientArea() {
    const MouseState* m = TheMouse();
    return m && m->inClient;
}

Mat3x2 GetTransform() {
    const MouseState* m = TheMouse();
    return m ? m->transform : Mat3x2{};
}

void SetTransform(const Mat3x2& m) {
    if (g_engine && PexilEngine::GetInput()) PexilEngine::GetInput()->setCursorTransform(m);
}

}  // namespace Mouse

// There is no pen tablet service on this system: the tablet takes the path
// of a missing Wintab library, and the pressure stays 0.
void PenTablet::open() {
    available = false;
    Logger::WriteMessage(LogLevel::info, 96);
}

void PenTablet::update() {
    if (!opened) {
        pressure = 0;
        azimuth = altitude = 0;
    }
}

}  // namespace pex

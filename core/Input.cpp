#include "core/Input.hpp"

#include <algorithm>
#include <cstring>

#include "core/Clock.hpp"
#include "core/Logger.hpp"
#include "platform/window/InputDevices.hpp"
#include "platform/window/InputState.hpp"
#include "render3d/Math3D.hpp"

namespace pex {

const uint8_t kKeyList[kKeyListSize] = {
    0x03, 0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x1B,                          //
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2A, 0x2D, 0x2E,              //
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,                                                  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,                          //
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,        //
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,        //
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D,  //
    0x6E, 0x6F, 0x90,                                                                    //
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,              //
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2,              //
    0xB0, 0xB1, 0xB2, 0xB3,
};

namespace {

// Process-wide counters the window thread changes (interlocked only).
std::atomic<int32_t> g_deviceChanges{0};
std::atomic<int32_t> g_wheel{0};
std::atomic<int32_t> g_hWheel{0};

constexpr uint8_t kMouseButtons[] = {1, 2, 4, 5, 6};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

Point Average(Point a, Point b) {
    return {int32_t((int64_t(a.x) + b.x) / 2), int32_t((int64_t(a.y) + b.y) / 2)};
}

// The ray from the 3D camera through a client position.
MouseRay CameraRayThrough(Point client) {
    const Ray ray = ScreenToRay(Vec2{double(client.x), double(client.y)});
    return MouseRay{{ray.origin.x, ray.origin.y, ray.origin.z}, {ray.direction.x, ray.direction.y, ray.direction.z}};
}

// A key's state in this frame from what the window saw since the last. A
// press that came and went in between still shows for this frame; a key let
// go in between stays down for this frame when another key went down while it
// was held (the two were a chord); a key let go and pressed again in between
// shows its release first and its press in the next frame. Presses not shown
// yet wait in `waiting`.
bool FrameKeyState(bool before, bool downNow, uint32_t presses, bool downAtAPress, uint8_t& waiting) {
    uint32_t pending = waiting + presses;
    bool now;
    if (!before) {
        now = pending > 0 || downNow;
        if (pending > 0) --pending;
    } else {
        now = pending == 0 && (downNow || downAtAPress);
    }
    waiting = uint8_t(std::min<uint32_t>(pending, 255));
    return now;
}

}  // namespace

IPexilInput* IPexilInput::Create() { return new CInput(); }

CInput::CInput() {
    g_deviceChanges = 0;
    g_wheel = 0;
    g_hWheel = 0;
}

CInput::~CInput() {
    if (started_) ShutdownPads();
}

bool CInput::init() {
    started_ = true;
    const platform::InputState& s = platform::InputState::Get();
    mouse_.screen = {s.mouseScreenX(), s.mouseScreenY()};
    mouse_.client = {s.mouseClientX(), s.mouseClientY()};
    mouse_.previousScreen = mouse_.screen;
    mouse_.previousClient = mouse_.client;
    mouse_.between = mouse_.client;
    mouse_.ray = MouseRay{};
    recomputeTransformed();

    pen_.open();
    InitGamepads(pads_);
    InitXInput(xinput_);

    if (platform::HasTouchDevices()) {
        Logger::WriteMessage(LogLevel::info, 117);
        mouse_.touchSupported = true;
    } else {
        Logger::WriteMessage(LogLevel::info, 118);
    }
    return true;
}

void CInput::update() {
    // The window thread publishes the key table for this thread to read:
    // there is no input state to join first.
    const bool deviceChanged = g_deviceChanges.exchange(0) != 0;

    updateKeyboard();

    {
        std::lock_guard lock(textLock_);
        lastTypedText_ = std::move(typedText_);
        typedText_.clear();
        // A surrogate pair split by the frame boundary is handed over whole
        // in the next frame.
        if (!lastTypedText_.empty() && IsHighSurrogate(lastTypedText_.back())) {
            typedText_.push_back(lastTypedText_.back());
            lastTypedText_.pop_back();
        }
    }

    if (deviceChanged && !pen_.opened) pen_.open();
    pen_.update();
    UpdateGamepads(pads_, deviceChanged);
    UpdateXInput(xinput_, deviceChanged);
    updateMouse();

    if (touchDown_) keys_[1] = 1;

    // A press that begins outside the client area does not count until the
    // cursor enters it with the button still held.
    if (!mouse_.inClient) {
        for (uint8_t code : kMouseButtons)
            if (keys_[code] && !keys_[256 + code]) keys_[code] = 0;
    }
}

void CInput::updateKeyboard() {
    uint8_t* current = keys_;
    uint8_t* previous = keys_ + 256;
    std::memcpy(previous, current, 256);
    std::memset(current, 0, 256);

    platform::InputState& s = platform::InputState::Get();
    platform::KeySample sample;
    s.takeKeys(sample);
    // Without the focus every key reads up, and what it did before is dropped.
    if (s.focused()) {
        for (int32_t code = 0; code < 256; ++code)
            current[code] = FrameKeyState(previous[code] != 0, sample.down[code], sample.presses[code],
                                          sample.downAtAPress[code], waitingPresses_[code]);
    } else {
        std::memset(waitingPresses_, 0, sizeof(waitingPresses_));
    }
    // The stopwatches also see the release when the focus goes, so a key
    // pressed again later is timed from its new press.
    const uint32_t now = TickMilliseconds();
    for (int32_t code = 0; code < 256; ++code)
        heldTime_[code] = StepHeldTime(stopwatches_[code], current[code] != 0, previous[code] != 0, heldTime_[code], now);

    keysInUse_.clear();
    anyDown_ = anyPressed_ = anyUp_ = false;
    for (uint8_t code : kKeyList) {
        const bool now_ = current[code] != 0, before = previous[code] != 0;
        if (!now_ && !before) continue;
        keysInUse_.push_back(code);
        anyDown_ |= now_ && !before;
        anyPressed_ |= now_;
        anyUp_ |= before && !now_;
    }
}

void CInput::updateMouse() {
    mouse_.wheel = g_wheel.exchange(0);
    mouse_.hWheel = g_hWheel.exchange(0);

    mouse_.previousClient = mouse_.client;
    mouse_.previousScreen = mouse_.screen;

    {
        std::lock_guard lock(mouse_.lock);
        touchDown_ = mouse_.touchDown;
        if (touchDown_) {
            Array<TouchRecord> records;
            records.reserve(mouse_.touchPoints.size());
            for (const TouchPoint& p : mouse_.touchPoints) {
                if (p.id == mouse_.primaryTouchId) {
                    mouse_.screen = {p.screenX, p.screenY};
                    mouse_.client = {p.clientX, p.clientY};
                }
                TouchRecord r;
                r.id = p.id;
                r.current = {p.clientX, p.clientY};
                for (const TouchRecord& old : mouse_.touches) {
                    if (old.id == p.id) {
                        r.previous = old.current;
                        r.hasPrevious = true;
                        break;
                    }
                }
                records.push_back(r);
            }
            mouse_.touches = std::move(records);
        }
    }

    if (!touchDown_) {
        const platform::InputState& s = platform::InputState::Get();
        mouse_.screen = {s.mouseScreenX(), s.mouseScreenY()};
        mouse_.client = {s.mouseClientX(), s.mouseClientY()};
        mouse_.touches.clear();
    }
    mouse_.between = Average(mouse_.previousClient, mouse_.client);

    recomputeTransformed();

    const Rect area = MouseSeam::ClientArea();
    mouse_.inClient = Rect{0, 0, area.w, area.h}.contains(mouse_.client);

    updateMouseRay();
}

void CInput::recomputeTransformed() {
    mouse_.transformedF = ApplyInverse(mouse_.inverse, mouse_.client);
    mouse_.previousTransformedF = ApplyInverse(mouse_.inverse, mouse_.previousClient);
    mouse_.betweenTransformedF = ApplyInverse(mouse_.inverse, mouse_.between);
    const auto truncate = [](Vec2 v) { return Point{TruncateToInt32(v.x), TruncateToInt32(v.y)}; };
    mouse_.transformed = truncate(mouse_.transformedF);
    mouse_.previousTransformed = truncate(mouse_.previousTransformedF);
    mouse_.betweenTransformed = truncate(mouse_.betweenTransformedF);
}

void CInput::setCursorTransform(const Mat3x2& m) {
    if (std::memcmp(&m, &mouse_.transform, sizeof(Mat3x2)) == 0) return;
    mouse_.transform = m;
    InvertTransform(m, mouse_.inverse);
    recomputeTransformed();
}

void CInput::updateMouseRay() { mouse_.ray = CameraRayThrough(mouse_.client); }

void CInput::onMouseWheel(int32_t step) {
    if (step == 1 || step == -1) g_wheel.fetch_add(step);
}

void CInput::onMouseHWheel(int32_t step) {
    if (step == 1 || step == -1) g_hWheel.fetch_add(step);
}

void CInput::onTouch(const TouchInput* inputs, uint32_t count) {
    if (!inputs) count = 0;
    const Rect area = MouseSeam::ClientArea();
    std::lock_guard lock(mouse_.lock);
    mouse_.touchPoints.clear();

    for (uint32_t i = 0; i < count; ++i) {
        const bool lift = (inputs[i].flags & kTouchEventUp) != 0;
        if (!mouse_.touchDown && !lift) {
            mouse_.primaryTouchId = inputs[i].id;
            mouse_.touchDown = true;
            break;
        }
        // Only the primary contact's lift ends the touch.
        if (mouse_.touchDown && lift && inputs[i].id == mouse_.primaryTouchId) mouse_.touchDown = false;
    }

    mouse_.touchPoints.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        TouchPoint p;
        p.screenX = inputs[i].x / 100;
        p.screenY = inputs[i].y / 100;
        p.clientX = int32_t(int64_t(p.screenX) - area.x);
        p.clientY = int32_t(int64_t(p.screenY) - area.y);
        p.id = inputs[i].id;
        mouse_.touchPoints.push_back(p);
    }
}

void CInput::onDeviceChange() { g_deviceChanges.fetch_add(1); }

void CInput::onChar(char16_t unit) {
    std::lock_guard lock(textLock_);
    typedText_.push_back(unit);
}

void CInput::setVibration(int32_t controller, uint16_t leftMotor, uint16_t rightMotor) {
    if (!xinput_.available || controller < 0 || controller >= kControllerCount) return;
    platform::GetPadBackend().setControllerVibration(uint32_t(controller), leftMotor, rightMotor);
}

void CInput::setXInputDeadZone(int32_t controller, int32_t zoneIndex, const DeadZone& zone) {
    if (controller < 0 || controller >= kControllerCount || zoneIndex < 0 || zoneIndex >= 4) return;
    xinput_.controllers[controller].deadZones[zoneIndex] = zone;
}

}  // namespace pex

#pragma once
// The input component: samples keyboard, mouse, touch, pen, game pads and
// controllers once per frame on the main thread, keeping this and the
// previous frame's state. The window thread feeds it characters, wheel steps,
// touch points and device changes.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Engine.hpp"
#include "core/Gamepad.hpp"
#include "core/Geometry.hpp"
#include "core/Key.hpp"
#include "core/Mouse.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilInput : public IPexilComponent {
public:
    static IPexilInput* Create();

    virtual bool init() = 0;
    virtual void update() = 0;
    virtual MouseState& getMouse() = 0;
    // 512 bytes: the current state of each virtual key, then the previous.
    virtual const uint8_t* getKeyboardState() const = 0;
    virtual const PenTablet& getPenTablet() const = 0;
    virtual const Array<GamepadRecord>& getGamepads() const = 0;
    virtual const XInputBlock& getXInput() const = 0;
    virtual void setCursorTransform(const Mat3x2& m) = 0;
    virtual void updateMouseRay() = 0;
    // Window thread: +1 or -1 per wheel notch.
    virtual void onMouseWheel(int32_t step) = 0;
    virtual void onMouseHWheel(int32_t step) = 0;
    // Window thread: the touch contacts of one touch message.
    virtual void onTouch(const TouchInput* inputs, uint32_t count) = 0;
    // Window thread: a device was plugged in or removed.
    virtual void onDeviceChange() = 0;
    // Window thread: one UTF-16 unit typed (a pair comes as two calls).
    virtual void onChar(char16_t unit) = 0;
    // The text typed during the last frame.
    virtual String getTypedText() const = 0;
    virtual void setVibration(int32_t controller, uint16_t leftMotor, uint16_t rightMotor) = 0;
    virtual void setXInputDeadZone(int32_t controller, int32_t zoneIndex, const DeadZone& zone) = 0;
};

// The virtual-key codes that count for the any-key flags and the keys in use,
// in order.
inline constexpr int32_t kKeyListSize = 109;
extern const uint8_t kKeyList[kKeyListSize];

class CInput : public IPexilInput {
public:
    CInput();
    ~CInput() override;

    bool init() override;
    void update() override;
    MouseState& getMouse() override { return mouse_; }
    const uint8_t* getKeyboardState() const override { return keys_; }
    const PenTablet& getPenTablet() const override { return pen_; }
    const Array<GamepadRecord>& getGamepads() const override { return pads_; }
    const XInputBlock& getXInput() const override { return xinput_; }
    void setCursorTransform(const Mat3x2& m) override;
    void updateMouseRay() override;
    void onMouseWheel(int32_t step) override;
    void onMouseHWheel(int32_t step) override;
    void onTouch(const TouchInput* inputs, uint32_t count) override;
    void onDeviceChange() override;
    void onChar(char16_t unit) override;
    String getTypedText() const override { return lastTypedText_; }
    void setVibration(int32_t controller, uint16_t leftMotor, uint16_t rightMotor) override;
    void setXInputDeadZone(int32_t controller, int32_t zoneIndex, const DeadZone& zone) override;

    // Keyboard block readers.
    const int32_t* heldTimes() const { return heldTime_; }
    const Array<uint8_t>& keysInUse() const { return keysInUse_; }
    bool anyKeyDown() const { return anyDown_; }
    bool anyKeyPressed() const { return anyPressed_; }
    bool anyKeyUp() const { return anyUp_; }

private:
    void updateKeyboard();
    void updateMouse();
    void recomputeTransformed();

    MouseState mouse_;
    // current[256] then previous[256].
    uint8_t keys_[512] = {};
    int32_t heldTime_[256] = {};
    // Presses the window saw that a frame has still to show.
    uint8_t waitingPresses_[256] = {};
    KeyStopwatch stopwatches_[256];
    Array<uint8_t> keysInUse_;
    bool anyDown_ = false, anyPressed_ = false, anyUp_ = false;
    PenTablet pen_;
    Array<GamepadRecord> pads_;
    XInputBlock xinput_;
    mutable std::mutex textLock_;
    String typedText_;
    String lastTypedText_;
    // The touch state the last mouse update used.
    bool touchDown_ = false;
    bool started_ = false;
};

}  // namespace pex

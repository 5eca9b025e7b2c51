#pragma once
// Game pads and XInput-style controllers, shaped like the Windows joystick and
// XInput services the engine reads: 16 fixed joystick slots with positions
// 0..65535 and a POV in hundredths of a degree, and 4 controller slots with a
// 16-bit button word, 8-bit triggers and signed 16-bit sticks (Y up).
//
// The SDL backend keeps the devices; a test can put a fake in its place.

#include <cstdint>
#include <string>

namespace pex::platform {

// Joystick capability bits.
inline constexpr uint32_t kJoyCapsHasZ = 0x0001;
inline constexpr uint32_t kJoyCapsHasR = 0x0002;
inline constexpr uint32_t kJoyCapsHasU = 0x0004;
inline constexpr uint32_t kJoyCapsHasV = 0x0008;
inline constexpr uint32_t kJoyCapsHasPOV = 0x0010;
// POV value of a centred hat.
inline constexpr uint32_t kJoyPOVCentred = 0xFFFF;

// One joystick sample.
struct JoyInfo {
    uint32_t xpos = 0, ypos = 0, zpos = 0, rpos = 0, upos = 0, vpos = 0;
    uint32_t buttons = 0;  // bit n: button n down
    uint32_t pov = 0;      // hundredths of a degree clockwise from up, or kJoyPOVCentred
};

// A joystick's capabilities.
struct JoyCaps {
    std::string name;  // UTF-8
    uint32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
    uint32_t rmin = 0, rmax = 0, umin = 0, umax = 0, vmin = 0, vmax = 0;
    uint32_t numButtons = 0;
    uint32_t caps = 0;  // kJoyCaps*
};

// Controller button bits.
inline constexpr uint16_t kPadDPadUp = 0x0001;
inline constexpr uint16_t kPadDPadDown = 0x0002;
inline constexpr uint16_t kPadDPadLeft = 0x0004;
inline constexpr uint16_t kPadDPadRight = 0x0008;
inline constexpr uint16_t kPadStart = 0x0010;
inline constexpr uint16_t kPadBack = 0x0020;
inline constexpr uint16_t kPadLeftThumb = 0x0040;
inline constexpr uint16_t kPadRightThumb = 0x0080;
inline constexpr uint16_t kPadLeftShoulder = 0x0100;
inline constexpr uint16_t kPadRightShoulder = 0x0200;
inline constexpr uint16_t kPadA = 0x1000;
inline constexpr uint16_t kPadB = 0x2000;
inline constexpr uint16_t kPadX = 0x4000;
inline constexpr uint16_t kPadY = 0x8000;

// One controller sample.
struct ControllerState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;  // Y positive up
};

// What opening the controller service gave.
enum class ControllerService { unavailable, incomplete, available };

class PadBackend {
public:
    virtual ~PadBackend() = default;

    // Joysticks. The number of slots is fixed; a slot may be empty.
    virtual uint32_t joystickSlots() = 0;
    // Picks up devices plugged in or removed since the last call (after a
    // device change). May block briefly.
    virtual void refresh() = 0;
    virtual bool joystickState(uint32_t slot, JoyInfo& info) = 0;
    virtual bool joystickCaps(uint32_t slot, JoyCaps& caps) = 0;

    // Controllers (4 slots).
    virtual ControllerService openControllers() = 0;
    virtual bool controllerState(uint32_t slot, ControllerState& state) = 0;
    virtual bool setControllerVibration(uint32_t slot, uint16_t left, uint16_t right) = 0;

    // Closes every device.
    virtual void close() = 0;
};

// The backend in use: the SDL one unless a test set another.
PadBackend& GetPadBackend();
// Test seam: use `backend` (not owned) in place of SDL; null restores SDL.
void SetPadBackend(PadBackend* backend);

}  // namespace pex::platform

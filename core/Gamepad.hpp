#pragma once
// Game pads (joysticks, device 1 of Key) and XInput-style controllers
// (device 2), sampled once per frame by the input component.

#include <cstdint>

#include "core/Key.hpp"
#include "core/String.hpp"
#include "platform/window/Gamepad.hpp"

namespace pex {

inline constexpr int32_t kPadButtons = 32;
inline constexpr int32_t kControllerButtons = 16;
inline constexpr int32_t kControllerCount = 4;

// POV directions (low 2 bits of a POV key code).
enum POVDirection : int32_t { POVUp = 0, POVRight = 1, POVDown = 2, POVLeft = 3 };

struct GamepadRecord {
    platform::JoyInfo state;
    int32_t heldTime[kPadButtons] = {};
    KeyStopwatch stopwatches[kPadButtons];
    platform::JoyCaps caps;
    double x = 0, y = 0, z = 0, r = 0, u = 0, v = 0;  // -1..1
    bool previousPOV[4] = {};
    bool currentPOV[4] = {};
    int32_t povHeldTime[4] = {};
    KeyStopwatch povStopwatches[4];
    uint32_t previousButtons = 0;
    bool connected = false;
};

// Dead-zone modes: 0 off, 1 each axis by itself, other values a stick's two
// axes together.
struct DeadZone {
    double inner = 0;
    double outer = 1;
    int32_t mode = 0;
};

enum DeadZoneIndex : int32_t { LeftTriggerZone = 0, RightTriggerZone = 1, LeftStickZone = 2, RightStickZone = 3 };

struct ControllerRecord {
    platform::ControllerState state;
    int32_t heldTime[kControllerButtons] = {};
    KeyStopwatch stopwatches[kControllerButtons];
    double leftTrigger = 0, rightTrigger = 0;  // 0..1
    double leftX = 0, leftY = 0, rightX = 0, rightY = 0;  // -1..1
    DeadZone deadZones[4];
    uint32_t previousButtons = 0;
    bool connected = false;
};

struct XInputBlock {
    ControllerRecord controllers[kControllerCount];
    bool available = false;
};

// A joystick position mapped to -1..1 over [min, max]; 0 when max == min.
double JoyAxis(uint32_t pos, uint32_t min, uint32_t max);
// The four direction flags of a POV value.
void POVFlags(uint32_t pov, bool flags[4]);
// The dead zone's rule for one axis (mode not 0).
double AxisDeadZone(double x, const DeadZone& zone);
// A stick's dead zone.
void StickDeadZone(double& x, double& y, const DeadZone& zone);

// Start-up and per-frame sampling (main thread; start-up on the window thread).
void InitGamepads(Array<GamepadRecord>& pads);
void UpdateGamepads(Array<GamepadRecord>& pads, bool forcePolling);
void InitXInput(XInputBlock& block);
void UpdateXInput(XInputBlock& block, bool forcePolling);
// Closes the devices (when the input component goes).
void ShutdownPads();

}  // namespace pex

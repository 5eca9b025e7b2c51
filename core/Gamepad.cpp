/*
 * Polls joystick slots and a fixed set of controllers through the platform backend and writes the
 * results into records the caller owns. The Init functions find out what the backend offers and
 * then run a first forced update. Later updates ask only devices already marked connected, so a
 * newly attached one is noticed only when polling is forced. Each update saves the old buttons as
 * previous before reading new ones, because StepHeldTime needs both to time a press.
 */
#include "core/Gamepad.hpp"

#include <algorithm>
#include <cmath>

#include "core/CharacterSet.hpp"
#include "core/Clock.hpp"
#include "core/Logger.hpp"

namespace pex {

// Maps min..max to -1..1: in a range of 0 to 65535, 0 gives -1 and 65535 gives 1. An empty range
// gives 0 instead of dividing by zero. A position outside the range is not clamped.
double JoyAxis(uint32_t pos, uint32_t min, uint32_t max) {
    if (max == min) return 0;
    // In double: the positions are unsigned and must not wrap.
    const double lo = min, hi = max;
    return (double(pos) - (hi + lo) / 2) * 2 / (hi - lo);
}

// Splits a hat angle into directions, with 0 up, 9000 right, 18000 down and 27000 left. Exact
// quarter turns set one flag, angles between them two: 4500 is up and right. Values above 36000,
// such as 65535, set none. All four flags are written on each call.
void POVFlags(uint32_t p, bool flags[4]) {
    flags[POVUp] = p < 9000 || (27000 < p && p < 36001);
    flags[POVRight] = 1 <= p && p <= 17999;
    flags[POVDown] = 9001 <= p && p <= 26999;
    flags[POVLeft] = 18001 <= p && p <= 35999;
}

double AxisDeadZone(double x, const DeadZone& zone) {
    const double a = zone.inner, b = zone.outer;
    if (x < -a) {
        x += a;
    } else if (x > a) {
        x -= a;
    } else {
        return 0;
    }
    // Stretches what lies between inner and outer over the full range: with inner 0.2 and outer
    // 0.9, 0.55 gives 0.35 / 0.7 = 0.5. If both are equal the division gives an infinity, which
    // the clamp turns into 1 or -1.
    const double v = x / (b - a);
    if (std::isnan(v)) return 0;
    return std::clamp(v, -1.0, 1.0);
}

void StickDeadZone(double& x, double& y, const DeadZone& zone) {
    if (zone.mode == 0) return;
    if (zone.mode == 1) {
        x = AxisDeadZone(x, zone);
        y = AxisDeadZone(y, zone);
        return;
    }
    // Both axes together, on the sum of their squares.
    const double s = x * x + y * y;
    // The zone is applied to the squared distance, so an inner value of 0.04 cuts at a distance of
    // 0.2 from the centre.
    const double e = AxisDeadZone(s, zone);
    // One factor for both axes keeps the direction of the stick. The test also avoids 0 / 0 for a
    // stick at rest. At full deflection the factor is 1.001, so the results need the clamp.
    const double f = e > 0 ? e / s * 1.001 : 0;
    x = std::clamp(x * f, -1.0, 1.0);
    y = std::clamp(y * f, -1.0, 1.0);
}

void InitGamepads(Array<GamepadRecord>& pads) {
    const uint32_t n = platform::GetPadBackend().joystickSlots();
    if (n == 0) {
        Logger::WriteMessage(LogLevel::info, 111);
        return;
    }
    Logger::WriteMessage(LogLevel::info, 112, n);
    // The array index is the backend's slot number from here on, so entries must not be reordered
    // or removed.
    pads.assign(n, GamepadRecord{});
    UpdateGamepads(pads, true);
}

void UpdateGamepads(Array<GamepadRecord>& pads, bool forcePolling) {
    if (pads.empty()) return;
    platform::PadBackend& backend = platform::GetPadBackend();
    if (forcePolling) backend.refresh();
    // Read once, so that all pads of this update are timed against the same moment.
    const uint32_t now = TickMilliseconds();

    for (uint32_t i = 0; i < pads.size(); ++i) {
        GamepadRecord& pad = pads[i];
        std::copy(pad.currentPOV, pad.currentPOV + 4, pad.previousPOV);
        // Has to come before the state is cleared, or every held button would look newly pressed.
        pad.previousButtons = pad.state.buttons;
        pad.state = {};
        pad.caps = {};

        const bool polled = (pad.connected || forcePolling) && backend.joystickState(i, pad.state) &&
                            backend.joystickCaps(i, pad.caps);
        if (!polled) {
            // A read that failed halfway may have filled one of the two, so both are cleared
            // again.
            pad.state = {};
            pad.caps = {};
            if (pad.connected) {
                Logger::WriteMessage(LogLevel::info, 114, i);
                std::fill(pad.stopwatches, pad.stopwatches + kPadButtons, KeyStopwatch{});
                std::fill(pad.povStopwatches, pad.povStopwatches + 4, KeyStopwatch{});
                pad.connected = false;
            }
            // A pad that is not there has nothing pressed, its hat included.
            std::fill(pad.currentPOV, pad.currentPOV + 4, false);
            pad.x = pad.y = pad.z = pad.r = pad.u = pad.v = 0;
            continue;
        }

        if (!pad.connected) {
            // Logged only on the change to connected, and after the caps were read, since the name
            // comes from them.
            Logger::WriteMessage(LogLevel::info, 113, i, CharacterSet::FromUTF8(pad.caps.name), pad.caps.numButtons);
            pad.connected = true;
        }

        const platform::JoyInfo& s = pad.state;
        const platform::JoyCaps& c = pad.caps;
        pad.x = JoyAxis(s.xpos, c.xmin, c.xmax);
        pad.y = JoyAxis(s.ypos, c.ymin, c.ymax);
        // An axis the device does not report stays at 0, whatever its position field holds.
        pad.z = (c.caps & platform::kJoyCapsHasZ) ? JoyAxis(s.zpos, c.zmin, c.zmax) : 0;
        pad.r = (c.caps & platform::kJoyCapsHasR) ? JoyAxis(s.rpos, c.rmin, c.rmax) : 0;
        pad.u = (c.caps & platform::kJoyCapsHasU) ? JoyAxis(s.upos, c.umin, c.umax) : 0;
        pad.v = (c.caps & platform::kJoyCapsHasV) ? JoyAxis(s.vpos, c.vmin, c.vmax) : 0;

        for (int32_t b = 0; b < kPadButtons; ++b) {
            // One bit per button in a 32-bit mask, so kPadButtons must not exceed 32.
            const uint32_t bit = 1u << b;
            pad.heldTime[b] = StepHeldTime(pad.stopwatches[b], (s.buttons & bit) != 0, (pad.previousButtons & bit) != 0,
                                           pad.heldTime[b], now);
        }

        if (c.caps & platform::kJoyCapsHasPOV) {
            POVFlags(s.pov, pad.currentPOV);
        } else {
            std::fill(pad.currentPOV, pad.currentPOV + 4, false);
        }
        for (int32_t d = 0; d < 4; ++d)
            pad.povHeldTime[d] =
                StepHeldTime(pad.povStopwatches[d], pad.currentPOV[d], pad.previousPOV[d], pad.povHeldTime[d], now);
    }
}

void InitXInput(XInputBlock& block) {
    switch (platform::GetPadBackend().openControllers()) {
        case platform::ControllerService::unavailable:
            Logger::WriteMessage(LogLevel::info, 103);
            return;
        case platform::ControllerService::incomplete:
            Logger::WriteMessage(LogLevel::info, 107);
            return;
        case platform::ControllerService::available:
            // Must be set before the call below, which returns at once while it is false. In the
            // other cases the block is left untouched.
            block.available = true;
            Logger::WriteMessage(LogLevel::info, 106);
            UpdateXInput(block, true);
            return;
    }
}

namespace {

// Leaves deadZones and previousButtons alone: the zone settings outlast a disconnection, and the
// buttons that were down can still be seen as released.
void ClearController(ControllerRecord& c) {
    std::fill(c.stopwatches, c.stopwatches + kControllerButtons, KeyStopwatch{});
    c.state = {};
    c.leftTrigger = c.rightTrigger = 0;
    c.leftX = c.leftY = c.rightX = c.rightY = 0;
}

double Trigger(uint8_t value, const DeadZone& zone) {
    const double t = value / 255.0;
    return zone.mode == 0 ? t : AxisDeadZone(t, zone);
}

// The half step makes the uneven int16_t range symmetric: -32768 gives -1 and 32767 gives 1. A raw
// 0 gives 1/65535, not exactly 0.
double Stick(int16_t value) { return (value + 0.5) * 2 / 65535; }

}  // namespace

void UpdateXInput(XInputBlock& block, bool forcePolling) {
    if (!block.available) return;
    platform::PadBackend& backend = platform::GetPadBackend();
    if (forcePolling) backend.refresh();
    const uint32_t now = TickMilliseconds();

    for (int32_t i = 0; i < kControllerCount; ++i) {
        ControllerRecord& c = block.controllers[i];
        c.previousButtons = c.state.buttons;
        // A controller left unpolled keeps its (cleared) state, so its buttons
        // went up once and stay up.
        if (!c.connected && !forcePolling) continue;

        // Read into a local, so that a failed call cannot leave a half-written state in the
        // record.
        platform::ControllerState s;
        if (!backend.controllerState(uint32_t(i), s)) {
            if (c.connected) {
                Logger::WriteMessage(LogLevel::info, 109, i);
                c.connected = false;
            }
            ClearController(c);
            continue;
        }
        if (!c.connected) {
            Logger::WriteMessage(LogLevel::info, 108, i);
            c.connected = true;
        }
        c.state = s;
        for (int32_t b = 0; b < kControllerButtons; ++b) {
            const uint32_t bit = 1u << b;
            c.heldTime[b] = StepHeldTime(c.stopwatches[b], (s.buttons & bit) != 0, (c.previousButtons & bit) != 0,
                                         c.heldTime[b], now);
        }
        c.leftTrigger = Trigger(s.leftTrigger, c.deadZones[LeftTriggerZone]);
        c.rightTrigger = Trigger(s.rightTrigger, c.deadZones[RightTriggerZone]);
        c.leftX = Stick(s.thumbLX);
        c.leftY = Stick(s.thumbLY);
        c.rightX = Stick(s.thumbRX);
        c.rightY = Stick(s.thumbRY);
        // Runs after both axes are converted, because it changes the pair in place and may need
        // the two values together.
        StickDeadZone(c.leftX, c.leftY, c.deadZones[LeftStickZone]);
        StickDeadZone(c.rightX, c.rightY, c.deadZones[RightStickZone]);
    }
}

void ShutdownPads() { platform::GetPadBackend().close(); }

}  // namespace pex

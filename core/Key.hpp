#pragma once
// A key of any input device, and the per-key stopwatch that times how long a
// key or button has been held.

#include <cstdint>

namespace pex {

// device 0: keyboard and mouse buttons, code = virtual-key code (1 left,
// 2 right, 4 middle, 5 and 6 the side buttons); device 1: game pad, code =
// button 0..31, or with bit 7 set a POV direction (low 2 bits: up, right,
// down, left); device 2: XInput controller, code = bit of the button word.
// userIndex names the pad or controller (255: none).
struct Key {
    uint8_t device = 0;
    uint8_t userIndex = 0;
    uint8_t code = 0;

    // True in the frame the key went down.
    bool down() const;
    // True while the key is down.
    bool pressed() const;
    // True in the frame the key went up.
    bool up() const;
};

inline constexpr uint8_t kPOVFlag = 0x80;

// Times a key from the frame it goes down until it goes up.
struct KeyStopwatch {
    int32_t start = 0;        // ms
    int32_t accumulated = 0;  // ms
    bool running = false;
    bool stopped = true;
};

// One frame of a key's held time: `now`/`before` are its states in this and
// the previous sample, `nowMs` the millisecond clock. Returns the new held
// time (0 on the press, the time since the press while held, the last value
// on release).
int32_t StepHeldTime(KeyStopwatch& watch, bool now, bool before, int32_t heldTime, uint32_t nowMs);

}  // namespace pex

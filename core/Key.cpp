/*
 * Answers whether a key is held, just pressed or just released, and steps the time it has been
 * held. The key queries share one reader, which fetches this and the previous sample from the
 * input component, so their answers change only when those samples do. The held-time step keeps
 * its state in the caller's stopwatch.
 */
#include "core/Key.hpp"

#include "core/Engine.hpp"
#include "core/Input.hpp"

namespace pex {

// Called once per sample: a press at 1000 gives 0, still held at 1016 gives 16, and a release at
// 1033 returns the 16 passed in, which then stays until the next press.
int32_t StepHeldTime(KeyStopwatch& watch, bool now, bool before, int32_t heldTime, uint32_t nowMs) {
    if (now && before) {
        // Held in both samples but never started: the press was not seen, so there is no time to
        // count from.
        if (!watch.running) return 0;
        if (watch.stopped) return watch.accumulated;
        // Unsigned differences keep the time right across the 32-bit wrap of the clock.
        return int32_t(nowMs - uint32_t(watch.start) + uint32_t(watch.accumulated));
    }
    if (now) {
        if (watch.stopped) {
            watch.start = int32_t(nowMs);
            watch.running = true;
            watch.stopped = false;
        }
        return 0;
    }
    if (before) {
        watch.accumulated = 0;
        watch.running = false;
        watch.stopped = true;
    }
    return heldTime;
}

namespace {

// The key's state in this and the previous sample.
struct Sample {
    bool now = false;
    bool before = false;
};

// Gives up in both samples when there is no engine, input component or such device, so a pad that
// drops out of the list reports no release.
Sample Read(const Key& key) {
    if (!g_engine) return {};
    const IPexilInput* input = PexilEngine::GetInput();
    if (!input) return {};
    switch (key.device) {
        case 0: {
            const uint8_t* state = input->getKeyboardState();
            // The code is a byte, so the highest index is 256 + 255 = 511, the last of the block.
            return {state[key.code] != 0, state[256 + key.code] != 0};
        }
        case 1: {
            const Array<GamepadRecord>& pads = input->getGamepads();
            if (key.userIndex == 255 || key.userIndex >= pads.size()) return {};
            const GamepadRecord& pad = pads[key.userIndex];
            // Tested before the button mask, which would drop the flag: 0x82 is direction 2, not
            // button 2.
            if (key.code & kPOVFlag) {
                const int32_t d = key.code & 3;
                return {pad.currentPOV[d], pad.previousPOV[d]};
            }
            // The mask keeps the shift below the word's 32 bits; code 33 reads button 1.
            const uint32_t bit = 1u << (key.code & 31);
            return {(pad.state.buttons & bit) != 0, (pad.previousButtons & bit) != 0};
        }
        default: {
            if (key.userIndex == 255 || key.userIndex >= kControllerCount) return {};
            const ControllerRecord& c = input->getXInput().controllers[key.userIndex];
            const uint32_t bit = 1u << (key.code & 31);
            return {(c.state.buttons & bit) != 0, (c.previousButtons & bit) != 0};
        }
    }
}

}  // namespace

bool Key::down() const {
    const Sample s = Read(*this);
    return s.now && !s.before;
}

bool Key::pressed() const { return Read(*this).now; }

bool Key::up() const {
    const Sample s = Read(*this);
    return s.before && !s.now;
}

}  // namespace pex

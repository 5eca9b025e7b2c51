/*
 * Serves joystick and controller samples from two fixed slot tables filled with SDL devices.
 * Callers start a subsystem through joystickSlots or openControllers, let refresh open devices
 * into free slots, then poll a slot by index. Opening and closing run on the window thread while
 * polling runs on the caller's, so one mutex guards both tables. The tables are filled
 * independently, and one pad can sit in both.
 */
#include "platform/window/Gamepad.hpp"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/window/WindowThread.hpp"

namespace pex::platform {

namespace {

constexpr uint32_t kJoystickSlots = 16;
constexpr uint32_t kControllerSlots = 4;
// SDL stops a rumble after this long; the controller keeps vibrating until
// told otherwise as far as its users can tell.
constexpr uint32_t kRumbleMs = 0xFFFF;

// A diagonal is a case of its own: right and down together give 13500. Combinations not listed
// count as centred, not as 0, which would mean up.
uint32_t HatToPOV(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return kJoyPOVCentred;
    }
}

// The device tables are changed on the window thread (opening and closing
// devices) and read on the main thread while SDL's joystick lock is held.
class SDLPadBackend final : public PadBackend {
public:
    // Gives the table's size, not the number of devices plugged in, or 0 when the subsystem did
    // not start; a later call then tries again. Slots stay empty until refresh runs.
    uint32_t joystickSlots() override {
        RunOnWindowThread([this] {
            if (!joysticksUp_) joysticksUp_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        });
        return joysticksUp_ ? kJoystickSlots : 0;
    }

    ControllerService openControllers() override {
        RunOnWindowThread([this] {
            // SDL counts subsystem starts, so the flag keeps repeated calls to one start, matching
            // the one quit in close.
            if (!controllersUp_) controllersUp_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        });
        return controllersUp_ ? ControllerService::available : ControllerService::unavailable;
    }

    void refresh() override {
        if (!joysticksUp_ && !controllersUp_) return;
        RunOnWindowThread([this] { refreshOnWindowThread(); });
    }

    bool joystickState(uint32_t slot, JoyInfo& info) override {
        return readAttached(joysticks_, slot, SDL_JoystickGetAttached, [&info](SDL_Joystick* j) {
            const int axes = SDL_JoystickNumAxes(j);
            uint32_t* positions[6] = {&info.xpos, &info.ypos, &info.zpos, &info.rpos, &info.upos, &info.vpos};
            // Shifts SDL's signed range up: -32768 becomes 0, rest 32768, and 32767 becomes 65535.
            // An axis the device lacks reads as centred.
            for (int a = 0; a < 6; ++a)
                *positions[a] = a < axes ? uint32_t(int32_t(SDL_JoystickGetAxis(j, a)) + 32768) : 32768u;
            // The button word has 32 bits; a shift by 32 or more would be undefined.
            const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
            info.buttons = 0;
            for (int b = 0; b < buttons; ++b)
                if (SDL_JoystickGetButton(j, b)) info.buttons |= 1u << b;
            info.pov = SDL_JoystickNumHats(j) > 0 ? HatToPOV(SDL_JoystickGetHat(j, 0)) : kJoyPOVCentred;
        });
    }

    bool joystickCaps(uint32_t slot, JoyCaps& caps) override {
        return readAttached(joysticks_, slot, SDL_JoystickGetAttached, [&caps](SDL_Joystick* j) {
            const char* name = SDL_JoystickName(j);
            caps.name = name ? name : "";
            const int axes = SDL_JoystickNumAxes(j);
            uint32_t* ranges[6][2] = {{&caps.xmin, &caps.xmax}, {&caps.ymin, &caps.ymax}, {&caps.zmin, &caps.zmax},
                                      {&caps.rmin, &caps.rmax}, {&caps.umin, &caps.umax}, {&caps.vmin, &caps.vmax}};
            for (int a = 0; a < 6; ++a) {
                *ranges[a][0] = 0;
                *ranges[a][1] = a < axes ? 65535u : 0u;
            }
            // Axes count from one here, so "more than 2" means a third axis exists. X and Y have
            // no bit.
            caps.caps = 0;
            if (axes > 2) caps.caps |= kJoyCapsHasZ;
            if (axes > 3) caps.caps |= kJoyCapsHasR;
            if (axes > 4) caps.caps |= kJoyCapsHasU;
            if (axes > 5) caps.caps |= kJoyCapsHasV;
            if (SDL_JoystickNumHats(j) > 0) caps.caps |= kJoyCapsHasPOV;
            // SDL reports an error as a negative count, which the cast would turn into a huge one.
            caps.numButtons = uint32_t(std::max(SDL_JoystickNumButtons(j), 0));
        });
    }

    bool controllerState(uint32_t slot, ControllerState& state) override {
        return readAttached(controllers_, slot, SDL_GameControllerGetAttached, [&state](SDL_GameController* c) {
            // SDL numbers its buttons differently from the button word, so each is translated by
            // pair; a button without a row is not reported.
            static constexpr struct {
                SDL_GameControllerButton button;
                uint16_t bit;
            } kButtons[] = {
                {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDPadUp},
                {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDPadDown},
                {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDPadLeft},
                {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDPadRight},
                {SDL_CONTROLLER_BUTTON_START, kPadStart},
                {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
                {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
                {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
                {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
                {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
                {SDL_CONTROLLER_BUTTON_A, kPadA},
                {SDL_CONTROLLER_BUTTON_B, kPadB},
                {SDL_CONTROLLER_BUTTON_X, kPadX},
                {SDL_CONTROLLER_BUTTON_Y, kPadY},
            };
            state.buttons = 0;
            for (const auto& b : kButtons)
                if (SDL_GameControllerGetButton(c, b.button)) state.buttons |= b.bit;
            const auto trigger = [c](SDL_GameControllerAxis axis) {
                // Scales 0..32767 to 0..255, adding half the divisor to round to nearest: 64 gives
                // 0, 65 gives 1, 16384 gives 128 and 32767 gives 255.
                const int32_t v = std::clamp<int32_t>(SDL_GameControllerGetAxis(c, axis), 0, 32767);
                return uint8_t((v * 255 + 16383) / 32767);
            };
            state.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
            state.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            // SDL's Y axes point down; these point up.
            const auto up = [c](SDL_GameControllerAxis axis) {
                // Negated in 32 bits, because -32768 becomes 32768, which does not fit an int16_t
                // and is clamped to 32767.
                return int16_t(std::clamp<int32_t>(-int32_t(SDL_GameControllerGetAxis(c, axis)), -32768, 32767));
            };
            state.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
            state.thumbLY = up(SDL_CONTROLLER_AXIS_LEFTY);
            state.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
            state.thumbRY = up(SDL_CONTROLLER_AXIS_RIGHTY);
        });
    }

    bool setControllerVibration(uint32_t slot, uint16_t left, uint16_t right) override {
        if (slot >= kControllerSlots) return false;
        // Held through the rumble call, so the window thread cannot close the device meanwhile.
        std::lock_guard lock(mutex_);
        SDL_GameController* c = controllers_[slot];
        return c && SDL_GameControllerRumble(c, left, right, kRumbleMs) == 0;
    }

    void close() override {
        RunOnWindowThread([this] {
            std::lock_guard lock(mutex_);
            // After SDL_Quit the devices are already gone with their subsystem.
            const bool joystickLive = SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
            const bool controllerLive = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
            for (auto& c : controllers_) {
                if (c && controllerLive) SDL_GameControllerClose(c);
                // Cleared even when SDL has already freed the device, or the table would keep a
                // dangling pointer.
                c = nullptr;
            }
            for (auto& j : joysticks_) {
                if (j && joystickLive) SDL_JoystickClose(j);
                j = nullptr;
            }
            if (controllersUp_ && controllerLive) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
            if (joysticksUp_ && joystickLive) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
            // With both flags down refresh does nothing, until joystickSlots or openControllers
            // starts a subsystem again.
            controllersUp_ = joysticksUp_ = false;
        });
    }

private:
    // Runs `read` on the device in `slot` of `table` while SDL's joystick lock
    // is held; false when the slot is out of range or empty, or the device is
    // no longer attached.
    template <class Device, size_t N, class Attached, class Read>
    bool readAttached(Device* (&table)[N], uint32_t slot, Attached attached, Read read) {
        if (slot >= N) return false;
        // Taken before SDL's joystick lock, the same order as in refresh and close, which call
        // into SDL with it held. Reversing it here could deadlock.
        std::lock_guard lock(mutex_);
        Device* device = table[slot];
        if (!device) return false;
        SDL_LockJoysticks();
        const bool ok = attached(device) == SDL_TRUE;
        // The caller's struct is written only here, so a false result leaves it as it was.
        if (ok) read(device);
        SDL_UnlockJoysticks();
        return ok;
    }

    void refreshOnWindowThread() {
        // Removal comes first so that a new pad can take a slot freed in the same pass. Devices
        // still attached keep their slots: if slot 0's pad is swapped, slot 1 does not move.
        std::lock_guard lock(mutex_);
        // Let go of devices that were removed.
        for (auto& c : controllers_) {
            if (c && !SDL_GameControllerGetAttached(c)) {
                SDL_GameControllerClose(c);
                c = nullptr;
            }
        }
        for (auto& j : joysticks_) {
            if (j && !SDL_JoystickGetAttached(j)) {
                SDL_JoystickClose(j);
                j = nullptr;
            }
        }
        // Give new devices the lowest free slot.
        const int count = SDL_NumJoysticks();
        for (int d = 0; d < count; ++d) {
            // The index d shifts as devices come and go; the instance id stays with a device while
            // it is connected, so it tells which ones are already open.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(d);
            if (id < 0) continue;
            if (joysticksUp_ && !hasJoystick(id)) {
                auto free = std::find(std::begin(joysticks_), std::end(joysticks_), nullptr);
                // A failed open stores null, which leaves the slot free for the next refresh. With
                // the table full, the device is left unopened.
                if (free != std::end(joysticks_)) *free = SDL_JoystickOpen(d);
            }
            if (controllersUp_ && SDL_IsGameController(d) && !hasController(id)) {
                auto free = std::find(std::begin(controllers_), std::end(controllers_), nullptr);
                if (free != std::end(controllers_)) *free = SDL_GameControllerOpen(d);
            }
        }
    }

    bool hasJoystick(SDL_JoystickID id) const {
        return std::any_of(std::begin(joysticks_), std::end(joysticks_),
                           [id](SDL_Joystick* j) { return j && SDL_JoystickInstanceID(j) == id; });
    }

    bool hasController(SDL_JoystickID id) const {
        return std::any_of(std::begin(controllers_), std::end(controllers_), [id](SDL_GameController* c) {
            // A controller has no instance id of its own to compare; it comes from the joystick
            // underneath.
            return c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id;
        });
    }

    std::mutex mutex_;
    bool joysticksUp_ = false;
    bool controllersUp_ = false;
    SDL_Joystick* joysticks_[kJoystickSlots] = {};
    SDL_GameController* controllers_[kControllerSlots] = {};
};

std::atomic<PadBackend*> g_override{nullptr};

}  // namespace

PadBackend& GetPadBackend() {
    // Loaded once, so the pointer tested is the one returned even if SetPadBackend runs in
    // between.
    if (PadBackend* b = g_override.load()) return *b;
    static SDLPadBackend sdl;
    return sdl;
}

// Affects later GetPadBackend calls only: references already handed out still name the old
// backend, and its devices are not closed.
void SetPadBackend(PadBackend* backend) { g_override = backend; }

}  // namespace pex::platform

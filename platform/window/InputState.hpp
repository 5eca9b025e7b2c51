#pragma once
// What the window thread knows about the keyboard and the mouse, published for
// the main thread. The window thread writes it while it handles the window's
// events; the main thread reads it (input update, cursor, GUI). Keys are
// indexed by Windows virtual-key code (mouse buttons too: 1 left, 2 right,
// 4 middle, 5 and 6 the side buttons), so the engine's key tables apply.
//
// The main thread samples keys once a frame, so a key's state alone would
// lose what happened in between (a tap shorter than a frame, a chord let go
// before the next). The window thread therefore also counts each key's presses
// and marks the keys that were down when another key went down; the main
// thread takes all of it at once (takeKeys), which starts the next interval.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace pex::platform {

// The keys as the window thread saw them since the last take.
struct KeySample {
    std::array<bool, 256> down{};            // down at the take
    std::array<uint8_t, 256> presses{};      // times it went down (at most 255)
    std::array<bool, 256> downAtAPress{};    // down while another key went down
};

class InputState {
public:
    static InputState& Get() {
        static InputState state;
        return state;
    }

    void setKey(uint8_t vk, bool down) {
        std::lock_guard lock(keyLock_);
        if (down && !keys_.down[vk]) {
            keys_.presses[vk] = uint8_t(std::min(keys_.presses[vk] + 1, 255));
            for (size_t k = 0; k < keys_.down.size(); ++k)
                if (keys_.down[k]) keys_.downAtAPress[k] = true;
        }
        keys_.down[vk] = down;
    }
    // Exactly these keys down, the others up, each change as setKey makes it
    // (tests).
    void setKeys(std::initializer_list<uint8_t> held) {
        for (int32_t vk = 0; vk < 256; ++vk)
            setKey(uint8_t(vk), std::find(held.begin(), held.end(), uint8_t(vk)) != held.end());
    }
    bool keyDown(uint8_t vk) const {
        std::lock_guard lock(keyLock_);
        return keys_.down[vk];
    }
    void releaseAllKeys() {
        std::lock_guard lock(keyLock_);
        keys_.down.fill(false);
    }
    // Main thread, once a frame: the keys since the last take.
    void takeKeys(KeySample& out) {
        std::lock_guard lock(keyLock_);
        out = keys_;
        keys_.presses.fill(0);
        keys_.downAtAPress.fill(false);
    }

    // The cursor in client coordinates of the main window, and on the screen.
    void setMouse(int32_t clientX, int32_t clientY, int32_t screenX, int32_t screenY) {
        clientX_ = clientX, clientY_ = clientY, screenX_ = screenX, screenY_ = screenY;
    }
    int32_t mouseClientX() const { return clientX_; }
    int32_t mouseClientY() const { return clientY_; }
    int32_t mouseScreenX() const { return screenX_; }
    int32_t mouseScreenY() const { return screenY_; }

    void setFocused(bool focused) { focused_ = focused; }
    bool focused() const { return focused_; }

    // Clears everything (tests).
    void reset() {
        {
            std::lock_guard lock(keyLock_);
            keys_ = KeySample();
        }
        setMouse(0, 0, 0, 0);
        focused_ = false;
    }

private:
    mutable std::mutex keyLock_;
    KeySample keys_;
    std::atomic<int32_t> clientX_{0}, clientY_{0}, screenX_{0}, screenY_{0};
    std::atomic<bool> focused_{false};
};

}  // namespace pex::platform

#pragma once
// What the window thread knows about the keyboard and the mouse, published for
// the main thread. The window thread writes it while it handles the window's
// events; the main thread reads it (input update, cursor, GUI). Keys are
// indexed by Windows virtual-key code (mouse buttons too: 1 left, 2 right,
// 4 middle, 5 and 6 the side buttons), so the engine's key tables apply.

#include <array>
#include <atomic>
#include <cstdint>

namespace pex::platform {

class InputState {
public:
    static InputState& Get() {
        static InputState state;
        return state;
    }

    void setKey(uint8_t vk, bool down) { keys_[vk].store(down, std::memory_order_relaxed); }
    bool keyDown(uint8_t vk) const { return keys_[vk].load(std::memory_order_relaxed); }
    void releaseAllKeys() {
        for (auto& k : keys_) k.store(false, std::memory_order_relaxed);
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
        releaseAllKeys();
        setMouse(0, 0, 0, 0);
        focused_ = false;
    }

private:
    std::array<std::atomic<bool>, 256> keys_{};
    std::atomic<int32_t> clientX_{0}, clientY_{0}, screenX_{0}, screenY_{0};
    std::atomic<bool> focused_{false};
};

}  // namespace pex::platform

#pragma once
// The splash window of our platform layer: a borderless window with per-pixel
// alpha, centred on the primary screen, owned by the one thread that made it.
// The X implementation opens a display connection of its own, so it never
// shares a queue or a lock with the main window.

#include <cstdint>
#include <memory>
#include <vector>

namespace pex::platform {

enum class SplashOpenResult : int32_t {
    Ok,
    NoDisplay,  // no display to show a window on
    Failed,     // the window could not be made
};

class SplashWindow {
public:
    virtual ~SplashWindow() = default;
    // Makes the hidden window of the given size, centred on the primary
    // screen, over premultiplied pixels: rows from the top, bytes in blue,
    // green, red, alpha order (width x height x 4 bytes).
    virtual SplashOpenResult open(int32_t width, int32_t height, std::vector<uint8_t> bgraPremultiplied) = 0;
    // Draws the pixels with a constant alpha (0..255) on top of their own.
    virtual void setAlpha(uint8_t alpha) = 0;
    virtual void show() = 0;
    // Handles at most one waiting event of the window; false when the
    // window is gone and its loop should end.
    virtual bool pumpOne() = 0;
};

// The X implementation; each call gives a new window object.
std::unique_ptr<SplashWindow> CreateSplashWindow();

}  // namespace pex::platform

#pragma once
// Small services of the window layer for the input and IME components.

#include <cstdint>

namespace pex::platform {

// True when the system has a touch screen (multi-touch input).
bool HasTouchDevices();
// Places the IME composition window at (x, y) in client coordinates of the
// main window (window thread).
void SetCompositionPoint(int32_t x, int32_t y);

}  // namespace pex::platform

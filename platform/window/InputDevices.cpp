/*
 * Runs SDL's touch query and text-input placement on the window thread.
 */
#include "platform/window/InputDevices.hpp"

#include <SDL.h>

#include "platform/window/WindowThread.hpp"

namespace pex::platform {

bool HasTouchDevices() {
    bool present = false;
    RunOnWindowThread([&] { present = SDL_GetNumTouchDevices() > 0; });
    return present;
}

void SetCompositionPoint(int32_t x, int32_t y) {
    RunOnWindowThread([x, y] {
        // SDL takes an area, so the point becomes one pixel.
        SDL_Rect rect{x, y, 1, 1};
        SDL_SetTextInputRect(&rect);
    });
}

}  // namespace pex::platform

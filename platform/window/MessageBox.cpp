#include "platform/window/MessageBox.hpp"

#include <SDL.h>

namespace pex::platform {

int32_t ShowMessageBox(const std::string& title, const std::string& text, uint32_t flags) {
    Uint32 sdlFlags = 0;
    switch (flags & 0xF0) {
        case MB_ICONERROR: sdlFlags = SDL_MESSAGEBOX_ERROR; break;
        case MB_ICONWARNING: sdlFlags = SDL_MESSAGEBOX_WARNING; break;
        case MB_ICONINFORMATION: sdlFlags = SDL_MESSAGEBOX_INFORMATION; break;
        default: break;
    }
    const uint32_t kind = flags & 0xF;
    SDL_MessageBoxButtonData buttons[2];
    int count = 0;
    if (kind == MB_YESNO) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"};
        buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"};
        count = 2;
    } else if (kind == MB_OKCANCEL) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"};
        buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"};
        count = 2;
    } else {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"};
        count = 1;
    }
    const SDL_MessageBoxData data{sdlFlags, nullptr, title.c_str(), text.c_str(), count, buttons, nullptr};
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return 0;
    return pressed;
}

}  // namespace pex::platform

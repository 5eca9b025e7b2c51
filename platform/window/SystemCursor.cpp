/*
 * Sends cursor requests to whichever backend g_backend points at, which is the SDL one until
 * another is set. Creating a shape blocks until the window thread has made it, and a move asked
 * for elsewhere is queued for that thread. Showing and hiding run directly on the caller's thread.
 */
#include "platform/window/SystemCursor.hpp"

#include <SDL.h>

#include <atomic>

#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex::platform {

namespace {

class SdlCursorBackend final : public CursorBackend {
public:
    void* createSystemCursor(SystemCursorShape shape) override {
        return SDL_CreateSystemCursor(shape == SystemCursorShape::Hand ? SDL_SYSTEM_CURSOR_HAND
                                                                       : SDL_SYSTEM_CURSOR_ARROW);
    }
    void show(void* cursor) override {
        if (cursor) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
        SDL_ShowCursor(SDL_ENABLE);
    }
    void hide() override { SDL_ShowCursor(SDL_DISABLE); }
    void warp(int32_t x, int32_t y) override {
        if (auto* window = static_cast<SDL_Window*>(MainWindowHandle())) SDL_WarpMouseInWindow(window, x, y);
    }
};

SdlCursorBackend g_sdl;
// Atomic so that it can be swapped while another thread reads it. The pointer is not owned: a
// replacement must stay alive until it is replaced in turn.
std::atomic<CursorBackend*> g_backend{&g_sdl};

CursorBackend& Backend() { return *g_backend.load(); }

}  // namespace

void SetCursorBackend(CursorBackend* backend) { g_backend = backend ? backend : &g_sdl; }

void* CreateSystemCursor(SystemCursorShape shape) {
    void* cursor = nullptr;
    // The lambda can write to the local by reference because this call returns only after it has
    // run.
    RunOnWindowThread([&] { cursor = Backend().createSystemCursor(shape); });
    return cursor;
}

void ShowSystemCursor(void* cursor) { Backend().show(cursor); }

void HideSystemCursor() { Backend().hide(); }

void WarpCursorInMainWindow(int32_t x, int32_t y) {
    if (IsWindowThread()) {
        Backend().warp(x, y);
        return;
    }
    // The backend is read when the move runs, on the window thread.
    PostToWindowThread([x, y] { Backend().warp(x, y); });
}

}  // namespace pex::platform

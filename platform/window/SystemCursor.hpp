#pragma once
// The system's mouse cursor over the main window: the arrow and hand shapes,
// showing or hiding the cursor, and moving it.
//
// Shapes are made and set on the window thread (SDL video is not
// thread-safe): CreateSystemCursor and ShowSystemCursor/HideSystemCursor are
// called there. WarpCursorInMainWindow may be called on any thread; it hands
// the move to the window thread's next turn.
//
// A backend can be put in place of SDL for tests.

#include <cstdint>

namespace pex::platform {

enum class SystemCursorShape : int32_t { Arrow, Hand };

class CursorBackend {
public:
    virtual ~CursorBackend() = default;
    // A shape shared by the process (never freed: SDL frees its cursors when
    // the video system stops); null when it cannot be made.
    virtual void* createSystemCursor(SystemCursorShape shape) = 0;
    // Shows `cursor` over the client area (null: keeps the current shape).
    virtual void show(void* cursor) = 0;
    // Hides the cursor while it is over the client area.
    virtual void hide() = 0;
    // Moves the cursor to client coordinates of the main window.
    virtual void warp(int32_t x, int32_t y) = 0;
};

// Null restores SDL.
void SetCursorBackend(CursorBackend* backend);

void* CreateSystemCursor(SystemCursorShape shape);
void ShowSystemCursor(void* cursor);
void HideSystemCursor();
void WarpCursorInMainWindow(int32_t x, int32_t y);

}  // namespace pex::platform

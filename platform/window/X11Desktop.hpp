#pragma once
// What the X desktop offers that SDL does not, on the display and window SDL
// made. Window thread only. Every function does nothing (or answers nothing)
// when the window is not on X11.


namespace pex::platform {

// Asks the window manager for the frame it will draw around the window (SDL
// window, not shown yet) and waits briefly until the manager has set it on the
// window; false when the manager does not answer such questions or there is
// none. SDL reads the frame from the window's events.
bool RequestFrameExtents(void* sdlWindow);

// The descriptor of the connection to the display of the window, to wait on
// for its events (-1 when the window is not on X11); sends what waits to be
// sent, and tells in `queued` whether events are already read and waiting.
int DisplayConnection(void* sdlWindow, bool& queued);

// Waits until the X server has carried out everything sent on the window's
// display connection (a claim of the clipboard, say), so that another
// connection's next question sees it.
void SyncDisplay(void* sdlWindow);

}  // namespace pex::platform

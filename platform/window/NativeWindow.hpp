#pragma once
// The main window of our window layer, over SDL. Every function that changes
// or queries the window itself runs on the window thread (callers on the main
// thread go through RunOnWindowThread); GetWindowSnapshot and the display
// metrics it carries may be read from any thread.
//
// Positions are those of the outer window as the system places it: the client
// area's top-left minus the frame the window manager draws (0 without one).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pex::platform {

// Called first thing in the process, after the locale is set and before any
// thread or SDL call: sets the graphics driver's defaults, makes the X
// library safe for the two threads, starts
// SDL's video while no other thread runs, and loads the graphics driver on a
// helper thread meanwhile.
void PrepareWindowSystem();
// Waits for that helper and ends every SDL subsystem (at the very end of the
// process).
void ShutdownWindowSystem();

// Starts SDL's event system (the window class of the engine); false with the
// reason in `error`. Each successful start is paired with one StopEvents.
bool StartEvents(std::string& error);
void StopEvents();
// Starts SDL's video on a display; false with the reason in `error`. A driver
// without a display (offscreen, dummy) is used only when SDL_VIDEODRIVER names
// it: without a display the start fails. Each successful start is paired with
// one StopVideo.
bool StartVideo(std::string& error);
void StopVideo();

struct DisplayMetrics {
    int32_t screenWidth = 0, screenHeight = 0;
    // The task bar: the widest strip of the screen that the desktop keeps for
    // itself (bounds minus usable bounds), empty when there is none.
    int32_t taskbarX = 0, taskbarY = 0, taskbarWidth = 0, taskbarHeight = 0;
    // The desktop's dots per inch, when it reports them.
    std::optional<double> dpi;
};

struct WindowSnapshot {
    bool exists = false;
    // Outer position, client size and frame (left, top, right, bottom).
    int32_t x = 0, y = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;
    bool minimized = false, maximized = false, visible = false;
    // The cursor on the screen.
    int32_t cursorX = 0, cursorY = 0;
    DisplayMetrics display;
};

// Creates the hidden main window: client size w x h, outer top-left x, y.
bool CreateMainWindow(const std::string& title, int32_t x, int32_t y, int32_t w, int32_t h, std::string& error);
// Destroys the window and sends WM_DESTROY to the window procedure; false
// when there is no window.
bool DestroyMainWindow();
bool MainWindowExists();
// The SDL window (for the graphics layer), null without one.
void* MainWindowHandle();

void ShowMainWindow();
void SetMainWindowTitle(const std::string& title);
void SetMainWindowPosition(int32_t x, int32_t y);
void SetMainWindowClientSize(int32_t w, int32_t h);
void SetMainWindowFrame(bool frame, bool sizeable);
void MinimizeMainWindow();
void MaximizeMainWindow();
void RestoreMainWindow();
void SetMainWindowTopmost();
void SetMainWindowMinimumSize(int32_t w, int32_t h);
// Straight (not premultiplied) RGBA pixels, rows from the top.
bool SetMainWindowIcon(const uint8_t* rgba, int32_t w, int32_t h);
// Full screen in the display mode w x h; false when the mode cannot be set.
bool SetDisplayMode(int32_t w, int32_t h);

// One display mode of the first display.
struct DisplayMode {
    int32_t width = 0, height = 0;
    int32_t refreshRate = 0;  // hertz; 0 when the system does not say
};
// The modes of the first display as SDL listed them when video started (any
// thread), largest first; the desktop's mode alone when SDL keeps no list;
// empty while video is not running.
std::vector<DisplayMode> DisplayModes();
void RestoreDisplayMode();
// Keeps the cursor inside the client rectangle x, y, w, h; w = 0 releases it.
void ConfineCursor(int32_t x, int32_t y, int32_t w, int32_t h);
void CaptureMouse(bool capture);

// Reads the window and the cursor again (window thread, once per turn of its
// loop and after every change), and the display's metrics when they may have
// changed since they were last read. None of it asks the display server
// unless something changed.
void RefreshWindowSnapshot();
// The display's metrics are read again at the next refresh (window moved,
// display changed).
void InvalidateDisplayMetrics();
// Adds the descriptors to wait on for the events of the display the window
// thread serves; false when events are already read and waiting, or the
// display's events cannot be waited for (the caller then polls). Window thread.
bool DisplayWaitHandles(std::vector<int>& handles);
WindowSnapshot GetWindowSnapshot();

// The primary display's metrics (window thread; zeros before StartVideo).
DisplayMetrics QueryDisplayMetrics();
// The task bar of a display from its bounds and usable bounds: the widest
// strip between them, in the display's own coordinates.
void TaskbarFromBounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t ux, int32_t uy, int32_t uw,
                       int32_t uh, DisplayMetrics& out);

// The dpi scale: dots per inch / 96, in the quarter steps a desktop offers;
// 1.0 when the desktop reports nothing usable.
double DpiScaleFromDpi(std::optional<double> dpi);

}  // namespace pex::platform

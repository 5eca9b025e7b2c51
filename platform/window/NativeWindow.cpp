#include "platform/window/NativeWindow.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/gpu/Gpu.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/X11Desktop.hpp"
#include "platform/window/X11Selection.hpp"

namespace pex::platform {

namespace {

struct State {
    // Window thread only.
    SDL_Window* window = nullptr;
    bool fullScreenMode = false;
    bool globalCursor = false;
    // The display's metrics as last read, and whether to read them again.
    DisplayMetrics display;
    bool displayStale = true;
    // Any thread.
    std::mutex mutex;
    WindowSnapshot snapshot;
    std::vector<DisplayMode> displayModes;
};

State& TheState() {
    static State state;
    return state;
}

// What PrepareWindowSystem started, undone by ShutdownWindowSystem.
struct Early {
    bool events = false;
    bool video = false;
    std::thread renderer;
};

Early& TheEarly() {
    static Early early;
    return early;
}

bool IsHeadlessDriver(const char* name) {
    return std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 || std::strcmp(name, "evdev") == 0;
}

// Every driver SDL has that shows a window on a display.
std::string DisplayDrivers() {
    std::string list;
    for (int i = 0, n = SDL_GetNumVideoDrivers(); i < n; ++i) {
        const char* name = SDL_GetVideoDriver(i);
        if (!name || IsHeadlessDriver(name)) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

DisplayMetrics MetricsOfDisplay(int display) {
    DisplayMetrics m;
    SDL_Rect b{}, u{};
    if (SDL_GetDisplayBounds(display, &b) == 0) {
        m.screenWidth = b.w, m.screenHeight = b.h;
        if (SDL_GetDisplayUsableBounds(display, &u) == 0)
            TaskbarFromBounds(b.x, b.y, b.w, b.h, u.x, u.y, u.w, u.h, m);
    }
    float ddpi = 0, hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(display, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0) m.dpi = hdpi;
    return m;
}

void Borders(SDL_Window* window, int& left, int& top, int& right, int& bottom) {
    left = top = right = bottom = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) left = top = right = bottom = 0;
}

}  // namespace

void PrepareWindowSystem() {
    // SDL loads the X library by name; loading it first lets us switch on its
    // locking before anyone opens a display. No X library: nothing to do.
    static std::once_flag once;
    std::call_once(once, [] {
        gpu::SetSoftwareRasterizerDefaults();
        if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL)) {
            using InitThreads = int (*)();
            if (auto fn = reinterpret_cast<InitThreads>(dlsym(x11, "XInitThreads"))) fn();
            // Kept loaded for the life of the process.
        }
        // SDL's video start may fork (the desktop bus is launched for the input
        // method when the session has none): it runs now, while this is the
        // only thread, since a child forked beside running threads can hang on
        // a lock one of them held. The window's own start later finds video up
        // and reports any failure itself.
        Early& early = TheEarly();
        std::string ignored;
        early.events = StartEvents(ignored);
        early.video = early.events && StartVideo(ignored);
        if (!early.video) return;
        // Loading the graphics driver is the slowest part of start-up: it runs
        // beside the window's creation and the splash instead of after them.
        try {
            early.renderer = std::thread([] { gpu::PrepareRenderer(); });
        } catch (const std::system_error&) {
            // The device's creation does it then.
        }
    });
}

void ShutdownWindowSystem() {
    Early& early = TheEarly();
    if (early.renderer.joinable()) early.renderer.join();
    if (early.video) StopVideo();
    if (early.events) StopEvents();
    early = Early();
    SDL_Quit();
}

bool StartEvents(std::string& error) {
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void StopEvents() { SDL_QuitSubSystem(SDL_INIT_EVENTS); }

bool StartVideo(std::string& error) {
    // SDL would fall back to a driver that shows nothing when no display can
    // be reached; such a driver is taken only when it is asked for by name.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const bool byName = asked && *asked;
    if (!byName) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, DisplayDrivers().c_str(), SDL_HINT_OVERRIDE);
    const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
    if (!byName) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (started != 0) {
        error = SDL_GetError();
        if (!byName) {
            const char* display = std::getenv("DISPLAY");
            error += display && *display ? "; no X server answers at DISPLAY=" + std::string(display)
                                         : std::string("; DISPLAY is not set");
        }
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    TheState().globalCursor = driver && std::strcmp(driver, "x11") == 0;
    std::vector<DisplayMode> modes;
    for (int i = 0, n = SDL_GetNumDisplayModes(0); i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0) modes.push_back({m.w, m.h, m.refresh_rate});
    }
    // Drivers that keep no list (the offscreen one) still know the desktop's mode.
    if (SDL_DisplayMode m; modes.empty() && SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0)
        modes.push_back({m.w, m.h, m.refresh_rate});
    gpu::UseX11WindowSystem(TheState().globalCursor);
    std::lock_guard lock(TheState().mutex);
    TheState().displayModes = std::move(modes);
    return true;
}

void StopVideo() {
    CloseSelection();
    gpu::UseX11WindowSystem(false);
    {
        std::lock_guard lock(TheState().mutex);
        TheState().displayModes.clear();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<DisplayMode> DisplayModes() {
    std::lock_guard lock(TheState().mutex);
    return TheState().displayModes;
}

bool CreateMainWindow(const std::string& title, int32_t x, int32_t y, int32_t w, int32_t h, std::string& error) {
    State& s = TheState();
    if (s.window) return true;
    // The graphics layer renders through its own EGL display and hands the
    // pictures to the window, so the window asks for no GL context itself.
    s.window = SDL_CreateWindow(title.c_str(), x, y, w, h, SDL_WINDOW_HIDDEN);
    if (!s.window) {
        error = SDL_GetError();
        return false;
    }
    // The frame is known before the window is shown (SDL takes the manager's
    // answer in as it reads the window's events).
    if (RequestFrameExtents(s.window)) SDL_PumpEvents();
    // The smallest size the window procedure allows a drag to.
    WindowRect r;
    SendWindowMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, int64_t(reinterpret_cast<intptr_t>(&r)));
    SDL_SetWindowMinimumSize(s.window, std::max(1, r.right - r.left), std::max(1, r.bottom - r.top));
    SetPumpGeometry(x, y, w, h);
    RefreshWindowSnapshot();
    return true;
}

bool DestroyMainWindow() {
    State& s = TheState();
    if (!s.window) return false;
    SDL_DestroyWindow(s.window);
    s.window = nullptr;
    s.displayStale = true;
    s.fullScreenMode = false;
    {
        std::lock_guard lock(s.mutex);
        s.snapshot.exists = false;
        s.snapshot.visible = false;
    }
    SendWindowMessage(WM_DESTROY, 0, 0);
    return true;
}

bool MainWindowExists() { return TheState().window != nullptr; }
void* MainWindowHandle() { return TheState().window; }

void ShowMainWindow() {
    if (SDL_Window* w = TheState().window) {
        SDL_ShowWindow(w);
        SDL_RaiseWindow(w);
        RefreshWindowSnapshot();
    }
}

void SetMainWindowTitle(const std::string& title) {
    if (SDL_Window* w = TheState().window) SDL_SetWindowTitle(w, title.c_str());
}

void SetMainWindowPosition(int32_t x, int32_t y) {
    if (SDL_Window* w = TheState().window) {
        int left, top, right, bottom;
        Borders(w, left, top, right, bottom);
        SDL_SetWindowPosition(w, x + left, y + top);
        RefreshWindowSnapshot();
    }
}

void SetMainWindowClientSize(int32_t width, int32_t height) {
    if (SDL_Window* w = TheState().window) {
        SDL_SetWindowSize(w, width, height);
        RefreshWindowSnapshot();
    }
}

void SetMainWindowFrame(bool frame, bool sizeable) {
    if (SDL_Window* w = TheState().window) {
        SDL_SetWindowBordered(w, frame ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(w, sizeable ? SDL_TRUE : SDL_FALSE);
        RefreshWindowSnapshot();
    }
}

void MinimizeMainWindow() {
    if (SDL_Window* w = TheState().window) SDL_MinimizeWindow(w);
}
void MaximizeMainWindow() {
    if (SDL_Window* w = TheState().window) SDL_MaximizeWindow(w);
}
void RestoreMainWindow() {
    if (SDL_Window* w = TheState().window) SDL_RestoreWindow(w);
}
void SetMainWindowTopmost() {
    if (SDL_Window* w = TheState().window) SDL_SetWindowAlwaysOnTop(w, SDL_TRUE);
}
void SetMainWindowMinimumSize(int32_t width, int32_t height) {
    if (SDL_Window* w = TheState().window) SDL_SetWindowMinimumSize(w, std::max(1, width), std::max(1, height));
}

bool SetMainWindowIcon(const uint8_t* rgba, int32_t width, int32_t height) {
    SDL_Window* w = TheState().window;
    if (!w || !rgba || width <= 0 || height <= 0) return false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_SetWindowIcon(w, surface);  // SDL keeps its own copy
    SDL_FreeSurface(surface);
    return true;
}

bool SetDisplayMode(int32_t width, int32_t height) {
    State& s = TheState();
    if (!s.window) return false;
    const int display = std::max(0, SDL_GetWindowDisplayIndex(s.window));
    SDL_DisplayMode want{};
    want.w = width, want.h = height;
    SDL_DisplayMode closest{};
    if (!SDL_GetClosestDisplayMode(display, &want, &closest) || closest.w != width || closest.h != height)
        return false;
    if (SDL_SetWindowDisplayMode(s.window, &closest) != 0) return false;
    if (SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN) != 0) return false;
    s.fullScreenMode = true;
    SDL_RaiseWindow(s.window);
    RefreshWindowSnapshot();
    return true;
}

void RestoreDisplayMode() {
    State& s = TheState();
    if (!s.window || !s.fullScreenMode) return;
    SDL_SetWindowFullscreen(s.window, 0);
    s.fullScreenMode = false;
    RefreshWindowSnapshot();
}

void ConfineCursor(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (SDL_Window* w = TheState().window) {
        const SDL_Rect r{x, y, width, height};
        SDL_SetWindowMouseRect(w, width > 0 && height > 0 ? &r : nullptr);
    }
}

void CaptureMouse(bool capture) {
    if (TheState().window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void TaskbarFromBounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t ux, int32_t uy, int32_t uw,
                       int32_t uh, DisplayMetrics& out) {
    const int32_t left = ux - bx, top = uy - by;
    const int32_t right = (bx + bw) - (ux + uw), bottom = (by + bh) - (uy + uh);
    out.taskbarX = out.taskbarY = out.taskbarWidth = out.taskbarHeight = 0;
    const int32_t widest = std::max(std::max(left, right), std::max(top, bottom));
    if (widest <= 0) return;
    // Screen coordinates of the display, its top-left at 0, 0.
    if (bottom == widest) {
        out.taskbarY = bh - bottom, out.taskbarWidth = bw, out.taskbarHeight = bottom;
    } else if (top == widest) {
        out.taskbarWidth = bw, out.taskbarHeight = top;
    } else if (left == widest) {
        out.taskbarWidth = left, out.taskbarHeight = bh;
    } else {
        out.taskbarX = bw - right, out.taskbarWidth = right, out.taskbarHeight = bh;
    }
}

void RefreshWindowSnapshot() {
    State& s = TheState();
    if (!s.window) return;
    WindowSnapshot snap;
    snap.exists = true;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    SDL_GetWindowPosition(s.window, &cx, &cy);
    SDL_GetWindowSize(s.window, &cw, &ch);
    int left, top, right, bottom;
    Borders(s.window, left, top, right, bottom);
    snap.x = cx - left, snap.y = cy - top;
    snap.clientWidth = cw, snap.clientHeight = ch;
    snap.borderLeft = left, snap.borderTop = top, snap.borderRight = right, snap.borderBottom = bottom;
    const Uint32 flags = SDL_GetWindowFlags(s.window);
    snap.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    snap.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    snap.visible = (flags & SDL_WINDOW_SHOWN) != 0;

    SetPumpGeometry(cx, cy, cw, ch);
    InputState& input = InputState::Get();
    if (s.globalCursor) {
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        input.setMouse(gx - cx, gy - cy, gx, gy);
    } else if (SDL_GetMouseFocus() == s.window) {
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        input.setMouse(mx, my, mx + cx, my + cy);
    }
    snap.cursorX = input.mouseScreenX(), snap.cursorY = input.mouseScreenY();

    // The usable bounds are a question to the display server: asked only
    // when the display or the window's place on it changed.
    if (s.displayStale) {
        s.display = MetricsOfDisplay(std::max(0, SDL_GetWindowDisplayIndex(s.window)));
        s.displayStale = false;
    }
    snap.display = s.display;

    std::lock_guard lock(s.mutex);
    s.snapshot = snap;
}

WindowSnapshot GetWindowSnapshot() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.snapshot;
}

DisplayMetrics QueryDisplayMetrics() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return DisplayMetrics();
    return MetricsOfDisplay(0);
}

void InvalidateDisplayMetrics() { TheState().displayStale = true; }

bool DisplayWaitHandles(std::vector<int>& handles) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // A driver without a display has no events but those our own calls make.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && IsHeadlessDriver(driver)) return true;
    bool queued = false;
    const int handle = DisplayConnection(TheState().window, queued);
    if (handle < 0 || queued) return false;
    handles.push_back(handle);
    return true;
}

double DpiScaleFromDpi(std::optional<double> dpi) {
    if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) return 1.0;
    const double steps = std::round(*dpi / 24.0);
    return steps < 1 ? 1.0 : steps / 4.0;
}

}  // namespace pex::platform

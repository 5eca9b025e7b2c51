/*
 * Talks to the X server over the display connection that SDL already holds. The public functions
 * first resolve the SDL window through XWindowOf and give up when that yields nothing. The frame
 * request then checks that the window manager knows the message, sends it and polls the window's
 * property until it appears or time runs out.
 */
#include "platform/window/X11Desktop.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <optional>
#include <thread>

namespace pex::platform {

namespace {

struct XWindow {
    Display* display = nullptr;
    ::Window window = 0;
};

std::optional<XWindow> XWindowOf(void* sdlWindow) {
    if (!sdlWindow) return std::nullopt;
    SDL_SysWMinfo info;
    // SDL checks this version to learn which struct layout the caller was built with, so it must
    // be set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    return XWindow{info.info.x11.display, info.info.x11.window};
}

// Whether the root window's list of supported hints holds `hint`.
bool ManagerSupports(Display* d, Atom hint) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    bool found = false;
    if (data && type == XA_ATOM && format == 32) {
        // Xlib hands over format 32 items as longs, which matches Atom, so they must not be read
        // as 32-bit integers.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == hint;
    }
    if (data) XFree(data);
    return found;
}

bool HasFrameExtents(Display* d, ::Window w, Atom extents) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
        Success)
        return false;
    // A missing property still returns Success, but with type 0, so the type check is what rejects
    // it.
    const bool found = data && type == XA_CARDINAL && format == 32 && count == 4;
    if (data) XFree(data);
    return found;
}

}  // namespace

bool RequestFrameExtents(void* sdlWindow) {
    const auto x = XWindowOf(sdlWindow);
    if (!x) return false;
    Display* d = x->display;
    const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    // Without this check, a manager that ignores the message would cost the full wait below.
    if (!ManagerSupports(d, request)) return false;

    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->window;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    // A manager answers at once; one that does not is not waited for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        // Read before the deadline is tested, so the property is looked at at least once.
        if (HasFrameExtents(d, x->window, extents)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SyncDisplay(void* sdlWindow) {
    if (const auto x = XWindowOf(sdlWindow)) XSync(x->display, False);
}

int DisplayConnection(void* sdlWindow, bool& queued) {
    queued = false;
    const auto x = XWindowOf(sdlWindow);
    if (!x) return -1;
    // Events that XPending moves into Xlib's own queue no longer make the descriptor readable; a
    // caller that only polled it would sleep past them.
    queued = XPending(x->display) > 0;
    return ConnectionNumber(x->display);
}

}  // namespace pex::platform

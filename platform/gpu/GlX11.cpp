// The few Xlib calls of the OpenGL backend, kept apart: Xlib's macros clash
// with the layer's names.

#include <X11/Xlib.h>

#include <cstdint>

namespace pex::gpu::detail {

void* OpenX11Connection() { return XOpenDisplay(nullptr); }

void CloseX11Connection(void* connection) {
    if (connection != nullptr) XCloseDisplay(static_cast<Display*>(connection));
}

uint64_t X11WindowVisual(uint64_t window) {
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) return 0;
    XWindowAttributes attributes{};
    uint64_t visual = 0;
    if (XGetWindowAttributes(x, Window(window), &attributes) != 0 && attributes.visual != nullptr)
        visual = XVisualIDFromVisual(attributes.visual);
    XCloseDisplay(x);
    return visual;
}

}  // namespace pex::gpu::detail

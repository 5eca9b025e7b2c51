// The splash window on X: an override-redirect window (no frame, no task-bar
// entry, placed where we say) on a 32-bit ARGB visual, so that a compositing
// desktop blends each pixel with its alpha. Without such a visual the window
// uses the screen's default one and the picture shows over black, as it does
// on a desktop without a compositor.
//
// The fade multiplies the premultiplied pixels by the constant alpha and puts
// them again, which is what drawing with a constant alpha over per-pixel
// alpha does.

#include "platform/splash/SplashWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pex::platform {

namespace {

constexpr int32_t kMaxSide = 32767;  // X window sizes are 16-bit

bool IsBGRA(const Visual* visual) {
    return visual->red_mask == 0x00FF0000 && visual->green_mask == 0x0000FF00 && visual->blue_mask == 0x000000FF;
}

class XSplashWindow final : public SplashWindow {
public:
    ~XSplashWindow() override {
        if (image_) {
            image_->data = nullptr;  // the pixels belong to shown_
            XDestroyImage(image_);
        }
        if (gc_) XFreeGC(display_, gc_);
        if (window_) XDestroyWindow(display_, window_);
        if (colormap_) XFreeColormap(display_, colormap_);
        if (display_) XCloseDisplay(display_);
    }

    SplashOpenResult open(int32_t width, int32_t height, std::vector<uint8_t> pixels) override {
        if (display_) return SplashOpenResult::Failed;
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
            pixels.size() != size_t(width) * size_t(height) * 4)
            return SplashOpenResult::Failed;
        display_ = XOpenDisplay(nullptr);
        if (!display_) return SplashOpenResult::NoDisplay;

        const int screen = DefaultScreen(display_);
        const ::Window root = RootWindow(display_, screen);
        Visual* visual = nullptr;
        int depth = 0;
        XVisualInfo info{};
        if (XMatchVisualInfo(display_, screen, 32, TrueColor, &info) && IsBGRA(info.visual)) {
            visual = info.visual;
            depth = 32;
        } else if (DefaultDepth(display_, screen) == 24 && IsBGRA(DefaultVisual(display_, screen))) {
            visual = DefaultVisual(display_, screen);
            depth = 24;
        } else {
            return SplashOpenResult::Failed;
        }

        width_ = width;
        height_ = height;
        source_ = std::move(pixels);
        shown_ = source_;
        image_ = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(shown_.data()),
                              unsigned(width), unsigned(height), 32, width * 4);
        if (!image_ || image_->bits_per_pixel != 32) return SplashOpenResult::Failed;
        image_->byte_order = LSBFirst;  // blue, green, red, alpha in memory

        // A window of another visual than its parent needs its own colour
        // map and border pixel, or the server refuses it.
        colormap_ = XCreateColormap(display_, root, visual, AllocNone);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.colormap = colormap_;
        attrs.background_pixel = 0;
        attrs.border_pixel = 0;
        attrs.event_mask = ExposureMask | StructureNotifyMask;
        const int x = (DisplayWidth(display_, screen) - width) / 2;
        const int y = (DisplayHeight(display_, screen) - height) / 2;
        window_ = XCreateWindow(display_, root, x, y, unsigned(width), unsigned(height), 0, depth, InputOutput, visual,
                                CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
        if (!window_) return SplashOpenResult::Failed;
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        if (!gc_) return SplashOpenResult::Failed;
        XFlush(display_);
        return SplashOpenResult::Ok;
    }

    void setAlpha(uint8_t alpha) override {
        if (!gc_ || !window_) return;
        for (size_t i = 0; i < source_.size(); ++i) shown_[i] = uint8_t(source_[i] * alpha / 255);
        draw();
    }

    void show() override {
        if (!gc_ || !window_) return;
        XMapRaised(display_, window_);
        draw();
    }

    bool pumpOne() override {
        if (!gc_ || !window_) return false;
        if (XPending(display_) <= 0) return true;
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == Expose && event.xexpose.count == 0) draw();
        if (event.type == DestroyNotify) {
            window_ = 0;
            return false;
        }
        return true;
    }

private:
    void draw() {
        if (!window_) return;
        XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
        XFlush(display_);
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
    Colormap colormap_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> source_, shown_;
};

}  // namespace

std::unique_ptr<SplashWindow> CreateSplashWindow() { return std::make_unique<XSplashWindow>(); }

}  // namespace pex::platform

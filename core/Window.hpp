#pragma once
// The main window component (engine slot 17) and the window procedure.
// CWindow::init and the window procedure run on the window thread; update,
// the setters and the Window:: readers run on the main thread, which hands
// every change of the window itself to the window thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "platform/window/InstanceLock.hpp"

namespace pex {

class Image;

// Bit 1: the window has a frame; bit 2: it can be sized.
enum class WindowType : int32_t { NoFrame = 1, Frame = 3, Sizeable = 7 };

// The window styles of each type, and the style the window is created with.
inline constexpr uint32_t kStyleNoFrame = 0x96020000;
inline constexpr uint32_t kStyleFrame = 0x16CA0000;
inline constexpr uint32_t kStyleSizeable = 0x16CF0000;
inline constexpr uint32_t kStyleCreated = 0x06CA0000;
uint32_t StyleOfWindowType(WindowType type);

struct WindowState {
    int32_t clientWidth = 640, clientHeight = 480;
    int32_t windowWidth = 640, windowHeight = 480;
    int32_t screenWidth = 0, screenHeight = 0;
    double dpiScale = 1.0;
    int32_t x = 0, y = 0;
    int32_t frameWidth = 0, frameHeight = 0, titleBarHeight = 0;
    int32_t taskbarX = 0, taskbarY = 0, taskbarWidth = 0, taskbarHeight = 0;
    int32_t taskbarPosition = 0;  // 0 bottom, 1 left, 2 top, 3 right
    WindowType type = WindowType::Frame;
    bool fullScreen = false;
    bool displayChanged = false;
    bool mouseInClient = false;
    bool mouseInWindow = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool spare = false;
    bool resized = false;
    String title = u"Pexil App";
};

class IPexilWindow : public IPexilComponent {
public:
    static IPexilWindow* Create();
    virtual bool init() = 0;
    virtual void show() = 0;
    virtual bool update() = 0;
    virtual int32_t updateTaskbar() = 0;
    virtual const WindowState* getState() const = 0;
    virtual void setTitle(const String& title) = 0;
    virtual bool setIcon(const Image& image) = 0;
    virtual void setPos(const Point& pos) = 0;
    virtual void* getHandle() const = 0;
    virtual Point screenToClient(const Point& pos) const = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void maximize() = 0;
    virtual void setStyle(WindowType type) = 0;
    virtual void resize(const Size& clientSize) = 0;
    // The client size a size message carries (window thread).
    virtual void onResize(const Size& clientSize) = 0;
    virtual void onDisplayChange() = 0;
    virtual void destroy() = 0;
    virtual bool changeDisplayMode(const Optional<Size>& size) = 0;
    virtual void setFullScreen(bool fullScreen) = 0;
};

class CWindow : public IPexilWindow {
public:
    CWindow() = default;
    ~CWindow() override;

    bool init() override;
    void show() override;
    bool update() override;
    int32_t updateTaskbar() override;
    const WindowState* getState() const override { return &state_; }
    void setTitle(const String& title) override;
    bool setIcon(const Image& image) override;
    void setPos(const Point& pos) override;
    void* getHandle() const override { return handle_; }
    Point screenToClient(const Point& pos) const override;
    void minimize() override;
    void restore() override;
    void maximize() override;
    void setStyle(WindowType type) override;
    void resize(const Size& clientSize) override;
    void onResize(const Size& clientSize) override;
    void onDisplayChange() override { displayChangePending_.store(true); }
    void destroy() override;
    bool changeDisplayMode(const Optional<Size>& size) override;
    void setFullScreen(bool fullScreen) override { state_.fullScreen = fullScreen; }

private:
    void loadDefaults();
    // Placement, focus, position and cursor from the window thread's snapshot.
    void readState();
    bool updateState(const Size& resizedTo);
    // Frame and title bar from the window manager; the outer size from the
    // client size and the frame.
    void frameFromWindow();
    void outerFromClient();

    void* handle_ = nullptr;
    bool hasIcon_ = false;
    String className_;
    WindowState state_;
    // Set by the window procedure (window thread), taken by update (main
    // thread). A pending resize carries its client size in the same word, so
    // the size taken is always the one of the latest size message.
    std::atomic<uint64_t> resizePending_{0};
    std::atomic<bool> displayChangePending_{false};
    bool displayModeChanged_ = false;
    uint32_t style_ = kStyleCreated;

    bool eventsStarted_ = false;
    bool videoStarted_ = false;
    std::string videoError_;
    bool created_ = false;
    bool cursorConfined_ = false;
    Size confinedSize_{};
    platform::InstanceLock instance_;
};

// The window procedure: every message of the main window, on the window thread.
int64_t WindowProc(uint32_t message, uint64_t wParam, int64_t lParam);

// The task bar's side from its rectangle: 0 bottom, 1 left, 2 top, 3 right.
int32_t TaskbarPosition(int32_t x, int32_t y, int32_t width, int32_t screenWidth);
// Where MoveToCenter puts the window: centred in the screen less the task bar,
// never above or left of 0.
Point CenteredWindowPosition(const WindowState& state);

namespace Window {
int32_t Width();
int32_t Height();
pex::Size Size();
Point Center();
double AspectRatio();
Rect ClientRect();
bool IsFocused();
bool IsMaximized();
bool HasFrame();
bool IsSizeable();
bool IsWindowed();
const WindowState& GetState();
// Centres the window in the screen less the task bar (nothing in full screen).
void MoveToCenter();
}  // namespace Window

}  // namespace pex

/*
 * Runs the application's main window and keeps a WindowState that mirrors its geometry, focus and
 * cursor position. init() starts the event and video systems, creates the window, measures its
 * frame and centres it; after that, update() runs once per frame, takes any resize left by
 * onResize(), refreshes the state and resizes the graphics buffers. Changes to the window are
 * passed to the window thread, and the code relies on such a call having finished on return,
 * because its lambdas capture locals by reference and their results are read at once. The Window
 * functions at the end read the same state through the engine.
 */
#include "core/Window.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/OnceIds.hpp"
#include "graphics/Graphics.hpp"
#include "image/Image.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"

namespace pex {

namespace {

// A pending resize: a flag bit above the client size.
constexpr uint64_t kResizePending = uint64_t(1) << 63;
// Bit 63 is the flag, bits 32 to 62 the width and the low 32 bits the height; negative sizes count
// as 0. 1280 x 720 packs to 0x80000500000002D0. The flag keeps a resize to 0 x 0 distinct from the
// word 0, which means no resize.
uint64_t PackResize(const Size& size) {
    return kResizePending | (uint64_t(uint32_t(std::max(size.x, 0)) & 0x7FFFFFFF) << 32) |
           uint64_t(uint32_t(std::max(size.y, 0)));
}
Size UnpackResize(uint64_t word) { return {int32_t((word >> 32) & 0x7FFFFFFF), int32_t(uint32_t(word))}; }

// The numeric value of a WindowType is read as bits, 2 for a frame and 4 for sizeable, so a new
// type must be numbered to match.
bool HasFrameBit(WindowType type) { return (int32_t(type) & 2) != 0; }
bool SizeableBit(WindowType type) { return (int32_t(type) & 4) != 0; }

void SleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Centres the window `w` through its own setPos.
void MoveToCenterOf(IPexilWindow& w) {
    // A full-screen window is left where it is. The taskbar fields and the outer size must be
    // current, as the position is computed from them.
    const WindowState& s = *w.getState();
    if (s.fullScreen) return;
    w.setPos(CenteredWindowPosition(s));
}

}  // namespace

// Made with new and not kept here, so ownership passes to the caller.
IPexilWindow* IPexilWindow::Create() { return new CWindow(); }

uint32_t StyleOfWindowType(WindowType type) {
    switch (type) {
        case WindowType::NoFrame: return kStyleNoFrame;
        case WindowType::Sizeable: return kStyleSizeable;
        default: return kStyleFrame;
    }
}

// Gives the screen edge as a code: 0 bottom, 1 left, 2 top, 3 right. A bar narrower than the
// screen is taken as vertical. On a screen 1920 wide, a bar 1920 wide at y = 1040 gives 0, and one
// 60 wide at x = 0 gives 1.
int32_t TaskbarPosition(int32_t x, int32_t y, int32_t width, int32_t screenWidth) {
    if (width < screenWidth) return x < 1 ? 1 : 3;
    return y < 1 ? 2 : 0;
}

// Centres the outer window in the area the taskbar leaves free. With a 1920 x 1080 screen, a bar
// 40 high at the top and an 800 x 600 window, x is 1120 / 2 = 560 and y is 40 + 440 / 2 = 260. A
// window too large for the area is held at 0, so its top left corner stays on the screen.
Point CenteredWindowPosition(const WindowState& s) {
    const int32_t tw = s.taskbarWidth, th = s.taskbarHeight, p = s.taskbarPosition;
    const int32_t b = (p == 1 || p == 3) ? tw : 0;
    const int32_t c = (p == 0 || p == 2) ? th : 0;
    const int32_t dx = p == 1 ? tw : 0;
    const int32_t dy = p == 2 ? th : 0;
    const int32_t x = dx + (s.screenWidth - b - s.windowWidth) / 2;
    const int32_t y = dy + (s.screenHeight - c - s.windowHeight) / 2;
    return {std::max(x, 0), std::max(y, 0)};
}

// Undoes start-up in reverse: the window goes before the video system, and that before the events.
// Each step has its own flag, so an object whose init() stopped halfway releases just what it had
// obtained.
CWindow::~CWindow() {
    platform::RunOnWindowThread([this] {
        if (displayModeChanged_) platform::RestoreDisplayMode();
        if (cursorConfined_) platform::ConfineCursor(0, 0, 0, 0);
        if (created_) {
            // Still there when start-up failed after the window was made.
            platform::DestroyMainWindow();
            platform::SetWindowProcedure(nullptr);
        }
        if (videoStarted_) platform::StopVideo();
        if (eventsStarted_) platform::StopEvents();
    });
    if (created_) Logger::WriteLiteral(LogLevel::info, u"ウィンドウクラスの登録を解除しました。");
}

void CWindow::loadDefaults() {
    // The module path serves as the name of the instance lock. Failing to get the lock is only
    // logged, and start-up goes on.
    className_ = FileSystem::ModulePath();
    if (!instance_.acquire(FileSystem::ToNative(className_)))
        Logger::WriteLiteral(LogLevel::warning, u"アプリケーションを複数同時起動しています。");

    // The metrics come from the display, which needs the video system. A
    // display that cannot be reached fails the window's creation below.
    std::string error;
    eventsStarted_ = platform::StartEvents(error);
    if (!eventsStarted_) Logger::Write(LogLevel::error, u"SDL: " + CharacterSet::FromUTF8(error));
    // The error text is kept in a member because init() reports it later, together with a failed
    // window creation. Video is not tried when the events did not start.
    videoError_.clear();
    videoStarted_ = eventsStarted_ && platform::StartVideo(videoError_);
    const platform::DisplayMetrics display = platform::QueryDisplayMetrics();

    state_ = WindowState();
    state_.screenWidth = display.screenWidth;
    state_.screenHeight = display.screenHeight;
    state_.type = WindowType::Frame;
    style_ = kStyleCreated;
    // The frame is drawn by the window manager and known once the window is
    // on the screen: until then the outer size is the client size.
    state_.windowWidth = state_.clientWidth;
    state_.windowHeight = state_.clientHeight;
    state_.x = (state_.screenWidth - state_.windowWidth) / 2;
    state_.y = (state_.screenHeight - state_.windowHeight) / 2;
    state_.frameWidth = state_.frameHeight = state_.titleBarHeight = 0;
    state_.dpiScale = platform::DpiScaleFromDpi(display.dpi);
}

// Each failure is logged and returns false without cleaning up; the destructor releases what was
// started.
bool CWindow::init() {
    loadDefaults();
    if (!eventsStarted_) {
        Logger::WriteLiteral(LogLevel::error, u"ウィンドウクラスの登録に失敗しました。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"ウィンドウクラスを登録しました。");

    bool ok = false;
    // If the video system did not start, the block below is skipped, ok stays false and this text
    // is what gets logged. Both causes so share one failure branch.
    std::string error = videoError_;
    if (videoStarted_) platform::RunOnWindowThread([&] {
        // Set before the window exists, so the procedure is already in place during creation, and
        // taken away again if creation fails.
        platform::SetWindowProcedure(&WindowProc);
        ok = platform::CreateMainWindow(CharacterSet::ToUTF8(state_.title), state_.x, state_.y, state_.clientWidth,
                                        state_.clientHeight, error);
        if (!ok) platform::SetWindowProcedure(nullptr);
    });
    if (!ok) {
        Logger::Write(LogLevel::error, u"SDL: " + CharacterSet::FromUTF8(error));
        Logger::WriteLiteral(LogLevel::error, u"ウィンドウの作成時にエラーが発生しました。");
        return false;
    }
    created_ = true;
    handle_ = platform::MainWindowHandle();
    // The frame the window manager puts around the window, known from its
    // creation, so the window is centred and hit as a whole.
    frameFromWindow();
    outerFromClient();

    // The program's icon (resource 100), when the program carries one.
    if (FileSystem::Exists(u"/100")) {
        const Image icon(FilePath(u"/100"));
        if (!icon.isEmpty()) setIcon(icon);
    }

    // Must precede the centring, which reads the taskbar fields filled in here.
    updateTaskbar();
    MoveToCenterOf(*this);
    return true;
}

void CWindow::show() {
    platform::RunOnWindowThread([] { platform::ShowMainWindow(); });
}

// Leaves the size for the next update(). A later call overwrites an earlier one, so several
// resizes between two frames end as one buffer resize to the last size.
void CWindow::onResize(const Size& clientSize) { resizePending_.store(PackResize(clientSize)); }

bool CWindow::update() {
    // Reading and clearing happen in one step, so a resize that arrives after this line is kept
    // for the next frame.
    const uint64_t resize = resizePending_.exchange(0);
    state_.resized = resize != 0;
    state_.displayChanged = displayChangePending_.exchange(false);

    if (state_.fullScreen) {
        const Size client{state_.clientWidth, state_.clientHeight};
        // The cursor is confined again only when the client size differs from the confined one. A
        // resize taken in this frame is applied to the state further down, so it reaches the
        // confinement at the next update().
        if (!cursorConfined_ || confinedSize_ != client) {
            platform::RunOnWindowThread([client] { platform::ConfineCursor(0, 0, client.x, client.y); });
            cursorConfined_ = true;
            confinedSize_ = client;
        }
    } else if (cursorConfined_) {
        // Leaving full screen frees the cursor again.
        platform::RunOnWindowThread([] { platform::ConfineCursor(0, 0, 0, 0); });
        cursorConfined_ = false;
    }
    // Without a pending resize this unpacks to 0 x 0, which updateState() ignores because
    // state_.resized is false.
    return updateState(UnpackResize(resize));
}

// Depends on state_.type, which must already hold the new type when the style changes. A missing
// window or a type without a frame gives zero sizes.
void CWindow::frameFromWindow() {
    const platform::WindowSnapshot snap = platform::GetWindowSnapshot();
    if (!snap.exists || !HasFrameBit(state_.type)) {
        state_.frameWidth = state_.frameHeight = state_.titleBarHeight = 0;
        return;
    }
    // As the window manager draws it: the title bar's height includes the frame.
    state_.frameWidth = snap.borderLeft;
    state_.frameHeight = snap.borderBottom;
    state_.titleBarHeight = snap.borderTop;
}

// The left border width is counted on both sides. With borders of 4 and a title bar of 30, a
// client area of 800 x 600 gives an outer size of 808 x 634.
void CWindow::outerFromClient() {
    const bool frame = HasFrameBit(state_.type);
    state_.windowWidth = state_.clientWidth + (frame ? 2 * state_.frameWidth : 0);
    state_.windowHeight = state_.clientHeight + (frame ? state_.titleBarHeight + state_.frameHeight : 0);
}

void CWindow::readState() {
    const platform::WindowSnapshot snap = platform::GetWindowSnapshot();
    // Cleared before the early return, so without a window both read false, while position, sizes
    // and focus keep their last values.
    state_.minimized = false;
    state_.maximized = false;
    if (!snap.exists) return;
    state_.minimized = snap.minimized;
    state_.maximized = snap.maximized;
    // A snapshot without a usable display width leaves the last known screen size in place.
    if (snap.display.screenWidth > 0) {
        state_.screenWidth = snap.display.screenWidth;
        state_.screenHeight = snap.display.screenHeight;
    }
    state_.focused = platform::InputState::Get().focused();
    state_.x = snap.x;
    state_.y = snap.y;
    // The window manager may draw or change the frame at any time (when the
    // window is first shown, for one).
    frameFromWindow();
    outerFromClient();

    const Point cursor{snap.cursorX, snap.cursorY};
    state_.mouseInWindow = Rect{state_.x, state_.y, state_.windowWidth, state_.windowHeight}.contains(cursor);
    // The client area starts inside the left and top borders. For a window at (100, 50) with
    // borders 4 and 30, a cursor at (110, 90) is at (6, 10) in the client area.
    const Point client{cursor.x - (snap.x + snap.borderLeft), cursor.y - (snap.y + snap.borderTop)};
    state_.mouseInClient = Rect{0, 0, state_.clientWidth, state_.clientHeight}.contains(client);
}

bool CWindow::updateState(const Size& resizedTo) {
    readState();
    if (state_.resized) {
        // The flag stays set for this frame, so readers of the state see it.
        state_.clientWidth = resizedTo.x;
        state_.clientHeight = resizedTo.y;
        // readState() computed the outer size from the old client size, so it has to be done
        // again.
        outerFromClient();
        // The one failure that update() passes on to its caller.
        if (!PexilEngine::GetGraphics()->resizeBuffers(Size{state_.clientWidth, state_.clientHeight})) {
            Logger::WriteLiteral(LogLevel::error, u"PexilEngine::GetGraphics()->resizeBuffers");
            return false;
        }
    }
    return true;
}

// Compares the bar with state_.screenWidth, so the screen size must be up to date before this is
// called.
int32_t CWindow::updateTaskbar() {
    platform::DisplayMetrics m;
    platform::RunOnWindowThread([&] { m = platform::QueryDisplayMetrics(); });
    state_.taskbarX = m.taskbarX;
    state_.taskbarY = m.taskbarY;
    state_.taskbarWidth = m.taskbarWidth;
    state_.taskbarHeight = m.taskbarHeight;
    state_.taskbarPosition = TaskbarPosition(m.taskbarX, m.taskbarY, m.taskbarWidth, state_.screenWidth);
    return state_.taskbarPosition;
}

void CWindow::setTitle(const String& title) {
    if (title == state_.title) return;
    state_.title = title;
    // Converted before the hop to the window thread. The lambda refers to this local, which must
    // live until the call has run.
    const std::string text = CharacterSet::ToUTF8(title);
    platform::RunOnWindowThread([&] { platform::SetMainWindowTitle(text); });
}

bool CWindow::setIcon(const Image& image) {
    if (image.isEmpty()) return false;
    // The window system takes straight alpha: the pixels go as they are.
    const Image icon = image.scaled(32, 32, Interpolation::Auto);
    bool ok = false;
    platform::RunOnWindowThread([&] {
        // An empty result of the scaling and a refusal by the window system both leave ok false
        // and share the error below.
        ok = !icon.isEmpty() && platform::SetMainWindowIcon(reinterpret_cast<const uint8_t*>(icon.data()),
                                                            int32_t(icon.width()), int32_t(icon.height()));
    });
    if (!ok) {
        Logger::WriteLiteral(LogLevel::error, u"アイコンの作成に失敗しました。");
        return false;
    }
    hasIcon_ = true;
    return true;
}

void CWindow::setPos(const Point& pos) {
    // In full screen the origin is the only position accepted.
    if (state_.fullScreen && !(pos.x == 0 && pos.y == 0)) return;
    if (pos.x == state_.x && pos.y == state_.y) return;
    // The state takes the requested position at once, so repeating the call does nothing; the next
    // readState() replaces it with the position the window really has.
    state_.x = pos.x;
    state_.y = pos.y;
    platform::RunOnWindowThread([pos] { platform::SetMainWindowPosition(pos.x, pos.y); });
}

// Uses a fresh snapshot instead of the state, so the result does not depend on when update() last
// ran. Points outside the client area give negative values or values beyond its size.
Point CWindow::screenToClient(const Point& pos) const {
    const platform::WindowSnapshot snap = platform::GetWindowSnapshot();
    return {pos.x - (snap.x + snap.borderLeft), pos.y - (snap.y + snap.borderTop)};
}

// Sends a system command and leaves the state alone: state_.minimized follows at the next
// readState(). restore() and maximize() work the same way.
void CWindow::minimize() {
    platform::RunOnWindowThread([] { platform::SendWindowMessage(platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0); });
}

void CWindow::restore() {
    platform::RunOnWindowThread([] { platform::SendWindowMessage(platform::WM_SYSCOMMAND, platform::SC_RESTORE, 0); });
}

void CWindow::maximize() {
    if (!state_.fullScreen && SizeableBit(state_.type)) {
        platform::RunOnWindowThread(
            [] { platform::SendWindowMessage(platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE, 0); });
        return;
    }
    // Reached for a type without the sizeable bit and for any full-screen window.
    Logger::WriteOnce(LogLevel::fail, kOnceWindowMaximize,
                      u"ウィンドウを最大化するには、ウィドウタイプが WindowType::Sizeable でなければいけません。");
}

void CWindow::setStyle(WindowType type) {
    if (type == state_.type || state_.fullScreen) return;
    // The maximized flag tested below and the position kept further down must be those of the real
    // window, not of the last frame.
    readState();
    updateTaskbar();
    if (state_.maximized) {
        restore();
        // Polls for up to 20 x 40 = 800 ms until the window is no longer maximized, then goes on
        // either way. The calling thread is blocked meanwhile.
        for (int i = 0; i < 20; ++i) {
            SleepMs(40);
            readState();
            if (!state_.maximized) break;
        }
    }
    style_ = StyleOfWindowType(type);
    const bool frame = HasFrameBit(type), sizeable = SizeableBit(type);
    platform::RunOnWindowThread([frame, sizeable] {
        platform::SetMainWindowFrame(frame, sizeable);
        platform::ShowMainWindow();
    });
    // Must come before frameFromWindow() and outerFromClient(), which both look at the type to
    // decide whether there is a frame.
    state_.type = type;
    frameFromWindow();
    const int32_t oldX = state_.x, oldY = state_.y;
    // The client size stays: only the frame around it changes.
    outerFromClient();
    state_.x = (state_.screenWidth - state_.windowWidth) / 2;
    state_.y = (state_.screenHeight - state_.windowHeight) / 2;
    platform::RunOnWindowThread([oldX, oldY] { platform::SetMainWindowPosition(oldX, oldY); });
    // Blocks the caller for a quarter of a second before the real position and frame are read back
    // into the state.
    SleepMs(250);
    readState();
}

// The same size, or a side below 1, is ignored. The graphics buffers are not touched here; they
// follow in updateState() once a resize has been reported through onResize().
void CWindow::resize(const Size& size) {
    if ((size.x == state_.clientWidth && size.y == state_.clientHeight) || size.x < 1 || size.y < 1) return;
    state_.clientWidth = size.x;
    state_.clientHeight = size.y;
    // The centring below uses the outer size, so it must match the new client size first.
    outerFromClient();
    const Point at{state_.x, state_.y};
    platform::RunOnWindowThread([size, at] {
        platform::SetMainWindowClientSize(size.x, size.y);
        platform::SetMainWindowPosition(at.x, at.y);
    });
    MoveToCenterOf(*this);
    PexilEngine::GetForwardRenderer()->setViewport(Rect{0, 0, size.x, size.y});
}

void CWindow::destroy() {
    bool ok = false;
    platform::RunOnWindowThread([&] { ok = platform::DestroyMainWindow(); });
    if (!ok) Logger::WriteLiteral(LogLevel::fail, u"ウィンドウの破棄に失敗しました。");
}

// A size switches the display mode; none restores it and succeeds even when nothing was changed. A
// failed switch leaves the flag as it was, so an earlier change is still undone, here or by the
// destructor.
bool CWindow::changeDisplayMode(const Optional<Size>& size) {
    if (size) {
        bool ok = false;
        const Size s = *size;
        platform::RunOnWindowThread([&] { ok = platform::SetDisplayMode(s.x, s.y); });
        if (!ok) return false;
        displayModeChanged_ = true;
        return true;
    }
    if (displayModeChanged_) {
        platform::RunOnWindowThread([] { platform::RestoreDisplayMode(); });
        displayModeChanged_ = false;
    }
    return true;
}

namespace Window {
// A reference to the live state, not a copy: its values change with each update(). The engine's
// window must exist, as the pointer is used unchecked.
const WindowState& GetState() { return *PexilEngine::GetWindow()->getState(); }
int32_t Width() { return GetState().clientWidth; }
int32_t Height() { return GetState().clientHeight; }
pex::Size Size() { return {GetState().clientWidth, GetState().clientHeight}; }
// Whole-number halves: a client width of 801 gives 400.
Point Center() { return {GetState().clientWidth / 2, GetState().clientHeight / 2}; }
// The cast makes this a floating-point division: 1280 x 720 gives about 1.78 instead of 1. The
// client height must not be 0 for a finite result.
double AspectRatio() { return double(GetState().clientWidth) / GetState().clientHeight; }
Rect ClientRect() { return {0, 0, GetState().clientWidth, GetState().clientHeight}; }
bool IsFocused() { return GetState().focused; }
bool IsMaximized() { return GetState().maximized; }
bool HasFrame() { return HasFrameBit(GetState().type); }
bool IsSizeable() { return SizeableBit(GetState().type); }
bool IsWindowed() { return !GetState().fullScreen; }
void MoveToCenter() { MoveToCenterOf(*PexilEngine::GetWindow()); }
}  // namespace Window

}  // namespace pex

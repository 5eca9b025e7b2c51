/*
 * Tests the window layer from its arithmetic up to real windows. The metrics tests call plain
 * functions; the WindowProcedure fixture builds an engine from recording components, sends
 * scripted events through the message pump and the window procedure, and compares the calls that
 * arrive. Resizes and display changes wait in the window component until its next update(), which
 * puts them in the state and hands a new size to the graphics. Two derived fixtures use SDL's own
 * events instead, on the offscreen driver and on an X server. The pump, the key state and the logs
 * are global, so the fixture resets them for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "XServer.hpp"
#include "graphics/NullGraphics.hpp"
#include "audio/StubMediaPlayer.hpp"
#include "core/Dragdrop.hpp"
#include "core/FileSystem.hpp"
#include "core/IME.hpp"
#include "core/Input.hpp"
#include "core/System.hpp"
#include "core/Window.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/Graphics.hpp"
#include "image/Image.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/InstanceLock.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/NativeWindow.hpp"

namespace pex {
namespace {

using namespace platform;

// ---------------------------------------------------------------------------
// Metrics.

TEST(WindowMetrics, TaskbarSideFromItsRectangle) {
    // The side is told from x, y and width against the screen width of 1920, without the height. A
    // bar as wide as the screen is at the top when y is 0 and otherwise at the bottom; a narrow
    // one is on the left when x is 0 and otherwise on the right.
    struct Case {
        int32_t x, y, w;
        int32_t position;
    };
    const Case cases[] = {
        {0, 1040, 1920, 0},  // bottom
        {0, 0, 60, 1},       // left
        {0, 0, 1920, 2},     // top
        {1860, 0, 60, 3},    // right
        {0, 0, 0, 1},        // none: zero width counts as narrow at x 0
    };
    for (const Case& c : cases) EXPECT_EQ(TaskbarPosition(c.x, c.y, c.w, 1920), c.position) << c.x << "," << c.y;
}

// The bar is what the display has and the usable area lacks. At the bottom 1080 - 1040 leaves 40
// rows from y 1040. On the left and on the right the width is the same 1920 - 1856 = 64, and the
// start of the usable area decides between x 0 and x 1856. Equal areas give an empty rectangle.
TEST(WindowMetrics, TaskbarIsTheWidestStripOutsideTheUsableBounds) {
    struct Case {
        int32_t ux, uy, uw, uh;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {0, 0, 1920, 1040, 0, 1040, 1920, 40},  // bottom
        {0, 30, 1920, 1050, 0, 0, 1920, 30},    // top
        {64, 0, 1856, 1080, 0, 0, 64, 1080},    // left
        {0, 0, 1856, 1080, 1856, 0, 64, 1080},  // right
        {0, 0, 1920, 1080, 0, 0, 0, 0},         // none
    };
    for (const Case& c : cases) {
        DisplayMetrics m;
        TaskbarFromBounds(0, 0, 1920, 1080, c.ux, c.uy, c.uw, c.uh, m);
        EXPECT_EQ((std::vector<int32_t>{m.taskbarX, m.taskbarY, m.taskbarWidth, m.taskbarHeight}),
                  (std::vector<int32_t>{c.x, c.y, c.w, c.h}));
    }
}

// The bar is taken off the axis it occupies, and the origin moves only for a bar at the top or on
// the left. At the top, y is 260 + 40 = 300; on the right, x is (1920 - 60 - 656) / 2 = 602 with
// no shift. Halves are dropped, so 521 / 2 is 260.
TEST(WindowMetrics, MoveToCenterLeavesRoomForTheTaskbarAndStaysOnScreen) {
    WindowState s;
    s.screenWidth = 1920, s.screenHeight = 1080;
    s.windowWidth = 656, s.windowHeight = 519;
    struct Case {
        int32_t tw, th, position;
        Point expected;
    };
    const Case cases[] = {
        {1920, 40, 0, {632, 260}},   // bottom: (1080 - 40 - 519) / 2
        {1920, 40, 2, {632, 300}},   // top: shifted down by the bar
        {60, 1080, 1, {662, 280}},   // left: 60 + (1920 - 60 - 656) / 2
        {60, 1080, 3, {602, 280}},   // right
    };
    for (const Case& c : cases) {
        s.taskbarWidth = c.tw, s.taskbarHeight = c.th, s.taskbarPosition = c.position;
        EXPECT_EQ(CenteredWindowPosition(s), c.expected) << c.position;
    }
    // Larger than the screen: never above or left of 0.
    s.windowWidth = 3000, s.windowHeight = 2000, s.taskbarPosition = 0;
    EXPECT_EQ(CenteredWindowPosition(s), (Point{0, 0}));
}

// The scale is the DPI over 96, so 144 gives 1.5. A value close to 96 snaps to 1.0 instead of
// giving 0.979, and a missing or zero DPI also falls back to 1.0. Exact comparison works because
// 1.25 and 1.5 have exact binary forms.
TEST(WindowMetrics, DpiScaleFromTheDesktop) {
    EXPECT_EQ(DpiScaleFromDpi(144.0), 1.5);
    EXPECT_EQ(DpiScaleFromDpi(96.0), 1.0);
    EXPECT_EQ(DpiScaleFromDpi(120.0), 1.25);
    EXPECT_EQ(DpiScaleFromDpi(93.98), 1.0);  // a physical measure near 96
    EXPECT_EQ(DpiScaleFromDpi(std::nullopt), 1.0);
    EXPECT_EQ(DpiScaleFromDpi(0.0), 1.0);
}

// The style words are compared whole. Frame and Sizeable differ only in the bits 0x00050000, so a
// mix-up of those two would show in a single digit.
TEST(WindowMetrics, StylesOfTheWindowTypes) {
    EXPECT_EQ(StyleOfWindowType(WindowType::NoFrame), 0x96020000u);
    EXPECT_EQ(StyleOfWindowType(WindowType::Frame), 0x16CA0000u);
    EXPECT_EQ(StyleOfWindowType(WindowType::Sizeable), 0x16CF0000u);
}

// ---------------------------------------------------------------------------
// Recording components for the window procedure.

std::vector<std::string> g_calls;
// These logs are globals because the engine creates the recorders through factories that take no
// arguments, which leaves no way to hand a recorder its destination. SetUp empties them.
std::vector<char16_t> g_chars;
std::vector<int32_t> g_wheel, g_hwheel;
std::vector<TouchInput> g_touches;
std::vector<std::string> g_dropped;
std::vector<Size> g_bufferSizes;
// What RecGraphics::resizeBuffers returns. A test sets it to false to play a failing graphics
// device, and SetUp puts it back to true.
bool g_resizeResult = true;

struct RecInput : CInput {
    void onChar(char16_t c) override { g_chars.push_back(c); }
    void onMouseWheel(int32_t s) override { g_wheel.push_back(s); }
    void onMouseHWheel(int32_t s) override { g_hwheel.push_back(s); }
    // Appends copies of the records, so the log does not depend on the array that the caller
    // passed.
    void onTouch(const TouchInput* t, uint32_t n) override { g_touches.insert(g_touches.end(), t, t + n); }
    void onDeviceChange() override { g_calls.push_back("Input.onDeviceChange"); }
};
struct RecIME : IPexilIME {
    bool init() override { return true; }
    void onStartComposition() override { g_calls.push_back("IME.onStartComposition"); }
};
struct RecCursor : IPexilCursor {
    bool init() override { return true; }
    void draw() override {}
    void applyStyle() override { g_calls.push_back("Cursor.applyStyle"); }
};
struct RecDragdrop : IPexilDragdrop {
    bool init() override { return true; }
    bool isAccepted() override { return true; }
    void setAccept(bool) override {}
    bool hasItems() override { return false; }
    Array<FilePath> takeFilePaths() override { return {}; }
    Point getDropPos() override { return {}; }
    // Replaces the log instead of adding to it, and leaves it alone for a null drop. The log
    // therefore holds the paths of the last drop that brought any data.
    void onDropFiles(const DropFiles* drop) override {
        if (drop) g_dropped = drop->paths;
    }
    void clear() override {}
};
struct RecMedia : test::NullMediaPlayer {
    bool init() override { return true; }
    bool isActive() override { return false; }
    bool update() override { return true; }
    void onPlayerEvent(uint64_t e) override { g_calls.push_back("Media.onPlayerEvent " + std::to_string(e)); }
};
struct RecGraphics : test::NullGraphics {
    bool resizeBuffers(const Size& size) override {
        g_bufferSizes.push_back({size.x, size.y});
        return g_resizeResult;
    }
};
// onResize records the call and then runs the real one, because update() needs the pending size it
// stores. onDisplayChange records and goes no further, so with this window a display change does
// not reach the state.
struct RecWindow : CWindow {
    void onResize(const Size& size) override {
        g_calls.push_back("Window.onResize");
        CWindow::onResize(size);
    }
    void onDisplayChange() override { g_calls.push_back("Window.onDisplayChange"); }
};

// Owns the scripted event source and the engine for one test. The derived fixtures reuse its
// setup, pump() and pumpUntil(), and then switch the event source off.
class WindowProcedure : public ::testing::Test {
protected:
    // The factories have to be registered before the engine is made, since the engine builds its
    // components through them. The pump and key state are cleared next, so that nothing from an
    // earlier test is delivered, and the event source and window procedure are connected last,
    // when there is an engine to receive the messages.
    void SetUp() override {
        g_calls.clear(), g_chars.clear(), g_wheel.clear(), g_hwheel.clear(), g_touches.clear();
        g_dropped.clear(), g_bufferSizes.clear();
        g_resizeResult = true;
        g_exitEventWord = 0;
        using F = EngineSeam::Factory;
        EngineSeam::SetFactory(25, F([]() -> IPexilComponent* { return new RecInput; }));
        EngineSeam::SetFactory(24, F([]() -> IPexilComponent* { return new RecIME; }));
        EngineSeam::SetFactory(39, F([]() -> IPexilComponent* { return new RecCursor; }));
        EngineSeam::SetFactory(21, F([]() -> IPexilComponent* { return new RecDragdrop; }));
        EngineSeam::SetFactory(30, F([]() -> IPexilComponent* { return new RecMedia; }));
        EngineSeam::SetFactory(31, F([]() -> IPexilComponent* { return new RecGraphics; }));
        EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new RecWindow; }));
        engine_ = std::make_unique<PexilEngine>();
        ResetMessagePump();
        InputState::Get().reset();
        SetEventSource(&source_);
        SetWindowProcedure(&WindowProc);
    }
    // Disconnects in the opposite direction: the procedure and the source go first, so no message
    // can reach components that are being destroyed, and then the engine. Clearing every factory
    // slot, not just the seven set above, keeps the recorders out of later tests.
    void TearDown() override {
        SetWindowProcedure(nullptr);
        SetEventSource(nullptr);
        ResetMessagePump();
        InputState::Get().reset();
        engine_.reset();
        for (int32_t s = 0; s < kComponentCount; ++s) EngineSeam::SetFactory(s, nullptr);
        g_exitEventWord = 0;
    }
    // Runs the events through the pump and the window procedure as the
    // window thread does; the messages taken, in order.
    std::vector<WindowMessage> pump(const std::vector<Event>& events) {
        // All events are queued before the first message is taken, so a test can check how posted
        // messages and events are ordered against each other.
        for (const Event& e : events) source_.push(e);
        std::vector<WindowMessage> taken;
        WindowMessage m;
        while (PeekWindowMessage(m)) {
            taken.push_back(m);
            // The quit message is returned to the caller but neither translated nor dispatched,
            // and messages behind it stay in the queue, as in a normal message loop.
            if (m.message == WM_QUIT) break;
            TranslateWindowMessage(m);
            DispatchWindowMessage(m);
        }
        return taken;
    }
    // Pumps, as the window thread's turns do, until `done` holds; false when
    // it does not before a deadline that only ends a hang.
    template <class Done>
    bool pumpUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // Pumping comes first and the snapshot second, so the condition sees the effect of
            // this turn's messages. The condition is tested before the deadline, which means that
            // a success on the last turn still counts. The steady clock keeps a change of the
            // system time from ending the wait early.
            pump({});
            RefreshWindowSnapshot();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static Event Of(EventKind kind) {
        Event e;
        e.kind = kind;
        return e;
    }
    static Event Key(EventKind kind, const char* name) { return KeyEvent(kind, name); }
    static Event Button(EventKind kind, uint8_t button, int32_t x = 10, int32_t y = 20) {
        Event e = Of(kind);
        e.button = button, e.x = x, e.y = y;
        return e;
    }

    ScriptedEventSource source_;
    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(WindowProcedure, ExitEventsOfTheUsersActions) {
    using K = EventKind;
    // The word is a set of bits: Escape sets its own bit as well as AnyKey. Alt, F10 and a key
    // pressed while Alt is held set none, and neither do key releases or the middle button.
    struct Case {
        const char* what;
        std::vector<Event> events;
        int32_t word;
    };
    const std::vector<Case> cases = {
        {"Esc", {Key(K::KeyDown, "Escape")}, EscapeKey | AnyKey},
        {"A", {Key(K::KeyDown, "A")}, AnyKey},
        {"Backspace", {Key(K::KeyDown, "Backspace")}, AnyKey},
        {"repeat", {KeyEvent(K::KeyDown, "Z", true)}, AnyKey},
        {"Alt", {Key(K::KeyDown, "Left Alt"), Key(K::KeyUp, "Left Alt")}, 0},
        {"F10", {Key(K::KeyDown, "F10")}, 0},
        {"Alt+A", {Key(K::KeyDown, "Right Alt"), Key(K::KeyDown, "A")}, 0},
        {"key up", {Key(K::KeyUp, "A")}, 0},
        {"close button", {Of(K::Close)}, CloseButton},
        {"SIGINT", {Of(K::Quit)}, CloseButton},
        {"focus lost", {Of(K::FocusLost)}, Unfocus},
        {"left button", {Button(K::MouseButtonDown, 1), Button(K::MouseButtonUp, 1)}, LeftClick},
        {"right button", {Button(K::MouseButtonDown, 3)}, RightClick},
        {"middle button", {Button(K::MouseButtonDown, 2)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Alt+A row leaves both keys down and the rows set different bits, so the word, the
        // queue and the key state all start afresh. Otherwise one row could decide the outcome of
        // the next.
        g_exitEventWord = 0;
        ResetMessagePump();
        InputState::Get().reset();
        const auto taken = pump(c.events);
        EXPECT_EQ(g_exitEventWord.load(), c.word);
        // Nothing here destroys the window: no quit message follows.
        for (const WindowMessage& m : taken) EXPECT_NE(m.message, WM_QUIT);
    }
}

TEST_F(WindowProcedure, KeyTableFollowsPressesWithGenericModifiers) {
    using K = EventKind;
    // VK_SHIFT is not a key of its own but stands for either side. It has to stay down after the
    // right key is released and go up with the left one, which a plain copy of the last event
    // would get wrong.
    InputState& in = InputState::Get();
    pump({Key(K::KeyDown, "Left Shift"), Key(K::KeyDown, "Right Shift"), Key(K::KeyDown, "PrintScreen")});
    EXPECT_TRUE(in.keyDown(VK_LSHIFT));
    EXPECT_TRUE(in.keyDown(VK_RSHIFT));
    EXPECT_TRUE(in.keyDown(VK_SHIFT));
    EXPECT_TRUE(in.keyDown(VK_SNAPSHOT));
    pump({Key(K::KeyUp, "Right Shift")});
    EXPECT_TRUE(in.keyDown(VK_SHIFT));  // the left one is still down
    pump({Key(K::KeyUp, "Left Shift"), Key(K::KeyUp, "PrintScreen")});
    EXPECT_FALSE(in.keyDown(VK_SHIFT));
    EXPECT_FALSE(in.keyDown(VK_SNAPSHOT));

    // Mouse buttons live in the same table as keys. Button 3 of the event maps to VK_RBUTTON and
    // button 4 to VK_XBUTTON1; releasing one clears its entry.
    pump({Button(K::MouseButtonDown, 3, 5, 6), Button(K::MouseButtonDown, 4)});
    EXPECT_TRUE(in.keyDown(VK_RBUTTON));
    EXPECT_TRUE(in.keyDown(VK_XBUTTON1));
    pump({Button(K::MouseButtonUp, 3)});
    EXPECT_FALSE(in.keyDown(VK_RBUTTON));

    pump({Of(K::FocusGained)});
    EXPECT_TRUE(in.focused());
    pump({Of(K::FocusLost)});
    EXPECT_FALSE(in.focused());
}

TEST(WindowKeys, VirtualKeyCodes) {
    struct Case {
        const char* name;
        uint8_t vk;
    };
    const Case cases[] = {
        {"A", 0x41},        {"Z", 0x5A},          {"0", 0x30},          {"9", 0x39},         {"Escape", 0x1B},
        {"Return", 0x0D},   {"Backspace", 0x08},  {"Tab", 0x09},        {"Space", 0x20},     {"F1", 0x70},
        {"F12", 0x7B},      {"Keypad 0", 0x60},   {"Keypad 9", 0x69},   {"Numlock", 0x90},   {"PrintScreen", 0x2C},
        {"Pause", 0x13},    {"Left Shift", 0xA0}, {"Right Ctrl", 0xA3}, {"Left Alt", 0xA4},  {"Right Alt", 0xA5},
        {";", 0xBA},        {"=", 0xBB},          {",", 0xBC},          {"-", 0xBD},         {".", 0xBE},
        {"/", 0xBF},        {"`", 0xC0},          {"[", 0xDB},          {"\\", 0xDC},        {"]", 0xDD},
        {"'", 0xDE},        {"Left", 0x25},       {"Up", 0x26},         {"Right", 0x27},     {"Down", 0x28},
        {"AudioNext", 0xB0}, {"AudioPrev", 0xB1}, {"AudioStop", 0xB2}, {"AudioPlay", 0xB3}, {"Clear", 0x0C},
    };
    for (const Case& c : cases) {
        const Event e = KeyEvent(EventKind::KeyDown, c.name);
        // A name that SDL does not know gives scancode 0. Stopping here keeps a misspelt row from
        // being taken for a wrong mapping.
        ASSERT_NE(e.scancode, 0) << c.name;
        EXPECT_EQ(VirtualKeyFromKey(e.scancode, e.keycode, false), c.vk) << c.name;
    }
    // Ctrl+Pause is Cancel; letters follow the layout's keycode.
    const Event pause = KeyEvent(EventKind::KeyDown, "Pause");
    EXPECT_EQ(VirtualKeyFromKey(pause.scancode, pause.keycode, true), 0x03);
    // The key at the Q position types a on this layout, so the code is 0x41 for A and not 0x51 for
    // Q.
    EXPECT_EQ(VirtualKeyFromKey(ScancodeFromName("Q"), 'a', false), 0x41);  // AZERTY
    // A key without a code of its own still counts as a key.
    EXPECT_GE(VirtualKeyFromKey(ScancodeFromName("Power"), 0, false), 8);
}

TEST_F(WindowProcedure, CharactersAndComposition) {
    using K = EventKind;
    Event text = Of(K::TextInput);
    text.text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, U+1F600
    Event editing = Of(K::TextEditing);
    editing.text = "\xE3\x81\x8B";
    // The three characters become four UTF-16 units, because U+1F600 needs the pair 0xD83D 0xDE00.
    // Backspace arrives as a key and still yields the character 0x08. The first two editing events
    // belong to one composition, the text ends it, and the last editing event starts the second.
    pump({editing, editing, text, Key(K::KeyDown, "Backspace"), editing});
    EXPECT_EQ(g_chars, (std::vector<char16_t>{u'a', 0xE9, 0xD83D, 0xDE00, 0x08}));
    // One start per composition.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "IME.onStartComposition"), 2);

    g_chars.clear();
    // UNICODE_NOCHAR asks whether the window handles WM_UNICHAR at all, and 1 is the answer for
    // yes; it adds no character. 0x110000 is one past the last code point and is dropped, though
    // it returns 0 like the valid ones.
    EXPECT_EQ(SendWindowMessage(WM_UNICHAR, UNICODE_NOCHAR, 0), 1);
    EXPECT_EQ(SendWindowMessage(WM_UNICHAR, 0x1F600, 0), 0);
    EXPECT_EQ(SendWindowMessage(WM_UNICHAR, 0x41, 0), 0);
    EXPECT_EQ(SendWindowMessage(WM_UNICHAR, 0x110000, 0), 0);  // not a character: nothing
    EXPECT_EQ(g_chars, (std::vector<char16_t>{0xD83D, 0xDE00, u'A'}));
}

TEST_F(WindowProcedure, WheelSigns) {
    auto wheel = [](int32_t x, int32_t y, bool flipped = false) {
        Event e = Of(EventKind::MouseWheel);
        e.x = x, e.y = y, e.flipped = flipped;
        return e;
    };
    // A turn of -2 has to arrive as two calls of +1, not as one call of 2, so the vertical log has
    // four entries from three turns. The event with both amounts 0 gives no call, and the
    // horizontal axis keeps its sign.
    pump({wheel(0, 1), wheel(0, -2), wheel(0, 1, true), wheel(0, 0), wheel(1, 0), wheel(-1, 0)});
    // Up counts -1, down +1 per notch; a flipped wheel reports the other way.
    EXPECT_EQ(g_wheel, (std::vector<int32_t>{-1, 1, 1, 1}));
    EXPECT_EQ(g_hwheel, (std::vector<int32_t>{1, -1}));
}

TEST_F(WindowProcedure, TouchDropsDevicesSizesAndPlayerEvents) {
    using K = EventKind;
    Event resized = Of(K::Resized);
    resized.x = 640, resized.y = 480;
    Event moved = Of(K::Moved);
    moved.x = 100, moved.y = 50;
    auto finger = [](K kind, int64_t id, float fx, float fy) {
        Event e = Of(kind);
        e.finger = id, e.fx = fx, e.fy = fy;
        return e;
    };
    // The size and position come first because finger positions are fractions of the client area.
    // Half of 640 plus the offset 100 is 420, and the record holds hundredths of a pixel, so x is
    // 42000. The first finger down is the primary one and keeps that flag when it is lifted while
    // the second is still down.
    pump({resized, moved, finger(K::FingerDown, 7, 0.5f, 0.5f), finger(K::FingerDown, 8, 0.25f, 0.0f),
          finger(K::FingerUp, 7, 0.5f, 0.5f)});
    ASSERT_EQ(g_touches.size(), 3u);
    EXPECT_EQ(g_touches[0].x, (320 + 100) * 100);
    EXPECT_EQ(g_touches[0].y, (240 + 50) * 100);
    EXPECT_EQ(g_touches[0].id, 7u);
    EXPECT_EQ(g_touches[0].flags, TOUCHEVENTF_DOWN | TOUCHEVENTF_PRIMARY);
    EXPECT_EQ(g_touches[1].flags, TOUCHEVENTF_DOWN);
    EXPECT_EQ(g_touches[2].flags, TOUCHEVENTF_UP | TOUCHEVENTF_PRIMARY);
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Window.onResize"), 1);

    Event file = Of(K::DropFile);
    file.text = "/tmp/a b.png";
    Event second = file;
    second.text = "/tmp/c.txt";
    // The files between begin and complete arrive as one drop, in order. The second pair holds no
    // file and must not deliver an empty list, which would wipe the two paths from the log.
    pump({Of(K::DropBegin), file, second, Of(K::DropComplete), Of(K::DropBegin), Of(K::DropComplete)});
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.txt"}));

    g_calls.clear();
    // This message is posted before the events are pushed, and it is also the first to be handled.
    // Minimizing leaves no entry: the single Window.onResize belongs to the maximize event.
    PostWindowMessage(WM_APP + 1, 7, 0);
    pump({Of(K::DeviceAdded), Of(K::Minimized), Of(K::Maximized), Of(K::Enter), Of(K::DisplayChanged)});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Media.onPlayerEvent 7", "Input.onDeviceChange", "Window.onResize",
                                                 "Cursor.applyStyle", "Window.onDisplayChange"}));

    // A handle that is not the live touch message reads nothing.
    TouchInputRecord r;
    EXPECT_FALSE(GetTouchInputInfo(12345, 1, &r));
}

TEST_F(WindowProcedure, SizingSystemCommandsAndQuit) {
    // The procedure writes through the pointer carried in the message, so the result is read from
    // the rectangle itself. The dragged corner moves until the area is 20 wide and 80 high: right
    // is 10 + 20 and bottom is 10 + 80. A rectangle that is already larger stays as it was.
    WindowRect small{10, 10, 15, 20};
    SendWindowMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, int64_t(reinterpret_cast<intptr_t>(&small)));
    EXPECT_EQ(small.right, 30);
    EXPECT_EQ(small.bottom, 90);
    WindowRect big{0, 0, 300, 200};
    SendWindowMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, int64_t(reinterpret_cast<intptr_t>(&big)));
    EXPECT_EQ(big.right, 300);
    EXPECT_EQ(big.bottom, 200);

    EXPECT_EQ(SendWindowMessage(WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(SendWindowMessage(WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0), 0);
    EXPECT_EQ(SendWindowMessage(WM_SYSKEYDOWN, VK_MENU, 0), 0);

    // The destruction of the window posts the quit message, which comes after
    // everything else that waits.
    PostWindowMessage(WM_NULL, 0, 0);
    SendWindowMessage(WM_DESTROY, 0, 0);
    // Pushed after the window is destroyed, yet its focus message is expected before WM_QUIT. Quit
    // waits for the posted message and the event alike, and the last check shows that it is
    // delivered once.
    source_.push(Of(EventKind::FocusGained));
    const auto taken = pump({});
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].message, WM_NULL);
    EXPECT_EQ(taken[1].message, WM_SETFOCUS);
    EXPECT_EQ(taken[2].message, WM_QUIT);
    WindowMessage m;
    EXPECT_FALSE(PeekWindowMessage(m));
}

// The size message carries the client size to the frame: the frame never
// resizes the buffers to a size the window has already left, whatever the
// window thread has published by then.
TEST_F(WindowProcedure, ResizeHandsTheMessagesSizeToTheBuffers) {
    auto resized = [](int32_t w, int32_t h) {
        Event e = Of(EventKind::Resized);
        e.x = w, e.y = h;
        return e;
    };
    IPexilWindow* w = PexilEngine::GetWindow();
    // The resize goes no further than the window component during the pump. The buffers change in
    // update(), which also sets the resized flag for that one frame.
    pump({resized(800, 600)});
    ASSERT_TRUE(w->update());
    EXPECT_TRUE(w->getState()->resized);
    EXPECT_EQ(w->getState()->clientWidth, 800);
    EXPECT_EQ(w->getState()->clientHeight, 600);
    ASSERT_EQ(g_bufferSizes.size(), 1u);
    EXPECT_EQ(g_bufferSizes.back(), (Size{800, 600}));

    // Two before a frame: the latest counts; maximising carries the size too.
    pump({resized(1024, 768), resized(1000, 700), Of(EventKind::Maximized)});
    ASSERT_TRUE(w->update());
    EXPECT_EQ(g_bufferSizes, (std::vector<Size>{{800, 600}, {1000, 700}}));
    // With nothing pending, update() clears the flag and leaves the buffers alone, so the count
    // stays at 2.
    ASSERT_TRUE(w->update());
    EXPECT_FALSE(w->getState()->resized);
    EXPECT_EQ(g_bufferSizes.size(), 2u);
}

// The window thread sets the pending resize and display change while the
// main thread takes them: none is lost and no size goes back. (Run under
// ThreadSanitizer, a flag that is not atomic is a data race.)
TEST_F(WindowProcedure, PendingResizeAndDisplayChangeCrossThreadsWhole) {
    // A window without the recording overrides, because RecWindow does not pass a display change
    // on. It is separate from the engine's own window, but its sizes still go to the engine's
    // graphics and appear in g_bufferSizes.
    struct Flags : CWindow {};
    Flags w;

    // Lockstep: the window thread's messages and the frames take turns,
    // ordered only by relaxed counters. Those order the steps but give no
    // happens-before, so the pending words themselves must carry each
    // hand-over: flags that are not atomic are a race ThreadSanitizer
    // reports at the first frame.
    constexpr int32_t kRounds = 20;
    std::atomic<int32_t> posted{0}, taken{0};
    std::thread messages([&] {
        for (int32_t i = 1; i <= kRounds; ++i) {
            // Each round has its own size, so a stale one is noticed. Display changes come in even
            // rounds only, which also checks that the flag is down again in the odd ones.
            w.onResize({100 + i, 50 + i});
            if (i % 2 == 0) w.onDisplayChange();
            posted.store(i, std::memory_order_relaxed);
            while (taken.load(std::memory_order_relaxed) < i) std::this_thread::yield();
        }
    });
    for (int32_t i = 1; i <= kRounds; ++i) {
        while (posted.load(std::memory_order_relaxed) < i) std::this_thread::yield();
        const bool ok = w.update();
        // The state is copied before the counter lets the other thread continue, so the checks
        // below speak of this round alone.
        const WindowState state = *w.getState();
        taken.store(i, std::memory_order_relaxed);
        // These are EXPECT and not ASSERT: leaving the function here would destroy a thread that
        // is still joinable, and that ends the whole program.
        EXPECT_TRUE(ok);
        EXPECT_TRUE(state.resized) << "round " << i;
        EXPECT_EQ(state.clientWidth, 100 + i);
        EXPECT_EQ(state.displayChanged, i % 2 == 0) << "round " << i;
    }
    messages.join();

    // Free running: many sizes between two frames, the frame takes the
    // latest, each size whole, never an older one after a newer.
    g_bufferSizes.clear();
    constexpr int32_t kResizes = 300;
    std::atomic<bool> done{false};
    std::thread burst([&] {
        for (int32_t i = 1; i <= kResizes; ++i) {
            w.onResize({1000 + i, 500 + i});
            if (i % 50 == 0) w.onDisplayChange();
            if (i % 7 == 0) std::this_thread::yield();
        }
        done = true;
    });
    // A failed update ends the loop but not the test, so the thread is joined before anything is
    // asserted.
    bool updated = true;
    while (!done.load() && updated) updated = w.update();
    burst.join();
    // The last size may have been set after the loop's final update. Once the thread has been
    // joined, one more update is sure to find it.
    ASSERT_TRUE(updated && w.update());
    ASSERT_FALSE(g_bufferSizes.empty());
    EXPECT_EQ(g_bufferSizes.back(), (Size{1000 + kResizes, 500 + kResizes}));
    // Strictly rising widths rule out both an older size after a newer one and the same size
    // handed over twice. Width and height differ by 500 in each posted size, so a pair put
    // together from two of them fails the next check.
    for (size_t i = 1; i < g_bufferSizes.size(); ++i) EXPECT_LT(g_bufferSizes[i - 1].x, g_bufferSizes[i].x);
    for (const Size& s : g_bufferSizes) EXPECT_EQ(s.y - s.x, -500) << "a size taken whole";
    EXPECT_EQ(w.getState()->clientWidth, 1000 + kResizes);
    ASSERT_TRUE(w.update());
    EXPECT_FALSE(w.getState()->resized);
    EXPECT_FALSE(w.getState()->displayChanged);
}

// ---------------------------------------------------------------------------
// The component without a window.

TEST(WindowComponent, FullScreenAcceptsOnlyTheOrigin) {
    // No init() is called, so this is the component's own state with no native window behind it.
    // In full screen {10, 10} is ignored; in windowed mode it is taken, and {0, 0} is still
    // accepted after going back to full screen.
    CWindow w;
    w.setFullScreen(true);
    w.setPos({10, 10});
    EXPECT_EQ(w.getState()->x, 0);
    EXPECT_EQ(w.getState()->y, 0);
    w.setFullScreen(false);
    w.setPos({10, 10});
    EXPECT_EQ(w.getState()->x, 10);
    w.setFullScreen(true);
    w.setPos({0, 0});
    EXPECT_EQ(w.getState()->x, 0);
    EXPECT_EQ(w.getState()->y, 0);
}

// The default type is not Sizeable, so both calls are refused, but only the first one writes a
// line.
TEST(WindowComponent, MaximizeNeedsASizeableWindowAndSaysSoOnce) {
    test::LogCapture log;
    CWindow w;
    w.maximize();
    w.maximize();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
    EXPECT_EQ(lines[0].text, u"ウィンドウを最大化するには、ウィドウタイプが WindowType::Sizeable でなければいけません。");
}

TEST(WindowComponent, DefaultsAndReaders) {
    // getState() returns a member that the test can write, so the static readers of Window can be
    // checked for each type and size without creating a window.
    struct StateWindow : CWindow {
        WindowState s;
        const WindowState* getState() const override { return &s; }
    };
    using F = EngineSeam::Factory;
    EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new StateWindow; }));
    {
        // The inner block ends the engine before the factory is removed. The cast below holds
        // because the engine's window slot was just filled by the factory above.
        PexilEngine engine;
        auto* w = static_cast<StateWindow*>(PexilEngine::GetWindow());
        EXPECT_EQ(Window::Width(), 640);
        EXPECT_EQ(Window::Height(), 480);
        EXPECT_EQ(Window::GetState().title, u"Pexil App");
        EXPECT_EQ(Window::Center(), (Point{320, 240}));
        EXPECT_EQ(Window::ClientRect(), (Rect{0, 0, 640, 480}));
        EXPECT_DOUBLE_EQ(Window::AspectRatio(), 640.0 / 480.0);
        EXPECT_TRUE(Window::IsWindowed());
        const std::pair<WindowType, std::pair<bool, bool>> types[] = {
            {WindowType::NoFrame, {false, false}},
            {WindowType::Frame, {true, false}},
            {WindowType::Sizeable, {true, true}},
        };
        for (const auto& [type, bits] : types) {
            w->s.type = type;
            EXPECT_EQ(Window::HasFrame(), bits.first);
            EXPECT_EQ(Window::IsSizeable(), bits.second);
        }
        w->s.clientWidth = 7, w->s.clientHeight = 5;
        // Half of 7 and half of 5 are rounded down.
        EXPECT_EQ(Window::Center(), (Point{3, 2}));
    }
    EngineSeam::SetFactory(17, nullptr);
}

TEST(WindowInstance, SecondHolderOfTheNameIsTold) {
    test::TempDir dir;
    // A name under the test's own folder keeps runs in parallel from competing for the lock. The
    // two objects compete within one process, and releasing the first is enough for the second to
    // succeed.
    const std::string key = dir.path().string() + "/Mosaro";
    InstanceLock first, second;
    EXPECT_TRUE(first.acquire(key));
    EXPECT_FALSE(second.acquire(key));
    first.release();
    EXPECT_TRUE(second.acquire(key));
    // A very long path still gets a name of its own.
    InstanceLock longFirst, longSecond;
    const std::string longKey = key + std::string(300, 'x');
    // The short name is still held by second at this point, so this success shows that the long
    // path is not reduced to the same name. The refusal that follows shows that it still names one
    // lock.
    EXPECT_TRUE(longFirst.acquire(longKey));
    EXPECT_FALSE(longSecond.acquire(longKey));
}

// ---------------------------------------------------------------------------
// A real window on SDL's offscreen driver.

class OffscreenWindow : public WindowProcedure {
protected:
    // The driver is chosen before the engine is made, and the scripted source set by the base is
    // then removed. TearDown goes the other way: the engine ends while the driver setting still
    // holds, and the variable is put back, or unset if it had no value before.
    void SetUp() override {
        if (const char* v = getenv("SDL_VIDEODRIVER")) saved_ = v;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        WindowProcedure::SetUp();
        SetEventSource(nullptr);  // SDL's own events
    }
    void TearDown() override {
        WindowProcedure::TearDown();
        if (saved_)
            setenv("SDL_VIDEODRIVER", saved_->c_str(), 1);
        else
            unsetenv("SDL_VIDEODRIVER");
    }
    std::optional<std::string> saved_;
};

TEST_F(OffscreenWindow, CreateShowResizeAndDestroy) {
    test::LogCapture log;
    // Another copy of the program holds the name.
    // (A test in a parallel process may hold it for a moment.)
    InstanceLock other;
    // Taking the lock first makes init() see a second instance, which is a warning and not a
    // failure: the window is still created.
    ASSERT_TRUE(pumpUntil([&] { return other.acquire(FileSystem::ToNative(FileSystem::ModulePath())); }));

    IPexilWindow* w = PexilEngine::GetWindow();
    ASSERT_TRUE(w->init());
    EXPECT_TRUE(log.contains(LogLevel::warning, u"アプリケーションを複数同時起動しています。"));
    EXPECT_TRUE(log.contains(LogLevel::info, u"ウィンドウクラスを登録しました。"));
    EXPECT_NE(w->getHandle(), nullptr);
    EXPECT_EQ(w->getState()->clientWidth, 640);
    EXPECT_EQ(w->getState()->clientHeight, 480);
    EXPECT_GT(w->getState()->screenWidth, 0);

    w->show();
    w->setTitle(u"タイトル");
    EXPECT_EQ(w->getState()->title, u"タイトル");
    Image icon(8, 8, Color(255, 0, 0, 128));
    EXPECT_TRUE(w->setIcon(icon));
    EXPECT_FALSE(w->setIcon(Image()));

    w->resize({800, 600});
    // The size change comes back as an event; the next update hands the new
    // client size to the graphics.
    bool updated = true;
    // Each turn runs a frame after pumping. A failed update ends the wait at once and is not
    // called again, and the last size is compared because others may be handed over first.
    pumpUntil([&] {
        updated = updated && w->update();
        return !updated || (!g_bufferSizes.empty() && g_bufferSizes.back() == Size{800, 600});
    });
    ASSERT_TRUE(updated);
    ASSERT_FALSE(g_bufferSizes.empty());
    EXPECT_EQ(g_bufferSizes.back(), (Size{800, 600}));
    EXPECT_EQ(w->getState()->clientWidth, 800);
    // The flag is still up because the update that ended the wait was the one that took the size.
    // One more frame with no change lowers it.
    EXPECT_TRUE(w->getState()->resized);
    ASSERT_TRUE(w->update());
    EXPECT_FALSE(w->getState()->resized);

    // A failed buffer resize ends the frame loop.
    g_resizeResult = false;
    // The resize is reported directly to leave something pending for the next frame. The size
    // equals the current one and still reaches the graphics, whose failure makes update() return
    // false.
    w->onResize({800, 600});
    EXPECT_FALSE(w->update());
    EXPECT_TRUE(log.contains(LogLevel::error, u"PexilEngine::GetGraphics()->resizeBuffers"));

    // Destroying the window sends the quit message to the drain.
    w->destroy();
    const auto taken = pump({});
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_QUIT);
    // The window is already gone, so the second call has nothing to destroy and logs that.
    w->destroy();
    EXPECT_TRUE(log.contains(LogLevel::fail, u"ウィンドウの破棄に失敗しました。"));

    // Ended here and not in TearDown, because the capture has to be alive when the message is
    // written.
    engine_.reset();
    EXPECT_TRUE(log.contains(LogLevel::info, u"ウィンドウクラスの登録を解除しました。"));
}

TEST_F(OffscreenWindow, UnknownVideoDriverFailsTheWindowWithSDLsReason) {
    // Replaces the driver set in SetUp, which has effect because video starts in init() and not
    // with the engine. TearDown restores the variable.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    test::LogCapture log;
    EXPECT_FALSE(PexilEngine::GetWindow()->init());
    EXPECT_TRUE(log.contains(LogLevel::error, u"SDL: no-such-driver not available"));
    EXPECT_TRUE(log.contains(LogLevel::error, u"ウィンドウの作成時にエラーが発生しました。"));
    engine_.reset();
    // The failed init() must leave nothing to unregister, so ending the engine logs no such
    // message.
    EXPECT_FALSE(log.contains(LogLevel::info, u"ウィンドウクラスの登録を解除しました。"));
}

// ---------------------------------------------------------------------------
// A real window on an X server of the test's own, with a window manager that
// draws a frame of 4 pixels and a title bar of 20 around it.

class DesktopWindow : public WindowProcedure {
protected:
    // The server has to run before the window manager can connect, and both before the environment
    // points SDL at them. When the server is missing the test is skipped before an engine exists.
    // The top extent of 24 is the title bar of 20 plus the frame of 4.
    void SetUp() override {
        server_.emplace();
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not installed";
        manager_.emplace(server_->display(), test::FrameExtents{4, 4, 24, 4});
        ASSERT_TRUE(manager_->ok());
        display_.emplace("DISPLAY", server_->display().c_str());
        driver_.emplace("SDL_VIDEODRIVER", "x11");
        WindowProcedure::SetUp();
        SetEventSource(nullptr);  // SDL's own events
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed assertion in SetUp, and then there may be no
        // engine to take down. The engine goes before the server, since its window lives there.
        if (engine_) WindowProcedure::TearDown();
        driver_.reset();
        display_.reset();
        manager_.reset();
        server_.reset();
    }
    std::optional<test::VirtualX> server_;
    std::optional<test::FakeWindowManager> manager_;
    std::optional<test::ScopedEnv> display_, driver_;
};

TEST_F(DesktopWindow, FrameIsKnownFromCreationSoTheWholeWindowIsCentredAndHit) {
    IPexilWindow* w = PexilEngine::GetWindow();
    ASSERT_TRUE(w->init());
    EXPECT_EQ(manager_->frameRequests(), 1);
    // A reference to the live state, so the checks after each later update() see the new values.
    const WindowState& s = *w->getState();
    EXPECT_EQ(s.frameWidth, 4);
    EXPECT_EQ(s.frameHeight, 4);
    EXPECT_EQ(s.titleBarHeight, 24);
    // The outer size adds the frame to the client area: 640 + 4 + 4 = 648 across and 480 + 24 + 4
    // = 508 down.
    EXPECT_EQ(s.windowWidth, 648);
    EXPECT_EQ(s.windowHeight, 508);

    // Centred with its frame on the 1280 x 800 screen: the frame at 316, 146,
    // the client area inside it.
    const auto placed = test::FindTopLevel(server_->display(), 640, 480);
    ASSERT_TRUE(placed);
    // The client area starts inside the frame, at 316 + 4 across and 146 + 24 down.
    EXPECT_EQ(placed->x, 320);
    EXPECT_EQ(placed->y, 170);

    struct Case {
        const char* where;
        Point at;
        bool inWindow, inClient;
    };
    // The client area covers x 320 to 959 and y 170 to 649. Row 649 is therefore its last one,
    // while 652 lies in the 4 rows of frame below it and column 962 in the frame on the right.
    const Case cases[] = {
        {"title bar", {400, 150}, true, false},
        {"client's bottom row", {400, 649}, true, true},
        {"bottom frame", {400, 652}, true, false},
        {"right frame", {962, 400}, true, false},
        {"outside", {10, 10}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(test::WarpPointer(server_->display(), c.at.x, c.at.y));
        // The move reaches the program through the server, so the test waits until the snapshot
        // holds it. An update before that would judge the previous position.
        EXPECT_TRUE(pumpUntil([&] {
            const WindowSnapshot snap = GetWindowSnapshot();
            return snap.cursorX == c.at.x && snap.cursorY == c.at.y;
        }));
        ASSERT_TRUE(w->update());
        EXPECT_EQ(s.mouseInWindow, c.inWindow);
        EXPECT_EQ(s.mouseInClient, c.inClient);
    }
}

TEST_F(DesktopWindow, NoFrameStyleKeepsTheClientSize) {
    IPexilWindow* w = PexilEngine::GetWindow();
    ASSERT_TRUE(w->init());
    w->show();
    const WindowState& s = *w->getState();
    // The frame has to be known first, or the wait for a title bar of 0 below could succeed before
    // the style had changed anything.
    ASSERT_EQ(s.titleBarHeight, 24);

    // Only the frame goes: the client area, and so the whole window now,
    // keeps its size.
    w->setStyle(WindowType::NoFrame);
    // Until the window manager has taken the frame away, and the server
    // holds the window at its new outer size.
    bool updated = true;
    // Both sides have to agree: the state no longer shows a title bar, and the server has a
    // top-level window of 640 by 480. A failed update ends the wait early.
    EXPECT_TRUE(pumpUntil([&] {
        updated = updated && w->update();
        return !updated || (s.titleBarHeight == 0 && test::FindTopLevel(server_->display(), 640, 480));
    }));
    ASSERT_TRUE(updated);
    // One more full turn, so the checks use what arrived up to the moment the server reached its
    // new size.
    pump({});
    RefreshWindowSnapshot();
    ASSERT_TRUE(w->update());
    EXPECT_EQ(s.type, WindowType::NoFrame);
    EXPECT_EQ(s.titleBarHeight, 0);
    EXPECT_EQ(s.frameWidth, 0);
    EXPECT_EQ(s.clientWidth, 640);
    EXPECT_EQ(s.clientHeight, 480);
    // Without a frame the outer size equals the client size, down from 648 by 508.
    EXPECT_EQ(s.windowWidth, 640);
    EXPECT_EQ(s.windowHeight, 480);
    EXPECT_TRUE(test::FindTopLevel(server_->display(), 640, 480));
}

}  // namespace
}  // namespace pex

/*
 * Drives the engine's input frame by frame without real devices and checks what the Key queries,
 * CInput and the typed text report. A test puts raw key, mouse, touch or character data in, from
 * its own thread or a second one, and nothing of it shows until CInput::update() takes the next
 * frame. The raw keys and cursor live in one InputState shared by the whole process, so the
 * fixture resets it before and after each test. Clock, client area and pad backend are replaced
 * before the engine is built.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "NoPads.hpp"
#include "TestUtil.hpp"
#include "core/Clock.hpp"
#include "core/Engine.hpp"
#include "core/Input.hpp"
#include "platform/window/Gamepad.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/MessagePump.hpp"

namespace pex {
namespace {

// The clock that SetUp installs reads this value, so time stands still between frames and a held
// time can be checked to the exact millisecond.
std::atomic<uint64_t> g_nowMs{1000};

class InputTest : public ::testing::Test {
protected:
    // The replacements go in before the engine is built and init() runs, so start-up already meets
    // the fake clock, window area and pads.
    void SetUp() override {
        platform::SetPadBackend(&pads_);
        state().reset();
        state().setFocused(true);
        // The cursor is given in client and then in screen coordinates. The two must differ by the
        // client area's origin (100, 50): 10 + 100 = 110 and 10 + 50 = 60.
        state().setMouse(10, 10, 110, 60);
        MouseSeam::SetClientAreaSource([] { return Rect{100, 50, 640, 480}; });
        g_nowMs = 1000;
        ClockSeam::SetCounter([] { return g_nowMs.load(); }, 1000);
        engine_ = std::make_unique<PexilEngine>();
        input().init();
    }
    void TearDown() override {
        // The engine goes first, while the clock, client area and pad backend it was started with
        // are still in place.
        engine_.reset();
        ClockSeam::Reset();
        MouseSeam::SetClientAreaSource(nullptr);
        // The backend was registered by address and pads_ dies with the fixture, so the
        // registration must end here.
        platform::SetPadBackend(nullptr);
        state().reset();
    }

    static platform::InputState& state() { return platform::InputState::Get(); }
    static CInput& input() { return *static_cast<CInput*>(PexilEngine::GetInput()); }

    // One frame with exactly these keys held, `ms` after the last.
    void frame(std::initializer_list<uint8_t> held, uint64_t ms = 16) {
        // The list replaces the whole set of held keys: a key left out of it counts as let go.
        state().setKeys(held);
        // Time moves before the update, so a key that stays held gains `ms` in this very frame.
        g_nowMs += ms;
        input().update();
    }

    // Constructed before SetUp runs, so it also catches the lines logged while the engine starts.
    test::LogCapture log_;
    test::NoPads pads_;
    std::unique_ptr<PexilEngine> engine_;
};

// The fields are device, user index and code. Device 0 serves both the keyboard and the mouse
// buttons in these tests; code 1 is the left button.
constexpr Key kZ{0, 0, 0x5A};

TEST_F(InputTest, StartUpWithoutDevicesLogsEachMissingService) {
    const String pen = Logger::MessageText(96);
    EXPECT_TRUE(log_.contains(LogLevel::info, pen));
    EXPECT_TRUE(log_.contains(LogLevel::info, Logger::MessageText(111)));
    EXPECT_TRUE(log_.contains(LogLevel::info, Logger::MessageText(103)));
    EXPECT_TRUE(log_.contains(LogLevel::info, u"マルチタッチには対応していません。"));
}

TEST_F(InputTest, HeldKeyGoesDownOnceAndIsTimedFromItsPress) {
    struct Step {
        bool held;
        bool down, pressed, up;
        int32_t heldTime;
    };
    // Each step is one frame of 16 ms. The frame of the press reads 0 and the next two read 16 and
    // 32; the release adds nothing, so 32 stays until a new press sets it back to 0.
    const Step steps[] = {
        {true, true, true, false, 0},     // press
        {true, false, true, false, 16},   //
        {true, false, true, false, 32},   //
        {false, false, false, true, 32},  // release keeps the last time
        {false, false, false, false, 32},
        {true, true, true, false, 0},     // a new press starts again
        {true, false, true, false, 16},
    };
    int32_t n = 0;
    for (const Step& s : steps) {
        frame(s.held ? std::initializer_list<uint8_t>{0x5A} : std::initializer_list<uint8_t>{});
        EXPECT_EQ(kZ.down(), s.down) << n;
        EXPECT_EQ(kZ.pressed(), s.pressed) << n;
        EXPECT_EQ(kZ.up(), s.up) << n;
        EXPECT_EQ(input().heldTimes()[0x5A], s.heldTime) << n;
        ++n;
    }
}

TEST_F(InputTest, HeldTimeSurvivesTheClockWrap) {
    g_nowMs = 0xFFFFFFF0ull;
    frame({0x58});
    frame({0x58}, 40);  // the millisecond clock wrapped in between
    EXPECT_EQ(input().heldTimes()[0x58], 40);
}

TEST_F(InputTest, LosingFocusReleasesEveryKeyAndRegainingItStartsAFreshPress) {
    const Key x{0, 0, 0x58};
    frame({0x5A});
    // X tapped twice between two frames: the second tap waits for a frame
    // of its own.
    for (int32_t i = 0; i < 2; ++i) {
        state().setKey(0x58, true);
        state().setKey(0x58, false);
    }
    frame({0x5A}, 100);
    EXPECT_TRUE(x.down());
    // The raw state goes on listing Z as held in the next frame, so the release seen there comes
    // from the lost focus alone.
    state().setFocused(false);
    frame({0x5A});
    EXPECT_TRUE(kZ.up());
    EXPECT_FALSE(kZ.pressed());
    EXPECT_TRUE(input().anyKeyUp());

    state().setFocused(true);
    frame({0x5A}, 5000);
    EXPECT_TRUE(kZ.down());
    EXPECT_FALSE(x.pressed()) << "a press from before the focus went is dropped";
    frame({0x5A}, 10);
    // Counted from the first press, the time would be 100 + 16 + 5000 + 10 = 5126.
    EXPECT_EQ(input().heldTimes()[0x5A], 10) << "timed from the new press, not the one before the focus loss";
}

TEST_F(InputTest, KeysInUseAndAnyKeyFlagsFollowTheKeyListOnly) {
    frame({0x5A, 0x41, 0x2C});  // Z, A, PrintScreen
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x41, 0x5A})) << "list order; PrintScreen is not listed";
    EXPECT_TRUE(input().anyKeyDown());
    EXPECT_TRUE(input().anyKeyPressed());
    EXPECT_FALSE(input().anyKeyUp());
    EXPECT_TRUE((Key{0, 0, 0x2C}.pressed())) << "unlisted keys are still readable";

    // A is let go here but still counts as in use, because the list also holds keys that went up
    // in this frame. Z was already down, so no key goes down.
    frame({0x5A, 0x2C});
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x41, 0x5A}));
    EXPECT_FALSE(input().anyKeyDown());
    EXPECT_TRUE(input().anyKeyPressed());
    EXPECT_TRUE(input().anyKeyUp());

    frame({0x2C});
    // Z is listed for the frame of its release and gone in the next, while PrintScreen, held
    // throughout, sets no flag.
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x5A}));
    frame({0x2C});
    EXPECT_TRUE(input().keysInUse().empty());
    EXPECT_FALSE(input().anyKeyDown() || input().anyKeyPressed() || input().anyKeyUp());

    // Every listed key counts, in list order.
    state().releaseAllKeys();
    // frame() takes a braced list, which cannot be made from an array, so the keys are set one at
    // a time.
    for (uint8_t vk : kKeyList) state().setKey(vk, true);
    input().update();
    EXPECT_EQ(input().keysInUse(), Array<uint8_t>(kKeyList, kKeyList + kKeyListSize));
}

// What one frame shows of a key: D went down (and is pressed), P pressed,
// U went up, - nothing.
char Shown(const Key& key) {
    // The '?' marks a key that went down without being pressed. No expected string contains it, so
    // that combination fails the comparison.
    if (key.down()) return key.pressed() ? 'D' : '?';
    if (key.pressed()) return 'P';
    return key.up() ? 'U' : '-';
}

// Presses and releases that the window thread sees between two frames, all
// before the next update.
TEST_F(InputTest, PressesBetweenTwoFramesAreNeverLost) {
    struct Case {
        const char* name;
        uint8_t code;
        bool heldBefore;                            // down in the frame before
        std::vector<std::pair<bool, bool>> events;  // (down, inside the client area)
        const char* frames;                         // what the next frames show
    };
    // A frame shows at most one change of a key, and the rest wait. Two taps are four events, so
    // they take four frames, D U D U, before the key rests. A key held before, let go and pressed
    // again shows U, then D, then P because it is still held.
    const Case cases[] = {
        {"tap", 0x5A, false, {{true, true}, {false, true}}, "DU--"},
        {"press", 0x5A, false, {{true, true}}, "DPP"},
        {"repeat is no second press", 0x5A, false, {{true, true}, {true, true}}, "DPP"},
        {"two taps", 0x5A, false, {{true, true}, {false, true}, {true, true}, {false, true}}, "DUDU-"},
        {"let go and pressed again", 0x5A, true, {{false, true}, {true, true}}, "UDP"},
        {"let go and tapped again", 0x5A, true, {{false, true}, {true, true}, {false, true}}, "UDU-"},
        {"click", 1, false, {{true, true}, {false, true}}, "DU-"},
        {"click outside the client area", 1, false, {{true, false}, {false, false}}, "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().setMouse(10, 10, 110, 60);
        frame(c.heldBefore ? std::initializer_list<uint8_t>{c.code} : std::initializer_list<uint8_t>{});
        for (const auto& [down, inside] : c.events) {
            // The cursor moves before the button event, as the press is judged by where it
            // happens. Client x -10 is screen x 90, left of the area that starts at 100.
            state().setMouse(inside ? 10 : -10, 10, inside ? 110 : 90, 60);
            state().setKey(c.code, down);
        }
        std::string shown;
        for (size_t i = 0; c.frames[i]; ++i) {
            // Not frame(): its setKeys() would overwrite the key state that the events have just
            // left.
            input().update();
            shown += Shown(Key{0, 0, c.code});
        }
        EXPECT_EQ(shown, c.frames);
        // The first empty frame shows the release of a key still held, the second clears that
        // release, so the next case starts from rest.
        frame({});
        frame({});
    }
}

// Keys are read as a chord when they were down together, even when all of
// them came and went between two frames.
TEST_F(InputTest, KeysThatWereDownTogetherAreReadTogether) {
    using platform::EventKind;
    struct Case {
        const char* name;
        std::vector<const char*> before;  // pressed in the frame before
        std::vector<std::pair<EventKind, const char*>> events;
        bool ctrl, shift;                 // pressed in the frame of the events
    };
    const auto down = EventKind::KeyDown;
    const auto up = EventKind::KeyUp;
    const Case cases[] = {
        {"Ctrl+PrintScreen in one frame",
         {},
         {{down, "Left Ctrl"}, {down, "PrintScreen"}, {up, "PrintScreen"}, {up, "Left Ctrl"}},
         true, false},
        {"Ctrl pressed a frame before",
         {"Left Ctrl"},
         {{down, "PrintScreen"}, {up, "PrintScreen"}, {up, "Left Ctrl"}},
         true, false},
        {"Ctrl let go before",
         {"Left Ctrl"},
         {{up, "Left Ctrl"}, {down, "PrintScreen"}, {up, "PrintScreen"}},
         false, false},
        {"right Ctrl and a Shift let go before",
         {"Right Ctrl", "Left Shift"},
         {{up, "Left Shift"}, {down, "PrintScreen"}, {up, "Right Ctrl"}, {up, "PrintScreen"}},
         true, false},
        {"PrintScreen alone", {}, {{down, "PrintScreen"}, {up, "PrintScreen"}}, false, false},
    };
    // Code 0x11 answers for the left and the right Ctrl alike; the cases press both.
    const Key ctrl{0, 0, 0x11}, shift{0, 0, 0x10}, printScreen{0, 0, 0x2C};
    platform::ScriptedEventSource source;
    // The source is a local registered by address, so it is taken out again before the test
    // returns.
    platform::SetEventSource(&source);
    // The window thread's part: the events become key messages.
    const auto pump = [&source](const std::vector<platform::Event>& events) {
        for (const platform::Event& e : events) source.push(e);
        platform::WindowMessage m;
        // The body is empty because fetching the messages is itself what passes the keys on; the
        // loop runs until none is left.
        while (platform::PeekWindowMessage(m)) {
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ResetMessagePump();
        std::vector<platform::Event> before;
        for (const char* name : c.before) before.push_back(platform::KeyEvent(down, name));
        pump(before);
        input().update();
        std::vector<platform::Event> events;
        for (const auto& [kind, name] : c.events) events.push_back(platform::KeyEvent(kind, name));
        pump(events);
        input().update();
        // PrintScreen is already up again by now, yet this frame shows it down, together with the
        // modifiers that were held when it was pressed.
        EXPECT_TRUE(printScreen.down());
        EXPECT_EQ(ctrl.pressed(), c.ctrl);
        EXPECT_EQ(shift.pressed(), c.shift);
        input().update();
        EXPECT_TRUE(printScreen.up());
        EXPECT_FALSE(ctrl.pressed() || shift.pressed() || printScreen.pressed());
        // Uses up the frame in which PrintScreen went up, so no release is carried into the next
        // case.
        input().update();
    }
    platform::SetEventSource(nullptr);
    platform::ResetMessagePump();
}

// The window thread presses and lets go while the main thread takes frames:
// every press is seen once, and let go before the next. The window thread
// waits for a frame after each burst of one to four taps, so frames and taps
// interleave on every run.
TEST_F(InputTest, EveryPressFromTheWindowThreadIsSeenOnce) {
    constexpr int32_t kBursts = 80;
    // Bursts of one, two, three and four taps come 20 times each: 20 * 10 = 200 presses.
    constexpr int32_t kPresses = kBursts / 4 * (1 + 2 + 3 + 4);  // fewer than the 255 a key counts
    std::atomic<int32_t> frames{0};
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int32_t burst = 0; burst < kBursts; ++burst) {
            for (int32_t tap = 0; tap <= burst % 4; ++tap) {
                state().setKey(0x5A, true);
                state().setKey(0x5A, false);
            }
            // Read after the taps of the burst, so the wait ends only when a frame has been
            // completed since then.
            const int32_t seen = frames.load();
            while (frames.load() == seen) std::this_thread::yield();
        }
        done = true;
    });
    int32_t downs = 0, ups = 0, pressedAgainUnreleased = 0;
    const auto takeFrame = [&] {
        input().update();
        if (kZ.down()) {
            // At a new press all earlier ones must have been let go, so both counts have to be
            // equal before this one is added.
            if (ups != downs) ++pressedAgainUnreleased;
            ++downs;
        }
        if (kZ.up()) ++ups;
        // Counted last, since this is what lets the waiting window thread go on to its next burst.
        ++frames;
    };
    while (!done) takeFrame();
    window.join();
    // Each press still waiting shows within two frames.
    for (int32_t i = 0; i < 2 * kPresses + 2 && ups < kPresses; ++i) takeFrame();
    EXPECT_EQ(downs, kPresses);
    EXPECT_EQ(ups, kPresses);
    EXPECT_EQ(pressedAgainUnreleased, 0) << "each press is let go before the next";
}

TEST_F(InputTest, PressStartedOutsideTheClientAreaCountsOnlyOnceTheCursorEnters) {
    const Key left{0, 0, 1};
    state().setMouse(-5, 20, 95, 70);  // left of the client area
    frame({1});
    EXPECT_FALSE(left.down());
    EXPECT_FALSE(left.pressed());
    frame({1});
    EXPECT_FALSE(left.pressed());

    // The button has been held all along; the cursor coming inside is what makes it go down now.
    state().setMouse(5, 20, 105, 70);
    frame({1});
    EXPECT_TRUE(left.down());
    state().setMouse(-5, 20, 95, 70);
    frame({1});
    EXPECT_TRUE(left.pressed()) << "a press already counted stays when the cursor leaves";
    EXPECT_FALSE(left.down());
}

TEST_F(InputTest, TouchPressesTheLeftButtonAndMovesTheCursor) {
    const Key left{0, 0, 1};
    // Screen (300, 200) is client (200, 150).
    const TouchInput down{30000, 20000, 7, 0};
    input().onTouch(&down, 1);
    // No key is held in the raw state, so the button can only come from the touch.
    frame({});
    EXPECT_TRUE(left.down());
    EXPECT_EQ(input().getMouse().client, (Point{200, 150}));
    EXPECT_EQ(input().getMouse().screen, (Point{300, 200}));

    const TouchInput lift{30000, 20000, 7, kTouchEventUp};
    input().onTouch(&lift, 1);
    frame({});
    EXPECT_TRUE(left.up());
    EXPECT_EQ(input().getMouse().client, (Point{10, 10})) << "back to the system cursor";
}

TEST_F(InputTest, TypedTextArrivesInTheNextFrameOnly) {
    std::thread writer([] {
        for (char16_t c : StringView(u"日本a")) PexilEngine::GetInput()->onChar(c);
    });
    writer.join();
    // The characters have arrived, but getTypedText() changes only with an update.
    EXPECT_EQ(input().getTypedText(), u"");
    frame({});
    EXPECT_EQ(input().getTypedText(), u"日本a");
    frame({});
    EXPECT_EQ(input().getTypedText(), u"");
}

TEST_F(InputTest, SurrogatePairIsNeverSplitAcrossFrames) {
    input().onChar(u'x');
    // The first half of a pair is held back at the end of a frame until its second half comes:
    // 0xD83D and 0xDE00 together make U+1F600.
    input().onChar(char16_t(0xD83D));
    frame({});
    EXPECT_EQ(input().getTypedText(), u"x");
    input().onChar(char16_t(0xDE00));
    frame({});
    EXPECT_EQ(input().getTypedText(), u"\U0001F600");
}

TEST_F(InputTest, TypedTextFromAnotherThreadIsNeitherLostNorTorn) {
    constexpr int32_t kChars = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each letter follows from its position, so a lost, doubled or swapped character shows in
        // the comparison at the end.
        for (int32_t i = 0; i < kChars; ++i) PexilEngine::GetInput()->onChar(char16_t(u'a' + i % 26));
        done = true;
    });
    String all;
    while (!done) {
        input().update();
        all += input().getTypedText();
    }
    writer.join();
    // Characters written after the loop's last update are still waiting, and this one collects
    // them.
    input().update();
    all += input().getTypedText();
    // Must stop the test on a mismatch, because the loop below indexes up to kChars.
    ASSERT_EQ(all.size(), size_t(kChars));
    for (int32_t i = 0; i < kChars; ++i) ASSERT_EQ(all[size_t(i)], char16_t(u'a' + i % 26)) << i;
}

TEST_F(InputTest, KeysOfPadsAndControllersThatDoNotExistAreNeverDown) {
    frame({});
    frame({});
    // Besides the first pad and controller, the list holds user indexes such as 4 and 255 and the
    // device number 7; each must simply read as not down, pressed or up.
    for (const Key k : {Key{1, 0, 0}, Key{1, 0, 0x80}, Key{1, 255, 0}, Key{2, 0, 12}, Key{2, 255, 12},
                        Key{2, 4, 0}, Key{7, 0, 0}}) {
        EXPECT_FALSE(k.down() || k.pressed() || k.up()) << int(k.device) << "/" << int(k.userIndex);
    }
}

// Uses no fixture, so no engine exists here: the queries must answer false without one.
TEST(KeyWithoutEngine, ReadsNothing) {
    EXPECT_FALSE((Key{0, 0, 0x5A}.pressed()));
    EXPECT_FALSE((Key{2, 0, 0}.down()));
}

}  // namespace
}  // namespace pex

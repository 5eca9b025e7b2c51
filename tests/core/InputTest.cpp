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

namespace pex {
namespace {

std::atomic<uint64_t> g_nowMs{1000};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetPadBackend(&pads_);
        state().reset();
        state().setFocused(true);
        state().setMouse(10, 10, 110, 60);
        MouseSeam::SetClientAreaSource([] { return Rect{100, 50, 640, 480}; });
        g_nowMs = 1000;
        ClockSeam::SetCounter([] { return g_nowMs.load(); }, 1000);
        engine_ = std::make_unique<PexilEngine>();
        input().init();
    }
    void TearDown() override {
        engine_.reset();
        ClockSeam::Reset();
        MouseSeam::SetClientAreaSource(nullptr);
        platform::SetPadBackend(nullptr);
        state().reset();
    }

    static platform::InputState& state() { return platform::InputState::Get(); }
    static CInput& input() { return *static_cast<CInput*>(PexilEngine::GetInput()); }

    // One frame with exactly these keys held, `ms` after the last.
    void frame(std::initializer_list<uint8_t> held, uint64_t ms = 16) {
        state().releaseAllKeys();
        for (uint8_t vk : held) state().setKey(vk, true);
        g_nowMs += ms;
        input().update();
    }

    test::LogCapture log_;
    test::NoPads pads_;
    std::unique_ptr<PexilEngine> engine_;
};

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
    frame({0x5A});
    frame({0x5A}, 100);
    state().setFocused(false);
    frame({0x5A});
    EXPECT_TRUE(kZ.up());
    EXPECT_FALSE(kZ.pressed());
    EXPECT_TRUE(input().anyKeyUp());

    state().setFocused(true);
    frame({0x5A}, 5000);
    EXPECT_TRUE(kZ.down());
    frame({0x5A}, 10);
    EXPECT_EQ(input().heldTimes()[0x5A], 10) << "timed from the new press, not the one before the focus loss";
}

TEST_F(InputTest, KeysInUseAndAnyKeyFlagsFollowTheKeyListOnly) {
    frame({0x5A, 0x41, 0x2C});  // Z, A, PrintScreen
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x41, 0x5A})) << "list order; PrintScreen is not listed";
    EXPECT_TRUE(input().anyKeyDown());
    EXPECT_TRUE(input().anyKeyPressed());
    EXPECT_FALSE(input().anyKeyUp());
    EXPECT_TRUE((Key{0, 0, 0x2C}.pressed())) << "unlisted keys are still readable";

    frame({0x5A, 0x2C});
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x41, 0x5A}));
    EXPECT_FALSE(input().anyKeyDown());
    EXPECT_TRUE(input().anyKeyPressed());
    EXPECT_TRUE(input().anyKeyUp());

    frame({0x2C});
    EXPECT_EQ(input().keysInUse(), (Array<uint8_t>{0x5A}));
    frame({0x2C});
    EXPECT_TRUE(input().keysInUse().empty());
    EXPECT_FALSE(input().anyKeyDown() || input().anyKeyPressed() || input().anyKeyUp());

    // Every listed key counts, in list order.
    state().releaseAllKeys();
    for (uint8_t vk : kKeyList) state().setKey(vk, true);
    input().update();
    EXPECT_EQ(input().keysInUse(), Array<uint8_t>(kKeyList, kKeyList + kKeyListSize));
}

TEST_F(InputTest, PressStartedOutsideTheClientAreaCountsOnlyOnceTheCursorEnters) {
    const Key left{0, 0, 1};
    state().setMouse(-5, 20, 95, 70);  // left of the client area
    frame({1});
    EXPECT_FALSE(left.down());
    EXPECT_FALSE(left.pressed());
    frame({1});
    EXPECT_FALSE(left.pressed());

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
    EXPECT_EQ(input().getTypedText(), u"");
    frame({});
    EXPECT_EQ(input().getTypedText(), u"日本a");
    frame({});
    EXPECT_EQ(input().getTypedText(), u"");
}

TEST_F(InputTest, SurrogatePairIsNeverSplitAcrossFrames) {
    input().onChar(u'x');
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
        for (int32_t i = 0; i < kChars; ++i) PexilEngine::GetInput()->onChar(char16_t(u'a' + i % 26));
        done = true;
    });
    String all;
    while (!done) {
        input().update();
        all += input().getTypedText();
    }
    writer.join();
    input().update();
    all += input().getTypedText();
    ASSERT_EQ(all.size(), size_t(kChars));
    for (int32_t i = 0; i < kChars; ++i) ASSERT_EQ(all[size_t(i)], char16_t(u'a' + i % 26)) << i;
}

TEST_F(InputTest, KeysOfPadsAndControllersThatDoNotExistAreNeverDown) {
    frame({});
    frame({});
    for (const Key k : {Key{1, 0, 0}, Key{1, 0, 0x80}, Key{1, 255, 0}, Key{2, 0, 12}, Key{2, 255, 12},
                        Key{2, 4, 0}, Key{7, 0, 0}}) {
        EXPECT_FALSE(k.down() || k.pressed() || k.up()) << int(k.device) << "/" << int(k.userIndex);
    }
}

TEST(KeyWithoutEngine, ReadsNothing) {
    EXPECT_FALSE((Key{0, 0, 0x5A}.pressed()));
    EXPECT_FALSE((Key{2, 0, 0}.down()));
}

}  // namespace
}  // namespace pex

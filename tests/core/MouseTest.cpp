/*
 * Feeds made-up cursor, wheel, touch and device events to the input component and checks the mouse
 * and pen state that results. Cursor positions enter through the shared InputState singleton,
 * while wheel and touch events go straight to the component. In both cases update() closes a
 * frame, so the tests feed events, call it, then read. The fixture fixes the client area at 640 by
 * 480, so results don't depend on a real window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "NoPads.hpp"
#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Input.hpp"
#include "platform/window/Gamepad.hpp"
#include "platform/window/InputState.hpp"

namespace pex {
namespace {

class MouseTest : public ::testing::Test {
protected:
    // The pad backend, focus and client area are in place before the engine exists, so its
    // creation and init() already run against them.
    void SetUp() override {
        platform::SetPadBackend(&pads_);
        state().reset();
        state().setFocused(true);
        MouseSeam::SetClientAreaSource([] { return Rect{0, 0, 640, 480}; });
        engine_ = std::make_unique<PexilEngine>();
        input().init();
    }
    // The engine goes first, while the pad backend it was created with is still installed.
    // Clearing the globals afterwards keeps them from pointing at pads_ once the fixture is gone.
    void TearDown() override {
        engine_.reset();
        MouseSeam::SetClientAreaSource(nullptr);
        platform::SetPadBackend(nullptr);
        state().reset();
    }

    static platform::InputState& state() { return platform::InputState::Get(); }
    static IPexilInput& input() { return *PexilEngine::GetInput(); }
    // Each call is one whole frame: two calls in a row give a previous and a current position.
    static void moveTo(int32_t x, int32_t y) {
        state().setMouse(x, y, x, y);
        input().update();
    }

    // Capturing starts with the fixture's construction, before SetUp(), so messages logged during
    // init() can be counted too.
    test::LogCapture log_;
    test::NoPads pads_;
    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(MouseTest, PositionGoesThroughTheInverseOfTheCursorTransform) {
    struct Case {
        const char* name;
        Mat3x2 m;
        Point client;
        Vec2 expected;
    };
    // The expected point is the client point with the transform undone: for the translation, 100 -
    // 30 = 70 and 50 + 20 = 70. The last case shows that Position() cuts toward zero, as (1.75,
    // -1.75) becomes (1, -1) and not (1, -2).
    const Case cases[] = {
        {"identity", Mat3x2{}, {100, 50}, {100, 50}},
        {"scale 2", Mat3x2{2, 0, 0, 2, 0, 0}, {100, 50}, {50, 25}},
        {"translation", Mat3x2{1, 0, 0, 1, 30, -20}, {100, 50}, {70, 70}},
        // Rotation by 90 degrees: (x, y) -> (-y, x); its inverse maps (100, 50) to (50, -100).
        {"rotation", Mat3x2{0, 1, -1, 0, 0, 0}, {100, 50}, {50, -100}},
        {"scale 4 of an odd point", Mat3x2{4, 0, 0, 4, 0, 0}, {7, -7}, {1.75, -1.75}},
    };
    for (const Case& c : cases) {
        Mouse::SetTransform(c.m);
        moveTo(c.client.x, c.client.y);
        EXPECT_EQ(Mouse::PositionF(), c.expected) << c.name;
        EXPECT_EQ(Mouse::Position(), (Point{int32_t(c.expected.x), int32_t(c.expected.y)})) << c.name;
        EXPECT_EQ(Mouse::GetTransform(), c.m) << c.name;
    }
}

TEST_F(MouseTest, SingularTransformKeepsTheLastInverse) {
    Mouse::SetTransform(Mat3x2{2, 0, 0, 2, 0, 0});
    moveTo(100, 50);
    // The determinants are 0, 1*4 - 2*2 = 0, and 1e-60, which is too small for a float.
    // GetTransform() still reports the new matrix, but positions keep using the inverse of scale
    // 2, hence (50, 25).
    for (const Mat3x2& singular : {Mat3x2{0, 0, 0, 0, 5, 5}, Mat3x2{1, 2, 2, 4, 0, 0}, Mat3x2{1e-30f, 0, 0, 1e-30f, 0, 0}}) {
        Mouse::SetTransform(singular);
        moveTo(100, 50);
        EXPECT_EQ(Mouse::GetTransform(), singular);
        EXPECT_EQ(Mouse::PositionF(), (Vec2{50, 25}));
    }
}

TEST_F(MouseTest, SettingTheSameTransformChangesNothing) {
    const Mat3x2 m{2, 0, 0, 2, 0, 0};
    Mouse::SetTransform(m);
    moveTo(100, 50);
    // A marker no real move would give: it survives only if setting an equal transform skips the
    // recomputation.
    input().getMouse().transformed = {999, 999};
    Mouse::SetTransform(m);
    EXPECT_EQ(Mouse::Position(), (Point{999, 999}));
    Mouse::SetTransform(Mat3x2{});
    EXPECT_EQ(Mouse::Position(), (Point{100, 50})) << "a different transform recomputes at once";
    // The previous position is recomputed as well; under the identity it equals its client point,
    // so no false movement appears between frames.
    EXPECT_EQ(input().getMouse().previousTransformed, input().getMouse().previousClient);
}

// A plain cast of an out-of-range double or a NaN to int32_t is undefined in C++, so limits and
// NaN need results of their own.
TEST(MouseTruncation, SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(TruncateToInt32(-2.9), -2);
    EXPECT_EQ(TruncateToInt32(2.9), 2);
    EXPECT_EQ(TruncateToInt32(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TruncateToInt32(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncateToInt32(std::nan("")), 0);
}

TEST_F(MouseTest, WheelStepsAreTakenOncePerFrame) {
    // Only steps of 1 or -1 count: 3 - 1 + 1 = 3, with the 120 ignored. The second update() finds
    // nothing new and reports 0.
    for (int i = 0; i < 3; ++i) input().onMouseWheel(1);
    input().onMouseWheel(-1);
    input().onMouseWheel(1);
    input().onMouseWheel(120);  // not a step
    input().onMouseHWheel(-1);
    input().onMouseHWheel(0);
    input().update();
    EXPECT_EQ(input().getMouse().wheel, 3);
    EXPECT_EQ(input().getMouse().hWheel, -1);
    input().update();
    EXPECT_EQ(input().getMouse().wheel, 0);
    EXPECT_EQ(input().getMouse().hWheel, 0);
}

TEST_F(MouseTest, BetweenIsTheAverageAndTheClientAreaIsHalfOpen) {
    moveTo(10, 20);
    moveTo(21, 41);
    // (10 + 21) / 2 = 15.5 and (20 + 41) / 2 = 30.5, both cut to whole pixels.
    EXPECT_EQ(input().getMouse().between, (Point{15, 30}));
    EXPECT_EQ(input().getMouse().previousClient, (Point{10, 20}));

    struct Case {
        Point p;
        bool inside;
    };
    for (const Case& c : {Case{{0, 0}, true}, Case{{639, 479}, true}, Case{{640, 479}, false},
                          Case{{639, 480}, false}, Case{{-1, 0}, false}}) {
        moveTo(c.p.x, c.p.y);
        EXPECT_EQ(Mouse::InClientArea(), c.inside) << c.p.x << "," << c.p.y;
    }
}

TEST_F(MouseTest, OnlyThePrimaryTouchDrivesTheCursor) {
    MouseState& m = input().getMouse();
    // Touch coordinates are in hundredths of a pixel, so (1000, 2000) is client point (10, 20).
    // The third value is the contact's id, the fourth its event flags.
    const TouchInput first[] = {{1000, 2000, 1, 0}, {5000, 6000, 2, 0}};
    input().onTouch(first, 2);
    input().update();
    EXPECT_EQ(m.primaryTouchId, 1u);
    EXPECT_EQ(m.client, (Point{10, 20}));
    ASSERT_EQ(m.touches.size(), 2u);
    EXPECT_FALSE(m.touches[0].hasPrevious);

    // The first contact of the message lifting is the second finger: the
    // primary touch goes on.
    const TouchInput second[] = {{5000, 6000, 2, kTouchEventUp}, {1199, 2250, 1, 0}};
    input().onTouch(second, 2);
    input().update();
    EXPECT_TRUE(m.touchDown);
    // 1199 and 2250 are cut to 11 and 22, not rounded.
    EXPECT_EQ(m.client, (Point{11, 22}));
    ASSERT_EQ(m.touches.size(), 2u);
    // Contacts are matched with the frame before by id, not by index: id 1 moved from slot 0 to
    // slot 1 and still finds its old point.
    EXPECT_TRUE(m.touches[1].hasPrevious);
    EXPECT_EQ(m.touches[1].previous, (Point{10, 20}));

    // The primary lifts and another finger lands in the same message: it
    // becomes the primary.
    const TouchInput third[] = {{1199, 2250, 1, kTouchEventUp}, {300, 400, 3, 0}};
    input().onTouch(third, 2);
    input().update();
    EXPECT_TRUE(m.touchDown);
    EXPECT_EQ(m.primaryTouchId, 3u);
    EXPECT_EQ(m.client, (Point{3, 4}));

    input().onTouch(nullptr, 5);  // nothing to read
    EXPECT_TRUE(m.touchDown);
}

TEST_F(MouseTest, WithoutAPenTabletThePressureStaysZero) {
    const String missing = u"Wintab32.dll が無いので、ペンタブは利用できません。";
    int32_t count = 0;
    // Exactly one line is expected, from the attempt made during SetUp().
    for (const auto& l : log_.lines()) count += l.text == missing;
    EXPECT_EQ(count, 1);
    input().update();
    EXPECT_EQ(input().getPenTablet().pressure, 0.0);
    EXPECT_FALSE(input().getPenTablet().opened);

    // Each device change tries again.
    input().onDeviceChange();
    input().update();
    // The capture keeps earlier lines, so the total is 2: one from SetUp() and one from the device
    // change.
    count = 0;
    for (const auto& l : log_.lines()) count += l.text == missing;
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace pex

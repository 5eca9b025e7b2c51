/*
 * Runs the engine's input code against a fake pad backend held in memory, and checks the hat, axis
 * and dead zone functions by themselves. A device test fills in the fake's records, calls start()
 * to build the engine on top of them, then changes the records and calls update(), which carries
 * them into the gamepad and controller records and the Key states. The fake has to be installed
 * before the engine exists and removed after it is gone. A device that appears later is looked for
 * only when onDeviceChange() comes before update(), while a lost one is noticed by update() alone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Input.hpp"
#include "platform/window/Gamepad.hpp"
#include "platform/window/InputState.hpp"

namespace pex {
namespace {

// Pads and controllers that a test plugs in and out.
class FakePads final : public platform::PadBackend {
public:
    struct Pad {
        bool present = false;
        platform::JoyInfo info;
        platform::JoyCaps caps;
    };
    // Clearing `present` makes reads fail but leaves `state` as it was, so a controller that is
    // plugged in again comes back with the same buttons held.
    struct Controller {
        bool present = false;
        platform::ControllerState state;
    };

    // Changes only the number reported to the engine. The joystick reads check against the 16
    // elements of `pads`, so setting this to 0 does not hide a pad that is present.
    uint32_t slots = 16;
    platform::ControllerService service = platform::ControllerService::available;
    Pad pads[16];
    Controller controllers[4];
    // Counts the calls that got as far as the backend, which lets a test tell a dropped request
    // from a forwarded one.
    int32_t vibrations = 0;
    uint32_t lastVibration[3] = {};

    uint32_t joystickSlots() override { return slots; }
    void refresh() override {}
    bool joystickState(uint32_t slot, platform::JoyInfo& info) override {
        if (slot >= 16 || !pads[slot].present) return false;
        info = pads[slot].info;
        return true;
    }
    bool joystickCaps(uint32_t slot, platform::JoyCaps& caps) override {
        if (slot >= 16 || !pads[slot].present) return false;
        caps = pads[slot].caps;
        return true;
    }
    platform::ControllerService openControllers() override { return service; }
    bool controllerState(uint32_t slot, platform::ControllerState& state) override {
        if (slot >= 4 || !controllers[slot].present) return false;
        state = controllers[slot].state;
        return true;
    }
    bool setControllerVibration(uint32_t slot, uint16_t left, uint16_t right) override {
        ++vibrations;
        lastVibration[0] = slot, lastVibration[1] = left, lastVibration[2] = right;
        return true;
    }
    void close() override {}

    // A pad with two axes, a hat and 12 buttons.
    static Pad MakePad() {
        Pad p;
        p.present = true;
        p.caps.name = "Pad Pro";
        p.caps.xmax = p.caps.ymax = 65535;
        p.caps.numButtons = 12;
        p.caps.caps = platform::kJoyCapsHasPOV;
        // The middle of 0 to 65535 is 32767.5, which no whole position can hit, so a centred pad
        // reads 1/65535 and not 0.
        p.info.xpos = p.info.ypos = 32768;
        p.info.pov = platform::kJoyPOVCentred;
        return p;
    }
};

class PadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetPadBackend(&fake_);
        // The input state is shared by the whole process, so keys held at the end of one test
        // would otherwise show up in the next.
        platform::InputState::Get().reset();
    }
    void TearDown() override {
        // The engine goes first, while the backend it was started with is still installed. The
        // pointer is then cleared because `fake_` dies with the fixture.
        engine_.reset();
        platform::SetPadBackend(nullptr);
    }
    // Kept out of SetUp() so that a test can choose slots, service and plugged-in devices before
    // init() looks at them.
    void start() {
        engine_ = std::make_unique<PexilEngine>();
        input().init();
    }
    static IPexilInput& input() { return *PexilEngine::GetInput(); }
    // Matches the whole text at info level and returns a number, so that a message logged twice
    // fails a test that expects it once.
    int32_t count(const String& line) const {
        int32_t n = 0;
        for (const auto& l : log_.lines()) n += l.level == int32_t(LogLevel::info) && l.text == line;
        return n;
    }

    test::LogCapture log_;
    FakePads fake_;
    std::unique_ptr<PexilEngine> engine_;
};

TEST(PadMaths, POVDirections) {
    struct Case {
        uint32_t pov;
        bool up, right, down, left;
    };
    // Angles are in hundredths of a degree, and a diagonal sets two flags: 4500 is up and right. A
    // full turn, 36000, still counts as up, but 36001 and the centred value 65535 set nothing.
    const Case cases[] = {
        {0, true, false, false, false},      {4500, true, true, false, false},   {9000, false, true, false, false},
        {13500, false, true, true, false},   {18000, false, false, true, false}, {22500, false, false, true, true},
        {27000, false, false, false, true},  {31500, true, false, false, true},  {65535, false, false, false, false},
        {36000, true, false, false, false},  {36001, false, false, false, false},
    };
    for (const Case& c : cases) {
        bool f[4];
        POVFlags(c.pov, f);
        EXPECT_EQ(f[POVUp], c.up) << c.pov;
        EXPECT_EQ(f[POVRight], c.right) << c.pov;
        EXPECT_EQ(f[POVDown], c.down) << c.pov;
        EXPECT_EQ(f[POVLeft], c.left) << c.pov;
    }
}

TEST(PadMaths, JoystickAxis) {
    EXPECT_EQ(JoyAxis(0, 0, 65535), -1.0);
    EXPECT_EQ(JoyAxis(65535, 0, 65535), 1.0);
    // The position is measured from the middle of the range: (2 * 32768 - 65535) / 65535 = 1 /
    // 65535.
    EXPECT_DOUBLE_EQ(JoyAxis(32768, 0, 65535), 1.0 / 65535);
    EXPECT_EQ(JoyAxis(150, 100, 200), 0.0);
    // A range with equal ends has no width to divide by and gives 0.
    EXPECT_EQ(JoyAxis(100, 100, 100), 0.0);
    // Positions below the minimum must not wrap round.
    EXPECT_EQ(JoyAxis(0, 100, 200), -3.0);
    // The widest range checks that the sums are not done in 32 bits, where doubling the position
    // would overflow.
    EXPECT_EQ(JoyAxis(0xFFFFFFFFu, 0, 0xFFFFFFFFu), 1.0);
}

TEST(PadMaths, AxisDeadZone) {
    const DeadZone zone{0.1, 0.9, 1};
    struct Case {
        double in, out;
    };
    // The range between the zone's two ends is stretched over 0 to 1 and the sign is kept: 0.5
    // gives (0.5 - 0.1) / 0.8 = 0.5. The inner edge itself still gives 0, and values past the
    // outer edge stop at 1 or -1.
    for (const Case& c : {Case{0.05, 0}, Case{-0.1, 0}, Case{0.5, 0.5}, Case{-0.5, -0.5}, Case{0.95, 1}, Case{-2, -1}})
        EXPECT_NEAR(AxisDeadZone(c.in, zone), c.out, 1e-12) << c.in;
    EXPECT_EQ(AxisDeadZone(0.5, DeadZone{0.2, 0.2, 1}), 1.0) << "an empty range saturates";
}

TEST(PadMaths, StickDeadZoneModes) {
    double x = 0.5, y = -0.05;
    // Mode 0 changes nothing, which the mode 1 call below relies on, as it goes on with the same x
    // and y.
    StickDeadZone(x, y, DeadZone{0.1, 0.9, 0});
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, -0.05);

    StickDeadZone(x, y, DeadZone{0.1, 0.9, 1});
    EXPECT_DOUBLE_EQ(x, 0.5);
    EXPECT_EQ(y, 0);

    // Radial: the zone applies to the sum of the squares.
    struct Case {
        double x, y, inner, outer;
        double outX, outY;
    };
    // For (0.4, 0.3), s = 0.16 + 0.09 = 0.25 and e = (0.25 - 0.2) / 0.8 = 0.0625. Dividing by s
    // and multiplying by 1.001 gives 0.25025, so the stick becomes (0.1001, 0.075075).
    const double f1 = (0.25 - 0.2) / 0.8 / 0.25 * 1.001;  // s = 0.25
    const Case cases[] = {
        {0.4, 0.3, 0.2, 1.0, 0.4 * f1, 0.3 * f1},
        {0.3, 0.3, 0.2, 1.0, 0, 0},  // s = 0.18 lies inside a 0.2 zone
        {0, 0, 0.2, 1.0, 0, 0},
        {1, 1, 0.2, 1.0, 0.5005, 0.5005},  // s = 2: e saturates at 1, f = 1 / 2 * 1.001
    };
    for (const Case& c : cases) {
        double cx = c.x, cy = c.y;
        StickDeadZone(cx, cy, DeadZone{c.inner, c.outer, 2});
        EXPECT_NEAR(cx, c.outX, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(cy, c.outY, 1e-12) << c.x << "," << c.y;
    }
}

TEST_F(PadTest, WithoutJoysticksOrControllersStartUpSaysSo) {
    fake_.slots = 0;
    fake_.service = platform::ControllerService::unavailable;
    start();
    EXPECT_EQ(count(u"ゲームパッドを使用できません。"), 1);
    EXPECT_EQ(count(u"XInput コントローラーは使用できません。"), 1);
    EXPECT_TRUE(input().getGamepads().empty());
    EXPECT_FALSE(input().getXInput().available);
    // Plugged in with a button held after start-up found no service: neither the device change nor
    // the update may bring it to life.
    fake_.controllers[0] = {true, {}};
    fake_.controllers[0].state.buttons = platform::kPadA;
    input().onDeviceChange();
    input().update();
    input().setVibration(0, 100, 200);
    // A Key names the kind of device (1 for pads, 2 for controllers), the slot and the button.
    // Number 12 is kPadA on a controller.
    EXPECT_FALSE((Key{2, 0, 12}.pressed()));
    EXPECT_FALSE((Key{1, 0, 0}.pressed()));
    EXPECT_EQ(fake_.vibrations, 0);
}

TEST_F(PadTest, ControllerLibraryWithoutItsFunctionsIsReported) {
    fake_.service = platform::ControllerService::incomplete;
    start();
    EXPECT_EQ(count(u"XInput 関数のロードでエラーが発生しました。 コントローラーは使用できません。"), 1);
    EXPECT_FALSE(input().getXInput().available);
}

TEST_F(PadTest, PadPluggedInLaterIsFoundAfterADeviceChangeAndLoggedOnce) {
    start();
    EXPECT_EQ(count(u"ゲームパッドを使用できます。最大接続数: 16"), 1);
    ASSERT_EQ(input().getGamepads().size(), 16u);

    fake_.pads[3] = FakePads::MakePad();
    input().update();
    EXPECT_FALSE(input().getGamepads()[3].connected) << "not polled without a device change";

    // Two notices before one update lead to one connection message, and the second update must not
    // repeat it.
    input().onDeviceChange();
    input().onDeviceChange();
    input().update();
    input().update();
    const String connected = u"Gamepad [3] (Pad Pro) が接続されました。 ボタン数: 12";
    EXPECT_EQ(count(connected), 1);
    EXPECT_TRUE(input().getGamepads()[3].connected);
    EXPECT_DOUBLE_EQ(input().getGamepads()[3].x, 1.0 / 65535);

    fake_.pads[3].present = false;
    // No device change is announced here: the failed read of a connected pad is enough to report
    // the loss.
    input().update();
    input().update();
    EXPECT_EQ(count(u"Gamepad [3] が切断されました。"), 1);
    EXPECT_EQ(count(connected), 1);
    EXPECT_FALSE(input().getGamepads()[3].connected);
}

TEST_F(PadTest, PadButtonsAndHatAreKeys) {
    fake_.pads[0] = FakePads::MakePad();
    start();
    const Key b5{1, 0, 5}, up{1, 0, kPOVFlag | POVUp}, right{1, 0, kPOVFlag | POVRight};

    fake_.pads[0].info.buttons = 1u << 5;
    fake_.pads[0].info.pov = 4500;
    input().update();
    EXPECT_TRUE(b5.down());
    EXPECT_TRUE(up.down());
    EXPECT_TRUE(right.down());
    EXPECT_FALSE((Key{1, 1, 5}.pressed())) << "another pad";
    // Slots 255 and 16 lie outside the 16 pads, and asking about them must answer false.
    EXPECT_FALSE((Key{1, 255, 5}.pressed()));
    EXPECT_FALSE((Key{1, 16, 5}.pressed()));

    // The hat turns from up-right to right, so only up is released. The button is still held, but
    // down() holds only for the update in which it was pressed.
    fake_.pads[0].info.pov = 9000;
    input().update();
    EXPECT_TRUE(b5.pressed());
    EXPECT_FALSE(b5.down());
    EXPECT_TRUE(up.up());
    EXPECT_TRUE(right.pressed());

    // Pulled out with the button and hat held: everything goes up once.
    fake_.pads[0].present = false;
    input().update();
    EXPECT_TRUE(b5.up());
    EXPECT_TRUE(right.up());
    input().update();
    EXPECT_FALSE(b5.up() || b5.pressed() || right.up() || right.pressed());
}

TEST_F(PadTest, ControllerSticksTriggersAndButtons) {
    fake_.controllers[1].present = true;
    start();
    EXPECT_EQ(count(u"XInput コントローラーを使用できます。"), 1);
    EXPECT_EQ(count(u"XInput コントローラ [1] が接続されました。"), 1);
    // This reference is used across updates, unplugging and reconnection, so the record has to
    // stay at the same place in memory.
    const ControllerRecord& c = input().getXInput().controllers[1];
    // Thumb values run from -32768 to 32767 with their middle at -0.5, so a raw 0 reads (0 + 0.5)
    // * 2 / 65535.
    EXPECT_DOUBLE_EQ(c.leftX, 1.0 / 65535) << "a stick at rest";
    EXPECT_DOUBLE_EQ(c.rightY, 1.0 / 65535);

    input().setXInputDeadZone(1, LeftTriggerZone, DeadZone{0.1, 0.9, 1});
    input().setXInputDeadZone(1, 9, DeadZone{0.5, 0.6, 1});  // no such zone: ignored
    input().setXInputDeadZone(-1, 0, DeadZone{0.5, 0.6, 1});
    fake_.controllers[1].state.leftTrigger = 128;
    fake_.controllers[1].state.rightTrigger = 255;
    fake_.controllers[1].state.thumbLX = 32767;
    fake_.controllers[1].state.thumbLY = -32768;
    fake_.controllers[1].state.buttons = platform::kPadA;
    input().update();
    // 128 / 255 is about 0.502, and the zone set above turns it into about 0.5025.
    EXPECT_DOUBLE_EQ(c.leftTrigger, (128 / 255.0 - 0.1) / 0.8);
    EXPECT_EQ(c.rightTrigger, 1.0);
    EXPECT_DOUBLE_EQ(c.leftX, 32767.5 * 2 / 65535);
    EXPECT_DOUBLE_EQ(c.leftY, -32767.5 * 2 / 65535);
    const Key a{2, 1, 12};
    EXPECT_TRUE(a.down());
    EXPECT_FALSE((Key{2, 0, 12}.pressed()));

    input().setVibration(1, 1000, 2000);
    EXPECT_EQ(fake_.vibrations, 1);
    EXPECT_EQ(fake_.lastVibration[0], 1u);
    EXPECT_EQ(fake_.lastVibration[2], 2000u);
    // Slot 4 is one past the last controller, so the request is dropped and the count stays at 1.
    input().setVibration(4, 1, 1);
    EXPECT_EQ(fake_.vibrations, 1);

    fake_.controllers[1].present = false;
    input().update();
    EXPECT_EQ(count(u"XInput コントローラ [1] が切断されました。"), 1);
    EXPECT_TRUE(a.up());
    EXPECT_EQ(c.leftTrigger, 0.0);
    input().update();
    EXPECT_FALSE(a.up()) << "the release is reported once";

    fake_.controllers[1].present = true;
    input().update();
    EXPECT_FALSE(c.connected) << "found again only after a device change";
    input().onDeviceChange();
    input().update();
    // The first of the two messages came from start(). The fake still holds kPadA, so the button
    // goes down anew on reconnection.
    EXPECT_EQ(count(u"XInput コントローラ [1] が接続されました。"), 2);
    EXPECT_TRUE(a.down());
}

}  // namespace
}  // namespace pex

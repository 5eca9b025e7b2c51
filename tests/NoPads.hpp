#pragma once
// A game-pad back end with no pads and no controllers, for tests that bring up
// the input component without touching real devices.

#include "platform/window/Gamepad.hpp"

namespace pex::test {

class NoPads final : public platform::PadBackend {
public:
    uint32_t joystickSlots() override { return 0; }
    void refresh() override {}
    bool joystickState(uint32_t, platform::JoyInfo&) override { return false; }
    bool joystickCaps(uint32_t, platform::JoyCaps&) override { return false; }
    platform::ControllerService openControllers() override { return platform::ControllerService::unavailable; }
    bool controllerState(uint32_t, platform::ControllerState&) override { return false; }
    bool setControllerVibration(uint32_t, uint16_t, uint16_t) override { return false; }
    void close() override {}
};

}  // namespace pex::test

#pragma once
// The camera-permission prompt (engine slot 40): asks the user once, in a
// small GUI window, whether the application may use the camera, and keeps
// the answer for the rest of the run. It holds no capture code.
//
// The prompt is an ordinary GUI window: a click on its buttons is not
// consumed, so a widget of another window under it sees the click too.

#include "core/Engine.hpp"
#include "core/Optional.hpp"
#include "graphics/GUI.hpp"

namespace pex {

class IPexilWebcam : public IPexilComponent {
public:
    static IPexilWebcam* Create();

    // Reads the prompt's buttons (once per frame).
    virtual void update() = 0;
    // Empty until the user answered; true allowed, false denied.
    virtual Optional<bool> permission() const = 0;
    // Opens the prompt unless one is open or the user has decided.
    virtual void requestPermission() = 0;
};

class CWebcam : public IPexilWebcam {
public:
    void update() override;
    Optional<bool> permission() const override { return decision_; }
    void requestPermission() override;

    // The prompt window (the null GUI while none is open).
    const GUI& prompt() const { return prompt_; }

private:
    GUI prompt_;
    Optional<bool> decision_;
};

}  // namespace pex

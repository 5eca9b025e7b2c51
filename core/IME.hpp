#pragma once
// The IME component: places the composition window when the user starts
// composing text in the main window.

#include "core/Engine.hpp"

namespace pex {

class IPexilIME : public IPexilComponent {
public:
    static IPexilIME* Create();
    // Start-up (window thread).
    virtual bool init() = 0;
    // The user started composing text (window thread).
    virtual void onStartComposition() = 0;
};

}  // namespace pex

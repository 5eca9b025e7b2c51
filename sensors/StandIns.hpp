#pragma once
// PLACEHOLDERS: minimal stand-ins for the sensors components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"

namespace pex {

class IPexilWebcam : public IPexilComponent {
public:
    static IPexilWebcam* Create();
    virtual void update() = 0;
};

}  // namespace pex

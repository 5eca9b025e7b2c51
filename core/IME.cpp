#include "core/IME.hpp"

#include "platform/window/InputDevices.hpp"

namespace pex {

namespace {

class CIME final : public IPexilIME {
public:
    bool init() override { return true; }

    // The composition window goes to the top-left corner of the client area.
    // The composition font follows the system's IME settings here.
    void onStartComposition() override { platform::SetCompositionPoint(0, 0); }
};

}  // namespace

IPexilIME* IPexilIME::Create() { return new CIME(); }

}  // namespace pex

// Mosaro: the four-colour demo.

#include "core/ProgramEntry.hpp"
#include "core/System.hpp"

namespace {

// PLACEHOLDER: the demo itself is still to come; until then the application
// only runs frames until the window is closed.
void ApplicationMain() {
    while (pex::System::Update()) {
    }
}

}  // namespace

int main(int argc, char** argv) { return pex::RunEngine(argc, argv, ApplicationMain); }

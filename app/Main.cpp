// Mosaro: the four-colour demo. Z takes one reasoning step on the map, X
// starts again from an unpainted map, Esc or the close button ends the run.

#include "app/Demo.hpp"
#include "core/Key.hpp"
#include "core/ProgramEntry.hpp"
#include "core/System.hpp"
#include "graphics/Font.hpp"
#include "graphics/Renderer2D.hpp"

namespace {

constexpr pex::Key kStepKey{0, 0, 0x5A};     // Z
constexpr pex::Key kRestartKey{0, 0, 0x58};  // X

// Runs on the main thread; the fonts and the problem are gone before it
// returns, while the engine still exists.
void ApplicationMain() {
    using namespace mosaro;
    const pex::Font instructionFont(kInstructionFontSize, kFontFace);
    const pex::Font messageFont(kMessageFontSize, kFontFace);
    const pex::String instructions(kInstructions);
    DemoState demo;

    while (pex::System::Update()) {
        // The texts show the message from before this frame's keys; the map
        // shows the state after them.
        instructionFont.draw(instructions, kInstructionsAt, kTextColor, 1.0);
        messageFont.draw(demo.message, kMessageAt, kTextColor, 1.0);

        demo.react(kStepKey.down(), kRestartKey.down());

        for (size_t region = 0; region < ColoringProblem::RegionCount; ++region) {
            const RegionSector& sector = kRegionSectors[region];
            pex::Circle{kMapCentre.x, kMapCentre.y, sector.radius}.drawPie(sector.start, kSectorAngle,
                                                                           demo.regionColor(region));
        }
    }
}

// Before any library starts (and before the engine's own start-up, which
// takes a while): the standard streams and the signals.
[[gnu::used, gnu::section(".preinit_array")]] void (*kPrepareProcess)() = pex::PrepareProcess;

}  // namespace

int main(int argc, char** argv) { return pex::RunEngine(argc, argv, ApplicationMain); }

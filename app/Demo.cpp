#include "app/Demo.hpp"

namespace mosaro {

pex::Color PaintColor(Paint paint) noexcept {
    switch (paint) {
        case Paint::Red: return {255, 0, 0, 255};
        case Paint::Green: return {0, 128, 0, 255};
        case Paint::Yellow: return {255, 255, 0, 255};
        case Paint::Blue: return {0, 255, 255, 255};
        case Paint::None: break;
    }
    return {255, 255, 255, 255};
}

void DemoState::react(bool stepKey, bool restartKey) {
    if (stepKey) message = problem.step();
    // The old problem goes with the assignment; the random sequence goes on.
    if (restartKey) problem = ColoringProblem();
}

}  // namespace mosaro

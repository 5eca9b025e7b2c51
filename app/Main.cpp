// Mosaro: the four-colour demo. For now the program only brings up what the
// engine already has; the window, the frame loop and the solver follow.

#include "core/Logger.hpp"

int main() {
    using namespace pex;
    Logger::WriteMessage(LogLevel::info, 2);
    Logger::WriteMessage(LogLevel::info, 3);
    return 0;
}

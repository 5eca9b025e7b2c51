#pragma once
// Where the programs the engine starts (the desktop's URL launcher, the
// dialog program) are found.

#include <string>

namespace pex::platform {

// The full path of the program `name` in the first absolute folder of PATH
// that holds it as an executable file; folders given relative to the working
// directory (and empty entries, which mean it) are skipped, so nothing is ever
// started from the working directory. Without PATH the system's folders are
// searched. Empty when no folder holds it.
std::string FindProgram(const char* name);

}  // namespace pex::platform

/*
 * Searches the absolute folders of PATH in order and returns the first path that passes an
 * execute-permission check.
 */
#include "platform/process/ProgramPath.hpp"

#include <unistd.h>

#include <cstdlib>

namespace pex::platform {

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Advancing before the skip below keeps the loop moving. After the last entry start is
        // dirs.size() + 1, which ends it.
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

}  // namespace pex::platform

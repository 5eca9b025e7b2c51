/*
 * Keeps the process arguments in a mutex-guarded global, from which each command-line component
 * takes its own copy when constructed; arguments recorded later do not reach existing components.
 */
#include "core/CommandLine.hpp"

#include <mutex>

#include "core/FileSystem.hpp"

namespace pex {

namespace {
std::mutex g_mutex;
Array<String> g_arguments;
}  // namespace

IPexilCommandLine* IPexilCommandLine::Create() { return new CCommandLine(); }

CCommandLine::CCommandLine() {
    std::lock_guard lock(g_mutex);
    arguments_ = g_arguments;
}

namespace CommandLine {
void SetProcessArguments(int argc, const char* const* argv) {
    Array<String> args;
    for (int i = 0; argv && i < argc; ++i) {
        // Skipping a null entry moves later arguments down by one.
        if (argv[i]) args.push_back(FileSystem::FromNative(argv[i]));
    }
    std::lock_guard lock(g_mutex);
    g_arguments = std::move(args);
}
}  // namespace CommandLine

}  // namespace pex

#pragma once
// The command-line component (engine slot 0): the program's arguments as the
// process was started with them. Entry 0 is the program path as given.

#include "core/Engine.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilCommandLine : public IPexilComponent {
public:
    static IPexilCommandLine* Create();
    virtual const Array<String>& getArguments() const = 0;
};

class CCommandLine final : public IPexilCommandLine {
public:
    // Copies the arguments recorded by SetProcessArguments (none recorded:
    // the array stays empty).
    CCommandLine();
    const Array<String>& getArguments() const override { return arguments_; }

private:
    Array<String> arguments_;
};

namespace CommandLine {
// Records the process's arguments (UTF-8, as main receives them) before the
// engine is made.
void SetProcessArguments(int argc, const char* const* argv);
}  // namespace CommandLine

}  // namespace pex

#pragma once
// The program's entry: the process's first thread becomes the window thread
// (window, messages, window requests, start-up and shut-down); a second
// thread, the main thread, runs the application and every frame.

#include <cstdint>

#include "core/String.hpp"

namespace pex {

using ApplicationEntry = void (*)();

// The process's set-up that must come before anything else runs: closed
// standard streams opened on /dev/null, SIGPIPE and SIGXFSZ ignored, the stop
// signals (SIGTERM, SIGINT, SIGHUP) recorded for an orderly end. A program
// calls it from its pre-initialisation, before any library starts; RunEngine
// calls it too, and later calls do nothing.
void PrepareProcess();

// Runs the engine around `applicationMain`: 0 after a normal run, -1 when
// start-up fails. Called from main with the process's arguments.
int RunEngine(int argc, char** argv, ApplicationEntry applicationMain);

// With exactly one argument after the program path, naming something that
// exists, the working directory becomes the executable's folder.
void ApplyWorkingDirectoryRule(const Array<String>& arguments);

// The shut-down pump, once the main thread has ended: the system's shut-down
// (which destroys the window), then up to 16 messages until the quit message.
void DrainWindowMessages();

}  // namespace pex

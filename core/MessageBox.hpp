#pragma once
// Modal message boxes shown straight from the calling thread (start-up
// failures, the profiler's asset warning). Tests and headless runs replace the
// box with a handler; PEXIL_MESSAGEBOX=log in the environment makes every box
// only log its text.

#include <cstdint>
#include <functional>

#include "core/String.hpp"

namespace pex {

// Flags and results follow the Windows message box (0 = OK button only; 1 = IDOK).
using MessageBoxHandler = std::function<int32_t(const String& text, const String& title, uint32_t flags)>;

int32_t ShowMessageBoxDirect(const String& text, const String& title, uint32_t flags);
// A null handler restores the real box.
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace pex

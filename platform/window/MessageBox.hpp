#pragma once
// The system message box of our window layer. Text is UTF-8. The desktop's
// `zenity` shows it when present (it draws every script, Japanese included;
// started with an argument vector, never through a shell), else SDL's box.
// Either is shown by a child process tied to the run: a stop signal closes
// it, and it never outlives the program.

#include <cstdint>
#include <string>

namespace pex::platform {

// Message box flags, as the engine passes them.
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
// Results.
enum : int32_t { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows a modal box and waits for it; 0 when no box could be shown (no
// display, for example) or a stop signal closed it (none is shown once a stop
// signal is recorded).
int32_t ShowMessageBox(const std::string& title, const std::string& text, uint32_t flags);

}  // namespace pex::platform

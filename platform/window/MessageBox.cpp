#include "platform/window/MessageBox.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/process/ProgramPath.hpp"
#include "platform/process/Signals.hpp"

extern char** environ;

namespace pex::platform {

namespace {

// The exit code of a box program's child that could not start the program.
constexpr int kNotStarted = 127;

// The box program's arguments: the kind of box, the title and the text taken
// as they are (no markup; the program reads backslashes as escapes).
std::vector<std::string> BoxProgramArguments(const std::string& title, const std::string& text, uint32_t flags) {
    std::vector<std::string> argv = {"zenity"};
    const uint32_t kind = flags & 0xF;
    if (kind == MB_YESNO || kind == MB_OKCANCEL) {
        argv.push_back("--question");
        if (kind == MB_OKCANCEL) {
            argv.push_back("--ok-label=OK");
            argv.push_back("--cancel-label=Cancel");
        }
    } else if ((flags & 0xF0) == MB_ICONERROR) {
        argv.push_back("--error");
    } else if ((flags & 0xF0) == MB_ICONWARNING) {
        argv.push_back("--warning");
    } else {
        argv.push_back("--info");
    }
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    argv.push_back("--no-markup");
    argv.push_back("--title=" + title);
    argv.push_back("--text=" + escaped);
    return argv;
}

// Runs the box program and waits for it; its exit status, or nothing when it
// could not be run. The child is tied to the run (StopEndsForkedChild): a stop
// signal, or the end of this program, closes the box.
std::optional<int> RunBoxProgram(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    StopEndsForkedChild tie;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only calls that are safe after a fork. The box program gets neither
        // our ignored signals nor our streams.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(program.c_str(), args.data(), environ);
        _exit(kNotStarted);
    }
    siginfo_t info{};
    while (waitid(P_PID, pid_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    tie.childEnded();  // before its pid is freed
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotStarted) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int32_t ShowSDLMessageBox(const std::string& title, const std::string& text, uint32_t flags) {
    Uint32 sdlFlags = 0;
    switch (flags & 0xF0) {
        case MB_ICONERROR: sdlFlags = SDL_MESSAGEBOX_ERROR; break;
        case MB_ICONWARNING: sdlFlags = SDL_MESSAGEBOX_WARNING; break;
        case MB_ICONINFORMATION: sdlFlags = SDL_MESSAGEBOX_INFORMATION; break;
        default: break;
    }
    const uint32_t kind = flags & 0xF;
    SDL_MessageBoxButtonData buttons[2];
    int count = 0;
    if (kind == MB_YESNO) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"};
        buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"};
        count = 2;
    } else if (kind == MB_OKCANCEL) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"};
        buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"};
        count = 2;
    } else {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"};
        count = 1;
    }
    const SDL_MessageBoxData data{sdlFlags, nullptr, title.c_str(), text.c_str(), count, buttons, nullptr};
    int pressed = 0;
    // SDL shows its box from a child process of its own: tie it to the run too.
    StopEndsForkedChild tie;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return 0;
    return pressed;
}

}  // namespace

int32_t ShowMessageBox(const std::string& title, const std::string& text, uint32_t flags) {
    // The program is asked to stop: no box waits for an answer now.
    if (PendingStopSignal() != 0) return 0;
    const std::string program = FindProgram("zenity");
    if (!program.empty()) {
        const std::optional<int> status = RunBoxProgram(program, BoxProgramArguments(title, text, flags));
        if (PendingStopSignal() != 0) return 0;  // the stop closed the box
        if (status) {
            const uint32_t kind = flags & 0xF;
            const bool twoButtons = kind == MB_YESNO || kind == MB_OKCANCEL;
            switch (*status) {
                case 0: return kind == MB_YESNO ? IDYES : IDOK;
                // The second button, or the window closed.
                case 1: return !twoButtons ? IDOK : kind == MB_YESNO ? IDNO : IDCANCEL;
                default: return 0;
            }
        }
    }
    return ShowSDLMessageBox(title, text, flags);
}

}  // namespace pex::platform

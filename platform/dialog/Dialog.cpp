/*
 * Asks the user for a file, a folder or a colour by building a `zenity` command line, running it
 * as a child process and turning what it prints into a value. The three dialog functions go
 * through Run, which uses the runner given to SetDialogRunner or else RunDialogProgram. The
 * calling thread waits until the dialog closes. A failed start, a non-zero exit and an empty path
 * all end in nullopt, so callers can't tell them apart.
 */
#include "platform/dialog/Dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/process/ProgramPath.hpp"

extern char** environ;

namespace pex::platform {

namespace {

std::mutex g_mutex;
DialogRunner g_runner;

std::optional<std::string> Run(const std::vector<std::string>& argv) {
    DialogRunner runner;
    {
        // Copied under the lock but called after it, so an open dialog doesn't block
        // SetDialogRunner on another thread.
        std::lock_guard lock(g_mutex);
        runner = g_runner;
    }
    return runner ? runner(argv) : RunDialogProgram(argv);
}

std::string WithSlash(const std::string& folder) {
    // An empty path stays empty, as a slash alone would mean the root folder.
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// At most this much output is kept (a path or a colour).
constexpr size_t kMaxOutput = 64 * 1024;

}  // namespace

std::optional<std::string> RunDialogProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    int fds[2];
    // Close-on-exec keeps both pipe ends from leaking into child processes; the copy that dup2
    // makes as the child's standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawn wants non-const pointers but leaves the strings alone; they point into `argv`,
    // which outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only from an absolute folder of PATH: never from the working directory.
    const std::string program = FindProgram(argv[0].c_str());
    pid_t pid = -1;
    const int spawned =
        program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the read loop, or the pipe would never report
    // its end.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but dropped, so the child can't block on a full
        // pipe.
        if (out.size() < kMaxOutput) out.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child so that it doesn't stay a zombie; an interrupting signal only restarts the
    // wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void SetDialogRunner(DialogRunner runner) {
    std::lock_guard lock(g_mutex);
    g_runner = std::move(runner);
}

std::optional<std::string> RunFileDialog(bool save, const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& folder) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    // Option and text form one argument, so a title that starts with a dash can't be taken for an
    // option.
    if (!title.empty()) argv.push_back("--title=" + title);
    if (!folder.empty()) argv.push_back("--filename=" + WithSlash(folder));
    for (const FileFilter& f : filters) {
        // zenity separates patterns with spaces: "*.png;*.jpg" is passed on as "*.png *.jpg".
        std::string patterns = f.patterns;
        for (char& c : patterns)
            if (c == ';') c = ' ';
        argv.push_back("--file-filter=" + f.description + " | " + patterns);
    }
    auto path = Run(argv);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

std::optional<std::string> RunFolderDialog(const std::string& folder) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
    if (!folder.empty()) argv.push_back("--filename=" + WithSlash(folder));
    auto path = Run(argv);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

std::optional<uint32_t> RunColorDialog(uint32_t initialRgb) {
    const std::string initial = "rgb(" + std::to_string((initialRgb >> 16) & 0xFF) + "," +
                                std::to_string((initialRgb >> 8) & 0xFF) + "," + std::to_string(initialRgb & 0xFF) + ")";
    auto text = Run({"zenity", "--color-selection", "--color=" + initial});
    if (!text) return std::nullopt;
    return ParseDialogColor(*text);
}

std::optional<uint32_t> ParseDialogColor(const std::string& text) {
    unsigned r = 0, g = 0, b = 0;
    double a = 0;
    char tail = 0;
    // `tail` catches text after the closing bracket: it raises the count by one and the form no
    // longer matches. Alpha is read but dropped. "rgb(255,128,0)" gives 0xFF8000.
    if (std::sscanf(text.c_str(), "rgba(%u,%u,%u,%lf)%c", &r, &g, &b, &a, &tail) == 4 ||
        std::sscanf(text.c_str(), "rgb(%u,%u,%u)%c", &r, &g, &b, &tail) == 3) {
        if (r > 255 || g > 255 || b > 255) return std::nullopt;
        return (r << 16) | (g << 8) | b;
    }
    if (text.size() == 7 && text[0] == '#') {
        uint32_t v = 0;
        for (size_t i = 1; i < 7; ++i) {
            const char c = text[i];
            uint32_t d;
            if (c >= '0' && c <= '9') d = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
            else return std::nullopt;
            v = (v << 4) | d;
        }
        return v;
    }
    return std::nullopt;
}

}  // namespace pex::platform

#pragma once
// Helpers of the tests that start programs as processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace pex::test {

// The folder of the test executable, where Mosaro is built too.
inline std::filesystem::path TestsFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program running in `dir` with the headless environment (a variable of
// `extraEnv` takes precedence over a default, "NAME=" leaves it empty); its
// standard error is collected. `inChild`, when given, runs in the new process
// just before the program starts (calls safe after a fork only). Killed when
// the object goes while it still runs.
class Child {
public:
    Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& dir,
          const std::vector<std::string>& extraEnv = {}, void (*inChild)() = nullptr) {
        std::vector<std::string> env = extraEnv;
        for (const char* e : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PEXIL_MESSAGEBOX=log"})
            env.push_back(e);
        for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<std::string> argStrings = {exe.string()};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (dup2(err[1], 2) < 0) _exit(122);
            if (inChild) inChild();
            execve(argv[0], argv.data(), envp.data());
            _exit(121);
        }
        close(err[1]);
        err_ = err[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once standard error holds `text`; false when the program ended or
    // the time ran out first.
    bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            drain();
            if (stderr_.find(text) != std::string::npos) return true;
            if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                drain();
                return stderr_.find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The process id while it runs, else -1.
    pid_t pid() const { return pid_; }
    // The exit code, minus the signal that ended it, or -1000 when it did not
    // end in time (it is killed then).
    int wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) != pid_) {
            drain();
            if (std::chrono::steady_clock::now() > deadline) return -1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        drain();
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    std::string stderrText() {
        drain();
        return stderr_;
    }

private:
    void drain() {
        char buffer[4096];
        ssize_t n;
        while (err_ >= 0 && (n = read(err_, buffer, sizeof buffer)) > 0) stderr_.append(buffer, size_t(n));
    }

    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = 0;
    std::string stderr_;
};

// Each text found after the one before it.
inline ::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = log.find(t, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing in order: " << t << "\n" << log;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pex::test

// Mosaro in a real X window: started under a virtual X server (xvfb-run) with
// SDL's X11 driver, as on a desktop, instead of the offscreen driver the other
// process tests use. The window's pixels are read back from the X server and
// compared with the screenshot PrintScreen saved of the same frame, which
// checks the whole windowed present (back buffer, readback, blit into the
// window, row order). Skipped where xvfb-run is not installed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/Color.hpp"
#include "image/Image.hpp"

// Last: Xlib defines macros (None, Bool, Status...) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr Color kBackground{11, 22, 33, 255};  // the render target's default clear colour
constexpr int kWidth = 640, kHeight = 480;

std::optional<std::string> FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using test::InOrder;

// The log of a run that ends through `exitLine` (the close button unless
// told otherwise), start to end.
::testing::AssertionResult CompleteLog(const std::string& log,
                                       const std::string& exitLine = "System::Update() : ExitEvent CloseButton") {
    const std::string separator = "<hr width=\"76%\">";
    auto ordered = InOrder(log, {"エンジンの初期化が完了しました。", "メインスレッドを開始しました。", separator,
                                 exitLine, separator,
                                 "メインスレッドを終了しました。", "ウィンドウメッセージの終了を待機中です。",
                                 "ウィンドウ表示を終了しました。", "ウィンドウクラスの登録を解除しました。",
                                 "エンジンを終了しました。"});
    if (!ordered) return ordered;
    // Warnings may come from outside (another Mosaro of a parallel test run).
    for (const char* level : {"class=\"error\"", "class=\"fail\""})
        if (log.find(level) != std::string::npos) return ::testing::AssertionFailure() << "has " << level << "\n" << log;
    return ::testing::AssertionSuccess();
}

// Mosaro started through xvfb-run in `dir`, in a process group of its own.
// A small shell step between the two records the display and Mosaro's
// process id (the shell's, which Mosaro takes over by exec) in "run.txt".
class WindowedRun {
public:
    WindowedRun(const fs::path& dir, const std::string& xvfbRun, const std::vector<std::string>& extra) : dir_(dir) {
        std::vector<std::string> env = extra;
        for (const char* e : {"SDL_AUDIODRIVER=dummy", "PEXIL_MESSAGEBOX=log"}) env.push_back(e);
        for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string mosaro = (fs::read_symlink("/proc/self/exe").parent_path() / "Mosaro").string();
        // Where xvfb-run starts looking for a free display: apart for tests
        // running at the same time.
        const std::string firstDisplay = std::to_string(100 + getpid() % 800);
        const std::string step = "echo \"$$ $DISPLAY\" > run.tmp && mv run.tmp run.txt && exec \"$0\"";
        std::vector<std::string> args = {xvfbRun, "-a", "-n", firstDisplay, "-s", "-ac -screen 0 1280x800x24",
                                         "/bin/sh", "-c", step, mosaro};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (chdir(dir.c_str()) != 0) _exit(120);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(121);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~WindowedRun() {
        if (pid_ > 0 && !exitCode_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    // The exit code once it ended within `timeout`; -1000 after killing it.
    int wait(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!ended() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended()) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exitCode_ = -1000;
        }
        return *exitCode_;
    }
    bool ended() {
        if (exitCode_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return true;
    }
    // Mosaro's process id and display, once the shell step has run.
    bool readRun(pid_t& mosaro, std::string& display) const {
        std::ifstream in(dir_ / "run.txt");
        long pid = 0;
        return bool(in >> pid >> display) && pid > 0 && (mosaro = pid_t(pid), true);
    }
    std::string log() const { return ReadFile(dir_ / "Mosaro_log.html"); }
    std::string stderrText() const { return ReadFile(dir_ / "stderr.txt"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Polls `done` until it holds or `timeout` passes; false when the process
// ended first.
bool WaitFor(WindowedRun& run, std::chrono::seconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (done()) return true;
        if (run.ended()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The first screenshot PrintScreen saved, once it reads back whole.
std::optional<Image> FirstScreenshot(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "Screenshot", ec))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    if (files.empty()) return std::nullopt;
    std::sort(files.begin(), files.end());
    Image image(CharacterSet::FromUTF8(files.front().string()));
    if (image.width() != uint32_t(kWidth) || image.height() != uint32_t(kHeight)) return std::nullopt;
    return image;
}

// The pixels of the viewable top-level window of the program's size, read
// from the X server; nothing while there is none.
std::optional<std::vector<Color>> CaptureWindow(const std::string& display) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return std::nullopt;
    std::optional<std::vector<Color>> pixels;
    ::Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !pixels; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable || a.width != kWidth ||
                a.height != kHeight)
                continue;
            XImage* image = XGetImage(x, children[i], 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
            if (!image) continue;
            if (image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
                std::vector<Color> out(size_t(kWidth) * kHeight);
                for (int y = 0; y < kHeight; ++y)
                    for (int px = 0; px < kWidth; ++px) {
                        const unsigned long v = XGetPixel(image, px, y);
                        out[size_t(y) * kWidth + px] = Color(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255);
                    }
                pixels = std::move(out);
            }
            XDestroyImage(image);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(x);
    return pixels;
}

bool Near(const Color& a, const Color& b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

size_t Mismatches(const std::vector<Color>& window, const Image& shot) {
    size_t n = 0;
    for (size_t i = 0; i < window.size(); ++i) n += !Near(window[i], shot.data()[i]);
    return n;
}

class WindowedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = FindInPath("xvfb-run");
        if (!found) GTEST_SKIP() << "xvfb-run is not installed";
        xvfbRun_ = *found;
    }
    test::TempDir dir_;
    std::string xvfbRun_;
};

TEST_F(WindowedRunTest, CloseButtonEndsAWindowedRunCleanly) {
    WindowedRun run(dir_.path(), xvfbRun_, {"PEXIL_TEST_EXIT=close:60"});
    ASSERT_TRUE(run.started());
    const int exitCode = run.wait(std::chrono::seconds(60));
    pid_t mosaro = 0;
    std::string display;
    EXPECT_TRUE(run.readRun(mosaro, display)) << "the program did not start under the X server\n" << run.stderrText();
    EXPECT_EQ(exitCode, 0) << run.stderrText();
    EXPECT_TRUE(CompleteLog(run.log()));
}

TEST_F(WindowedRunTest, WindowShowsTheFrameThePrintScreenShotHolds) {
    // PrintScreen pressed at frame 10; the scripted close is only a
    // backstop: the test closes the window itself.
    WindowedRun run(dir_.path(), xvfbRun_, {"PEXIL_TEST_EXIT=close:30000", "PEXIL_TEST_KEYS=PrintScreen:10-11"});
    ASSERT_TRUE(run.started());

    std::optional<Image> shot;
    ASSERT_TRUE(WaitFor(run, std::chrono::seconds(60), [&] { return bool(shot = FirstScreenshot(dir_.path())); }))
        << "no screenshot\n"
        << run.log() << run.stderrText();
    pid_t mosaro = 0;
    std::string display;
    ASSERT_TRUE(run.readRun(mosaro, display));

    // The frame is the same every frame (no key changes it), so the window
    // shows what the shot holds, at most a frame later.
    std::optional<std::vector<Color>> window;
    size_t mismatches = size_t(kWidth) * kHeight;
    WaitFor(run, std::chrono::seconds(60), [&] {
        window = CaptureWindow(display);
        if (window) mismatches = Mismatches(*window, *shot);
        return window && mismatches == 0;
    });
    ASSERT_TRUE(window) << "no viewable " << kWidth << " x " << kHeight << " window on " << display;
    EXPECT_EQ(mismatches, 0u) << "pixels of the window unlike the screenshot";
    // Neither is blank: the background at the bottom corners, the map at the centre.
    EXPECT_TRUE(Near((*window)[size_t(kHeight - 1) * kWidth], kBackground));
    EXPECT_TRUE(Near((*window)[size_t(kHeight) * kWidth - 1], kBackground));
    EXPECT_FALSE(Near((*window)[size_t(280) * kWidth + 300], kBackground));

    ASSERT_EQ(kill(mosaro, SIGINT), 0);  // an exit request, whatever the exit mask
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << run.stderrText();
    EXPECT_TRUE(CompleteLog(run.log(), "System::Update() : ExitEvent System::Exit() called"));
}

}  // namespace
}  // namespace pex

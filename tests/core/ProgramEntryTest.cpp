#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/CommandLine.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/MessageBox.hpp"
#include "core/MessageBoxComponent.hpp"
#include "core/ProgramEntry.hpp"
#include "core/Window.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Arguments and the working directory.

TEST(CommandLine, KeepsTheArgumentsInOrder) {
    // A name that is not UTF-8 (Latin-1 "é") is kept for the system as it came.
    const char* argv[] = {"/opt/Mosaro", "データ.txt", "-x", "caf\xE9.txt"};
    CommandLine::SetProcessArguments(4, argv);
    CCommandLine line;
    EXPECT_EQ(line.getArguments(), (Array<String>{u"/opt/Mosaro", u"データ.txt", u"-x", u"caf\xDCE9.txt"}));
    EXPECT_EQ(FileSystem::ToNative(line.getArguments()[3]), argv[3]);
    CommandLine::SetProcessArguments(0, nullptr);
    EXPECT_TRUE(CCommandLine().getArguments().empty());
}

TEST(ProgramEntry, WorkingDirectoryMovesToTheExecutableOnlyForOneExistingArgument) {
    test::TempDir dir;
    test::ScopedWorkingDirectory cwd(dir.path());
    std::ofstream(dir.path() / "exists.txt") << "x";
    std::ofstream(dir.path() / "caf\xE9.txt") << "x";
    const fs::path start = dir.path();
    const fs::path exeFolder = fs::path(FileSystem::ToNative(FileSystem::ModulePath())).parent_path();
    struct Case {
        const char* what;
        Array<String> args;
        fs::path expected;
    };
    const Case cases[] = {
        {"no argument", {u"prog"}, start},
        {"one existing", {u"prog", u"exists.txt"}, exeFolder},
        {"one existing, named in bytes that are not UTF-8", {u"prog", u"caf\xDCE9.txt"}, exeFolder},
        {"one existing folder", {u"prog", dir.str()}, exeFolder},
        {"one missing", {u"prog", u"missing.txt"}, start},
        {"two arguments", {u"prog", u"exists.txt", u"exists.txt"}, start},
        {"empty", {}, start},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(start.c_str()), 0);
        ApplyWorkingDirectoryRule(c.args);
        EXPECT_EQ(fs::current_path(), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The shut-down pump.

int g_extraMessages = 0;
struct QuittingWindow : CWindow {
    void destroy() override {
        for (int i = 0; i < g_extraMessages; ++i) platform::PostWindowMessage(platform::WM_NULL, 0, 0);
        platform::PostQuitMessage(0);
    }
};

TEST(ProgramEntry, DrainLogsOneDotPerMessageUntilTheQuitMessage) {
    using F = EngineSeam::Factory;
    EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new QuittingWindow; }));
    for (int extra : {0, 2, 20}) {
        SCOPED_TRACE(extra);
        g_extraMessages = extra;
        platform::ResetMessagePump();
        platform::ScriptedEventSource none;
        platform::SetEventSource(&none);
        PexilEngine engine;
        test::LogCapture log;
        DrainWindowMessages();
        std::vector<String> texts;
        for (const auto& l : log.lines()) texts.push_back(l.text);
        std::vector<String> expected = {u"ウィンドウメッセージの終了を待機中です。"};
        // At most 16 turns.
        for (int i = 0; i < std::min(extra, 16); ++i) expected.push_back(u".");
        expected.push_back(u"ウィンドウ表示を終了しました。");
        EXPECT_EQ(texts, expected);
        platform::SetEventSource(nullptr);
    }
    platform::ResetMessagePump();
    EngineSeam::SetFactory(17, nullptr);
}

// ---------------------------------------------------------------------------
// A quit message that reaches the window loop while the application still
// runs: the application goes on using the engine (a message box, a log line)
// and is waited for before the engine goes. Run in a process of its own.

void ApplicationOutlivingAQuitMessage() {
    // The window loop takes the quit message in the turn that posts it; work
    // posted after that turn runs once the loop has been left.
    std::promise<void> posted, loopLeft;
    platform::PostToWindowThread([&] {
        platform::PostQuitMessage(0);
        posted.set_value();
    });
    posted.get_future().wait();
    platform::PostToWindowThread([&] { loopLeft.set_value(); });
    loopLeft.get_future().wait();
    const int32_t answer = PexilEngine::GetMessageBox()->show(u"題", u"本文", 0);
    Logger::Write(LogLevel::info, u"answer after the quit: " + CharacterSet::FromUTF8(std::to_string(answer)));
}

// The whole program in this process, then its end with the program's code.
[[noreturn]] void RunEngineOutlivedByTheApplication() {
    alarm(180);  // a window thread waiting for an application that waits for it ends here
    int code = 120;
    {
        test::TempDir dir;
        test::ScopedWorkingDirectory cwd(dir.path());
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        SetMessageBoxHandler([](const String&, const String&, uint32_t) { return 6; });
        char name[] = "pexil_tests";
        char* argv[] = {name, nullptr};
        code = RunEngine(1, argv, ApplicationOutlivingAQuitMessage);
    }
    std::fflush(nullptr);
    _exit(code);
}

TEST(ProgramEntryDeathTest, EarlyQuitMessageWaitsForTheApplication) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of a threaded one
    EXPECT_EXIT(RunEngineOutlivedByTheApplication(), ::testing::ExitedWithCode(0),
                "answer after the quit: 6(.|\n)*メインスレッドを終了しました。");
    GTEST_FLAG_SET(death_test_style, style);
}

// ---------------------------------------------------------------------------
// The program itself, started as a process on SDL's offscreen driver.

struct RunResult {
    int exitCode = -1000;  // -1000: did not end in time (killed)
    std::string log;       // the HTML log
};

fs::path MosaroPath() { return fs::read_symlink("/proc/self/exe").parent_path() / "Mosaro"; }

// Runs Mosaro in `dir` with the headless environment, `extra` variables
// taking precedence; with `interrupt`, sends SIGINT once the log shows the
// main thread running.
RunResult RunMosaro(const fs::path& dir, const std::vector<std::string>& extra, bool interrupt = false) {
    std::vector<std::string> env = extra;
    auto add = [&](const std::string& entry) {
        const std::string key = entry.substr(0, entry.find('=') + 1);
        for (const std::string& e : env)
            if (e.rfind(key, 0) == 0) return;
        env.push_back(entry);
    };
    for (const char* e : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PEXIL_MESSAGEBOX=log"}) add(e);
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(keep)) add(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    // "NAME=" leaves the variable out.
    for (auto& e : env)
        if (e.back() != '=') envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = MosaroPath().string();
    const std::string devnull = "/dev/null";

    RunResult result;
    // Standard error carries a copy of every log line as it is written.
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (dup2(err[1], 2) < 0) _exit(122);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        execve(exe.c_str(), argv, envp.data());
        _exit(121);
    }
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        return result;
    }
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string stderrText;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(err[0], buffer, sizeof buffer)) > 0) stderrText.append(buffer, size_t(n));
    };
    const fs::path logPath = dir / "Mosaro_log.html";
    auto readLog = [&] {
        std::ifstream in(logPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    bool interrupted = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        drain();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(err[0]);
            result.log = readLog();
            return result;
        }
        if (interrupt && !interrupted && stderrText.find("メインスレッドを開始しました。") != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(err[0]);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.log = readLog();
    return result;
}

using test::InOrder;

const std::string kSeparator = "<hr width=\"76%\">";

std::vector<std::string> NormalRun(const std::string& exitLine) {
    return {"エンジンの初期化が完了しました。",
            "メインスレッドを開始しました。",
            kSeparator,
            exitLine,
            kSeparator,
            "メインスレッドを終了しました。",
            "ウィンドウメッセージの終了を待機中です。",
            "ウィンドウ表示を終了しました。",
            "ウィンドウクラスの登録を解除しました。",
            "エンジンを終了しました。"};
}

TEST(ProgramProcess, CloseButtonEndsARunCleanly) {
    test::TempDir dir;
    const RunResult r = RunMosaro(dir.path(), {"PEXIL_TEST_EXIT=close:50"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(InOrder(r.log, NormalRun("System::Update() : ExitEvent CloseButton")));
}

TEST(ProgramProcess, EscapeEndsARunCleanly) {
    test::TempDir dir;
    const RunResult r = RunMosaro(dir.path(), {"PEXIL_TEST_EXIT=escape:50"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(InOrder(r.log, NormalRun("System::Update() : ExitEvent EscapeKey")));
}

TEST(ProgramProcess, InterruptEndsARunCleanly) {
    test::TempDir dir;
    const RunResult r = RunMosaro(dir.path(), {}, true);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(InOrder(r.log, NormalRun("System::Update() : ExitEvent System::Exit() called")));
}

// Without a display the window cannot be made: the run stops with SDL's
// reason instead of going on unseen on a driver that shows nothing.
TEST(ProgramProcess, NoDisplayFailsTheWindowWithSDLsReason) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* reason;
    };
    const Case cases[] = {
        {"no DISPLAY", {"SDL_VIDEODRIVER=", "DISPLAY="}, "DISPLAY is not set"},
        {"DISPLAY of nothing", {"SDL_VIDEODRIVER=", "DISPLAY=:8765"}, "DISPLAY=:8765"},
        {"unknown driver asked for", {"SDL_VIDEODRIVER=no-such-driver"}, "no-such-driver not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const RunResult r = RunMosaro(dir.path(), c.env);
        EXPECT_EQ(r.exitCode, 255);  // -1
        EXPECT_TRUE(InOrder(r.log, {"ウィンドウクラスを登録しました。", "<p class=\"error\">SDL: ", c.reason,
                                    "<p class=\"error\">ウィンドウの作成時にエラーが発生しました。",
                                    "<p class=\"error\">ウィンドウの初期化でエラーが発生しました。",
                                    "<p class=\"error\">エンジンの初期化に失敗したため、アプリケーションを終了します。",
                                    "エンジンを終了しました。"}));
        EXPECT_EQ(r.log.find("メインスレッドを開始しました。"), std::string::npos);
    }
}

}  // namespace
}  // namespace pex

// The box shown when the engine fails to start, seen from outside: Mosaro
// started without a sound device (so start-up fails) and with real boxes, the
// box program being a stand-in the test writes; and a box forked the way a
// library forks one. The box's text reaches standard error and the log; the box ends
// with the program, whether the user answers it, a stop signal closes it, or
// the program is killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"
#include "platform/process/Signals.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::InOrder;
using test::ReadFile;
using test::TestsFolder;

const std::string kText = "エンジンの初期化に失敗しました。詳細は生成されたログファイルを確認してください。";
const std::string kFailureLine = "エンジンの初期化に失敗したため、アプリケーションを終了します。";

// Waits for `ready` with a deadline that only ends a hang.
template <class Ready>
bool WaitUntil(Ready ready, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gone, or ended and waiting only to be reaped.
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');  // the command name may hold anything
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A folder where start-up fails for want of a sound device.
void PrepareFailingStart(const fs::path& dir) {
    fs::create_directories(dir / "Engine");
    std::ofstream(dir / "Engine" / "config.ini") << "[Window]\nbDisplaySplash = false\n[Sound]\nbIgnoreError = false\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A stand-in for the box program, found first on PATH: it records its
// arguments and its process id in "box.txt" (whole, by a rename), then shows
// its box until it is ended, or answers at once.
void WriteStandInBoxProgram(const fs::path& dir, bool answers) {
    fs::create_directories(dir / "bin");
    const fs::path program = dir / "bin" / "zenity";
    const std::string record = (dir / "box.txt").string();
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo $$ > '" << record << ".tmp'\n"
                           << "printf '%s\\n' \"$@\" >> '" << record << ".tmp'\n"
                           << "mv '" << record << ".tmp' '" << record << "'\n"
                           << (answers ? "exit 0\n" : "exec /bin/sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
}

TEST(InitErrorBox, TheBoxProgramShowsTheTextAndEndsWithTheRun) {
    struct Case {
        const char* what;
        bool answers;  // the user presses OK at once
        int signal;    // sent to the program while the box is up
        int exitCode;
        const char* logLine;
    };
    const Case cases[] = {
        {"answered", true, 0, 255, nullptr},
        {"SIGTERM", false, SIGTERM, 255, "SIGTERM を受け取りました。アプリケーションを終了します。"},
        {"SIGINT", false, SIGINT, 255, "SIGINT を受け取りました。アプリケーションを終了します。"},
        {"SIGHUP", false, SIGHUP, 255, "SIGHUP を受け取りました。アプリケーションを終了します。"},
        {"killed", false, SIGKILL, -SIGKILL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        PrepareFailingStart(dir.path());
        WriteStandInBoxProgram(dir.path(), c.answers);
        Child run(TestsFolder() / "Mosaro", {}, dir.path(),
                  {"SDL_AUDIODRIVER=no-such-driver", "PEXIL_MESSAGEBOX=screen",
                   "PATH=" + (dir.path() / "bin").string() + ":/usr/bin:/bin"});
        const fs::path record = dir.path() / "box.txt";
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); })) << run.stderrText();
        const std::vector<std::string> lines = Lines(ReadFile(record));
        ASSERT_FALSE(lines.empty());
        const pid_t box = pid_t(std::stol(lines[0]));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
                  (std::vector<std::string>{"--info", "--no-markup", "--title=Pexil 初期化エラー", "--text=" + kText}));

        if (c.signal != 0) run.signal(c.signal);
        EXPECT_EQ(run.wait(), c.exitCode);
        EXPECT_TRUE(WaitUntil([&] { return Ended(box); })) << "the box outlived the program";
        if (!Ended(box)) kill(box, SIGKILL);

        EXPECT_NE(run.stderrText().find("[error]Pexil 初期化エラー: " + kText), std::string::npos) << run.stderrText();
        const std::string log = ReadFile(dir.path() / "Mosaro_log.html");
        EXPECT_TRUE(InOrder(log, {kFailureLine, "<p class=\"error\">Pexil 初期化エラー: " + kText}));
        if (c.exitCode == 255) {
            std::vector<std::string> ending = {"Pexil 初期化エラー: " + kText};
            if (c.logLine) ending.push_back(c.logLine);
            ending.push_back("エンジンを終了しました。");
            ending.push_back("</body>\n</html>");
            EXPECT_TRUE(InOrder(log, ending));
        }
    }
}

// Run only as the child of the test below: a box shown the way a library
// shows one from a process of its own (a plain fork, then a wait that goes on
// through signals), tied to the run.
TEST(ForkedBox, DISABLED_ChildWaitingForABoxItForked) {
    platform::PrepareProcess();
    pid_t box = -1;
    int status = 0;
    {
        platform::StopEndsForkedChild tie;
        box = fork();
        if (box == 0) {
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(box, 0);
        std::fprintf(stderr, "box %d\n", int(box));
        while (waitpid(box, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::fprintf(stderr, "box ended; stop signal %d\n", platform::TakeStopSignal());
}

// The box of a library's own process ends with the run too: a stop signal
// closes it at once (also one that comes before the box has its process
// group), and it does not outlive a killed program.
TEST(ForkedBox, ABoxForkedByALibraryEndsWithTheRun) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        Child run(TestsFolder() / "pexil_tests",
                  {"--gtest_filter=ForkedBox.DISABLED_ChildWaitingForABoxItForked", "--gtest_also_run_disabled_tests"},
                  dir.path());
        std::string text;
        ASSERT_TRUE(WaitUntil([&] {
            text = run.stderrText();
            const size_t at = text.find("box ");
            return at != std::string::npos && text.find('\n', at) != std::string::npos;
        })) << text;
        const pid_t box = pid_t(std::stol(text.substr(text.find("box ") + 4)));
        run.signal(sig);
        if (sig == SIGKILL) {
            EXPECT_EQ(run.wait(), -SIGKILL);
        } else {
            EXPECT_EQ(run.wait(), 0) << run.stderrText();
            EXPECT_NE(run.stderrText().find("box ended; stop signal " + std::to_string(sig)), std::string::npos)
                << run.stderrText();
        }
        EXPECT_TRUE(WaitUntil([&] { return Ended(box); })) << "the box outlived the program";
        if (!Ended(box)) kill(box, SIGKILL);
    }
}

}  // namespace
}  // namespace pex

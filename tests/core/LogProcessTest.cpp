// The log and the stop signals, seen from outside: programs started as
// processes on SDL's offscreen driver, killed, stopped by signals and run
// side by side in one folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"
#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/ProgramEntry.hpp"
#include "core/System.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::InOrder;
using test::ReadFile;
using test::TestsFolder;

// The texts of the "[level]text" lines of standard error, HTML-escaped as the
// log writes them.
std::vector<std::string> LoggedTexts(const std::string& stderrText) {
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < stderrText.size()) {
        size_t end = stderrText.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = stderrText.substr(at, end - at);
        at = end + 1;
        const size_t close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        const String escaped = HtmlEscape(CharacterSet::FromUTF8(line.substr(close + 1)));
        texts.push_back(CharacterSet::ToUTF8(escaped));
    }
    return texts;
}

::testing::AssertionResult OneWholeLog(const std::string& log) {
    if (log.rfind("\xEF\xBB\xBF<!DOCTYPE html>", 0) != 0) return ::testing::AssertionFailure() << "no head";
    if (log.find("<!DOCTYPE", 4) != std::string::npos) return ::testing::AssertionFailure() << "two heads";
    if (!log.ends_with("</body>\n</html>")) return ::testing::AssertionFailure() << "not closed";
    return ::testing::AssertionSuccess();
}

const std::string kMainStarted = "メインスレッドを開始しました。";

TEST(LogProcess, LinesOnStandardErrorBeforeAKillAreInTheLog) {
    test::TempDir dir;
    Child run(TestsFolder() / "Mosaro", {}, dir.path());
    ASSERT_TRUE(run.waitFor(kMainStarted)) << run.stderrText();
    // Each line is copied to standard error just before it is written to the
    // file, unbuffered: the file soon holds every line seen there, while the
    // program goes on running (a buffered file would hold them only at its
    // close, which a kill never reaches).
    const std::vector<std::string> texts = LoggedTexts(run.stderrText());
    ASSERT_GE(texts.size(), 10u);
    const auto allInFile = [&] {
        const std::string log = ReadFile(dir.path() / "Mosaro_log.html");
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return log.find(text) != std::string::npos; });
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!allInFile() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait(), -SIGKILL);

    const std::string log = ReadFile(dir.path() / "Mosaro_log.html");
    EXPECT_TRUE(log.rfind("\xEF\xBB\xBF<!DOCTYPE html>", 0) == 0);
    for (const std::string& text : texts) EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST(LogProcess, SecondInstanceInTheSameFolderWritesItsOwnLog) {
    test::TempDir dir;
    Child first(TestsFolder() / "Mosaro", {}, dir.path());
    ASSERT_TRUE(first.waitFor(kMainStarted)) << first.stderrText();
    {
        Child second(TestsFolder() / "Mosaro", {}, dir.path(), {"PEXIL_TEST_EXIT=close:30"});
        EXPECT_EQ(second.wait(), 0) << second.stderrText();
        EXPECT_NE(second.stderrText().find("[warning]ログファイル \"Mosaro_log.html\" は別のインスタンスが使用中のため、"
                                           "\"Mosaro_log_2.html\" に書き込みます。\n"),
                  std::string::npos)
            << second.stderrText();
    }
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.stderrText();

    const std::string log = ReadFile(dir.path() / "Mosaro_log.html");
    const std::string log2 = ReadFile(dir.path() / "Mosaro_log_2.html");
    EXPECT_TRUE(OneWholeLog(log));
    EXPECT_TRUE(OneWholeLog(log2));
    EXPECT_TRUE(InOrder(log, {kMainStarted, "SIGTERM を受け取りました。アプリケーションを終了します。",
                              "メインスレッドを終了しました。"}));
    EXPECT_EQ(log.find("ExitEvent CloseButton"), std::string::npos);
    EXPECT_TRUE(InOrder(log2, {kMainStarted, "System::Update() : ExitEvent CloseButton", "メインスレッドを終了しました。"}));
    EXPECT_FALSE(fs::exists(dir.path() / "Mosaro_log_3.html"));
}

// Run only as the child of the test below: an application that no window
// event can end.
TEST(ProgramSignals, DISABLED_ChildThatIgnoresEveryWindowEvent) {
    char name[] = "pexil_tests";
    char* argv[] = {name, nullptr};
    const int code = RunEngine(1, argv, [] {
        PexilEngine::GetSystem()->setExitEvent(0);
        Logger::WriteLiteral(LogLevel::app, u"every window event ignored");
        while (System::Update()) {
        }
    });
    platform::ClearWindowThread();  // this thread served as the window thread
    EXPECT_EQ(code, 0);
}

TEST(ProgramSignals, TermAndIntEndARunWhateverTheExitMask) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        Child run(TestsFolder() / "pexil_tests",
                  {"--gtest_filter=ProgramSignals.DISABLED_ChildThatIgnoresEveryWindowEvent",
                   "--gtest_also_run_disabled_tests"},
                  dir.path());
        ASSERT_TRUE(run.waitFor("[app]every window event ignored")) << run.stderrText();
        run.signal(sig);
        EXPECT_EQ(run.wait(), 0) << run.stderrText();
        const std::string log = ReadFile(dir.path() / "pexil_tests_log.html");
        EXPECT_TRUE(OneWholeLog(log));
        EXPECT_TRUE(InOrder(log, {std::string(sig == SIGTERM ? "SIGTERM" : "SIGINT") + " を受け取りました。",
                                  "System::Update() : ExitEvent System::Exit() called", "メインスレッドを終了しました。",
                                  "エンジンを終了しました。"}));
    }
}

}  // namespace
}  // namespace pex

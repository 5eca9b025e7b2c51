#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "XServer.hpp"
#include "core/CharacterSet.hpp"
#include "core/Dialog.hpp"
#include "core/FileSystem.hpp"
#include "core/MessageBox.hpp"
#include "core/MessageBoxComponent.hpp"
#include "core/Notifier.hpp"
#include "platform/dialog/Dialog.hpp"
#include "platform/process/ProgramPath.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {
namespace {

TEST(Mailbox, PostCompleteAndResult) {
    CNotifier n;
    EXPECT_EQ(n.getRequest(), WindowRequestKind::None);
    n.post(WindowRequestKind::ChooseColor);
    EXPECT_EQ(n.getRequest(), WindowRequestKind::ChooseColor);
    EXPECT_FALSE(n.getResult().has_value());
    n.complete(42);
    EXPECT_EQ(n.getRequest(), WindowRequestKind::None);
    ASSERT_TRUE(n.getResult().has_value());
    EXPECT_EQ(*n.getResult(), 42);
    // A new request starts without the old answer.
    n.post(WindowRequestKind::MessageBox);
    EXPECT_FALSE(n.getResult().has_value());
    n.complete(0);
    EXPECT_EQ(*n.getResult(), 0);
}

// The window thread may answer at any instant after a request becomes
// visible, even before post() has returned: that answer is kept.
void AnswerAtOnce() { CNotifier().complete(7); }

TEST(Mailbox, AnAnswerGivenWhilePostRunsIsKept) {
    CNotifier n;
    NotifierSeam::SetOnRequestVisible(AnswerAtOnce);
    n.post(WindowRequestKind::MessageBox);
    NotifierSeam::SetOnRequestVisible(nullptr);
    EXPECT_EQ(n.getRequest(), WindowRequestKind::None);
    const Optional<int32_t> result = n.getResult();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    n.complete(0);
}

// A message box asked for on the window thread cannot wait for that thread's
// next turn: it is served at once.
TEST(Mailbox, TheWindowThreadServesItsOwnMessageBox) {
    SetMessageBoxHandler([](const String&, const String&, uint32_t) { return 6; });
    PexilEngine engine;
    std::atomic<int32_t> answer{-1};
    std::atomic<bool> done{false};
    std::thread windowThread([&] {
        platform::SetWindowThread();
        answer = PexilEngine::GetMessageBox()->show(u"題", u"本文", 0);
        done = true;
    });
    // A thread that waits for its own next turn never answers: the deadline
    // only ends that hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool answeredAtOnce = done;
    if (!answeredAtOnce) ServiceWindowRequest();  // free the waiting thread so the test can end
    windowThread.join();
    platform::ClearWindowThread();
    SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(answeredAtOnce);
    EXPECT_EQ(answer.load(), 6);
}

// Records which run operations the window thread was asked for.
std::vector<std::string> g_runs;
struct RecDialog : IPexilDialog {
    bool init() override { return true; }
    void runOpenFile() override { g_runs.push_back("open"); }
    Optional<FilePath> openFile(const String&, const String&, const FilePath&) override { return none; }
    void runSaveFile() override { g_runs.push_back("save"); }
    Optional<FilePath> saveFile(const String&, const String&, const FilePath&) override { return none; }
    int32_t runChooseColor() override { return g_runs.push_back("color"), 99; }
    Optional<Color> chooseColor() override { return none; }
    void runSelectFolder() override { g_runs.push_back("folder"); }
    Optional<FilePath> selectFolder(const FilePath&) override { return none; }
    void runChooseFont() override { g_runs.push_back("font"); }
    Optional<FontChoice> chooseFont() override { return none; }
};

TEST(Mailbox, ServiceRunsOneRequestOfEachKind) {
    using F = EngineSeam::Factory;
    EngineSeam::SetFactory(22, F([]() -> IPexilComponent* { return new RecDialog; }));
    SetMessageBoxHandler([](const String&, const String&, uint32_t) { return 6; });
    {
        PexilEngine engine;
        IPexilNotifier* n = PexilEngine::GetNotifier();
        struct Case {
            int32_t kind;
            const char* run;  // null: nothing runs
            int32_t result;
        };
        const Case cases[] = {
            {1, nullptr, 6}, {2, "open", 0}, {3, "save", 0}, {4, "color", 0},
            {5, "folder", 0}, {6, "font", 0}, {9, nullptr, 0},
        };
        for (const Case& c : cases) {
            g_runs.clear();
            n->post(WindowRequestKind(c.kind));
            ServiceWindowRequest();
            EXPECT_EQ(g_runs, c.run ? std::vector<std::string>{c.run} : std::vector<std::string>{}) << c.kind;
            ASSERT_TRUE(n->getResult().has_value()) << c.kind;
            EXPECT_EQ(*n->getResult(), c.result) << c.kind;
        }
        // Nothing pending: no completion, the last result stays.
        n->post(WindowRequestKind::MessageBox);
        n->complete(5);
        ServiceWindowRequest();
        EXPECT_EQ(*n->getResult(), 5);
    }
    SetMessageBoxHandler(nullptr);
    EngineSeam::SetFactory(22, nullptr);
}

// The window thread of these tests: serves the mailbox every millisecond.
class WindowThreadLoop : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<PexilEngine>();
        loop_ = std::thread([this] {
            windowThread_ = std::this_thread::get_id();
            while (!stop_) {
                ServiceWindowRequest();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        loop_.join();
        engine_.reset();
        SetMessageBoxHandler(nullptr);
        platform::SetDialogRunner(nullptr);
    }
    std::unique_ptr<PexilEngine> engine_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::thread::id windowThread_;
};

TEST_F(WindowThreadLoop, MessageBoxRunsOnTheWindowThreadAndAnswersEachRequest) {
    std::mutex m;
    std::vector<std::string> seen;
    bool onWindowThread = true;
    int32_t answer = 7;
    SetMessageBoxHandler([&](const String& text, const String& title, uint32_t flags) {
        std::lock_guard lock(m);
        onWindowThread = onWindowThread && std::this_thread::get_id() == windowThread_;
        seen.push_back(CharacterSet::ToUTF8(title) + "|" + CharacterSet::ToUTF8(text) + "|" + std::to_string(flags));
        return answer;
    });
    IPexilMessageBox* box = PexilEngine::GetMessageBox();
    EXPECT_EQ(box->show(u"題", u"本文", 0x34), 7);
    answer = 2;
    EXPECT_EQ(box->show(u"t", u"x", 1), 2);
    // Many quick requests: every answer belongs to its own request.
    for (int i = 0; i < 20; ++i) {
        {
            std::lock_guard lock(m);
            answer = 100 + i;
        }
        EXPECT_EQ(box->show(u"t", u"x", 0), 100 + i);
    }
    std::lock_guard lock(m);
    EXPECT_TRUE(onWindowThread);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "題|本文|52");
    EXPECT_EQ(seen[1], "t|x|1");
}

TEST_F(WindowThreadLoop, FileDialogsPassTheirArgumentsAsAVector) {
    std::vector<std::vector<std::string>> calls;
    std::optional<std::string> reply;
    platform::SetDialogRunner([&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return reply;
    });
    test::TempDir dir;
    IPexilDialog* d = PexilEngine::GetDialog();

    reply = (dir.path() / "chosen.png").string();
    const auto opened = d->openFile(u"開く", u"Images\n*.png;*.jpg\nAll files\n*.*", dir.str());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, dir / u"chosen.png");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expectedOpen = {
        "zenity", "--file-selection", "--title=開く", "--filename=" + dir.path().string() + "/",
        "--file-filter=Images | *.png *.jpg", "--file-filter=All files | *.*"};
    EXPECT_EQ(calls[0], expectedOpen);

    // Saving under a new name is allowed; an existing one is confirmed by the dialog.
    reply = (dir.path() / "new name; $(rm -rf x).txt").string();
    const auto saved = d->saveFile(u"保存", u"Text\n*.txt", dir.str());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, dir / u"new name; $(rm -rf x).txt");
    EXPECT_EQ(calls[1][2], "--save");
    EXPECT_EQ(calls[1][3], "--confirm-overwrite");

    // A chosen name that is not UTF-8 (Latin-1 "é") reaches the caller as
    // the bytes the dialog gave, and so does a chosen folder.
    reply = (dir.path() / "caf\xE9.txt").string();
    const auto latin = d->openFile(u"", u"", u"");
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(FileSystem::ToNative(*latin), *reply);
    reply = (dir.path() / "lat\xE9n").string();
    const auto latinFolder = d->selectFolder(u"");
    ASSERT_TRUE(latinFolder.has_value());
    EXPECT_EQ(FileSystem::ToNative(*latinFolder), *reply);

    reply.reset();
    EXPECT_FALSE(d->openFile(u"", u"", u"").has_value());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"zenity", "--file-selection"}));

    reply = dir.path().string();
    const auto folder = d->selectFolder(dir.str());
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, dir.str());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"zenity", "--file-selection", "--directory",
                                                      "--filename=" + dir.path().string() + "/"}));

    EXPECT_FALSE(d->chooseFont().has_value());
}

TEST_F(WindowThreadLoop, ColourChoiceAndItsCancellation) {
    std::optional<std::string> reply = "rgb(255,128,0)";
    std::vector<std::string> argv;
    platform::SetDialogRunner([&](const std::vector<std::string>& a) {
        argv = a;
        return reply;
    });
    IPexilDialog* d = PexilEngine::GetDialog();
    const auto c = d->chooseColor();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, Color(255, 128, 0, 255));
    // The dialog starts at the initial colour, black.
    EXPECT_EQ(argv, (std::vector<std::string>{"zenity", "--color-selection", "--color=rgb(0,0,0)"}));
    // The window thread's answer: a COLORREF (red low) with alpha set.
    EXPECT_EQ(uint32_t(d->runChooseColor()), 0xFF0080FFu);
    reply.reset();
    EXPECT_FALSE(d->chooseColor().has_value());  // cancelling clears the earlier colour
    EXPECT_EQ(d->runChooseColor(), 0);
}

TEST(DialogColour, ParsesWhatTheDialogPrints) {
    EXPECT_EQ(platform::ParseDialogColor("rgb(1,2,3)"), 0x010203u);
    EXPECT_EQ(platform::ParseDialogColor("rgba(255,0,16,0.5)"), 0xFF0010u);
    EXPECT_EQ(platform::ParseDialogColor("#a0B0c0"), 0xA0B0C0u);
    EXPECT_FALSE(platform::ParseDialogColor("rgb(256,0,0)").has_value());
    EXPECT_FALSE(platform::ParseDialogColor("rgb(1,2,3)x").has_value());
    EXPECT_FALSE(platform::ParseDialogColor("#12345").has_value());
    EXPECT_FALSE(platform::ParseDialogColor("").has_value());
}

TEST(DialogProgram, MissingProgramIsACancel) {
    EXPECT_FALSE(platform::RunDialogProgram({"pexil-no-such-dialog-program"}).has_value());
    EXPECT_FALSE(platform::RunDialogProgram({}).has_value());
    // A program's output comes back without its line break; a failing exit is a cancel.
    EXPECT_EQ(platform::RunDialogProgram({"echo", "a b"}), "a b");
    EXPECT_FALSE(platform::RunDialogProgram({"false"}).has_value());
}

// A program planted in the working directory is never started, whatever
// PATH says about it; one in an absolute folder of PATH is.
TEST(DialogProgram, OnlyFromAnAbsoluteFolderOfPath) {
    test::TempDir dir;
    const std::filesystem::path planted = dir.path() / "bin" / "pexil-planted-dialog";
    std::filesystem::create_directories(planted.parent_path());
    {
        std::ofstream script(planted);
        script << "#!/bin/sh\necho planted\n";
    }
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    const test::ScopedWorkingDirectory cwd(planted.parent_path());
    ASSERT_TRUE(cwd.entered());
    for (const char* path : {":/usr/bin:/bin", ".:/usr/bin", "bin:/usr/bin", "../bin", "/usr/bin::/bin"}) {
        test::ScopedEnv env("PATH", path);
        EXPECT_FALSE(platform::RunDialogProgram({"pexil-planted-dialog"}).has_value()) << path;
        EXPECT_EQ(platform::FindProgram("pexil-planted-dialog"), "") << path;
    }
    {
        test::ScopedEnv env("PATH", ("/nonexistent:" + planted.parent_path().string()).c_str());
        EXPECT_EQ(platform::RunDialogProgram({"pexil-planted-dialog"}), "planted");
        EXPECT_EQ(platform::FindProgram("pexil-planted-dialog"), planted.string());
    }
}

}  // namespace
}  // namespace pex

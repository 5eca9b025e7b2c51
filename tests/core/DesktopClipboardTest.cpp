#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessUtil.hpp"
#include "TestUtil.hpp"
#include "XServer.hpp"
#include "core/CharacterSet.hpp"
#include "core/Clipboard.hpp"
#include "core/FileSystem.hpp"
#include "platform/window/Clipboard.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/X11Selection.hpp"

namespace pex {
namespace {

using namespace std::chrono_literals;

// xclip on the test's display, its input from a file and its output into
// one; killed when the object goes while it still runs.
class Xclip {
public:
    Xclip(std::vector<std::string> args, const std::string& in, const std::string& out) {
        args.insert(args.begin(), "xclip");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
            const int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (i < 0 || o < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0) _exit(120);
            execvp("xclip", argv.data());
            _exit(121);
        }
    }
    ~Xclip() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Its exit code once it ended, serving the clipboard meanwhile as the
    // window thread's loop does (SDL answers for its own window while its
    // events are read); -1 when it did not end before a deadline that only
    // ends a hang.
    int finish() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            platform::WindowMessage m;
            while (platform::PeekWindowMessage(m)) {
            }
            platform::WaitForWindowMessages(5);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

bool HaveXclip() { return system("command -v xclip > /dev/null 2>&1") == 0; }

// The clipboard on an X server of the test's own, shared with xclip. The
// test's thread makes the SDL calls, as the window thread does.
class DesktopClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace();
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not installed";
        if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
        display_.emplace("DISPLAY", server_->display().c_str());
        driver_.emplace("SDL_VIDEODRIVER", "x11");
        std::string error;
        ASSERT_TRUE(platform::StartVideo(error)) << error;
        started_ = true;
        ASSERT_TRUE(platform::SelectionAvailable());
    }
    void TearDown() override {
        if (started_) platform::StopVideo();
        platform::ResetMessagePump();
        driver_.reset();
        display_.reset();
        server_.reset();
    }

    // Waits until another program's offer shows on the clipboard.
    bool waitForContent(ClipboardContent kind) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (clipboard_.getContentType() != kind) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::optional<test::VirtualX> server_;
    std::optional<test::ScopedEnv> display_, driver_;
    bool started_ = false;
    CClipboard clipboard_;
    test::TempDir dir_;
};

Image Sample() {
    Image image(3, 2);
    const Color colors[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                            {12, 34, 56, 255}, {200, 100, 50, 255}, {1, 2, 3, 255}};
    for (uint32_t i = 0; i < 6; ++i) image(i % 3, i / 3) = colors[i];
    return image;
}

// Noise, so that its PNG is large: more than a megabyte comes from xclip in
// pieces.
Image Noise(uint32_t side) {
    Image image(side, side);
    uint32_t state = 12345;
    for (Color& c : image.pixels()) {
        state = state * 1664525u + 1013904223u;
        c = Color(uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), 255);
    }
    return image;
}

TEST_F(DesktopClipboard, ImagesBothWays) {
    for (const Image& image : {Noise(700), Sample()}) {
        SCOPED_TRACE(image.width());
        const std::string png = (dir_.path() / "in.png").string();
        ASSERT_TRUE(image.save(CharacterSet::FromUTF8(png)));
        {
            // Another program copies an image.
            Xclip owner({"-quiet", "-selection", "clipboard", "-t", "image/png", "-i"}, png, "");
            ASSERT_TRUE(waitForContent(ClipboardContent::Image));
            EXPECT_EQ(clipboard_.getImage(), image);
            EXPECT_EQ(clipboard_.getText(), u"");
            EXPECT_TRUE(clipboard_.getFilePaths().empty());
        }

        // We copy one (its alpha dropped); another program pastes it.
        Image ours = image;
        ours(1, 1).a = 7;
        clipboard_.setImage(ours);
        EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Image);
        const std::string out = (dir_.path() / "out.png").string();
        Xclip paste({"-o", "-selection", "clipboard", "-t", "image/png"}, "", out);
        ASSERT_EQ(paste.finish(), 0);
        EXPECT_EQ(Image(CharacterSet::FromUTF8(out)), image);
        clipboard_.clear();
    }

    // Text set afterwards replaces it for everyone. SDL claims the clipboard
    // on its own connection, which the program syncs through its main
    // window; this test has none, so it waits for the claim to show.
    clipboard_.setText(u"テキスト");
    EXPECT_TRUE(waitForContent(ClipboardContent::Text));
    EXPECT_TRUE(clipboard_.getImage().isEmpty());
    Xclip refused({"-o", "-selection", "clipboard", "-t", "image/png"}, "", "");
    EXPECT_GT(refused.finish(), 0);

    clipboard_.clear();
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Empty);
}

TEST_F(DesktopClipboard, OwnerThatNeverAnswersIsNotWaitedForLong) {
    test::SilentSelectionOwner owner(server_->display());
    ASSERT_TRUE(owner.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Empty);
    EXPECT_TRUE(clipboard_.getImage().isEmpty());
    EXPECT_TRUE(clipboard_.getFilePaths().empty());
    // A hang would stop here; each question waits a bounded time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(DesktopClipboard, FileListsBothWays) {
    // A file manager copies files: a name with a space, one in Japanese, a
    // comment line and a file on another host, which is not ours.
    const std::string list = (dir_.path() / "list").string();
    std::ofstream(list) << "# copied\r\nfile://" << dir_.path().string() << "/a%20b.txt\r\nfile:///tmp/"
                        << "%E6%97%A5%E6%9C%AC.txt\r\nfile://elsewhere/c.txt\r\n";
    {
        Xclip owner({"-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i"}, list, "");
        ASSERT_TRUE(waitForContent(ClipboardContent::FilePaths));
        const Array<FilePath> expected = {dir_ / u"a b.txt", u"/tmp/日本.txt"};
        EXPECT_EQ(clipboard_.getFilePaths(), expected);
        EXPECT_TRUE(clipboard_.getImage().isEmpty());
    }

    // Ours are pasted in a file manager's form.
    const std::vector<std::string> paths = {dir_.path().string() + "/x y%.txt", "/tmp/日本/z"};
    ASSERT_TRUE(platform::SetClipboardFiles(paths));
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::FilePaths);
    // A requestor that is gone before the answer harms nobody.
    ASSERT_TRUE(test::AskForSelectionFromNoWindow(server_->display(), "text/uri-list"));
    const std::string out = (dir_.path() / "out").string();
    Xclip paste({"-o", "-selection", "clipboard", "-t", "text/uri-list"}, "", out);
    ASSERT_EQ(paste.finish(), 0);
    const std::string pasted = test::ReadFile(out);
    EXPECT_NE(pasted.find("/x%20y%25.txt\r\n"), std::string::npos) << pasted;
    EXPECT_EQ(platform::PathsFromUriList(pasted), paths);
    clipboard_.clear();
}

}  // namespace
}  // namespace pex

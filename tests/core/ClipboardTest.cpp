/*
 * Exercises the clipboard and the drag-and-drop queue through the window layer's own entry points.
 * Images and file lists need no display, while text has to be served by the thread registered as
 * the window thread, so the text tests run that thread's queue themselves. Clipboard content is
 * process-wide: a list set with a platform function shows up in a separate clipboard object, and
 * the fixtures clear it around each test. Drops go in through onDropFiles with the cursor taken
 * from the shared input state, pile up in order, and leave all at once through takeFilePaths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/Clipboard.hpp"
#include "core/Dragdrop.hpp"
#include "core/FileSystem.hpp"
#include "core/Window.hpp"
#include "platform/window/Clipboard.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/Messages.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {
namespace {

// ---------------------------------------------------------------------------
// Clipboard: bitmaps and file lists live in the process, so these run without
// a display.

class ClipboardStore : public ::testing::Test {
protected:
    // Content outlives the clipboard object, so it is cleared before as well as after: a test must
    // not start with what an earlier one left.
    void SetUp() override { clipboard_.clear(); }
    void TearDown() override { clipboard_.clear(); }
    CClipboard clipboard_;
};

TEST_F(ClipboardStore, ImageRoundTripDropsAlpha) {
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Empty);
    EXPECT_TRUE(clipboard_.getImage().isEmpty());

    // Alphas 255, 0, 128 and 78 must all come back as 255 with the colour bytes untouched. The
    // pixel with alpha 0 shows that colour is neither blended nor multiplied by alpha on the way,
    // since its green of 255 survives.
    Image image(2, 2);
    image(0, 0) = Color(255, 0, 0, 255);
    image(1, 0) = Color(0, 255, 0, 0);
    image(0, 1) = Color(0, 0, 255, 128);
    image(1, 1) = Color(12, 34, 56, 78);
    clipboard_.setImage(image);
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Image);

    const Image back = clipboard_.getImage();
    ASSERT_EQ(back.width(), 2u);
    ASSERT_EQ(back.height(), 2u);
    EXPECT_EQ(back(0, 0), Color(255, 0, 0, 255));
    EXPECT_EQ(back(1, 0), Color(0, 255, 0, 255));
    EXPECT_EQ(back(0, 1), Color(0, 0, 255, 255));
    EXPECT_EQ(back(1, 1), Color(12, 34, 56, 255));

    // An empty image leaves the clipboard as it was.
    clipboard_.setImage(Image());
    // Compared with the image read back, not with the one set, because the stored copy has already
    // lost its alpha.
    EXPECT_EQ(clipboard_.getImage(), back);

    clipboard_.clear();
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Empty);
    EXPECT_TRUE(clipboard_.getImage().isEmpty());
}

// Only a.txt and folder exist on disk; the long name (405 characters below the temporary
// directory) and the Latin-1 name are never created, so a listed path need not exist.
TEST_F(ClipboardStore, FilePathsAreFullAndWhole) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    std::ofstream(dir.path() / "a.txt") << "x";
    // Longer than the 260 characters of a classic path buffer.
    const std::string longName = (dir.path() / (std::string(200, 'b') + "/" + std::string(200, 'c') + ".png")).string();
    // A name that is not UTF-8 (Latin-1 "é") comes back as the same bytes.
    ASSERT_TRUE(platform::SetClipboardFiles({(dir.path() / "a.txt").string(), (dir.path() / "folder").string(),
                                             (dir.path() / "folder/../a.txt").string(), longName,
                                             (dir.path() / "caf\xE9.txt").string()}));
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::FilePaths);

    // Order and duplicates are kept: five entries go in and five come out, although the first and
    // third name the same file once "folder/.." is resolved. An existing directory gains a
    // trailing slash, which is how callers tell it from a file.
    const Array<FilePath> paths = clipboard_.getFilePaths();
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], dir / u"a.txt");
    EXPECT_EQ(paths[1], dir / u"folder/");
    EXPECT_EQ(paths[2], dir / u"a.txt");
    EXPECT_EQ(paths[3], FileSystem::FromNative(longName));
    // Checked as native bytes, since the point is that the single byte E9 survives the trip
    // through String and back.
    EXPECT_EQ(FileSystem::ToNative(paths[4]), (dir.path() / "caf\xE9.txt").string());

    // Setting an image replaces the file list.
    clipboard_.setImage(Image(1, 1, Color(1, 2, 3)));
    EXPECT_EQ(clipboard_.getContentType(), ClipboardContent::Image);
    // Asking for the kind that is not held gives an empty result, not an error.
    EXPECT_TRUE(clipboard_.getFilePaths().empty());
}

// Text goes through SDL on the window thread. The test's own thread plays the
// window thread and serves the work the clipboard, called from a second
// thread as the application's main thread would, routes to it.
class ClipboardText : public ::testing::Test {
protected:
    // The driver variable has to be set before StartVideo, as SDL picks its driver when video
    // starts. The old value is copied into a string because setenv may invalidate the pointer
    // getenv returned. The calling thread is registered last, once video runs.
    void SetUp() override {
        if (const char* v = getenv("SDL_VIDEODRIVER")) saved_ = v;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        ASSERT_TRUE(platform::StartVideo(error)) << error;
        started_ = true;
        platform::SetWindowThread();
    }
    // Runs even when the assertion in SetUp failed, so started_ decides whether there is video to
    // stop. An unset variable and an empty one are different states, hence the optional: the first
    // is unset again, the second restored.
    void TearDown() override {
        platform::ClearWindowThread();
        if (started_) platform::StopVideo();
        if (saved_)
            setenv("SDL_VIDEODRIVER", saved_->c_str(), 1);
        else
            unsetenv("SDL_VIDEODRIVER");
    }

    // Runs fn on a main thread of its own while this thread serves the
    // window thread's queue.
    template <class Fn>
    void onMainThread(Fn fn) {
        // Set after fn returns and read by the serving loop, so it must be atomic. An ASSERT
        // inside fn leaves only fn, and the flag is still set.
        std::atomic<bool> done{false};
        std::thread main([&] {
            EXPECT_FALSE(platform::IsWindowThread());
            fn();
            done = true;
        });
        // Joining at once would leave the queue unserved while fn still needs answers from this
        // thread, so the loop serves until fn has finished.
        while (!done) {
            platform::RunQueuedWindowWork();
            std::this_thread::yield();
        }
        main.join();
        // Work queued between the loop's last pass and the end of fn is still pending here; one
        // more pass keeps it from leaking into the next test.
        platform::RunQueuedWindowWork();
    }

    std::optional<std::string> saved_;
    bool started_ = false;
};

TEST_F(ClipboardText, RoundTripThroughTheWindowThread) {
    onMainThread([] {
        CClipboard clipboard;
        clipboard.init();
        clipboard.clear();
        EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Empty);
        EXPECT_EQ(clipboard.getText(), u"");

        // Cut at the first U+0000; Japanese and characters beyond the
        // basic plane survive.
        clipboard.setText(String(u"日本語 text 😀\0after", 17));
        // The length 17 counts UTF-16 units: 3 for 日本語, 1 for the space, 4 for "text", 1 for the
        // space, 2 for the emoji's surrogate pair, 1 for U+0000 and 5 for "after". Without it the
        // String would end at the null by itself and the cut would go untested.
        EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Text);
        EXPECT_EQ(clipboard.getText(), u"日本語 text 😀");

        // One kind of content at a time.
        clipboard.setImage(Image(1, 1, Color(9, 8, 7)));
        EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Image);
        EXPECT_EQ(clipboard.getText(), u"");
        clipboard.setText(u"again");
        EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Text);
        EXPECT_TRUE(clipboard.getImage().isEmpty());

        clipboard.clear();
        EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Empty);
        EXPECT_EQ(clipboard.getText(), u"");
    });
}

// StartVideo is not called here, so setText has nowhere to put its text. The failure must come
// before the old content is dropped: the image stays and getText gives an empty string.
TEST(ClipboardWithoutVideo, TextCannotBeSetAndOldContentStays) {
    CClipboard clipboard;
    clipboard.setImage(Image(1, 1, Color(1, 1, 1)));
    clipboard.setText(u"lost");
    EXPECT_EQ(clipboard.getContentType(), ClipboardContent::Image);
    EXPECT_EQ(clipboard.getText(), u"");
    clipboard.clear();
}

// ---------------------------------------------------------------------------
// Drag-and-drop.

class DragdropTest : public ::testing::Test {
protected:
    // The input state is a process-wide singleton that drop() writes to, so it is reset on both
    // sides of each test.
    void SetUp() override { platform::InputState::Get().reset(); }
    void TearDown() override { platform::InputState::Get().reset(); }

    // One drop as the window layer hands it over, the cursor at (x, y).
    void drop(CDragdrop& dd, std::vector<std::string> names, int32_t x = 0, int32_t y = 0) {
        // The cursor is set before the drop is delivered because the drop position comes from it.
        // The second pair is offset by 100, so a mix-up of the two pairs would show in getDropPos.
        // The DropFiles object lives only for the call.
        platform::InputState::Get().setMouse(x, y, x + 100, y + 100);
        platform::DropFiles files;
        for (auto& n : names) files.paths.push_back((dir_.path() / n).string());
        dd.onDropFiles(&files);
    }

    test::TempDir dir_;
};

TEST_F(DragdropTest, DropsAccumulateUntilTaken) {
    CDragdrop dd;
    EXPECT_TRUE(dd.isAccepted());
    EXPECT_FALSE(dd.hasItems());
    std::filesystem::create_directory(dir_.path() / "d");

    drop(dd, {"1.txt", "2.txt", "d"}, 10, 20);
    drop(dd, {"4.txt", "sub/../5.txt", "caf\xE9.txt"}, 30, 40);  // the last one is Latin-1, not UTF-8
    dd.onDropFiles(nullptr);
    // The null drop before this adds nothing, removes nothing and leaves the position alone.
    EXPECT_TRUE(dd.hasItems());
    // One position is kept for the whole queue, that of the latest drop: (30, 40) replaces (10,
    // 20) even though items of the first drop still wait.
    EXPECT_EQ(dd.getDropPos(), (Point{30, 40}));

    // Taking empties the queue, so a second take gives an empty array. The byte E9 shows up in the
    // result as the unit DCE9, and only the existing directory d gets a slash.
    const Array<FilePath> paths = dd.takeFilePaths();
    const Array<FilePath> expected = {dir_ / u"1.txt", dir_ / u"2.txt", dir_ / u"d/", dir_ / u"4.txt",
                                      dir_ / u"5.txt", dir_ / u"caf\xDCE9.txt"};
    EXPECT_EQ(paths, expected);
    EXPECT_FALSE(dd.hasItems());
    EXPECT_TRUE(dd.takeFilePaths().empty());

    drop(dd, {"6.txt"});
    dd.clear();
    EXPECT_FALSE(dd.hasItems());
}

TEST_F(DragdropTest, RefusingDiscardsAndIgnoresDrops) {
    CDragdrop dd;
    drop(dd, {"a", "b"});
    dd.setAccept(false);
    EXPECT_FALSE(dd.isAccepted());
    EXPECT_FALSE(dd.hasItems());
    // A drop still queued in the window layer finds the door shut.
    drop(dd, {"late"});
    EXPECT_FALSE(dd.hasItems());

    dd.setAccept(true);
    EXPECT_TRUE(dd.isAccepted());
    drop(dd, {"c"});
    // Accepting again starts from nothing: a, b and late were discarded for good, not held back.
    EXPECT_EQ(dd.takeFilePaths(), Array<FilePath>{dir_ / u"c"});
}

TEST_F(DragdropTest, WindowProcedureHandsDropsToTheEngine) {
    PexilEngine engine;
    IPexilDragdrop* dd = PexilEngine::GetDragdrop();
    EXPECT_TRUE(dd->init());
    platform::InputState::Get().setMouse(5, 6, 0, 0);
    platform::DropFiles files;
    files.paths = {(dir_.path() / "x.png").string()};
    // The message carries the address of the DropFiles in its first parameter, and the procedure
    // returns 0 for a handled drop. No drag-and-drop object is passed, so the paths must reach the
    // one GetDragdrop gave.
    EXPECT_EQ(WindowProc(platform::WM_DROPFILES, uint64_t(reinterpret_cast<uintptr_t>(&files)), 0), 0);
    EXPECT_EQ(dd->takeFilePaths(), Array<FilePath>{dir_ / u"x.png"});
    EXPECT_EQ(dd->getDropPos(), (Point{5, 6}));
}

TEST_F(DragdropTest, LongPathsArriveWhole) {
    // Far beyond the 260 characters of the old path limit, in UTF-16 units
    // and in bytes alike.
    std::string deep;
    // Each round adds 86 UTF-16 units (slash, 80 x, 4 kana, a digit) but 94 bytes. With the
    // 211-unit file name the relative part is 555 units, past the 520 checked below whatever the
    // temporary directory is called.
    for (int i = 0; i < 4; ++i) deep += "/" + std::string(80, 'x') + "フォルダ" + std::to_string(i);
    const std::string longName = std::string(200, 'n') + "とても長い名前.txt";
    CDragdrop dd;
    drop(dd, {deep.substr(1) + "/" + longName, "short.txt"});
    const Array<FilePath> paths = dd.takeFilePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_GT(paths[0].size(), 520u);
    EXPECT_EQ(paths[0], dir_.str() + CharacterSet::FromUTF8(deep.substr(1) + "/" + longName));
    EXPECT_EQ(paths[1], dir_ / u"short.txt");
}

// One thread drops single files while another takes whatever has gathered, so a take may return
// one path or many. The final comparison by index shows that none was lost, doubled or reordered.
TEST_F(DragdropTest, WindowThreadDropsWhileMainThreadTakes) {
    CDragdrop dd;
    constexpr int kDrops = 2000;
    std::thread windowThread([&] {
        for (int i = 0; i < kDrops; ++i) {
            platform::DropFiles files;
            files.paths = {"/f" + std::to_string(i)};
            dd.onDropFiles(&files);
        }
    });
    Array<FilePath> all;
    while (all.size() < size_t(kDrops)) {
        // Checking first and taking afterwards is sound here because this thread is the only
        // taker: items can be added in between but not removed.
        if (dd.hasItems()) {
            Array<FilePath> got = dd.takeFilePaths();
            all.insert(all.end(), got.begin(), got.end());
        }
        (void)dd.getDropPos();
    }
    windowThread.join();
    ASSERT_EQ(all.size(), size_t(kDrops));
    for (int i = 0; i < kDrops; ++i) EXPECT_EQ(all[i], CharacterSet::FromUTF8("/f" + std::to_string(i)));
    EXPECT_FALSE(dd.hasItems());
}

}  // namespace
}  // namespace pex

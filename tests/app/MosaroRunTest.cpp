// The demo end to end: Mosaro started headless, keys pressed as a user would,
// and the screenshots PrintScreen saves compared with the same key presses
// replayed on a ColoringProblem here.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestUtil.hpp"
#include "XServer.hpp"
#include "platform/media/VideoReadBack.hpp"
#include "app/Demo.hpp"
#include "app/RandomSource.hpp"
#include "core/FileSystem.hpp"
#include "image/Image.hpp"

namespace mosaro {
namespace {

namespace fs = std::filesystem;
using pex::Color;
using pex::Image;

// ---------------------------------------------------------------------------
// Running the program.

struct RunResult {
    int exitCode = -1000;  // -1000: did not end in time (killed)
    std::string log;       // the HTML log
};

fs::path BuiltMosaro() { return fs::read_symlink("/proc/self/exe").parent_path() / "Mosaro"; }

// Runs `exe` in `dir`, with `argument` after the program name when it is not
// empty; the log is read from `dir`.
RunResult RunMosaro(const fs::path& dir, const std::vector<std::string>& extra, int timeoutSeconds,
                    const fs::path& program = BuiltMosaro(), const std::string& argument = std::string()) {
    std::vector<std::string> env = extra;
    // The defaults, unless the test sets them itself.
    for (const std::string e : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PEXIL_MESSAGEBOX=log"}) {
        const std::string name = e.substr(0, e.find('=') + 1);
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
            env.push_back(e);
    }
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = program.string();

    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        char* argv[] = {const_cast<char*>(exe.c_str()), argument.empty() ? nullptr : const_cast<char*>(argument.c_str()),
                        nullptr};
        execve(exe.c_str(), argv, envp.data());
        _exit(121);
    }
    if (pid < 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::ifstream in(dir / "Mosaro_log.html");
    std::stringstream ss;
    ss << in.rdbuf();
    result.log = ss.str();
    return result;
}

// Each text found after the one before it.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = log.find(t, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing in order: " << t;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The keys a user presses, as frames for the test switch, and the
// same presses replayed on a problem here.

// A key is held for kHold frames and the next press comes kGap frames after
// the release. The program's frames wait for the scripted keys of their
// number, so these are frames whatever the speed of the machine.
constexpr long kFirstFrame = 5;
constexpr long kHold = 1;
constexpr long kGap = 1;
// A recording runs this many frames between its two presses.
constexpr long kRecordingFrames = 20;

struct Shot {
    std::vector<Color> regions;  // what the map must show
    String message;              // what the message line must show
};

class UserScript {
public:
    UserScript() { ResetRandom(); }
    ~UserScript() { ResetRandom(); }

    void step(int times = 1) {
        for (int i = 0; i < times; ++i) press({"Z"}, true, false);
    }
    void restart() { press({"X"}, false, true); }
    void stepAndRestartTogether() { press({"Z", "X"}, true, true); }
    // PrintScreen in the frame of a step: that frame's texts were drawn
    // before its keys were handled, its map after.
    void stepWithScreenshot() {
        const String before = demo_.message;
        press({"Z", "PrintScreen"}, true, false);
        shots_.push_back({map(), before});
    }
    void screenshot() {
        press({"PrintScreen"}, false, false);
        shots_.push_back({map(), demo_.message});
    }
    // Ctrl+PrintScreen: starts a recording, or ends the one going on.
    void record() { press({"Left Ctrl", "PrintScreen"}, false, false, kRecordingFrames); }
    // Every press so far, then Esc.
    std::string keys() const {
        return keys_ + "Escape:" + std::to_string(frame_) + "-" + std::to_string(frame_ + kHold);
    }
    const std::vector<Shot>& shots() const { return shots_; }

private:
    void press(std::initializer_list<const char*> names, bool stepKey, bool restartKey, long gap = kGap) {
        for (const char* name : names)
            keys_ += std::string(name) + ":" + std::to_string(frame_) + "-" + std::to_string(frame_ + kHold) + ",";
        frame_ += kHold + gap;
        demo_.react(stepKey, restartKey);
    }
    std::vector<Color> map() const {
        std::vector<Color> regions;
        for (size_t r = 0; r < ColoringProblem::RegionCount; ++r) regions.push_back(demo_.regionColor(r));
        return regions;
    }

    long frame_ = kFirstFrame;
    std::string keys_;
    DemoState demo_;
    std::vector<Shot> shots_;
};

// ---------------------------------------------------------------------------
// Reading the screenshots.

// A point well inside each region: the middle of its sector, halfway out
// (the outer ring's regions between radius 50 and 100, the inner disc's
// within 50). Angles run clockwise from straight up.
std::vector<std::pair<int, int>> RegionPoints() {
    const double quarter = std::acos(-1.0) / 2;
    const struct {
        double start, distance;
    } regions[] = {
        {-quarter, 75},    {0, 75},           {quarter, 75},      {2 * quarter, 75},
        {2.5 * quarter, 25}, {1.5 * quarter, 25}, {0.5 * quarter, 25}, {-0.5 * quarter, 25},
    };
    std::vector<std::pair<int, int>> points;
    for (const auto& r : regions) {
        const double middle = r.start + quarter / 2;
        points.emplace_back(int(std::lround(300 + std::sin(middle) * r.distance)),
                            int(std::lround(280 - std::cos(middle) * r.distance)));
    }
    return points;
}

bool Near(const Color& a, const Color& b) {
    auto close = [](int x, int y) { return std::abs(x - y) <= 2; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string Describe(const Color& c) {
    // GCC 12 at -O3 sees an overlapping copy inside std::string's operator+
    // that cannot happen: a false positive of -Wrestrict.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// The pixels of a text line: the rectangle from (20, top) to the right edge,
// `height` rows.
std::vector<Color> Band(const Image& image, uint32_t top, uint32_t height) {
    std::vector<Color> band;
    for (uint32_t y = top; y < top + height && y < image.height(); ++y)
        for (uint32_t x = 20; x < image.width(); ++x) band.push_back(image(x, y));
    return band;
}

// Pixels that differ clearly from the background.
size_t InkIn(const std::vector<Color>& band, const Color& background) {
    return size_t(std::count_if(band.begin(), band.end(), [&](const Color& c) { return !Near(c, background); }));
}

std::vector<fs::path> Screenshots(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "Screenshot", ec))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    // The names are the times they were taken.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(MosaroRun, KeysStepRestartAndTheScreenShowsTheProblem) {
    UserScript user;
    user.screenshot();  // 0: the start
    user.step();
    user.screenshot();  // 1: after the first step
    user.step(9);
    user.screenshot();  // 2: some regions painted
    user.restart();
    user.screenshot();  // 3: white again, the message kept
    user.step(2);
    user.screenshot();  // 4: region 0 painted
    user.stepAndRestartTogether();
    user.screenshot();  // 5: stepped, then white again
    user.step(14);
    user.screenshot();  // 6: further on, the sequence going on after restarts
    user.stepWithScreenshot();  // 7: the new map under the old message
    user.screenshot();          // 8: the new message

    // The replay must itself show what the checks rely on.
    const std::vector<Shot>& shots = user.shots();
    ASSERT_EQ(shots.size(), 9u);
    ASSERT_TRUE(shots[0].message.empty());
    ASSERT_NE(shots[4].regions[0], Color(255, 255, 255, 255));
    ASSERT_NE(shots[5].message, shots[4].message);
    ASSERT_NE(shots[7].regions, shots[6].regions);
    ASSERT_NE(shots[8].message, shots[7].message);

    pex::test::TempDir dir;
    const RunResult run = RunMosaro(dir.path(), {"PEXIL_TEST_KEYS=" + user.keys()}, 240);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(InOrder(run.log, {"エンジンの初期化が完了しました。", "メインスレッドを開始しました。",
                                  "System::Update() : ExitEvent EscapeKey", "メインスレッドを終了しました。",
                                  "ウィンドウ表示を終了しました。", "エンジンを終了しました。"}));
    EXPECT_EQ(run.log.find("class=\"error\""), std::string::npos) << run.log;
    // No depth sensor runtime here: both sensors say so at start-up.
    EXPECT_TRUE(InOrder(run.log, {"Kinect v1 は使用できません。", "Kinect v2 は使用できません。",
                                  "エンジンの初期化が完了しました。"}));

    const std::vector<fs::path> files = Screenshots(dir.path());
    ASSERT_EQ(files.size(), shots.size()) << "every PrintScreen press saves one screenshot";

    const auto points = RegionPoints();
    std::vector<std::vector<Color>> messageBands;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("screenshot " + std::to_string(i));
        const Image image(pex::FileSystem::FromNative(files[i].string()));
        ASSERT_EQ(image.width(), 640u);
        ASSERT_EQ(image.height(), 480u);
        const Color background = image(620, 240);  // clear of texts and map

        for (size_t r = 0; r < points.size(); ++r) {
            const Color seen = image(uint32_t(points[r].first), uint32_t(points[r].second));
            EXPECT_TRUE(Near(seen, shots[i].regions[r]))
                << "region " << r << " at (" << points[r].first << ", " << points[r].second << "): "
                << Describe(seen) << ", expected " << Describe(shots[i].regions[r]);
        }
        // The two instruction lines are always there.
        EXPECT_GT(InkIn(Band(image, 30, 60), background), 500u);
        messageBands.push_back(Band(image, 400, 60));  // up to two lines
        const size_t ink = InkIn(messageBands.back(), background);
        if (shots[i].message.empty()) {
            EXPECT_EQ(ink, 0u) << "the message line is blank before the first step";
        } else {
            EXPECT_GT(ink, 100u) << "the message line shows the last step";
        }
    }
    if (messageBands.size() == shots.size()) {
        // A restart keeps the message on screen; the step of the frame with
        // both keys shows its own.
        EXPECT_TRUE(messageBands[3] == messageBands[2]);
        EXPECT_FALSE(messageBands[5] == messageBands[4]);
        EXPECT_TRUE(messageBands[7] == messageBands[6]);
        EXPECT_FALSE(messageBands[8] == messageBands[7]);
    }
}

// One PrintScreen, then Esc.
std::string ScreenshotThenEscape() {
    return "PrintScreen:" + std::to_string(kFirstFrame) + "-" + std::to_string(kFirstFrame + kHold) +
           ",Escape:" + std::to_string(kFirstFrame + kHold + kGap) + "-" + std::to_string(kFirstFrame + 2 * kHold + kGap);
}

// A cache folder that cannot be made does not keep the demo from starting
// with its text on screen.
TEST(MosaroRun, StartsWithTextWhenTheCacheFolderCannotBeMade) {
    pex::test::TempDir dir;
    const RunResult run =
        RunMosaro(dir.path(), {"PEXIL_TEST_KEYS=" + ScreenshotThenEscape(), "XDG_CACHE_HOME=/dev/null"}, 120);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(InOrder(run.log, {"エンジンの初期化が完了しました。", "エンジンを終了しました。"}));
    EXPECT_EQ(run.log.find("class=\"error\""), std::string::npos) << run.log;
    // The log names the real cause.
    EXPECT_NE(run.log.find("フォルダではないファイルがパスの途中にあります"), std::string::npos) << run.log;
    const std::vector<fs::path> files = Screenshots(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const Image image(pex::FileSystem::FromNative(files[0].string()));
    ASSERT_EQ(image.width(), 640u);
    EXPECT_GT(InkIn(Band(image, 30, 60), image(620, 240)), 500u) << "the instructions are drawn";
}

// Names that are not UTF-8 (Latin-1 "é" and "è") reach the system as they
// came: started in such a folder, the demo saves its screenshot in that
// folder's Screenshot/; given a file there as its one argument, it moves to
// its own folder, named so too, and writes its log there; nothing is made
// beside either folder.
TEST(MosaroRun, FoldersAndArgumentsNamedInBytesThatAreNotUTF8AreUsedAsNamed) {
    pex::test::TempDir dir;
    const fs::path start = dir.path() / "lat\xE9n";
    const fs::path programFolder = dir.path() / "bin\xE8";
    ASSERT_TRUE(fs::create_directory(start));
    ASSERT_TRUE(fs::create_directory(programFolder));
    std::ofstream(start / "caf\xE9.txt") << "x";
    std::error_code linked;
    fs::create_hard_link(BuiltMosaro(), programFolder / "Mosaro", linked);
    if (linked) fs::copy_file(BuiltMosaro(), programFolder / "Mosaro");

    const RunResult run = RunMosaro(start, {"PEXIL_TEST_KEYS=" + ScreenshotThenEscape()}, 120,
                                    programFolder / "Mosaro", "caf\xE9.txt");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Screenshots(start).size(), 1u);
    std::ifstream in(programFolder / "Mosaro_log.html");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(InOrder(log, {"エンジンの初期化が完了しました。", "エンジンを終了しました。"}));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"bin\xE8", "lat\xE9n"}));
}

// On a real X display: Ctrl+PrintScreen records the window until pressed
// again, and the MP4 shows what the screenshot taken meanwhile shows.
TEST(MosaroRun, CtrlPrintScreenRecordsTheWindowAsMp4) {
    pex::test::VirtualX server;
    if (!server.ok()) GTEST_SKIP() << "Xvfb is not installed";
    pex::test::FakeWindowManager manager(server.display(), {4, 4, 24, 4});
    ASSERT_TRUE(manager.ok());

    UserScript user;
    user.step(10);
    user.record();
    user.screenshot();
    user.record();
    const Shot& expected = user.shots().at(0);
    ASSERT_NE(std::count(expected.regions.begin(), expected.regions.end(), Color(255, 255, 255, 255)),
              long(expected.regions.size()))
        << "some regions are painted";

    pex::test::TempDir dir;
    const RunResult run = RunMosaro(
        dir.path(), {"PEXIL_TEST_KEYS=" + user.keys(), "SDL_VIDEODRIVER=x11", "DISPLAY=" + server.display()}, 240);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log.find("class=\"error\""), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("failed: initializeSinkWriter()"), std::string::npos);

    std::vector<fs::path> videos;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.path() / "Screenshot", ec))
        if (entry.path().extension() == ".mp4") videos.push_back(entry.path());
    ASSERT_EQ(videos.size(), 1u);
    const std::vector<fs::path> shots = Screenshots(dir.path());
    ASSERT_EQ(shots.size(), 1u);
    const Image shot(pex::FileSystem::FromNative(shots[0].string()));
    ASSERT_EQ(shot.size(), (pex::Size{640, 480}));

    Image last;
    size_t frames = 0;
    const pex::test::VideoReadBack video = pex::test::ReadVideo(videos[0].string(), [&](const Image& frame) {
        last = frame;
        ++frames;
    });
    ASSERT_TRUE(video.opened);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_NEAR(video.framesPerSecond, 60.0, 0.01);
    EXPECT_EQ(video.decodeErrors, 0);
    EXPECT_GE(frames, 10u) << "one frame per present while recording";
    ASSERT_EQ(last.size(), (pex::Size{640, 480}));
    // The last frame shows the map the screenshot shows, in its colours.
    auto near = [](const Color& a, const Color& b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
    };
    const auto points = RegionPoints();
    for (size_t r = 0; r < points.size(); ++r) {
        const auto [x, y] = points[r];
        EXPECT_TRUE(near(last(uint32_t(x), uint32_t(y)), expected.regions[r]))
            << "region " << r << ": " << Describe(last(uint32_t(x), uint32_t(y))) << ", expected "
            << Describe(expected.regions[r]);
    }
    EXPECT_TRUE(near(last(620, 240), shot(620, 240))) << Describe(last(620, 240)) << " vs " << Describe(shot(620, 240));
}

}  // namespace
}  // namespace mosaro

/*
 * Tests the splash picture from pixel conversion through the fade to the window. The middle part
 * runs the real splash thread against a fake window that writes its calls into a shared Recorder;
 * the test waits on the recorder's condition variable, calls close() and then compares what was
 * recorded. Missing and broken pictures and failing windows are brought about through seams that
 * the fixture resets. The last tests use the desktop's own window, with and without a display.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/Resource.hpp"
#include "core/Splash.hpp"

namespace pex {
namespace {

TEST(SplashPixels, PremultipliedAndTruncatedInBlueGreenRedAlphaOrder) {
    struct Case {
        Color in;
        std::vector<uint8_t> out;
    };
    // Each colour becomes channel times alpha divided by 255, rounded down, and the bytes come out
    // as blue, green, red, alpha. For {255, 0, 0, 1} the red gives 255 * 1 / 255 = 1 and lands in
    // the third byte.
    const Case cases[] = {
        {{255, 255, 255, 128}, {128, 128, 128, 128}},  // half-transparent white
        {{10, 20, 30, 0}, {0, 0, 0, 0}},               // fully transparent stays so
        {{200, 100, 50, 255}, {50, 100, 200, 255}},    // opaque: only the order changes
        {{100, 100, 100, 128}, {50, 50, 50, 128}},     // 50.19 truncated
        {{255, 0, 0, 1}, {0, 0, 1, 1}},
        {{254, 254, 254, 254}, {253, 253, 253, 254}},  // 253.0039 truncated
    };
    for (const Case& c : cases) {
        Image image(1, 1, c.in);
        EXPECT_EQ(PremultipliedBGRA(image), c.out) << int(c.in.r) << "," << int(c.in.a);
    }
    EXPECT_TRUE(PremultipliedBGRA(Image()).empty());
}

TEST(SplashPixels, FadeRisesByTwentyFromFifteenInTwelveSteps) {
    // The loop below also stops at 100 entries, in case the alpha never reaches 255.
    std::vector<int32_t> seen = {kSplashFirstAlpha};
    while (seen.back() < 255 && seen.size() < 100) seen.push_back(NextSplashAlpha(seen.back()));
    // Thirteen values for twelve steps: 15 + 12 * 20 = 255.
    const std::vector<int32_t> expected = {15, 35, 55, 75, 95, 115, 135, 155, 175, 195, 215, 235, 255};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(NextSplashAlpha(255), 255);
    // 250 + 20 would be 270, which no longer fits the window's uint8_t alpha, so the step stops at
    // 255.
    EXPECT_EQ(NextSplashAlpha(250), 255);
}

// ---------------------------------------------------------------------------
// The splash thread over a recording window.

struct Recorder {
    // Guards what the splash thread writes while the test is waiting. made is counted without it,
    // so read it after close() has returned.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<int32_t> alphas;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    platform::SplashOpenResult openResult = platform::SplashOpenResult::Ok;
    int made = 0;

    // Takes the mutex itself; a caller that already holds it would lock it twice, which std::mutex
    // does not allow.
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
};

// The window factory captures nothing, so it and the fake windows find the current test's recorder
// here. It must stay set until the last window is destroyed.
Recorder* g_recorder = nullptr;

class FakeWindow final : public platform::SplashWindow {
public:
    ~FakeWindow() override { g_recorder->record("destroy"); }
    platform::SplashOpenResult open(int32_t width, int32_t height, std::vector<uint8_t> pixels) override {
        std::lock_guard lock(g_recorder->mutex);
        g_recorder->width = width;
        g_recorder->height = height;
        g_recorder->pixels = std::move(pixels);
        // Added directly, not through record(), because the mutex is already held.
        g_recorder->calls.push_back("open");
        return g_recorder->openResult;
    }
    void setAlpha(uint8_t alpha) override {
        {
            // The inner block releases the mutex before record() takes it again. The alpha is
            // stored before the notification, so a woken waiter finds it.
            std::lock_guard lock(g_recorder->mutex);
            g_recorder->alphas.push_back(alpha);
        }
        g_recorder->record("alpha");
    }
    void show() override { g_recorder->record("show"); }
    bool pumpOne() override { return true; }
};

class SplashThread : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the factory, which uses it as soon as a splash thread asks for a window.
        g_recorder = &rec_;
        SplashSeam::SetWindowFactory([] {
            ++g_recorder->made;
            return std::unique_ptr<platform::SplashWindow>(new FakeWindow);
        });
    }
    void TearDown() override {
        // The tests' splashes are gone by now, so no window still needs the recorder. The reset of
        // the resources undoes Hide and Override for the tests that follow.
        SplashSeam::SetWindowFactory(nullptr);
        ResourceSeam::Reset();
        g_recorder = nullptr;
    }

    // Waits until the fake has seen `alpha` (bounded, so a fault fails
    // instead of hanging).
    bool waitForAlpha(int32_t alpha) {
        std::unique_lock lock(rec_.mutex);
        // The condition is checked before waiting as well, so an alpha that arrived earlier is not
        // missed.
        return rec_.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return !rec_.alphas.empty() && rec_.alphas.back() == alpha;
        });
    }

    Recorder rec_;
    test::LogCapture log_;
};

TEST_F(SplashThread, ShowsTheResourceFadingInUntilClosed) {
    {
        CSplash splash;
        splash.start();
        ASSERT_TRUE(waitForAlpha(255));
        splash.close();
        // The window is gone once close returns.
        std::lock_guard lock(rec_.mutex);
        ASSERT_FALSE(rec_.calls.empty());
        EXPECT_EQ(rec_.calls.back(), "destroy");
        // Has nothing left to end. The recorder's mutex is still held here, so this call must not
        // reach the fake window again.
        splash.close();
    }
    // Loads the same picture separately, to compare its size and converted pixels with what the
    // window was given.
    const Image picture{FilePath(u"/101")};
    ASSERT_FALSE(picture.isEmpty());
    EXPECT_EQ(rec_.made, 1);
    EXPECT_EQ(rec_.width, int32_t(picture.width()));
    EXPECT_EQ(rec_.height, int32_t(picture.height()));
    EXPECT_EQ(rec_.pixels, PremultipliedBGRA(picture));
    const std::vector<int32_t> fade = {15, 35, 55, 75, 95, 115, 135, 155, 175, 195, 215, 235, 255};
    // The exact list also shows that no further alpha is sent once 255 is reached.
    EXPECT_EQ(rec_.alphas, fade);
    // Opened, drawn at the first alpha, then shown.
    ASSERT_GE(rec_.calls.size(), 3u);
    EXPECT_EQ(rec_.calls[0], "open");
    EXPECT_EQ(rec_.calls[1], "alpha");
    EXPECT_EQ(rec_.calls[2], "show");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SplashThread, SecondStartDoesNothing) {
    CSplash splash;
    splash.start();
    ASSERT_TRUE(waitForAlpha(255));
    splash.start();  // the running splash stays; no second window
    splash.close();
    EXPECT_EQ(rec_.made, 1);
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(std::count(rec_.calls.begin(), rec_.calls.end(), "open"), 1);
    EXPECT_EQ(rec_.calls.back(), "destroy");
}

TEST_F(SplashThread, WithoutTheResourceNothingShowsOrLogs) {
    // A missing picture ends the splash before a window is made and counts as a choice, not an
    // error: nothing is logged, unlike for the broken picture below.
    ResourceSeam::Hide(101);
    CSplash splash;
    splash.start();
    splash.close();
    splash.close();
    EXPECT_EQ(rec_.made, 0);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SplashThread, NeverStartedClosesAndDestroysQuietly) {
    // The splash switched off in the settings: close at the first frame, at
    // shut-down, and the destructor.
    auto splash = std::make_unique<CSplash>();
    splash->close();
    splash->close();
    splash.reset();
    EXPECT_EQ(rec_.made, 0);
}

TEST_F(SplashThread, BrokenPictureIsLogged) {
    static const uint8_t broken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The resource is found but cannot be decoded, so the failure is logged and the factory is not
    // asked for a window.
    ResourceSeam::Override(101, broken);
    CSplash splash;
    splash.start();
    splash.close();
    EXPECT_EQ(rec_.made, 0);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"スプラッシュ画像のロードに失敗しました。"));
}

TEST_F(SplashThread, WindowFailuresEndTheSplash) {
    // No display: skipped silently. A window that cannot be made: logged.
    for (auto result : {platform::SplashOpenResult::NoDisplay, platform::SplashOpenResult::Failed}) {
        // Set before start(), since the splash thread reads it in open().
        rec_.openResult = result;
        log_.clear();
        CSplash splash;
        splash.start();
        splash.close();
        std::lock_guard lock(rec_.mutex);
        // After a failed open() the fade must not begin.
        EXPECT_TRUE(rec_.alphas.empty());
        EXPECT_EQ(log_.contains(LogLevel::error, u"スプラッシュウィンドウクラスの登録に失敗しました。"),
                  result == platform::SplashOpenResult::Failed);
        EXPECT_EQ(log_.lines().size(), result == platform::SplashOpenResult::Failed ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------
// The desktop's window.

TEST(SplashDesktop, WithoutADisplayTheSplashEndsAtOnce) {
    // A null value removes the variable for the length of the test.
    test::ScopedEnv display("DISPLAY", nullptr);
    // 2 * 2 pixels of 4 bytes make 16, so the size is valid and the result comes from the display
    // alone.
    EXPECT_EQ(platform::CreateSplashWindow()->open(2, 2, std::vector<uint8_t>(16)),
              platform::SplashOpenResult::NoDisplay);

    test::LogCapture log;
    CSplash splash;
    splash.start();
    splash.close();
    EXPECT_TRUE(log.lines().empty());
}

// Holds with or without a display, so the sizes must be checked before the display is opened.
TEST(SplashDesktop, BadSizesAreRefused) {
    auto window = platform::CreateSplashWindow();
    EXPECT_EQ(window->open(0, 2, {}), platform::SplashOpenResult::Failed);
    // One byte short of the 16 that 2 * 2 pixels need.
    EXPECT_EQ(window->open(2, 2, std::vector<uint8_t>(15)), platform::SplashOpenResult::Failed);
    // The buffer has the right length, 40000 * 1 * 4, so it is the width that is refused.
    EXPECT_EQ(window->open(40000, 1, std::vector<uint8_t>(160000)), platform::SplashOpenResult::Failed);
}

TEST(SplashDesktop, OpensFadesAndClosesOnAnXDisplay) {
    // An empty DISPLAY counts as none.
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto window = platform::CreateSplashWindow();
    std::vector<uint8_t> pixels(64 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    ASSERT_EQ(window->open(64, 32, pixels), platform::SplashOpenResult::Ok);
    window->setAlpha(15);
    window->show();
    // An int, because the counter ends at 275. A uint8_t would wrap from 255 to 19 and the loop
    // would not end.
    for (int a = 35; a <= 255; a += 20) {
        window->setAlpha(uint8_t(a));
        EXPECT_TRUE(window->pumpOne());
    }
    window.reset();
}

}  // namespace
}  // namespace pex

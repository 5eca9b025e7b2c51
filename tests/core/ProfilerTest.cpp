/*
 * Checks the profiler's three jobs: stopping an application that keeps creating and releasing
 * assets, counting frames per second, and keeping draw call statistics. The fixture owns a fresh
 * engine for each test and collects message boxes in a list instead of showing them. Time is
 * replaced by a hand-driven counter where the frame rate is tested.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "TestUtil.hpp"
#include "core/Clock.hpp"
#include "core/Config.hpp"
#include "core/MessageBox.hpp"
#include "core/Profiler.hpp"

namespace pex {
namespace {

const char16_t* const kChurnText =
    u"アセットの生成と破棄を大量に繰り返しています。コードが間違っている可能性があります。この動作が意図的であり、アプリを終了させたくない場合は Profiler::EnableWarning() に false を設定してください。";

class ProfilerTest : public ::testing::Test {
protected:
    // The handler captures this, so TearDown() must remove it before the fixture is destroyed.
    void SetUp() override {
        SetMessageBoxHandler([this](const String& text, const String& title, uint32_t flags) {
            boxes_.push_back(title + u"|" + text);
            EXPECT_EQ(flags, 0u);
            return 1;
        });
        PexilEngine::GetProfiler()->init();
    }
    void TearDown() override { SetMessageBoxHandler(nullptr); }

    // One frame of bookkeeping; true while the application may go on.
    bool frame(bool create, bool release) {
        IPexilProfiler* p = PexilEngine::GetProfiler();
        if (create) p->onAssetCreated();
        if (release) p->onAssetReleased();
        return p->checkAssetChurn();
    }

    PexilEngine engine_;
    std::vector<String> boxes_;
};

TEST_F(ProfilerTest, ChurnInThirtyFramesInARowEndsTheApplication) {
    test::LogCapture log;
    // Frames 1 to 29 pass; the 30th is the first to return false, with one box and one error line
    // carrying the same text.
    for (int i = 1; i < 30; ++i) ASSERT_TRUE(frame(true, true)) << i;
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(frame(true, true));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], String(u"Pexil アセットエラー|") + kChurnText);
    EXPECT_TRUE(log.contains(LogLevel::error, kChurnText));
}

TEST_F(ProfilerTest, OneSidedOrInterruptedChurnNeverFires) {
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(frame(true, false));
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(frame(false, true));
    // The 29 frames pass only if the 120 one-sided ones before them left no count behind.
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(frame(true, true));
    ASSERT_TRUE(frame(false, true));  // one frame without a creation starts the count again
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(frame(true, true));
    EXPECT_FALSE(frame(true, true));
}

TEST_F(ProfilerTest, WarningCanBeSwitchedOff) {
    Profiler::EnableWarning(false);
    // 40 frames go well past the limit of 30.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(frame(true, true));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(PexilEngine::GetConfig()->setString(u"Profiler.bWarning", u"yes"));
    // Letter case and a trailing blank are accepted, while a word such as "yes" is refused.
    EXPECT_TRUE(PexilEngine::GetConfig()->setString(u"Profiler.bWarning", u"FALSE "));
}

TEST_F(ProfilerTest, FrameRateOverOneSecondWindows) {
    std::atomic<uint64_t> ms{5000};
    // 1000 ticks per second make one tick a millisecond. The lambda refers to a local, so Reset()
    // must run before the test returns.
    ClockSeam::SetCounter([&ms] { return ms.load(); }, 1000);
    IPexilProfiler* p = PexilEngine::GetProfiler();
    p->countFrame();  // closes the initial window
    EXPECT_EQ(p->getFPS(), 1);
    for (int i = 0; i < 60; ++i) {
        ms += 16;
        p->countFrame();
    }
    EXPECT_EQ(p->getFPS(), 1) << "the window has not closed yet";
    // 60 * 16 = 960 ms leaves the window open; 1060 ms closes it. The result is the plain count of
    // 61 frames, not scaled to the longer window.
    ms += 100;
    p->countFrame();
    EXPECT_EQ(p->getFPS(), 61);
    ClockSeam::Reset();
}

TEST_F(ProfilerTest, StatisticsShowTheFrameBefore) {
    IPexilProfiler* p = PexilEngine::GetProfiler();
    EXPECT_EQ(p->add2DDrawCalls(3), 3);
    p->addDeferredDrawCalls(1);
    p->addFullScreenDrawCalls(2);
    EXPECT_EQ(p->getStatistics()->drawCalls2D, 0);
    // The reset publishes the running counts and starts them again at zero, so a second reset with
    // no draws between shows 0.
    p->resetFrameStatistics();
    EXPECT_EQ(p->getStatistics()->drawCalls2D, 3);
    EXPECT_EQ(p->getStatistics()->deferredDrawCalls, 1);
    EXPECT_EQ(p->getStatistics()->fullScreenDrawCalls, 2);
    p->resetFrameStatistics();
    EXPECT_EQ(p->getStatistics()->drawCalls2D, 0);
}

}  // namespace
}  // namespace pex

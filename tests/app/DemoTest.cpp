/*
 * Feeds pairs of key flags to DemoState::react, the first for a step and the second for a restart,
 * and checks the map's colours and the message afterwards. The two part ways on a restart: the
 * problem is replaced, the message stays.
 */
#include <gtest/gtest.h>

#include "app/ColoringProblem.hpp"
#include "app/Demo.hpp"
#include "app/RandomSource.hpp"

namespace mosaro {
namespace {

using pex::Color;
using pex::String;

const String kFirstStep = u"W1は条件を満たしているため、Inにしました。";

class DemoKeys : public ::testing::Test {
protected:
    void SetUp() override { ResetRandom(); }
    void TearDown() override { ResetRandom(); }

    // White also stands for a region marked unpainted, so this still holds after the first step.
    static bool AllWhite(const DemoState& demo) {
        for (size_t r = 0; r < ColoringProblem::RegionCount; ++r)
            if (demo.regionColor(r) != Color(255, 255, 255, 255)) return false;
        return true;
    }
};

TEST_F(DemoKeys, StepsPaintAndRestartKeepsTheMessage) {
    DemoState demo;
    EXPECT_TRUE(demo.message.empty());
    EXPECT_TRUE(AllWhite(demo));

    demo.react(false, false);
    EXPECT_TRUE(demo.message.empty());

    demo.react(true, false);
    EXPECT_EQ(demo.message, kFirstStep);
    EXPECT_TRUE(AllWhite(demo));

    // The second step paints the first region of the outer ring.
    demo.react(true, false);
    EXPECT_NE(demo.problem.regionPaint(0), Paint::None);
    EXPECT_NE(demo.regionColor(0), Color(255, 255, 255, 255));
    const String second = demo.message;

    demo.react(false, true);
    EXPECT_TRUE(AllWhite(demo));
    EXPECT_EQ(demo.message, second);
    // Stepping the problem directly goes past react. A new problem's first step draws no random
    // number, so its message does not depend on how far the generator has gone.
    EXPECT_EQ(demo.problem.step(), kFirstStep);  // a fresh problem
}

TEST_F(DemoKeys, BothKeysInOneFrameStepFirstThenRestart) {
    DemoState demo;
    demo.react(true, false);
    // Without the restart this step would paint region 0.
    demo.react(true, true);
    EXPECT_TRUE(AllWhite(demo));
    // Restarting before the step would have left the first step's message here.
    EXPECT_NE(demo.message, kFirstStep);
    EXPECT_FALSE(demo.message.empty());
    EXPECT_EQ(demo.problem.step(), kFirstStep);
}

TEST(DemoColors, EachPaintHasItsColour) {
    // Green is half bright and Blue is cyan on screen, not the pure primaries.
    const struct {
        Paint paint;
        Color color;
    } cases[] = {
        {Paint::None, {255, 255, 255, 255}}, {Paint::Red, {255, 0, 0, 255}},     {Paint::Green, {0, 128, 0, 255}},
        {Paint::Yellow, {255, 255, 0, 255}}, {Paint::Blue, {0, 255, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(PaintColor(c.paint), c.color) << int(c.paint);
}

}  // namespace
}  // namespace mosaro

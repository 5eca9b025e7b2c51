/*
 * Prints text into the debug overlay, draws frames and compares the overlay's stored lines and the
 * recorded font draws. Console text stays from frame to frame and is cut to the window's width
 * when printed and to its height when drawn, while positioned text is gone after one frame. The
 * font is made by the first frame that has something to show.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/DebugText.hpp"
#include "graphics/OverlayTestUtil.hpp"

namespace pex {
namespace {

class DebugTextTest : public test::OverlayFixture {
protected:
    static CApplicationUtility& overlay() {
        return *static_cast<CApplicationUtility*>(PexilEngine::GetApplicationUtility());
    }
    static void drawFrame() {
        // Leaves only this frame's draws in the record; the list of created fonts is kept, so
        // tests can count font requests over several frames.
        clearDrawing();
        overlay().draw();
    }
};

TEST_F(DebugTextTest, LineEndsAndTheConsoleText) {
    // Each line end finishes a line, even an empty one; "b" has none and stays the current line.
    overlay().print(u"a\n\nb");
    EXPECT_EQ(overlay().lines(), (std::deque<String>{u"a", u""}));
    EXPECT_EQ(overlay().currentLine(), u"b");

    drawFrame();
    EXPECT_EQ(overlay().joinedText(), u"a\n\nb");
    ASSERT_EQ(fonts().created, (std::vector<String>{u"Meiryo"}));
    // One text makes two draws: a black shadow one pixel right and down, then the white text,
    // which must come second to lie on top.
    ASSERT_EQ(fonts().draws.size(), 2u);
    EXPECT_EQ(fonts().draws[0].pos, (Vec2{11, 11}));
    EXPECT_EQ(fonts().draws[0].color, Color(0, 0, 0, 255));
    EXPECT_EQ(fonts().draws[1].pos, (Vec2{10, 10}));
    EXPECT_EQ(fonts().draws[1].color, Color(255, 255, 255, 255));
    EXPECT_EQ(fonts().draws[1].text, u"a\n\nb");
}

TEST_F(DebugTextTest, LinesBreakByCharacterCount) {
    struct Case {
        int32_t width;
        size_t limit;
    };
    // The limit is the width / 16, rounded down and at least 10: 176 gives 11, 175 gives 10, and
    // 100 would give 6 but is raised to 10.
    for (const Case c : {Case{640, 40}, Case{176, 11}, Case{175, 10}, Case{100, 10}, Case{0, 10}}) {
        window().s.clientWidth = c.width;
        overlay().clear();
        overlay().print(String(std::u16string(100, u'x')));
        ASSERT_FALSE(overlay().lines().empty()) << c.width;
        EXPECT_EQ(overlay().lines().front().size(), c.limit) << c.width;
        // What is left after the full lines: 20 characters at a limit of 40, 1 at 11. At 10
        // nothing is left, so a line is finished as soon as it is full.
        EXPECT_EQ(overlay().currentLine().size(), 100 % c.limit) << c.width;
    }
}

TEST_F(DebugTextTest, KeepsOneHundredLinesAndShowsTheLastOnes) {
    for (int32_t i = 0; i <= 100; ++i) overlay().print(String(u"") + char16_t(u'0' + i % 10) + u"\n");
    ASSERT_EQ(overlay().lines().size(), 100u);
    EXPECT_EQ(overlay().lines().front(), u"1");  // line 0 went

    const auto lastLines = [](size_t n) {
        String s;
        for (int32_t i = 101 - int32_t(n); i <= 100; ++i) s += String(u"") + char16_t(u'0' + i % 10) + u"\n";
        return s;
    };
    struct Case {
        int32_t height;
        size_t shown;
    };
    // (height - 30) / 20 lines, at least 5.
    for (const Case c : {Case{480, 22}, Case{150, 6}, Case{130, 5}, Case{100, 5}, Case{0, 5}, Case{5000, 100}}) {
        // The height is read at each draw, so the same lines serve all cases. 480 gives 450 / 20 =
        // 22, 100 gives 3 and is raised to 5, and 5000 would give 248 but only 100 lines are kept.
        window().s.clientHeight = c.height;
        drawFrame();
        EXPECT_EQ(overlay().joinedText(), lastLines(c.shown)) << c.height;
    }
}

TEST_F(DebugTextTest, NothingToShowMakesNoFontAndDrawsNothing) {
    drawFrame();
    drawFrame();
    EXPECT_TRUE(fonts().created.empty());
    EXPECT_TRUE(fonts().draws.empty());
    EXPECT_EQ(overlay().font().id(), 0u);
}

TEST_F(DebugTextTest, PositionedTextsLastOneFrame) {
    overlay().addPositionedText(u"hi", {100, 50}, false);
    overlay().addPositionedText(u"abcd", {100, 50}, true);
    overlay().clear();  // leaves positioned texts
    drawFrame();
    ASSERT_EQ(fonts().draws.size(), 4u);
    const std::pair<Vec2, Color> expected[] = {{{101, 51}, Color(0, 0, 0, 255)},
                                               {{100, 50}, Color(255, 255, 255, 255)},
                                               // centred: less half of 24 x 20
                                               {{89, 41}, Color(0, 0, 0, 255)},
                                               {{88, 40}, Color(255, 255, 255, 255)}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fonts().draws[i].pos, expected[i].first) << i;
        EXPECT_EQ(fonts().draws[i].color, expected[i].second) << i;
    }
    // Drawing used the texts up, so a second frame without new ones is empty.
    drawFrame();
    EXPECT_TRUE(fonts().draws.empty());
}

TEST_F(DebugTextTest, AFontThatCannotBeMadeIsAskedForOnce) {
    fonts().failCreate = true;
    overlay().print(u"x");
    // The failure is remembered: later frames draw with the null font instead of asking again.
    for (int32_t i = 0; i < 3; ++i) drawFrame();
    EXPECT_EQ(fonts().created.size(), 1u);
    // The text is still shown, with the null font.
    ASSERT_EQ(fonts().draws.size(), 2u);
    EXPECT_EQ(fonts().draws[0].font, 0u);
}

}  // namespace
}  // namespace pex

/*
 * Runs whole GUI frames on scripted input and compares window rectangles, drawn texts and widget
 * state with numbers worked out by hand. The fixture starts the GUI, and its frame step feeds the
 * cursor and button, empties the recordings, then updates and draws, so an expectation sees the
 * last frame alone. Styles and widgets changed through a handle or pointer act on the window data
 * that the pass reads. The button tests add one window with one button and play frame scripts on
 * it, where the state left by one script is the starting point of the next.
 */
#include <gtest/gtest.h>

#include <climits>

#include "graphics/GUI.hpp"
#include "graphics/OverlayTestUtil.hpp"
#include "graphics/Widgets.hpp"

// With the fixture's font every character is 6 pixels wide and a line 20
// high, so the title bar is int(20 x 1.3) = 26 high, a text "abcd" has a
// 34 x 30 margin box and a button "ab" a 62 x 24 face in a 72 x 34 box.

namespace pex {
namespace {

class GUITest : public test::OverlayFixture {
protected:
    // The base set-up comes first because init() is called on the GUI the engine then hands out. A
    // failed init is fatal here, and gtest then skips the test body.
    void SetUp() override {
        OverlayFixture::SetUp();
        ASSERT_TRUE(PexilEngine::GetGUI()->init());
    }

    // One frame: input, then the GUI pass.
    static void frame(int32_t x, int32_t y, bool leftDown) {
        // The order matters: the pass must see this frame's input, and the recordings must be
        // emptied before draw() so that no command of an earlier frame is counted.
        input(x, y, leftDown);
        clearDrawing();
        PexilEngine::GetGUI()->update();
        PexilEngine::GetGUI()->draw();
    }

    // With neither shadow nor frame, the recorded commands come from the background, the title bar
    // and the widgets alone, so a test can rely on vertex 0 or on an empty list.
    static GUIStyle plainStyle() {
        GUIStyle style;
        style.shadowColor = none;
        style.frameColor = none;
        return style;
    }

    // Looks for a command that sets the texture as a pixel shader resource. It tells that the
    // texture was bound in the last frame, not where it was drawn.
    static bool usesTexture(uint32_t id) {
        for (const Renderer2DCommand& c : renderer().rec.recorded()) {
            if (c.type == test::Type::PSTexture && c.args[0] == id) return true;
        }
        return false;
    }

    // The texts keep their draw order, which the title and z-order tests depend on.
    static std::vector<std::u16string> drawnTexts() {
        std::vector<std::u16string> texts;
        for (const test::TextDraw& d : fonts().draws) texts.push_back(d.text);
        return texts;
    }
};

TEST_F(GUITest, DefaultFontAndNullWindow) {
    ASSERT_EQ(fonts().created.size(), 1u);
    EXPECT_EQ(fonts().created[0], u"M+ 1p medium");
    EXPECT_EQ(GUI::DefaultFont().id(), PexilEngine::GetGUI()->defaultFont().id());
    EXPECT_NE(GUI::DefaultFont().id(), 0u);

    // The null GUI ignores the setters.
    GUI null;
    // A default-constructed handle has no window behind it, so the widget and the title go nowhere
    // and the getters below answer with empty values.
    null.add(u"t", GUIText::Create(u"abcd"));
    null.setTitle(u"x");
    null.setPosition({5, 5});
    EXPECT_EQ(null.rect(), Rect{});
    EXPECT_EQ(null.title(), u"");
    EXPECT_EQ(null.position(), Point{});
}

// Widgets go left to right by the width of their margin boxes, and a new line moves down by the
// height of the row. In the first case the button starts at 34, the new line at 34 + 72 = 106, and
// the next row at 34, the button's height. The window adds 10 of padding on each side: 106 + 20 =
// 126 wide and 34 + 30 + 20 = 84 high.
TEST_F(GUITest, FlowLayoutRows) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<IWidget>> widgets;
        std::vector<Point> offsets;
        Rect rect;
    };
    const auto text = [] { return GUIText::Create(u"abcd"); };
    const auto button = [] { return GUIButton::Create(u"ab"); };
    const auto newLine = [] { return std::make_shared<GUINewLine>(); };
    const Case cases[] = {
        {"row, new line, row", {text(), button(), newLine(), text()}, {{0, 0}, {34, 0}, {106, 0}, {0, 34}},
         {0, 0, 126, 84}},
        {"empty rows are one line high", {newLine(), newLine(), text()}, {{0, 0}, {0, 20}, {0, 40}}, {0, 0, 54, 90}},
        {"a row is as tall as its tallest widget", {button(), text()}, {{0, 0}, {72, 0}}, {0, 0, 126, 54}},
    };
    for (const Case& c : cases) {
        GUIData data;
        // The offsets are compared before any explicit layout(), so adding a widget has to place
        // it at once.
        for (const auto& w : c.widgets) data.addWidget(u"", w);
        ASSERT_EQ(data.widgets.size(), c.offsets.size()) << c.name;
        for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(data.widgets[i].offset, c.offsets[i]) << c.name;
        EXPECT_EQ(data.rect(), c.rect) << c.name;
        // The layout of every frame gives the same places.
        data.layout();
        // A layout that added to the old offsets instead of starting from zero would move the
        // widgets here.
        for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(data.widgets[i].offset, c.offsets[i]) << c.name;
    }
}

TEST_F(GUITest, LayoutFollowsWidgetChangesAndFixedWidth) {
    GUI gui(plainStyle());
    auto first = GUIText::Create(u"abcd");
    gui.add(u"first", first);
    gui.add(u"second", GUIText::Create(u"ab"));
    // The text changes behind the window's back, through the shared widget. The frame lays the
    // window out again: 8 characters are 48 wide, plus margins of 5 on both sides, so the second
    // widget moves from 34 to 58.
    first->text = u"abcdefgh";
    frame(0, 0, false);
    auto data = static_cast<CGUI*>(PexilEngine::GetGUI())->data(gui.id());
    EXPECT_EQ(data->widgets[1].offset, (Point{58, 0}));

    gui.style().fixedWidth = 300;
    // No frame runs between the style change and this check, so the rectangle must follow the
    // style directly. The content area is what the padding leaves: 300 - 20 = 280 by 50 - 20 = 30.
    EXPECT_EQ(gui.rect(), (Rect{0, 0, 300, 50}));
    EXPECT_EQ(data->contentArea(), (Size{280, 30}));
    // Index 3 is one of the horizontal sides. With its 10 gone only the other 10 is taken off,
    // giving 290; subtracting -5 would have given 295.
    gui.style().padding[3] = -5;  // negative paddings are not subtracted
    EXPECT_EQ(data->contentArea(), (Size{290, 30}));

    // setCenter halves the size with truncation.
    gui.style().fixedWidth = 55;
    // 55 / 2 is 27 and 50 / 2 is 25, so the centre of an odd-sized window is up to half a pixel
    // off.
    gui.setCenter({320, 240});
    EXPECT_EQ(gui.position(), (Point{320 - 27, 240 - 25}));
}

// A title alone does not give a window a size. The two frames press where the title bar would be
// and then move away, to show that an empty window is neither drawn nor given a rectangle by a
// drag.
TEST_F(GUITest, WindowWithoutWidgetsIsEmpty) {
    GUI gui(plainStyle());
    gui.setTitle(u"title");
    gui.setPosition({100, 100});
    EXPECT_EQ(gui.rect(), Rect{});
    frame(101, 101, true);
    frame(300, 300, true);
    EXPECT_EQ(gui.rect(), Rect{});
    EXPECT_TRUE(renderer().rec.recorded().empty());
    EXPECT_TRUE(fonts().draws.empty());
}

TEST_F(GUITest, TitleDropsControlCharactersAndShowsTheBar) {
    GUI gui(plainStyle());
    gui.add(u"", GUIText::Create(u"abcd"));
    EXPECT_EQ(gui.rect().h, 50);
    // Setting a title, even an empty one, turns the title bar on and makes the window 26 higher.
    gui.setTitle(u"");
    EXPECT_TRUE(gui.style().hasTitle);
    EXPECT_EQ(gui.rect().h, 50 + 26);

    // The characters 0x09, 0x7F, 0x9F and 0x1F are dropped while 0xA0, just past the upper control
    // range, stays. The literal is split because a hex escape takes in all hex digits that follow,
    // so "\x7Fc" would be read as one character.
    gui.setTitle(u"a\tb\x7F" u"c\x9F" u"d\x1F\xA0");
    EXPECT_EQ(gui.title(), u"abcd\xA0");
}

// A title fits when it is no wider than the bar's width less its height. Otherwise it is cut to
// the characters that still leave room for the dots. At width 50 that is (50 - 18 - 26) / 6 = 1
// character, at 49 it is 5 / 6 = 0, and at 10 the room is negative, which must count as none.
TEST_F(GUITest, TitleTruncation) {
    const Font font = GUI::DefaultFont();
    struct Case {
        int32_t width;
        const char16_t* shown;
    };
    // "abcdefghij" is 60 wide, "..." 18; the bar is 26 high.
    const Case cases[] = {
        {100, u"abcdefghij"},
        {86, u"abcdefghij"},  // exactly width - height
        {85, u"abcdef..."},   // (85 - 18 - 26) / 6 = 6 characters
        {50, u"a..."},
        {49, u"..."},  // room for none
        {10, u"..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FittedTitle(font, u"abcdefghij", c.width, 26), c.shown) << c.width;
    }

    // Drawn centred on the bar, before the widgets.
    GUIStyle style = plainStyle();
    style.fixedWidth = 85;
    GUI gui(style);
    gui.add(u"", GUIText::Create(u"xy"));
    gui.setTitle(u"abcdefghij");
    frame(0, 0, false);
    // The same cut is now checked through the whole pass: the fixed width 85 makes the bar 85
    // wide, and the title comes before the widget's text.
    ASSERT_EQ(drawnTexts(), (std::vector<std::u16string>{u"abcdef...", u"xy"}));
    // Centre (42, 13) less half of the 54 x 20 text.
    EXPECT_EQ(fonts().draws[0].pos, (Vec2{15, 3}));
    EXPECT_EQ(fonts().draws[0].color, Color(0, 0, 0, 255));
}

// The window is 54 wide and 50 + 26 = 76 high. A drag needs a press that begins on the bar, and it
// keeps the distance between cursor and corner until the button is released.
TEST_F(GUITest, DraggingByTheTitleIsClamped) {
    GUI gui(plainStyle());
    gui.add(u"", GUIText::Create(u"abcd"));
    gui.setTitle(u"t");
    gui.setPosition({100, 100});
    ASSERT_EQ(gui.rect(), (Rect{100, 100, 54, 76}));

    // A click below the bar does not drag.
    frame(110, 140, true);
    frame(200, 300, true);
    EXPECT_EQ(gui.position(), (Point{100, 100}));
    // The button has to come up before the next step, or the press on the bar would count as the
    // old one still held.
    frame(200, 300, false);

    frame(110, 105, true);  // click on the bar: offset (10, 5)
    EXPECT_EQ(gui.position(), (Point{100, 100}));
    // The new corner is the cursor less the offset: 150 - 10 = 140 and 205 - 5 = 200.
    frame(150, 205, true);
    EXPECT_EQ(gui.position(), (Point{140, 200}));
    frame(700, 600, true);  // beyond the right and bottom edges
    // Across, the whole window stays inside the 640 wide area. Downwards only the bar's 26 must
    // fit in the 480, so the window can hang below the edge and still be caught by its title.
    EXPECT_EQ(gui.position(), (Point{640 - 54, 480 - 26}));
    frame(700, 600, false);  // released: the drag ends
    frame(10, 10, false);
    EXPECT_EQ(gui.position(), (Point{640 - 54, 480 - 26}));

    // Wider than the client area: the left edge wins.
    gui.style().fixedWidth = 800;
    // No button is down, so the clamp runs in a plain frame as well as in a drag. The right-hand
    // limit would be 640 - 800 = -160, and the limit at 0 takes precedence over it.
    frame(0, 0, false);
    EXPECT_EQ(gui.position().x, 0);

    // Not movable: neither dragged nor clamped.
    GUI fixed(plainStyle());
    fixed.add(u"", GUIText::Create(u"abcd"));
    fixed.setTitle(u"t");
    fixed.style().movable = false;
    // At 630 the 54 wide window reaches past the right edge at 640, which would be clamped if it
    // were movable.
    fixed.setPosition({630, 10});
    frame(635, 15, true);
    frame(100, 100, true);
    EXPECT_EQ(fixed.position(), (Point{630, 10}));
    frame(100, 100, false);
}

TEST_F(GUITest, HigherZOrderIsDrawnLater) {
    // The handles stay in the vector during the frame because a window goes away with its last
    // handle.
    std::vector<GUI> guis;
    // The windows are made in an order that differs from their z-order, and INT_MAX would upset a
    // comparison that adds to or subtracts from the values.
    const std::pair<int32_t, const char16_t*> windows[] = {{INT_MAX, u"A"}, {5, u"B"}, {-3, u"C"}, {0, u"D"}};
    for (const auto& [z, title] : windows) {
        GUIStyle style = plainStyle();
        style.zOrder = z;
        guis.emplace_back(style);
        guis.back().add(u"", GUIText::Create(u"abcd"));
        guis.back().setTitle(title);
    }
    frame(0, 0, false);
    std::vector<std::u16string> titles;
    for (const auto& t : drawnTexts()) {
        if (t != u"abcd") titles.push_back(t);
    }
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"C", u"D", u"B", u"A"}));
}

TEST_F(GUITest, CornerRadiusZeroDrawsSquareShapes) {
    struct Case {
        double radius;
        bool title;
        bool rounded;
    };
    // A radius of zero or less means square corners, with or without a title bar. Each window dies
    // at the end of its turn, so the next case draws alone.
    for (const Case c : {Case{8.0, false, true}, Case{0.0, false, false}, Case{8.0, true, true},
                         Case{0.0, true, false}, Case{-1.0, true, false}}) {
        GUIStyle style = plainStyle();
        style.cornerRadius = c.radius;
        style.frameColor = Color(90, 90, 90, 70);
        GUI gui(style);
        gui.add(u"", GUIText::Create(u"abcd"));
        if (c.title) gui.setTitle(u"t");
        gui.setPosition({20, 30});
        frame(0, 0, false);
        // Rounded corners come from the circle texture; square ones are plain rectangles.
        EXPECT_EQ(usesTexture(test::Recorder2D::kCircleId), c.rounded) << c.radius << " " << c.title;
        if (!c.rounded) {
            // The first vertex belongs to the background fill, so it has the window's corner and
            // the background colour even when a title bar follows.
            const Vertex2D& v = renderer().rec.vertex(0);
            EXPECT_EQ((Vec2{v.x, v.y}), (Vec2{20, 30}));
            EXPECT_EQ(v.color, Color(242, 242, 242, 255));
        }
    }
}

TEST_F(GUITest, ShadowAndTransparentBackground) {
    GUIStyle style = plainStyle();
    style.background.color = Color(242, 242, 242, 0);
    style.cornerRadius = 0;
    GUI gui(style);
    gui.add(u"", GUIText::Create(u"abcd"));
    frame(0, 0, false);
    // Text is collected in fonts().draws and not in this list, so the list can be empty although
    // the window has a text.
    EXPECT_TRUE(renderer().rec.recorded().empty());  // alpha 0: no fill

    gui.style().shadowColor = ColorF(0, 0, 0, 0.6);
    frame(0, 0, false);
    // The shadow does not depend on the fill: it is drawn although the background is still
    // transparent.
    EXPECT_TRUE(usesTexture(test::Recorder2D::kShadowId));

    gui.style().visible = false;
    frame(0, 0, false);
    EXPECT_TRUE(renderer().rec.recorded().empty());
    EXPECT_TRUE(fonts().draws.empty());
}

TEST_F(GUITest, BackgroundTextureModes) {
    const test::IdTexture texture(5);
    struct Case {
        Optional<int32_t> mode;
        bool drawn;
    };
    // Without a mode the texture is drawn as with mode 6, and the values just outside the range,
    // -1 and 7, draw nothing. The background colour is none, so vertex 0 can only come from the
    // texture.
    for (const Case c : {Case{none, true}, Case{6, true}, Case{3, true}, Case{0, true}, Case{7, false},
                         Case{-1, false}}) {
        GUIStyle style = plainStyle();
        style.background.color = none;
        style.background.texture = Texture(texture);
        style.background.textureMode = c.mode;
        GUI gui(style);
        gui.add(u"", GUIText::Create(u"abcd"));
        gui.setPosition({20, 30});
        frame(0, 0, false);
        EXPECT_EQ(usesTexture(5), c.drawn) << c.mode.value_or(-100);
        if (c.drawn) {
            EXPECT_EQ((Vec2{renderer().rec.vertex(0).x, renderer().rec.vertex(0).y}), (Vec2{20, 30}));
        }
        // The whole window for the modes that fill it (6, the default, and 3).
        if (c.drawn && c.mode.value_or(6) != 0) {
            // Vertex 3 is the corner opposite vertex 0. Mode 0 is left out because only its
            // starting corner is checked.
            EXPECT_EQ((Vec2{renderer().rec.vertex(3).x, renderer().rec.vertex(3).y}), (Vec2{20 + 54, 30 + 50}));
        }
    }
}

// ---------------------------------------------------------------------------
// Widgets

TEST(WidgetBoxesTest, NegativePaddingIsZeroAndNegativeMarginShrinks) {
    WidgetStyle style;
    // Index 3 is the left side and index 1 the right. The content starts at 10 + 5 + 2 = 17 across
    // and 20 + 5 + 0 = 25 down. The padding box is 2 + 30 + 4 = 36 wide, and the margin box 5 + 36
    // - 2 = 39, as the negative margin is kept.
    style.padding[0] = -3, style.padding[1] = 4, style.padding[2] = -1, style.padding[3] = 2;
    style.margin[0] = 5, style.margin[1] = -2, style.margin[2] = 5, style.margin[3] = 5;
    const WidgetBoxes b = LayoutBoxes(style, {10, 20}, {30, 10});
    EXPECT_EQ(b.content, (Rect{17, 25, 30, 10}));
    EXPECT_EQ(b.padding, (Rect{15, 25, 36, 10}));
    EXPECT_EQ(b.margin, (Rect{10, 20, 39, 20}));
}

// Alignment 2 shifts the text by half the free width and 1 by all of it; 7 and none leave it at
// the start. The free width may be negative: (20 - 60) / 2 = -20.
TEST_F(GUITest, TextAlignmentOffsets) {
    struct Case {
        Optional<int32_t> alignment;
        Optional<int32_t> fixedWidth;
        double x;
    };
    // Content starts at 5; the text is 60 wide.
    const Case cases[] = {
        {none, none, 5},  {2, 100, 5 + 20},  {1, 100, 5 + 40}, {7, 100, 5},
        {2, 20, 5 - 20},  // narrower than the text: starts left of the content
        {1, 20, 5 - 40},
    };
    for (const Case& c : cases) {
        WidgetStyle style;
        style.alignment = c.alignment;
        style.fixedWidth = c.fixedWidth;
        style.textColor = Color(1, 2, 3, 255);
        clearDrawing();
        GUIText::Create(u"abcdefghij", style)->draw(WidgetContext{});
        ASSERT_EQ(fonts().draws.size(), 1u);
        EXPECT_EQ(fonts().draws[0].pos, (Vec2{c.x, 5})) << c.alignment.value_or(-1);
        EXPECT_EQ(fonts().draws[0].color, Color(1, 2, 3, 255));
    }
}

class ButtonTest : public GUITest {
protected:
    void SetUp() override {
        GUITest::SetUp();
        // The handle is assigned here and not at construction, because the GUI is ready only after
        // the fixture's set-up.
        gui_ = GUI(plainStyle());
        gui_.add(u"ok", GUIButton::Create(u"ab"));
        button_ = gui_.button(u"ok").button;
    }

    // The first two fields are the frame's input, the others the button's state expected after
    // that frame.
    struct Step {
        bool over;
        bool down;
        bool mouseOver, pushed, pressed;
        double highlight;
    };
    // The face is (15, 15, 62, 24).
    void run(const std::vector<Step>& steps, const char* name) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            frame(s.over ? 40 : 300, s.over ? 25 : 300, s.down);
            EXPECT_EQ(button_->mouseOver, s.mouseOver) << name << " frame " << i;
            EXPECT_EQ(button_->pushed, s.pushed) << name << " frame " << i;
            EXPECT_EQ(button_->pressed, s.pressed) << name << " frame " << i;
            EXPECT_NEAR(button_->highlight, s.highlight, 1e-9) << name << " frame " << i;
        }
    }

    GUI gui_;
    std::shared_ptr<GUIButton> button_;
};

// Hovering raises the highlight by 0.04 up to 0.2, a held press on the face by 0.25 up to 1, and
// off the face it falls by 0.08. The second script starts from the 0.2 left by the first: 0.2 -
// 0.08 = 0.12, then 0.12 + 0.25 = 0.37. Held outside it would fall to 0.29 but stops at 0.4, and
// after the release it goes on to 0.32.
TEST_F(ButtonTest, PushSequences) {
    run({{true, false, true, false, false, 0.04},
         {true, true, true, false, true, 0.29},
         {true, true, true, false, true, 0.54},
         {true, false, true, true, false, 0.2},  // released on the face: pushed once
         {true, false, true, false, false, 0.2}},
        "press and release on the face");
    run({{false, false, false, false, false, 0.12},
         {true, true, true, false, true, 0.37},
         {false, true, false, false, true, 0.4},  // held outside: not below 0.4
         {false, false, false, false, false, 0.32},
         {true, false, true, false, false, 0.2}},
        "press, move off, release");
    run({{true, true, true, false, true, 0.45},
         {false, true, false, false, true, 0.4},
         {true, true, true, false, true, 0.65},
         {true, false, true, true, false, 0.2}},
        "move back and release");
    run({{false, false, false, false, false, 0.12},
         {true, true, true, false, true, 0.37},
         {true, true, true, false, true, 0.62},
         {true, true, true, false, true, 0.87},
         {true, true, true, false, true, 1.0},
         {true, true, true, false, true, 1.0}},
        "held on the face");
    // The button is still held from the script before, so the first frame here is a release off
    // the face: the press ends without a push.
    run({{false, false, false, false, false, 0.92},
         {false, false, false, false, false, 0.84},
         {true, false, true, false, false, 0.2}},
        "hover after a press drops to 0.2");
    // A press that starts outside the face never pushes.
    run({{false, true, false, false, false, 0.12},
         {true, true, true, false, false, 0.16},
         {true, false, true, false, false, 0.2}},
        "press outside, release on the face");
}

// A click whose press and release both come between two frames is a push:
// pressed in the first frame, pushed in the next.
TEST_F(ButtonTest, AClickWithinOneFrameIsAPush) {
    // The cursor is put on the face before the key goes down, so that the click counts as starting
    // there. By the time frame() runs the key is already up again.
    state().setMouse(40, 25, 40, 25);
    state().setKey(1, true);
    state().setKey(1, false);
    frame(40, 25, false);
    EXPECT_TRUE(button_->pressed);
    EXPECT_FALSE(button_->pushed);
    frame(40, 25, false);
    EXPECT_TRUE(button_->pushed);
    EXPECT_FALSE(button_->pressed);
    frame(40, 25, false);
    EXPECT_FALSE(button_->pushed);
}

TEST_F(ButtonTest, DisabledGUIOrButtonNeverPushes) {
    gui_.style().enabled = false;
    run({{true, true, false, false, true, 0},  // the click frame may mark it pressed
         {true, true, false, false, false, 0},
         {true, false, false, false, false, 0}},
        "disabled GUI");
    // The last script ended with the button up, so the next one begins with a fresh press.
    gui_.style().enabled = true;
    button_->enabled = false;
    run({{true, true, false, false, false, 0}, {true, false, false, false, false, 0}}, "disabled button");
}

TEST_F(ButtonTest, DrawingFollowsTheState) {
    struct Case {
        const char* name;
        bool enabled, press;
        bool shadow;
        Color text;
    };
    const Case cases[] = {
        {"enabled", true, false, true, Color(0, 0, 0, 255)},
        {"pressed: no shadow", true, true, false, Color(0, 0, 0, 255)},
        {"disabled", false, false, false, Color(216, 216, 216, 255)},
    };
    for (const Case& c : cases) {
        button_->enabled = c.enabled;
        frame(40, 25, c.press);
        // The window's own shadow is off in the plain style, so this texture can only come from
        // the button.
        EXPECT_EQ(usesTexture(test::Recorder2D::kShadowId), c.shadow) << c.name;
        ASSERT_EQ(fonts().draws.size(), 1u) << c.name;
        EXPECT_EQ(fonts().draws[0].color, c.text) << c.name;
        // Centred on the face (15, 15, 62, 24): the text is 12 x 20.
        EXPECT_EQ(fonts().draws[0].pos, (Vec2{15 + 25, 15 + 2})) << c.name;
        // Releasing off the face ends the press without a push, so the next case starts with the
        // button up.
        frame(300, 300, false);
    }
}

TEST_F(ButtonTest, FindingButtons) {
    auto second = GUIButton::Create(u"cd");
    // Names need not be unique. The second button is added and drawn but cannot be reached by this
    // name.
    gui_.add(u"ok", second);
    gui_.add(u"other", GUIText::Create(u"ok"));
    // The first of that type and name.
    EXPECT_EQ(gui_.button(u"ok").button, button_);
    // Both type and name must match, and the type is case-sensitive.
    EXPECT_EQ(gui_.widget(u"Text", u"other")->typeName(), u"Text");
    EXPECT_EQ(gui_.widget(u"Button", u"other"), nullptr);
    EXPECT_EQ(gui_.widget(u"button", u"ok"), nullptr);

    // An unknown name gives a working detached button.
    GUIButtonRef detached = gui_.button(u"missing");
    ASSERT_NE(detached.button, nullptr);
    EXPECT_TRUE(detached.enabled);
    EXPECT_EQ(detached.text, u"");
    // The members of the reference object stand for the button's own fields, so writing to them
    // changes the button itself.
    detached.text = u"x";
    detached.enabled = false;
    EXPECT_EQ(detached.button->text, u"x");
    frame(40, 25, true);
    frame(40, 25, false);
    // The detached button belongs to no window and is not updated by the pass, while the same
    // click pushes the first "ok" button.
    EXPECT_FALSE(detached.pushed());
    EXPECT_TRUE(gui_.button(u"ok").pushed());
}

// Kept as designed: a hidden window is still updated, and one click reaches
// every window under the cursor.
TEST_F(ButtonTest, HiddenAndStackedWindowsAllTakeTheClick) {
    GUI hidden(plainStyle());
    // Neither window is moved, so both faces lie at the same place under the cursor.
    hidden.add(u"ok", GUIButton::Create(u"ab"));
    hidden.style().visible = false;
    hidden.style().zOrder = 1;
    frame(40, 25, true);
    frame(40, 25, false);
    EXPECT_TRUE(gui_.button(u"ok").pushed());
    EXPECT_TRUE(hidden.button(u"ok").pushed());
}

TEST_F(GUITest, ReleasingAGUIDuringThePass) {
    // A widget that drops the last handle of its own window while it is updated.
    struct Releaser : IWidget {
        Releaser() : IWidget(WidgetStyle()) {}
        const String& typeName() const override {
            static const String name = u"Releaser";
            return name;
        }
        Size size() const override { return {10, 10}; }
        // The widget holds the handle of the window that holds the widget. Resetting it breaks
        // that circle while the window's own update loop is still running.
        void update(const WidgetContext&) override { owner.reset(); }
        void draw(const WidgetContext&) const override {}
        std::unique_ptr<GUI> owner;
    };
    auto widget = std::make_shared<Releaser>();
    widget->owner = std::make_unique<GUI>(plainStyle());
    const uint32_t id = widget->owner->id();
    widget->owner->add(u"", widget);
    // A second widget after the releasing one makes the loop go on past the release, so the
    // window's data must stay alive until the loop is done with it.
    widget->owner->add(u"", GUIText::Create(u"abcd"));
    // The count is taken with the window still in the table and compared by difference, so other
    // entries do not matter.
    const size_t before = static_cast<CGUI*>(PexilEngine::GetGUI())->table().size();
    frame(0, 0, false);
    EXPECT_EQ(static_cast<CGUI*>(PexilEngine::GetGUI())->data(id), nullptr);
    EXPECT_EQ(static_cast<CGUI*>(PexilEngine::GetGUI())->table().size(), before - 1);
    // Another pass checks that nothing still refers to the window that is gone.
    frame(0, 0, false);
}

}  // namespace
}  // namespace pex

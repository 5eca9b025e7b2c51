#include <gtest/gtest.h>

#include "graphics/GUI.hpp"
#include "graphics/OverlayTestUtil.hpp"
#include "graphics/Widgets.hpp"
#include "sensors/Webcam.hpp"

namespace pex {
namespace {

class WebcamPrompt : public test::OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        ASSERT_TRUE(PexilEngine::GetGUI()->init());
    }

    static CWebcam& webcam() { return *static_cast<CWebcam*>(PexilEngine::GetWebcam()); }
    static CGUI& gui() { return *static_cast<CGUI*>(PexilEngine::GetGUI()); }

    // One frame in the system's order: the prompt reads its buttons, then the
    // input of the frame and the GUI pass.
    static void frame(const Point& mouse, bool leftDown) {
        webcam().update();
        input(mouse.x, mouse.y, leftDown);
        clearDrawing();
        gui().update();
        gui().draw();
    }

    // The middle of a button's face in the prompt.
    static Point buttonCentre(const String& name) {
        const auto data = gui().data(webcam().prompt().id());
        for (const WidgetEntry& e : data->widgets) {
            if (e.name != name) continue;
            auto button = std::static_pointer_cast<GUIButton>(e.widget);
            const Size face = button->contentSize();
            return {data->position.x + data->style.padding[3] + e.offset.x + button->style.margin[3] + face.x / 2,
                    data->position.y + data->titleHeight() + data->style.padding[0] + e.offset.y +
                        button->style.margin[0] + face.y / 2};
        }
        ADD_FAILURE() << "no button";
        return {};
    }

    // Press and release on the button, then the frame that reads it.
    static void click(const String& name) {
        const Point p = buttonCentre(name);
        frame(p, true);
        frame(p, false);
        frame({0, 0}, false);
    }
};

TEST_F(WebcamPrompt, OneWindowWithTheQuestion) {
    EXPECT_FALSE(webcam().permission());
    frame({0, 0}, false);
    // Other components may keep windows of their own.
    const size_t others = gui().passOrder().size();
    EXPECT_TRUE(webcam().prompt().isEmpty());

    webcam().requestPermission();
    webcam().requestPermission();
    ASSERT_EQ(gui().passOrder().size(), others + 1);
    // Drawn last, over the others.
    const auto data = gui().passOrder().back();
    EXPECT_EQ(data, gui().data(webcam().prompt().id()));
    EXPECT_EQ(data->title, u"カメラの使用");
    EXPECT_EQ(data->style.zOrder, 0x7FFFFFFF);
    ASSERT_EQ(data->widgets.size(), 4u);  // the text, its new line, two buttons
    EXPECT_EQ(std::static_pointer_cast<GUIText>(data->widgets[0].widget)->text,
              u"アプリケーションがカメラを\n使うことを許可しますか?");
    EXPECT_EQ(webcam().prompt().button(u"allow").text, u"はい");
    EXPECT_EQ(webcam().prompt().button(u"deny").text, u"いいえ");
    // Centred on the client area (halves truncated).
    const Rect r = data->rect();
    EXPECT_EQ(r.x, 320 - r.w / 2);
    EXPECT_EQ(r.y, 240 - r.h / 2);

    // Nothing pushed: nothing decided.
    frame({0, 0}, true);
    frame({0, 0}, false);
    frame({0, 0}, false);
    EXPECT_FALSE(webcam().permission());
    EXPECT_EQ(gui().passOrder().size(), others + 1);
}

TEST_F(WebcamPrompt, AnswersAreKept) {
    for (const bool allow : {true, false}) {
        engine_.reset();
        engine_ = std::make_unique<PexilEngine>();
        ASSERT_TRUE(PexilEngine::GetGUI()->init());
        PexilEngine::GetInput()->init();
        const size_t others = gui().passOrder().size();
        webcam().requestPermission();
        const uint32_t id = webcam().prompt().id();
        ASSERT_NE(id, 0u);
        click(allow ? u"allow" : u"deny");
        ASSERT_TRUE(webcam().permission()) << allow;
        EXPECT_EQ(*webcam().permission(), allow);
        // The window went in the update that read the push.
        EXPECT_TRUE(webcam().prompt().isEmpty());
        EXPECT_FALSE(gui().data(id));
        EXPECT_EQ(gui().passOrder().size(), others);

        // Decided: no new prompt.
        webcam().requestPermission();
        EXPECT_EQ(gui().passOrder().size(), others);
        frame({0, 0}, false);
        EXPECT_EQ(*webcam().permission(), allow);
    }
}

}  // namespace
}  // namespace pex

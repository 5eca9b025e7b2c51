/*
 * Drives the engine's cursor with a backend that records instead of touching the desktop, and
 * checks its two outputs: the show, hide and warp calls sent to the system cursor, and the quad a
 * textured style adds to the render batch. The backend is installed before the cursor's init, and
 * position changes are checked after the queued window work has run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/Cursor.hpp"
#include "graphics/OverlayTestUtil.hpp"
#include "platform/window/SystemCursor.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {
namespace {

// Only the addresses matter: they are the handles given out for the two shapes and recognised
// again in show().
int g_arrow, g_hand;

class RecCursorBackend final : public platform::CursorBackend {
public:
    void* createSystemCursor(platform::SystemCursorShape shape) override {
        return shape == platform::SystemCursorShape::Hand ? &g_hand : &g_arrow;
    }
    void show(void* cursor) override {
        calls.push_back(cursor == &g_arrow ? "show arrow" : cursor == &g_hand ? "show hand" : "show ?");
    }
    void hide() override { calls.push_back("hide"); }
    void warp(int32_t x, int32_t y) override { calls.push_back("warp " + std::to_string(x) + "," + std::to_string(y)); }

    std::vector<std::string> calls;
};

class CursorTest : public test::OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        platform::SetCursorBackend(&backend_);
        cursor().init();
    }
    void TearDown() override {
        // Work a test left queued runs while the backend is still installed, because backend_ dies
        // with the fixture.
        platform::RunQueuedWindowWork();
        platform::SetCursorBackend(nullptr);
        OverlayFixture::TearDown();
    }
    static CCursor& cursor() { return *static_cast<CCursor*>(PexilEngine::GetCursor()); }

    RecCursorBackend backend_;
};

TEST_F(CursorTest, StylesShowOrHideTheSystemCursor) {
    struct Case {
        int32_t style;
        const char* call;
    };
    // Styles 0 and 1 have a system shape; 2, a number with no style and a negative one all hide
    // the cursor.
    for (const Case c : {Case{0, "show arrow"}, Case{1, "show hand"}, Case{2, "hide"}, Case{7, "hide"},
                         Case{-1, "hide"}}) {
        backend_.calls.clear();
        CursorStyle style;
        style.style = c.style;
        cursor().setStyle(style);
        cursor().applyStyle();
        EXPECT_EQ(backend_.calls, (std::vector<std::string>{c.call})) << c.style;
    }
}

TEST_F(CursorTest, TextureStyleDrawsAtTheMouseLessTheHotSpot) {
    const test::IdTexture texture(5);
    for (int32_t styleNumber : {0, 1, 2, 7}) {
        CursorStyle style;
        style.style = styleNumber;
        style.texture = TextureRect(texture, {0, 0, 1, 1}, {16, 8});
        style.hotSpot = {3, 4};
        cursor().setStyle(style);
        input(100, 50, false);
        clearDrawing();
        cursor().draw();
        const auto& rec = renderer().rec;
        if (styleNumber != 2) {
            EXPECT_EQ(rec.batch.vertexCount(), 0u) << styleNumber;
            continue;
        }
        ASSERT_EQ(rec.batch.vertexCount(), 4u);
        // The top left is 100 - 3 = 97, 50 - 4 = 46; adding the 16 x 8 size gives the far corner
        // 113, 54.
        EXPECT_EQ(rec.vertex(0), (Vertex2D{97, 46, 0, 0, Color(255, 255, 255, 255)}));
        EXPECT_EQ(rec.vertex(3), (Vertex2D{113, 54, 1, 1, Color(255, 255, 255, 255)}));
    }
    EXPECT_EQ(cursor().style().hotSpot, (Point{3, 4}));
}

TEST_F(CursorTest, SetPositionOnlyWithTheFocus) {
    window().s.focused = false;
    cursor().setPosition({10, 20});
    platform::RunQueuedWindowWork();
    EXPECT_TRUE(backend_.calls.empty());

    window().s.focused = true;
    // Exactly one warp may follow, so the request made without focus was dropped, not kept until
    // focus came back.
    cursor().setPosition({10, 20});
    platform::RunQueuedWindowWork();
    EXPECT_EQ(backend_.calls, (std::vector<std::string>{"warp 10,20"}));
}

}  // namespace
}  // namespace pex

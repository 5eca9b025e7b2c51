// The drawing and hit-test members of the value types, called as application
// code calls them: through the engine's 2D renderer, here one that records
// into a batch and command list without a device.

#include <gtest/gtest.h>

#include <memory>
#include <numbers>

#include "core/Engine.hpp"
#include "graphics/Polygon.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/RoundRect.hpp"
#include "graphics/Shapes2D.hpp"
#include "tests/graphics/OverlayTestUtil.hpp"

namespace pex {
namespace {

using test::Recorder2D;

const Color kRed{255, 0, 0, 255};
const Color kGreen{0, 255, 0, 255};
const Color kBlue{0, 0, 255, 255};

class ValueShapes : public ::testing::Test {
protected:
    void SetUp() override {
        EngineSeam::SetFactory(35, [] { return static_cast<IPexilComponent*>(new test::RecRenderer); });
        engine_ = std::make_unique<PexilEngine>();
    }
    void TearDown() override {
        engine_.reset();
        EngineSeam::SetFactory(35, nullptr);
    }
    Recorder2D& recorder() { return static_cast<test::RecRenderer*>(PexilEngine::GetRenderer2D())->rec; }
    void ExpectAt(size_t i, float x, float y) {
        EXPECT_EQ(recorder().vertex(i).x, x) << i;
        EXPECT_EQ(recorder().vertex(i).y, y) << i;
    }

    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(ValueShapes, RectsLinesAndPiesRecordTheirShapes) {
    Recorder2D& r = recorder();
    // The frame covers 9..31 minus 11..29 on both axes.
    EXPECT_EQ((Rect{10, 10, 20, 20}.drawFrame(1, 1, kRed)), (Rect{10, 10, 20, 20}));
    const float frame[8][2] = {{9, 9}, {11, 11}, {9, 31}, {11, 29}, {31, 9}, {29, 11}, {31, 31}, {29, 29}};
    for (size_t i = 0; i < 8; ++i) ExpectAt(i, frame[i][0], frame[i][1]);

    EXPECT_EQ((Rect{1, 2, 3, 4}.draw(kGreen)), (Rect{1, 2, 3, 4}));
    ExpectAt(8, 1, 2);
    ExpectAt(11, 4, 6);
    Rect{0, 0, 2, 2}.draw(kRed, kGreen, kBlue, kRed);
    EXPECT_EQ(r.vertex(12).color, kRed);
    EXPECT_EQ(r.vertex(13).color, kGreen);
    EXPECT_EQ(r.vertex(15).color, kBlue);

    EXPECT_EQ((Line{{0, 0}, {0, 4}}.draw(kBlue)), (Line{{0, 0}, {0, 4}}));
    ExpectAt(16, 0.5f, -0.5f);
    ExpectAt(19, -0.5f, 4.5f);

    // A quarter pie of radius 100: 20 rim points and the centre.
    const uint32_t before = r.batch.vertexCount();
    Circle{0, 0, 100}.drawPie(0, std::numbers::pi / 2, kRed);
    EXPECT_EQ(r.batch.vertexCount() - before, 21u);
    ExpectAt(before, 0, 0);
}

TEST_F(ValueShapes, RoundedRectsPolygonsAndShadowsRecordTheirShapes) {
    Recorder2D& r = recorder();
    const RoundRect rr{0, 0, 100, 40, 10};
    EXPECT_EQ(rr.draw(kRed), rr);
    EXPECT_EQ(r.batch.vertexCount(), 16u);  // the nine-patch
    rr.drawTopRounded(kRed);
    EXPECT_EQ(r.batch.vertexCount(), 32u);
    EXPECT_EQ(rr.drawFrame(1, 1, kRed), rr);
    const Array<Vec2> outline = rr.outline(0);
    EXPECT_EQ(outline, rr.outline(0, 1));
    EXPECT_EQ(rr.outlineTopRounded(0), rr.outlineTopRounded(0, 1));
    EXPECT_EQ(r.batch.vertexCount(), 32u + 2 * outline.size());

    const Polygon fan = rr.asPolygon();
    EXPECT_EQ(fan.detail().outer, outline);
    EXPECT_EQ(rr.asPolygonTopRounded().detail().outer, rr.outlineTopRounded(0, 1));
    const uint32_t before = r.batch.vertexCount();
    fan.draw(kRed);
    EXPECT_EQ(r.batch.vertexCount() - before, outline.size());

    RectF{0, 0, 10, 10}.drawShadow({0, 0}, 4, 0, ColorF(0, 0, 0, 1));
    Rect{0, 0, 10, 10}.drawShadow({0, 0}, 4, 0, ColorF(0, 0, 0, 1));
    EXPECT_EQ(r.batch.vertexCount() - before, outline.size() + 32);
}

TEST_F(ValueShapes, ContainmentIsHalfOpenAndMouseTestsNeedTheButton) {
    const RectF rf{0, 0, 10, 5};
    EXPECT_TRUE(rf.contains({0, 0}));
    EXPECT_TRUE(rf.contains({9.999, 4.999}));
    EXPECT_FALSE(rf.contains({10, 1}));
    EXPECT_FALSE(rf.contains({1, 5}));
    EXPECT_FALSE(rf.contains({-0.001, 1}));
    EXPECT_TRUE((Point{9, 4}.intersects({0, 0, 10, 5})));
    EXPECT_FALSE((Point{10, 4}.intersects({0, 0, 10, 5})));
    EXPECT_FALSE((Point{0, 0}.intersects({0, 0, 0, 0})));
    EXPECT_TRUE((Rect{0, 0, 10, 5}.contains({9, 4})));
    // Near the top of the range the far edge does not wrap around.
    EXPECT_TRUE((Rect{INT32_MAX - 5, 0, 10, 1}.contains({INT32_MAX - 1, 0})));

    // No button is down in a test run: the button tests fail first.
    const Rect everywhere{-100000, -100000, 200000, 200000};
    EXPECT_TRUE(everywhere.mouseOver());
    EXPECT_FALSE(everywhere.leftClicked());
    EXPECT_FALSE(everywhere.leftPressed());
    EXPECT_FALSE(everywhere.leftReleased());
}

}  // namespace
}  // namespace pex

/*
 * These tests follow CKinectV1 from loading the runtime to handing out images and bodies, with
 * FakeKinectV1 in place of the sensor, and also check the free functions for depth mapping and
 * body selection. The usual path is init(), then start() to open the streams, then a frame queued
 * in the fake, update() to copy it, and a getter that hands it out. Log lines are part of the
 * expected behaviour, so many tests compare their text and level. The fake is declared before the
 * CKinectV1 that uses it, so that it is destroyed after it.
 */
#include <gtest/gtest.h>

#include "TestUtil.hpp"
#include "sensors/FakeKinectV1.hpp"
#include "sensors/KinectV1.hpp"

namespace pex {
namespace {

using test::FakeKinectV1;
namespace S = KinectV1Stream;

constexpr const char16_t* kAbsent = u"Kinect v1 は使用できません。";

TEST(KinectV1, InitReportsTheRuntime) {
    struct Case {
        FakeKinectV1::Load load;
        bool result;
        std::vector<test::LogCapture::Line> lines;
    };
    const Case cases[] = {
        {FakeKinectV1::Load::Absent, false, {{int32_t(LogLevel::info), kAbsent}}},
        {FakeKinectV1::Load::NoEntryPoints,
         false,
         {{int32_t(LogLevel::fail), u"Kinect v1: NuiGetSensorCount と NuiCreateSensorByIndex のロードに失敗しました。"},
          {int32_t(LogLevel::info), kAbsent}}},
        {FakeKinectV1::Load::Present, true, {{int32_t(LogLevel::info), u"Kinect v1 を使用できます。"}}},
    };
    for (const Case& c : cases) {
        FakeKinectV1 fake;
        // Created before the sensor object, so anything its constructor logged would count as
        // well.
        test::LogCapture log;
        CKinectV1 kinect(fake.loader(c.load));
        EXPECT_EQ(kinect.init(), c.result);
        const auto lines = log.lines();
        // Stops the test on a differing count, since the loop below indexes both lists.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, c.lines[i].level);
            EXPECT_EQ(lines[i].text, c.lines[i].text);
        }
        // After a failed init() both calls must return false and not reach for functions that were
        // never loaded.
        EXPECT_EQ(kinect.isAvailable(), c.result);
        EXPECT_EQ(kinect.start(S::Color640x480), c.result);
    }
}

// Never connected (the program's case): nothing is stopped, updated or read.
TEST(KinectV1, WithoutASensorEverythingIsEmpty) {
    FakeKinectV1 fake;
    {
        // The inner scope destroys the object before the checks below, so the destructor is also
        // shown not to shut anything down.
        CKinectV1 kinect(fake.loader());
        ASSERT_TRUE(kinect.init());
        // init() needs only the runtime, so it succeeds first and the sensor is taken away
        // afterwards.
        fake.sensorCount = 0;
        EXPECT_FALSE(kinect.isAvailable());
        kinect.stop();
        kinect.update();
        Image image;
        EXPECT_FALSE(kinect.getColorFrame(image));
        EXPECT_FALSE(kinect.getDepthFrame(image, [](uint16_t) { return Color(); }));
        EXPECT_EQ(kinect.getElevationAngle(), 0);
        kinect.setElevationAngle(5);
        EXPECT_EQ(kinect.getAccelerometer(), Vec3{});
        EXPECT_FALSE(kinect.hasNewColorFrame());
    }
    EXPECT_EQ(fake.shutdowns, 0);
    EXPECT_TRUE(fake.anglesSent.empty());
}

TEST(KinectV1, StartFlags) {
    using T = platform::sensors::NuiImageType;
    struct Case {
        uint32_t flags;
        const char* failing;  // "init", "color", "depth", "skeleton" or ""
        bool result;
        const char16_t* line;  // the last line written
        // Zero means that initialize() was never reached, as the fake's field starts at 0.
        uint32_t initFlags;
        // Opened stream types in call order, including one whose open failed, because the fake
        // records before it answers.
        std::vector<T> types;
    };
    // As the cases show, colour adds 0x2, depth alone 0x20, depth with player indices 0x1 and
    // bodies 0x8. Asking for bodies or body indices switches depth to the player index type, so
    // 0x20 gives way to 0x1.
    const Case cases[] = {
        {S::Body, "", false, u"Body を取得するには Depth を有効にしてください。", 0, {}},
        {S::BodyIndex, "", false, u"BodyIndex を取得するには Depth を有効にしてください。", 0, {}},
        {S::Color320x240 | S::Depth80x60, "", true, u"Kinect を初期化しました。", 0x2 | 0x20, {T::Color, T::Depth}},
        // Body index without bodies still gets player indices.
        {S::Depth320x240 | S::BodyIndex, "", true, u"Kinect を初期化しました。", 0x1, {T::DepthAndPlayerIndex}},
        {S::Depth640x480 | S::Body, "", true, u"Kinect を初期化しました。", 0x8 | 0x1, {T::DepthAndPlayerIndex}},
        {S::Color640x480, "init", false, u"Kinect v1 の初期化に失敗しました。", 0x2, {}},
        {S::Color640x480, "color", false, u"Kinect v1 Color の初期化に失敗", 0x2, {T::Color}},
        {S::Color80x60 | S::Depth80x60, "depth", false, u"Kinect v1 Depth の初期化に失敗", 0x22, {T::Color, T::Depth}},
        {S::Depth80x60, "depth", false, u"Kinect v1 Depth の初期化に失敗", 0x20, {T::Depth}},
        {S::Depth80x60 | S::Body, "skeleton", false, u"fail: NuiSkeletonTrackingEnable", 0x9,
         {T::DepthAndPlayerIndex}},
    };
    for (const Case& c : cases) {
        FakeKinectV1 fake;
        const std::string failing = c.failing;
        if (failing == "init") fake.initializeResult = platform::sensors::kSensorFail;
        if (failing == "color") fake.colorOpenResult = platform::sensors::kSensorFail;
        if (failing == "depth") fake.depthOpenResult = platform::sensors::kSensorFail;
        if (failing == "skeleton") fake.skeletonEnableResult = platform::sensors::kSensorFail;
        CKinectV1 kinect(fake.loader());
        ASSERT_TRUE(kinect.init());
        // Begins after init(), so the lines checked below come from start() alone.
        test::LogCapture log;
        EXPECT_EQ(kinect.start(c.flags), c.result) << c.flags;
        // Holds for the rejected flag sets too: the connection is made before the flags are
        // checked.
        EXPECT_TRUE(log.contains(LogLevel::info, u"Kinect v1 に接続しました。"));
        EXPECT_EQ(log.lines().back().text, c.line) << c.flags;
        EXPECT_EQ(log.lines().back().level, int32_t(c.result ? LogLevel::info : LogLevel::fail));
        EXPECT_EQ(fake.initializeFlags, c.initFlags) << c.flags;
        EXPECT_EQ(fake.openedTypes, c.types) << c.flags;
        // A failed start leaves no stream half open and no frame to take.
        Image image;
        // No frame was queued, yet the getter returns true once the colour stream is open. Whether
        // a new frame has come is told by hasNewColorFrame() instead.
        EXPECT_EQ(kinect.getColorFrame(image), c.result && (c.flags & S::AnyColor)) << c.flags;
        // Read while the object is alive, so its destructor adds nothing. One shutdown goes with
        // every start here, and a start that fails once initialize() has been called has a second:
        // the skeleton case ends at 2, Body without depth at 1.
        EXPECT_EQ(fake.shutdowns, c.result || c.initFlags == 0 ? 1 : 2) << c.flags;
    }
}

// Several size bits of one stream: the largest size is opened, and the
// colour image and the depth grid are made at it.
TEST(KinectV1, TheLargestSizeAskedForWins) {
    using R = platform::sensors::NuiResolution;
    struct Case {
        uint32_t flags;
        R color, depth;
        uint32_t colorWidth, depthWidth;
    };
    const Case cases[] = {
        {S::Color80x60 | S::Color320x240 | S::Color640x480 | S::Depth80x60 | S::Depth320x240, R::R640x480,
         R::R320x240, 640, 320},
        {S::Color80x60 | S::Color320x240 | S::Depth80x60 | S::Depth640x480, R::R320x240, R::R640x480, 320, 640},
        {S::Color320x240 | S::Color640x480 | S::Depth80x60, R::R640x480, R::R80x60, 640, 80},
        {S::Color80x60 | S::Depth320x240 | S::Depth640x480, R::R80x60, R::R640x480, 80, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FakeKinectV1 fake;
        CKinectV1 kinect(fake.loader());
        ASSERT_TRUE(kinect.init());
        ASSERT_TRUE(kinect.start(c.flags));
        // Comparing the whole list also proves that each stream is opened just once, colour before
        // depth.
        EXPECT_EQ(fake.openedResolutions, (std::vector<R>{c.color, c.depth}));
        Image image;
        ASSERT_TRUE(kinect.getColorFrame(image));
        EXPECT_EQ(image.width(), c.colorWidth);
        // All sizes are 4:3, so a width of 640 gives a height of 480 and a width of 80 gives 60.
        EXPECT_EQ(image.height(), c.colorWidth * 3 / 4);
        EXPECT_EQ(kinect.depthGrid().width(), c.depthWidth);
        EXPECT_EQ(kinect.depthGrid().height(), c.depthWidth * 3 / 4);
    }
}

TEST(KinectV1, NearAndSeatedModes) {
    FakeKinectV1 fake;
    CKinectV1 kinect(fake.loader());
    ASSERT_TRUE(kinect.init());
    ASSERT_TRUE(kinect.start(S::Depth320x240 | S::Body | S::NearMode | S::Seated));
    // Comparing the whole list makes a second call fail the test as much as a wrong value would.
    EXPECT_EQ(fake.frameFlags, std::vector<uint32_t>{0x20000});
    EXPECT_EQ(fake.skeletonFlags, 8u | 4u);
    EXPECT_EQ(fake.openedResolutions.back(), platform::sensors::NuiResolution::R320x240);
}

TEST(KinectV1, ElevationIsClampedAndNeedsAStartedSensor) {
    FakeKinectV1 fake;
    CKinectV1 kinect(fake.loader());
    ASSERT_TRUE(kinect.init());
    fake.elevation = 12;
    // Sent before start(), so it must be dropped: 3 is absent from anglesSent below, and the read
    // returns 0 although the fake holds 12.
    kinect.setElevationAngle(3);
    EXPECT_EQ(kinect.getElevationAngle(), 0);
    ASSERT_TRUE(kinect.start(S::Color80x60));
    // 40 and -40 are held to 27 and -27, while 27 itself and -5 pass unchanged.
    for (int32_t angle : {40, -40, 27, -5}) kinect.setElevationAngle(angle);
    EXPECT_EQ(fake.anglesSent, (std::vector<int32_t>{27, -27, 27, -5}));
    // The angle comes from the runtime and is not the last one sent, which was -5.
    EXPECT_EQ(kinect.getElevationAngle(), 12);
    fake.accelerometer = {0.25f, -1.0f, 0.5f, 0};
    // These values are exact in binary, so they can be compared without a tolerance. The fourth
    // component is dropped.
    EXPECT_EQ(kinect.getAccelerometer(), (Vec3{0.25, -1.0, 0.5}));
}

TEST(KinectV1, SkeletonToDepthMapping) {
    const platform::sensors::NuiVector4 p{0.5f, 0.25f, 2.0f, 1.0f};
    const KinectDepthPointF f = SkeletonToDepthPointF(p, 1);
    // The offset from the centre is coordinate / z * 285.63 pixels at this size: x = 160 + 0.25 *
    // 285.63 = 231.4075. y grows upwards in space but downwards in the image, so y = 120 - 0.125 *
    // 285.63 = 84.29625.
    EXPECT_FLOAT_EQ(f.x, 231.4075f);
    EXPECT_FLOAT_EQ(f.y, 84.29625f);
    const KinectDepthPoint i = SkeletonToDepthPoint(p, 1);
    EXPECT_EQ(i.x, 231);
    EXPECT_EQ(i.y, 84);
    // 2.0 m is 2000 mm, and shifted left by 3 bits that is 16000.
    EXPECT_EQ(i.depth, 16000);
    // The same point at 640 x 480 lies twice as far from the centre.
    EXPECT_FLOAT_EQ(SkeletonToDepthPointF(p, 2).x, 320.0f + 2 * 71.4075f);
    // The first value is the float epsilon. A z at or below it gives all zeros, which avoids
    // dividing by zero or mapping points behind the sensor.
    for (float z : {1.1920929e-7f, 0.0f, -1.0f}) {
        const KinectDepthPoint zero = SkeletonToDepthPoint({0.5f, 0.25f, z, 1}, 1);
        EXPECT_EQ(zero.x, 0);
        EXPECT_EQ(zero.y, 0);
        EXPECT_EQ(zero.depth, 0);
        EXPECT_EQ(SkeletonToDepthPointF({0.5f, 0.25f, z, 1}, 1).x, 0.0f);
    }
    // Far outside the image: clamped, never undefined.
    EXPECT_EQ(SkeletonToDepthPoint({1e30f, 0, 1.2e-7f, 1}, 2).x, INT32_MAX);
}

platform::sensors::NuiSkeletonData Skeleton(uint32_t id, float z, int32_t state = 2) {
    platform::sensors::NuiSkeletonData s;
    s.trackingState = state;
    s.trackingId = id;
    // On the sensor's axis, so it maps to the centre of the depth image.
    s.position = {0, 0, z, 1};
    return s;
}

TEST(KinectV1, BodySelection) {
    platform::sensors::NuiSkeletonFrame frame;
    frame.skeletons[0] = Skeleton(11, 3.0f);
    frame.skeletons[2] = Skeleton(12, 1.5f, 1);
    frame.skeletons[3] = Skeleton(13, 2.0f);
    frame.skeletons[4] = Skeleton(14, 0.5f, 0);  // not tracked
    // Nearest first: 12 at 1.5 m, then 13 at 2.0 m. State 1 is enough to be chosen, while 14 is
    // skipped although it is the nearest, because its state is 0.
    EXPECT_EQ(SelectClosestBodies(frame, true), (std::array<uint32_t, 2>{12, 13}));
    // With false only one body is chosen, and the second place holds 0 for none.
    EXPECT_EQ(SelectClosestBodies(frame, false), (std::array<uint32_t, 2>{12, 0}));

    // Beyond 4 m (and beyond the 16-bit depth range) bodies are still chosen.
    platform::sensors::NuiSkeletonFrame far;
    far.skeletons[1] = Skeleton(21, 9.0f);
    far.skeletons[2] = Skeleton(22, 4.5f);
    // As a shifted 16-bit depth, 9 m would be 72000 and wrap to 6464, below the 36000 of 4.5 m,
    // and 21 would wrongly come first.
    EXPECT_EQ(SelectClosestBodies(far, true), (std::array<uint32_t, 2>{22, 21}));

    // Sticky: kept ids stay in their place; gaps filled in record order.
    EXPECT_EQ(SelectStickyBodies(frame, true, {0, 0}), (std::array<uint32_t, 2>{11, 12}));
    // 13 keeps the first place, and 99 is no longer in the frame, so its place goes to 11, the
    // first free id in record order.
    EXPECT_EQ(SelectStickyBodies(frame, true, {13, 99}), (std::array<uint32_t, 2>{13, 11}));
    EXPECT_EQ(SelectStickyBodies(frame, true, {99, 12}), (std::array<uint32_t, 2>{11, 12}));
    EXPECT_EQ(SelectStickyBodies(frame, false, {13, 11}), (std::array<uint32_t, 2>{13, 0}));
    // An id whose state is 0 counts as gone, even though its record is still in the frame.
    EXPECT_EQ(SelectStickyBodies(frame, true, {14, 0}), (std::array<uint32_t, 2>{11, 12}));
}

class KinectV1Frames : public ::testing::Test {
protected:
    void start(uint32_t flags) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(kinect_.init());
        ASSERT_TRUE(kinect_.start(flags));
    }
    test::LogCapture quiet_;
    FakeKinectV1 fake_;
    // Declared after fake_ because its loader holds the address of fake_, which must be built
    // first and destroyed last.
    CKinectV1 kinect_{fake_.loader()};
};

TEST_F(KinectV1Frames, ColorIsBGRXToRGBAWithTheRowPitch) {
    start(S::Color80x60);
    // Rows padded to 80 x 4 + 12 bytes; the padding must not be read.
    FakeKinectV1::Frame frame;
    frame.pitch = 80 * 4 + 12;
    // The filler differs from every byte expected below, so a read of the padding would show.
    frame.bytes.assign(size_t(frame.pitch) * 60, 0xEE);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            uint8_t* p = frame.bytes.data() + y * frame.pitch + x * 4;
            p[0] = uint8_t(x);  // blue
            p[1] = uint8_t(y);  // green
            p[2] = 200;         // red
            p[3] = 0;
        }
    // Queued as a copy, so the frame can be cut short and used again below.
    fake_.queue(1, frame);
    kinect_.update();
    ASSERT_TRUE(kinect_.hasNewColorFrame());
    Image image;
    ASSERT_TRUE(kinect_.getColorFrame(image));
    // Taking the image clears the mark for a new frame.
    EXPECT_FALSE(kinect_.hasNewColorFrame());
    ASSERT_EQ(image.width(), 80u);
    ASSERT_EQ(image.height(), 60u);
    // (79, 0) is the last pixel before the padding, and (3, 1) is right only if the pitch is used:
    // its bytes start at 332 + 12 = 344. The alpha must be 255 although the source byte is 0.
    for (auto [x, y] : {std::pair{0, 0}, {79, 0}, {3, 1}, {79, 59}})
        EXPECT_EQ(image.data()[y * 80 + x], Color(200, uint8_t(y), uint8_t(x), 255)) << x << "," << y;

    // A frame too small for its rows is not taken.
    frame.bytes.resize(frame.bytes.size() - 13);
    fake_.queue(1, frame);
    kinect_.update();
    EXPECT_FALSE(kinect_.hasNewColorFrame());
}

TEST_F(KinectV1Frames, DepthShiftsAndBodyIndex) {
    start(S::Depth80x60 | S::BodyIndex);
    FakeKinectV1::Frame frame;
    frame.pitch = 80 * 2;
    std::vector<uint16_t> values(80 * 60);
    // The upper 13 bits hold the depth i and the lower 3 the body index i % 7. For i = 13 that is
    // 104 | 6 = 110. The largest i, 4799, still fits in 16 bits.
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint16_t((i * 8) | (i % 7));
    frame.bytes.resize(values.size() * 2);
    std::memcpy(frame.bytes.data(), values.data(), frame.bytes.size());
    fake_.queue(2, frame);
    kinect_.update();
    ASSERT_TRUE(kinect_.hasNewDepthFrame());
    ASSERT_TRUE(kinect_.hasNewBodyIndexFrame());
    // Body indices travel in the depth pixels, so they arrive without any skeleton frame.
    EXPECT_FALSE(kinect_.hasNewBodyFrame());
    // The grid keeps the raw values, index bits included.
    EXPECT_EQ(kinect_.depthGrid().values(), Array<uint16_t>(values.begin(), values.end()));

    std::vector<uint16_t> given;
    Image image;
    ASSERT_TRUE(kinect_.getDepthFrame(image, [&](uint16_t mm) {
        given.push_back(mm);
        return Color(uint8_t(mm), 0, 0, 255);
    }));
    ASSERT_EQ(given.size(), values.size());
    // The callback gets the depth without its index bits: 110 >> 3 = 13.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(given[i], i) << i;
    EXPECT_FALSE(kinect_.hasNewDepthFrame());

    ASSERT_TRUE(kinect_.getBodyIndexFrame(image, [](uint8_t index) { return Color(index, index, index, 255); }));
    EXPECT_FALSE(kinect_.hasNewBodyIndexFrame());
    // The expected indices are 0, 6, 6 and, for the last pixel, 4799 % 7 = 4.
    for (size_t i : {size_t(0), size_t(6), size_t(13), values.size() - 1})
        EXPECT_EQ(image.data()[i].r, i % 7) << i;
}

TEST_F(KinectV1Frames, FailedReadsAreLoggedOncePerRun) {
    start(S::Color80x60);
    FakeKinectV1::Frame good;
    good.pitch = 320;
    good.bytes.assign(320 * 60, 1);
    // Begins after start(), so only lines written by update() are counted.
    test::LogCapture log;
    fake_.failNextFrame = true;
    fake_.queue(1, good);
    // A failed read leaves the frame queued and its event set, so all three updates try again, but
    // only the first one logs.
    for (int i = 0; i < 3; ++i) kinect_.update();
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::fail, u"Fail GetNextFrame RGB"));
    fake_.failNextFrame = false;
    // Reads the frame that was still queued. This success ends the run of failures, so the next
    // failure is logged again.
    kinect_.update();
    EXPECT_TRUE(kinect_.hasNewColorFrame());
    fake_.failNextFrame = true;
    fake_.queue(1, good);
    kinect_.update();
    kinect_.update();
    EXPECT_EQ(log.lines().size(), 2u);

    // A failed release leaves the copy without a new frame.
    fake_.failNextFrame = false;
    Image image;
    // Clears the mark left by the good frame, so the check below can only be about the frame whose
    // release fails.
    kinect_.getColorFrame(image);
    fake_.releaseResult = platform::sensors::kSensorFail;
    // The second frame is still queued and is now read, but the failed release keeps it from being
    // marked as new.
    kinect_.update();
    EXPECT_FALSE(kinect_.hasNewColorFrame());
    EXPECT_EQ(log.lines().back().text, u"Fail NuiImageStreamReleaseFrame");
}

TEST_F(KinectV1Frames, ClosestTwoBodiesWithDepthPositionsAtTheStreamSize) {
    start(S::Depth320x240 | S::Body);
    platform::sensors::NuiSkeletonFrame frame;
    frame.skeletons[0] = Skeleton(31, 3.0f);
    frame.skeletons[1] = Skeleton(32, 2.0f);
    frame.skeletons[5] = Skeleton(33, 2.5f);
    // The same point as in the mapping test, so the same depth coordinates are expected at 320 x
    // 240.
    frame.skeletons[1].joints[3] = {0.5f, 0.25f, 2.0f, 1};
    frame.skeletons[1].jointStates[3] = 1;
    // Not a known joint state; it must come out as 0, while the 1 above passes through.
    frame.skeletons[1].jointStates[4] = 7;
    fake_.skeletons.push_back(frame);
    kinect_.update();
    // update() itself picks the two closest, at 2.0 m and 2.5 m, and tells the runtime to track
    // them. The body at 3.0 m is left out although its record comes first.
    EXPECT_EQ(fake_.tracked[0], 32u);
    EXPECT_EQ(fake_.tracked[1], 33u);
    KinectV1Bodies bodies;
    ASSERT_TRUE(kinect_.getBodies(bodies));
    // Both places must be filled before they are dereferenced below.
    ASSERT_TRUE(bodies[0] && bodies[1]);
    EXPECT_EQ(bodies[0]->trackingId, 32u);
    EXPECT_EQ(bodies[1]->trackingId, 33u);
    EXPECT_EQ(bodies[0]->position, (Vec3{0, 0, 2.0}));
    const KinectV1Joint& joint = bodies[0]->joints[3];
    EXPECT_FLOAT_EQ(float(joint.depthX), 231.4075f);
    EXPECT_FLOAT_EQ(float(joint.depthY), 84.29625f);
    EXPECT_EQ(joint.trackingState, 1);
    EXPECT_EQ(bodies[0]->joints[4].trackingState, 0);
    EXPECT_EQ(bodies[0]->depthPosition, (Vec2{160, 120}));

    // Without a new skeleton frame the kept bodies are cleared.
    kinect_.update();
    // The only queued skeleton frame was used by the first update, so the second one found none.
    // The getter must overwrite the old contents of bodies.
    kinect_.getBodies(bodies);
    EXPECT_FALSE(bodies[0] || bodies[1]);
}

}  // namespace
}  // namespace pex

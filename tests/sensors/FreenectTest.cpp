/*
 * CKinectV1 is driven here through the entry points that MakeFreenectEntryPoints builds, with a
 * table of lambdas in place of libfreenect. The lambdas capture nothing and reach their state
 * through g_fake, which the fixture points at its own FakeFreenect for the length of a test. Once
 * a start has installed callbacks and set the streams running, processEventsTimeout passes them
 * the rgb and depthMm buffers, and the tests read the converted frames back from CKinectV1. Counts
 * of contexts and open devices show whether teardown gave everything back.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TestUtil.hpp"
#include "platform/sensors/Freenect.hpp"
#include "sensors/KinectV1.hpp"

namespace pex {
namespace {

namespace ps = platform::sensors;
namespace S = KinectV1Stream;

// A fake of the libfreenect calls the back end makes: one device whose
// frames are delivered from processEventsTimeout.
struct FakeFreenect {
    int initResult = 0;
    int devices = 1;
    int contexts = 0;
    int openDevices = 0;
    int zeroTimeoutPolls = 0;
    int videoModeSet = 0, depthModeSet = 0;
    bool videoRunning = false, depthRunning = false;
    // The callbacks installed last. They are called without a null check, so they must be set
    // before a stream runs with data.
    ps::FnFrameCallback video = nullptr, depth = nullptr;
    // An empty buffer means that no frame is delivered for that stream, even while it runs.
    std::vector<uint8_t> rgb;      // 640 x 480 x 3
    std::vector<uint16_t> depthMm;  // 640 x 480
    double tiltDegs = 0;
    std::vector<double> tiltsSent;
    double accel[3] = {};
};
FakeFreenect* g_fake = nullptr;

// Opaque handles with made-up addresses: they are only passed around and must never be
// dereferenced.
ps::FnContext* const kContext = reinterpret_cast<ps::FnContext*>(0x10);
ps::FnDevice* const kDevice = reinterpret_cast<ps::FnDevice*>(0x20);
ps::FnTiltState* const kTilt = reinterpret_cast<ps::FnTiltState*>(0x30);

ps::FnFrameMode Mode(int32_t format, int bytesPerPixel) {
    ps::FnFrameMode m;
    m.resolution = ps::kFnResolutionMedium;
    m.format = format;
    m.width = 640;
    m.height = 480;
    // Comes to 921600 bytes for video at 3 bytes per pixel and 614400 for depth at 2.
    m.bytes = 640 * 480 * bytesPerPixel;
    m.isValid = 1;
    return m;
}

ps::FreenectApi FakeApi() {
    ps::FreenectApi api;
    api.init = [](ps::FnContext** c, void*) {
        *c = kContext;
        // Counted before the result is returned, so a failing init counts too.
        ++g_fake->contexts;
        return g_fake->initResult;
    };
    api.shutdown = [](ps::FnContext*) { return --g_fake->contexts, 0; };
    // Delivers at most one frame per running stream, on the caller's thread and before it returns,
    // so frames are ready as soon as the poll ends.
    api.processEventsTimeout = [](ps::FnContext*, timeval* t) {
        if (t && t->tv_sec == 0 && t->tv_usec == 0) ++g_fake->zeroTimeoutPolls;
        if (g_fake->videoRunning && !g_fake->rgb.empty()) g_fake->video(kDevice, g_fake->rgb.data(), 1);
        if (g_fake->depthRunning && !g_fake->depthMm.empty()) g_fake->depth(kDevice, g_fake->depthMm.data(), 1);
        return 0;
    };
    api.numDevices = [](ps::FnContext*) { return g_fake->devices; };
    api.openDevice = [](ps::FnContext*, ps::FnDevice** d, int) {
        *d = kDevice;
        ++g_fake->openDevices;
        return 0;
    };
    api.closeDevice = [](ps::FnDevice*) { return --g_fake->openDevices, 0; };
    api.setDepthCallback = [](ps::FnDevice*, ps::FnFrameCallback cb) { g_fake->depth = cb; };
    api.setVideoCallback = [](ps::FnDevice*, ps::FnFrameCallback cb) { g_fake->video = cb; };
    api.findVideoMode = [](int32_t, int32_t format) { return Mode(format, 3); };
    api.findDepthMode = [](int32_t, int32_t format) { return Mode(format, 2); };
    api.setVideoMode = [](ps::FnDevice*, ps::FnFrameMode m) {
        // Any other format gets -1 and is not counted, so a start succeeds only if it asks for the
        // format the fake accepts.
        return m.format == ps::kFnVideoRgb ? (++g_fake->videoModeSet, 0) : -1;
    };
    api.setDepthMode = [](ps::FnDevice*, ps::FnFrameMode m) {
        return m.format == ps::kFnDepthMm ? (++g_fake->depthModeSet, 0) : -1;
    };
    api.startVideo = [](ps::FnDevice*) { return g_fake->videoRunning = true, 0; };
    api.startDepth = [](ps::FnDevice*) { return g_fake->depthRunning = true, 0; };
    api.stopVideo = [](ps::FnDevice*) { return g_fake->videoRunning = false, 0; };
    api.stopDepth = [](ps::FnDevice*) { return g_fake->depthRunning = false, 0; };
    api.updateTiltState = [](ps::FnDevice*) { return 0; };
    api.getTiltState = [](ps::FnDevice*) { return kTilt; };
    api.getTiltDegs = [](ps::FnTiltState*) { return g_fake->tiltDegs; };
    api.setTiltDegs = [](ps::FnDevice*, double d) { return g_fake->tiltsSent.push_back(d), 0; };
    api.getMksAccel = [](ps::FnTiltState*, double* x, double* y, double* z) {
        *x = g_fake->accel[0];
        *y = g_fake->accel[1];
        *z = g_fake->accel[2];
    };
    return api;
}

class Freenect : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake_; }
    // Sensors made in a test body are destroyed before this runs, so their closing calls still
    // find g_fake set.
    void TearDown() override { g_fake = nullptr; }

    std::unique_ptr<CKinectV1> make(const ps::FreenectApi& api) {
        // The table is captured by value, so the loader does not depend on the caller's copy. It
        // returns true even for an incomplete table, and the lack then shows as entry points that
        // were not filled in.
        return std::make_unique<CKinectV1>([api](ps::KinectV1EntryPoints& e) {
            ps::MakeFreenectEntryPoints(api, nullptr, e);
            return true;
        });
    }

    test::LogCapture log_;
    FakeFreenect fake_;
};

TEST_F(Freenect, MissingFunctionsAndDevices) {
    ps::FreenectApi partial = FakeApi();
    // One missing function is enough to make init() fail.
    partial.getMksAccel = nullptr;
    EXPECT_FALSE(make(partial)->init());
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"Kinect v1: NuiGetSensorCount と NuiCreateSensorByIndex のロードに失敗しました。"));

    auto kinect = make(FakeApi());
    ASSERT_TRUE(kinect->init());
    EXPECT_TRUE(kinect->isAvailable());
    // The device count is asked again on each call, so a device lost after init() is noticed.
    fake_.devices = 0;
    EXPECT_FALSE(kinect->isAvailable());
    kinect.reset();
    EXPECT_EQ(fake_.contexts, 0);

    // A library that fails to initialise does not fail init(); it shows up later as no sensor
    // available and no connection.
    fake_.initResult = -1;
    kinect = make(FakeApi());
    ASSERT_TRUE(kinect->init());
    EXPECT_FALSE(kinect->isAvailable());
    EXPECT_FALSE(kinect->connect());
}

TEST_F(Freenect, ColorAndDepthFrames) {
    fake_.rgb.resize(640 * 480 * 3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = &fake_.rgb[(y * 640 + x) * 3];
            // Values wrap at 256, and the three channels follow different formulas so that swapped
            // channels or axes show up.
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
        }
    fake_.depthMm.resize(640 * 480);
    // Depth grows by 20 mm per column: 200 at column 10, 8180 at column 409 and 10000 at column
    // 500.
    for (size_t i = 0; i < fake_.depthMm.size(); ++i) fake_.depthMm[i] = uint16_t(i % 640 * 20);

    auto kinect = make(FakeApi());
    ASSERT_TRUE(kinect->init());
    ASSERT_TRUE(kinect->start(S::Color320x240 | S::Depth640x480));
    EXPECT_EQ(fake_.openDevices, 1);
    EXPECT_TRUE(fake_.videoRunning && fake_.depthRunning);
    EXPECT_FALSE(kinect->hasNewColorFrame());
    kinect->update();
    // At least one poll must use a zero timeout, which asks for pending events without waiting.
    EXPECT_GE(fake_.zeroTimeoutPolls, 1);
    ASSERT_TRUE(kinect->hasNewColorFrame());
    ASSERT_TRUE(kinect->hasNewDepthFrame());

    // Colour: RGB to RGBA, scaled down by taking every second pixel.
    Image image;
    ASSERT_TRUE(kinect->getColorFrame(image));
    ASSERT_EQ(image.width(), 320u);
    // Output pixel (100, 37) comes from source pixel (200, 74), giving red 200, green 74 and blue
    // 274 - 256 = 18.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {100, 37}, {319, 239}})
        EXPECT_EQ(image.data()[y * 320 + x], Color(uint8_t(2 * x), uint8_t(2 * y), uint8_t(2 * x + 2 * y), 255));

    // Depth: millimetres shifted left by 3; beyond 8191 mm held at the top.
    const Grid<uint16_t>& grid = kinect->depthGrid();
    ASSERT_EQ(grid.width(), 640u);
    EXPECT_EQ(grid(10, 3), 200 << 3);
    EXPECT_EQ(grid(409, 0), 8180 << 3);
    // Without the limit, 10000 << 3 = 80000 would wrap to 14464 in 16 bits and look near; 8191 <<
    // 3 = 65528 still fits.
    EXPECT_EQ(grid(500, 0), 8191 << 3);
    std::vector<uint16_t> given;
    ASSERT_TRUE(kinect->getDepthFrame(image, [&](uint16_t mm) { return given.push_back(mm), Color(); }));
    // The callback gets plain millimetres, with the shift taken out again.
    EXPECT_EQ(given[10], 200);

    // Frames come only with new callbacks.
    fake_.rgb.clear();
    fake_.depthMm.clear();
    kinect->update();
    EXPECT_FALSE(kinect->hasNewColorFrame());

    // Destruction alone must stop both streams, close the device and shut the context down.
    kinect.reset();
    EXPECT_FALSE(fake_.videoRunning || fake_.depthRunning);
    EXPECT_EQ(fake_.openDevices, 0);
    EXPECT_EQ(fake_.contexts, 0);
}

TEST_F(Freenect, WhatItCannotGiveFailsTheStart) {
    auto kinect = make(FakeApi());
    ASSERT_TRUE(kinect->init());
    // Each case also asks for a depth size, so the refusal comes from opening depth and not from
    // the check that bodies need depth.
    for (uint32_t flags : {S::Depth80x60 | S::Body, S::Depth80x60 | S::BodyIndex, S::Depth80x60 | S::NearMode}) {
        log_.clear();
        EXPECT_FALSE(kinect->start(flags)) << flags;
        EXPECT_EQ(log_.lines().back().text, u"Kinect v1 Depth の初期化に失敗") << flags;
    }
    // The same object can start again after a failed start, and again without a stop() in between.
    EXPECT_TRUE(kinect->start(S::Depth80x60));
    EXPECT_TRUE(kinect->start(S::Color640x480));
}

TEST_F(Freenect, TiltAndAccelerometer) {
    auto kinect = make(FakeApi());
    ASSERT_TRUE(kinect->init());
    ASSERT_TRUE(kinect->start(S::Color640x480));
    kinect->setElevationAngle(40);
    // 40 degrees is held to the upper limit of 27 before it is sent.
    EXPECT_EQ(fake_.tiltsSent, std::vector<double>{27});
    fake_.tiltDegs = -12.6;
    // Rounded to the nearest degree; cutting off the fraction would give -12.
    EXPECT_EQ(kinect->getElevationAngle(), -13);
    fake_.accel[0] = 0;
    fake_.accel[1] = 9.80665;
    fake_.accel[2] = -4.903325;
    // Readings in m/s² are divided by standard gravity, 9.80665, so -4.903325 becomes -0.5 g.
    // Signs and axis order are kept.
    const Vec3 a = kinect->getAccelerometer();
    EXPECT_NEAR(a.x, 0, 1e-6);
    EXPECT_NEAR(a.y, 1, 1e-6);
    EXPECT_NEAR(a.z, -0.5, 1e-6);
}

}  // namespace
}  // namespace pex

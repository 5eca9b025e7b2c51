/*
 * Drives CKinectV2 against an in-memory sensor runtime and checks its logging, its pausing of
 * sources, its recovery from failed opens and the data it hands out. A test sets fields of FakeV2,
 * passes its loader to CKinectV2, then calls init(), start() and update() in that order before it
 * reads any frame. The fake's sensor, readers, frames and bodies hold references to the one
 * FakeV2, so a change to a field shows up at the next call without reopening anything. For the
 * same reason the FakeV2 is declared before the CKinectV2 that uses it and is destroyed after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "sensors/KinectV2.hpp"

namespace pex {
namespace {

namespace ps = platform::sensors;
namespace S = KinectV2Source;

// A second-generation runtime: readers record whether they are paused and
// hand out the frames the test sets.
struct FakeV2 {
    bool defaultSensor = true;
    ps::SensorResult openResult = ps::kSensorOk;
    // Compared with the name that each open call passes to reader(), and with "mapper" in
    // coordinateMapper(). One name is held at a time, so a test can make the set-up fail at a
    // chosen point.
    std::string failingReader;  // "color", ..., "mapper", "body", ...
    bool available = true;
    // Raised by the Reader constructor and lowered by its destructor, so it shows whether
    // CKinectV2 has let go of the readers it opened. The coordinate mapper is not a Reader and is
    // not counted.
    int liveReaders = 0;
    int opens = 0, closes = 0;
    // A name appears here once setPaused() has been called on that reader. A missing name
    // therefore means the reader was neither paused nor resumed, which is different from a stored
    // false.
    std::map<std::string, bool> paused;

    // Frame contents.
    int32_t width = 4, height = 3;
    // The buffers match the default 4 x 3 size: 12 cells each here, and 48 bytes of colour at four
    // per pixel. A test that changes width or height must resize them too if the copies are to
    // succeed, because the copy methods want the exact element count.
    std::vector<uint16_t> depth = std::vector<uint16_t>(12);
    std::vector<uint16_t> infrared = std::vector<uint16_t>(12);
    std::vector<uint8_t> bodyIndex = std::vector<uint8_t>(12);
    std::vector<uint8_t> rgba = std::vector<uint8_t>(48);
    std::array<bool, 6> tracked{};
    float beamAngle = 0.5f;

    template <class Frame>
    struct Reader final : ps::V2Reader<Frame> {
        Reader(FakeV2& f, std::string name, std::function<std::unique_ptr<Frame>()> make)
            : f(f), name(std::move(name)), make(std::move(make)) {
            ++f.liveReaders;
        }
        ~Reader() override { --f.liveReaders; }
        ps::SensorResult setPaused(bool p) override { return f.paused[name] = p, ps::kSensorOk; }
        // Builds a new frame on every call and never reports that none is waiting, so each
        // update() that reads this reader finds a fresh frame.
        ps::SensorResult acquireLatestFrame(std::unique_ptr<Frame>& frame) override {
            frame = make();
            return ps::kSensorOk;
        }
        FakeV2& f;
        std::string name;
        std::function<std::unique_ptr<Frame>()> make;
    };

    template <class Base, class T>
    struct GridFrame final : Base {
        // Copies the pixels when the frame is acquired, while frameDescription() reads the width
        // and height from the fake at the time of the call.
        GridFrame(FakeV2& f, const std::vector<T>& v) : f(f), v(v) {}
        ps::SensorResult relativeTime(int64_t& t) override { return t = 1, ps::kSensorOk; }
        ps::SensorResult frameDescription(ps::V2FrameDescription& d) override {
            d = {f.width, f.height};
            return ps::kSensorOk;
        }
        // Demands an exact match rather than enough room, so a caller that works out the cell
        // count wrongly gets a failure instead of a partly filled grid.
        ps::SensorResult copyFrameDataToArray(uint32_t capacity, T* out) override {
            if (capacity != v.size()) return ps::kSensorFail;
            std::copy(v.begin(), v.end(), out);
            return ps::kSensorOk;
        }
        FakeV2& f;
        std::vector<T> v;
    };
    // Depth frames also report reliable distances, which GridFrame does not override. The class
    // therefore derives from the depth interface itself and forwards the shared calls to an inner
    // GridFrame, whose infrared base merely supplies a matching set of three methods.
    struct DepthFrame final : ps::V2DepthFrame {
        explicit DepthFrame(FakeV2& f) : grid(f, f.depth) {}
        ps::SensorResult relativeTime(int64_t& t) override { return grid.relativeTime(t); }
        ps::SensorResult frameDescription(ps::V2FrameDescription& d) override { return grid.frameDescription(d); }
        ps::SensorResult depthMinReliableDistance(uint16_t& mm) override { return mm = 500, ps::kSensorOk; }
        ps::SensorResult depthMaxReliableDistance(uint16_t& mm) override { return mm = 4500, ps::kSensorOk; }
        ps::SensorResult copyFrameDataToArray(uint32_t c, uint16_t* out) override {
            return grid.copyFrameDataToArray(c, out);
        }
        GridFrame<ps::V2InfraredFrame, uint16_t> grid;
    };
    struct ColorFrame final : ps::V2ColorFrame {
        explicit ColorFrame(FakeV2& f) : f(f) {}
        ps::SensorResult relativeTime(int64_t& t) override { return t = 1, ps::kSensorOk; }
        ps::SensorResult frameDescription(ps::V2FrameDescription& d) override {
            d = {f.width, f.height};
            return ps::kSensorOk;
        }
        ps::SensorResult rawColorImageFormat(int32_t& format) override { return format = 5, ps::kSensorOk; }
        // Reads the fake's colour bytes at the time of the copy, unlike GridFrame, which holds its
        // own copy from the moment of acquisition.
        ps::SensorResult copyConvertedFrameDataToArray(uint32_t capacity, uint8_t* out) override {
            if (capacity != f.rgba.size()) return ps::kSensorFail;
            std::copy(f.rgba.begin(), f.rgba.end(), out);
            return ps::kSensorOk;
        }
        FakeV2& f;
    };
    struct Body final : ps::V2Body {
        explicit Body(FakeV2& f, size_t slot) : f(f), slot(slot) {}
        ps::SensorResult isTracked(bool& t) override { return t = f.tracked[slot], ps::kSensorOk; }
        ps::SensorResult getJoints(uint32_t capacity, ps::V2Joint* joints) override {
            // The joint number doubles as the x coordinate, so a joint stored in the wrong place
            // is noticed. Joint 7, for example, becomes (7, 1, 2) with tracking state 2.
            for (uint32_t j = 0; j < capacity; ++j) joints[j] = {int32_t(j), {float(j), 1.0f, 2.0f}, 2};
            return ps::kSensorOk;
        }
        // The left hand answers 3 with confidence 1 and the right hand 2 with confidence 0. Both
        // pairs differ, so swapped hands would fail the test.
        ps::SensorResult handLeftState(int32_t& s) override { return s = 3, ps::kSensorOk; }
        ps::SensorResult handLeftConfidence(int32_t& c) override { return c = 1, ps::kSensorOk; }
        ps::SensorResult handRightState(int32_t& s) override { return s = 2, ps::kSensorOk; }
        ps::SensorResult handRightConfidence(int32_t& c) override { return c = 0, ps::kSensorOk; }
        ps::SensorResult lean(ps::V2Point& l) override { return l = {0.25f, -0.5f}, ps::kSensorOk; }
        FakeV2& f;
        size_t slot;
    };
    struct BodyFrame final : ps::V2BodyFrame {
        explicit BodyFrame(FakeV2& f) : f(f) {}
        // Fills just the empty places and leaves existing bodies alone, so a caller may keep the
        // array between frames. A kept Body still follows the fake, because isTracked() looks up
        // its slot in tracked on each call.
        ps::SensorResult getAndRefreshBodyData(ps::V2Bodies& bodies) override {
            for (size_t i = 0; i < bodies.size(); ++i)
                if (!bodies[i]) bodies[i] = std::make_shared<Body>(f, i);
            return ps::kSensorOk;
        }
        FakeV2& f;
    };
    // Uses a factor of 100 for colour and 10 for depth, so that mixing up the two spaces shows in
    // the results: the camera point (7, 1, 2) maps to (700, 100) and (70, 10).
    struct Mapper final : ps::V2CoordinateMapper {
        ps::SensorResult mapCameraPointToColorSpace(const ps::V2CameraPoint& p, ps::V2Point& c) override {
            return c = {p.x * 100, p.y * 100}, ps::kSensorOk;
        }
        ps::SensorResult mapCameraPointToDepthSpace(const ps::V2CameraPoint& p, ps::V2Point& d) override {
            return d = {p.x * 10, p.y * 10}, ps::kSensorOk;
        }
    };
    // One class plays the list, the frame and the sub-frame. Opening an inner level ignores the
    // index and returns another Beam with the same angle, so the angle taken from the fake at
    // acquisition reaches the innermost level unchanged.
    struct Beam final : ps::V2AudioBeamSubFrame, ps::V2AudioBeamFrame, ps::V2AudioBeamFrameList {
        explicit Beam(float angle) : angle(angle) {}
        ps::SensorResult beamAngle(float& a) override { return a = angle, ps::kSensorOk; }
        ps::SensorResult beamAngleConfidence(float& c) override { return c = 0.75f, ps::kSensorOk; }
        ps::SensorResult getSubFrame(uint32_t, std::unique_ptr<ps::V2AudioBeamSubFrame>& s) override {
            return s = std::make_unique<Beam>(angle), ps::kSensorOk;
        }
        ps::SensorResult openAudioBeamFrame(uint32_t, std::unique_ptr<ps::V2AudioBeamFrame>& f) override {
            return f = std::make_unique<Beam>(angle), ps::kSensorOk;
        }
        float angle;
    };

    struct Sensor final : ps::KinectV2Sensor {
        explicit Sensor(FakeV2& f) : f(f) {}
        // Counts the attempt before giving the result, so a failed open is included in opens.
        ps::SensorResult open() override { return ++f.opens, f.openResult; }
        ps::SensorResult close() override { return ++f.closes, ps::kSensorOk; }
        ps::SensorResult isAvailable(bool& a) override { return a = f.available, ps::kSensorOk; }

        // Common path of the six open calls. The failure test comes before anything is made, so a
        // refused reader leaves out untouched and liveReaders unchanged. Callers name Frame
        // explicitly because it cannot be deduced from a lambda passed as a std::function.
        template <class Frame>
        ps::SensorResult reader(const char* name, std::unique_ptr<ps::V2Reader<Frame>>& out,
                                std::function<std::unique_ptr<Frame>()> make) {
            if (f.failingReader == name) return ps::kSensorFail;
            out = std::make_unique<Reader<Frame>>(f, name, std::move(make));
            return ps::kSensorOk;
        }
        ps::SensorResult openColorReader(std::unique_ptr<ps::V2Reader<ps::V2ColorFrame>>& r) override {
            // The lambda captures the Sensor, not the FakeV2, and is stored in the reader. Frames
            // may therefore be acquired only while the Sensor is alive; the same holds for the
            // other readers opened below.
            return reader<ps::V2ColorFrame>("color", r, [this] { return std::make_unique<ColorFrame>(f); });
        }
        ps::SensorResult openDepthReader(std::unique_ptr<ps::V2Reader<ps::V2DepthFrame>>& r) override {
            return reader<ps::V2DepthFrame>("depth", r, [this] { return std::make_unique<DepthFrame>(f); });
        }
        ps::SensorResult openBodyIndexReader(std::unique_ptr<ps::V2Reader<ps::V2BodyIndexFrame>>& r) override {
            return reader<ps::V2BodyIndexFrame>("bodyIndex", r, [this] {
                return std::make_unique<GridFrame<ps::V2BodyIndexFrame, uint8_t>>(f, f.bodyIndex);
            });
        }
        ps::SensorResult coordinateMapper(std::unique_ptr<ps::V2CoordinateMapper>& m) override {
            if (f.failingReader == "mapper") return ps::kSensorFail;
            return m = std::make_unique<Mapper>(), ps::kSensorOk;
        }
        ps::SensorResult openBodyReader(std::unique_ptr<ps::V2Reader<ps::V2BodyFrame>>& r) override {
            return reader<ps::V2BodyFrame>("body", r, [this] { return std::make_unique<BodyFrame>(f); });
        }
        ps::SensorResult openInfraredReader(std::unique_ptr<ps::V2Reader<ps::V2InfraredFrame>>& r) override {
            return reader<ps::V2InfraredFrame>("infrared", r, [this] {
                return std::make_unique<GridFrame<ps::V2InfraredFrame, uint16_t>>(f, f.infrared);
            });
        }
        ps::SensorResult openAudioBeamReader(std::unique_ptr<ps::V2Reader<ps::V2AudioBeamFrameList>>& r) override {
            return reader<ps::V2AudioBeamFrameList>("audio", r, [this] { return std::make_unique<Beam>(f.beamAngle); });
        }
        FakeV2& f;
    };

    // Returns a loader that captures this fake. With present false it reports that there is no
    // library; with entryPoint false it reports success but leaves the entry point unset. The
    // defaultSensor flag is read when the entry point is called, so a test can change it between
    // two attempts on the same CKinectV2.
    ps::KinectV2Loader loader(bool present = true, bool entryPoint = true) {
        return [this, present, entryPoint](ps::KinectV2EntryPoints& e) {
            if (entryPoint)
                e.getDefaultKinectSensor = [this](std::unique_ptr<ps::KinectV2Sensor>& s) {
                    if (!defaultSensor) return ps::kSensorFail;
                    s = std::make_unique<Sensor>(*this);
                    return ps::kSensorOk;
                };
            return present;
        };
    }
};

// The middle row is a library that loads but lacks its entry point: it logs the specific failure
// first and the general line second, and init() returns false just as for a missing library.
TEST(KinectV2, InitReportsTheRuntime) {
    struct Case {
        bool present, entryPoint, result;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {false, false, false, {u"Kinect v2 は使用できません。"}},
        {true, false, false, {u"Kinect v2: GetDefaultKinectSensor のロードに失敗しました。", u"Kinect v2 は使用できません。"}},
        {true, true, true, {u"Kinect v2 を使用できます。"}},
    };
    for (const Case& c : cases) {
        FakeV2 fake;
        test::LogCapture log;
        CKinectV2 kinect(fake.loader(c.present, c.entryPoint));
        EXPECT_EQ(kinect.init(), c.result);
        // The lines are gathered before start() runs, because start() logs a line of its own about
        // the sensor and would upset the exact comparison.
        std::vector<std::u16string> lines;
        for (const auto& l : log.lines()) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(kinect.isAvailable(), c.result);
        // After a failed init() the calls must refuse and update() must do nothing harmful. In the
        // last row start() opens the readers, which is why setDepthEnabled() then succeeds.
        EXPECT_EQ(kinect.start(S::Color), c.result);
        EXPECT_EQ(kinect.setDepthEnabled(true), c.result);
        kinect.update();
    }
    // The platform's own: absent.
    test::LogCapture log;
    CKinectV2 kinect;
    EXPECT_FALSE(kinect.init());
    EXPECT_TRUE(log.contains(LogLevel::info, u"Kinect v2 は使用できません。"));
}

TEST(KinectV2, SourcesAreEnabledOrPaused) {
    FakeV2 fake;
    test::LogCapture log;
    CKinectV2 kinect(fake.loader());
    ASSERT_TRUE(kinect.init());
    ASSERT_TRUE(kinect.start(S::Color | S::Body));
    EXPECT_TRUE(log.contains(LogLevel::info, u"Kinect v2 センサーを使用できます。"));
    // The whole map is compared, so the absence of "color" and "body" is checked as well: a source
    // that is wanted from the start is left as opened, with no call to setPaused().
    EXPECT_EQ(fake.paused, (std::map<std::string, bool>{
                               {"depth", true}, {"bodyIndex", true}, {"infrared", true}, {"audio", true}}));
    EXPECT_TRUE(kinect.isColorEnabled() && kinect.isBodyEnabled());
    EXPECT_FALSE(kinect.isDepthEnabled() || kinect.isBodyIndexEnabled() || kinect.isInfraredEnabled() ||
                 kinect.isAudioEnabled());
    kinect.update();
    EXPECT_TRUE(kinect.hasNewColorFrame() && kinect.hasNewBodyFrame());
    EXPECT_FALSE(kinect.hasNewDepthFrame() || kinect.hasNewInfraredFrame() || kinect.hasNewAudioBeam());

    // The mask replaces the earlier selection rather than adding to it: colour and body are now
    // paused and depth is resumed. The open count stays at 1 because the second start() works on
    // the readers already held.
    ASSERT_TRUE(kinect.start(S::Depth));
    EXPECT_EQ(fake.paused, (std::map<std::string, bool>{{"color", true},
                                                         {"depth", false},
                                                         {"bodyIndex", true},
                                                         {"body", true},
                                                         {"infrared", true},
                                                         {"audio", true}}));
    EXPECT_TRUE(kinect.isDepthEnabled());
    EXPECT_FALSE(kinect.isColorEnabled() || kinect.isBodyEnabled());
    EXPECT_EQ(fake.opens, 1);

    // Nothing is read while the sensor says it is unavailable.
    fake.available = false;
    // No update() has run since depth was enabled, so a new depth frame could only come from this
    // call.
    kinect.update();
    EXPECT_FALSE(kinect.hasNewDepthFrame());
}

// Covers three stages of failure: no default sensor, a sensor that will not open, and a set-up
// that stops part-way at the body reader, the mapper or the audio reader.
TEST(KinectV2, OpenFailures) {
    struct Case {
        const char* failing;
        bool defaultSensor;
        ps::SensorResult open;
        const char16_t* line;
    };
    const Case cases[] = {
        {"", false, ps::kSensorOk, u"Kinect v2 センサーを使用できません。"},
        {"", true, ps::kSensorFail, u"IKinectSensor::Open() に失敗しました。"},
        {"body", true, ps::kSensorOk, u"Kinect v2 センサーを使用できます。"},
        {"mapper", true, ps::kSensorOk, u"Kinect v2 センサーを使用できます。"},
        {"audio", true, ps::kSensorOk, u"Kinect v2 センサーを使用できます。"},
    };
    for (const Case& c : cases) {
        FakeV2 fake;
        fake.failingReader = c.failing;
        fake.defaultSensor = c.defaultSensor;
        fake.openResult = c.open;
        CKinectV2 kinect(fake.loader());
        ASSERT_TRUE(kinect.init());
        // Capturing starts after init(), so the last line seen belongs to start(). In the part-way
        // rows that line still says the sensor can be used, although start() returns false.
        test::LogCapture log;
        EXPECT_FALSE(kinect.start(S::Color)) << c.failing;
        EXPECT_EQ(log.lines().back().text, c.line) << c.failing;
        // A partial open gives everything back and closes the sensor.
        EXPECT_EQ(fake.liveReaders, 0) << c.failing;
        // A sensor that was absent or whose open() failed is not closed. One that opened and then
        // failed to give a reader or the mapper is closed exactly once.
        EXPECT_EQ(fake.closes, std::string(c.failing).empty() ? 0 : 1) << c.failing;
        EXPECT_FALSE(kinect.setColorEnabled(true));
        // The same CKinectV2 is tried again with the cause removed, so nothing left from the
        // failed attempt may block it. All six readers are opened although colour alone was asked
        // for.
        fake.failingReader.clear();
        fake.defaultSensor = true;
        fake.openResult = ps::kSensorOk;
        EXPECT_TRUE(kinect.start(S::Color)) << c.failing;
        EXPECT_EQ(fake.liveReaders, 6) << c.failing;
    }
}

TEST(KinectV2, Frames) {
    FakeV2 fake;
    // Gives each cell a recognisable value: depth runs from 1000 to 1011 and infrared from 40000
    // to 40011. The infrared values lie above 32767, so treating them as signed 16-bit numbers
    // would show.
    for (size_t i = 0; i < 12; ++i) {
        fake.depth[i] = uint16_t(1000 + i);
        fake.infrared[i] = uint16_t(40000 + i);
        fake.bodyIndex[i] = uint8_t(i % 6);
    }
    for (size_t i = 0; i < fake.rgba.size(); ++i) fake.rgba[i] = uint8_t(i);
    test::LogCapture log;
    CKinectV2 kinect(fake.loader());
    ASSERT_TRUE(kinect.init());
    ASSERT_TRUE(kinect.start(S::Color | S::Depth | S::BodyIndex | S::Body | S::Infrared | S::Audio));
    kinect.update();

    // A frame without tracked bodies: six empty places and a new frame.
    KinectV2Bodies bodies;
    ASSERT_TRUE(kinect.hasNewBodyFrame());
    // Reading the bodies clears the new-frame flag, as the other getters do for their own sources;
    // the next update() sets it again.
    ASSERT_TRUE(kinect.getBodies(bodies));
    EXPECT_FALSE(kinect.hasNewBodyFrame());
    for (const auto& b : bodies) EXPECT_FALSE(b);

    fake.tracked[2] = true;
    kinect.update();
    ASSERT_TRUE(kinect.getBodies(bodies));
    ASSERT_TRUE(bodies[2]);
    const KinectV2Body& b = *bodies[2];
    const KinectV2Joint& j = b.joints[7];
    EXPECT_EQ((std::array<double, 7>{j.x, j.y, j.z, j.colorX, j.colorY, j.depthX, j.depthY}),
              (std::array<double, 7>{7, 1, 2, 700, 100, 70, 10}));
    EXPECT_EQ(j.trackingState, 2);
    EXPECT_EQ(b.leftHandState, 3);
    EXPECT_EQ(b.rightHandState, 2);
    EXPECT_TRUE(b.leftHandHighConfidence);
    EXPECT_FALSE(b.rightHandHighConfidence);
    EXPECT_EQ(b.lean, (Vec2{0.25, -0.5}));

    // Depth and infrared reach the colour function unshifted.
    Image image;
    std::vector<uint16_t> given;
    // Both getters append to the same list. Its front is then the first depth cell, 1000, and its
    // back the last infrared cell, 40011, so two checks cover both sources.
    const DepthColorFunction record = [&](uint16_t v) { return given.push_back(v), Color(); };
    ASSERT_TRUE(kinect.getDepthFrame(image, record));
    ASSERT_TRUE(kinect.getInfraredFrame(image, record));
    EXPECT_EQ(given.front(), 1000);
    EXPECT_EQ(given.back(), 40011);
    // Column 3 of row 2 in a grid four wide is cell 2 * 4 + 3 = 11, which holds 1000 + 11.
    EXPECT_EQ(kinect.depthGrid()(3, 2), 1011);
    EXPECT_FALSE(kinect.hasNewDepthFrame() || kinect.hasNewInfraredFrame());

    ASSERT_TRUE(kinect.getBodyIndexFrame(image, [](uint8_t i) { return Color(i, 0, 0, 255); }));
    // Cell 11 holds 11 % 6 = 5, and the colour function puts that index in the red channel.
    EXPECT_EQ(image.data()[11].r, 5);
    ASSERT_TRUE(kinect.getColorFrame(image));
    ASSERT_EQ(image.width(), 4u);
    // Pixel 1 starts at byte 4, and each byte equals its own position, so a changed channel order
    // would fail here.
    EXPECT_EQ(image.data()[1], Color(4, 5, 6, 7));
    EXPECT_FALSE(kinect.hasNewColorFrame() || kinect.hasNewBodyIndexFrame());

    KinectV2AudioBeam beam;
    ASSERT_TRUE(kinect.getAudioBeam(beam));
    // The angle and the confidence, 0.5 and 0.75, have exact binary forms, so comparing for
    // equality is sound even after a conversion from float to double.
    EXPECT_EQ(beam.angle, 0.5);
    EXPECT_EQ(beam.confidence, 0.75);
    EXPECT_FALSE(kinect.hasNewAudioBeam());

    // A frame whose size cannot hold is not taken.
    fake.width = -4;
    kinect.update();
    EXPECT_FALSE(kinect.hasNewColorFrame() || kinect.hasNewDepthFrame());
}

// A grid frame with a side above 16384 pixels, which no sensor gives, is a
// failed read: no grid is made at its size and no new frame is told.
TEST(KinectV2, FramesWithASideBeyondAnySensorAreNotTaken) {
    struct Case {
        int32_t width, height;
        bool taken;
    };
    // The rows stand on both sides of the limit, once for each axis: 16384 is still taken and
    // 16385 is not.
    const Case cases[] = {{16384, 1, true}, {1, 16384, true}, {16385, 1, false}, {1, 16385, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        FakeV2 fake;
        // The buffers get exactly width times height cells, so the copy itself would succeed and a
        // refusal can come only from the size check. Colour is left out of start(), so its buffer
        // may keep its old length.
        const size_t count = size_t(c.width) * size_t(c.height);
        fake.width = c.width;
        fake.height = c.height;
        fake.depth.assign(count, 1000);
        fake.infrared.assign(count, 2000);
        fake.bodyIndex.assign(count, 1);
        CKinectV2 kinect(fake.loader());
        ASSERT_TRUE(kinect.init());
        ASSERT_TRUE(kinect.start(S::Depth | S::BodyIndex | S::Infrared));
        kinect.update();
        EXPECT_EQ(kinect.hasNewDepthFrame(), c.taken);
        EXPECT_EQ(kinect.hasNewBodyIndexFrame(), c.taken);
        EXPECT_EQ(kinect.hasNewInfraredFrame(), c.taken);
        // The CKinectV2 is new in each round, so a refused frame must leave its grids with no
        // cells at all.
        const size_t held = c.taken ? count : 0;
        EXPECT_EQ(kinect.depthGrid().count(), held);
        EXPECT_EQ(kinect.bodyIndexGrid().count(), held);
        EXPECT_EQ(kinect.infraredGrid().count(), held);
    }
}

}  // namespace
}  // namespace pex

/*
 * Tests run the sensor code against this in-memory object instead of hardware. loader() fills in
 * entry points that create Sensor objects, and a Sensor writes requests into the fake's fields and
 * answers from them, so a test sets the answers before a call and reads the records after it.
 * Image frames go from queue() into a deque and then to locked, from where frameLockRect() hands
 * out a pointer. The loader's closures and the Sensors hold the address of the fake, so it must
 * stay in place and outlive them.
 */
#pragma once
// A first-generation sensor runtime that records what it is asked and hands
// out the frames a test queues.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/sensors/KinectV1Runtime.hpp"

namespace pex::test {

namespace ps = platform::sensors;

struct FakeKinectV1 {
    // What the runtime answers.
    int32_t sensorCount = 1;
    // Calls are recorded before these results are returned, so a failed open still appears in
    // openedTypes and openedResolutions.
    ps::SensorResult initializeResult = ps::kSensorOk;
    ps::SensorResult colorOpenResult = ps::kSensorOk;
    ps::SensorResult depthOpenResult = ps::kSensorOk;
    ps::SensorResult skeletonEnableResult = ps::kSensorOk;
    ps::SensorResult releaseResult = ps::kSensorOk;
    // Fails the read before the queue or the event is touched, so the same frame can still be read
    // once this is cleared.
    bool failNextFrame = false;
    int32_t elevation = 0;
    ps::NuiVector4 accelerometer;

    // What it was asked.
    uint32_t initializeFlags = 0;
    std::vector<ps::NuiImageType> openedTypes;
    std::vector<ps::NuiResolution> openedResolutions;
    std::vector<uint32_t> frameFlags;
    uint32_t skeletonFlags = 0;
    std::vector<int32_t> anglesSent;
    uint32_t tracked[2] = {};
    int shutdowns = 0;
    int sensorsAlive = 0;

    // Queued frames: bytes with their row pitch, per stream (1 colour, 2 depth).
    struct Frame {
        std::vector<uint8_t> bytes;
        int32_t pitch = 0;
    };
    // Indexed by stream handle. imageStreamOpen() hands out 1 or 2, so slot 0 only keeps the
    // indexing direct.
    std::deque<Frame> frames[3];
    // Not owned, and null until the stream is opened.
    ps::SensorEvent* events[3] = {};
    std::deque<ps::NuiSkeletonFrame> skeletons;
    // Keeps the bytes of the last frame read alive, since the locked rectangle points into them
    // until the next read replaces them.
    Frame locked;

    void queue(ps::NuiStream stream, Frame frame) {
        frames[stream].push_back(std::move(frame));
        // A frame queued before its stream is opened is stored without a signal.
        if (events[stream]) events[stream]->set();
    }

    class Sensor final : public ps::KinectV1Sensor {
    public:
        explicit Sensor(FakeKinectV1& f) : f_(f) { ++f_.sensorsAlive; }
        ~Sensor() override { --f_.sensorsAlive; }
        ps::SensorResult initialize(uint32_t flags) override {
            f_.initializeFlags = flags;
            return f_.initializeResult;
        }
        void shutdown() override { ++f_.shutdowns; }
        ps::SensorResult imageStreamOpen(ps::NuiImageType type, ps::NuiResolution res, uint32_t, uint32_t,
                                         ps::SensorEvent* event, ps::NuiStream& stream) override {
            f_.openedTypes.push_back(type);
            f_.openedResolutions.push_back(res);
            // Depth gets handle 2 with or without player indices, and the handle is set even when
            // the open is to fail.
            stream = type == ps::NuiImageType::Color ? 1 : 2;
            f_.events[stream] = event;
            return type == ps::NuiImageType::Color ? f_.colorOpenResult : f_.depthOpenResult;
        }
        ps::SensorResult imageStreamSetFrameFlags(ps::NuiStream, uint32_t flags) override {
            f_.frameFlags.push_back(flags);
            return ps::kSensorOk;
        }
        ps::SensorResult imageStreamGetNextFrame(ps::NuiStream stream, uint32_t, ps::NuiImageFrame& frame) override {
            if (f_.failNextFrame || f_.frames[stream].empty()) return ps::kSensorFail;
            f_.locked = std::move(f_.frames[stream].front());
            f_.frames[stream].pop_front();
            // The event stays set while frames remain: with two queued, the first read leaves it
            // set and the second resets it. The stream must have been opened with an event, as the
            // pointer is not checked here.
            if (f_.frames[stream].empty()) f_.events[stream]->reset();
            frame.id = stream;
            return ps::kSensorOk;
        }
        ps::SensorResult imageStreamReleaseFrame(ps::NuiStream, const ps::NuiImageFrame&) override {
            return f_.releaseResult;
        }
        ps::SensorResult frameLockRect(ps::NuiStream, const ps::NuiImageFrame&, ps::NuiLockedRect& rect) override {
            rect.pitch = f_.locked.pitch;
            rect.size = int32_t(f_.locked.bytes.size());
            rect.bits = f_.locked.bytes.data();
            return ps::kSensorOk;
        }
        ps::SensorResult frameUnlockRect(ps::NuiStream, const ps::NuiImageFrame&) override { return ps::kSensorOk; }
        ps::SensorResult skeletonTrackingEnable(ps::SensorEvent*, uint32_t flags) override {
            f_.skeletonFlags = flags;
            return f_.skeletonEnableResult;
        }
        ps::SensorResult skeletonGetNextFrame(uint32_t, ps::NuiSkeletonFrame& frame) override {
            // Skeleton frames signal no event here, so this result is how a caller learns that
            // nothing new has come.
            if (f_.skeletons.empty()) return ps::kSensorFail;
            frame = f_.skeletons.front();
            f_.skeletons.pop_front();
            return ps::kSensorOk;
        }
        ps::SensorResult transformSmooth(ps::NuiSkeletonFrame&) override { return ps::kSensorOk; }
        ps::SensorResult skeletonSetTrackedSkeletons(const uint32_t ids[2]) override {
            f_.tracked[0] = ids[0];
            f_.tracked[1] = ids[1];
            return ps::kSensorOk;
        }
        ps::SensorResult cameraElevationGetAngle(int32_t& degrees) override {
            degrees = f_.elevation;
            return ps::kSensorOk;
        }
        ps::SensorResult cameraElevationSetAngle(int32_t degrees) override {
            f_.anglesSent.push_back(degrees);
            return ps::kSensorOk;
        }
        ps::SensorResult accelerometerGetCurrentReading(ps::NuiVector4& reading) override {
            reading = f_.accelerometer;
            return ps::kSensorOk;
        }

    private:
        FakeKinectV1& f_;
    };

    // A loader over this fake: absent, present without entry points, or present.
    enum class Load { Absent, NoEntryPoints, Present };
    ps::KinectV1Loader loader(Load load = Load::Present) {
        return [this, load](ps::KinectV1EntryPoints& e) {
            if (load == Load::Absent) return false;
            // NoEntryPoints returns true as well but leaves both functions as they came, which
            // separates a missing runtime from one that loads without its functions.
            if (load == Load::Present) {
                e.getSensorCount = [this](int32_t& count) {
                    // Read at call time, so a test can take the sensor away after init() by
                    // changing sensorCount.
                    count = sensorCount;
                    return ps::kSensorOk;
                };
                e.createSensorByIndex = [this](int32_t, std::unique_ptr<ps::KinectV1Sensor>& s) {
                    s = std::make_unique<Sensor>(*this);
                    return ps::kSensorOk;
                };
            }
            return true;
        };
    }
};

}  // namespace pex::test

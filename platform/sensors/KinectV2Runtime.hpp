#pragma once
// The second-generation depth sensor's runtime, shaped like the calls the
// engine's Kinect v2 component makes: a default sensor with one reader per
// source (colour, depth, body index, bodies, infrared, audio beam), each
// polled for its latest frame, and a coordinate mapper.
//
// No such runtime exists on this platform: the default loader reports it
// absent and loads nothing. Tests hand the component a fake one.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sensors/SensorResult.hpp"

namespace pex::platform::sensors {

inline constexpr int32_t kV2BodyCount = 6;
inline constexpr int32_t kV2JointCount = 25;

struct V2FrameDescription {
    int32_t width = 0, height = 0;
};
struct V2CameraPoint {
    float x = 0, y = 0, z = 0;
};
struct V2Point {
    float x = 0, y = 0;
};
struct V2Joint {
    int32_t type = 0;
    V2CameraPoint position;
    int32_t trackingState = 0;
};

// A frame with pixels: its time and size, then its data copied out.
class V2Frame {
public:
    virtual ~V2Frame() = default;
    virtual SensorResult relativeTime(int64_t& time) = 0;
    virtual SensorResult frameDescription(V2FrameDescription& description) = 0;
};

class V2ColorFrame : public V2Frame {
public:
    virtual SensorResult rawColorImageFormat(int32_t& format) = 0;
    // Converted to RGBA: `capacity` bytes.
    virtual SensorResult copyConvertedFrameDataToArray(uint32_t capacity, uint8_t* buffer) = 0;
};

class V2DepthFrame : public V2Frame {
public:
    virtual SensorResult depthMinReliableDistance(uint16_t& mm) = 0;
    virtual SensorResult depthMaxReliableDistance(uint16_t& mm) = 0;
    // `capacity` values.
    virtual SensorResult copyFrameDataToArray(uint32_t capacity, uint16_t* buffer) = 0;
};

class V2BodyIndexFrame : public V2Frame {
public:
    virtual SensorResult copyFrameDataToArray(uint32_t capacity, uint8_t* buffer) = 0;
};

class V2InfraredFrame : public V2Frame {
public:
    virtual SensorResult copyFrameDataToArray(uint32_t capacity, uint16_t* buffer) = 0;
};

class V2Body {
public:
    virtual ~V2Body() = default;
    virtual SensorResult isTracked(bool& tracked) = 0;
    virtual SensorResult getJoints(uint32_t capacity, V2Joint* joints) = 0;
    virtual SensorResult handLeftState(int32_t& state) = 0;
    virtual SensorResult handLeftConfidence(int32_t& confidence) = 0;
    virtual SensorResult handRightState(int32_t& state) = 0;
    virtual SensorResult handRightConfidence(int32_t& confidence) = 0;
    virtual SensorResult lean(V2Point& lean) = 0;
};

using V2Bodies = std::array<std::shared_ptr<V2Body>, kV2BodyCount>;

class V2BodyFrame {
public:
    virtual ~V2BodyFrame() = default;
    // Refreshes the body objects (made by the runtime where a slot is empty).
    virtual SensorResult getAndRefreshBodyData(V2Bodies& bodies) = 0;
};

class V2AudioBeamSubFrame {
public:
    virtual ~V2AudioBeamSubFrame() = default;
    virtual SensorResult beamAngle(float& radians) = 0;
    virtual SensorResult beamAngleConfidence(float& confidence) = 0;
};
class V2AudioBeamFrame {
public:
    virtual ~V2AudioBeamFrame() = default;
    virtual SensorResult getSubFrame(uint32_t index, std::unique_ptr<V2AudioBeamSubFrame>& subFrame) = 0;
};
class V2AudioBeamFrameList {
public:
    virtual ~V2AudioBeamFrameList() = default;
    virtual SensorResult openAudioBeamFrame(uint32_t index, std::unique_ptr<V2AudioBeamFrame>& frame) = 0;
};

// A reader of one source: paused or running, polled for the latest frame.
template <class Frame>
class V2Reader {
public:
    virtual ~V2Reader() = default;
    virtual SensorResult setPaused(bool paused) = 0;
    virtual SensorResult acquireLatestFrame(std::unique_ptr<Frame>& frame) = 0;
};

class V2CoordinateMapper {
public:
    virtual ~V2CoordinateMapper() = default;
    virtual SensorResult mapCameraPointToColorSpace(const V2CameraPoint& point, V2Point& color) = 0;
    virtual SensorResult mapCameraPointToDepthSpace(const V2CameraPoint& point, V2Point& depth) = 0;
};

class KinectV2Sensor {
public:
    virtual ~KinectV2Sensor() = default;
    virtual SensorResult open() = 0;
    virtual SensorResult close() = 0;
    virtual SensorResult isAvailable(bool& available) = 0;
    // Each opens the source's reader (the source taken from the sensor).
    virtual SensorResult openColorReader(std::unique_ptr<V2Reader<V2ColorFrame>>& reader) = 0;
    virtual SensorResult openDepthReader(std::unique_ptr<V2Reader<V2DepthFrame>>& reader) = 0;
    virtual SensorResult openBodyIndexReader(std::unique_ptr<V2Reader<V2BodyIndexFrame>>& reader) = 0;
    virtual SensorResult coordinateMapper(std::unique_ptr<V2CoordinateMapper>& mapper) = 0;
    virtual SensorResult openBodyReader(std::unique_ptr<V2Reader<V2BodyFrame>>& reader) = 0;
    virtual SensorResult openInfraredReader(std::unique_ptr<V2Reader<V2InfraredFrame>>& reader) = 0;
    virtual SensorResult openAudioBeamReader(std::unique_ptr<V2Reader<V2AudioBeamFrameList>>& reader) = 0;
};

// The runtime's entry point (empty when the module lacks it) and whatever
// keeps the module loaded.
struct KinectV2EntryPoints {
    std::function<SensorResult(std::unique_ptr<KinectV2Sensor>& sensor)> getDefaultKinectSensor;
    std::shared_ptr<void> module;
};

// Loads the runtime: false when it is not there.
using KinectV2Loader = std::function<bool(KinectV2EntryPoints& entries)>;

// Absent: nothing is loaded.
bool LoadDefaultKinectV2Runtime(KinectV2EntryPoints& entries);

}  // namespace pex::platform::sensors

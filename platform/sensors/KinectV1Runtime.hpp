#pragma once
// The first-generation depth sensor's runtime, shaped like the calls the
// engine's Kinect v1 component makes: a module with two entry points (the
// sensor count and the sensor by index) and a sensor object with image
// streams, skeleton tracking, the tilt motor and the accelerometer.
//
// The runtime is reached through a loader so that tests can hand the
// component a fake one. The default loader opens libfreenect by its system
// name (platform/sensors/Freenect.hpp); without it the runtime is absent.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sensors/SensorResult.hpp"

namespace pex::platform::sensors {

// Flags of NuiInitialize.
inline constexpr uint32_t kNuiUsesDepthAndPlayerIndex = 0x1;
inline constexpr uint32_t kNuiUsesColor = 0x2;
inline constexpr uint32_t kNuiUsesSkeleton = 0x8;
inline constexpr uint32_t kNuiUsesDepth = 0x20;

// Image stream frame flag that turns near mode on.
inline constexpr uint32_t kNuiImageStreamFlagNearMode = 0x20000;
// Skeleton tracking flags.
inline constexpr uint32_t kNuiSkeletonTrackingSeated = 0x4;
inline constexpr uint32_t kNuiSkeletonTrackingNearRange = 0x8;

inline constexpr int32_t kNuiSkeletonCount = 6;
inline constexpr int32_t kNuiJointCount = 20;

enum class NuiImageType : int32_t { DepthAndPlayerIndex = 0, Color = 1, Depth = 4 };
enum class NuiResolution : int32_t { R80x60 = 0, R320x240 = 1, R640x480 = 2, R1280x960 = 3 };

struct NuiVector4 {
    float x = 0, y = 0, z = 0, w = 0;
};

struct NuiSkeletonData {
    // 0 not tracked, 1 position only, 2 tracked.
    int32_t trackingState = 0;
    uint32_t trackingId = 0;
    NuiVector4 position;
    std::array<NuiVector4, kNuiJointCount> joints{};
    // 0 not tracked, 1 inferred, 2 tracked.
    std::array<int32_t, kNuiJointCount> jointStates{};
};

struct NuiSkeletonFrame {
    int64_t timestamp = 0;
    std::array<NuiSkeletonData, kNuiSkeletonCount> skeletons{};
};

// A frame taken from an image stream.
struct NuiImageFrame {
    uint64_t id = 0;
    NuiResolution resolution = NuiResolution::R640x480;
};

// The frame's pixels while locked: `pitch` bytes from one row to the next,
// `size` bytes in all.
struct NuiLockedRect {
    int32_t pitch = 0;
    int32_t size = 0;
    const uint8_t* bits = nullptr;
};

using NuiStream = uint64_t;

class KinectV1Sensor {
public:
    virtual ~KinectV1Sensor() = default;

    virtual SensorResult initialize(uint32_t flags) = 0;
    virtual void shutdown() = 0;
    // Back ends whose data arrive only when asked for them collect it here
    // (and signal the events); called at the start of every engine update.
    virtual void pumpEvents() {}

    virtual SensorResult imageStreamOpen(NuiImageType type, NuiResolution resolution, uint32_t frameFlags,
                                         uint32_t frameLimit, SensorEvent* nextFrameEvent, NuiStream& stream) = 0;
    virtual SensorResult imageStreamSetFrameFlags(NuiStream stream, uint32_t frameFlags) = 0;
    virtual SensorResult imageStreamGetNextFrame(NuiStream stream, uint32_t timeoutMs, NuiImageFrame& frame) = 0;
    virtual SensorResult imageStreamReleaseFrame(NuiStream stream, const NuiImageFrame& frame) = 0;
    // The frame texture's lock; the rectangle stays valid until the unlock.
    virtual SensorResult frameLockRect(NuiStream stream, const NuiImageFrame& frame, NuiLockedRect& rect) = 0;
    virtual SensorResult frameUnlockRect(NuiStream stream, const NuiImageFrame& frame) = 0;

    virtual SensorResult skeletonTrackingEnable(SensorEvent* nextFrameEvent, uint32_t flags) = 0;
    virtual SensorResult skeletonGetNextFrame(uint32_t timeoutMs, NuiSkeletonFrame& frame) = 0;
    // Smooths the frame's joints with the runtime's default parameters.
    virtual SensorResult transformSmooth(NuiSkeletonFrame& frame) = 0;
    virtual SensorResult skeletonSetTrackedSkeletons(const uint32_t ids[2]) = 0;

    virtual SensorResult cameraElevationGetAngle(int32_t& degrees) = 0;
    virtual SensorResult cameraElevationSetAngle(int32_t degrees) = 0;
    // In units of gravity.
    virtual SensorResult accelerometerGetCurrentReading(NuiVector4& reading) = 0;
};

// The runtime's two entry points; an empty function is an entry point the
// module lacks. The module (and whatever it loaded) lives as long as the
// table's `module` does.
struct KinectV1EntryPoints {
    std::function<SensorResult(int32_t& count)> getSensorCount;
    std::function<SensorResult(int32_t index, std::unique_ptr<KinectV1Sensor>& sensor)> createSensorByIndex;
    std::shared_ptr<void> module;
};

// Loads the runtime: false when it is not there; otherwise the entry points
// it has.
using KinectV1Loader = std::function<bool(KinectV1EntryPoints& entries)>;

// The back end over libfreenect, loaded by its system name.
bool LoadDefaultKinectV1Runtime(KinectV1EntryPoints& entries);

// 80 x 60, 320 x 240, 640 x 480, 1280 x 960 for indices 0 to 3; 0 x 0 otherwise.
struct NuiSize {
    int32_t width = 0, height = 0;
};
NuiSize KinectV1ResolutionSize(int32_t index);

}  // namespace pex::platform::sensors

#pragma once
// The first-generation sensor over libfreenect, opened at run time by its
// system name ("libfreenect.so.0.5"), never from a path.
//
// libfreenect gives the colour camera (640 x 480 RGB, turned into BGRX and
// scaled down on the CPU for the smaller sizes), depth in millimetres
// (stored as the runtime does, shifted left by 3 with a zero player index),
// the tilt motor and the accelerometer. Frames arrive through its callbacks
// while pumpEvents processes its events without waiting. It has no
// skeletons, no player index and no near mode: asking for them fails.

#include <cstdint>
#include <memory>

#include "platform/sensors/KinectV1Runtime.hpp"

struct timeval;

namespace pex::platform::sensors {

struct FnContext;
struct FnDevice;
struct FnTiltState;

// libfreenect's frame mode, as its functions pass it by value.
struct FnFrameMode {
    uint32_t reserved = 0;
    int32_t resolution = 0;
    int32_t format = 0;
    int32_t bytes = 0;
    int16_t width = 0;
    int16_t height = 0;
    int8_t dataBitsPerPixel = 0;
    int8_t paddingBitsPerPixel = 0;
    int8_t framerate = 0;
    int8_t isValid = 0;
};
static_assert(sizeof(FnFrameMode) == 24);

inline constexpr int32_t kFnResolutionMedium = 1;  // 640 x 480
inline constexpr int32_t kFnVideoRgb = 0;
inline constexpr int32_t kFnDepthMm = 5;

using FnFrameCallback = void (*)(FnDevice* device, void* data, uint32_t timestamp);

// The libfreenect functions the back end calls.
struct FreenectApi {
    int (*init)(FnContext** context, void* usbContext) = nullptr;
    int (*shutdown)(FnContext* context) = nullptr;
    int (*processEventsTimeout)(FnContext* context, timeval* timeout) = nullptr;
    int (*numDevices)(FnContext* context) = nullptr;
    int (*openDevice)(FnContext* context, FnDevice** device, int index) = nullptr;
    int (*closeDevice)(FnDevice* device) = nullptr;
    void (*setDepthCallback)(FnDevice* device, FnFrameCallback callback) = nullptr;
    void (*setVideoCallback)(FnDevice* device, FnFrameCallback callback) = nullptr;
    FnFrameMode (*findVideoMode)(int32_t resolution, int32_t format) = nullptr;
    int (*setVideoMode)(FnDevice* device, FnFrameMode mode) = nullptr;
    FnFrameMode (*findDepthMode)(int32_t resolution, int32_t format) = nullptr;
    int (*setDepthMode)(FnDevice* device, FnFrameMode mode) = nullptr;
    int (*startDepth)(FnDevice* device) = nullptr;
    int (*startVideo)(FnDevice* device) = nullptr;
    int (*stopDepth)(FnDevice* device) = nullptr;
    int (*stopVideo)(FnDevice* device) = nullptr;
    int (*updateTiltState)(FnDevice* device) = nullptr;
    FnTiltState* (*getTiltState)(FnDevice* device) = nullptr;
    double (*getTiltDegs)(FnTiltState* state) = nullptr;
    int (*setTiltDegs)(FnDevice* device, double degrees) = nullptr;
    void (*getMksAccel)(FnTiltState* state, double* x, double* y, double* z) = nullptr;

    // True when every function is present.
    bool complete() const;
};

// The entry points of a runtime over these functions. `keepAlive` is held
// for as long as anything made from the entry points lives (the loaded
// library). With an incomplete table the entry points stay empty.
void MakeFreenectEntryPoints(const FreenectApi& api, std::shared_ptr<void> keepAlive, KinectV1EntryPoints& entries);

}  // namespace pex::platform::sensors

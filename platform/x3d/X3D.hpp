#pragma once
// 3D panning for mono emitters: gain by distance, equal-power pan over the
// speakers of a channel mask, a low-pass coefficient and the Doppler ratio.
// The listener frame is left-handed: front (0,0,1), top (0,1,0), +x right.

#include <cstdint>

namespace pex::platform::x3d {

using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = int32_t(0x80004005);
inline constexpr Result kInvalidArg = int32_t(0x80070057);

inline constexpr uint32_t kCalculateMatrix = 0x1;
inline constexpr uint32_t kCalculateDelay = 0x2;
inline constexpr uint32_t kCalculateLpfDirect = 0x4;
inline constexpr uint32_t kCalculateDoppler = 0x20;

struct Vector {
    float x = 0, y = 0, z = 0;
};

struct Listener {
    Vector orientFront{0, 0, 1};
    Vector orientTop{0, 1, 0};
    Vector position;
    Vector velocity;
};

struct Emitter {
    Vector orientFront{0, 0, 1};
    Vector orientTop{0, 1, 0};
    Vector position;
    Vector velocity;
    uint32_t channelCount = 1;
    float curveDistanceScaler = 1.0f;
    float dopplerScaler = 1.0f;
};

struct DspSettings {
    float* matrixCoefficients = nullptr;  // srcChannelCount × dstChannelCount
    float* delayTimes = nullptr;          // dstChannelCount, always 0
    uint32_t srcChannelCount = 1;
    uint32_t dstChannelCount = 2;
    float lpfDirectCoefficient = 1.0f;
    float dopplerFactor = 1.0f;
    float emitterToListenerDistance = 0.0f;
};

struct Handle {
    bool initialised = false;
    uint32_t channelMask = 0;
    float speedOfSound = 0.0f;
};

// Stores the mask and the speed of sound; a mask without speakers or a speed
// that is not positive is refused.
Result Initialize(uint32_t channelMask, float speedOfSound, Handle& handle);
// For a mono emitter. An uninitialised handle, a multi-channel emitter or a
// destination count other than the mask's speakers is refused.
Result Calculate(const Handle& handle, const Listener& listener, const Emitter& emitter, uint32_t flags,
                 DspSettings& dsp);

}  // namespace pex::platform::x3d

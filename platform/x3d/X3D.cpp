/*
 * Works out how a single-channel emitter sounds to a listener: a gain for each speaker, a low-pass
 * coefficient and a Doppler ratio, along with the distance. Initialize stores the speaker mask and
 * speed of sound in a handle, and Calculate refuses a handle that was not set up this way. The
 * flags choose which outputs Calculate writes, and Pan spreads the gain over the speakers. No
 * state is kept outside the handle.
 */
#include "platform/x3d/X3D.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace pex::platform::x3d {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Vector Sub(Vector a, Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector Cross(Vector a, Vector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vector a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero instead of turning into NaN through a division by zero.
Vector Normalised(Vector a) {
    const float l = Length(a);
    return l > 0 ? Vector{a.x / l, a.y / l, a.z / l} : Vector{};
}

// The azimuth of each speaker bit (radians, positive to the right); the
// low-frequency channel (bit 3) takes no directional sound.
constexpr float kNoAzimuth = 100.0f;
float SpeakerAzimuth(int bit) {
    switch (bit) {
        case 0: return -kPi / 6;        // front left
        case 1: return kPi / 6;         // front right
        case 2: return 0.0f;            // front centre
        case 4: return -kPi * 0.75f;    // back left
        case 5: return kPi * 0.75f;     // back right
        case 6: return -kPi / 12;       // front left of centre
        case 7: return kPi / 12;        // front right of centre
        case 8: return kPi;             // back centre
        case 9: return -kPi / 2;        // side left
        case 10: return kPi / 2;        // side right
        default: return kNoAzimuth;
    }
}

// Brings an angle into the range from 0 up to, but not including, 2 pi; -pi/6 becomes 11 pi/6. It
// steps one turn at a time, which is enough for the small angles Pan passes.
float Wrap(float a) {
    while (a < 0) a += 2 * kPi;
    while (a >= 2 * kPi) a -= 2 * kPi;
    return a;
}

// Equal-power pan between the two speakers that enclose the azimuth.
void Pan(uint32_t mask, float azimuth, float gain, float* out, uint32_t count) {
    std::fill(out, out + count, 0.0f);
    struct Speaker {
        uint32_t index;
        float azimuth;
    };
    std::vector<Speaker> speakers;
    // Outputs are packed in bit order, so the index counts set bits: with mask 0x33, bit 4 (back
    // left) is output 2. A channel without an azimuth gets no sound but still uses up its index.
    uint32_t index = 0;
    for (int bit = 0; bit < 32 && index < count; ++bit) {
        if (!(mask & (1u << bit))) continue;
        const float a = SpeakerAzimuth(bit);
        if (a != kNoAzimuth) speakers.push_back({index, a});
        ++index;
    }
    if (speakers.empty()) return;
    if (speakers.size() == 1) {
        out[speakers[0].index] = gain;
        return;
    }
    // Two speakers in front (the stereo case): pan across the front arc,
    // sounds behind folding onto the same side.
    if (speakers.size() == 2) {
        // The sine is what folds back onto front: azimuths pi/4 and 3 pi/4 both give p of about
        // 0.85, hence about 0.23 of the gain on the left and 0.97 on the right. The squares of the
        // two add up to the gain squared.
        const float p = (std::sin(azimuth) + 1.0f) * 0.5f;
        const bool firstIsLeft = speakers[0].azimuth < speakers[1].azimuth;
        const float left = std::cos(p * kPi / 2) * gain, right = std::sin(p * kPi / 2) * gain;
        out[speakers[firstIsLeft ? 0 : 1].index] = left;
        out[speakers[firstIsLeft ? 1 : 0].index] = right;
        return;
    }
    // Once sorted around the circle, each speaker and the next one bound an arc with no other
    // speaker inside it.
    std::sort(speakers.begin(), speakers.end(),
              [](const Speaker& a, const Speaker& b) { return Wrap(a.azimuth) < Wrap(b.azimuth); });
    const float a = Wrap(azimuth);
    for (size_t i = 0; i < speakers.size(); ++i) {
        const Speaker& from = speakers[i];
        const Speaker& to = speakers[(i + 1) % speakers.size()];
        const float start = Wrap(from.azimuth);
        // Wrapping the difference handles the arc that crosses zero: from front left (11 pi/6) to
        // front right (pi/6) the span is pi/3. A sound straight ahead has offset pi/6 there, so p
        // is 0.5 and both speakers get about 0.71 of the gain.
        const float span = Wrap(Wrap(to.azimuth) - start);
        const float offset = Wrap(a - start);
        if (offset <= span || span == 0) {
            const float p = span > 0 ? offset / span : 0.0f;
            out[from.index] = std::cos(p * kPi / 2) * gain;
            out[to.index] = std::sin(p * kPi / 2) * gain;
            return;
        }
    }
}

}  // namespace

Result Initialize(uint32_t channelMask, float speedOfSound, Handle& handle) {
    handle = {};
    // Written as a negation so that NaN is refused too. The handle was cleared first, so after a
    // failure Calculate rejects it.
    if (channelMask == 0 || !(speedOfSound > 0.0f)) return kInvalidArg;
    handle.channelMask = channelMask;
    handle.speedOfSound = speedOfSound;
    handle.initialised = true;
    return kOk;
}

Result Calculate(const Handle& handle, const Listener& listener, const Emitter& emitter, uint32_t flags,
                 DspSettings& dsp) {
    if (!handle.initialised) return kFail;
    const auto speakers = uint32_t(std::popcount(handle.channelMask));
    if (emitter.channelCount != 1 || dsp.srcChannelCount != 1 || dsp.dstChannelCount != speakers) return kInvalidArg;
    if ((flags & kCalculateMatrix) && dsp.matrixCoefficients == nullptr) return kInvalidArg;
    if ((flags & kCalculateDelay) && dsp.delayTimes == nullptr) return kInvalidArg;

    const Vector toEmitter = Sub(emitter.position, listener.position);
    const float distance = Length(toEmitter);
    const float scaler = emitter.curveDistanceScaler > 0 ? emitter.curveDistanceScaler : 1.0f;
    dsp.emitterToListenerDistance = distance;

    if (flags & kCalculateMatrix) {
        // Full gain up to the scaler, then falling with distance: scaler 10 and distance 40 give
        // 0.25. A zero distance takes the first branch and is never divided by.
        const float gain = distance <= scaler ? 1.0f : scaler / distance;
        const Vector front = Normalised(listener.orientFront);
        // Top cross front points right in left-handed coordinates: (0,1,0) and (0,0,1) give
        // (1,0,0).
        const Vector right = Normalised(Cross(listener.orientTop, listener.orientFront));
        const float x = Dot(toEmitter, right), z = Dot(toEmitter, front);
        // Measured from the front, positive to the right, as in SpeakerAzimuth. An emitter at the
        // listener or exactly above or below has no direction and counts as in front.
        const float azimuth = (x == 0 && z == 0) ? 0.0f : std::atan2(x, z);
        Pan(handle.channelMask, azimuth, gain, dsp.matrixCoefficients, speakers);
    }
    if (flags & kCalculateDelay) std::fill(dsp.delayTimes, dsp.delayTimes + speakers, 0.0f);
    if (flags & kCalculateLpfDirect) {
        // The coefficient drops linearly from 1 at the listener to 0.75 at the scaler distance,
        // and stays there beyond it.
        const float t = std::min(distance / scaler, 1.0f);
        dsp.lpfDirectCoefficient = 1.0f - 0.25f * t;
    }
    if (flags & kCalculateDoppler) {
        // Velocities along the axis from the emitter to the listener, kept
        // below the speed of sound.
        const float c = handle.speedOfSound;
        const float scale = emitter.dopplerScaler;
        float ratio = 1.0f;
        if (distance > 0 && scale > 0) {
            const Vector axis = Normalised(Sub(listener.position, emitter.position));
            // Keeps scale times either velocity within 0.9999 of c, so the divisor below stays
            // positive.
            const float limit = c / scale * 0.9999f;
            const float vL = std::clamp(Dot(listener.velocity, axis), -limit, limit);
            const float vE = std::clamp(Dot(emitter.velocity, axis), -limit, limit);
            // Above 1 when the two approach: with c 343, scale 1 and a still listener, an emitter
            // closing in at 34.3 gives 343 / 308.7, about 1.11. At zero distance there is no axis,
            // and the ratio stays 1.
            ratio = (c - scale * vL) / (c - scale * vE);
        }
        dsp.dopplerFactor = ratio;
    }
    return kOk;
}

}  // namespace pex::platform::x3d

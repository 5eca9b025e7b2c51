#pragma once
// The sound component: a table of sounds, each a Wave streamed through one
// voice of our mixer, with play/pause/stop requests and fades advanced by an
// update thread every 20 ms, tempo and pitch through SoundTouch, overlapping
// one-shot voices and 3D positioning.

#include <cstdint>
#include <memory>

#include "audio/Wave.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Handle.hpp"
#include "core/Optional.hpp"

namespace pex {

class IPexilSoundTouch;

struct SoundLoopParam {
    uint64_t beginSample = 0;
    uint64_t endSample = 0;
    Optional<double> beginSeconds;
    Optional<double> endSeconds;
    bool loop = false;
};

enum class SoundRequest : int32_t {
    PlayNow = 0,
    PlayFadeIn = 1,
    PauseNow = 2,
    PauseFadeOut = 3,
    StopNow = 4,
    StopFadeOut = 5,
};

struct SoundVolume {
    double left = 1.0;
    double right = 1.0;
};

struct SoundRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

struct SoundSpeedRange {
    double min = 0.0;
    double max = 0.0;
};

struct SoundEmitter3D {
    Vec3 position;
    Vec3 velocity;
    uint64_t reserved = 0;  // not read by the component
    double curveDistanceScaler = 1.0;
    double dopplerScaler = 1.0;
};

struct SoundListener3D {
    Vec3 position;
    Vec3 velocity;
};

class IPexilSound : public IPexilComponent {
public:
    // The 2.8 class when the mixer service is there, else the 2.7 class.
    static IPexilSound* Create();

    virtual bool init() = 0;
    virtual void setMasterVolume(double volume) = 0;
    virtual double masterVolume() = 0;
    virtual uint32_t create(Wave& wave, const SoundLoopParam& loop, double maxSpeed, bool is3D) = 0;
    virtual void release(uint32_t id) = 0;
    virtual bool play(uint32_t id, double fadeSeconds) = 0;
    virtual void pause(uint32_t id, double fadeSeconds) = 0;
    virtual void stop(uint32_t id, double fadeSeconds) = 0;
    virtual bool isPlaying(uint32_t id) = 0;
    virtual bool isPaused(uint32_t id) = 0;
    virtual uint64_t samplesPlayed(uint32_t id) = 0;
    virtual uint32_t streamPosition(uint32_t id) = 0;
    virtual const Wave* wave(uint32_t id) = 0;
    virtual bool isLooping(uint32_t id) = 0;
    virtual SoundRange loopRange(uint32_t id) = 0;
    virtual void setLoop(uint32_t id, bool loop, uint64_t begin, uint64_t end) = 0;
    virtual void setStreamPosition(uint32_t id, uint64_t position) = 0;
    virtual void setVolume(uint32_t id, const SoundVolume& volume) = 0;
    virtual SoundVolume volume(uint32_t id) = 0;
    virtual void setSpeed(uint32_t id, double ratio) = 0;
    virtual double speed(uint32_t id) = 0;
    virtual SoundSpeedRange speedRange(uint32_t id) = 0;
    virtual void setTempo(uint32_t id, double tempo) = 0;
    virtual double tempo(uint32_t id) = 0;
    virtual void setPitch(uint32_t id, double semitones) = 0;
    virtual double pitch(uint32_t id) = 0;
    virtual bool playOneShot3D(uint32_t id, const SoundEmitter3D& emitter, const SoundListener3D& listener) = 0;
    virtual bool playOneShot(uint32_t id, const SoundVolume& volume, double speed) = 0;
    virtual void pauseOneShots(uint32_t id) = 0;
    virtual void resumeOneShots(uint32_t id) = 0;
    virtual void stopOneShots(uint32_t id) = 0;
    virtual bool update3D(uint32_t id, const SoundEmitter3D& emitter, const SoundListener3D& listener) = 0;
    virtual bool is3D(uint32_t id) = 0;
    virtual bool writeSamples(uint32_t id, uint32_t offset, const WaveSample* samples, uint32_t count) = 0;
    // One pass of the update thread; false once the component is going away.
    virtual bool update() = 0;
};

struct SoundHandleKind {
    static constexpr int32_t kOwnerSlot = 29;
    static void Release(uint32_t id);
};

// An application's sound: a handle to an id of the sound table.
class Sound {
public:
    Sound() : handle_(MakeHandle<SoundHandleKind>()) {}
    explicit Sound(uint32_t id) : handle_(MakeHandle<SoundHandleKind>(id)) {}
    uint32_t id() const { return handle_->id(); }
    // Through the engine's sound component; null / 0 without one.
    const Wave* wave() const;
    uint32_t streamPosition() const;
    bool is3D() const;

private:
    std::shared_ptr<PexilHandle<SoundHandleKind>> handle_;
};

// Test seams of the sound component.
namespace SoundSeam {
// Makes the engine's factory choose the 2.7 class.
void ForceVariant27(bool force);
// Which entry points the 2.8 class finds (all true restores them).
void SetEntryPoints(bool create, bool x3dInitialize, bool x3dCalculate);
// Makes the 2.7 engine creation fail.
void Set27EngineFails(bool fails);
// The tempo and pitch component the sounds use when no engine is live
// (null: none, so no stretching).
void SetSoundTouch(IPexilSoundTouch* soundTouch);
// Whether init starts the update thread (tests then call update themselves).
void SetUpdateThread(bool enabled);
void Reset();
}  // namespace SoundSeam

}  // namespace pex

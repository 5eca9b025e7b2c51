/*
 * Takes the sound calls, drops their arguments and gives back constants, so no audio device is
 * needed and no call depends on an earlier one. What a test sets can't be read back: after
 * setSpeed(1, 2.0), speed(1) is still 1.0.
 */
#pragma once
// A sound component that does nothing, for tests that replace the engine's.

#include "audio/Sound.hpp"

namespace pex::test {

struct StubSound : IPexilSound {
    bool init() override { return true; }
    void setMasterVolume(double) override {}
    double masterVolume() override { return 1.0; }
    // Every wave gets the same number, 0, so a test can't tell two sounds apart by it.
    uint32_t create(Wave&, const SoundLoopParam&, double, bool) override { return 0; }
    void release(uint32_t) override {}
    // Reports success though isPlaying() stays false, so code that waits for a sound to start
    // would wait for good, while waiting for its end is over at once.
    bool play(uint32_t, double) override { return true; }
    void pause(uint32_t, double) override {}
    void stop(uint32_t, double) override {}
    bool isPlaying(uint32_t) override { return false; }
    bool isPaused(uint32_t) override { return false; }
    uint64_t samplesPlayed(uint32_t) override { return 0; }
    uint32_t streamPosition(uint32_t) override { return 0; }
    // There is never a wave behind a number, so a caller has to check for null before it reads
    // one.
    const Wave* wave(uint32_t) override { return nullptr; }
    bool isLooping(uint32_t) override { return false; }
    SoundRange loopRange(uint32_t) override { return {}; }
    void setLoop(uint32_t, bool, uint64_t, uint64_t) override {}
    void setStreamPosition(uint32_t, uint64_t) override {}
    void setVolume(uint32_t, const SoundVolume&) override {}
    SoundVolume volume(uint32_t) override { return {}; }
    void setSpeed(uint32_t, double) override {}
    double speed(uint32_t) override { return 1.0; }
    SoundSpeedRange speedRange(uint32_t) override { return {}; }
    void setTempo(uint32_t, double) override {}
    double tempo(uint32_t) override { return 1.0; }
    void setPitch(uint32_t, double) override {}
    double pitch(uint32_t) override { return 0.0; }
    bool playOneShot3D(uint32_t, const SoundEmitter3D&, const SoundListener3D&) override { return false; }
    bool playOneShot(uint32_t, const SoundVolume&, double) override { return false; }
    void pauseOneShots(uint32_t) override {}
    void resumeOneShots(uint32_t) override {}
    void stopOneShots(uint32_t) override {}
    bool update3D(uint32_t, const SoundEmitter3D&, const SoundListener3D&) override { return false; }
    bool is3D(uint32_t) override { return false; }
    bool writeSamples(uint32_t, uint32_t, const WaveSample*, uint32_t) override { return false; }
    bool update() override { return false; }
};

}  // namespace pex::test

#pragma once
// Magnitude spectra of mono samples, for seven lengths from 256 to 16384.

#include <cstdint>

#include "core/Engine.hpp"

namespace pex {

class Wave;
class Sound;

// k in 0 .. 6 selects the length 256 << k.
enum class FFTSampleLength : int32_t {
    Default = 0,
    _256 = 0,
    _512 = 1,
    _1K = 2,
    _2K = 3,
    _4K = 4,
    _8K = 5,
    _16K = 6,
};

struct FFTResult {
    // Width of one bin in Hz.
    double resolution = 44100.0 / 8192.0;
    // Meaningful bins (N / 2).
    uint32_t size = 0;
    uint32_t samplingRate = 44100;
    // N values, 2·|X[i]|/N for bin i at i × resolution Hz; valid until the
    // next analysis.
    const float* magnitudes = nullptr;
};

class IPexilFFT : public IPexilComponent {
public:
    static IPexilFFT* Create();
    // Prepares the work area and the transforms; false when they cannot be made.
    virtual bool init() = 0;
    // Exactly N = 256 << k samples, else the empty result.
    virtual FFTResult analyzeSamples(const float* samples, uint32_t count, uint32_t samplingRate,
                                     FFTSampleLength k) = 0;
    // The N samples that end two samples before `position` (or the first N),
    // as the mean of the two channels; samples past the end read as zero.
    virtual FFTResult analyzeWave(const Wave& wave, uint32_t position, FFTSampleLength k) = 0;
    // The window around what a playing sound now hands its voice; the empty
    // result for a 3D sound (its samples are float mono).
    virtual FFTResult analyzeSound(const Sound& sound, FFTSampleLength k) = 0;
};

}  // namespace pex

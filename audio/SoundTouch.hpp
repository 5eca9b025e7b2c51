#pragma once
// Tempo, pitch and sampling-rate change of stereo 16-bit audio through the
// SoundTouch library: a whole wave at once, or a stream through a
// WaveStretcher. Without the library nothing is converted.

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/Wave.hpp"
#include "core/Engine.hpp"

namespace pex {

// The library's C interface. Samples cross it as interleaved float pairs.
struct SoundTouchFunctionTable {
    void* (*createInstance)();
    void (*destroyInstance)(void* instance);
    void (*setRate)(void* instance, float rate);
    void (*setTempo)(void* instance, float tempo);
    void (*setPitchSemiTones)(void* instance, float semiTones);
    void (*setChannels)(void* instance, uint32_t channels);
    void (*setSampleRate)(void* instance, uint32_t samplingRate);
    void (*putSamples)(void* instance, const float* samples, uint32_t count);
    int32_t (*setSetting)(void* instance, int32_t id, int32_t value);
    int32_t (*getSetting)(void* instance, int32_t id);
    uint32_t (*numUnprocessedSamples)(void* instance);
    uint32_t (*receiveSamples)(void* instance, float* samples, uint32_t maxCount);
    uint32_t (*numSamples)(void* instance);
    int32_t (*flush)(void* instance);
    int32_t (*isEmpty)(void* instance);
};

// The entry point names, in table order.
extern const char* const kSoundTouchFunctionNames[15];

class IPexilSoundTouch;

// One library instance with its conversion buffer.
class CWaveStretcher {
public:
    static constexpr uint32_t kBlockSamples = 4096;

    CWaveStretcher() = default;
    ~CWaveStretcher();
    CWaveStretcher(const CWaveStretcher&) = delete;
    CWaveStretcher& operator=(const CWaveStretcher&) = delete;

    IPexilSoundTouch* owner = nullptr;
    void* instance = nullptr;
    uint32_t samplingRate = Wave::kDefaultSamplingRate;
    std::unique_ptr<float[]> buffer;  // kBlockSamples float pairs
    bool flushed = false;
};

// A shared stretcher: copies share the instance; the last one destroys it.
class WaveStretcher {
public:
    // No instance and no buffer.
    WaveStretcher();
    // An instance for input at `samplingRate` when the library is available.
    // `soundTouch` null means the engine's component.
    explicit WaveStretcher(uint32_t samplingRate, IPexilSoundTouch* soundTouch = nullptr);

    void setParameters(double tempo, double pitch, uint32_t outputRate);
    bool putSamples(const WaveSample* samples, uint32_t count, bool last);
    uint32_t numSamples() const;
    uint32_t receiveSamples(WaveSample* samples, uint32_t count);
    uint32_t receiveSamplesFloat(float* samples, uint32_t count);
    // A fresh instance for input at `samplingRate`, flushable again.
    void reset(uint32_t samplingRate);
    uint32_t samplingRate() const { return stretcher_->samplingRate; }
    bool isFlushed() const { return stretcher_->flushed; }
    bool hasInstance() const { return stretcher_->instance != nullptr; }

    CWaveStretcher& get() const { return *stretcher_; }

private:
    std::shared_ptr<CWaveStretcher> stretcher_;
};

class IPexilSoundTouch : public IPexilComponent {
public:
    static IPexilSoundTouch* Create();

    // The first call binds the library and keeps the answer.
    virtual bool isAvailable() = 0;
    // The input at outputRate (outside 4000 .. 192000: the input's rate), its
    // tempo changed when 0.1 ≤ tempo ≤ 10 and its pitch by semitones (at most
    // 60 either way; further is taken as 60, not a number as none). The
    // output is left untouched without the library.
    virtual void processWave(const Wave& input, Wave& output, uint32_t outputRate, double tempo, double pitch) = 0;
    virtual void setParameters(WaveStretcher& stretcher, double tempo, double pitch, uint32_t outputRate) = 0;
    virtual bool putSamples(WaveStretcher& stretcher, const WaveSample* samples, uint32_t count, bool last) = 0;
    virtual uint32_t numSamples(const WaveStretcher& stretcher) = 0;
    virtual uint32_t receiveSamplesFloat(WaveStretcher& stretcher, float* samples, uint32_t count) = 0;
    virtual uint32_t receiveSamples(WaveStretcher& stretcher, WaveSample* samples, uint32_t count) = 0;
    virtual const SoundTouchFunctionTable* getFunctionTable() = 0;
};

// Test seam: the library as the component binds it. `loads` false makes it
// absent; otherwise `symbol` gives each entry point by name (null: missing).
// Reset() restores the linked library. Affects components whose first
// isAvailable comes later.
namespace SoundTouchSeam {
using Symbol = std::function<void*(const char* name)>;
void SetLibrary(bool loads, Symbol symbol = nullptr);
void Reset();
}  // namespace SoundTouchSeam

// The linked library's entry point of that name, or null.
void* SoundTouchLibrarySymbol(const char* name);

}  // namespace pex

/*
 * Converts stereo 16-bit audio by passing it in blocks through the SoundTouch C functions as float
 * pairs and turning the results back into samples. CSoundTouch looks the functions up once and
 * holds the table; its processWave runs a whole wave through a temporary instance. A WaveStretcher
 * instead keeps an instance, a buffer and a flushed mark in a shared CWaveStretcher and forwards
 * its calls to the component that owns the table. A stream is opened, given parameters, fed and
 * read in turns, and ended by one put marked last; reset starts it again.
 */
#include "audio/SoundTouch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/Logger.hpp"
#include "core/Optional.hpp"

namespace pex {

// The order is binding: isAvailable copies the addresses found for these names into
// SoundTouchFunctionTable by position, so swapping two names would call the wrong function.
const char* const kSoundTouchFunctionNames[15] = {
    "soundtouch_createInstance", "soundtouch_destroyInstance", "soundtouch_setRate",
    "soundtouch_setTempo",       "soundtouch_setPitchSemiTones", "soundtouch_setChannels",
    "soundtouch_setSampleRate",  "soundtouch_putSamples",      "soundtouch_setSetting",
    "soundtouch_getSetting",     "soundtouch_numUnprocessedSamples", "soundtouch_receiveSamples",
    "soundtouch_numSamples",     "soundtouch_flush",           "soundtouch_isEmpty",
};

namespace {

constexpr uint32_t kBlock = CWaveStretcher::kBlockSamples;

std::mutex g_seamMutex;
bool g_libraryLoads = true;
SoundTouchSeam::Symbol g_symbol;

// The pitch the library is given: far beyond five octaves it stalls in its
// processing loop for ever, or crashes; not a number is no change.
constexpr double kMaxPitchSemitones = 60.0;
float LibraryPitch(double semitones) {
    if (semitones != semitones) return 0.0f;
    return float(std::clamp(semitones, -kMaxPitchSemitones, kMaxPitchSemitones));
}

// Float pairs to samples: × 32768 truncated toward zero, clamped.
int16_t ToSample(float x) {
    const float v = x * 32768.0f;
    // Negated so that it also holds for a value that is not a number, which becomes 0; casting
    // that or an out-of-range float to int16_t is undefined. For example, 0.5 gives 16384, -1.0
    // gives -32768, and 1.0, scaled to 32768, gives 32767.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;
    if (v >= 32767.0f) return 32767;
    return int16_t(v);
}

void ToFloats(const WaveSample* in, uint32_t count, float* out) {
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = float(in[i].left) * (1.0f / 32768.0f);
        out[2 * i + 1] = float(in[i].right) * (1.0f / 32768.0f);
    }
}

void ToSamples(const float* in, uint32_t count, WaveSample* out) {
    for (uint32_t i = 0; i < count; ++i) out[i] = {ToSample(in[2 * i]), ToSample(in[2 * i + 1])};
}

class CSoundTouch final : public IPexilSoundTouch {
public:
    bool isAvailable() override {
        if (available_) return available_.value();
        // Stored before the attempt, so both failing returns below leave a kept no: later calls
        // neither search nor log again.
        available_ = false;
        bool loads;
        SoundTouchSeam::Symbol symbol;
        {
            // Copied out so that the symbol function runs without the lock held.
            std::lock_guard lock(g_seamMutex);
            loads = g_libraryLoads;
            symbol = g_symbol;
        }
        if (!loads) {
            Logger::WriteLiteral(LogLevel::info, u"Engine/dll(x86)/SoundTouch/SoundTouch.dll は使用しません。");
            return false;
        }
        void* entries[15];
        for (int i = 0; i < 15; ++i) {
            entries[i] = symbol ? symbol(kSoundTouchFunctionNames[i]) : SoundTouchLibrarySymbol(kSoundTouchFunctionNames[i]);
            if (entries[i] == nullptr) {
                Logger::WriteLiteral(LogLevel::fail, u"SoundTouch.dll 関数のロードに失敗しました。");
                return false;
            }
        }
        // A field added to the table without a matching entry fails to compile here; the order of
        // the fields is not checked.
        static_assert(sizeof(SoundTouchFunctionTable) == sizeof entries);
        std::memcpy(&table_, entries, sizeof table_);
        available_ = true;
        return true;
    }

    void processWave(const Wave& input, Wave& output, uint32_t outputRate, double tempo, double pitch) override {
        if (!isAvailable()) return;
        if (input.isEmpty()) {
            output.clear();
            output.setSamplingRate(outputRate);
            return;
        }
        void* instance = table_.createInstance();
        if (instance == nullptr) return;
        table_.setSampleRate(instance, input.samplingRate());
        table_.setChannels(instance, 2);
        if (outputRate < Wave::kMinSamplingRate || outputRate > Wave::kMaxSamplingRate) outputRate = input.samplingRate();
        double factor = 1.0;
        if (outputRate != input.samplingRate()) {
            // Going from 44100 to 22050 gives ratio 2, so the library emits half as many samples
            // and factor, the expected output length per input sample, is 0.5. A tempo of 2 then
            // halves it to 0.25.
            const double ratio = double(input.samplingRate()) / outputRate;
            table_.setRate(instance, float(ratio));
            factor = 1.0 / ratio;
        }
        // A tempo outside 0.1 .. 10 is not applied at all.
        if (tempo != 1.0 && tempo >= 0.1 && tempo <= 10.0) {
            table_.setTempo(instance, float(tempo));
            factor /= tempo;
        }
        if (const float p = LibraryPitch(pitch); p != 0.0f) table_.setPitchSemiTones(instance, p);

        output.clear();
        // An estimate that saves regrowing; the loop below sizes the output by what really
        // arrives. The cap keeps the double within uint32_t.
        output.reserve(uint32_t(std::min(input.length() * factor, double(UINT32_MAX / 2))));
        output.setSamplingRate(outputRate);
        auto buffer = std::make_unique<float[]>(kBlock * 2);
        const uint32_t length = input.length();
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min(length - done, kBlock);
            ToFloats(input.data() + done, n, buffer.get());
            table_.putSamples(instance, buffer.get(), n);
            done += n;
            // The library holds back a tail until it is flushed, so this must follow the last put
            // and precede the last drain.
            if (done == length) table_.flush(instance);
            for (;;) {
                const uint32_t k = std::min(table_.receiveSamples(instance, buffer.get(), kBlock), kBlock);
                // Zero ends this drain, not the conversion: the library needs more input first.
                if (k == 0) break;
                const uint32_t at = output.length();
                output.resize(at + k);
                ToSamples(buffer.get(), k, output.data() + at);
            }
        }
        table_.destroyInstance(instance);
    }

    void setParameters(WaveStretcher& stretcher, double tempo, double pitch, uint32_t outputRate) override {
        CWaveStretcher& s = stretcher.get();
        if (s.instance == nullptr) return;
        // Unlike processWave, this pulls an outside tempo to the nearest limit: 20 becomes 10. Not
        // a number passes the clamp unchanged and becomes 1 on the next line.
        tempo = std::clamp(tempo, 0.1, 10.0);
        if (tempo != tempo) tempo = 1.0;
        outputRate = std::clamp(outputRate, Wave::kMinSamplingRate, Wave::kMaxSamplingRate);
        const double ratio = double(s.samplingRate) / outputRate;
        if (ratio != 1.0) table_.setRate(s.instance, float(ratio));
        table_.setTempo(s.instance, float(tempo));
        table_.setPitchSemiTones(s.instance, LibraryPitch(pitch));
    }

    bool putSamples(WaveStretcher& stretcher, const WaveSample* samples, uint32_t count, bool last) override {
        CWaveStretcher& s = stretcher.get();
        if (last) {
            // A second end is refused, and its samples are not taken, until reset clears the mark.
            if (s.flushed) return false;
            s.flushed = true;
        }
        if (s.instance == nullptr || !s.buffer) return false;
        uint32_t done = 0;
        // Full blocks go first and the remainder, 1 to 4096 pairs, after the loop: 10000 goes as
        // 4096, 4096 and 1808. A count of 0 puts nothing, yet with last it still flushes.
        while (count - done > kBlock) {
            ToFloats(samples + done, kBlock, s.buffer.get());
            table_.putSamples(s.instance, s.buffer.get(), kBlock);
            done += kBlock;
        }
        if (count > done) {
            ToFloats(samples + done, count - done, s.buffer.get());
            table_.putSamples(s.instance, s.buffer.get(), count - done);
        }
        if (last) table_.flush(s.instance);
        return true;
    }

    uint32_t numSamples(const WaveStretcher& stretcher) override {
        const CWaveStretcher& s = stretcher.get();
        return s.instance == nullptr ? 0 : table_.numSamples(s.instance);
    }

    uint32_t receiveSamplesFloat(WaveStretcher& stretcher, float* samples, uint32_t count) override {
        return receive(stretcher, count, [&](const float* block, uint32_t done, uint32_t k) {
            std::memcpy(samples + 2 * size_t(done), block, sizeof(float) * 2 * k);
        });
    }

    uint32_t receiveSamples(WaveStretcher& stretcher, WaveSample* samples, uint32_t count) override {
        return receive(stretcher, count,
                       [&](const float* block, uint32_t done, uint32_t k) { ToSamples(block, k, samples + done); });
    }

    const SoundTouchFunctionTable* getFunctionTable() override { return &table_; }

private:
    // Shared loop of both receive methods. Store gets a block, the number of pairs already stored
    // and the pairs in this block. With 10000 ready and a count of 5000 it asks for 4096 and then
    // 904.
    template <class Store>
    uint32_t receive(WaveStretcher& stretcher, uint32_t count, Store&& store) {
        CWaveStretcher& s = stretcher.get();
        if (s.instance == nullptr || !s.buffer) return 0;
        uint32_t wanted = std::min(table_.numSamples(s.instance), count);
        uint32_t done = 0;
        while (wanted > 0) {
            const uint32_t ask = std::min(wanted, kBlock);
            // Capping the answer at ask keeps wanted from wrapping below zero and the caller's
            // array from being overrun.
            const uint32_t k = std::min(table_.receiveSamples(s.instance, s.buffer.get(), ask), ask);
            if (k == 0) break;
            store(s.buffer.get(), done, k);
            done += k;
            wanted -= k;
        }
        return done;
    }

    // Empty means not tried yet, false that binding failed, true that table_ is filled.
    Optional<bool> available_;
    SoundTouchFunctionTable table_{};
};

IPexilSoundTouch* EngineSoundTouch() { return g_engine ? PexilEngine::GetSoundTouch() : nullptr; }

// The table's pointers are null until isAvailable has returned true, so callers check it first. If
// creation fails, instance is null and samplingRate keeps its old value.
void OpenInstance(CWaveStretcher& s, uint32_t samplingRate) {
    const SoundTouchFunctionTable* t = s.owner->getFunctionTable();
    s.instance = t->createInstance();
    if (s.instance == nullptr) return;
    s.samplingRate = samplingRate;
    t->setSampleRate(s.instance, samplingRate);
    t->setChannels(s.instance, 2);
}

}  // namespace

// The function table lives inside the owner, so the component must outlive the last WaveStretcher
// that has an instance.
CWaveStretcher::~CWaveStretcher() {
    if (instance != nullptr && owner != nullptr) owner->getFunctionTable()->destroyInstance(instance);
}

WaveStretcher::WaveStretcher() : stretcher_(std::make_shared<CWaveStretcher>()) {}

WaveStretcher::WaveStretcher(uint32_t samplingRate, IPexilSoundTouch* soundTouch)
    : stretcher_(std::make_shared<CWaveStretcher>()) {
    CWaveStretcher& s = *stretcher_;
    s.buffer = std::make_unique<float[]>(CWaveStretcher::kBlockSamples * 2);
    s.owner = soundTouch ? soundTouch : EngineSoundTouch();
    if (s.owner != nullptr && s.owner->isAvailable()) OpenInstance(s, samplingRate);
}

void WaveStretcher::setParameters(double tempo, double pitch, uint32_t outputRate) {
    if (stretcher_->owner) stretcher_->owner->setParameters(*this, tempo, pitch, outputRate);
}

bool WaveStretcher::putSamples(const WaveSample* samples, uint32_t count, bool last) {
    return stretcher_->owner ? stretcher_->owner->putSamples(*this, samples, count, last) : false;
}

uint32_t WaveStretcher::numSamples() const {
    return stretcher_->owner ? stretcher_->owner->numSamples(*this) : 0;
}

uint32_t WaveStretcher::receiveSamples(WaveSample* samples, uint32_t count) {
    return stretcher_->owner ? stretcher_->owner->receiveSamples(*this, samples, count) : 0;
}

uint32_t WaveStretcher::receiveSamplesFloat(float* samples, uint32_t count) {
    return stretcher_->owner ? stretcher_->owner->receiveSamplesFloat(*this, samples, count) : 0;
}

// Copies of this stretcher see the change, as they share the state. Tempo, pitch and output rate
// go with the old instance, so setParameters is needed again. Without the library nothing changes,
// not even the flushed mark.
void WaveStretcher::reset(uint32_t samplingRate) {
    CWaveStretcher& s = *stretcher_;
    if (s.owner == nullptr || !s.owner->isAvailable()) return;
    if (s.instance != nullptr) s.owner->getFunctionTable()->destroyInstance(s.instance);
    s.instance = nullptr;
    if (!s.buffer) s.buffer = std::make_unique<float[]>(CWaveStretcher::kBlockSamples * 2);
    OpenInstance(s, samplingRate);
    s.flushed = false;
}

IPexilSoundTouch* IPexilSoundTouch::Create() { return new CSoundTouch(); }

namespace SoundTouchSeam {
void SetLibrary(bool loads, Symbol symbol) {
    std::lock_guard lock(g_seamMutex);
    g_libraryLoads = loads;
    g_symbol = std::move(symbol);
}
// An empty symbol makes isAvailable ask SoundTouchLibrarySymbol.
void Reset() { SetLibrary(true, nullptr); }
}  // namespace SoundTouchSeam

}  // namespace pex

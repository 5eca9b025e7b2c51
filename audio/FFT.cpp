/*
 * Turns a block of samples into a magnitude per frequency with kiss_fftr. A sound supplies its
 * wave and play position, a wave is averaged to mono in input_, raw samples are copied there, and
 * transform() does the rest. All analyses share one set of buffers, so a result points into
 * magnitudes_ and the next analysis overwrites it. Until init() has succeeded they return the
 * empty result.
 */
#include "audio/FFT.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/Sound.hpp"
#include "audio/Wave.hpp"

namespace pex {

namespace {

constexpr int32_t kLengths = 7;
constexpr uint32_t kMaxLength = 256u << (kLengths - 1);

struct KissConfigDeleter {
    void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};

class CFFT final : public IPexilFFT {
public:
    bool init() override {
        if (ready_) return true;
        input_.assign(kMaxLength, 0.0f);
        magnitudes_.assign(kMaxLength, 0.0f);
        spectrum_.assign(kMaxLength / 2 + 1, kiss_fft_cpx{0, 0});
        for (int32_t k = 0; k < kLengths; ++k) {
            // A failure leaves ready_ false, so a later init() tries again; reset() then frees the
            // transforms made before.
            configs_[k].reset(kiss_fftr_alloc(int(256u << k), 0, nullptr, nullptr));
            if (!configs_[k]) return false;
        }
        ready_ = true;
        return true;
    }

    FFTResult analyzeSamples(const float* samples, uint32_t count, uint32_t samplingRate,
                             FFTSampleLength k) override {
        const uint32_t n = length(k);
        if (n == 0 || count != n || samples == nullptr) return {};
        std::copy(samples, samples + n, input_.begin());
        return transform(k, samplingRate);
    }

    FFTResult analyzeWave(const Wave& wave, uint32_t position, FFTSampleLength k) override {
        const uint32_t n = length(k);
        if (n == 0) return {};
        // The window ends two samples before the position.
        const uint32_t start = position > n ? position - n - 1 : 0;
        // For n = 256 and position 1000, start is 743 and end 999, so the last sample read is 998.
        // A wave that stops earlier lowers count.
        const uint32_t end = uint32_t(std::min<uint64_t>(wave.length(), uint64_t(start) + n));
        const uint32_t count = end > start ? end - start : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const WaveSample& s = wave[start + i];
            // The sum of both channels spans -65536 to 65534, so one factor gives the mean and
            // scales it to -1 up to just under 1.
            input_[i] = float(int32_t(s.left) + int32_t(s.right)) * (1.0f / 65536.0f);
        }
        std::fill(input_.begin() + count, input_.begin() + n, 0.0f);
        return transform(k, wave.samplingRate());
    }

    FFTResult analyzeSound(const Sound& sound, FFTSampleLength k) override {
        const uint32_t n = length(k);
        if (n == 0 || sound.is3D()) return {};
        const Wave* wave = sound.wave();
        if (wave == nullptr) return {};
        // Half a window is added because analyzeWave() looks backwards: at 1000 with n = 256 it
        // gets 1128 and reads samples 871 to 1126.
        return analyzeWave(*wave, sound.streamPosition() + n / 2, k);
    }

private:
    // N for a valid selector once the transforms exist, else 0.
    uint32_t length(FFTSampleLength k) const {
        const auto index = int32_t(k);
        if (!ready_ || index < 0 || index >= kLengths) return 0;
        return 256u << index;
    }

    FFTResult transform(FFTSampleLength k, uint32_t samplingRate) {
        const uint32_t n = 256u << int32_t(k);
        kiss_fftr(configs_[int32_t(k)].get(), input_.data(), spectrum_.data());
        const double scale = 1.0 / n;
        // A real input's spectrum is symmetric: bin n − i is the conjugate of bin i.
        for (uint32_t i = 0; i <= n / 2; ++i) {
            const double re = spectrum_[i].r * scale;
            const double im = spectrum_[i].i * scale;
            // A full-scale sine that falls on a bin has |X| = n / 2, which becomes 1.0 here.
            const auto m = float(2.0 * std::sqrt(re * re + im * im));
            magnitudes_[i] = m;
            // Bins 0 and n / 2 have no mirror; for i = 0 the index n would lie past the n values.
            if (i != 0 && i != n / 2) magnitudes_[n - i] = m;
        }
        FFTResult r;
        r.resolution = double(samplingRate) / n;
        r.size = n / 2;
        r.samplingRate = samplingRate;
        r.magnitudes = magnitudes_.data();
        return r;
    }

    bool ready_ = false;
    std::vector<float> input_;
    std::vector<float> magnitudes_;
    std::vector<kiss_fft_cpx> spectrum_;
    std::unique_ptr<kiss_fftr_state, KissConfigDeleter> configs_[kLengths];
};

}  // namespace

IPexilFFT* IPexilFFT::Create() { return new CFFT(); }

}  // namespace pex

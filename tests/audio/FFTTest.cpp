/*
 * Checks the spectrum analyser against a direct transform written from the definition, then checks
 * its wave and sound entry points against analyzeSamples fed with the same window built by hand. A
 * refused call is recognised by a null magnitudes pointer. Magnitudes are copied into a vector
 * before the next analysis on the same object, so the comparisons hold whether or not the result
 * buffer is reused. The last test plants a fake sound component in the engine and reaches the
 * analyser through it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/FFT.hpp"
#include "audio/Sound.hpp"
#include "audio/StubSound.hpp"
#include "audio/Wave.hpp"
#include "core/Engine.hpp"

namespace pex {
namespace {

// 2·|X[i]|/N for every bin, by the definition.
std::vector<double> NaiveMagnitudes(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<double> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        // k * t is reduced modulo n before it becomes an angle: whole turns change nothing, and a
        // small angle keeps its precision.
        for (size_t t = 0; t < n; ++t)
            sum += double(x[t]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * t % n) / double(n));
        out[k] = 2.0 * std::abs(sum) / double(n);
    }
    return out;
}

class FFT : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fft_->init()); }
    std::unique_ptr<IPexilFFT> fft_{IPexilFFT::Create()};
};

// A refused call still reports a rate and a resolution, but fixed ones: a caller that passed 48000
// gets 44100 back. Size 0 and the null pointer mark the refusal.
void ExpectEmpty(const FFTResult& r) {
    EXPECT_EQ(r.resolution, 5.38330078125);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.samplingRate, 44100u);
    EXPECT_EQ(r.magnitudes, nullptr);
}

TEST_F(FFT, MatchesANaiveTransformInNaturalOrder) {
    for (int32_t k : {0, 2}) {
        // Selector k stands for 256 << k samples: 0 gives 256, 2 gives 1024.
        const size_t n = 256u << k;
        std::vector<float> sine(n), mixed(n);
        for (size_t t = 0; t < n; ++t) {
            // Five whole cycles fit the buffer, so nothing leaks into neighbouring bins. Under the
            // 2·|X|/N scaling the sine shows its own amplitude, 0.75, in bin 5 and in the mirror
            // bin n - 5.
            sine[t] = float(0.75 * std::sin(2.0 * std::numbers::pi * 5.0 * double(t) / double(n)));
            mixed[t] = float(0.3 * std::cos(2.0 * std::numbers::pi * 17.0 * double(t) / double(n)) +
                             0.1 * ((t * 7919) % 13) / 13.0 - 0.2);
        }
        for (const auto* input : {&sine, &mixed}) {
            const FFTResult r = fft_->analyzeSamples(input->data(), uint32_t(n), 48000, FFTSampleLength(k));
            ASSERT_NE(r.magnitudes, nullptr);
            EXPECT_EQ(r.size, n / 2);
            EXPECT_EQ(r.samplingRate, 48000u);
            EXPECT_DOUBLE_EQ(r.resolution, 48000.0 / double(n));
            const auto expected = NaiveMagnitudes(*input);
            // size counts n / 2 bins, yet the array holds n values, and the mirrored half is
            // compared too.
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(r.magnitudes[i], expected[i], 1e-4) << "k " << k << " bin " << i;
        }
        const FFTResult r = fft_->analyzeSamples(sine.data(), uint32_t(n), 48000, FFTSampleLength(k));
        EXPECT_NEAR(r.magnitudes[5], 0.75, 1e-4);
        EXPECT_NEAR(r.magnitudes[n - 5], 0.75, 1e-4);
    }
}

TEST_F(FFT, FullScaleConstantWaveIsAllInBinZero) {
    Wave w;
    // The channels are averaged: (32767 + 32767) / 65536 is 32767 / 32768. The factor 2 applies to
    // bin 0 as well, hence nearly 2. Position 300 keeps the window inside the 512 frames, so no
    // zero padding disturbs the other bins.
    w.resize(512, {32767, 32767});
    const FFTResult r = fft_->analyzeWave(w, 300, FFTSampleLength::_256);
    ASSERT_NE(r.magnitudes, nullptr);
    EXPECT_NEAR(r.magnitudes[0], 2.0 * 32767.0 / 32768.0, 1e-4);
    for (uint32_t i = 1; i < 256; ++i) ASSERT_NEAR(r.magnitudes[i], 0.0, 1e-4) << i;
}

// The window the wave analysis reads, checked against the same samples handed over directly.
TEST_F(FFT, WaveWindowEndsTwoSamplesBeforeThePosition) {
    Wave w(uint32_t(600));
    for (uint32_t i = 0; i < w.length(); ++i) w[i] = {int16_t(i * 37 % 2000), int16_t(-int32_t(i * 11 % 500))};
    // Builds the expected mono input, (left + right) / 65536, leaving entries past count at zero.
    const auto window = [&](uint32_t first, uint32_t count) {
        std::vector<float> v(256, 0.0f);
        for (uint32_t i = 0; i < count; ++i)
            v[i] = float(int32_t(w[first + i].left) + w[first + i].right) * (1.0f / 65536.0f);
        return v;
    };
    struct Case {
        uint32_t position;
        uint32_t first;
        uint32_t count;
    };
    // first is max(0, position - 257), so from 257 on the last frame wanted is position - 2: 600
    // reads 343 to 598. At 700 the window starts at 443 and 157 of the 600 frames remain. At 5000
    // none remain and the input is silence.
    const Case cases[] = {{0, 0, 256}, {256, 0, 256}, {257, 0, 256}, {258, 1, 256}, {600, 343, 256}, {700, 443, 157},
                          {5000, 0, 0}};
    for (const auto& c : cases) {
        const auto v = window(c.first, c.count);
        const FFTResult direct = fft_->analyzeSamples(v.data(), 256, 44100, FFTSampleLength::_256);
        const std::vector<float> expected(direct.magnitudes, direct.magnitudes + 256);
        const FFTResult r = fft_->analyzeWave(w, c.position, FFTSampleLength::_256);
        ASSERT_NE(r.magnitudes, nullptr);
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(r.magnitudes[i], expected[i]) << "position " << c.position;
    }

    // A short wave is padded with zeros.
    Wave shortWave;
    shortWave.resize(100, {16384, 16384});
    std::vector<float> padded(256, 0.0f);
    std::fill(padded.begin(), padded.begin() + 100, 0.5f);
    const FFTResult direct = fft_->analyzeSamples(padded.data(), 256, 44100, FFTSampleLength::_256);
    const std::vector<float> expected(direct.magnitudes, direct.magnitudes + 256);
    const FFTResult r = fft_->analyzeWave(shortWave, 0, FFTSampleLength::_256);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(r.magnitudes[i], expected[i]);
}

TEST_F(FFT, WrongCountOrSelectorGivesTheEmptyResult) {
    // Holds 32768 samples, which is 256 << 7, so with selector 7 the count fits and the data
    // suffices: the selector itself has to be the reason for the refusal.
    std::vector<float> samples(16384 * 2, 0.25f);
    ExpectEmpty(fft_->analyzeSamples(samples.data(), 1000, 48000, FFTSampleLength::_256));
    ExpectEmpty(fft_->analyzeSamples(samples.data(), 255, 48000, FFTSampleLength::_256));
    ExpectEmpty(fft_->analyzeSamples(nullptr, 256, 48000, FFTSampleLength::_256));
    for (int32_t bad : {-1, 7, 100}) {
        ExpectEmpty(fft_->analyzeSamples(samples.data(), 256u << 7, 48000, FFTSampleLength(bad)));
        ExpectEmpty(fft_->analyzeWave(Wave(uint32_t(40000)), 40000, FFTSampleLength(bad)));
    }
    std::unique_ptr<IPexilFFT> uninitialised(IPexilFFT::Create());
    ExpectEmpty(uninitialised->analyzeSamples(samples.data(), 256, 48000, FFTSampleLength::_256));
}

TEST_F(FFT, LargestLengthResolution) {
    const FFTResult r = fft_->analyzeWave(Wave(uint32_t(20000)), 20000, FFTSampleLength::_16K);
    EXPECT_EQ(r.size, 8192u);
    EXPECT_NEAR(r.resolution, 2.69165, 1e-4);
    EXPECT_EQ(r.samplingRate, 44100u);
}

}  // namespace
}  // namespace pex

// A playing sound is analysed through the engine's sound component.
namespace pex {
namespace {

struct FakeSoundForFFT : test::StubSound {
    Wave samples;
    bool threeD = false;
    uint32_t position = 0;
    const Wave* wave(uint32_t) override { return &samples; }
    uint32_t streamPosition(uint32_t) override { return position; }
    bool is3D(uint32_t) override { return threeD; }
};
// Set when the factory runs, so it can be used once the engine is built. The test never deletes
// the object.
FakeSoundForFFT* g_fakeSound = nullptr;

TEST(FFTOfASound, WindowAroundTheStreamPositionAndNoneForThreeD) {
    EngineSeam::SetFactory(29, [] { return static_cast<IPexilComponent*>(g_fakeSound = new FakeSoundForFFT()); });
    {
        PexilEngine engine;
        std::unique_ptr<IPexilFFT> fft(IPexilFFT::Create());
        ASSERT_TRUE(fft->init());
        g_fakeSound->samples.resize(2000);
        for (uint32_t i = 0; i < 2000; ++i) g_fakeSound->samples[i] = {int16_t(i * 13 % 3000), int16_t(i % 7)};
        g_fakeSound->position = 500;
        const Sound sound(7);
        const FFTResult viaSound = fft->analyzeSound(sound, FFTSampleLength::_256);
        ASSERT_NE(viaSound.magnitudes, nullptr);
        const std::vector<float> got(viaSound.magnitudes, viaSound.magnitudes + 256);
        // The sound's window is taken half a length past the stream position: 500 + 128 = 628
        // reads frames 371 to 626, roughly centred on what is playing.
        const FFTResult direct = fft->analyzeWave(g_fakeSound->samples, 500 + 128, FFTSampleLength::_256);
        EXPECT_EQ(got, std::vector<float>(direct.magnitudes, direct.magnitudes + 256));

        g_fakeSound->threeD = true;  // float mono samples are not read as pairs
        ExpectEmpty(fft->analyzeSound(sound, FFTSampleLength::_256));
    }
    // Undone after the inner scope has destroyed the engine that was built with the fake.
    EngineSeam::SetFactory(29, nullptr);
}

}  // namespace
}  // namespace pex

/*
 * Checks the wrapper around the SoundTouch library in two ways: against FakeLibrary, whose
 * functions record blocks, flushes and instances and hand back chosen floats, and against the real
 * library with a 440 Hz tone, judged by the length and level of what comes out. useFake() installs
 * the fake before a test builds its first stretcher, and TearDown removes it. A further test
 * covers a library that does not load or lacks a function, where nothing is converted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "TestUtil.hpp"
#include "audio/SoundTouch.hpp"

namespace pex {
namespace {

// A recording stand-in for the library: what was put, and floats to hand back.
struct FakeLibrary {
    std::vector<uint32_t> putCounts;
    int flushes = 0;
    std::vector<float> toReceive;  // float pairs
    // Counted in pairs, so the index into toReceive is twice this.
    size_t received = 0;
    // Created minus destroyed, so 0 at the end means that none leaked and none was destroyed
    // twice.
    int instances = 0;
};
// The functions in the table have no captures and reach the current test's record through this
// pointer, so it must be set before one of them is called.
FakeLibrary* g_fake = nullptr;

// Null tells the loader that a function is missing, and a single missing one makes the whole
// library unavailable, so each function the loader asks for needs an entry.
void* FakeSymbol(const char* name) {
    struct Entry {
        const char* name;
        void* fn;
    };
    static int dummy;
    static const Entry entries[] = {
        {"soundtouch_createInstance", reinterpret_cast<void*>(+[]() -> void* { return ++g_fake->instances, &dummy; })},
        {"soundtouch_destroyInstance", reinterpret_cast<void*>(+[](void*) { --g_fake->instances; })},
        {"soundtouch_putSamples",
         reinterpret_cast<void*>(+[](void*, const float*, uint32_t n) { g_fake->putCounts.push_back(n); })},
        {"soundtouch_flush", reinterpret_cast<void*>(+[](void*) -> int32_t { return ++g_fake->flushes, 1; })},
        {"soundtouch_numSamples",
         reinterpret_cast<void*>(+[](void*) -> uint32_t { return uint32_t((g_fake->toReceive.size() / 2) - g_fake->received); })},
        {"soundtouch_receiveSamples", reinterpret_cast<void*>(+[](void*, float* out, uint32_t max) -> uint32_t {
             // Hands out no more than what is left, so a further call gives 0 and a draining loop
             // ends.
             const uint32_t n = std::min<uint32_t>(max, uint32_t(g_fake->toReceive.size() / 2 - g_fake->received));
             std::memcpy(out, g_fake->toReceive.data() + 2 * g_fake->received, n * 2 * sizeof(float));
             g_fake->received += n;
             return n;
         })},
        {"soundtouch_setRate", reinterpret_cast<void*>(+[](void*, float) {})},
        {"soundtouch_setTempo", reinterpret_cast<void*>(+[](void*, float) {})},
        {"soundtouch_setPitchSemiTones", reinterpret_cast<void*>(+[](void*, float) {})},
        {"soundtouch_setChannels", reinterpret_cast<void*>(+[](void*, uint32_t) {})},
        {"soundtouch_setSampleRate", reinterpret_cast<void*>(+[](void*, uint32_t) {})},
        {"soundtouch_setSetting", reinterpret_cast<void*>(+[](void*, int32_t, int32_t) -> int32_t { return 0; })},
        {"soundtouch_getSetting", reinterpret_cast<void*>(+[](void*, int32_t) -> int32_t { return 0; })},
        {"soundtouch_numUnprocessedSamples", reinterpret_cast<void*>(+[](void*) -> uint32_t { return 0; })},
        {"soundtouch_isEmpty", reinterpret_cast<void*>(+[](void*) -> int32_t { return 1; })},
    };
    for (const auto& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

class SoundTouch : public ::testing::Test {
protected:
    void TearDown() override {
        SoundTouchSeam::Reset();
        g_fake = nullptr;
    }
    void useFake() {
        g_fake = &fake_;
        SoundTouchSeam::SetLibrary(true, FakeSymbol);
    }
    // Built before useFake() can run, which works because the library is looked up at first use
    // and not on creation.
    std::unique_ptr<IPexilSoundTouch> st_{IPexilSoundTouch::Create()};
    FakeLibrary fake_;
    test::LogCapture log_;
};

TEST_F(SoundTouch, FeedsInBlocksAndFlushesOncePerInstance) {
    useFake();
    {
        // The enclosing block ends both stretchers before the instances are counted.
        WaveStretcher s(44100, st_.get());
        ASSERT_TRUE(s.hasInstance());
        Wave w(uint32_t(10000));
        EXPECT_TRUE(s.putSamples(w.data(), w.length(), false));
        // A block holds at most 4096 pairs: 10000 = 4096 + 4096 + 1808.
        EXPECT_EQ(fake_.putCounts, (std::vector<uint32_t>{4096, 4096, 1808}));
        EXPECT_TRUE(s.putSamples(w.data(), 4096, true));
        EXPECT_EQ(fake_.putCounts.size(), 4u);
        EXPECT_TRUE(s.isFlushed());
        // After the flush input is refused until reset(), and neither a block nor a second flush
        // reaches the library.
        EXPECT_FALSE(s.putSamples(w.data(), 10, true));
        EXPECT_EQ(fake_.putCounts.size(), 4u);
        EXPECT_EQ(fake_.flushes, 1);
        s.reset(22050);
        EXPECT_EQ(s.samplingRate(), 22050u);
        EXPECT_EQ(fake_.instances, 1);
        EXPECT_TRUE(s.putSamples(w.data(), 1, true));
        EXPECT_EQ(fake_.flushes, 2);
        // Copying must keep the count balanced: one instance destroyed by both stretchers would
        // leave -1 below.
        WaveStretcher copy = s;
    }
    EXPECT_EQ(fake_.instances, 0);
}

TEST_F(SoundTouch, ReceivedFloatsAreTruncatedAndClamped) {
    useFake();
    WaveStretcher s(44100, st_.get());
    // The scale is 32768: 0.5 gives 16384, 1.5 is limited to 32767 and -1.5 to -32768. -0.00002
    // becomes -0.66 and is cut to 0, where rounding would give -1.
    fake_.toReceive = {1.5f, -1.5f, 0.5f, -0.5f, 0.99999f, -0.00002f};
    ASSERT_EQ(s.numSamples(), 3u);
    WaveSample out[8] = {};
    EXPECT_EQ(s.receiveSamples(out, 8), 3u);
    EXPECT_EQ(out[0].left, 32767);
    EXPECT_EQ(out[0].right, -32768);
    EXPECT_EQ(out[1].left, 16384);
    EXPECT_EQ(out[1].right, -16384);
    EXPECT_EQ(out[2].left, 32767);
    EXPECT_EQ(out[2].right, 0);
    EXPECT_EQ(s.receiveSamples(out, 8), 0u);
}

TEST_F(SoundTouch, MissingLibraryOrEntryPointConvertsNothing) {
    struct Case {
        bool loads;
        const char* missing;
        LogLevel level;
        const char16_t* line;
    };
    const Case cases[] = {
        {false, nullptr, LogLevel::info, u"Engine/dll(x86)/SoundTouch/SoundTouch.dll は使用しません。"},
        {true, "soundtouch_isEmpty", LogLevel::fail, u"SoundTouch.dll 関数のロードに失敗しました。"},
    };
    for (const auto& c : cases) {
        log_.clear();
        SoundTouchSeam::SetLibrary(c.loads, [m = c.missing](const char* name) -> void* {
            // Hides one function and passes the other names on to the real library. In the first
            // case m is null, so this must not be called when the library does not load.
            return std::strcmp(name, m) == 0 ? nullptr : SoundTouchLibrarySymbol(name);
        });
        std::unique_ptr<IPexilSoundTouch> st(IPexilSoundTouch::Create());
        EXPECT_FALSE(st->isAvailable());
        // Asked twice, so that the single log line below shows the load is not tried again.
        EXPECT_FALSE(st->isAvailable());
        EXPECT_TRUE(log_.contains(c.level, c.line));
        EXPECT_EQ(log_.lines().size(), 1u);  // the answer is kept

        WaveStretcher s(22050, st.get());
        EXPECT_FALSE(s.hasInstance());
        // Without an instance the requested 22050 is not taken over.
        EXPECT_EQ(s.samplingRate(), 44100u);
        Wave w(uint32_t(100), [](double) { return 0.25; }, 22050);
        EXPECT_FALSE(s.putSamples(w.data(), w.length(), false));
        EXPECT_EQ(s.numSamples(), 0u);
        WaveSample out[4];
        EXPECT_EQ(s.receiveSamples(out, 4), 0u);

        Wave output(uint32_t(7));
        st->processWave(w, output, 44100, 2.0, 0.0);
        // The output keeps its 7 samples, whereas an empty input with the library present clears
        // it.
        EXPECT_EQ(output.length(), 7u);
        EXPECT_EQ(output.samplingRate(), 44100u);
    }
}

Wave Tone(uint32_t length, uint32_t rate) {
    return Wave(length, [](double t) { return 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t); }, rate);
}

TEST_F(SoundTouch, ProcessWaveWithTheLibrary) {
    const Wave in = Tone(44100, 44100);
    struct Case {
        uint32_t outputRate;
        double tempo;
        double pitch;
        double lengthFactor;
        uint32_t rate;
    };
    // The length may differ by 3 % from the input's times lengthFactor: tempo 2 gives 22050
    // samples, give or take 661.
    const Case cases[] = {
        {44100, 2.0, 0.0, 0.5, 44100},   // faster
        {0, 1.0, 0.0, 1.0, 44100},       // rate 0 keeps the input's rate
        {88200, 1.0, 0.0, 2.0, 88200},   // resampled
        {44100, 20.0, 0.0, 1.0, 44100},  // a tempo outside 0.1 .. 10 is not applied
        {44100, 1.0, 3.0, 1.0, 44100},   // pitch alone keeps the length
        // Pitches the library cannot take (it would stall or crash) are
        // brought within five octaves; not a number changes nothing.
        {44100, 1.0, 2000.0, 1.0, 44100},
        {44100, 1.0, -2000.0, 1.0, 44100},
        {44100, 1.0, std::nan(""), 1.0, 44100},
    };
    for (const auto& c : cases) {
        Wave out;
        st_->processWave(in, out, c.outputRate, c.tempo, c.pitch);
        EXPECT_EQ(out.samplingRate(), c.rate);
        EXPECT_NEAR(double(out.length()), in.length() * c.lengthFactor, in.length() * c.lengthFactor * 0.03)
            << c.outputRate << " " << c.tempo << " " << c.pitch;
    }
    // Upsampled from 22050: about twice the samples.
    Wave out;
    const Wave low = Tone(22050, 22050);
    st_->processWave(low, out, 44100, 1.0, 0.0);
    EXPECT_NEAR(double(out.length()), 44100.0, 44100.0 * 0.03);
    // An empty input clears the output and takes the clamped rate.
    Wave target(uint32_t(5));
    st_->processWave(Wave(), target, 1, 1.0, 0.0);
    EXPECT_EQ(target.length(), 0u);
    EXPECT_EQ(target.samplingRate(), 4000u);
}

TEST_F(SoundTouch, StretcherAtDoubleTempoGivesHalfTheSamples) {
    const Wave in = Tone(44100, 44100);
    WaveStretcher s(44100, st_.get());
    ASSERT_TRUE(s.hasInstance());
    s.setParameters(20.0, 0.0, 44100);  // clamped to 10
    s.reset(44100);
    // Set after reset(), which drops earlier parameters.
    s.setParameters(2.0, 0.0, 44100);
    std::vector<WaveSample> out;
    WaveSample block[1000];
    // The last block has 100 pairs, 44000 + 100 = 44100, and alone carries the end flag. Draining
    // after each put leaves nothing behind once the flush has come.
    for (uint32_t done = 0; done < in.length(); done += 1000) {
        const uint32_t n = std::min(1000u, in.length() - done);
        ASSERT_TRUE(s.putSamples(in.data() + done, n, done + n == in.length()));
        while (uint32_t k = s.receiveSamples(block, 1000)) out.insert(out.end(), block, block + k);
    }
    EXPECT_NEAR(double(out.size()), 22050.0, 22050.0 * 0.03);
    // The float path hands the pairs over unconverted.
    s.reset(44100);
    // reset() has reopened the input and gone back to tempo 1, hence more than 7000 of the 8192
    // pairs; tempo 2 would give about 4096.
    ASSERT_TRUE(s.putSamples(in.data(), 8192, true));
    std::vector<float> floats(2 * 10000);
    const uint32_t k = s.receiveSamplesFloat(floats.data(), 10000);
    EXPECT_GT(k, 7000u);
    float peak = 0;
    for (uint32_t i = 0; i < 2 * k; ++i) peak = std::max(peak, std::abs(floats[i]));
    EXPECT_NEAR(peak, 0.5f, 0.1f);

    // A pitch far out of the library's range neither stalls nor crashes it.
    std::vector<WaveSample> whole(2 * in.length());
    // The buffer holds twice the input, so output that is somewhat too long shows as a wrong count
    // instead of being cut to fit.
    for (const double pitch : {2000.0, -2000.0}) {
        s.reset(44100);
        s.setParameters(1.0, pitch, 44100);
        ASSERT_TRUE(s.putSamples(in.data(), in.length(), true));
        const uint32_t got = s.receiveSamples(whole.data(), uint32_t(whole.size()));
        EXPECT_NEAR(double(got), double(in.length()), in.length() * 0.03) << pitch;
    }
}

}  // namespace
}  // namespace pex

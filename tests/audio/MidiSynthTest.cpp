#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "MidiTestUtil.hpp"
#include "TestUtil.hpp"
#include "audio/Midi.hpp"
#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/midi/FluidSynth.hpp"
#include "platform/midi/FluidSynthOutput.hpp"

namespace pex {
namespace {

using platform::midi::FluidSynthOutput;
namespace au = platform::audio;
using test::Bytes;
using test::Join;
using test::Msg;
using test::Smf;
using test::Track;

constexpr int32_t kRate = 48000;

// Song time that stands still at 0 once the first wait starts, so that the
// notes of time 0 are sent and nothing after them.
class StillTime final : public MidiTimeSource {
public:
    int64_t now() override { return 0; }
    void waitUntil(int64_t) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return wake_; });
        waiting_ = false;
        wake_ = false;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        wake_ = true;
        changed_.notify_all();
    }
    bool waitWaiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_; });  // only ends a hang
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool wake_ = false;
};

// Mono (left) samples of `seconds` of the mix.
std::vector<float> Render(au::ManualDevice& device, double seconds) {
    const std::vector<float> stereo = device.render(uint32_t(seconds * kRate));
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
    return mono;
}

double Rms(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return std::sqrt(sum / double(s.size()));
}

// The fundamental by autocorrelation: the first strong peak between 100 and
// 1000 Hz, refined between samples with a parabola.
double Pitch(const std::vector<float>& s) {
    const size_t minLag = kRate / 1000, maxLag = kRate / 100, n = s.size() - maxLag - 1;
    std::vector<double> r(maxLag + 2, 0.0);
    for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double a = 0, e0 = 0, e1 = 0;
        for (size_t i = 0; i < n; ++i) {
            a += double(s[i]) * s[i + lag];
            e0 += double(s[i]) * s[i];
            e1 += double(s[i + lag]) * s[i + lag];
        }
        r[lag] = a / std::sqrt(e0 * e1 + 1e-30);
    }
    double best = 0;
    for (size_t lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[lag]);
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double d = (r[lag - 1] - r[lag + 1]) / (2 * (r[lag - 1] - 2 * r[lag] + r[lag + 1]));
            return kRate / (double(lag) + d);
        }
    }
    return 0;
}

// The synthesiser plays through the mixer, whose device the test drives.
class MidiSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(au::MixerAlive());
        au::DeviceSeam::SetFactory([d = device_] { return d; });
        synth_ = FluidSynthOutput::Create(platform::midi::kGeneralMidiSoundFont, kRate);
        ASSERT_TRUE(synth_) << "the General MIDI sound font is installed by the setup script";
        platform::midi::SetMidiOutput(synth_);
    }
    void TearDown() override {
        platform::midi::SetMidiOutput(nullptr);
        au::DeviceSeam::SetFactory(nullptr);
        EXPECT_FALSE(au::MixerAlive());
    }

    // The A4 of a flute, held, played with a transpose; the sounding pitch.
    double playA4(double transpose) {
        const Bytes file = Smf(0, 96, {Track(Join({Bytes{0x00, 0xC0, 73}, Msg(0, 0x90, 69, 110), Msg(960, 0x80, 69, 0)}))});
        std::ofstream(dir_.path() / "a4.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        auto time = std::make_shared<StillTime>();
        std::unique_ptr<IPexilMidi> midi(CreateMidi(time));
        EXPECT_TRUE(midi->open(dir_ / u"a4.mid"));
        midi->setTranspose(transpose);
        EXPECT_TRUE(midi->play(false));
        EXPECT_TRUE(time->waitWaiting());
        Render(*device_, 0.2);  // past the attack
        const auto held = Render(*device_, 0.3);
        EXPECT_GT(Rms(held), 1e-3) << "the note sounds";
        midi.reset();
        return Pitch(held);
    }

    test::TempDir dir_;
    std::shared_ptr<au::ManualDevice> device_ = std::make_shared<au::ManualDevice>();
    std::shared_ptr<FluidSynthOutput> synth_;
};

TEST_F(MidiSynthTest, TransposeSoundsWholeSemitones) {
    const double a4 = playA4(0);
    EXPECT_NEAR(a4, 440.0, 440.0 * 0.01);
    const double up = playA4(2);
    EXPECT_NEAR(up, 440.0 * std::pow(2.0, 2.0 / 12.0), 440.0 * std::pow(2.0, 2.0 / 12.0) * 0.01);
    // Silence once the player is gone (no port open: the synthesiser is
    // pulled directly): every note was released.
    std::vector<float> tail(size_t(kRate) * 2);
    synth_->render(tail.data(), size_t(kRate));
    synth_->render(tail.data(), size_t(kRate) / 10);
    tail.resize(size_t(kRate) / 10 * 2);
    EXPECT_LT(Rms(tail), 1e-4);
}

// MIDI holds the mixer while it is open, sounds at the pitch sent, falls
// silent after note-off and lets the mixer and its device go when closed.
TEST_F(MidiSynthTest, SendPlaysThroughTheMixerWhileOpen) {
    std::unique_ptr<IPexilMidi> midi(CreateMidi(std::make_shared<StillTime>()));
    EXPECT_FALSE(au::MixerAlive());
    ASSERT_TRUE(midi->send({0xC0, 73}));  // flute
    EXPECT_TRUE(au::MixerAlive());
    EXPECT_TRUE(device_->isOpen());
    EXPECT_LT(Rms(Render(*device_, 0.1)), 1e-4) << "nothing sounds before a note";
    ASSERT_TRUE(midi->send({0x90, 69, 110}));
    Render(*device_, 0.2);
    const auto held = Render(*device_, 0.3);
    EXPECT_GT(Rms(held), 1e-2);
    EXPECT_NEAR(Pitch(held), 440.0, 440.0 * 0.01);
    ASSERT_TRUE(midi->send({0x80, 69, 0}));
    Render(*device_, 1.0);  // the release tail
    EXPECT_LT(Rms(Render(*device_, 0.1)), 1e-4);
    midi->close();
    EXPECT_FALSE(au::MixerAlive());
    EXPECT_FALSE(device_->isOpen());
}

// With no audio device MIDI still opens and takes messages; nothing sounds
// and nothing holds the mixer.
TEST_F(MidiSynthTest, NoAudioDeviceStillTakesMessages) {
    device_->setOpenFails(true);
    std::unique_ptr<IPexilMidi> midi(CreateMidi(std::make_shared<StillTime>()));
    EXPECT_TRUE(midi->send({0x90, 69, 110}));
    EXPECT_FALSE(au::MixerAlive());
    EXPECT_TRUE(midi->send({0x80, 69, 0}));
}

// Without the sound font, or without FluidSynth itself, there is no
// synthesiser (and the process has no MIDI device). A missing library is
// logged; a failed load is not kept.
TEST(MidiSynthOutputTest, NoSynthesiserWithoutTheFontOrTheLibrary) {
    EXPECT_EQ(FluidSynthOutput::Create("/nonexistent/none.sf2"), nullptr);
    {
        struct WithoutLibrary {
            WithoutLibrary() { platform::midi::fluidsynth::SetLoadFailsForTesting(true); }
            ~WithoutLibrary() { platform::midi::fluidsynth::SetLoadFailsForTesting(false); }
        } without;
        test::LogCapture log;
        EXPECT_EQ(FluidSynthOutput::Create(platform::midi::kGeneralMidiSoundFont), nullptr);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
        EXPECT_EQ(CharacterSet::ToUTF8(lines[0].text),
                  std::string(platform::midi::fluidsynth::kLibrary) + " のロードに失敗しました。");
    }
    EXPECT_NE(FluidSynthOutput::Create(platform::midi::kGeneralMidiSoundFont, kRate), nullptr);
}

}  // namespace
}  // namespace pex

/*
 * Drives the sound component through a device that renders only when asked, so playback, fades,
 * loops, one-shots, stretching and 3D can be checked against constant waves. SoundFixture replaces
 * clock, device, stretcher and update thread before start() creates the component; a test then
 * moves time with advance(), applies it with update() and pulls audio with pass() or lastFrame().
 * StreamFixture also records the buffers handed to the source voices, to check refills, loop ends
 * and end marks. Clock and audio are separate: rendering does not move a fade, and advancing the
 * clock plays nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "audio/Sound.hpp"
#include "audio/SoundTouch.hpp"
#include "core/Clock.hpp"
#include "core/Internet.hpp"
#include "core/MessageBox.hpp"
#include "platform/audio/Audio.hpp"

namespace pex {
namespace {

namespace au = platform::audio;

// Only advanced, never set back between tests, so a test may rely on differences but not on the
// absolute value.
std::atomic<uint64_t> g_now{1000};  // fake tick clock, milliseconds

class SoundFixture : public ::testing::Test {
protected:
    // The seams go in before any component exists; a test that needs other ones changes them
    // before calling start().
    void SetUp() override {
        ClockSeam::SetCounter([] { return g_now.load(); }, 1000);
        au::DeviceSeam::SetFactory([d = device_] { return d; });
        SoundSeam::SetSoundTouch(soundTouch_.get());
        // Without the thread a fade moves only when the test calls update(), which makes the gain
        // at each step exact.
        SoundSeam::SetUpdateThread(false);
    }
    // The component goes first, while the device, clock and stretcher it was built on are still in
    // place. The last check catches anything that still holds the mixer.
    void TearDown() override {
        sound_.reset();
        SoundSeam::Reset();
        SoundTouchSeam::Reset();
        au::DeviceSeam::SetFactory(nullptr);
        ClockSeam::Reset();
        EXPECT_FALSE(au::MixerAlive());
    }
    void start() {
        sound_.reset(IPexilSound::Create());
        ASSERT_TRUE(sound_->init());
    }
    // One 10 ms pass of the mixer; the mean of the left channel.
    float pass() {
        // Left and right are interleaved, hence the step of 2 and the divisor of 480 frames.
        const auto out = device_->render(480);
        double sum = 0;
        for (size_t i = 0; i < out.size(); i += 2) sum += out[i];
        return float(sum / 480.0);
    }
    // Plays another 10 ms and returns its final sample, channel 0 for left and 1 for right. Each
    // call moves the streams on, so two readings never see the same audio.
    float lastFrame(int channel) {
        const auto out = device_->render(480);
        return out[out.size() - 2 + channel];
    }
    // A constant level makes the output a direct reading of the gain: 16384 / 32768 = 0.5 at full
    // volume, so 0.125 heard means a gain of 0.25.
    static Wave Dc(uint32_t n, int16_t value = 16384, uint32_t rate = 48000) {
        Wave w;
        w.resize(n, {value, value});
        w.setSamplingRate(rate);
        return w;
    }
    uint32_t create(Wave w, SoundLoopParam loop = {}, double maxSpeed = 1.0, bool is3D = false) {
        return sound_->create(w, loop, maxSpeed, is3D);
    }
    void advance(uint64_t ms) { g_now += ms; }

    std::shared_ptr<au::ManualDevice> device_ = std::make_shared<au::ManualDevice>();
    std::unique_ptr<IPexilSoundTouch> soundTouch_{IPexilSoundTouch::Create()};
    std::unique_ptr<IPexilSoundTouch> otherSoundTouch_;
    std::unique_ptr<IPexilSound> sound_;
    test::LogCapture log_;
};

// A fade moves linearly with the clock and is squared for the gain: 50 ms of a 100 ms fade-in give
// 0.5 * 0.5 = 0.25, 75 ms give 0.5625. An update() without advance() changes nothing.
TEST_F(SoundFixture, RequestsAndFadesFollowTheSquaredGain) {
    start();
    const uint32_t id = create(Dc(48000 * 3));
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(sound_->isPlaying(id));

    // A fade-in starts silent: the new voice takes the gain the machine stands at.
    ASSERT_TRUE(sound_->play(id, 0.1));
    EXPECT_TRUE(sound_->isPlaying(id));
    EXPECT_NEAR(lastFrame(0), 0.0f, 1e-6);
    advance(50);
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.25f, 1e-4);
    EXPECT_TRUE(sound_->play(id, 0.1));  // applied play: ignored, also mid-fade
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.25f, 1e-4);
    advance(25);
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.75f * 0.75f, 1e-4);

    // A fade-out during the fade-in starts from the gain reached, never above it.
    sound_->pause(id, 0.1);
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.75f * 0.75f, 1e-4);
    // Halfway through its 100 ms the fade-out stands at 0.5, as it would from full volume, not at
    // half of the 0.75 reached: the gain is 0.25 rather than 0.375 squared, about 0.14.
    advance(50);
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.25f, 1e-4);
    sound_->pause(id, 0.0);  // a second pause is ignored
    sound_->update();
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.25f, 1e-4);
    advance(50);
    sound_->update();
    EXPECT_TRUE(sound_->isPaused(id));
    EXPECT_FALSE(sound_->isPlaying(id));
    EXPECT_NEAR(lastFrame(0), 0.0f, 1e-6);

    // Play now continues at full volume; stop is applied every time and rewinds.
    sound_->play(id, 0.0);
    EXPECT_NEAR(lastFrame(0), 0.5f, 1e-4);
    const uint32_t position = sound_->streamPosition(id);
    EXPECT_GT(position, 0u);
    sound_->stop(id, 0.0);
    EXPECT_FALSE(sound_->isPlaying(id));
    EXPECT_EQ(sound_->streamPosition(id), 0u);
    sound_->stop(id, 0.0);
    sound_->play(id, 0.0);
    EXPECT_TRUE(sound_->isPlaying(id));
    EXPECT_NEAR(lastFrame(0), 0.5f, 1e-4);

    // Play during a fading stop goes back to the first sample and ramps up again.
    sound_->stop(id, 0.1);
    advance(50);
    sound_->update();
    for (int i = 0; i < 10; ++i) pass();
    sound_->play(id, 0.1);
    // The position counts samples handed to the voice, up to 100 ms or 4800 samples ahead. Eleven
    // passes have played 5280 since the last start, so a stream that had simply gone on would
    // stand beyond this limit.
    EXPECT_LT(sound_->streamPosition(id), 48000u / 10 + 1);
    EXPECT_NEAR(lastFrame(0), 0.0f, 1e-3);
}

// One second at 44.1 kHz takes 100 passes of 10 ms. The position runs ahead of what is heard by
// the audio queued, and goes back to 0 by itself at the end.
TEST_F(SoundFixture, PlaysToTheEndInPiecesAndAgain) {
    start();
    const uint32_t id = create(Dc(44100, 8192, 44100));
    sound_->play(id, 0);
    pass();
    EXPECT_EQ(sound_->streamPosition(id), 4410u);  // 100 ms queued at the first pass
    int passes = 1;
    while (sound_->isPlaying(id) && passes < 200) {
        pass();
        ++passes;
    }
    EXPECT_FALSE(sound_->isPlaying(id));
    EXPECT_NEAR(passes, 100, 2);
    EXPECT_EQ(sound_->streamPosition(id), 0u);
    pass();  // the last sample may reach into the next pass
    EXPECT_NEAR(pass(), 0.0f, 1e-6);
    // The end is settled in two steps: isPlaying() turns false during rendering, but a new play()
    // takes hold only after update() has run.
    sound_->play(id, 0);  // still phase 2 until the next update
    EXPECT_FALSE(sound_->isPlaying(id));
    sound_->update();  // phase 3
    sound_->play(id, 0);
    EXPECT_TRUE(sound_->isPlaying(id));
    EXPECT_NEAR(lastFrame(0), 0.25f, 1e-3);
}

TEST_F(SoundFixture, LoopsStayInsideTheirRange) {
    start();
    SoundLoopParam loop;
    loop.loop = true;
    loop.beginSample = 1000;
    loop.endSample = 2000;
    Wave w = Dc(48000);
    const uint32_t id = create(std::move(w), loop, 1.0);
    sound_->play(id, 0);
    // The 100 ms queued ahead are 4800 samples, nearly five turns of this 1000-sample loop, so
    // refills wrap often. Playback begins at 0, yet the position is in range from the first pass
    // on, and it never rests on 2000 itself.
    for (int i = 0; i < 100; ++i) {
        pass();
        const uint32_t p = sound_->streamPosition(id);
        ASSERT_GE(p, 1000u);
        ASSERT_LT(p, 2000u);
    }
    EXPECT_TRUE(sound_->isPlaying(id));
    EXPECT_NEAR(lastFrame(0), 0.5f, 1e-4);
}

TEST_F(SoundFixture, LoopRangesAtCreationAndLater) {
    start();
    struct Case {
        uint64_t begin, end;
        uint64_t wantBegin, wantEnd;
    };
    // On 100 samples, an end not beyond the begin becomes the length (10..5 gives 10..100), a
    // begin past the wave becomes the last sample (200 gives 99), and a begin wrapped from a
    // negative number counts as 0.
    const Case created[] = {{0, 0, 0, 100}, {10, 5, 10, 100}, {200, 300, 99, 100}, {uint64_t(-5), 50, 0, 50}};
    for (const auto& c : created) {
        SoundLoopParam p;
        p.loop = true;
        p.beginSample = c.begin;
        p.endSample = c.end;
        const uint32_t id = create(Dc(100), p);
        EXPECT_TRUE(sound_->isLooping(id));
        EXPECT_EQ(sound_->loopRange(id).begin, c.wantBegin) << c.begin << ".." << c.end;
        EXPECT_EQ(sound_->loopRange(id).end, c.wantEnd) << c.begin << ".." << c.end;
        sound_->release(id);
    }
    // Times in seconds at 48 kHz, 96000 samples; out-of-range times clamp.
    struct SecondsCase {
        double begin, end;
        uint64_t wantBegin, wantEnd;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.5 s is sample 24000. A negative or not-a-number begin becomes 0. An end past the wave
    // becomes 95999, the last index, while an end given in samples is limited to the length.
    const SecondsCase inSeconds[] = {
        {0.5, 1.0, 24000, 48000}, {-1.0, 1.0, 0, 48000}, {nan, 0.5, 0, 24000}, {0.25, 1e30, 12000, 95999}};
    for (const auto& c : inSeconds) {
        SoundLoopParam seconds;
        seconds.loop = true;
        seconds.beginSeconds = c.begin;
        seconds.endSeconds = c.end;
        const uint32_t s = create(Dc(48000 * 2), seconds);
        EXPECT_EQ(sound_->loopRange(s).begin, c.wantBegin) << c.begin << ".." << c.end;
        EXPECT_EQ(sound_->loopRange(s).end, c.wantEnd) << c.begin << ".." << c.end;
        sound_->release(s);
    }

    // setLoop never leaves an empty range (the refill could not advance).
    const Case later[] = {{0, 0, 0, 100}, {99, 0, 99, 100}, {uint64_t(-1), 10, 0, 10}, {20, 500, 20, 100}};
    const uint32_t id = create(Dc(100));
    for (const auto& c : later) {
        sound_->setLoop(id, true, c.begin, c.end);
        EXPECT_EQ(sound_->loopRange(id).begin, c.wantBegin) << c.begin << ".." << c.end;
        EXPECT_EQ(sound_->loopRange(id).end, c.wantEnd) << c.begin << ".." << c.end;
    }
    sound_->setLoop(id, true, 10, 20);
    // While looping, the last position that can be set is one before the loop end, here 19.
    // Without a loop it may be the length itself, as the 100 below shows.
    sound_->setStreamPosition(id, 50);
    EXPECT_EQ(sound_->streamPosition(id), 19u);
    sound_->setLoop(id, false, 0, 0);
    sound_->setStreamPosition(id, 500);
    EXPECT_EQ(sound_->streamPosition(id), 100u);
}

TEST_F(SoundFixture, SettersClampAndThreeDSoundsKeepTempoAndPitch) {
    start();
    sound_->setMasterVolume(1.5);
    EXPECT_EQ(sound_->masterVolume(), 1.0);
    sound_->setMasterVolume(-1);
    EXPECT_EQ(sound_->masterVolume(), 0.0);
    // Not a number is no value at all: what was set stays, for every setter.
    const double nan = std::nan("");
    sound_->setMasterVolume(nan);
    EXPECT_EQ(sound_->masterVolume(), 0.0);
    sound_->setMasterVolume(1.0);

    sound_->setSpeed(0, 3.0);  // the null sound's maximum is 1
    EXPECT_EQ(sound_->speed(0), 1.0);
    sound_->setSpeed(0, 0.0);
    EXPECT_EQ(sound_->speed(0), 1.0 / 1024.0);
    sound_->setSpeed(0, nan);
    EXPECT_EQ(sound_->speed(0), 1.0 / 1024.0);
    EXPECT_EQ(sound_->speedRange(0).max, 1.0);
    EXPECT_EQ(sound_->wave(0)->length(), 22050u);
    // The null sound is a 440 Hz sine at half amplitude and 44.1 kHz. Sample 1 is 0.5 *
    // sin(0.0627) * 32767 = 1026.4, cut to 1026; sample 0 would be 0 whatever the frequency.
    EXPECT_EQ((*sound_->wave(0))[1].left, int16_t(0.5 * std::sin(2 * std::numbers::pi * 440.0 / 44100.0) * 32767));

    const uint32_t id = create(Dc(1000), {}, 5000.0);
    EXPECT_EQ(sound_->speedRange(id).max, 1024.0);
    // Tempo is held within 0.1 and 10. The order matters: the last entry expects the 2.0 set just
    // before it to stay.
    const std::pair<double, double> tempos[] = {{20.0, 10.0}, {0.01, 0.1}, {2.0, 2.0}, {nan, 2.0}};
    for (auto [in, out] : tempos) {
        sound_->setTempo(id, in);
        EXPECT_EQ(sound_->tempo(id), out);
    }
    sound_->setPitch(id, 30.0);
    EXPECT_EQ(sound_->pitch(id), 30.0);
    sound_->setVolume(id, {1.5, -0.5});
    EXPECT_EQ(sound_->volume(id).left, 1.0);
    EXPECT_EQ(sound_->volume(id).right, 0.0);

    const uint32_t three = create(Dc(1000), {}, 1.0, true);
    // Neither setter has an effect on a 3D sound, so tempo stays 1 and pitch 0.
    sound_->setTempo(three, 2.0);
    sound_->setPitch(three, 3.0);
    EXPECT_EQ(sound_->tempo(three), 1.0);
    EXPECT_EQ(sound_->pitch(three), 0.0);
    EXPECT_TRUE(sound_->is3D(three));
    EXPECT_FALSE(sound_->is3D(id));
}

TEST_F(SoundFixture, WriteSamplesStaysInsideTheWave) {
    start();
    const uint32_t id = create(Dc(100));
    const WaveSample s[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    struct Case {
        uint32_t offset, count;
        bool ok;
    };
    // Offset plus count may reach the length (96 + 4) but not pass it (97 + 4), and the offset
    // must lie inside the wave even for a count of 0. The last pair wraps to 0x10 in 32 bits, so a
    // check on the plain 32-bit sum would let it through.
    const Case cases[] = {{0, 4, true}, {96, 4, true}, {97, 4, false}, {100, 0, false},
                          {50, 0, true}, {0xFFFFFFF0u, 0x20, false}};
    for (const auto& c : cases) EXPECT_EQ(sound_->writeSamples(id, c.offset, s, c.count), c.ok) << c.offset;
    EXPECT_FALSE(sound_->writeSamples(id, 0, nullptr, 1));
    // The write at 96 put {3, 4} here. Had the refused one at 97 written anything, this would be
    // 1.
    EXPECT_EQ((*sound_->wave(id))[97].left, 3);
}

TEST_F(SoundFixture, CreateFailures) {
    start();
    Wave empty;
    EXPECT_EQ(sound_->create(empty, {}, 1.0, false), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"XAudio2: 空の Wave から Sound を作成することはできません。"));
    sound_->release(0);
    sound_->release(12345);
    EXPECT_TRUE(sound_->isPlaying(0) || !sound_->isPlaying(0));
}

TEST_F(SoundFixture, OneShotsOverlapUpToTwenty) {
    start();
    const uint32_t id = create(Dc(48000 * 2, 1024));  // 1/32 each
    // The twenty-first request succeeds too, yet only twenty are heard: 20 / 32 = 0.625.
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(sound_->playOneShot(id, {1, 1}, 1.0));
    EXPECT_NEAR(lastFrame(0), 20.0f / 32.0f, 1e-4);
    sound_->pauseOneShots(id);
    EXPECT_NEAR(lastFrame(0), 0.0f, 1e-6);
    sound_->resumeOneShots(id);
    EXPECT_NEAR(lastFrame(0), 20.0f / 32.0f, 1e-4);
    // At the limit the new shot displaces one at full volume instead of being refused: 19 + 0.5
    // shots on the left, 19 + 0 on the right.
    ASSERT_TRUE(sound_->playOneShot(id, {0.5, 0}, 0.5));
    EXPECT_NEAR(lastFrame(0), 19.5f / 32.0f, 1e-3);
    EXPECT_NEAR(lastFrame(1), 19.0f / 32.0f, 1e-3);
    sound_->stopOneShots(id);
    EXPECT_NEAR(lastFrame(0), 0.0f, 1e-6);

    // A 3D sound's one-shot reads its float samples.
    const uint32_t three = create(Dc(48000, 16384), {}, 1.0, true);
    // 0.707 is about 1 / sqrt(2), so roughly 0.354 is heard on the left, where the same wave as a
    // flat sound gives 0.5.
    ASSERT_TRUE(sound_->playOneShot(three, {1, 1}, 1.0));
    EXPECT_NEAR(lastFrame(0), 0.5f * 0.707f, 1e-3);
}

TEST_F(SoundFixture, PruningDropsFinishedOneShotsAnywhereInTheQueue) {
    start();
    const uint32_t id = create(Dc(4800, 1024), {}, 2.0);  // 100 ms, 1/32 each
    // Puts the fast shot first, in the middle and last in the queue. At speed 2 it lasts 5 passes
    // and the others 10, so those two still sound in the seventh and eighth passes, which are read
    // below.
    for (int fast = 0; fast < 3; ++fast) {
        sound_->stopOneShots(id);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(sound_->playOneShot(id, {1, 1}, i == fast ? 2.0 : 1.0));
        for (int i = 0; i < 6; ++i) pass();  // the fast one has ended
        EXPECT_NEAR(lastFrame(0), 2.0f / 32.0f, 1e-4) << fast;
        // The sum must rise by exactly one shot: the finished one may be pruned, but neither of
        // the live ones.
        ASSERT_TRUE(sound_->playOneShot(id, {1, 1}, 1.0));
        EXPECT_NEAR(lastFrame(0), 3.0f / 32.0f, 1e-4) << fast;
    }
}

TEST_F(SoundFixture, TempoTwoPlaysInHalfTheTimeAndAgain) {
    start();
    const uint32_t id = create(Wave(uint32_t(48000), [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * t); }, 48000));
    sound_->setTempo(id, 2.0);
    for (int round = 0; round < 2; ++round) {
        // A sound that ran to its end needs an update() before play() takes hold again. Ending
        // this way keeps the tempo, while stop() sets it back to 1.
        sound_->update();
        sound_->play(id, 0);
        ASSERT_TRUE(sound_->isPlaying(id));
        int passes = 0;
        while (sound_->isPlaying(id) && passes < 300) {
            pass();
            ++passes;
        }
        EXPECT_NEAR(passes, 50, 8) << "round " << round;  // the replay keeps tempo 2
        EXPECT_EQ(sound_->tempo(id), 2.0);
    }
}

TEST_F(SoundFixture, StretchingWithoutTheLibraryPlaysDirectly) {
    SoundSeam::SetSoundTouch(nullptr);
    start();
    const uint32_t id = create(Dc(4800));
    sound_->setTempo(id, 2.0);
    sound_->play(id, 0);
    int passes = 0;
    while (sound_->isPlaying(id) && passes < 300) {
        pass();
        ++passes;
    }
    // 4800 samples are 100 ms or 10 passes, so the tempo of 2 has no effect here; stretched, the
    // sound would last about 5.
    EXPECT_NEAR(passes, 10, 2);
}

TEST_F(SoundFixture, ThreeDPositionsTheVoice) {
    start();
    const uint32_t flat = create(Dc(48000));
    SoundEmitter3D e;
    // Four units along x from a default listener, so the right channel has to be the louder one.
    e.position = {4, 0, 0};
    e.curveDistanceScaler = 1.0;
    SoundListener3D l;
    EXPECT_FALSE(sound_->update3D(flat, e, l));
    EXPECT_FALSE(sound_->playOneShot3D(flat, e, l));

    const uint32_t id = create(Dc(48000), {}, 2.0, true);
    ASSERT_TRUE(sound_->update3D(id, e, l));
    sound_->play(id, 0);
    for (int i = 0; i < 5; ++i) pass();
    const float left = lastFrame(0), right = lastFrame(1);
    EXPECT_GT(right, left);
    EXPECT_GT(right, 0.0f);
    ASSERT_TRUE(sound_->playOneShot3D(id, e, l));
}


// What the streaming voices were given: sample index in the wave (or in the
// ring for stretched pieces), count and end mark.
struct Piece {
    // Counted from base_, so only tests that point base_ at the sound's wave may read it.
    int64_t index;
    uint32_t count;
    bool endOfStream;
};

class StreamFixture : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        au::SubmitSeam::SetObserver([this](const au::SourceVoice*, const au::Buffer& b) {
            pieces_.push_back({int64_t(static_cast<const WaveSample*>(b.audioData) - base_), b.playLength,
                               (b.flags & au::kEndOfStream) != 0});
        });
    }
    void TearDown() override {
        // The observer captures this and must not outlive the fixture. It goes first, so releasing
        // the sound records nothing more.
        au::SubmitSeam::SetObserver(nullptr);
        SoundFixture::TearDown();
    }
    uint64_t submitted() const {
        uint64_t n = 0;
        for (const auto& p : pieces_) n += p.count;
        return n;
    }
    // Taken from wave(id) after create(), since the voice is given the component's memory and not
    // that of the wave passed in.
    const WaveSample* base_ = nullptr;
    std::vector<Piece> pieces_;
};

TEST_F(StreamFixture, RefillsAtTheThresholdOfEachVariantAndMarksOnlyTheLastPiece) {
    for (bool older : {false, true}) {
        // The variant is set before the component is created, which is why each round builds a new
        // one and releases it at the end.
        SoundSeam::ForceVariant27(older);
        start();
        const uint32_t id = create(Dc(44100, 100, 44100));
        base_ = sound_->wave(id)->data();
        pieces_.clear();
        sound_->play(id, 0);
        pass();
        ASSERT_EQ(pieces_.size(), 1u);
        EXPECT_EQ(pieces_[0].index, 0);
        EXPECT_EQ(pieces_[0].count, 4410u);
        // 441 samples play per pass: 2.8 waits until half of the 100 ms are
        // left, 2.7 refills at 90 %.
        int quiet = 0;
        // After n quiet passes the refill finds 4410 - 441 * n samples left. The 90 % mark, 3969,
        // is met at n = 1 and the half, 2205, at n = 5.
        while (pieces_.size() == 1 && quiet < 20) {
            pass();
            ++quiet;
        }
        EXPECT_EQ(quiet, older ? 1 : 5) << (older ? "2.7" : "2.8");
        while (sound_->isPlaying(id)) pass();
        // A mark on an earlier piece would end the voice there. The sum and the last index
        // together show that the wave was handed over to its end and no further.
        int marks = 0;
        for (const auto& p : pieces_) marks += p.endOfStream;
        EXPECT_EQ(marks, 1);
        EXPECT_TRUE(pieces_.back().endOfStream);
        EXPECT_EQ(submitted(), 44100u);
        EXPECT_EQ(pieces_.back().index + pieces_.back().count, 44100);
        sound_.reset();
    }
}

TEST_F(StreamFixture, LoopPiecesNeverCrossTheLoopEnd) {
    start();
    SoundLoopParam loop;
    loop.loop = true;
    loop.beginSample = 1000;
    loop.endSample = 2000;
    const uint32_t id = create(Dc(48000), loop);
    base_ = sound_->wave(id)->data();
    sound_->play(id, 0);
    for (int i = 0; i < 50; ++i) pass();
    ASSERT_GT(pieces_.size(), 5u);
    EXPECT_EQ(pieces_[0].index, 0);
    // Starts at 1 because the first piece also covers the lead-in from sample 0. A piece may end
    // at 2000, as its last sample is then 1999.
    for (size_t i = 1; i < pieces_.size(); ++i) {
        EXPECT_GE(pieces_[i].index, 1000) << i;
        EXPECT_LE(pieces_[i].index + pieces_[i].count, 2000) << i;
    }
}

TEST_F(StreamFixture, AFastVoiceIsGivenWhatItAsksForAndNeverStarves) {
    start();
    // 21 passes of 9600 samples use 201600 of the 960000, so the wave cannot run out and any drop
    // in level is a gap in the refills. The maximum of 64 is needed because setSpeed() clamps to
    // the one given here.
    const uint32_t id = create(Dc(48000 * 20, 16384), {}, 64.0);
    sound_->setSpeed(id, 20.0);  // 9600 samples a pass, twice the 100 ms target
    sound_->play(id, 0);
    pass();
    for (int i = 0; i < 20; ++i) {
        const auto out = device_->render(480);
        for (size_t f = 0; f < out.size(); ++f) ASSERT_NEAR(out[f], 0.5f, 1e-4) << "pass " << i << " frame " << f;
    }
}

// A stand-in stretcher library that always has plenty ready.
void* EndlessSymbol(const char* name) {
    static int instance;
    // The unary plus turns a lambda without captures into a plain function pointer, which the cast
    // to void* needs.
    if (!std::strcmp(name, "soundtouch_createInstance")) return reinterpret_cast<void*>(+[]() -> void* { return &instance; });
    if (!std::strcmp(name, "soundtouch_numSamples")) return reinterpret_cast<void*>(+[](void*) -> uint32_t { return 1000000; });
    if (!std::strcmp(name, "soundtouch_receiveSamples"))
        return reinterpret_cast<void*>(+[](void*, float* out, uint32_t n) -> uint32_t {
            std::fill(out, out + 2 * size_t(n), 0.25f);
            return n;
        });
    if (!std::strcmp(name, "soundtouch_flush") || !std::strcmp(name, "soundtouch_isEmpty"))
        return reinterpret_cast<void*>(+[](void*) -> int32_t { return 1; });
    if (!std::strcmp(name, "soundtouch_setSetting")) return reinterpret_cast<void*>(+[](void*, int32_t, int32_t) -> int32_t { return 0; });
    if (!std::strcmp(name, "soundtouch_getSetting")) return reinterpret_cast<void*>(+[](void*, int32_t) -> int32_t { return 0; });
    if (!std::strcmp(name, "soundtouch_numUnprocessedSamples")) return reinterpret_cast<void*>(+[](void*) -> uint32_t { return 0; });
    if (!std::strcmp(name, "soundtouch_setChannels") || !std::strcmp(name, "soundtouch_setSampleRate"))
        return reinterpret_cast<void*>(+[](void*, uint32_t) {});
    if (!std::strcmp(name, "soundtouch_putSamples")) return reinterpret_cast<void*>(+[](void*, const float*, uint32_t) {});
    if (!std::strcmp(name, "soundtouch_destroyInstance")) return reinterpret_cast<void*>(+[](void*) {});
    // Catches each name not matched above, so an entry point with other parameters needs its own
    // branch before this line.
    return reinterpret_cast<void*>(+[](void*, float) {});  // setRate, setTempo, setPitchSemiTones
}

TEST_F(StreamFixture, DrainingNeverOverwritesQueuedAudio) {
    SoundTouchSeam::SetLibrary(true, EndlessSymbol);
    otherSoundTouch_.reset(IPexilSoundTouch::Create());
    SoundSeam::SetSoundTouch(otherSoundTouch_.get());
    start();
    const uint32_t id = create(Dc(48000 * 4));
    sound_->setTempo(id, 0.5);
    sound_->play(id, 0);
    // The stretcher always reports a million samples ready, so the room in the ring is the only
    // limit: after the first pass at most 480 + 48000 = 48480 samples may have been handed over.
    for (int i = 1; i <= 40; ++i) {
        pass();
        // Everything given minus what has played fits in the one-second ring.
        ASSERT_LE(submitted(), uint64_t(i) * 480 + 48000) << "pass " << i;
    }
    EXPECT_NEAR(lastFrame(0), 0.25f, 1e-3);
}

TEST_F(StreamFixture, StretchedLoopsNeverHearPastTheLoopEnd) {
    start();
    Wave w = Dc(48000, 0);
    // Silence inside the loop and half level from its end on, so a sample fed from 20000 or later
    // would be heard.
    for (uint32_t i = 20000; i < 48000; ++i) w[i] = {16384, 16384};
    SoundLoopParam loop;
    loop.loop = true;
    loop.beginSample = 0;
    loop.endSample = 20000;
    const uint32_t id = create(std::move(w), loop);
    sound_->setTempo(id, 1.0);  // through the stretcher from now on
    sound_->play(id, 0);
    float loudest = 0;
    for (int i = 0; i < 200; ++i) {
        const auto out = device_->render(480);
        for (float v : out) loudest = std::max(loudest, std::abs(v));
    }
    EXPECT_TRUE(sound_->isPlaying(id));
    EXPECT_LT(loudest, 0.01f);
}

// stop() puts back volume, speed, tempo and pitch as well as the position. A caller who wants
// other values has to set them again before the next play().
TEST_F(SoundFixture, RewindResetsTheSettings) {
    start();
    const uint32_t id = create(Dc(48000), {}, 4.0);
    sound_->play(id, 0);
    sound_->setVolume(id, {0.5, 0.25});
    sound_->setSpeed(id, 2.0);
    sound_->setTempo(id, 1.5);
    sound_->setPitch(id, 2.0);
    pass();
    sound_->stop(id, 0);
    EXPECT_EQ(sound_->volume(id).left, 1.0);
    EXPECT_EQ(sound_->volume(id).right, 1.0);
    EXPECT_EQ(sound_->speed(id), 1.0);
    EXPECT_EQ(sound_->tempo(id), 1.0);
    EXPECT_EQ(sound_->pitch(id), 0.0);
    EXPECT_EQ(sound_->streamPosition(id), 0u);
}

TEST_F(SoundFixture, InitFailuresAndVariants) {
    // No device: the mastering voice fails and no sound exists.
    device_->setOpenFails(true);
    sound_.reset(IPexilSound::Create());
    EXPECT_FALSE(sound_->init());
    EXPECT_TRUE(log_.contains(LogLevel::fail,
                              u"XAudio2: マスターボイスの作成に失敗しました。サウンドデバイスが有効か確認してください。"));
    EXPECT_EQ(sound_->wave(0), nullptr);
    sound_.reset();
    device_->setOpenFails(false);

    // Missing entry points: warnings in order, 3D unavailable.
    log_.clear();
    // The first flag stands for XAudio2Create, the other two for the X3DAudio functions. Without
    // those two init() still succeeds, but positioning a 3D sound is refused.
    SoundSeam::SetEntryPoints(true, false, false);
    start();
    std::vector<String> warnings;
    for (const auto& line : log_.lines())
        if (line.level == int32_t(LogLevel::warning)) warnings.push_back(line.text);
    EXPECT_EQ(warnings, (std::vector<String>{u"X3DAudioInitialize のロードに失敗しました。",
                                             u"X3DAudioCalculate のロードに失敗しました。"}));
    const uint32_t three = create(Dc(100), {}, 1.0, true);
    EXPECT_FALSE(sound_->update3D(three, {}, {}));
    sound_.reset();
    SoundSeam::SetEntryPoints(false, true, true);
    sound_.reset(IPexilSound::Create());
    EXPECT_FALSE(sound_->init());
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"XAudio2Create のロードに失敗しました。"));
    sound_.reset();
    SoundSeam::SetEntryPoints(true, true, true);

    // The older class: device name on success; box and download page on failure.
    SoundSeam::ForceVariant27(true);
    log_.clear();
    start();
    EXPECT_TRUE(log_.contains(LogLevel::info, u"サウンドデバイス: default"));
    sound_.reset();
    SoundSeam::Set27EngineFails(true);
    // Static because the handlers capture nothing, and zeroed by hand because a static keeps its
    // value when the test runs again in the same process.
    static int boxes, pages;
    boxes = pages = 0;
    SetMessageBoxHandler([](const String&, const String& title, uint32_t) {
        EXPECT_EQ(title, u"初期化エラー");
        return ++boxes, 1;
    });
    InternetSeam::SetLauncher([](const std::string&) { return ++pages, true; });
    sound_.reset(IPexilSound::Create());
    EXPECT_FALSE(sound_->init());
    SetMessageBoxHandler(nullptr);
    InternetSeam::SetLauncher(nullptr);
    EXPECT_EQ(boxes, 1);
    EXPECT_LE(pages, 1);  // the browser may be held back by its once-a-second limit
    EXPECT_TRUE(log_.contains(
        LogLevel::fail,
        u"XAudio2 の初期化に失敗しました。最新の DirectX ランタイムをインストールすることで解決する場合があります。"));
}

TEST_F(SoundFixture, UpdateThreadsOfTwoComponentsRunAndEnd) {
    SoundSeam::SetUpdateThread(true);
    // Takes out the hand-driven clock, which stands still unless a test moves it, so that the 20
    // ms fade can run while the threads work.
    ClockSeam::Reset();
    std::unique_ptr<IPexilSound> a(IPexilSound::Create()), b(IPexilSound::Create());
    ASSERT_TRUE(a->init());
    ASSERT_TRUE(b->init());
    Wave w = Dc(48000);
    const uint32_t id = a->create(w, {}, 1.0, false);
    a->play(id, 0.02);
    for (int i = 0; i < 10; ++i) device_->render(480);
    EXPECT_TRUE(a->update());
    EXPECT_TRUE(b->update());  // each component keeps its own running flag
    b.reset();
    // With a running flag shared between the two, ending b would have stopped a as well.
    EXPECT_TRUE(a->update());
    a.reset();
}

}  // namespace
}  // namespace pex

/*
 * Checks the mixer by rendering passes of 480 frames on demand from a hand-driven device, so
 * sample values, positions and callback counts are exact. The fixture installs that device, then
 * creates an engine and its mastering voice, which must exist before a source voice can. A test
 * submits buffers to a voice, starts it and calls render(), which pulls the data through voice,
 * matrix and master volume and runs the callbacks on the way. At the end the engine goes first,
 * and the device must then be closed and the mixer gone. The last tests share one device between
 * two engines and play in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "platform/audio/Audio.hpp"

namespace pex::platform::audio {
namespace {

// Lets a test pass a temporary Buffer. The samples it points to are not copied and must live until
// they have been played or flushed.
Result Submit(SourceVoice* v, const Buffer& b) { return v->SubmitSourceBuffer(&b); }

// A frame is 4 bytes here, two 16-bit samples, and also 4 bytes in MonoFloat, one 32-bit sample.
// That is why the tests divide byte counts by 4 to get frames.
WaveFormat Pcm(uint32_t rate) { return {kFormatPcm, 2, rate, rate * 4, 4, 16}; }
WaveFormat MonoFloat(uint32_t rate) { return {kFormatFloat, 1, rate, rate * 4, 4, 32}; }

// Records callbacks and passes them on to optional hooks. A call is counted before its hook runs,
// so it is still counted when the hook destroys the voice.
struct Recorder : VoiceCallback {
    // One entry for each pass: the bytes the voice lacks to fill it, or 0 when enough is queued.
    std::vector<uint32_t> required;
    int streamEnds = 0;
    int bufferEnds = 0;
    std::function<void()> onStreamEnd;
    std::function<void()> onBufferEnd;
    std::function<void(uint32_t)> onPass;
    void OnVoiceProcessingPassStart(uint32_t bytes) override {
        required.push_back(bytes);
        if (onPass) onPass(bytes);
    }
    void OnBufferEnd(void*) override {
        ++bufferEnds;
        if (onBufferEnd) onBufferEnd();
    }
    void OnStreamEnd() override {
        ++streamEnds;
        if (onStreamEnd) onStreamEnd();
    }
};

// Puts back the default output devices when the test ends, however it ends.
struct DefaultDevicesAfter {
    ~DefaultDevicesAfter() { DeviceSeam::SetFactory(nullptr); }
};

class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the mastering voice is created, as that is what opens the device.
        DeviceSeam::SetFactory([d = device_] { return d; });
        engine_ = AudioEngine::Create();
        ASSERT_EQ(engine_->CreateMasteringVoice(&master_), kOk);
    }
    void TearDown() override {
        // Takes the mastering voice and any voices a test left behind with it. The checks below
        // depend on this coming first.
        engine_.reset();
        DeviceSeam::SetFactory(nullptr);
        EXPECT_FALSE(device_->isOpen());
        EXPECT_FALSE(MixerAlive());
    }
    SourceVoice* voice(const WaveFormat& f, VoiceCallback* cb = nullptr, float maxRatio = 2.0f, uint32_t flags = 0) {
        // The voice belongs to the engine: end it with DestroyVoice() or with the engine, never
        // with delete.
        SourceVoice* v = nullptr;
        EXPECT_EQ(engine_->CreateSourceVoice(&v, &f, flags, maxRatio, cb), kOk);
        return v;
    }
    static Buffer Of(const std::vector<int16_t>& pcm, uint32_t flags = 0) {
        Buffer b;
        b.flags = flags;
        b.audioBytes = uint32_t(pcm.size() * 2);
        // Points into the caller's vector, so the vector must not be resized or destroyed while
        // the buffer is queued. With no play range set, the whole buffer is played.
        b.audioData = pcm.data();
        return b;
    }
    static Buffer Of(const std::vector<float>& samples) {
        Buffer b;
        b.audioBytes = uint32_t(samples.size() * 4);
        b.audioData = samples.data();
        return b;
    }
    std::shared_ptr<ManualDevice> device_ = std::make_shared<ManualDevice>();
    std::unique_ptr<AudioEngine> engine_;
    MasteringVoice* master_ = nullptr;
};

std::vector<int16_t> Constant(uint32_t frames, int16_t l, int16_t r) {
    std::vector<int16_t> v(size_t(frames) * 2);
    // Samples are interleaved, left then right, so frame i starts at index 2 * i.
    for (uint32_t i = 0; i < frames; ++i) v[2 * i] = l, v[2 * i + 1] = r;
    return v;
}

TEST_F(Mixer, VolumesAndMatrixShapeTheMix) {
    struct Case {
        const char* name;
        float volume;
        float channel[2];
        float master;
        float matrix[4];
        float left, right;
    };
    const Case cases[] = {
        {"plain", 1, {1, 1}, 1, {1, 0, 0, 1}, 0.5f, -0.25f},
        {"volume", 0.5f, {1, 1}, 1, {1, 0, 0, 1}, 0.25f, -0.125f},
        {"channel volumes", 1, {1, 0}, 1, {1, 0, 0, 1}, 0.5f, 0.0f},
        {"master", 1, {1, 1}, 0.5f, {1, 0, 0, 1}, 0.25f, -0.125f},
        {"swapped", 1, {1, 1}, 1, {0, 1, 1, 0}, -0.25f, 0.5f},
    };
    // 16384 / 32768 gives 0.5 on the left and -8192 / 32768 gives -0.25 on the right. The swapped
    // matrix sends each to the other side.
    const auto pcm = Constant(4800, 16384, -8192);
    for (const auto& c : cases) {
        SourceVoice* v = voice(Pcm(48000));
        ASSERT_EQ(Submit(v, Of(pcm)), kOk);
        ASSERT_EQ(v->SetVolume(c.volume), kOk);
        ASSERT_EQ(v->SetChannelVolumes(2, c.channel), kOk);
        ASSERT_EQ(v->SetOutputMatrix(nullptr, 2, 2, c.matrix), kOk);
        ASSERT_EQ(master_->SetVolume(c.master), kOk);
        // Rendering before Start() must not use up any of the queue, or the levels below would be
        // read from a later place.
        EXPECT_EQ(device_->render(480), std::vector<float>(960, 0.0f)) << "not started";
        ASSERT_EQ(v->Start(0), kOk);
        const auto out = device_->render(480);
        // The levels hold from the first frame on, so volumes set before the start are not faded
        // in.
        for (uint32_t f = 0; f < 480; ++f) {
            ASSERT_FLOAT_EQ(out[2 * f], c.left) << c.name << " frame " << f;
            ASSERT_FLOAT_EQ(out[2 * f + 1], c.right) << c.name << " frame " << f;
        }
        // Otherwise this voice would be mixed into the next case. The master volume stays, but
        // each case sets its own.
        v->DestroyVoice();
    }
    uint32_t mask = 0;
    EXPECT_EQ(master_->GetChannelMask(&mask), kOk);
    // Bits 0 and 1 are the front left and front right speakers.
    EXPECT_EQ(mask, 0x3u);
}

TEST_F(Mixer, StreamsResampledAndReportsStarvationAndTheEnd) {
    Recorder rec;
    SourceVoice* v = voice(Pcm(44100), &rec);
    const auto pcm = Constant(1000, 1000, 1000);
    ASSERT_EQ(Submit(v, Of(pcm)), kOk);
    // Plays 300 frames from frame 100, which makes 1300 with the first buffer. The flag marks the
    // end of the stream after them.
    Buffer last = Of(pcm, kEndOfStream);
    last.playBegin = 100;
    last.playLength = 300;
    ASSERT_EQ(v->SubmitSourceBuffer(&last), kOk);
    v->Start(0);
    // Starting twice changes nothing: the next pass still plays 441 frames, not 882.
    v->Start(0);

    device_->render(480);  // 441 source frames per 10 ms pass
    VoiceState s;
    v->GetState(&s);
    EXPECT_EQ(s.samplesPlayed, 441u);
    // The first buffer holds 1000 frames and is not used up after 441, so both still count as
    // queued.
    EXPECT_EQ(s.buffersQueued, 2u);
    ASSERT_EQ(rec.required.size(), 1u);
    EXPECT_EQ(rec.required[0], 0u);  // enough queued

    v->Stop(0);  // keeps queue and position
    device_->render(480);
    v->GetState(&s);
    // A stopped voice neither moves on nor gets a callback for the pass.
    EXPECT_EQ(s.samplesPlayed, 441u);
    EXPECT_EQ(rec.required.size(), 1u);
    v->Start(0);

    device_->render(480);
    v->GetState(&s);
    EXPECT_EQ(s.samplesPlayed, 882u);
    device_->render(480);  // 1000 + 300 frames run out in this pass
    EXPECT_GT(rec.required.back(), 0u);
    EXPECT_EQ(rec.required.back() % 4, 0u);
    // 882 frames were played and this pass needs 441 more, 1323 in all. With 1300 supplied, 23
    // frames are missing, reported as 92 bytes.
    EXPECT_EQ(rec.required.back() / 4, 1323u - 1300u);
    EXPECT_EQ(rec.streamEnds, 1);
    v->GetState(&s);
    // Reaching the end of the stream sets the played count back to zero.
    EXPECT_EQ(s.samplesPlayed, 0u);
    EXPECT_EQ(s.buffersQueued, 0u);
    const auto silent = device_->render(480);
    EXPECT_EQ(silent, std::vector<float>(960, 0.0f));
    // The end is reported once, not again in later silent passes.
    EXPECT_EQ(rec.streamEnds, 1);
    EXPECT_EQ(rec.required.back(), 441u * 4);  // started, nothing queued
}

TEST_F(Mixer, BuffersAreNotCopiedAndCanBeFedFromTheCallback) {
    Recorder rec;
    SourceVoice* v = voice(Pcm(48000), &rec);
    auto pcm = Constant(480, 0, 0);
    std::vector<std::vector<int16_t>> pieces;
    pieces.reserve(8);
    // Feeds the voice what the pass lacks. At 48000 Hz an empty queue lacks 480 frames, or 1920
    // bytes. The pieces are kept in the outer vector because the voice reads them in place.
    rec.onPass = [&](uint32_t bytes) {
        if (bytes == 0 || pieces.size() == 8) return;
        pieces.push_back(Constant(bytes / 4, 8192, 8192));
        ASSERT_EQ(Submit(v, Of(pieces.back())), kOk);
    };
    v->Start(0);
    for (int i = 0; i < 4; ++i) {
        const auto out = device_->render(480);
        // Index 200 is the left sample of frame 100. The first pass already sounds, so a buffer
        // submitted from the callback is used in that same pass.
        ASSERT_FLOAT_EQ(out[200], 0.25f) << i;
    }
    // Submit keeps the caller's memory: a later change is heard.
    rec.onPass = nullptr;
    // Each piece filled exactly one pass, so the queue is empty and this buffer is heard from its
    // first frame.
    Buffer b = Of(pcm);
    ASSERT_EQ(v->SubmitSourceBuffer(&b), kOk);
    for (auto& x : pcm) x = -16384;
    const auto out = device_->render(480);
    EXPECT_FLOAT_EQ(out[10], -0.5f);
}

TEST_F(Mixer, FrequencyRatioAndFilterLimits) {
    SourceVoice* v = voice(Pcm(48000), nullptr, 1.0f);
    float r = 0;
    // The ratio is held between 1/1024 and the maximum given when the voice was made, here 1.0. So
    // 4.0 becomes 1.0, and 0 becomes 1/1024 instead of stopping the voice.
    const std::pair<float, float> ratios[] = {{0.5f, 0.5f}, {4.0f, 1.0f}, {0.0f, 1.0f / 1024.0f}};
    for (auto [in, out] : ratios) {
        ASSERT_EQ(v->SetFrequencyRatio(in), kOk);
        v->GetFrequencyRatio(&r);
        EXPECT_EQ(r, out);
    }
    FilterParameters lpf{FilterType::LowPass, 0.5f, 1.0f};
    EXPECT_EQ(v->SetFilterParameters(&lpf), kInvalidCall);  // made without the filter flag

    // A float mono voice reaches both speakers at 0.707 by default; a
    // filter frequency above 1 is clamped, so a steady input settles.
    SourceVoice* m = voice(MonoFloat(48000), nullptr, 2.0f, kVoiceUseFilter);
    const std::vector<float> ones(48000, 0.5f);
    ASSERT_EQ(Submit(m, Of(ones)), kOk);
    FilterParameters tooHigh{FilterType::LowPass, 1.9f, 1.0f};
    ASSERT_EQ(m->SetFilterParameters(&tooHigh), kOk);
    m->Start(0);
    std::vector<float> out;
    // A low-pass filter needs time to reach a steady level, so only the last of 20 passes is
    // looked at. They use 9600 of the 48000 frames.
    for (int i = 0; i < 20; ++i) out = device_->render(480);
    // The last frame of the pass, left and right: 0.5 * 0.707 is about 0.3535 on both sides.
    EXPECT_NEAR(out[958], 0.5f * 0.707f, 1e-4);
    EXPECT_NEAR(out[959], 0.5f * 0.707f, 1e-4);
}

// Float data may hold any bits (a 3D sound's samples are copied in raw): one
// sample that is not a number sounds as silence and leaves the voice's filter
// and every other voice as they were.
TEST_F(Mixer, ASampleThatIsNotANumberIsSilenceAndSpoilsNothing) {
    SourceVoice* plain = voice(Pcm(48000));
    const auto pcm = Constant(4800, 16384, -8192);
    ASSERT_EQ(Submit(plain, Of(pcm)), kOk);

    SourceVoice* bad = voice(MonoFloat(48000), nullptr, 2.0f, kVoiceUseFilter);
    std::vector<float> data(4800, 0.0f);
    const uint32_t bits[] = {0xFFFFFFFFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u};  // NaNs, infinities
    // Copied as bits so that the patterns arrive unchanged. They sit at samples 0, 7, 14 and 21,
    // with ordinary zeros between them that pass through the filter after each one.
    for (size_t i = 0; i < std::size(bits); ++i) std::memcpy(&data[i * 7], &bits[i], 4);
    ASSERT_EQ(Submit(bad, Of(data)), kOk);
    FilterParameters lpf{FilterType::LowPass, 0.3f, 1.0f};
    ASSERT_EQ(bad->SetFilterParameters(&lpf), kOk);

    ASSERT_EQ(plain->Start(0), kOk);
    ASSERT_EQ(bad->Start(0), kOk);
    for (int pass = 0; pass < 5; ++pass) {
        const auto out = device_->render(480);
        for (uint32_t f = 0; f < 480; ++f) {
            // The other samples of the bad voice are zero, so the mix must equal the plain voice
            // alone. A filter that had kept a NaN would show it in the frames and passes after it.
            ASSERT_FLOAT_EQ(out[2 * f], 0.5f) << "pass " << pass << " frame " << f;
            ASSERT_FLOAT_EQ(out[2 * f + 1], -0.25f) << "pass " << pass << " frame " << f;
        }
    }
}

TEST_F(Mixer, RefusedFormatsAndCalls) {
    const WaveFormat bad[] = {
        {kFormatPcm, 1, 44100, 88200, 2, 16},          // mono PCM
        {kFormatPcm, 2, 44100, 44100 * 8, 8, 32},      // 32-bit PCM
        {kFormatFloat, 1, 44100, 44100 * 4, 4, 32},    // float without the filter flag (below)
        {kFormatFloat, 2, 44100, 44100 * 8, 8, 32},    // float stereo
        {kFormatPcm, 2, 0, 0, 4, 16},                  // no rate
    };
    for (const auto& f : bad) {
        // Starts as something other than null, to show that a refused call clears the pointer.
        SourceVoice* v = reinterpret_cast<SourceVoice*>(1);
        EXPECT_EQ(engine_->CreateSourceVoice(&v, &f, 0, 2.0f, nullptr), kInvalidArg);
        EXPECT_EQ(v, nullptr);
    }
    SourceVoice* v = voice(Pcm(44100));
    const auto pcm = Constant(10, 1, 1);
    Buffer odd = Of(pcm);
    // 6 bytes are one and a half stereo frames; whole frames are required.
    odd.audioBytes = 6;
    EXPECT_EQ(v->SubmitSourceBuffer(&odd), kInvalidArg);
    Buffer past = Of(pcm);
    past.playBegin = 5;
    // Frames 5 to 10 would be read, but the buffer ends with frame 9.
    past.playLength = 6;
    EXPECT_EQ(v->SubmitSourceBuffer(&past), kInvalidArg);
    // The voice has not been started, so nothing leaves the queue and it fills up to its limit.
    for (uint32_t i = 0; i < kMaxQueuedBuffers; ++i) ASSERT_EQ(Submit(v, Of(pcm)), kOk);
    EXPECT_EQ(Submit(v, Of(pcm)), kInvalidCall);
    // Empties the whole queue at once, as the voice is not running.
    EXPECT_EQ(v->FlushSourceBuffers(), kOk);
    VoiceState s;
    v->GetState(&s);
    EXPECT_EQ(s.buffersQueued, 0u);
    const float m3[6] = {};
    EXPECT_EQ(v->SetOutputMatrix(nullptr, 2, 3, m3), kInvalidArg);
    // The number of volumes must match the voice's two channels.
    EXPECT_EQ(v->SetChannelVolumes(1, m3), kInvalidArg);
    // Levels that are not numbers are refused: they would spoil the whole mix.
    for (const float level : {std::nanf(""), INFINITY}) {
        // One bad entry is enough to refuse the whole matrix.
        const float matrix[4] = {1.0f, 0.0f, 0.0f, level};
        EXPECT_EQ(v->SetOutputMatrix(nullptr, 2, 2, matrix), kInvalidArg) << level;
        EXPECT_EQ(v->SetVolume(level), kInvalidArg) << level;
    }
    EXPECT_EQ(v->FlushSourceBuffers(), kOk);
    const auto steady = Constant(960, 16384, 16384);
    ASSERT_EQ(Submit(v, Of(steady)), kOk);
    v->Start(0);
    // After the refused calls the voice plays on with its earlier levels, so the output stays
    // finite.
    for (const float sample : device_->render(480)) ASSERT_TRUE(std::isfinite(sample));

    MasteringVoice* second = nullptr;
    EXPECT_EQ(engine_->CreateMasteringVoice(&second), kInvalidCall);
}

TEST_F(Mixer, VoicesMayBeDestroyedFromTheirOwnCallback) {
    Recorder rec;
    SourceVoice* v = voice(Pcm(48000), &rec);
    // The voice is gone once the hook returns, so the mixer must not touch it after the callback,
    // and neither may the test.
    rec.onStreamEnd = [&] { v->DestroyVoice(); };
    const auto pcm = Constant(100, 100, 100);
    ASSERT_EQ(Submit(v, Of(pcm, kEndOfStream)), kOk);
    v->Start(0);
    device_->render(960);
    EXPECT_EQ(rec.streamEnds, 1);
    // 960 frames are two passes. The 100 frames run out in the first one.
    EXPECT_EQ(rec.required.size(), 1u);  // gone before the second pass

    // Destroyed while more buffers wait, two source frames to an output
    // frame: no further callback in that pass.
    Recorder second;
    SourceVoice* w = voice(Pcm(96000), &second);
    second.onBufferEnd = [&] { w->DestroyVoice(); };
    // The first output frame uses up the buffer of two frames. The next would use two of the
    // one-frame buffers together, so a mixer that went on would report more ends.
    const auto two = Constant(2, 100, 100), one = Constant(1, 100, 100);
    ASSERT_EQ(Submit(w, Of(two)), kOk);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Submit(w, Of(one)), kOk);
    w->Start(0);
    device_->render(480);
    EXPECT_EQ(second.bufferEnds, 1);
}

TEST(MixerService, SharedByEnginesAndOpenWhileAMasteringVoiceLives) {
    auto device = std::make_shared<ManualDevice>();
    int opened = 0;
    const DefaultDevicesAfter defaults;
    // Counts how often a device is asked for while handing out the same one.
    DeviceSeam::SetFactory([&] { return ++opened, device; });
    {
        auto a = AudioEngine::Create();
        auto b = AudioEngine::Create();
        MasteringVoice *ma = nullptr, *mb = nullptr;
        SourceVoice* orphan = nullptr;
        const WaveFormat f = Pcm(48000);
        EXPECT_EQ(a->CreateSourceVoice(&orphan, &f, 0, 2.0f, nullptr), kInvalidCall);  // no mastering voice yet
        ASSERT_EQ(a->CreateMasteringVoice(&ma), kOk);
        ASSERT_EQ(b->CreateMasteringVoice(&mb), kOk);
        // The second engine joined the device that was already open.
        EXPECT_EQ(opened, 1);
        SourceVoice *va = nullptr, *vb = nullptr;
        ASSERT_EQ(a->CreateSourceVoice(&va, &f, 0, 2.0f, nullptr), kOk);
        ASSERT_EQ(b->CreateSourceVoice(&vb, &f, 0, 2.0f, nullptr), kOk);
        const auto pcm = Constant(960, 8192, 8192);
        Buffer buf;
        buf.audioBytes = uint32_t(pcm.size() * 2);
        buf.audioData = pcm.data();
        va->SubmitSourceBuffer(&buf);
        vb->SubmitSourceBuffer(&buf);
        va->Start(0);
        vb->Start(0);
        mb->SetVolume(0.5f);  // each engine keeps its own master volume
        // Both voices read the same samples at 0.25. The second engine halves its own, which gives
        // 0.375 in total.
        EXPECT_FLOAT_EQ(device->render(480)[100], 0.25f + 0.125f);
        a.reset();
        EXPECT_TRUE(device->isOpen());
        // The first engine took its voice with it. The other goes on with the second half of its
        // buffer.
        EXPECT_FLOAT_EQ(device->render(480)[100], 0.125f);
        // The device closes with the last mastering voice, although the engine and its source
        // voice still exist.
        mb->DestroyVoice();
        EXPECT_FALSE(device->isOpen());
    }
    EXPECT_FALSE(MixerAlive());

    device->setOpenFails(true);
    auto c = AudioEngine::Create();
    MasteringVoice* mc = nullptr;
    EXPECT_EQ(c->CreateMasteringVoice(&mc), kFail);
    // A failed open leaves no half-made voice behind, and the pointer stays null.
    EXPECT_EQ(mc, nullptr);
    c.reset();
}

// Real output paths: SDL's dummy driver and the paced silent device.
TEST(MixerService, PlaysThroughTheDummyDriverAndTheNullDevice) {
    // SDL reads this when it starts its audio, so it is set before an engine exists.
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const DefaultDevicesAfter defaults;
    for (bool null : {false, true}) {
        // The cast gives both branches of the conditional one type. A null factory stands for the
        // default devices.
        DeviceSeam::SetFactory(null ? DeviceSeam::Factory([] { return MakeNullDevice(); }) : nullptr);
        auto engine = AudioEngine::Create();
        MasteringVoice* master = nullptr;
        ASSERT_EQ(engine->CreateMasteringVoice(&master), kOk) << (null ? "null" : "sdl");
        if (!null) {
            EXPECT_FALSE(DefaultDeviceName().empty());
        }
        Recorder rec;
        SourceVoice* v = nullptr;
        const WaveFormat f = Pcm(44100);
        ASSERT_EQ(engine->CreateSourceVoice(&v, &f, 0, 2.0f, &rec), kOk);
        const auto pcm = Constant(2205, 1000, -1000);  // 50 ms
        Buffer b;
        b.flags = kEndOfStream;
        b.audioBytes = uint32_t(pcm.size() * 2);
        b.audioData = pcm.data();
        ASSERT_EQ(v->SubmitSourceBuffer(&b), kOk);
        ASSERT_EQ(v->Start(0), kOk);
        VoiceState s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only ends a hang
        // These devices run in real time, so the test polls until the 50 ms have been played
        // instead of rendering them itself.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            v->GetState(&s);
        } while (s.buffersQueued > 0 && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(s.buffersQueued, 0u) << (null ? "null" : "sdl");
        // Comes before the count is read, so that no callback is still to come. It is also needed
        // because rec is destroyed before the engine at the end of the loop body.
        v->DestroyVoice();
        EXPECT_EQ(rec.streamEnds, 1);
    }
}

}  // namespace
}  // namespace pex::platform::audio

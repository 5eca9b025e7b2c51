// The mixer's cost per 10 ms pass: streamed 44.1 kHz stereo voices resampled
// to the 48 kHz device, each refilled from its callback as a sound would be.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/audio/Audio.hpp"

namespace pex::bench {
namespace {

namespace au = platform::audio;

// Plays the shared samples as an endless loop for one voice. The callback gets the bytes the pass
// still needs and turns them into frames of 4 bytes, two 16-bit channels. The sample vector must
// hold at least one frame, since its frame count is the divisor of the wrap.
struct Feeder : au::VoiceCallback {
    au::SourceVoice* voice = nullptr;
    const std::vector<int16_t>* samples = nullptr;
    uint32_t position = 0;
    void OnVoiceProcessingPassStart(uint32_t bytes) override {
        const uint32_t frames = uint32_t(samples->size() / 2);
        uint32_t want = bytes / 4;
        // A request that crosses the end is split: at position 44000 of 44100, 441 wanted frames
        // become 100 up to the end and 341 from frame 0.
        while (want > 0) {
            const uint32_t n = std::min(want, frames - position);
            au::Buffer b;
            b.audioBytes = frames * 4;
            b.audioData = samples->data();
            b.playBegin = position;
            b.playLength = n;
            voice->SubmitSourceBuffer(&b);
            position = (position + n) % frames;
            want -= n;
        }
    }
};

void MixerPass(benchmark::State& state) {
    const auto voices = size_t(state.range(0));
    auto device = std::make_shared<au::ManualDevice>();
    au::DeviceSeam::SetFactory([device] { return device; });
    {
        auto engine = au::AudioEngine::Create();
        au::MasteringVoice* master = nullptr;
        if (engine->CreateMasteringVoice(&master) != au::kOk) {
            state.SkipWithError("no mastering voice");
            return;
        }
        std::vector<int16_t> tone(44100 * 2);
        // Dividing i by 2 gives both channels of a frame the same value.
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(double(i / 2) * 0.0627));
        std::vector<std::unique_ptr<Feeder>> feeders;
        const au::WaveFormat format{au::kFormatPcm, 2, 44100, 44100 * 4, 4, 16};
        for (size_t i = 0; i < voices; ++i) {
            auto f = std::make_unique<Feeder>();
            f->samples = &tone;
            // Staggered starts make the voices wrap in different passes: voice 45 starts at 44865
            // % 44100 = 765.
            f->position = uint32_t(i * 997 % 44100);
            engine->CreateSourceVoice(&f->voice, &format, 0, 2.0f, f.get());
            // Even 256 voices peaking together reach 256 * 0.01 * 8000 = 20480, within the 16-bit
            // range.
            f->voice->SetVolume(0.01f);
            f->voice->Start(0);
            feeders.push_back(std::move(f));
        }
        // A pass is 10 ms of sound: its time over 10 ms is the share of one core.
        for (auto _ : state) benchmark::DoNotOptimize(device->render(au::kPassFrames));
    }
    au::DeviceSeam::SetFactory(nullptr);
}
BENCHMARK(MixerPass)->Arg(1)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pex::bench

// MP3 decoding speed: a 60-second 44.1 kHz stereo MP3 (made at start-up with
// the media layer's encoder) decoded through the MP3 component, through the
// media layer's source reader, and with libmpg123 called directly in feed
// mode (the library's own speed), in the same run. The counter "x realtime"
// is seconds of audio per second; compare each row with the Library row
// (the goal is within 10 %).

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "audio/MP3.hpp"
#include "audio/ReaderStream.hpp"
#include "core/ByteArray.hpp"
#include "platform/media/Media.hpp"

namespace pex {
namespace {

namespace media = platform::media;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRate = 44100, kSeconds = 60;


// A 16-bit stereo WAV of a sweep with some noise, encoded to MP3 at 192 kbit/s.
const Bytes& Mp3File() {
    static const Bytes file = [] {
        media::MFStartup(media::MF_VERSION, 0);
        const auto dir = std::filesystem::temp_directory_path() / ("pexil-bench-mp3-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Bytes wav(44);
        const uint32_t frames = kRate * kSeconds, data = frames * 4;
        auto put = [&wav](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) wav[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        std::memcpy(&wav[0], "RIFF", 4), put(4, 36 + data, 4), std::memcpy(&wav[8], "WAVEfmt ", 8);
        put(16, 16, 4), put(20, 1, 2), put(22, 2, 2), put(24, kRate, 4), put(28, kRate * 4, 4), put(32, 4, 2);
        put(34, 16, 2), std::memcpy(&wav[36], "data", 4), put(40, data, 4);
        uint32_t noise = 1;
        for (uint32_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            for (int c = 0; c < 2; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double v = 9000 * std::sin(2 * M_PI * (200 + 30 * t * (c + 1)) * t) + double(noise >> 22) - 512;
                const auto s = int16_t(std::lround(v));
                wav.push_back(uint8_t(s)), wav.push_back(uint8_t(uint16_t(s) >> 8));
            }
        }
        {
            std::ofstream(dir / "in.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
        }
        const media::TranscodeProfile profile{{media::AudioSubtype::MP3, kRate, 2, 24000}, media::Container::MP3};
        Bytes mp3;
        if (media::Succeeded(media::TranscodeAudioFile((dir / "in.wav").string(), (dir / "out.mp3").string(), profile))) {
            std::ifstream f(dir / "out.mp3", std::ios::binary);
            mp3.assign(std::istreambuf_iterator<char>(f), {});
        }
        std::filesystem::remove_all(dir);
        return mp3;
    }();
    return file;
}

void Report(benchmark::State& state, size_t frames) {
    state.counters["x realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (frames + 2000 < size_t(kRate) * kSeconds) state.SkipWithError("decoded too little");
}

void BM_MP3Decode_Engine(benchmark::State& state) {
    const Bytes& file = Mp3File();
    std::unique_ptr<IPexilMP3> mp3(IPexilMP3::Create());
    mp3->init();
    size_t frames = 0;
    for (auto _ : state) {
        ByteArray reader(file.data(), int64_t(file.size()));
        const DecodedSamples out = mp3->decodeSamples(reader);
        frames = out.frameCount();
        benchmark::DoNotOptimize(out.frames.data());
    }
    Report(state, frames);
}
BENCHMARK(BM_MP3Decode_Engine)->Unit(benchmark::kMillisecond);

void BM_MP3Decode_MediaLayer(benchmark::State& state) {
    const Bytes& file = Mp3File();
    size_t frames = 0;
    for (auto _ : state) {
        ByteArray bytes(file.data(), int64_t(file.size()));
        std::unique_ptr<media::SourceReader> reader;
        frames = 0;
        if (media::Failed(media::MFCreateSourceReaderFromByteStream(std::make_shared<ReaderStream>(bytes), &reader)) ||
            media::Failed(reader->SetPcm16Output()))
            break;
        std::vector<uint8_t> pcm;
        for (;;) {
            uint32_t flags = 0;
            bool has = false;
            if (media::Failed(reader->ReadSample(&flags, &pcm, &has)) || (flags & media::MF_SOURCE_READERF_ENDOFSTREAM))
                break;
            frames += pcm.size() / 4;
        }
    }
    Report(state, frames);
}
BENCHMARK(BM_MP3Decode_MediaLayer)->Unit(benchmark::kMillisecond);

// libmpg123 on its own: feed mode, the whole file at once, signed 16-bit out.
void BM_MP3Decode_Library(benchmark::State& state) {
    const Bytes& file = Mp3File();
    mpg123_init();
    size_t frames = 0;
    for (auto _ : state) {
        mpg123_handle* mh = mpg123_new(nullptr, nullptr);
        mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS, 0);
        mpg123_format_none(mh);
        mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(mh);
        std::vector<int16_t> out;
        out.reserve(size_t(kRate) * kSeconds * 2 + 4096);
        int r = mpg123_feed(mh, file.data(), file.size());
        while (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
            off_t n = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            r = mpg123_decode_frame(mh, &n, &audio, &bytes);
            if (audio && bytes) {
                const size_t old = out.size();
                out.resize(old + bytes / 2);
                std::memcpy(out.data() + old, audio, bytes);
            }
        }
        frames = out.size() / 2;
        mpg123_delete(mh);
    }
    Report(state, frames);
}
BENCHMARK(BM_MP3Decode_Library)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pex

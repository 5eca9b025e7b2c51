// Audio decoding speed: a 60-second 44.1 kHz stereo MP3 and Ogg Vorbis file
// (made at start-up with the engine's own encoders) decoded through the
// engine's components, through the media layer's source reader, with
// libmpg123 called directly in feed mode, and by the ffmpeg command line tool
// (`ffmpeg -f null`) on the same files, in the same run. The counter
// "x realtime" is seconds of audio per CPU second: for the tool, the user and
// system time its own -benchmark report gives for the decoding, which leaves
// out the start of the process. Compare each row with the
// FFmpegCLI and Library rows of its format (the goal is within 10 %). Without
// an ffmpeg on the PATH its rows are left out. Run them alone with
//   scripts/bench.sh --benchmark_filter='^BM_(MP3|Vorbis)Decode' --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpg123.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioWriter.hpp"
#include "audio/MF.hpp"
#include "audio/MP3.hpp"
#include "audio/ReaderStream.hpp"
#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "platform/media/Media.hpp"

extern char** environ;

namespace pex {
namespace {

namespace media = platform::media;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRate = 44100, kSeconds = 60;

Bytes ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// The two files, kept in a folder of their own for the length of the run.
struct Files {
    fs::path dir;
    fs::path mp3Path, vorbisPath;
    Bytes mp3, vorbis;

    Files() {
        media::MFStartup(media::MF_VERSION, 0);
        dir = fs::temp_directory_path() / ("pexil-bench-decode-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // A sweep on each channel with some noise.
        Wave wave(kRate * kSeconds);
        wave.setSamplingRate(kRate);
        uint32_t noise = 1;
        for (uint32_t i = 0; i < wave.length(); ++i) {
            const double t = double(i) / kRate;
            int16_t s[2];
            for (int c = 0; c < 2; ++c) {
                noise = noise * 1664525u + 1013904223u;
                s[c] = int16_t(std::lround(9000 * std::sin(2 * M_PI * (200 + 30 * t * (c + 1)) * t) +
                                           double(noise >> 22) - 512));
            }
            wave[i] = {s[0], s[1]};
        }
        MemoryWriter wav;
        SaveWAVE(wave, wav, WaveSampleFormat::S16);
        const ByteArray wavBytes = wav.retrieve();
        WriteFile(dir / "in.wav", wavBytes.data(), size_t(wavBytes.size()));
        mp3Path = dir / "a.mp3";
        const media::TranscodeProfile profile{{media::AudioSubtype::MP3, kRate, 2, 24000}, media::Container::MP3};
        if (media::Succeeded(media::TranscodeAudioFile((dir / "in.wav").string(), mp3Path.string(), profile)))
            mp3 = ReadFile(mp3Path);
        MemoryWriter ogg;
        if (SaveOggVorbis(wave, ogg, 60)) {
            const ByteArray oggBytes = ogg.retrieve();
            vorbisPath = dir / "a.ogg";
            WriteFile(vorbisPath, oggBytes.data(), size_t(oggBytes.size()));
            vorbis = ReadFile(vorbisPath);
        }
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Files& TheFiles() {
    static const Files files;
    return files;
}

void Report(benchmark::State& state, size_t frames) {
    state.counters["x realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (frames + 2000 < size_t(kRate) * kSeconds) state.SkipWithError("decoded too little");
}

// Through the MP3 component (libmpg123) or the media component (FFmpeg).
void Engine(benchmark::State& state, const Bytes& file, bool mp3Component) {
    std::unique_ptr<IPexilMP3> mp3(mp3Component ? IPexilMP3::Create() : nullptr);
    std::unique_ptr<IPexilMF> mf(mp3Component ? nullptr : IPexilMF::Create());
    if (mp3) mp3->init();
    if (mf) mf->init();
    size_t frames = 0;
    for (auto _ : state) {
        ByteArray reader(file.data(), int64_t(file.size()));
        const DecodedSamples out = mp3 ? mp3->decodeSamples(reader) : mf->decodeSamples(reader);
        frames = out.frameCount();
        benchmark::DoNotOptimize(out.frames.data());
    }
    Report(state, frames);
}

void MediaLayer(benchmark::State& state, const Bytes& file) {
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

void BM_MP3Decode_Engine(benchmark::State& state) { Engine(state, TheFiles().mp3, true); }
BENCHMARK(BM_MP3Decode_Engine)->Unit(benchmark::kMillisecond);
void BM_MP3Decode_MF(benchmark::State& state) { Engine(state, TheFiles().mp3, false); }
BENCHMARK(BM_MP3Decode_MF)->Unit(benchmark::kMillisecond);
void BM_MP3Decode_MediaLayer(benchmark::State& state) { MediaLayer(state, TheFiles().mp3); }
BENCHMARK(BM_MP3Decode_MediaLayer)->Unit(benchmark::kMillisecond);

// libmpg123 on its own: feed mode, the whole file at once, signed 16-bit out.
void BM_MP3Decode_Library(benchmark::State& state) {
    const Bytes& file = TheFiles().mp3;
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

void BM_VorbisDecode_MF(benchmark::State& state) { Engine(state, TheFiles().vorbis, false); }
BENCHMARK(BM_VorbisDecode_MF)->Unit(benchmark::kMillisecond);
void BM_VorbisDecode_MediaLayer(benchmark::State& state) { MediaLayer(state, TheFiles().vorbis); }
BENCHMARK(BM_VorbisDecode_MediaLayer)->Unit(benchmark::kMillisecond);

// ---- the ffmpeg command line tool ----

std::string FindFFmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/ffmpeg";
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// Runs `ffmpeg -benchmark -i file -f null -` and gives the CPU time of the
// decoding it reports ("bench: utime=1.2s stime=0.1s rtime=1.4s"); negative
// when it failed.
double RunFFmpeg(const std::string& ffmpeg, const fs::path& file, const fs::path& log) {
    const std::string input = file.string();
    const char* argv[] = {ffmpeg.c_str(), "-nostdin", "-hide_banner", "-loglevel", "info", "-benchmark",
                          "-i", input.c_str(), "-vn", "-f", "null", "-", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::ifstream f(log);
    std::string line;
    double seconds = -1;
    while (std::getline(f, line)) {
        const size_t user = line.find("utime="), system = line.find("stime=");
        if (line.rfind("bench:", 0) == 0 && user != std::string::npos && system != std::string::npos)
            seconds = std::atof(line.c_str() + user + 6) + std::atof(line.c_str() + system + 6);
    }
    return seconds;
}

void FFmpegCLI(benchmark::State& state, const std::string& ffmpeg, const fs::path& file) {
    const fs::path log = TheFiles().dir / "ffmpeg.log";
    for (auto _ : state) {
        const double seconds = RunFFmpeg(ffmpeg, file, log);
        if (seconds <= 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    Report(state, size_t(kRate) * kSeconds);
}

// Registered only when the tool is there.
const bool ffmpegRegistered = [] {
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "ffmpeg is not on the PATH: its decoding rows are left out.\n");
        return false;
    }
    benchmark::RegisterBenchmark("BM_MP3Decode_FFmpegCLI", [ffmpeg](benchmark::State& state) {
        FFmpegCLI(state, ffmpeg, TheFiles().mp3Path);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_VorbisDecode_FFmpegCLI", [ffmpeg](benchmark::State& state) {
        FFmpegCLI(state, ffmpeg, TheFiles().vorbisPath);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace pex

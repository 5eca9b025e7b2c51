// Screen-recording cost: 240 frames of 640 x 480 (60 distinct pictures of a
// moving scene, made before timing) recorded as the swap chain records them
// (VideoWriter, codec 7: H.264 in MP4 at 60 frames a second), against the
// ffmpeg command-line tool encoding the same RGBA frames, fed through a pipe,
// with libx264 at the same settings (preset, bit rate, frame rate, yuv420p).
// Counter "CPU ms/frame": CPU time of every thread of the recording process
// (x264 encodes on threads of its own) per frame; for the peer, that of the
// ffmpeg process alone. The peer is skipped when ffmpeg is not installed
// (scripts/bench.sh installs it).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/VideoWriter.hpp"
#include "core/FileSystem.hpp"
#include "image/Image.hpp"
#include "platform/media/SinkWriter.hpp"

namespace pex {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kFrames = 240, kDistinct = 60;

// A gradient with a disc and bars moving over it.
const std::vector<Image>& Frames() {
    static const std::vector<Image> frames = [] {
        std::vector<Image> out;
        for (int f = 0; f < kDistinct; ++f) {
            Image image(kWidth, kHeight);
            const double cx = 320 + 200 * std::cos(f * 0.1), cy = 240 + 150 * std::sin(f * 0.1);
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x) {
                    Color c(uint8_t(x * 255 / kWidth), uint8_t(y * 255 / kHeight), uint8_t(128 + f));
                    if ((x / 16 + uint32_t(f)) % 8 == 0 && y > 400) c = Color(20, 20, 20);
                    if (std::hypot(x - cx, y - cy) < 60) c = Color(230, 40, 40);
                    image(x, y) = c;
                }
            }
            out.push_back(std::move(image));
        }
        return out;
    }();
    return frames;
}

double CpuMs(const rusage& u) {
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1e-3;
}

std::filesystem::path ScratchFile(const char* name) {
    return std::filesystem::temp_directory_path() / ("pexil-bench-" + std::to_string(getpid()) + "-" + name);
}

void BM_Record_Engine(benchmark::State& state) {
    const std::vector<Image>& frames = Frames();
    const auto path = ScratchFile("engine.mp4");
    double cpuMs = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        VideoWriter writer;
        if (!writer.open(FileSystem::FromNative(path.string()), {int32_t(kWidth), int32_t(kHeight)}, 7, {1, 60})) {
            state.SkipWithError("the video writer did not open");
            break;
        }
        for (int i = 0; i < kFrames; ++i) writer.writeFrame(frames[size_t(i % kDistinct)]);
        if (!writer.close()) state.SkipWithError("the video writer did not end the file");
        getrusage(RUSAGE_SELF, &after);
        cpuMs += CpuMs(after) - CpuMs(before);
    }
    state.counters["CPU ms/frame"] = cpuMs / double(state.iterations() * kFrames);
    std::filesystem::remove(path);
}

// The ffmpeg CLI, or empty when it is not installed.
std::string FfmpegPath() {
    for (const char* p : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

void BM_Record_FFmpegCLI(benchmark::State& state) {
    const std::string ffmpeg = FfmpegPath();
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not installed: peer skipped");
        return;
    }
    const std::vector<Image>& frames = Frames();
    const auto path = ScratchFile("cli.mp4");
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string bitrate = std::to_string(VideoBitrate({1, 60}, {int32_t(kWidth), int32_t(kHeight)}));
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-framerate", "60",
                                     "-i", "pipe:0", "-c:v", "libx264", "-preset", platform::media::kH264Preset,
                                     "-b:v", bitrate, "-pix_fmt", "yuv420p", "-f", "mp4", path.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_IGN);

    double cpuMs = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[0], 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[0]);
        bool written = pid > 0;
        for (int i = 0; i < kFrames && written; ++i) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(frames[size_t(i % kDistinct)].data());
            size_t left = size_t(kWidth) * kHeight * 4;
            while (left > 0 && written) {
                const ssize_t n = write(pipeFds[1], bytes, left);
                written = n > 0;
                if (written) bytes += n, left -= size_t(n);
            }
        }
        close(pipeFds[1]);
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            !written) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        cpuMs += CpuMs(usage);
    }
    state.counters["CPU ms/frame"] = cpuMs / double(std::max<int64_t>(1, int64_t(state.iterations())) * kFrames);
    std::filesystem::remove(path);
}

BENCHMARK(BM_Record_Engine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Record_FFmpegCLI)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace pex

#include "platform/media/FFmpeg.hpp"

#include <dlfcn.h>

#include <mutex>

namespace pex::platform::media::ffmpeg {

namespace {

// The names the libraries were built under: the ones the headers belong to.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

Functions g_functions;
bool g_loaded = false;

// Looks each function up in the libraries; false when one is missing.
template <typename F>
bool Find(void* const (&handles)[std::size(kLibraries)], const char* name, F& function) {
    for (void* handle : handles) {
        if (void* symbol = dlsym(handle, name)) {
            function = reinterpret_cast<F>(symbol);
            return true;
        }
    }
    return false;
}

bool LoadOnce() {
    void* handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        // Kept loaded for the life of the process.
        handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return false;
    }
    Functions found;
    bool complete = true;
#define PEX_FFMPEG_FIND(name) complete = complete && Find(handles, #name, found.name);
    PEX_FFMPEG_FUNCTIONS(PEX_FFMPEG_FIND)
#undef PEX_FFMPEG_FIND
    if (!complete) return false;
    found.av_log_set_level(AV_LOG_QUIET);
    g_functions = found;
    return true;
}

}  // namespace

bool Load() {
    static std::once_flag once;
    std::call_once(once, [] { g_loaded = LoadOnce(); });
    return g_loaded;
}

const Functions& Get() { return g_functions; }

}  // namespace pex::platform::media::ffmpeg

#include "platform/media/FFmpeg.hpp"

#include <atomic>
#include <iterator>
#include <mutex>

#include "platform/library/SharedLibrary.hpp"

namespace pex::platform::media::ffmpeg {

namespace {

Functions g_functions;
bool g_loaded = false;
std::atomic<bool> g_loadFails{false};

using library::SharedLibrary;

// Looks the function up in the libraries; false when none has it.
template <typename F>
bool Find(const SharedLibrary* libraries, const char* name, F& function) {
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        if (void* symbol = libraries[i].symbol(name)) {
            function = reinterpret_cast<F>(symbol);
            return true;
        }
    }
    return false;
}

bool LoadOnce() {
    // Kept open for the life of the process (never destroyed): objects FFmpeg
    // made may outlive every other static.
    static auto* const libraries = new SharedLibrary[std::size(kLibraries)];
    for (size_t i = 0; i < std::size(kLibraries); ++i)
        if (!libraries[i].open(kLibraries[i])) return false;
    Functions found;
    bool complete = true;
#define PEX_FFMPEG_FIND(name) complete = complete && Find(libraries, #name, found.name);
    PEX_FFMPEG_FUNCTIONS(PEX_FFMPEG_FIND)
#undef PEX_FFMPEG_FIND
    if (!complete) return false;
    found.av_log_set_level(AV_LOG_QUIET);
    g_functions = found;
    return true;
}

}  // namespace

bool Load() {
    if (g_loadFails) return false;
    static std::once_flag once;
    std::call_once(once, [] { g_loaded = LoadOnce(); });
    return g_loaded;
}

const Functions& Get() { return g_functions; }

void SetLoadFailsForTesting(bool fails) { g_loadFails = fails; }

}  // namespace pex::platform::media::ffmpeg

#include "platform/media/FFmpeg.hpp"

#include "platform/library/LibrarySet.hpp"

namespace pex::platform::media::ffmpeg {

namespace {

Functions g_functions;
library::LoadOnce g_load;

bool LoadLibraries() {
    // Kept open for the life of the process (never destroyed): objects FFmpeg
    // made may outlive every other static.
    static auto* const libraries = new library::LibrarySet;
    if (!libraries->open(kLibraries)) return false;
    Functions found;
    bool complete = true;
#define PEX_FFMPEG_FIND(name) complete = complete && libraries->find(#name, found.name);
    PEX_FFMPEG_FUNCTIONS(PEX_FFMPEG_FIND)
#undef PEX_FFMPEG_FIND
    if (!complete) return false;
    found.av_log_set_level(AV_LOG_QUIET);
    g_functions = found;
    return true;
}

}  // namespace

bool Load() { return g_load(LoadLibraries); }

const Functions& Get() { return g_functions; }

void SetLoadFailsForTesting(bool fails) { g_load.setFailsForTesting(fails); }

}  // namespace pex::platform::media::ffmpeg

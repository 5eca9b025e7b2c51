/*
 * Opens the FluidSynth library at run time and fills a process-wide table of function pointers
 * from it. Load runs the search through a load-once guard, and Get hands out the table, whose
 * pointers stay null until a load has succeeded.
 */
#include "platform/midi/FluidSynth.hpp"

#include "platform/library/LibrarySet.hpp"

#ifndef PEX_FLUIDSYNTH_SONAME
#error "the build names the FluidSynth library to load (PEX_FLUIDSYNTH_SONAME)"
#endif

namespace pex::platform::midi::fluidsynth {

const char kLibrary[] = PEX_FLUIDSYNTH_SONAME;

namespace {

Functions g_functions;
library::LoadOnce g_load;

void Discard(int, const char*, void*) {}

bool LoadLibrary() {
    // Kept open for the life of the process (never destroyed): the process's
    // synthesiser may outlive every other static.
    static auto* const libraries = new library::LibrarySet;
    const char* const names[] = {kLibrary};
    if (!libraries->open(names)) return false;
    Functions found;
    bool complete = true;
// Once one name is missing, the && skips the remaining lookups.
#define PEX_FLUIDSYNTH_FIND(name) complete = complete && libraries->find(#name, found.name);
    PEX_FLUIDSYNTH_FUNCTIONS(PEX_FLUIDSYNTH_FIND)
#undef PEX_FLUIDSYNTH_FIND
    if (!complete) return false;
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        found.fluid_set_log_function(level, Discard, nullptr);
    // Published only when complete, so a failed load never leaves a half-filled table.
    g_functions = found;
    return true;
}

}  // namespace

bool Load() { return g_load(LoadLibrary); }

const Functions& Get() { return g_functions; }

void SetLoadFailsForTesting(bool fails) { g_load.setFailsForTesting(fails); }

}  // namespace pex::platform::midi::fluidsynth

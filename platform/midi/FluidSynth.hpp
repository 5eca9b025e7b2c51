#pragma once
// FluidSynth, loaded by its system name the first time MIDI output is wanted
// rather than with the program: it pulls in GLib, libinstpatch, libsndfile and
// the clients of several sound servers, a large share of a program's start-up
// and memory, and most runs play no MIDI. The MIDI layer's sources include
// FluidSynthCalls.hpp after the FluidSynth header, so their calls go through
// the loaded functions.

#include <fluidsynth.h>

namespace pex::platform::midi::fluidsynth {

// The library by the name it was built under: the one the headers belong to
// (the build reads it from the development library, as FluidSynth's soname
// does not follow its version).
extern const char kLibrary[];

#define PEX_FLUIDSYNTH_FUNCTIONS(X) \
    X(delete_fluid_settings) \
    X(delete_fluid_synth) \
    X(fluid_set_log_function) \
    X(fluid_settings_setint) \
    X(fluid_settings_setnum) \
    X(fluid_synth_cc) \
    X(fluid_synth_channel_pressure) \
    X(fluid_synth_key_pressure) \
    X(fluid_synth_noteoff) \
    X(fluid_synth_noteon) \
    X(fluid_synth_pitch_bend) \
    X(fluid_synth_program_change) \
    X(fluid_synth_sfload) \
    X(fluid_synth_sysex) \
    X(fluid_synth_system_reset) \
    X(fluid_synth_write_float) \
    X(new_fluid_settings) \
    X(new_fluid_synth)

struct Functions {
#define PEX_FLUIDSYNTH_MEMBER(name) decltype(&::name) name = nullptr;
    PEX_FLUIDSYNTH_FUNCTIONS(PEX_FLUIDSYNTH_MEMBER)
#undef PEX_FLUIDSYNTH_MEMBER
};

// Loads the library once per process (FluidSynth's own messages, which would
// go to standard error, are discarded then); false, now and later, when the
// library or one of the functions is missing. Every way into the MIDI layer
// that reaches FluidSynth asks this first.
bool Load();
// The functions, after Load returned true.
const Functions& Get();
// While set, Load fails as it does when the library is missing.
void SetLoadFailsForTesting(bool fails);

}  // namespace pex::platform::midi::fluidsynth

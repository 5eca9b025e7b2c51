/*
 * Redirects calls written with FluidSynth's ordinary names to the table of loaded pointers, so the
 * calling source needs no link to the library. Load must have returned true before such a call, as
 * the pointers are null until then.
 */
#pragma once
// Include after the FluidSynth header, in the MIDI layer's sources only: calls
// to FluidSynth's functions become calls through the functions Load found.

#include "platform/midi/FluidSynth.hpp"

// A macro is not expanded again inside its own expansion, so the name after the dot stays the
// member's name. The table's header has to come first, since it takes the types from the real
// declarations. A function newly used in the MIDI sources needs an entry both here and in
// PEX_FLUIDSYNTH_FUNCTIONS.
#define delete_fluid_settings (::pex::platform::midi::fluidsynth::Get().delete_fluid_settings)
#define delete_fluid_synth (::pex::platform::midi::fluidsynth::Get().delete_fluid_synth)
#define fluid_set_log_function (::pex::platform::midi::fluidsynth::Get().fluid_set_log_function)
#define fluid_settings_setint (::pex::platform::midi::fluidsynth::Get().fluid_settings_setint)
#define fluid_settings_setnum (::pex::platform::midi::fluidsynth::Get().fluid_settings_setnum)
#define fluid_synth_cc (::pex::platform::midi::fluidsynth::Get().fluid_synth_cc)
#define fluid_synth_channel_pressure (::pex::platform::midi::fluidsynth::Get().fluid_synth_channel_pressure)
#define fluid_synth_key_pressure (::pex::platform::midi::fluidsynth::Get().fluid_synth_key_pressure)
#define fluid_synth_noteoff (::pex::platform::midi::fluidsynth::Get().fluid_synth_noteoff)
#define fluid_synth_noteon (::pex::platform::midi::fluidsynth::Get().fluid_synth_noteon)
#define fluid_synth_pitch_bend (::pex::platform::midi::fluidsynth::Get().fluid_synth_pitch_bend)
#define fluid_synth_program_change (::pex::platform::midi::fluidsynth::Get().fluid_synth_program_change)
#define fluid_synth_sfload (::pex::platform::midi::fluidsynth::Get().fluid_synth_sfload)
#define fluid_synth_sysex (::pex::platform::midi::fluidsynth::Get().fluid_synth_sysex)
#define fluid_synth_system_reset (::pex::platform::midi::fluidsynth::Get().fluid_synth_system_reset)
#define fluid_synth_write_float (::pex::platform::midi::fluidsynth::Get().fluid_synth_write_float)
#define new_fluid_settings (::pex::platform::midi::fluidsynth::Get().new_fluid_settings)
#define new_fluid_synth (::pex::platform::midi::fluidsynth::Get().new_fluid_synth)

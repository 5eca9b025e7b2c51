#pragma once
// Standard MIDI File reading: the events of a song in play order, the notes
// of each channel for display and the song's length.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/String.hpp"

namespace pex {

// One event of the song. Sysex and meta payloads live in MidiSong::data.
struct MidiEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t metaType = 0;
    uint32_t dataOffset = 0;
    uint32_t dataLength = 0;
    uint32_t deltaTicks = 0;
};

struct MidiSong {
    uint16_t format = 0;
    uint16_t division = 0;  // ticks per quarter note, never 0 once read
    Array<MidiEvent> events;
    Array<uint8_t> data;

    const uint8_t* payload(const MidiEvent& e) const { return data.data() + e.dataOffset; }
};

// A note for display: times in milliseconds from the start of the song.
struct MidiNote {
    uint32_t note = 0;
    int32_t start = 0;
    int32_t duration = 0;
};

using MidiChannelNotes = std::array<Array<MidiNote>, 16>;

inline constexpr uint32_t kMidiDefaultTempo = 500000;  // microseconds per quarter note
inline constexpr uint8_t kMidiNoteOnThreshold = 15;    // a note-on at or below this velocity ends a note

// Reads a whole file's bytes. A bad header gives false without a log line; a
// bad track gives false with its log lines. Format 0 plays the first track;
// every other format merges the tracks by time, keeping track order on ties.
bool ReadMidiFile(const uint8_t* bytes, size_t size, MidiSong& song);

// Microseconds of `ticks` at `tempo`.
inline double MidiTicksToMicroseconds(uint32_t tempo, uint32_t ticks, uint16_t division) {
    return division == 0 ? 0.0 : double(tempo) * double(ticks) / double(division);
}

// The notes of each channel, sorted by start then note number, and the song's
// length in microseconds; notes still sounding at the end are left out.
double BuildMidiNotes(const MidiSong& song, MidiChannelNotes& notes);

// A tempo meta event's value (3 bytes, big-endian).
uint32_t MidiTempoOf(const MidiSong& song, const MidiEvent& e);

// Milliseconds as int32, saturating (times of hostile files can be huge).
int32_t MidiClampToInt32(double v);

}  // namespace pex

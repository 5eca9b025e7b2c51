// Feeds arbitrary bytes to the MIDI file reader and builds the notes of what it accepts.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "audio/MidiFile.hpp"
#include "FuzzCommon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    MidiSong song;
    if (!ReadMidiFile(data, size, song)) {
        if (!song.events.empty()) std::abort();  // a refused file keeps nothing
        return 0;
    }
    if (song.division == 0) std::abort();
    for (const MidiEvent& e : song.events)
        if (size_t(e.dataOffset) + e.dataLength > song.data.size()) std::abort();
    MidiChannelNotes notes;
    const double length = BuildMidiNotes(song, notes);
    if (!(length >= 0.0)) std::abort();
    for (const auto& channel : notes) {
        for (const MidiNote& n : channel)
            if (n.note >= 128 || n.duration < 0) std::abort();
        if (!std::is_sorted(channel.begin(), channel.end(), [](const MidiNote& a, const MidiNote& b) {
                return a.start != b.start ? a.start < b.start : a.note < b.note;
            }))
            std::abort();
    }
    return 0;
}

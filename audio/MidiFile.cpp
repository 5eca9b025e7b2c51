/*
 * Parses a MIDI file held in memory into one time-ordered event list, then derives tempo, timing
 * and notes from it. ReadMidiFile checks the header, has ReadTrack move one Cursor through each
 * track in turn, and passes the results to MergeTracks unless the format is 0. The sysex and meta
 * bytes of all tracks go into one shared buffer that events refer to by offset, so an event's
 * payload can be read only through its own song. BuildMidiNotes and MidiTempoOf then work on the
 * song that was read.
 */
#include "audio/MidiFile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>

#include "core/Logger.hpp"

namespace pex {

namespace {

constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;

// Reads big-endian numbers and variable-length quantities without ever
// going past the end.
class Cursor {
public:
    Cursor(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // pos_ never passes size_, so this cannot wrap. Callers compare a length from the file with it
    // rather than add that length to pos_, which could overflow.
    size_t remaining() const { return size_ - pos_; }
    bool byte(uint8_t& v) {
        if (pos_ >= size_) return false;
        v = bytes_[pos_++];
        return true;
    }
    // Valid only right after a successful byte(), since nothing here stops pos_ from going below
    // 0.
    void back() { --pos_; }
    bool bigEndian(uint32_t& v, int count) {
        if (remaining() < size_t(count)) return false;
        v = 0;
        for (int i = 0; i < count; ++i) v = (v << 8) | bytes_[pos_++];
        return true;
    }
    bool tag(const char* name) {
        if (remaining() < 4 || !std::equal(name, name + 4, bytes_ + pos_)) return false;
        pos_ += 4;
        return true;
    }
    // At most four bytes, seven bits each, most significant first.
    bool quantity(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!byte(b)) return false;
            // The high bit only says that another byte follows: 0x81 0x48 gives (1 << 7) | 0x48 =
            // 200.
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        // A fourth byte with its high bit set is an error, so the largest value is 0x0FFFFFFF.
        return false;
    }
    // `count` bytes appended to `out`; false when the file ends first.
    bool copy(size_t count, Array<uint8_t>& out) {
        if (remaining() < count) return false;
        out.insert(out.end(), bytes_ + pos_, bytes_ + pos_ + count);
        pos_ += count;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t pos_ = 0;
};

// The length a meta event of this type must have; -1 for any length, -2 for
// a type the reader does not know.
int32_t FixedMetaLength(uint8_t type) {
    // ReadTrack rejects the track on -2, and with it the whole file, so a type has to be listed
    // here before files that use it can be read.
    switch (type) {
    case 0x00: return 2;
    case 0x20:
    case 0x21: return 1;
    case kMetaEndOfTrack: return 0;
    case kMetaTempo: return 3;
    case 0x54: return 5;
    case 0x58: return 4;
    case 0x59: return 2;
    case 0x7F: return -1;
    default: return type >= 1 && type <= 9 ? -1 : -2;
    }
}

// One track, up to and including its End of Track. Running status applies to
// channel messages only: meta, sysex and other system events end it.
bool ReadTrack(Cursor& in, Array<MidiEvent>& events, Array<uint8_t>& data) {
    uint32_t declared;
    if (!in.tag("MTrk") || !in.bigEndian(declared, 4)) return false;
    uint8_t running = 0;
    for (;;) {
        MidiEvent e;
        uint8_t status;
        if (!in.quantity(e.deltaTicks) || !in.byte(status)) return false;
        // A byte below 0x80 is already data, so the last channel status is reused and the byte
        // goes back to be read as data1. After a note-on 0x90 60 100, the bytes 0 64 90 are a
        // delta of 0 and a note-on for note 64.
        if (status < 0x80) {
            if (running == 0) {
                Logger::WriteLiteral(LogLevel::warning, u"MIDI ファイルのステータスバイトが不正です。");
                return false;
            }
            status = running;
            in.back();
        }
        e.status = status;
        if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) {
            if (!in.byte(e.data1) || !in.byte(e.data2)) return false;
        } else if (status < 0xE0) {
            if (!in.byte(e.data1)) return false;
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!in.quantity(length) || in.remaining() < length) return false;
            // Taken before the 0xF0 is stored, so a sysex payload includes that byte and
            // dataLength is length + 1. An 0xF7 event stores just its own bytes.
            e.dataOffset = uint32_t(data.size());
            if (status == 0xF0) data.push_back(0xF0);  // a sysex is stored whole, ready to send
            if (!in.copy(length, data)) return false;
            e.dataLength = uint32_t(data.size()) - e.dataOffset;
        } else if (status == 0xFF) {
            if (!in.byte(e.metaType)) return false;
            const int32_t fixed = FixedMetaLength(e.metaType);
            if (fixed == -2) {
                Logger::WriteLiteral(LogLevel::warning, u"MIDI ファイルに不正なメタイベントがあります。");
                return false;
            }
            uint32_t length;
            if (!in.quantity(length)) return false;
            if (fixed >= 0 && length != uint32_t(fixed)) {
                Logger::WriteLiteral(LogLevel::warning, u"MIDI ファイルの固定長メタイベントのデータ長が不正です。");
                return false;
            }
            e.dataOffset = uint32_t(data.size());
            if (!in.copy(length, data)) return false;
            e.dataLength = length;
        }
        running = status < 0xF0 ? status : 0;
        events.push_back(e);
        // The End of Track is stored before returning, so a track read successfully is never
        // empty; MergeTracks relies on this.
        if (status == 0xFF && e.metaType == kMetaEndOfTrack) return true;
    }
}

// Every track's events but its End of Track, in time order; on equal times
// the lower track number first.
Array<MidiEvent> MergeTracks(const Array<Array<MidiEvent>>& tracks) {
    using Entry = std::tuple<uint64_t, size_t, size_t>;  // absolute time, track, event
    // Holds at most one entry per track, its next event. std::greater puts the smallest tuple on
    // top, so equal times fall back to the track number.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> next;
    size_t total = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
        // The last event is the End of Track, which is left out; size() is at least 1, so this
        // cannot wrap.
        total += tracks[t].size() - 1;
        if (tracks[t].size() > 1) next.emplace(tracks[t][0].deltaTicks, t, 0);
    }
    Array<MidiEvent> merged;
    merged.reserve(total);
    uint64_t previous = 0;
    while (!next.empty()) {
        // Copied rather than referenced, because pop() destroys the top entry.
        const auto [time, t, i] = next.top();
        next.pop();
        MidiEvent e = tracks[t][i];
        // Never more than the event's own delta, so it fits.
        e.deltaTicks = uint32_t(time - previous);
        // Deltas are rebuilt from the last merged event: track 0 at ticks 10 and 20 with track 1
        // at tick 15 gives deltas 10, 5 and 5.
        previous = time;
        merged.push_back(e);
        // Stops before the End of Track, so its delta adds nothing to a merged song's length.
        if (i + 2 < tracks[t].size()) next.emplace(time + tracks[t][i + 1].deltaTicks, t, i + 1);
    }
    return merged;
}

}  // namespace

bool ReadMidiFile(const uint8_t* bytes, size_t size, MidiSong& song) {
    // Cleared first and filled only after every track has parsed, so a failed read leaves an empty
    // song.
    song = MidiSong();
    // Payload offsets are 32-bit, and the stored payload bytes never outnumber those of the file.
    if (size > std::numeric_limits<uint32_t>::max()) return false;
    Cursor in(bytes, size);
    uint32_t headerLength, format, trackCount, division;
    if (!in.tag("MThd") || !in.bigEndian(headerLength, 4) || headerLength != 6 || !in.bigEndian(format, 2) ||
        !in.bigEndian(trackCount, 2) || !in.bigEndian(division, 2))
        return false;
    if (division == 0) return false;  // no time base: nothing could be timed

    Array<Array<MidiEvent>> tracks(trackCount);
    Array<uint8_t> data;
    for (auto& track : tracks) {
        if (!ReadTrack(in, track, data)) {
            Logger::WriteLiteral(LogLevel::fail, u"MIDI ファイルに不正なトラックが存在します。");
            return false;
        }
    }
    song.format = uint16_t(format);
    song.division = uint16_t(division);
    song.data = std::move(data);
    if (format == 0) {
        // The End of Track stays in the list here, so its delta counts towards the length. Further
        // tracks are dropped, yet they must still parse.
        if (!tracks.empty()) song.events = std::move(tracks[0]);
    } else {
        song.events = MergeTracks(tracks);
    }
    return true;
}

uint32_t MidiTempoOf(const MidiSong& song, const MidiEvent& e) {
    const uint8_t* p = song.payload(e);
    // The bytes 07 A1 20 give 0x07A120 = 500000. The length is tested before p is read.
    return e.dataLength == 3 ? (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2] : kMidiDefaultTempo;
}

int32_t MidiClampToInt32(double v) {
    // Written as a negation so that NaN, which fails every comparison, ends here and never reaches
    // the cast, where it would be undefined.
    if (!(v > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

double BuildMidiNotes(const MidiSong& song, MidiChannelNotes& notes) {
    for (auto& channel : notes) channel.clear();
    std::array<std::array<int32_t, 128>, 16> open;  // start in ms, -1 when not sounding
    for (auto& channel : open) channel.fill(-1);
    uint32_t tempo = kMidiDefaultTempo;
    double time = 0.0;
    for (const MidiEvent& e : song.events) {
        // Added before the event is examined, so a tempo change affects only the deltas after it.
        // At the default tempo and division 480, 240 ticks add 500000 * 240 / 480 = 250000
        // microseconds.
        time += MidiTicksToMicroseconds(tempo, e.deltaTicks, song.division);
        const uint8_t kind = e.status & 0xF0;
        const uint8_t channel = e.status & 0x0F;
        if (e.status == 0xFF && e.metaType == kMetaTempo) {
            tempo = MidiTempoOf(song, e);
        } else if ((kind == 0x80 || kind == 0x90) && e.data1 < 128) {
            int32_t& start = open[channel][e.data1];
            if (kind == 0x90 && e.data2 > kMidiNoteOnThreshold) {
                // A repeated note-on for a sounding note keeps the first start, and a single
                // note-off then ends it.
                if (start < 0) start = MidiClampToInt32(time / 1000.0);
            } else if (start >= 0) {
                // Measured from the truncated start: a note from 1000.6 to 1500.2 ms gets start
                // 1000 and duration 500.
                notes[channel].push_back({e.data1, start, MidiClampToInt32(time / 1000.0 - start)});
                start = -1;
            }
        }
    }
    // Notes were added as they ended, so a long note sits behind shorter ones that began after it
    // until this sort.
    for (auto& channel : notes)
        std::stable_sort(channel.begin(), channel.end(), [](const MidiNote& a, const MidiNote& b) {
            return a.start != b.start ? a.start < b.start : a.note < b.note;
        });
    return time;
}

}  // namespace pex

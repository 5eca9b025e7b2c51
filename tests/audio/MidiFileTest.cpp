/*
 * Builds Standard MIDI Files in memory, reads them into a MidiSong and checks either the resulting
 * events or the refusal and its log lines. LogCapture has to exist before the read whose messages
 * it checks. The note tests pass the song on to BuildMidiNotes, which fills a list of finished
 * notes per channel, with start and duration in milliseconds, and returns the song length in
 * microseconds. The last test feeds cut, random and very long input through the same path.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "MidiTestUtil.hpp"
#include "TestUtil.hpp"
#include "audio/MidiFile.hpp"

namespace pex {
namespace {

using test::Bytes;
using test::Join;
using test::Msg;
using test::Smf;
using test::Tempo;
using test::Track;
using test::Vlq;

// These texts are compared whole with the logged lines, so a change of wording in the reader must
// be made here too. kBadTrack is expected at fail level, the other three as warnings ahead of it.
constexpr char16_t kBadTrack[] = u"MIDI ファイルに不正なトラックが存在します。";
constexpr char16_t kBadStatus[] = u"MIDI ファイルのステータスバイトが不正です。";
constexpr char16_t kBadMeta[] = u"MIDI ファイルに不正なメタイベントがあります。";
constexpr char16_t kBadFixed[] = u"MIDI ファイルの固定長メタイベントのデータ長が不正です。";

bool Read(const Bytes& file, MidiSong& song) { return ReadMidiFile(file.data(), file.size(), song); }

struct TrackCase {
    const char* name;
    Bytes body;       // events of one track, End of Track added
    const char16_t* warning;  // the warning logged before the bad-track line; null when the file loads
    size_t events = 0;        // events read when it loads, End of Track included
};

TEST(MidiFileTest, TrackEventsAreReadOrRefusedWithTheirMessage) {
    // 0x81 0x48 is a two-byte length: 1 * 128 + 72 = 200, matched by the 200 bytes appended below.
    Bytes sysex200{0x00, 0xF0, 0x81, 0x48};
    sysex200.resize(sysex200.size() + 200, 0x11);
    // A data byte where a status is due reuses the last channel status, so {0x00, 62, 100} after a
    // note-on is another note-on. Meta and sysex events cancel that status, and the same bytes
    // after them are refused. Program change and channel pressure take one data byte, so the first
    // case has two events plus End of Track, 3 in all. A delta time may take at most four bytes.
    const std::vector<TrackCase> cases = {
        {"one data byte for program change", {0x00, 0xC0, 0x05, 0x00, 0xD0, 0x40}, nullptr, 3},
        {"running status", Join({Msg(0, 0x90, 60, 100), {0x00, 62, 100}}), nullptr, 3},
        {"no status before running status", {0x00, 0x3C, 0x64}, kBadStatus},
        {"running status after meta", Join({Msg(0, 0x90, 60, 100), {0x00, 0xFF, 0x01, 0x00, 0x00, 62, 100}}), kBadStatus},
        {"running status after sysex", Join({Msg(0, 0x90, 60, 100), {0x00, 0xF0, 0x01, 0xF7, 0x00, 62, 100}}), kBadStatus},
        {"sysex of two-byte length", sysex200, nullptr, 2},
        {"F7 event with data", Join({{0x00, 0xF7, 0x02, 0x43, 0xF7}, Msg(0, 0x90, 60, 100)}), nullptr, 3},
        {"text and sequencer metas of any length", {0x00, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0x7F, 0x03, 1, 2, 3}, nullptr, 3},
        {"tempo of length 2", {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}, kBadFixed},
        {"time signature of length 3", {0x00, 0xFF, 0x58, 0x03, 4, 2, 24}, kBadFixed},
        {"meta type 0x80", {0x00, 0xFF, 0x80, 0x00}, kBadMeta},
        {"unknown meta type", {0x00, 0xFF, 0x0A, 0x00}, kBadMeta},
        {"delta of five bytes", {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100}, u""},
        {"sysex longer than the file", {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, u""},
        {"channel message cut short", {0x00, 0x90, 60}, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that run into the end of the file carry no End of Track.
        const bool truncated = c.warning != nullptr && c.warning[0] == 0;
        test::LogCapture log;
        MidiSong song;
        const bool ok = Read(Smf(0, 96, {Track(c.body, !truncated)}), song);
        EXPECT_EQ(ok, c.warning == nullptr);
        if (ok) {
            EXPECT_EQ(song.events.size(), c.events);
            EXPECT_TRUE(log.lines().empty());
        } else {
            std::vector<test::LogCapture::Line> expected;
            // Input that runs out is expected to log the bad-track line alone; the other refusals
            // log their specific warning first.
            if (!truncated) expected.push_back({int32_t(LogLevel::warning), c.warning});
            expected.push_back({int32_t(LogLevel::fail), kBadTrack});
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), expected.size());
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].level, expected[i].level);
                EXPECT_EQ(lines[i].text, expected[i].text);
            }
        }
    }
}

TEST(MidiFileTest, VariableLengthQuantitiesAndPayloads) {
    // The smallest and largest values of each encoded length: one byte up to 0x7F, two up to
    // 0x3FFF, three up to 0x1FFFFF, four up to 0x0FFFFFFF.
    const std::vector<uint32_t> deltas = {0, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 0x0FFFFFFF};
    Bytes body;
    for (uint32_t d : deltas) body = Join({body, Msg(d, 0xB0, 7, 100)});
    Bytes sysex{0x00, 0xF0, 0x81, 0x48};
    for (int i = 0; i < 200; ++i) sysex.push_back(uint8_t(i & 0x7F));
    body = Join({body, sysex, {0x00, 0xF7, 0x02, 0x43, 0xF7}});
    MidiSong song;
    ASSERT_TRUE(Read(Smf(0, 96, {Track(body)}), song));
    // The three extra events are the sysex, the F7 event and End of Track.
    ASSERT_EQ(song.events.size(), deltas.size() + 3);
    for (size_t i = 0; i < deltas.size(); ++i) EXPECT_EQ(song.events[i].deltaTicks, deltas[i]);
    EXPECT_EQ(Vlq(0x0FFFFFFF).size(), 4u);

    const MidiEvent& ex = song.events[deltas.size()];
    ASSERT_EQ(ex.dataLength, 201u);  // F0 and the 200 bytes
    EXPECT_EQ(song.payload(ex)[0], 0xF0);
    EXPECT_EQ(song.payload(ex)[200], 199 & 0x7F);
    // Unlike F0, the F7 status is not part of the payload: the length stays 2 and the data starts
    // at 0x43.
    const MidiEvent& f7 = song.events[deltas.size() + 1];
    EXPECT_EQ(f7.status, 0xF7);
    ASSERT_EQ(f7.dataLength, 2u);
    EXPECT_EQ(song.payload(f7)[0], 0x43);
}

TEST(MidiFileTest, BadHeadersAreRefusedWithoutMessage) {
    const Bytes good = Smf(1, 96, {Track({})});
    Bytes wrongTag = good;
    wrongTag[3] = 'x';
    Bytes length7 = good;
    // Byte 7 is the low byte of the big-endian header length, which is 6 in a good file.
    length7[7] = 7;
    Bytes division0 = Smf(1, 0, {Track(Msg(10, 0x90, 60, 100))});
    const std::vector<Bytes> cases = {wrongTag, length7, division0, Bytes(good.begin(), good.begin() + 12), Bytes{}};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        test::LogCapture log;
        MidiSong song;
        EXPECT_FALSE(Read(cases[i], song));
        EXPECT_TRUE(log.lines().empty());
    }
    test::LogCapture log;
    MidiSong song;
    // Here the header is good and the second track breaks off inside its length field, so the
    // refusal does log the bad-track line.
    EXPECT_FALSE(Read(Smf(1, 96, {Track({}), {'M', 'T', 'r', 'k', 0, 0}}), song)) << "a declared track that is cut short";
    EXPECT_TRUE(log.contains(LogLevel::fail, kBadTrack));
}

TEST(MidiFileTest, FormatOneMergesTracksByTimeAndKeepsTrackOrderOnTies) {
    const Bytes file = Smf(1, 96,
                           {Track(Join({Tempo(0, 500000), Tempo(96, 250000)})),
                            Track(Join({Msg(0, 0x91, 60, 100), Msg(96, 0x81, 60, 0), Msg(20, 0x91, 61, 100)})),
                            Track(Join({Msg(0, 0x92, 70, 100), Msg(96, 0x82, 70, 0), Msg(10, 0x92, 71, 100)}))});
    MidiSong song;
    ASSERT_TRUE(Read(file, song));
    struct Expect {
        uint8_t status;
        uint32_t delta;
    };
    // Deltas are recomputed against the previous merged event. Note 71 falls at tick 96 + 10 = 106
    // and note 61 at 96 + 20 = 116, so the latter's written delta of 20 becomes 10. At ticks 0 and
    // 96 the events tie and follow track order.
    const std::vector<Expect> expected = {{0xFF, 0}, {0x91, 0}, {0x92, 0}, {0xFF, 96}, {0x81, 0}, {0x82, 0},
                                          {0x92, 10}, {0x91, 10}};
    ASSERT_EQ(song.events.size(), expected.size()) << "End of Track events are not merged";
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(song.events[i].status, expected[i].status);
        EXPECT_EQ(song.events[i].deltaTicks, expected[i].delta);
    }
    EXPECT_EQ(MidiTempoOf(song, song.events[3]), 250000u);
}

TEST(MidiFileTest, NotesAndLengthFollowTempoChanges) {
    // 96 ticks a quarter: 500 ms at the first tempo, 250 ms after the change.
    const Bytes file = Smf(0, 96,
                           {Track(Join({Msg(0, 0x90, 60, 100), Msg(96, 0x80, 60, 0), Tempo(0, 250000),
                                        Msg(0, 0x93, 64, 16), Msg(0, 0x93, 62, 100), Msg(96, 0x93, 64, 100),
                                        Msg(0, 0x93, 62, 10), Msg(96, 0x93, 64, 120), Msg(0, 0x93, 60, 15),
                                        Msg(96, 0x93, 67, 100)}))});
    MidiSong song;
    ASSERT_TRUE(Read(file, song));
    MidiChannelNotes notes;
    const double length = BuildMidiNotes(song, notes);
    // The events span 384 ticks: the first 96 at 500000 microseconds a quarter, which applies
    // without any tempo event, and the other 288, three quarters, at 250000. The total is 1250000.
    EXPECT_DOUBLE_EQ(length, 500000.0 + 3 * 250000.0);
    ASSERT_EQ(notes[0].size(), 1u);
    EXPECT_EQ(notes[0][0].note, 60u);
    EXPECT_EQ(notes[0][0].duration, 500);
    // Channel 3: 62 ends on a velocity-10 note-on; a second note-on of 64 is
    // ignored; 64 and 67 are still sounding at the end and are left out.
    ASSERT_EQ(notes[3].size(), 1u);
    EXPECT_EQ(notes[3][0].note, 62u);
    EXPECT_EQ(notes[3][0].start, 500);
    EXPECT_EQ(notes[3][0].duration, 250);
}

TEST(MidiFileTest, NotesAreSortedByStartThenNote) {
    const Bytes file = Smf(0, 96, {Track(Join({Msg(0, 0x90, 64, 100), Msg(0, 0x90, 60, 100), Msg(10, 0x80, 64, 0),
                                               Msg(10, 0x80, 60, 0), Msg(0, 0x90, 50, 100), Msg(10, 0x80, 50, 0)}))});
    MidiSong song;
    ASSERT_TRUE(Read(file, song));
    MidiChannelNotes notes;
    BuildMidiNotes(song, notes);
    // Note 64 is sent first and also ends first, yet 60 leads because both start at tick 0. Note
    // 50 is the lowest but starts at tick 20, so it comes last.
    ASSERT_EQ(notes[0].size(), 3u);
    EXPECT_EQ(notes[0][0].note, 60u);
    EXPECT_EQ(notes[0][1].note, 64u);
    EXPECT_EQ(notes[0][2].note, 50u);
}

TEST(MidiFileTest, HostileInputFailsQuickly) {
    const Bytes good = Smf(1, 96, {Track(Join({Tempo(0, 400000), Msg(5, 0x90, 60, 100), {0x00, 0xF0, 0x02, 1, 0xF7}}))});
    MidiSong song;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        test::LogCapture log;
        EXPECT_FALSE(Read(Bytes(good.begin(), good.begin() + cut), song)) << cut;
    }
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Bytes noise = Smf(uint16_t(i % 3), uint16_t(1 + i), {});
        noise[11] = uint8_t(1 + i % 4);  // a few tracks declared
        for (int k = 0; k < 300; ++k) noise.push_back(uint8_t(random()));
        // Half of the inputs get an empty track chunk after the 14-byte header, which takes the
        // reader past one valid track before it meets the noise. Either outcome is accepted; the
        // calls just have to return.
        if (i % 2) noise.insert(noise.begin() + 14, {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        test::LogCapture log;
        if (Read(noise, song)) {
            MidiChannelNotes notes;
            BuildMidiNotes(song, notes);
        }
    }
    // A megabyte of running status: read whole when it ends properly, refused
    // as a bad track when it does not.
    Bytes body = Msg(0, 0x90, 60, 100);
    while (body.size() < (1u << 20)) body.insert(body.end(), {0x00, 60, 100});
    ASSERT_TRUE(Read(Smf(0, 96, {Track(body)}), song));
    // The first message takes 4 bytes and each later one 3, so a body of 4 + 3k bytes divides down
    // to k + 1 notes, and End of Track adds one. The song was used by the reads above, so the
    // count also shows that a read replaces old events.
    EXPECT_EQ(song.events.size(), (body.size()) / 3 + 1);
    test::LogCapture log;
    EXPECT_FALSE(Read(Smf(0, 96, {Track(body, false)}), song));
    EXPECT_TRUE(log.contains(LogLevel::fail, kBadTrack));
}

}  // namespace
}  // namespace pex

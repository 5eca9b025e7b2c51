/*
 * Plays small songs through the MIDI player and compares what reaches a recording output, byte for
 * byte and to the nanosecond. The fixture puts the recorder in place before it creates the player
 * and gives both the same fake clock, so a message is stamped with the exact song time at which it
 * was sent. A test writes a song to a file, opens it, plays it, and takes the note-off sweep as
 * the mark of its end. To act in mid-song it sets a hold point before play(), waits until the
 * player stands there, and then moves the hold. The last test uses the player's own time source on
 * a frozen process clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "MidiTestUtil.hpp"
#include "TestUtil.hpp"
#include "audio/Midi.hpp"
#include "core/Clock.hpp"
#include "platform/midi/MidiOut.hpp"

namespace pex {
namespace {

using platform::midi::MidiRecorder;
using test::Bytes;
using test::Join;
using test::Msg;
using test::Smf;
using test::Tempo;
using test::Track;
using Message = MidiRecorder::Message;

constexpr int64_t kMs = 1000000;  // nanoseconds

// Song time that runs ahead instantly up to a hold point, and waits there
// until the hold moves or the player wakes it.
class FakeMidiTime final : public MidiTimeSource {
public:
    int64_t now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // With the hold at 700 ms and a deadline of 1000 ms, time goes to 700 and stays there. Once
    // the hold is lifted it goes to 1000, without real time being spent on the wait itself.
    void waitUntil(int64_t deadline) override {
        std::unique_lock lock(mutex_);
        // A wake that came before this call ends it at once and leaves the time as it was.
        if (!wake_) {
            if (deadline > hold_) {
                // The max keeps time from running backwards when the hold was set behind the
                // present time.
                now_ = std::max(now_, hold_);
                held_ = true;
                changed_.notify_all();
                // The hold is compared with this deadline again after each notice, so a hold moved
                // to a point still short of it leaves the player waiting.
                changed_.wait(lock, [&] { return wake_ || deadline <= hold_; });
                held_ = false;
            }
            // A wake leaves the time at the hold point. That is why a pause there can be checked
            // to the exact position.
            if (!wake_) now_ = std::max(now_, deadline);
        }
        // One wake ends one wait. Left set, it would cut the next one short as well.
        wake_ = false;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        wake_ = true;
        changed_.notify_all();
    }
    // Takes an absolute time on this clock, not a distance from now. The clock runs on from song
    // to song, so later plays add now() to it.
    void hold(int64_t at) {
        std::lock_guard lock(mutex_);
        hold_ = at;
        changed_.notify_all();
    }
    // Until the player waits at the hold point.
    bool waitHeld() {
        std::unique_lock lock(mutex_);
        // Gives false on a timeout, so callers assert on the result.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });  // only ends a hang
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 0;
    int64_t hold_ = INT64_MAX;
    bool held_ = false;
    // Kept until the next waitUntil() uses it up, so a wake sent while the player is busy is not
    // lost.
    bool wake_ = false;
};

// The mask drops the channel. A note-on with velocity 0 does not count as a note-off here.
bool IsNoteOff(const Message& m) { return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x80; }
// Matches controller 7 on any channel, whether the player sent it at the start or the song holds
// it. A test about the song's own volume events must therefore read the raw messages, not
// SongMessages().
bool IsVolume(const Message& m) { return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 7; }

// The messages of the song itself: no volume setup and no all-notes-off sweep.
std::vector<Message> SongMessages(const std::vector<Message>& all) {
    std::vector<Message> out;
    for (size_t i = 0; i < all.size(); ++i) {
        // The check below looks at the first and the last message of a sweep: 16 channels of 128
        // keys run from 80 00 to 8F 7F. The size test comes first so that i + 2047 stays inside
        // the list.
        if (IsVolume(all[i])) continue;
        // A sweep is 2048 note-offs in a row; skip it whole.
        if (IsNoteOff(all[i]) && all[i].bytes[1] == 0 && all[i].bytes[0] == 0x80 && i + 2048 <= all.size() &&
            all[i + 2047].bytes == Bytes{0x8F, 127, 0}) {
            // One less than the sweep's length, as the loop's own step passes the last message.
            i += 2047;
            continue;
        }
        out.push_back(all[i]);
    }
    return out;
}

// Counts sweeps by their closing message. A song with its own note-off for key 127 on the last
// channel, at velocity 0, would be counted too, so the songs here have none.
size_t Sweeps(const std::vector<Message>& all) {
    return size_t(std::count_if(all.begin(), all.end(), [](const Message& m) { return m.bytes == Bytes{0x8F, 127, 0}; }));
}

class MidiTest : public ::testing::Test {
protected:
    void SetUp() override {
        time_ = std::make_shared<FakeMidiTime>();
        // The recorder stamps messages with the player's own clock, which lets the tests compare
        // times for equality.
        recorder_ = std::make_shared<MidiRecorder>([t = time_] { return t->now(); });
        platform::midi::SetMidiOutput(recorder_);
        midi_.reset(CreateMidi(time_));
    }
    void TearDown() override {
        // The player goes first, while its output is still in place.
        midi_.reset();
        platform::midi::SetMidiOutput(nullptr);
    }
    String write(const Bytes& file) {
        const String path = dir_ / u"song.mid";
        // The stream is a temporary, so the file is closed at the end of the statement and
        // complete before open() reads it. A later load writes over the same file.
        std::ofstream(dir_.path() / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }
    bool load(const Bytes& file) { return midi_->open(write(file)); }
    // Until the song has ended and the player has paused itself.
    bool waitEnded(size_t sweeps = 1) {
        // Counted as the messages come, so each new message costs one look.
        size_t seen = 0, found = 0;
        // The counters live outside the predicate and carry on from call to call. Messages
        // recorded earlier count as well, so clear the recorder before playing again, or an old
        // sweep passes for the new end.
        return recorder_->waitFor([&](const std::vector<Message>& m) {
                   for (; seen < m.size(); ++seen) found += m[seen].bytes == Bytes{0x8F, 127, 0};
                   return found >= sweeps;
               }) &&
               midi_->isPaused();
    }

    test::TempDir dir_;
    std::shared_ptr<FakeMidiTime> time_;
    std::shared_ptr<MidiRecorder> recorder_;
    std::unique_ptr<IPexilMidi> midi_;
};

// 96 ticks a quarter: 500 ms at the default tempo.
const Bytes kFormatOne = Smf(1, 96,
                             {Track(Tempo(192, 250000)),
                              Track(Join({Msg(0, 0x90, 60, 100), Msg(96, 0x80, 60, 0), Msg(96, 0x90, 62, 100),
                                          Msg(96, 0x80, 62, 0)})),
                              Track(Join({Msg(192, 0xB1, 10, 64)}))});

TEST_F(MidiTest, PlaysEventsInOrderOnTimeAndPausesItselfAtTheEnd) {
    ASSERT_TRUE(load(kFormatOne));
    // Lengths and positions are in microseconds. The first 192 ticks take 1000 ms at the default
    // tempo, the last 96 take 250 ms at the new one, which makes 1250 ms.
    EXPECT_DOUBLE_EQ(midi_->length(), 1250000.0);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(waitEnded());
    const auto all = recorder_->messages();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), IsVolume), 16) << "the starting volume goes to every channel";
    // The tempo change stands in the first track but times the second one too. At 1000 ms two
    // tracks have an event, and the earlier track's comes first.
    const std::vector<std::pair<int64_t, Bytes>> expected = {
        {0, {0x90, 60, 100}}, {500, {0x80, 60, 0}}, {1000, {0x90, 62, 100}}, {1000, {0xB1, 10, 64}}, {1250, {0x80, 62, 0}}};
    auto song = SongMessages(all);
    ASSERT_EQ(song.size(), expected.size());
    for (size_t i = 0; i < song.size(); ++i) {
        EXPECT_EQ(song[i].time, expected[i].first * kMs) << i;
        EXPECT_EQ(song[i].bytes, expected[i].second) << i;
    }
    // The player rewinds when it pauses itself. isPlaying() is still true at this point, although
    // isPaused() was true as well.
    EXPECT_EQ(midi_->position(), 0.0);
    EXPECT_TRUE(midi_->isPlaying());

    // Played again from the start, at the starting tempo again.
    recorder_->clear();
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(waitEnded());
    song = SongMessages(recorder_->messages());
    ASSERT_EQ(song.size(), expected.size());
    // Only the span is compared, as the fake clock did not go back to zero. Had the faster tempo
    // stayed in force, the 288 ticks would take 750 ms.
    EXPECT_EQ(song.back().time - song.front().time, 1250 * kMs);
}

TEST_F(MidiTest, SpeedScalesTheClock) {
    for (double speed : {2.0, 0.5, 20.0}) {
        SCOPED_TRACE(speed);
        ASSERT_TRUE(load(Smf(0, 96, {Track(Join({Msg(0, 0x90, 60, 100), Msg(96, 0x80, 60, 0)}))})));
        midi_->setSpeed(speed);
        recorder_->clear();
        // The clock stands where the previous round ended, so times are taken from here.
        const int64_t start = time_->now();
        ASSERT_TRUE(midi_->play(false));
        ASSERT_TRUE(waitEnded());
        const auto song = SongMessages(recorder_->messages());
        ASSERT_EQ(song.size(), 2u);
        EXPECT_EQ(song[0].time, start);
        // 500 ms become 250 at speed 2 and 1000 at speed 0.5. Speed 20 is held to 10, which gives
        // 50.
        EXPECT_EQ(song[1].time - start, int64_t(500 * kMs / std::min(speed, 10.0)));
    }
}

TEST_F(MidiTest, PauseAndResumeStrikeSoundingNotesAgain) {
    ASSERT_TRUE(load(Smf(0, 96,
                         {Track(Join({Msg(0, 0x90, 60, 100), Msg(0, 0x90, 64, 90), Msg(48, 0xB0, 10, 30),
                                      Msg(48, 0x80, 64, 0), Msg(0, 0x90, 67, 80), Msg(192, 0x80, 60, 0),
                                      Msg(0, 0x80, 67, 0)}))})));
    // Set before play(), or the fake clock would run through the whole song at once. At 700 ms the
    // song is between its events at 500 and 1500 ms.
    time_->hold(700 * kMs);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(time_->waitHeld());
    ASSERT_TRUE(midi_->pause());
    EXPECT_TRUE(midi_->isPaused());
    EXPECT_DOUBLE_EQ(midi_->position(), 700000.0) << "paused in the rest, where the song stopped";
    EXPECT_EQ(Sweeps(recorder_->messages()), 1u) << "every note is released at the pause";

    // Drops the sweep of the pause, which waitEnded() would otherwise take for the end of the
    // song.
    recorder_->clear();
    time_->hold(INT64_MAX);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(waitEnded());
    // On resuming, the controller value comes first, then the two notes still held, with their own
    // velocities. Key 64 was released at 500 ms and stays silent. The clock stood still during the
    // pause, so the last 800 ms end at 1500.
    const std::vector<std::pair<int64_t, Bytes>> expected = {
        {700, {0xB0, 10, 30}}, {700, {0x90, 60, 100}}, {700, {0x90, 67, 80}}, {1500, {0x80, 60, 0}}, {1500, {0x80, 67, 0}}};
    const auto song = SongMessages(recorder_->messages());
    ASSERT_EQ(song.size(), expected.size());
    for (size_t i = 0; i < song.size(); ++i) {
        EXPECT_EQ(song[i].time, expected[i].first * kMs) << i;
        EXPECT_EQ(song[i].bytes, expected[i].second) << i;
    }
}

TEST_F(MidiTest, TransposeShiftsKeysAndReleasesTheKeysStruck) {
    ASSERT_TRUE(load(Smf(0, 96,
                         {Track(Join({Msg(0, 0xE0, 0, 0x50), Msg(0, 0x90, 69, 100), Msg(0, 0x99, 38, 100),
                                      Msg(96, 0x80, 69, 0), Msg(0, 0x89, 38, 0), Msg(0, 0x90, 72, 100),
                                      Msg(96, 0x80, 72, 0)}))})));
    // With +2, key 69 becomes 71 and 72 becomes 74. The drum note on status 0x99 keeps key 38, and
    // the pitch bend passes unchanged.
    midi_->setTranspose(2);
    time_->hold(600 * kMs);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(time_->waitHeld());
    // The release at 1000 ms must still name key 74. Worked out from the new transpose it would be
    // 69, and 74 would go on sounding.
    midi_->setTranspose(-3);  // while 74 sounds
    time_->hold(INT64_MAX);
    ASSERT_TRUE(waitEnded());
    const std::vector<Bytes> expected = {{0xE0, 0, 0x50}, {0x90, 71, 100}, {0x99, 38, 100}, {0x80, 71, 0},
                                         {0x89, 38, 0},   {0x90, 74, 100}, {0x80, 74, 0}};
    const auto song = SongMessages(recorder_->messages());
    ASSERT_EQ(song.size(), expected.size());
    for (size_t i = 0; i < song.size(); ++i) EXPECT_EQ(song[i].bytes, expected[i]) << i;

    // The transpose in force when play resumes applies to the notes struck again.
    recorder_->clear();
    time_->hold(time_->now() + 600 * kMs);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(time_->waitHeld());
    ASSERT_TRUE(midi_->pause());
    midi_->setTranspose(12);
    // Removes both the first strike and the sweep of the pause, so what follows comes from the
    // resumed play alone.
    recorder_->clear();
    ASSERT_TRUE(midi_->play(false));
    time_->hold(INT64_MAX);
    ASSERT_TRUE(waitEnded());
    const auto again = SongMessages(recorder_->messages());
    ASSERT_FALSE(again.empty());
    // Read from the end of the list, as a resume may send channel settings such as the pitch bend
    // before the notes. 72 + 12 gives 84.
    EXPECT_EQ(again[again.size() - 2].bytes, (Bytes{0x90, 84, 100}));
    EXPECT_EQ(again.back().bytes, (Bytes{0x80, 84, 0}));
}

// A transpose set during a rest applies to the next note; a note struck
// twice with a transpose between has each of its keys released by its own
// note-off, not left hanging until the end of the song.
TEST_F(MidiTest, TransposeChangesReachTheNextStrikeAndEveryKeyIsReleased) {
    struct Case {
        const char* name;
        Bytes song;
        // The first song rests from 500 to 3000 ms, so 1000 falls inside the rest. In the second,
        // 200 falls between the strikes at 0 and 500 ms.
        int64_t changeAt;  // ms, while the song waits
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"set during a rest",
         Smf(0, 96, {Track(Join({Msg(0, 0x90, 60, 100), Msg(96, 0x80, 60, 0), Msg(480, 0x90, 60, 100),
                                 Msg(96, 0x80, 60, 0)}))}),
         1000,
         {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 65, 100}, {0x80, 65, 0}}},
        {"one note struck twice",
         Smf(0, 96, {Track(Join({Msg(0, 0x90, 60, 100), Msg(96, 0x90, 60, 100), Msg(96, 0x80, 60, 0),
                                 Msg(96, 0x80, 60, 0)}))}),
         200,
         {{0x90, 60, 100}, {0x90, 65, 100}, {0x80, 60, 0}, {0x80, 65, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.song));
        // Both cases share one player, and the case before left the transpose at 5.
        midi_->setTranspose(0);
        recorder_->clear();
        time_->hold(time_->now() + c.changeAt * kMs);
        ASSERT_TRUE(midi_->play(false));
        ASSERT_TRUE(time_->waitHeld());
        midi_->setTranspose(5);
        time_->hold(INT64_MAX);
        ASSERT_TRUE(waitEnded());
        const auto song = SongMessages(recorder_->messages());
        ASSERT_EQ(song.size(), c.expected.size());
        // For the note struck twice, the releases come in the order of the strikes: 60 at 1000 ms,
        // then 65 at 1500 ms.
        for (size_t i = 0; i < song.size(); ++i) EXPECT_EQ(song[i].bytes, c.expected[i]) << i;
    }
}

TEST_F(MidiTest, ControlsAreClampedAndVolumeScalesChannelVolume) {
    ASSERT_TRUE(load(Smf(0, 96, {Track(Join({Msg(0, 0xB2, 7, 80), Msg(96, 0x90, 60, 100)}))})));
    midi_->setSpeed(20);
    EXPECT_EQ(midi_->speed(), 10.0);
    midi_->setSpeed(0);
    EXPECT_EQ(midi_->speed(), 0.1);
    midi_->setTranspose(-13);
    EXPECT_EQ(midi_->transpose(), -12.0);
    midi_->setTranspose(0);
    midi_->setSpeed(1);
    // Taking the change also clears it, so the second call finds nothing.
    EXPECT_TRUE(midi_->takeVolumeChange().has_value()) << "a new song starts with its volume to send";
    EXPECT_FALSE(midi_->takeVolumeChange().has_value());
    midi_->setVolume(2.0);
    // 2.0 is clamped to 1.0 before it is compared with the present volume, which is 1.0 already.
    EXPECT_EQ(midi_->volume(), 1.0);
    EXPECT_FALSE(midi_->takeVolumeChange().has_value()) << "the same value is no change";
    midi_->setVolume(0.5);
    ASSERT_TRUE(midi_->play(false));
    ASSERT_TRUE(waitEnded());
    const auto all = recorder_->messages();
    // Guards the indexing below: 16 starting volumes, then the song's own first event.
    ASSERT_GE(all.size(), 17u);
    // Half of a channel volume of 100 gives 50. The song's 80 becomes 40 by the same rule.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(all[size_t(c)].bytes, (Bytes{uint8_t(0xB0 + c), 7, 50})) << c;
    EXPECT_EQ(all[16].bytes, (Bytes{0xB2, 7, 40}));
}

TEST_F(MidiTest, SendRules) {
    EXPECT_TRUE(midi_->send({0x90, 60, 100}));
    EXPECT_TRUE(midi_->send({0xC0, 5}));
    // A system exclusive message may be longer than three bytes, while the four-byte note-on below
    // is refused.
    EXPECT_TRUE(midi_->send({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_FALSE(midi_->send({0x90, 60, 100, 1}));
    EXPECT_FALSE(midi_->send({}));
    const auto sent = recorder_->messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xC0, 5}));
    EXPECT_EQ(sent[2].bytes.size(), 6u);
    ASSERT_TRUE(load(kFormatOne));
    EXPECT_FALSE(midi_->send({0x90, 60, 100})) << "not while a song is loaded";
    // The device is opened once and kept, through the sends and the loading of a song.
    EXPECT_EQ(recorder_->openCount(), 1);
}

TEST_F(MidiTest, DeviceAndFileFailuresAreLogged) {
    {
        test::LogCapture log;
        recorder_->setDeviceCount(0);
        EXPECT_FALSE(load(kFormatOne));
        EXPECT_FALSE(midi_->send({0x90, 60, 100}));
        const auto lines = log.lines();
        // Both the load and the send fail for want of a device, yet the log holds one line.
        ASSERT_EQ(lines.size(), 1u) << "said once";
        EXPECT_EQ(lines[0].text, u"使用できる MIDI 出力デバイスがありません。");
        EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
        recorder_->setDeviceCount(1);
    }
    const std::vector<std::pair<uint32_t, const char16_t*>> codes = {
        {1, u"midiOutOpen Failed: MMSYSERR_ERROR"},
        {2, u"midiOutOpen Failed: 指定されたデバイス識別子は範囲外です。"},
        {4, u"midiOutOpen Failed: Midi デバイスは他のアプリケーションに使用されています。"},
        {7, u"midiOutOpen Failed: システムはメモリを割り当てられないか、またはロックできません。"},
        {11, u"midiOutOpen Failed: 指定されたポインタまたは構造体は無効です。"},
        {68, u"midiOutOpen Failed: Midi ポートが見つかりませんでした。"},
        {99, u"midiOutOpen Failed: 不明なエラー: 99"}};
    // A failed open is tried again at the next send; otherwise the later codes would never reach
    // the log. A code without a text of its own, such as 99, is shown as a number.
    for (const auto& [code, text] : codes) {
        // A fresh capture for each code, so a line from an earlier one cannot match.
        test::LogCapture log;
        recorder_->setOpenResult(code);
        EXPECT_FALSE(midi_->send({0x90, 60, 100}));
        EXPECT_TRUE(log.contains(LogLevel::fail, text)) << code;
    }
    // Opening the device works again from here, which leaves the missing file as the cause of the
    // failure below.
    recorder_->setOpenResult(0);
    test::LogCapture log;
    EXPECT_FALSE(midi_->open(dir_ / u"missing.mid"));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"MIDI ファイルのオープンに失敗しました。"));
    EXPECT_FALSE(midi_->play(false)) << "nothing loaded";
    EXPECT_FALSE(midi_->pause());
    EXPECT_FALSE(midi_->stop());
}

// On the system's clock: pausing, stopping and unloading during a rest cut
// its wait short instead of waiting for its end.
TEST(MidiRealTimeTest, PauseStopAndUnloadReturnDuringALongRest) {
    auto recorder = std::make_shared<MidiRecorder>();
    // The process's own output comes back however the test ends.
    struct RecorderOutput {
        // Declared before the player, so it is destroyed after it, even when an ASSERT leaves the
        // test early.
        explicit RecorderOutput(std::shared_ptr<MidiRecorder> r) { platform::midi::SetMidiOutput(std::move(r)); }
        ~RecorderOutput() { platform::midi::SetMidiOutput(nullptr); }
    } output(recorder);
    test::TempDir dir;
    // A rest of an hour (ten at speed 0.1): longer than any wait below.
    const Bytes file = Smf(0, 96, {Track(Join({Msg(0, 0x90, 60, 100), Msg(96 * 7200, 0x80, 60, 0)}))});
    std::ofstream(dir.path() / "rest.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::unique_ptr<IPexilMidi> midi(IPexilMidi::Create());
    ASSERT_TRUE(midi->open(dir / u"rest.mid"));
    const auto struck = [](const std::vector<Message>& m) {
        return std::count_if(m.begin(), m.end(), [](const Message& x) { return x.bytes == Bytes{0x90, 60, 100}; });
    };
    // The process's clock stands still, so the rest never ends by itself: a
    // call that waited for its end would not come back. Each call runs on a
    // thread of its own; the deadline only ends a hang, by moving the clock
    // past the rest and waking the player so that the call returns.
    const auto stillClock = std::make_shared<std::atomic<uint64_t>>(MonotonicNanoseconds());
    struct StillClock {
        explicit StillClock(std::shared_ptr<std::atomic<uint64_t>> now) {
            // The lambda holds its own share of the counter, which therefore lives as long as the
            // clock may read it.
            ClockSeam::SetCounter([now] { return now->load(); }, 1'000'000'000);
        }
        ~StillClock() { ClockSeam::Reset(); }
    } still(stillClock);
    const auto returnsDuringTheRest = [&](const std::function<void()>& call) {
        // Destroying this future waits for its thread, so a call that hangs has to be freed before
        // the lambda can return.
        auto returned = std::async(std::launch::async, call);
        if (returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
        *stillClock += uint64_t(100 * 3600) * 1'000'000'000;
        // Sets the speed to the value it has: the song is not altered, but the player looks at the
        // clock again.
        midi->setSpeed(midi->speed());
        returned.wait();
        return false;
    };
    constexpr int32_t kWaitMs = 60'000;
    for (double speed : {1.0, 0.1}) {
        SCOPED_TRACE(speed);
        midi->setSpeed(speed);
        recorder->clear();
        ASSERT_TRUE(midi->play(false));
        // Waits for the strike so that the pause falls inside the rest, not before the song has
        // begun.
        ASSERT_TRUE(recorder->waitFor([&](const std::vector<Message>& m) { return struck(m) >= 1; }, kWaitMs));
        EXPECT_TRUE(returnsDuringTheRest([&] { EXPECT_TRUE(midi->pause()); })) << "pause";
        ASSERT_TRUE(midi->play(false));
        // The recorder was not cleared after the pause, so the strike at the start and the one on
        // resuming make two.
        ASSERT_TRUE(recorder->waitFor([&](const std::vector<Message>& m) { return struck(m) >= 2; }, kWaitMs))
            << "the sounding note is struck again";
        EXPECT_TRUE(returnsDuringTheRest([&] { EXPECT_TRUE(midi->stop()); })) << "stop";
        EXPECT_EQ(midi->position(), 0.0);
    }
    // The speed is still 0.1 here, so close() meets the longest rest.
    ASSERT_TRUE(midi->play(false));
    EXPECT_TRUE(returnsDuringTheRest([&] { midi->close(); })) << "close";
    EXPECT_FALSE(midi->isPlaying());
}

}  // namespace
}  // namespace pex

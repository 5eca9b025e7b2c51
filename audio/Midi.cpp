/*
 * Plays a MIDI song to an output port from a thread of its own. open() parses the file, play()
 * starts the thread or resumes it, and run() walks the events, adding up their song time and
 * waiting on a clock before it sends one. The callers and the thread share state under mutex_ and
 * meet through changed_: pause() waits until the thread is suspended, a resume hands it a permit.
 * After a pause the thread goes back to the first event and replays quietly up to position_, so
 * that instruments and controllers are right before held notes sound again. unload() must join the
 * thread before the song is replaced.
 */
#include "audio/Midi.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/BinaryReader.hpp"
#include "core/Clock.hpp"
#include "core/Logger.hpp"
#include "core/OnceIds.hpp"
#include "platform/midi/MidiOut.hpp"

namespace pex {

namespace {

using platform::midi::MidiOutPort;

constexpr int32_t kDrumChannel = 9;  // General MIDI percussion: keys are instruments, not pitches
// Stands in until the song sets a channel's volume itself: at a volume of 0.5 such a channel is
// sent 50.
constexpr uint8_t kDefaultChannelVolume = 100;

// Real time with a sleep that can be cut short. wake_ is remembered, so a wake that comes just
// before the sleep is not lost.
class SystemTime final : public MidiTimeSource {
public:
    int64_t now() override { return int64_t(MonotonicNanoseconds()); }
    // May return before the deadline, so the caller has to look at the time again.
    void waitUntil(int64_t deadline) override {
        std::unique_lock lock(mutex_);
        const int64_t wait = deadline - now();
        if (wait > 0) woken_.wait_for(lock, std::chrono::nanoseconds(wait), [&] { return wake_; });
        // Cleared even if the deadline had passed, so one wake shortens one wait.
        wake_ = false;
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            wake_ = true;
        }
        woken_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;
};

// Song time in nanoseconds: real time scaled by the speed while it runs.
class MidiClock {
public:
    int64_t read(int64_t now) {
        std::lock_guard lock(mutex_);
        return readLocked(now);
    }
    void setSpeed(double speed, int64_t now) {
        std::lock_guard lock(mutex_);
        // Books the time so far at the old speed first. Two seconds at 1.0 followed by one at 2.0
        // read as four seconds of song.
        readLocked(now);
        speed_ = speed;
    }
    // Running from `accumulated` on, unpaused.
    void start(int64_t accumulated, int64_t now) {
        std::lock_guard lock(mutex_);
        accumulated_ = accumulated;
        last_ = now;
        running_ = true;
        paused_ = false;
    }
    void pause(int64_t now) {
        std::lock_guard lock(mutex_);
        // Brings the sum up to this moment; from here on readLocked() returns it unchanged.
        readLocked(now);
        paused_ = true;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        accumulated_ = 0;
        running_ = false;
        paused_ = true;
    }

private:
    // Needs mutex_ held. Adds the real time since the last reading, scaled: 1,000,000 ns at speed
    // 1.5 add 1,500,000. A paused clock does not move last_, so it has to go on through start(),
    // which sets it anew.
    int64_t readLocked(int64_t now) {
        if (!running_) return 0;
        if (paused_) return accumulated_;
        accumulated_ += int64_t(double(now - last_) * speed_);
        last_ = now;
        return accumulated_;
    }

    std::mutex mutex_;
    double speed_ = 1.0;
    int64_t last_ = 0;
    int64_t accumulated_ = 0;
    bool running_ = false;
    bool paused_ = false;
};

// Puts the status in the lowest byte, as a short MIDI message needs: 0x90, 60, 100 give 0x643C90.
uint32_t Pack(uint8_t status, uint8_t d1, uint8_t d2) { return status | (uint32_t(d1) << 8) | (uint32_t(d2) << 16); }

class CMidi final : public IPexilMidi {
public:
    explicit CMidi(std::shared_ptr<MidiTimeSource> time) : time_(std::move(time)) {}
    ~CMidi() override {
        // Without an open device no song can have been loaded and no thread started, so there is
        // nothing to end.
        if (deviceOpen_) close();
    }

    bool open(const String& path) override {
        // Ends the playback thread first, which makes it possible to replace song_ and notes_
        // below without the lock.
        unload();
        if (!openDevice()) return false;
        BinaryReader reader(path);
        if (!reader.isOpened()) {
            Logger::WriteLiteral(LogLevel::fail, u"MIDI ファイルのオープンに失敗しました。");
            return false;
        }
        const ByteArray bytes = reader.readAll();
        MidiSong song;
        // Parsed into a local song, so a broken file leaves the component unloaded and empty.
        if (!ReadMidiFile(bytes.data(), size_t(bytes.size()), song)) return false;
        song_ = std::move(song);
        length_ = BuildMidiNotes(song_, notes_);
        std::lock_guard lock(mutex_);
        loaded_ = true;
        tempo_ = kMidiDefaultTempo;
        volume_ = 1.0;
        speed_ = 1.0;
        // Makes the thread send the volume to the 16 channels before the first event.
        volumeChanged_ = true;
        transpose_ = 0.0;
        position_ = 0.0;
        return true;
    }

    // Starts a loaded song or resumes a paused one; a song already sounding gives false. A song
    // that reached its end counts as paused with its thread still there, so playing it again takes
    // the resume path.
    bool play(bool loop) override {
        std::unique_lock lock(mutex_);
        if (playing_) {
            if (!paused_) return false;
            paused_ = false;
            // The -1 replaces a loop command left from before, so a looping song resumed without
            // loop stops at its end.
            command_ = loop ? 2 : -1;
            resumePermit_ = true;
            changed_.notify_all();
            // Until the thread takes the permit; it may well be suspended again by then (a short song).
            changed_.wait(lock, [&] { return !resumePermit_; });
            return true;
        }
        if (!loaded_) return false;
        // Set before the thread starts, because run() leaves as soon as it sees playing_ false.
        playing_ = true;
        paused_ = false;
        command_ = loop ? 2 : 1;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            playing_ = false;
        }
        return playing_;
    }

    bool pause() override {
        std::unique_lock lock(mutex_);
        if (!playing_) return false;
        // Returns after the thread has suspended itself, so by then the notes are off and
        // position_ is final. If it was suspended already, the wait ends at once.
        paused_ = true;
        time_->wake();
        changed_.wait(lock, [&] { return suspended_; });
        return true;
    }

    bool stop() override {
        // The position is reset after the thread has stopped, since pausing still adds the last
        // stretch to it. The song stays loaded, and play() starts it from the beginning.
        if (!pause()) return false;
        std::lock_guard lock(mutex_);
        position_ = 0.0;
        return true;
    }

    void close() override {
        // Must come before the port is dropped, because unload() sends note-offs through it.
        unload();
        port_.reset();
        deviceOpen_ = false;
    }

    bool isPlaying() override {
        std::lock_guard lock(mutex_);
        return playing_;
    }
    double ticksToMicroseconds(uint32_t ticks) override {
        // Uses the tempo of the moment, which tempo events in the song change; the same ticks can
        // give different times at different places.
        return MidiTicksToMicroseconds(tempo_.load(), ticks, song_.division);
    }
    // Hands out a change once. The playback thread uses it to send channel volumes, so a change
    // taken by another caller does not reach the port this way.
    Optional<double> takeVolumeChange() override {
        std::lock_guard lock(mutex_);
        if (!volumeChanged_) return none;
        volumeChanged_ = false;
        return volume_;
    }
    void setVolume(double volume) override {
        // NaN would pass through the clamp unchanged, so it is refused here, as in the other
        // setters.
        if (std::isnan(volume)) return;
        std::lock_guard lock(mutex_);
        volume = std::clamp(volume, 0.0, 1.0);
        if (volume != volume_) {
            volume_ = volume;
            volumeChanged_ = true;
        }
    }
    double volume() override {
        std::lock_guard lock(mutex_);
        return volume_;
    }
    void setSpeed(double speed) override {
        if (std::isnan(speed)) return;
        {
            std::lock_guard lock(mutex_);
            // The lower limit keeps waitFor() from dividing by zero.
            speed_ = std::clamp(speed, 0.1, 10.0);
        }
        time_->wake();  // a sleeping thread works out its wait again
    }
    double speed() override {
        std::lock_guard lock(mutex_);
        return speed_;
    }
    void setTranspose(double semitones) override {
        if (std::isnan(semitones)) return;
        std::lock_guard lock(mutex_);
        // Kept as given and rounded to whole semitones by the thread: 1.5 shifts by 2. Notes
        // already sounding are still released on the key they were struck on.
        transpose_ = std::clamp(semitones, -12.0, 12.0);
    }
    double transpose() override {
        std::lock_guard lock(mutex_);
        return transpose_;
    }
    double length() override { return length_; }
    double position() override {
        std::lock_guard lock(mutex_);
        return position_;
    }
    // Runs on between events, while position_ moves when an event is reached or the song is
    // paused. The clock counts nanoseconds, the result is in microseconds.
    double elapsed() override { return double(clock_.read(time_->now())) / 1000.0; }
    void setPosition(double microseconds) override {
        if (!std::isfinite(microseconds)) return;
        std::lock_guard lock(mutex_);
        // Catch-up takes this as its target, so a paused song continues from here when resumed.
        position_ = microseconds;
    }
    bool isPaused() override {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    const MidiChannelNotes& notes() override { return notes_; }

    // Sends a raw message outside a song; it is refused while one is loaded. The device is opened
    // if needed.
    bool send(const Array<uint8_t>& message) override {
        if (!openDevice()) return false;
        if (loaded_ || message.empty()) return false;
        // System exclusive data has any length and goes out whole; other messages must fit into
        // three bytes.
        if (message[0] == 0xF0) return port_->longMessage(message.data(), message.size()) == platform::midi::kMidiOk;
        if (message.size() > 3) return false;
        uint32_t packed = 0;
        // First byte lowest, as in Pack(): 0xC0, 5 become 0x05C0.
        for (size_t i = 0; i < message.size(); ++i) packed |= uint32_t(message[i]) << (8 * i);
        return port_->shortMessage(packed) == platform::midi::kMidiOk;
    }

private:
    // The port stays open from song to song until close(), so repeated calls cost nothing.
    bool openDevice() {
        if (deviceOpen_) return true;
        auto output = platform::midi::ProcessMidiOutput();
        if (output->deviceCount() == 0) {
            // Logged once, since opening and sending both come through here and would repeat it.
            Logger::WriteOnce(LogLevel::fail, kOnceMidiNoDevice, u"使用できる MIDI 出力デバイスがありません。");
            return false;
        }
        std::shared_ptr<MidiOutPort> port;
        const uint32_t result = output->open(port);
        if (result != platform::midi::kMidiOk || !port) {
            Logger::Write(LogLevel::fail, u"midiOutOpen Failed: " + OpenErrorText(result));
            return false;
        }
        port_ = std::move(port);
        deviceOpen_ = true;
        return true;
    }

    static String OpenErrorText(uint32_t code) {
        switch (code) {
        case platform::midi::kMidiError: return u"MMSYSERR_ERROR";
        case platform::midi::kMidiBadDeviceId: return u"指定されたデバイス識別子は範囲外です。";
        case platform::midi::kMidiAllocated: return u"Midi デバイスは他のアプリケーションに使用されています。";
        case platform::midi::kMidiNoMemory: return u"システムはメモリを割り当てられないか、またはロックできません。";
        case platform::midi::kMidiInvalidParam: return u"指定されたポインタまたは構造体は無効です。";
        case platform::midi::kMidiNoDevice: return u"Midi ポートが見つかりませんでした。";
        default: return u"不明なエラー: " + ToString16(code);
        }
    }

    static String ToString16(uint32_t v) {
        const std::string digits = std::to_string(v);
        // Decimal digits are plain ASCII, so widening them one by one is enough.
        return String(digits.begin(), digits.end());
    }

    // Covers 16 * 128 = 2048 keys instead of tracking which ones sound, so transposed notes are
    // caught too.
    void allNotesOff() {
        for (uint8_t channel = 0; channel < 16; ++channel)
            for (uint8_t note = 0; note < 128; ++note) port_->shortMessage(Pack(0x80 | channel, note, 0));
    }

    // Ends the thread and resets the song's state. It must be called without mutex_, because the
    // thread needs that lock to finish.
    void unload() {
        bool wasPlaying;
        {
            std::lock_guard lock(mutex_);
            wasPlaying = playing_;
            if (paused_) {
                paused_ = false;
                // Lets a suspended thread out. suspend() then returns playing_, false by that
                // time, and run() ends instead of resuming.
                resumePermit_ = true;
            }
            playing_ = false;
        }
        changed_.notify_all();
        if (wasPlaying) {
            // For a thread asleep in waitUntil(), which the notification above does not reach.
            time_->wake();
            // The song can be cleared after this and not before: run() reads its events without a
            // lock.
            thread_.join();
            allNotesOff();
        }
        std::lock_guard lock(mutex_);
        song_ = MidiSong();
        volume_ = 1.0;
        speed_ = 1.0;
        position_ = 0.0;
        length_ = 0.0;
        for (auto& channel : notes_) channel.clear();
        transpose_ = 0.0;
        loaded_ = false;
        paused_ = false;
        suspended_ = false;
        resumePermit_ = false;
        command_ = 0;
    }

    // The playback thread's own state.
    struct Player {
        // The song's own controller values, unscaled, so that a later volume change is worked out
        // from them and not from a rounded result.
        std::array<uint8_t, 16> channelVolume;
        std::array<std::array<uint8_t, 128>, 16> held{};     // velocities seen during catch-up
        // The keys each song note has struck and not yet released, oldest
        // first (-1 for a strike that sent nothing): a transpose between two
        // strikes of one note gives each of its note-offs its own key.
        std::array<std::array<std::vector<int16_t>, 128>, 16> struck;
        double volumeScale = 1.0;
        double songTime = 0.0;
        double lastPlayed = 0.0;  // song time the position last moved to
        bool catchUp = false;
        // Keeps the delta from being added twice when a wait is cut short and the same event comes
        // round again.
        bool timed = false;  // the current event's delta is counted
        // Means not started yet; being past any event count, it sends run() into its start branch
        // first.
        size_t current = SIZE_MAX;
        // The speed last given to clock_, so that the clock is touched only on a change.
        double clockSpeed = 1.0;

        Player() {
            channelVolume.fill(kDefaultChannelVolume);
            forgetStruck();
        }
        void forgetStruck() {
            for (auto& channel : struck)
                for (auto& keys : channel) keys.clear();
        }
    };

    // Suspends the thread until a resume permit (true) or an unload (false).
    bool suspend() {
        std::unique_lock lock(mutex_);
        // Tells pause() that the thread has come to rest.
        suspended_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return resumePermit_ || !playing_; });
        // Using up the permit is what play() waits for, hence the second notification.
        resumePermit_ = false;
        suspended_ = false;
        changed_.notify_all();
        return playing_;
    }

    // Back to the first event, replaying quietly up to the position.
    void restart(Player& p) {
        p.catchUp = true;
        for (auto& channel : p.held) channel.fill(0);
        p.current = 0;
        p.timed = false;
        p.songTime = 0.0;
        p.lastPlayed = 0.0;
        // Tempo events are replayed from the start, so times must begin at the default tempo
        // again.
        tempo_ = kMidiDefaultTempo;
    }

    // Waits until the song time of the current event; false when a pause or
    // an unload cuts the wait short.
    bool waitFor(Player& p) {
        // Loops because a sleep can end early: a wake may mean a pause, an unload or a new speed.
        for (;;) {
            double speed;
            {
                std::lock_guard lock(mutex_);
                if (!playing_ || paused_) return false;
                speed = speed_;
            }
            const int64_t now = time_->now();
            if (speed != p.clockSpeed) {
                clock_.setSpeed(speed, now);
                p.clockSpeed = speed;
            }
            // With an event at 1,500,000 us and the clock at 1,000,000,000 ns, 500,000,000 ns
            // remain; at speed 2 that is a sleep of 250,000,000 ns.
            const double remaining = p.songTime * 1000.0 - double(clock_.read(now));  // ns of song time
            if (remaining < 1.0) return true;
            // Long rests of hostile files are waited in hours, never past the clock's range.
            time_->waitUntil(now + int64_t(std::min(std::ceil(remaining / speed), 3.6e12)));
        }
    }

    // Sends a note message with the transpose applied and keeps the strikes in step, so that an
    // off finds the key its on used.
    void sendNote(Player& p, uint8_t status, uint8_t note, uint8_t velocity, int32_t shift) {
        const uint8_t channel = status & 0x0F;
        // Data bytes from a file can exceed 127 and would index past the tables.
        if (note >= 128) return;
        // A note-on with velocity 0 is a note-off in MIDI.
        const bool on = (status & 0xF0) == 0x90 && velocity > 0;
        int32_t key = channel == kDrumChannel ? note : note + shift;
        std::vector<int16_t>& struck = p.struck[channel][note];
        if ((status & 0xF0) == 0xA0) {
            // Aftertouch presses the key struck last.
            if (!struck.empty() && struck.back() >= 0) key = struck.back();
        } else if (on) {
            struck.push_back(int16_t(key >= 0 && key < 128 ? key : -1));
        } else if (!struck.empty()) {
            // A note-off releases the oldest strike of its note.
            key = struck.front();
            // Note 60 struck at shift 0 and again at shift 2 leaves 60, 62 in the list: the first
            // off releases 60, the second 62.
            struck.erase(struck.begin());
        }
        // A key shifted out of range is not sent. Its strike was stored as -1, so the matching off
        // sends nothing either.
        if (key >= 0 && key < 128) port_->shortMessage(Pack(status, uint8_t(key), velocity));
    }

    // Sends one event or takes note of it. In catch-up the note-ons and note-offs are merely
    // recorded, while programs, controllers and the like still go out, so the device is in the
    // right state at the position.
    void playEvent(Player& p, const MidiEvent& e, int32_t shift) {
        const uint8_t kind = e.status & 0xF0;
        const uint8_t channel = e.status & 0x0F;
        if (e.status == 0xFF) {
            // The new tempo counts for the deltas of the events that follow.
            if (e.metaType == 0x51) tempo_ = MidiTempoOf(song_, e);
        } else if (e.status == 0xF0 || e.status == 0xF7) {
            if (e.dataLength > 0) port_->longMessage(song_.payload(e), e.dataLength);
        } else if (e.status < 0x80) {
            // nothing to send
        } else if (kind == 0xB0 && e.data1 == 7) {
            p.channelVolume[channel] = e.data2;
            // Scaled by the player's volume: a controller value of 100 at 0.5 is sent as 50.
            port_->shortMessage(Pack(e.status, 7, uint8_t(int(e.data2 * p.volumeScale))));
        } else if (p.catchUp && (kind == 0x80 || kind == 0x90)) {
            // Ends up holding the velocity of notes still down at the position; an off, or an on
            // with velocity 0, clears it.
            if (e.data1 < 128) p.held[channel][e.data1] = kind == 0x90 ? e.data2 : 0;
        } else if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
            sendNote(p, e.status, e.data1, e.data2, shift);
        } else {
            port_->shortMessage(Pack(e.status, e.data1, e.data2));
        }
    }

    // The playback thread. It goes on until playing_ is false; a song that ends suspends it, ready
    // to be played again.
    void run() {
        Player p;
        const size_t count = song_.events.size();
        p.clockSpeed = speed();
        clock_.setSpeed(p.clockSpeed, time_->now());
        clock_.start(0, time_->now());
        for (;;) {
            int32_t command;
            {
                std::lock_guard lock(mutex_);
                if (!playing_) break;
                command = command_;
            }
            // True both before the first event and after the last one.
            if (p.current >= count) {
                // Start over when asked (a looping song with no length would only spin).
                if (command > 0 && count > 0 && (p.current == SIZE_MAX || length_ > 0.0)) {
                    restart(p);
                    // A start or a new loop pass begins at 0, so there is nothing to catch up
                    // with.
                    p.catchUp = false;
                    setPositionFromThread(0.0);
                    clock_.start(0, time_->now());
                } else {
                    p.songTime = 0.0;
                    clock_.stop();
                    {
                        std::lock_guard lock(mutex_);
                        position_ = 0.0;
                        // Marks the finished song as paused, so the next play() resumes this
                        // thread instead of starting another.
                        paused_ = true;
                    }
                    allNotesOff();
                    // The keys were released just now, so old strikes must not be matched with
                    // later note-offs.
                    p.forgetStruck();
                    if (!suspend()) break;
                    // Catch-up stays on here, because setPosition() may have moved the position
                    // while the thread was suspended.
                    restart(p);
                    clock_.start(0, time_->now());
                }
                std::lock_guard lock(mutex_);
                // Play once and resume are used up here, so the next end of the song suspends. The
                // loop command 2 stays in force.
                if (command_ == 1 || command_ == -1) command_ = 0;
                continue;
            }
            if (isPaused()) {
                const int64_t now = time_->now();
                clock_.pause(now);
                // During catch-up position_ is the target still to be reached and must stay as it
                // is.
                if (!p.catchUp) {
                    // Paused in a rest: the position is where the song stopped, short of the next event.
                    const double reached = std::clamp(double(clock_.read(now)) / 1000.0, p.lastPlayed, p.songTime);
                    std::lock_guard lock(mutex_);
                    // With the last event at 1,000,000 us, the next at 2,000,000 and the clock at
                    // 1,400,000, the position moves on by 400,000.
                    position_ += reached - p.lastPlayed;
                }
                allNotesOff();
                p.forgetStruck();
                if (!suspend()) break;
                // Goes through the song again from the first event; endCatchUp() restarts the
                // clock when the position is reached.
                restart(p);
                continue;
            }
            const MidiEvent& e = song_.events[p.current];
            if (e.deltaTicks != 0 && !p.timed) {
                p.songTime += ticksToMicroseconds(e.deltaTicks);
                p.timed = true;
            }
            // Catch-up ends at the position: before the first event past it, or after the last one on it.
            if (p.catchUp && p.songTime > positionNow()) endCatchUp(p, int32_t(std::lround(transpose())));
            if (!p.catchUp) {
                // Cut short by a pause or an unload: the top of the loop deals with it, and the
                // event is still the current one.
                if (!waitFor(p)) continue;
                std::lock_guard lock(mutex_);
                // Advances by the distance since lastPlayed. After a catch-up to 1.0 s, an event
                // at 1.2 s adds 0.2 s.
                position_ += p.songTime - p.lastPlayed;
                p.lastPlayed = p.songTime;
            }
            // A transpose set during the wait applies to this event.
            const int32_t shift = int32_t(std::lround(transpose()));

            // Handled ahead of the event, so a note sent next already sounds at the new volume.
            if (auto v = takeVolumeChange()) {
                p.volumeScale = *v;
                for (uint8_t channel = 0; channel < 16; ++channel)
                    port_->shortMessage(
                        Pack(0xB0 | channel, 7, uint8_t(int(p.channelVolume[channel] * p.volumeScale))));
            }
            playEvent(p, e, shift);
            if (p.catchUp && p.songTime >= positionNow()) endCatchUp(p, shift);
            ++p.current;
            // The next event's delta has not been counted yet.
            p.timed = false;
        }
        clock_.stop();
    }

    void setPositionFromThread(double position) {
        std::lock_guard lock(mutex_);
        position_ = position;
    }

    double positionNow() {
        std::lock_guard lock(mutex_);
        return position_;
    }

    // The held notes sound again and the clock runs on from the position.
    void endCatchUp(Player& p, int32_t shift) {
        // Struck through sendNote() with the present transpose, so their later note-offs find the
        // right keys.
        for (uint8_t channel = 0; channel < 16; ++channel)
            for (uint8_t note = 0; note < 128; ++note)
                if (p.held[channel][note] > 0) sendNote(p, 0x90 | channel, note, p.held[channel][note], shift);
        p.catchUp = false;
        const double position = positionNow();
        p.lastPlayed = position;
        // Clamped because a position can be any finite number, and converting one outside the
        // 64-bit range is undefined.
        clock_.start(int64_t(std::clamp(position * 1000.0, -9.0e18, 9.0e18)), time_->now());
    }

    std::shared_ptr<MidiTimeSource> time_;
    std::shared_ptr<MidiOutPort> port_;
    bool deviceOpen_ = false;
    // Changed when no playback thread exists, which is why run() reads it without a lock.
    MidiSong song_;
    MidiChannelNotes notes_;
    double length_ = 0.0;
    // Atomic because the thread writes it while ticksToMicroseconds() may read it from elsewhere
    // without mutex_.
    std::atomic<uint32_t> tempo_{kMidiDefaultTempo};
    MidiClock clock_;
    std::thread thread_;

    // Shared with the playback thread.
    std::mutex mutex_;
    // Serves both directions, callers waiting for the thread and the thread waiting for them, so
    // it is signalled with notify_all.
    std::condition_variable changed_;
    bool loaded_ = false;
    bool playing_ = false;
    bool paused_ = false;
    bool suspended_ = false;
    // Given by play() or unload() and taken back by the thread in suspend().
    bool resumePermit_ = false;
    int32_t command_ = 0;  // 1 play once, 2 loop, -1 resume without loop, 0 none
    double volume_ = 1.0;
    double speed_ = 1.0;
    double transpose_ = 0.0;
    double position_ = 0.0;
    bool volumeChanged_ = false;
};

}  // namespace

std::shared_ptr<MidiTimeSource> SystemMidiTime() { return std::make_shared<SystemTime>(); }

// The time source is passed in, so playback can run on a clock other than the system's. The caller
// owns the returned object.
IPexilMidi* CreateMidi(std::shared_ptr<MidiTimeSource> time) { return new CMidi(std::move(time)); }

IPexilMidi* IPexilMidi::Create() { return CreateMidi(SystemMidiTime()); }

}  // namespace pex

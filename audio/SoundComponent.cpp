/*
 * Plays sounds through XAudio2, giving each sound one long-lived streaming voice and up to 20
 * short voices that play the whole wave once. Play, pause and stop calls store a request in the
 * sound's record; a small state machine then carries it out, stepped once by the call itself and
 * afterwards about every 20 ms by a background thread. The streaming voice pulls its audio through
 * a callback on the engine's own thread, directly from the wave or through a time stretcher. The
 * component's mutex guards the sound table and the records; the callback never takes it and shares
 * state through atomics and a mutex per stream.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/Sound.hpp"
#include "audio/SoundTouch.hpp"
#include "core/CharacterSet.hpp"
#include "core/Clock.hpp"
#include "core/Internet.hpp"
#include "core/Logger.hpp"
#include "core/MessageBox.hpp"
#include "core/OnceIds.hpp"
#include "core/Profiler.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/x3d/X3D.hpp"

namespace pex {

namespace au = platform::audio;
namespace x3d = platform::x3d;

namespace {

// XAudio2's own limits on a voice's frequency ratio, ten octaves either way. The lower one is also
// the slowest speed of both streaming and one-shot voices.
constexpr double kMinSpeed = 1.0 / 1024.0;
constexpr double kMaxSpeed = 1024.0;
// Counted per sound, not for the whole component. Starting one more cuts off the oldest.
constexpr size_t kMaxOneShots = 20;
// Metres per second, so emitter and listener velocities must use the same unit for the Doppler
// factor to come out right.
constexpr float kSpeedOfSound = 343.5f;
// Where the 2.7 failure sends the user for the runtime.
constexpr char16_t kRuntimeDownloadUrl[] = u"https://www.microsoft.com/download/details.aspx?id=35";

// Process-wide switches behind the SoundSeam functions. Create() and init() copy what they need
// under the mutex, so a later change leaves an existing component as it is; soundTouch is the
// exception, read for each new sound.
struct Seams {
    std::mutex mutex;
    bool force27 = false;
    bool create = true, x3dInitialize = true, x3dCalculate = true;
    bool engine27Fails = false;
    IPexilSoundTouch* soundTouch = nullptr;
    bool updateThread = true;
};
Seams& GetSeams() {
    static Seams s;
    return s;
}

// A running engine's instance wins, even if it is null; the seam's pointer counts only when there
// is no engine.
IPexilSoundTouch* SoundTouchForStretchers() {
    if (g_engine) return PexilEngine::GetSoundTouch();
    std::lock_guard lock(GetSeams().mutex);
    return GetSeams().soundTouch;
}

// A millisecond stopwatch over the tick clock.
struct FadeClock {
    int32_t startTime = 0;
    int32_t accumulated = 0;
    bool running = false;
    bool halted = true;
    void reset() { accumulated = 0, running = false, halted = true; }
    void start() { accumulated = 0, startTime = int32_t(TickMilliseconds()), running = true, halted = false; }
    int32_t elapsed() const {
        if (!running) return 0;
        if (halted) return accumulated;
        // Unsigned arithmetic keeps the difference right when the tick counter wraps: a start at
        // 0xFFFFFFF0 and a reading of 0x10 give 32 ms.
        return int32_t(uint32_t(TickMilliseconds()) + uint32_t(accumulated) - uint32_t(startTime));
    }
};

// Both formats take 4 bytes a frame: one 32-bit float for a 3D sound, two 16-bit samples
// otherwise. The stream relies on this when it converts between frames and bytes with a plain
// factor of 4.
au::WaveFormat FormatOf(const Wave& wave, bool is3D) {
    const uint32_t rate = wave.samplingRate();
    if (is3D) return {au::kFormatFloat, 1, rate, rate * 4, 4, 32};
    return {au::kFormatPcm, 2, rate, rate * 4, 4, 16};
}

// ---- one-shot voices ----

class OneShotVoice {
public:
    OneShotVoice() = default;
    ~OneShotVoice() { destroy(); }
    OneShotVoice(const OneShotVoice&) = delete;
    OneShotVoice& operator=(const OneShotVoice&) = delete;

    // Takes over the voice, which destroy() later ends. maxRatio must be the limit the voice was
    // created with, because setSpeed() clamps to it.
    void attach(au::SourceVoice* voice, double maxRatio) { voice_ = voice, maxRatio_ = maxRatio; }
    bool submit(const au::Buffer& buffer) {
        running_ = false;
        if (!voice_ || voice_->SubmitSourceBuffer(&buffer) != au::kOk) {
            Logger::WriteLiteral(LogLevel::fail, u"Sound: SubmitSourceBuffer failed");
            return false;
        }
        return true;
    }
    // False means either a failure or that the voice was already running, so it is no error test.
    // A voice whose queue has drained counts as not running and is started again.
    bool start() {
        if (!voice_) return false;
        if (!isQueued()) running_ = false;
        if (running_) return false;
        if (voice_->Start(0) != au::kOk) {
            Logger::WriteLiteral(LogLevel::fail, u"Sound: Start failed");
            return false;
        }
        running_ = true;
        return true;
    }
    void stop() {
        running_ = false;
        if (voice_) voice_->Stop(0);
    }
    // XAudio2 counts the buffer being played as queued, so this turns false only once the wave has
    // finished. A stopped voice keeps its buffer, which is why paused one-shots are not swept away
    // as finished.
    bool isQueued() const {
        if (!voice_) return false;
        au::VoiceState s;
        voice_->GetState(&s);
        return s.buffersQueued > 0;
    }
    // ratio_ begins at 1.0, the ratio of a new voice, so only real changes reach XAudio2.
    // setVolume() does the same with full volume.
    void setSpeed(double r) {
        r = std::clamp(r, minRatio_, maxRatio_);
        if (r != ratio_ && voice_) {
            ratio_ = r;
            voice_->SetFrequencyRatio(float(r));
        }
    }
    void setVolume(const SoundVolume& v) {
        const double l = std::clamp(v.left, 0.0, 1.0), r = std::clamp(v.right, 0.0, 1.0);
        if ((l != left_ || r != right_) && voice_) {
            left_ = l, right_ = r;
            const float volumes[2] = {float(l), float(r)};
            voice_->SetChannelVolumes(2, volumes);
        }
    }
    au::SourceVoice* voice() const { return voice_; }
    // Clearing the pointer makes a second call harmless, such as the destructor's after an
    // explicit destroy.
    void destroy() {
        if (voice_) voice_->DestroyVoice();
        voice_ = nullptr;
    }

private:
    double left_ = 1.0, right_ = 1.0;
    double ratio_ = 1.0;
    double minRatio_ = kMinSpeed, maxRatio_ = 2.0;
    au::SourceVoice* voice_ = nullptr;
    bool running_ = false;
};

// ---- the stream: the streaming voice's callback and play state ----

struct SoundStream final : au::VoiceCallback {
    // Both pointers lead to members of the SoundData that holds this stream, so a record must stay
    // at one address for its whole life.
    Wave* wave = nullptr;
    // A ring of stretched output, one second long. Submitted buffers point straight into it, so a
    // part may be overwritten only after it has been played.
    Wave* stretchBuffer = nullptr;
    // The next frame of the wave to hand over, which runs ahead of what is heard by the audio
    // still queued.
    std::atomic<uint64_t> readPosition{0};
    uint64_t stretchPosition = 0;  // callback thread, or under the manager mutex with no voice running
    // Submitted minus played is the number of frames still queued. Both must return to zero
    // together, or refill() would misjudge how much is waiting.
    std::atomic<uint64_t> samplesSubmitted{0};
    std::atomic<uint64_t> samplesPlayed{0};
    // Half-open range: loopEnd is the first frame not played. While loop is set, loopBegin <
    // loopEnd holds.
    std::atomic<uint64_t> loopBegin{0}, loopEnd{0};
    std::atomic<bool> loop{false};
    WaveStretcher stretcher;
    // Guards the stretcher against the callback thread. Where the component's mutex is needed too,
    // that one is taken first; the callback takes only this one.
    std::mutex mutex;
    double tempo = 1.0, pitch = 0.0;
    double leftVolume = 1.0, rightVolume = 1.0;
    double speed = 1.0, minSpeed = kMinSpeed, maxSpeed = 1.0;
    std::atomic<au::SourceVoice*> voice{nullptr};
    // A paused sound keeps started set, so playing means started and not paused. ended stays set
    // from the end of the stream until the next start or rewind, and stretching from the first
    // tempo or pitch change until a rewind.
    std::atomic<bool> started{false}, paused{false}, ended{false}, stretching{false};
    bool refill27 = false;

    void OnVoiceProcessingPassStart(uint32_t bytesRequired) override { refill(bytesRequired); }
    // Runs when the buffer flagged as end of stream has been played. The voice itself is not
    // stopped here, so ended must be set to keep refill() from feeding the wave again from frame
    // 0. XAudio2 restarts its played count at this point, so the submitted count restarts with it.
    void OnStreamEnd() override {
        started = false, paused = false, ended = true;
        readPosition = 0, stretchPosition = 0, samplesSubmitted = 0, samplesPlayed = 0;
        std::lock_guard lock(mutex);
        stretcher.reset(wave->samplingRate());
        // A replay runs at the tempo and pitch the sound keeps.
        if (stretching) stretcher.setParameters(tempo, pitch, wave->samplingRate());
    }
    void OnVoiceError(void*, au::Result) override {
        Logger::WriteOnce(LogLevel::error, kOnceSoundVoiceError, u"OnVoiceError");
    }

    // Counts are in frames: 4410 of them make 17640 bytes. XAudio2 keeps only the pointer, so the
    // data must stay in place until it has been played.
    void submit(au::SourceVoice* v, const void* data, uint64_t count, bool endOfStream) {
        au::Buffer b;
        b.flags = endOfStream ? au::kEndOfStream : 0;
        b.audioBytes = uint32_t(count * 4);
        b.audioData = data;
        b.playBegin = 0;
        b.playLength = uint32_t(count);
        v->SubmitSourceBuffer(&b);
        samplesSubmitted += count;
    }

    // Tops the queue up to 100 ms. At 44100 Hz the target is 4410 frames; with 2000 queued and
    // nothing urgently required it asks for 2410. A request from the voice for more than that
    // wins, and the ring's length caps the result.
    void refill(uint32_t bytesRequired) {
        if (ended) return;
        au::SourceVoice* v = voice;
        if (v == nullptr) return;
        au::VoiceState state;
        v->GetState(&state);
        samplesPlayed = state.samplesPlayed;
        const uint64_t queued = samplesSubmitted - samplesPlayed;
        const uint64_t target = wave->samplingRate() / 10;
        const uint64_t required = bytesRequired / 4;
        // Nothing is needed for this pass, so small top-ups are put off until the queue has run
        // down: to half the target, 2205 of 4410 frames, or with refill27 to nine tenths, 3969.
        if (bytesRequired == 0) {
            if (refill27 ? !(double(queued) <= 0.9 * double(target)) : !(queued <= target / 2)) return;
        }
        uint64_t n = required;
        if (queued < target) n = std::max(required, target - queued);
        n = std::min<uint64_t>(n, stretchBuffer->length());
        // Without a stretcher instance the stretched paths would never end.
        const bool stretched = stretching && stretcher.hasInstance();
        if (!stretched)
            loop ? directLooping(v, n) : direct(v, n);
        else
            stretchedPath(v, n, loop, queued);
    }

    // Hands over wave memory without copying and flags the piece that reaches the end. With length
    // 10000, position 9000 and n 2410 it submits 1000 frames as the end of the stream; the next
    // call finds nothing left and returns.
    void direct(au::SourceVoice* v, uint64_t n) {
        const uint64_t length = wave->length();
        const uint64_t pos = std::min<uint64_t>(readPosition, length);
        n = std::min(n, length - pos);
        if (n == 0) return;
        submit(v, wave->data() + pos, n, pos + n == length);
        readPosition = pos + n;
    }

    void directLooping(au::SourceVoice* v, uint64_t n) {
        const uint64_t begin = loopBegin, end = loopEnd;
        // An empty range would give d = 0 on every pass and the loop below would never finish.
        if (end <= begin) return;
        // Splits the request at the loop's end. With a loop of 1000 to 5000, position 4500 and n
        // 1500, it submits 500 frames, wraps to 1000, submits 1000 more and leaves the position at
        // 2000. No piece is flagged as the end, so a looping stream does not end by itself.
        while (n > 0) {
            uint64_t pos = readPosition;
            const uint64_t d = pos < end ? std::min(n, end - pos) : 0;
            if (d > 0) {
                submit(v, wave->data() + pos, d, false);
                n -= d;
                pos += d;
            }
            if (pos >= end) pos = begin;
            readPosition = pos;
        }
    }

    // Feeds the stretcher until it holds n output frames or the wave is used up, then moves the
    // output through the ring to the voice.
    void stretchedPath(au::SourceVoice* v, uint64_t n, bool looping, uint64_t queued) {
        const uint64_t length = wave->length();
        uint64_t ready;
        {
            std::lock_guard lock(mutex);
            ready = stretcher.numSamples();
        }
        // The lock is taken anew for each piece, so a tempo or pitch change can get in between two
        // pieces.
        while (ready < n) {
            std::lock_guard lock(mutex);
            uint64_t pos = readPosition;
            if (looping) {
                const uint64_t begin = loopBegin, end = loopEnd;
                // Up to the loop's end only: nothing past it reaches the stretcher.
                const uint64_t m = pos < end ? std::min(n, end - pos) : 0;
                if (m > 0) stretcher.putSamples(wave->data() + pos, uint32_t(m), false);
                pos += m;
                if (pos >= end) pos = begin;
                readPosition = pos;
            } else {
                const uint64_t m = pos < length ? std::min(n, length - pos) : 0;
                if (m == 0) break;  // all given: drain what is left
                // The last piece is passed on marked as such. Feeding stops there even if fewer
                // than n frames are ready, because no more input will come.
                const bool last = pos + m == length;
                stretcher.putSamples(wave->data() + pos, uint32_t(m), last);
                readPosition = pos + m;
                if (last) {
                    ready = stretcher.numSamples();
                    break;
                }
            }
            ready = stretcher.numSamples();
        }
        const bool final = !looping && stretcher.isFlushed();
        // Never more than the ring's free part: queued audio still points into it.
        const uint64_t ringLength = stretchBuffer->length();
        // With a ring of 44100 frames and 43000 queued, only 1100 may be written; the rest stays
        // in the stretcher for a later pass.
        const uint64_t free = queued < ringLength ? ringLength - queued : 0;
        uint64_t remaining = std::min(ready, free);
        // False when the ring was too full to take everything. The end flag then has to wait, or
        // the stream would end with output still in the stretcher.
        const bool drainsAll = remaining == ready;
        while (remaining > 0) {
            // Each submitted buffer must be contiguous, so a piece stops at the ring's end. From
            // position 44000 of 44100, 500 frames go out as 100 and then 400 from the start,
            // leaving the position at 400.
            const uint64_t k = std::min(remaining, ringLength - stretchPosition);
            uint32_t got;
            {
                std::lock_guard lock(mutex);
                got = stretcher.receiveSamples(stretchBuffer->data() + stretchPosition, uint32_t(k));
            }
            if (got == 0) break;
            submit(v, stretchBuffer->data() + stretchPosition, got, final && drainsAll && got == remaining);
            remaining -= got;
            stretchPosition = (stretchPosition + got) % ringLength;
        }
    }
};

// ---- one sound ----

struct SoundData {
    au::AudioEngine* engine = nullptr;
    Wave wave;
    Wave stretchBuffer;
    SoundStream stream;
    bool created = false;
    bool is3D = false;
    std::deque<std::unique_ptr<OneShotVoice>> oneShots;
    FadeClock fadeClock;
    double fadeMilliseconds = 0;
    // Linear gain from 0 to 1; setVoiceVolume() squares it for the voice. It starts at 0, so a new
    // sound is silent until a play request raises it.
    double fadeGain = 0;
    // 0 means a request not acted on yet, 1 a fade-out under way, 2 a request carried out, and 3 a
    // play whose stream has reached its end.
    int32_t requestPhase = 0;
    SoundRequest request = SoundRequest::StopNow;
    // Set while a stop's fade-out is unfinished. A play that interrupts it then begins from frame
    // 0, as after a completed stop.
    bool stopFadePending = false;

    // The voices must go before the wave and the ring, since their queued buffers point into both.
    // DestroyVoice also waits for a running callback, so the stream is no longer in use when it is
    // destroyed.
    ~SoundData() {
        oneShots.clear();
        if (au::SourceVoice* v = stream.voice.exchange(nullptr)) {
            v->Stop(0);
            v->FlushSourceBuffers();
            v->DestroyVoice();
        }
    }

    // Needs the final format and maxSpeed, as XAudio2 fixes both when a voice is created. A 3D
    // voice gets a filter because apply3D() sets its low-pass.
    bool createVoice() {
        const au::WaveFormat format = FormatOf(wave, is3D);
        au::SourceVoice* v = nullptr;
        if (engine->CreateSourceVoice(&v, &format, is3D ? au::kVoiceUseFilter : 0, float(stream.maxSpeed), &stream) !=
            au::kOk) {
            Logger::WriteLiteral(LogLevel::fail, u"Sound: CreateSourceVoice failed");
            return false;
        }
        // A new voice plays at the gain the request machine stands at (no
        // full-volume start of a fade-in).
        v->SetVolume(float(fadeGain * fadeGain));
        stream.voice = v;
        return true;
    }

    bool start() {
        if (stream.started && !stream.paused) return true;
        // The flags are set before the voice starts, as its callback may run at once and refill()
        // does nothing while ended is set.
        stream.started = true, stream.paused = false, stream.ended = false;
        au::SourceVoice* v = stream.voice;
        if (!v || v->Start(0) != au::kOk) {
            Logger::WriteLiteral(LogLevel::fail, u"Sound: Start failed");
            stream.started = false;
            return false;
        }
        return true;
    }

    // Stopping the voice leaves its queue and position alone, so a later start() carries on where
    // the sound paused.
    void halt() {
        if (!stream.started) return;
        if (au::SourceVoice* v = stream.voice) v->Stop(0);
        stream.paused = true;
    }

    // Brings a started sound back to frame 0 with default volume, speed, tempo and pitch. A sound
    // that never started or has played to its end is left alone and so keeps its settings. The
    // voice is replaced, so that old audio is gone and its played count begins at zero like the
    // stream's.
    void rewind() {
        if (!stream.started) return;
        // With the pointer cleared first, a callback that starts now finds no voice and returns.
        // The stream's mutex must not be held here: DestroyVoice waits for the callback, which may
        // itself be waiting for that mutex.
        if (au::SourceVoice* v = stream.voice.exchange(nullptr)) {
            v->Stop(0);
            v->FlushSourceBuffers();
            v->DestroyVoice();  // waits for its callback
        }
        createVoice();
        stream.started = false, stream.paused = false, stream.ended = false;
        stream.readPosition = 0, stream.stretchPosition = 0, stream.samplesSubmitted = 0, stream.samplesPlayed = 0;
        {
            std::lock_guard lock(stream.mutex);
            stream.stretcher.reset(wave.samplingRate());
        }
        stream.leftVolume = stream.rightVolume = 1.0;
        stream.speed = 1.0, stream.tempo = 1.0, stream.pitch = 0.0;
        stream.stretching = false;
    }

    // Squaring makes fades sound more even than a linear ramp: a gain of 0.5 plays at amplitude
    // 0.25. The gain is stored even without a voice, and createVoice() applies it later.
    void setVoiceVolume(double g) {
        fadeGain = g;
        if (au::SourceVoice* v = stream.voice) v->SetVolume(float(g * g));
    }

    void startTail() {
        if (requestPhase == 0) {
            // The play came during a stop's fade-out, with the voice still running. Audio already
            // queued is still heard before the wave begins again.
            if (stopFadePending) {
                stopFadePending = false;
                stream.readPosition = 0;
            }
            requestPhase = 2;
            start();
        } else if (requestPhase == 2 && stream.ended) {
            // Phase 3 lets the next play request through; request() ignores a play while the phase
            // is 2.
            requestPhase = 3;
        }
    }

    // Brings the sound one step closer to its current request. Called with the component's mutex
    // held, from request() and from update().
    void step() {
        switch (request) {
            case SoundRequest::PlayNow:
                if (fadeClock.running) fadeClock.reset();
                if (fadeGain != 1.0) setVoiceVolume(1.0);
                startTail();
                break;
            case SoundRequest::PlayFadeIn: {
                if (!fadeClock.running) fadeClock.start();
                // request() picks a fading kind only for a length above zero, so the division is
                // sound. 500 ms into a 2000 ms fade the gain is 0.25. The ramp starts at 0
                // whatever the gain was before.
                const double g = std::min(fadeClock.elapsed() / fadeMilliseconds, 1.0);
                if (g != fadeGain) setVoiceVolume(g);
                startTail();
                break;
            }
            case SoundRequest::PauseNow:
            case SoundRequest::StopNow:
                if (fadeClock.running) fadeClock.reset();
                // Silence comes first because rewind() creates a new voice, which takes over this
                // gain.
                if (fadeGain != 0.0) setVoiceVolume(0.0);
                if (requestPhase == 0) {
                    requestPhase = 2;
                    request == SoundRequest::PauseNow ? halt() : rewind();
                }
                break;
            case SoundRequest::PauseFadeOut:
            case SoundRequest::StopFadeOut: {
                const bool isStop = request == SoundRequest::StopFadeOut;
                if (!fadeClock.running) fadeClock.start();
                const double t = fadeClock.elapsed();
                // The minimum keeps a fade-out from raising the volume. Starting at gain 0.4 with
                // a 1000 ms fade, the sound holds 0.4 until the ramp falls below it after 600 ms.
                const double g = std::min(1.0 - std::min(t / fadeMilliseconds, 1.0), fadeGain);
                if (g != fadeGain) setVoiceVolume(g);
                if (requestPhase == 0) {
                    requestPhase = 1;
                    if (isStop) stopFadePending = true;
                } else if (requestPhase == 1 && t >= fadeMilliseconds) {
                    requestPhase = 2;
                    if (isStop) {
                        rewind();
                        stopFadePending = false;
                    } else {
                        halt();
                    }
                }
                break;
            }
        }
    }

    void dropFinishedOneShots() {
        std::erase_if(oneShots, [](const std::unique_ptr<OneShotVoice>& o) { return !o->isQueued(); });
    }
};

// Loop range of a new sound; an empty range covers the whole wave.
void CreateLoopRange(const SoundLoopParam& p, const Wave& wave, SoundStream& s) {
    if (!p.loop) {
        s.loopBegin = 0, s.loopEnd = 0, s.loop = false;
        return;
    }
    const uint64_t n = wave.length();
    const double r = wave.samplingRate();
    uint64_t begin = p.beginSample, end = p.endSample;
    // Times count only if both are given; otherwise the sample positions stand.
    if (p.beginSeconds && p.endSeconds) {
        // Negative and NaN times are the first sample; times past any wave
        // saturate and are clamped to its last sample below.
        const auto toSample = [r](double seconds) -> uint64_t {
            const double v = r * seconds;
            if (!(v > 0)) return 0;
            // Converting a double too large for the integer type is undefined, so such times are
            // capped first. INT64_MAX stays positive when clampSigned reads it as signed.
            return v >= 0x1p63 ? uint64_t(INT64_MAX) : uint64_t(v);
        };
        begin = toSample(p.beginSeconds.value());
        end = toSample(p.endSeconds.value());
    }
    // Reads the value as signed, so a negative position passed as unsigned becomes 0. n - 1 needs
    // a wave that isn't empty, which create() ensures.
    const auto clampSigned = [n](uint64_t v) -> uint64_t {
        const auto s = int64_t(v);
        return s < 0 ? 0 : std::min<uint64_t>(uint64_t(s), n - 1);
    };
    begin = clampSigned(begin);
    end = clampSigned(end);
    // A reversed or empty range runs to the wave's end: 600 to 300 in a wave of 1000 frames
    // becomes 600 to 1000.
    if (end <= begin) end = n;
    s.loopBegin = begin, s.loopEnd = end, s.loop = true;
}

// ---- the component ----

template <bool k27>
class CXAudio final : public IPexilSound {
public:
    // The order matters. The thread is joined first because it steps the sounds; then the sounds'
    // voices go, then the mastering voice they feed, and the engine last.
    ~CXAudio() override {
        running_.exchange(false);
        if (thread_.joinable()) thread_.join();
        sounds_.clear();
        if (master_) master_->DestroyVoice();
        master_ = nullptr;
        engine_.reset();
    }

    bool init() override {
        bool create, x3dInit, x3dCalc, engineFails, updateThread;
        {
            auto& s = GetSeams();
            std::lock_guard lock(s.mutex);
            create = s.create, x3dInit = s.x3dInitialize, x3dCalc = s.x3dCalculate, engineFails = s.engine27Fails;
            updateThread = s.updateThread;
        }
        if constexpr (!k27) {
            Logger::WriteLiteral(LogLevel::info, u"xaudio2_8.dll をロードしました。");
            if (!create) {
                Logger::WriteLiteral(LogLevel::fail, u"XAudio2Create のロードに失敗しました。");
                return false;
            }
            // Missing 3D support is only a warning, since ordinary sounds play without it.
            if (!x3dInit) Logger::WriteLiteral(LogLevel::warning, u"X3DAudioInitialize のロードに失敗しました。");
            if (!x3dCalc) Logger::WriteLiteral(LogLevel::warning, u"X3DAudioCalculate のロードに失敗しました。");
            engine_ = au::AudioEngine::Create();
            if (!engine_) {
                Logger::WriteLiteral(LogLevel::fail, u"XAudio2 の初期化に失敗しました。");
                return false;
            }
            if (!createMaster()) return false;
            master_->GetChannelMask(&channelMask_);
            if (x3dInit && x3d::Initialize(channelMask_, kSpeedOfSound, x3d_) != x3d::kOk)
                Logger::WriteLiteral(LogLevel::warning, u"XAudio2: 3D オーディオの初期化に失敗しました。");
        } else {
            if (engineFails || !(engine_ = au::AudioEngine::Create())) {
                static constexpr char16_t kText[] =
                    u"XAudio2 の初期化に失敗しました。最新の DirectX ランタイムをインストールすることで解決する場合があります。";
                Logger::WriteLiteral(LogLevel::fail, kText);
                ShowMessageBoxDirect(kText, u"初期化エラー", 0);
                Internet::OpenInBrowser(kRuntimeDownloadUrl);
                return false;
            }
            if (!createMaster()) return false;
            if (!x3dInit) Logger::WriteLiteral(LogLevel::warning, u"X3DAudioInitialize のロードに失敗しました。");
            master_->GetChannelMask(&channelMask_);
            Logger::Write(LogLevel::info, u"サウンドデバイス: " + CharacterSet::FromUTF8(au::DefaultDeviceName()));
            if (x3dInit) x3d::Initialize(channelMask_, kSpeedOfSound, x3d_);
        }
        x3dCalculate_ = x3dCalc;

        // Half a second of a 440 Hz tone, given to the handle table as its null data. Building it
        // also proves that a source voice can be created, so init() fails here rather than at the
        // first real sound.
        Wave nullWave(0.5, [](double t) { return 0.5 * std::sin(t * 440.0 * 3.14159265358979323846 * 2.0); }, 44100);
        auto record = makeRecord(nullWave, SoundLoopParam{}, 1.0, false);
        if (!record) {
            Logger::WriteLiteral(LogLevel::fail, u"XAudio2: Null Sound の作成に失敗しました。");
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            sounds_.setNullData(std::move(record));
        }
        // Started last, when everything update() touches exists. Without the thread, fades and the
        // detection of a sound's end advance only when update() is called from elsewhere.
        if (updateThread) thread_ = std::thread([this] { run(); });
        return true;
    }

    void setMasterVolume(double volume) override {
        if (std::isnan(volume)) return;  // no volume at all: the one set stays
        volume = std::clamp(volume, 0.0, 1.0);
        if (volume == masterVolume_.load()) return;
        masterVolume_ = volume;
        if (master_) master_->SetVolume(float(volume));
    }
    double masterVolume() override { return masterVolume_; }

    uint32_t create(Wave& wave, const SoundLoopParam& loop, double maxSpeed, bool is3D) override {
        if (wave.isEmpty()) {
            Logger::WriteLiteral(LogLevel::fail, u"XAudio2: 空の Wave から Sound を作成することはできません。");
            return 0;
        }
        // The wave's contents are moved out of the caller's object, also when creation then fails.
        // This runs before the mutex is taken, so building a voice does not hold up the other
        // sounds.
        auto record = makeRecord(wave, loop, maxSpeed, is3D);
        if (!record) {
            Logger::WriteLiteral(LogLevel::fail, u"XAudio2: Sound の作成に失敗しました。");
            return 0;
        }
        std::lock_guard lock(mutex_);
        return sounds_.add(std::move(record));
    }

    void release(uint32_t id) override {
        if (id == 0) return;
        {
            std::lock_guard lock(mutex_);
            sounds_.erase(id);
        }
        if (g_engine && PexilEngine::GetProfiler()) PexilEngine::GetProfiler()->onAssetReleased();
    }

    // The result is true even for an unknown id; it doesn't tell whether the sound started.
    bool play(uint32_t id, double fade) override {
        request(id, fade, SoundRequest::PlayNow, SoundRequest::PlayFadeIn);
        return true;
    }
    void pause(uint32_t id, double fade) override {
        request(id, fade, SoundRequest::PauseNow, SoundRequest::PauseFadeOut);
    }
    void stop(uint32_t id, double fade) override { request(id, fade, SoundRequest::StopNow, SoundRequest::StopFadeOut); }

    bool isPlaying(uint32_t id) override {
        return with(id, false, [](SoundData& d) { return d.stream.started && !d.stream.paused; });
    }
    bool isPaused(uint32_t id) override {
        return with(id, false, [](SoundData& d) { return bool(d.stream.paused); });
    }
    // The count is refreshed by refill(), so it advances with the callback, and it falls back to 0
    // when the stream ends.
    uint64_t samplesPlayed(uint32_t id) override {
        return with(id, uint64_t(0), [](SoundData& d) { return uint64_t(d.stream.samplesPlayed); });
    }
    uint32_t streamPosition(uint32_t id) override {
        return with(id, 0u, [](SoundData& d) { return uint32_t(d.stream.readPosition); });
    }
    // The pointer leaves the lock's protection, so it may be used only as long as the sound itself
    // exists.
    const Wave* wave(uint32_t id) override {
        return with(id, static_cast<const Wave*>(nullptr), [](SoundData& d) { return &d.wave; });
    }
    bool isLooping(uint32_t id) override {
        return with(id, false, [](SoundData& d) { return bool(d.stream.loop); });
    }
    SoundRange loopRange(uint32_t id) override {
        return with(id, SoundRange{}, [](SoundData& d) { return SoundRange{d.stream.loopBegin, d.stream.loopEnd}; });
    }

    void setLoop(uint32_t id, bool loop, uint64_t begin, uint64_t end) override {
        with(id, 0, [&](SoundData& d) {
            const uint64_t n = d.wave.length();
            // A negative begin passed as unsigned becomes 0, and the cap at n - 1 leaves room for
            // at least one frame. With begin 500 and end 200, end is first raised to 500 and then,
            // the range being empty, set to n.
            begin = int64_t(begin) < 0 ? 0 : std::min(begin, n - 1);
            end = end < begin ? begin : std::min(end, n);
            // An empty range would never let the refill advance: it covers
            // the whole wave, as at creation.
            if (end <= begin) end = n;
            d.stream.loop = loop, d.stream.loopBegin = begin, d.stream.loopEnd = end;
            // Drops audio queued from the old range. On a started sound this also stops it and
            // resets volume, speed, tempo and pitch.
            d.rewind();
            return 0;
        });
    }

    void setStreamPosition(uint32_t id, uint64_t p) override {
        with(id, 0, [&](SoundData& d) {
            // A looping sound stays before its loop's end, but a position before loopBegin is
            // allowed and plays as a lead-in. Audio already queued is still heard before the jump.
            if (d.stream.loop && p >= d.stream.loopEnd) p = d.stream.loopEnd - 1;
            if (p > d.wave.length()) p = d.wave.length();
            d.stream.readPosition = p;
            return 0;
        });
    }

    void setVolume(uint32_t id, const SoundVolume& v) override {
        with(id, 0, [&](SoundData& d) {
            const double l = std::clamp(v.left, 0.0, 1.0), r = std::clamp(v.right, 0.0, 1.0);
            if (l != d.stream.leftVolume || r != d.stream.rightVolume) {
                d.stream.leftVolume = l, d.stream.rightVolume = r;
                const float volumes[2] = {float(l), float(r)};
                // A 3D voice has one channel and takes only the left value.
                if (au::SourceVoice* voice = d.stream.voice) voice->SetChannelVolumes(d.is3D ? 1 : 2, volumes);
            }
            return 0;
        });
    }
    SoundVolume volume(uint32_t id) override {
        return with(id, SoundVolume{}, [](SoundData& d) { return SoundVolume{d.stream.leftVolume, d.stream.rightVolume}; });
    }

    void setSpeed(uint32_t id, double ratio) override {
        if (std::isnan(ratio)) return;  // no speed at all: the one set stays
        with(id, 0, [&](SoundData& d) {
            // The upper limit was fixed with the voice at creation: with a maxSpeed of 2.0, a
            // request for 3.0 plays at 2.0.
            ratio = std::clamp(ratio, d.stream.minSpeed, d.stream.maxSpeed);
            if (ratio != d.stream.speed) {
                if (au::SourceVoice* voice = d.stream.voice) voice->SetFrequencyRatio(float(ratio));
                d.stream.speed = ratio;
            }
            return 0;
        });
    }
    double speed(uint32_t id) override {
        return with(id, 0.0, [](SoundData& d) { return d.stream.speed; });
    }
    SoundSpeedRange speedRange(uint32_t id) override {
        return with(id, SoundSpeedRange{}, [](SoundData& d) { return SoundSpeedRange{d.stream.minSpeed, d.stream.maxSpeed}; });
    }

    void setTempo(uint32_t id, double tempo) override {
        if (std::isnan(tempo)) return;  // no tempo at all: the one set stays
        setStretch(id, std::clamp(tempo, 0.1, 10.0), Optional<double>());
    }
    double tempo(uint32_t id) override {
        return with(id, 0.0, [](SoundData& d) {
            std::lock_guard lock(d.stream.mutex);
            return d.stream.tempo;
        });
    }
    void setPitch(uint32_t id, double semitones) override { setStretch(id, Optional<double>(), semitones); }
    double pitch(uint32_t id) override {
        return with(id, 0.0, [](SoundData& d) {
            std::lock_guard lock(d.stream.mutex);
            return d.stream.pitch;
        });
    }

    bool playOneShot(uint32_t id, const SoundVolume& volume, double speed) override {
        return with(id, false, [&](SoundData& d) {
            // The sound's own format, also for a 3D sound's float samples.
            OneShotVoice* o = newOneShot(d, FormatOf(d.wave, d.is3D), au::kVoiceUseFilter, std::max(speed, 1.0));
            // The limit passed on is at least 1.0: a speed of 3 gets a limit of 3, while 0.5 gets
            // 1.0 and is reached by setSpeed() below. Volume and speed are set before the start,
            // so the first samples already have them.
            if (!o) return false;
            // If this fails, the voice stays in the list with an empty queue, and the next sweep
            // of finished one-shots removes it.
            if (!o->submit(wholeWave(d))) return false;
            o->setVolume(volume);
            o->setSpeed(speed);
            o->start();
            return true;
        });
    }

    bool playOneShot3D(uint32_t id, const SoundEmitter3D& e, const SoundListener3D& l) override {
        return with(id, false, [&](SoundData& d) {
            // dsp points at this array, so it must live until apply3D() has read it. Its 32
            // entries match the channel limit in calculate3D().
            float matrix[32];
            x3d::DspSettings dsp;
            if (!calculate3D(d, e, l, matrix, dsp)) return false;
            // The sound's own format: float mono for a 3D sound.
            OneShotVoice* o = newOneShot(d, FormatOf(d.wave, d.is3D), au::kVoiceUseFilter, 2.0);
            if (!o) return false;
            if (!o->submit(wholeWave(d))) return false;
            // These equal a new voice's defaults, so neither call reaches it; level and pitch come
            // from apply3D().
            o->setVolume({1.0, 1.0});
            o->setSpeed(1.0);
            apply3D(o->voice(), dsp);
            o->start();
            return true;
        });
    }

    void pauseOneShots(uint32_t id) override {
        with(id, 0, [](SoundData& d) {
            d.dropFinishedOneShots();
            for (auto& o : d.oneShots) o->stop();
            return 0;
        });
    }
    void resumeOneShots(uint32_t id) override {
        with(id, 0, [](SoundData& d) {
            d.dropFinishedOneShots();
            for (auto& o : d.oneShots) o->start();
            return 0;
        });
    }
    void stopOneShots(uint32_t id) override {
        with(id, 0, [](SoundData& d) {
            d.dropFinishedOneShots();
            d.oneShots.clear();
            return 0;
        });
    }

    // Positions are not remembered, so this has to be called again whenever the emitter or
    // listener moves. It sets the same frequency ratio as setSpeed(): the later call is the one
    // heard, and speed() does not show the Doppler shift.
    bool update3D(uint32_t id, const SoundEmitter3D& e, const SoundListener3D& l) override {
        return with(id, false, [&](SoundData& d) {
            float matrix[32];
            x3d::DspSettings dsp;
            if (!calculate3D(d, e, l, matrix, dsp)) return false;
            au::SourceVoice* v = d.stream.voice;
            return v != nullptr && apply3D(v, dsp);
        });
    }

    bool is3D(uint32_t id) override {
        return with(id, false, [](SoundData& d) { return d.is3D; });
    }

    bool writeSamples(uint32_t id, uint32_t offset, const WaveSample* samples, uint32_t count) override {
        return with(id, false, [&](SoundData& d) {
            const uint64_t n = d.wave.length();
            // The sum is made in 64 bits, as in 32 bits an offset near the top plus count could
            // wrap to a small number and pass. A range that does not fit is refused whole, not cut
            // short.
            if (samples == nullptr || offset >= n || uint64_t(offset) + count > n) return false;
            // Direct playback submits pointers into this memory, so frames already queued can
            // change too.
            std::copy(samples, samples + count, d.wave.data() + offset);
            return true;
        });
    }

    bool update() override {
        std::lock_guard lock(mutex_);
        sounds_.forEach([](SoundData& d) { d.step(); });
        return running_;
    }

    // For tests: the mastering voice.
    au::MasteringVoice* master() const { return master_; }

private:
    bool createMaster() {
        if (engine_->CreateMasteringVoice(&master_) != au::kOk) {
            master_ = nullptr;
            Logger::WriteLiteral(LogLevel::fail,
                                 u"XAudio2: マスターボイスの作成に失敗しました。サウンドデバイスが有効か確認してください。");
            return false;
        }
        return true;
    }

    void run() {
        while (update()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Order matters here: the 3D conversion comes before the loop range is measured, and maxSpeed
    // is settled before the voice is created with it.
    std::shared_ptr<SoundData> makeRecord(Wave& wave, const SoundLoopParam& loop, double maxSpeed, bool is3D) {
        auto d = std::make_shared<SoundData>();
        d->engine = engine_.get();
        d->wave = std::move(wave);
        d->is3D = is3D;
        d->stream.wave = &d->wave;
        d->stream.stretchBuffer = &d->stretchBuffer;
        d->stream.refill27 = k27;
        if (is3D) d->wave.convertToMonoFloat();
        CreateLoopRange(loop, d->wave, d->stream);
        {
            std::lock_guard lock(d->stream.mutex);
            d->stream.stretcher = WaveStretcher(d->wave.samplingRate(), SoundTouchForStretchers());
            d->stream.stretcher.setParameters(1.0, 0.0, d->wave.samplingRate());
        }
        // NaN differs from itself, so it is caught here and becomes the minimum; clamp alone would
        // let it through.
        d->stream.maxSpeed = maxSpeed == maxSpeed ? std::clamp(maxSpeed, kMinSpeed, kMaxSpeed) : kMinSpeed;
        if (!engine_ || !d->createVoice()) return nullptr;
        // One second of frames, 44100 at 44100 Hz. The voice has not been started yet, so the ring
        // is sized before it is needed.
        d->stretchBuffer.resize(d->wave.samplingRate());
        d->created = true;
        return d;
    }

    // A new tempo or pitch (the other stays) for the stretcher; not for 3D sounds.
    void setStretch(uint32_t id, Optional<double> tempo, Optional<double> pitch) {
        with(id, 0, [&](SoundData& d) {
            if (d.is3D) return 0;
            std::lock_guard lock(d.stream.mutex);
            if (tempo) d.stream.tempo = tempo.value();
            if (pitch) d.stream.pitch = pitch.value();
            // Both values are sent together, as an empty argument means keeping the stored one.
            // stretching is set only afterwards and stays on even if the values return to 1 and 0.
            d.stream.stretcher.setParameters(d.stream.tempo, d.stream.pitch, d.wave.samplingRate());
            d.stream.stretching = true;
            return 0;
        });
    }

    void request(uint32_t id, double fadeSeconds, SoundRequest now, SoundRequest fade) {
        with(id, 0, [&](SoundData& d) {
            const double ms = fadeSeconds * 1000.0;
            // Zero, negative and NaN fade times all fail this test and act at once.
            const SoundRequest kind = ms > 0 ? fade : now;
            const bool isPlay = kind == SoundRequest::PlayNow || kind == SoundRequest::PlayFadeIn;
            const bool isPause = kind == SoundRequest::PauseNow || kind == SoundRequest::PauseFadeOut;
            const bool playing = d.request == SoundRequest::PlayNow || d.request == SoundRequest::PlayFadeIn;
            const bool pausing = d.request == SoundRequest::PauseNow || d.request == SoundRequest::PauseFadeOut;
            // A repeated play neither restarts the sound nor cuts a running fade-in short.
            // Likewise a second pause is ignored, while a stop is always accepted and a new
            // fade-out begins at the current gain.
            if (isPlay && playing && d.requestPhase == 2) return 0;
            if (isPause && pausing) return 0;
            d.request = kind;
            d.fadeMilliseconds = ms > 0 ? ms : 0;
            d.requestPhase = 0;
            d.fadeClock.reset();
            // Acts straight away rather than waiting for the next pass of the update thread.
            d.step();
            return 0;
        });
    }

    // Runs f on the record with the mutex held, or returns the fallback if the table yields no
    // record. The mutex isn't recursive, so f must not call back into a method that locks it.
    template <class R, class F>
    R with(uint32_t id, R fallback, F&& f) {
        std::lock_guard lock(mutex_);
        auto d = sounds_.get(id);
        if (!d) return fallback;
        return f(*d);
    }

    // The buffer only points at the wave's samples, so a one-shot must be gone before the wave is
    // freed; ~SoundData() sees to that.
    static au::Buffer wholeWave(const SoundData& d) {
        au::Buffer b;
        b.flags = au::kEndOfStream;
        b.audioBytes = uint32_t(d.wave.size() * sizeof(WaveSample));
        b.audioData = d.wave.data();
        return b;
    }

    OneShotVoice* newOneShot(SoundData& d, const au::WaveFormat& format, uint32_t flags, double maxRatio) {
        // Finished voices are swept out first so they don't count towards the limit. Starting the
        // rest means that a new one-shot also resumes those halted by pauseOneShots().
        d.dropFinishedOneShots();
        for (auto& o : d.oneShots) o->start();
        if (d.oneShots.size() >= kMaxOneShots) d.oneShots.pop_front();
        au::SourceVoice* v = nullptr;
        // Only float voices get the requested flags; a 16-bit voice is created with none.
        if (engine_->CreateSourceVoice(&v, &format, format.formatTag == au::kFormatFloat ? flags : 0, float(maxRatio),
                                       nullptr) != au::kOk) {
            Logger::WriteLiteral(LogLevel::fail, u"Sound: CreateSourceVoice failed");
            return nullptr;
        }
        d.oneShots.push_back(std::make_unique<OneShotVoice>());
        d.oneShots.back()->attach(v, maxRatio);
        return d.oneShots.back().get();
    }

    bool calculate3D(const SoundData& d, const SoundEmitter3D& e, const SoundListener3D& l, float* matrix,
                     x3d::DspSettings& dsp) {
        // This array lives only for the call, so callers must not read dsp.delayTimes afterwards.
        float delays[32];
        if (!d.is3D || !x3dCalculate_) return false;
        const auto vec = [](const Vec3& v) { return x3d::Vector{float(v.x), float(v.y), float(v.z)}; };
        x3d::Emitter emitter;
        emitter.position = vec(e.position);
        emitter.velocity = vec(e.velocity);
        emitter.channelCount = 1;
        emitter.curveDistanceScaler = float(e.curveDistanceScaler);
        emitter.dopplerScaler = float(e.dopplerScaler);
        x3d::Listener listener;
        listener.position = vec(l.position);
        listener.velocity = vec(l.velocity);
        dsp = {};
        dsp.matrixCoefficients = matrix;
        dsp.delayTimes = delays;
        dsp.srcChannelCount = 1;
        // One output channel for each set bit: a mask of 0x3F gives 6, and the matrix then holds 6
        // coefficients for the single source channel.
        dsp.dstChannelCount = uint32_t(std::popcount(channelMask_));
        if (dsp.dstChannelCount > 32) return false;
        return x3d::Calculate(x3d_, listener, emitter, 0x27, dsp) == x3d::kOk;
    }

    // Stops at the first call that fails, leaving the earlier settings in force.
    static bool apply3D(au::SourceVoice* v, const x3d::DspSettings& dsp) {
        if (v->SetOutputMatrix(nullptr, 1, dsp.dstChannelCount, dsp.matrixCoefficients) != au::kOk) return false;
        if (v->SetFrequencyRatio(dsp.dopplerFactor) != au::kOk) return false;
        au::FilterParameters f;
        f.type = au::FilterType::LowPass;
        // XAudio2 wants 2 * sin(pi * cutoff / sample rate). A coefficient of 1 gives 2 * sin(pi /
        // 6) = 1.0, the highest value allowed; 0.5 gives about 0.52, and 0 closes the filter.
        f.frequency = 2.0f * std::sin(3.14159265358979323846f / 6.0f * dsp.lpfDirectCoefficient);
        f.oneOverQ = 1.0f;
        return v->SetFilterParameters(&f) == au::kOk;
    }

    std::unique_ptr<au::AudioEngine> engine_;
    uint32_t channelMask_ = 0;
    au::MasteringVoice* master_ = nullptr;
    x3d::Handle x3d_;
    bool x3dCalculate_ = false;
    HandleManager<SoundData> sounds_{u"Sound"};
    // Atomic because masterVolume() reads it without taking mutex_.
    std::atomic<double> masterVolume_{1.0};
    std::mutex mutex_;
    std::thread thread_;
    // This instance's own flag: a second component in the process runs too.
    std::atomic<bool> running_{true};
};

}  // namespace

// The caller owns the result and must have init() succeed before creating sounds. The variant is
// chosen here once and stays fixed for the object.
IPexilSound* IPexilSound::Create() {
    bool force27;
    {
        std::lock_guard lock(GetSeams().mutex);
        force27 = GetSeams().force27;
    }
    if (force27) return new CXAudio<true>();
    return new CXAudio<false>();
}

// A handle may outlive the engine or its sound component; the release then does nothing.
void SoundHandleKind::Release(uint32_t id) {
    if (g_engine)
        if (IPexilSound* s = PexilEngine::GetSound()) s->release(id);
}

// Without an engine or a sound component these accessors answer null, 0 or false instead of
// failing.
const Wave* Sound::wave() const {
    return g_engine && PexilEngine::GetSound() ? PexilEngine::GetSound()->wave(id()) : nullptr;
}
uint32_t Sound::streamPosition() const {
    return g_engine && PexilEngine::GetSound() ? PexilEngine::GetSound()->streamPosition(id()) : 0;
}
bool Sound::is3D() const { return g_engine && PexilEngine::GetSound() ? PexilEngine::GetSound()->is3D(id()) : false; }

namespace SoundSeam {
// Takes effect at the next IPexilSound::Create().
void ForceVariant27(bool force) {
    std::lock_guard lock(GetSeams().mutex);
    GetSeams().force27 = force;
}
void SetEntryPoints(bool create, bool x3dInitialize, bool x3dCalculate) {
    std::lock_guard lock(GetSeams().mutex);
    GetSeams().create = create, GetSeams().x3dInitialize = x3dInitialize, GetSeams().x3dCalculate = x3dCalculate;
}
void Set27EngineFails(bool fails) {
    std::lock_guard lock(GetSeams().mutex);
    GetSeams().engine27Fails = fails;
}
// The pointer is only borrowed, and the stretchers of sounds made without an engine receive it.
void SetSoundTouch(IPexilSoundTouch* soundTouch) {
    std::lock_guard lock(GetSeams().mutex);
    GetSeams().soundTouch = soundTouch;
}
void SetUpdateThread(bool enabled) {
    std::lock_guard lock(GetSeams().mutex);
    GetSeams().updateThread = enabled;
}
// These values repeat the initializers in Seams, so a changed default has to be changed in both
// places.
void Reset() {
    std::lock_guard lock(GetSeams().mutex);
    auto& s = GetSeams();
    s.force27 = false, s.create = s.x3dInitialize = s.x3dCalculate = true, s.engine27Fails = false;
    s.soundTouch = nullptr, s.updateThread = true;
}
}  // namespace SoundSeam

}  // namespace pex

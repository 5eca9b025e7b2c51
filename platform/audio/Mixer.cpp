/*
 * Mixes the started source voices into one stereo stream, a fixed pass of kPassFrames at a time.
 * The device calls pull, which runs a new pass whenever the last one is used up; the pass tells
 * each voice's callback what is missing, then resamples, filters and adds the voice to the buffer.
 * Engines share one mixer, which lives as long as one of them holds it, and the device is open
 * while at least one mastering voice exists. Voice state is guarded by the mixer's recursive lock
 * and the device by a mutex of its own. Never take the device mutex while holding the lock:
 * closing the device waits for a pass, and the pass needs the lock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/Audio.hpp"

namespace pex::platform::audio {

// Everything a voice knows, written both by its methods and by the running pass, always under the
// mixer's lock.
struct VoiceData {
    AudioEngine* engine = nullptr;
    WaveFormat format;
    uint32_t flags = 0;
    float maxRatio = 2.0f;
    VoiceCallback* callback = nullptr;

    bool started = false;
    bool destroyed = false;
    std::deque<Buffer> queue;
    uint32_t cursor = 0;  // frames consumed from the head buffer
    uint64_t samplesPlayed = 0;

    float volume = 1.0f;
    float channelVolumes[2] = {1.0f, 1.0f};
    float ratio = 1.0f;
    float matrix[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};  // [destination][source]
    FilterParameters filter;
    // Filter memory per channel. It carries over from pass to pass, so the filtered signal has no
    // jump at a pass boundary.
    float low[2] = {0, 0}, band[2] = {0, 0};

    // Starting at 1 makes the first output frame consume a source frame before anything is
    // interpolated.
    double phase = 1.0;  // position between the last consumed frame and the next
    float last[2] = {0, 0};
};

class Mixer {
public:
    static std::shared_ptr<Mixer> Acquire();
    ~Mixer();

    bool addOutput();
    void removeOutput();
    void pull(float* out, uint32_t frames);
    void destroy(SourceVoice* voice);

    // Recursive because voice callbacks run inside a pass with the lock held and may call voice
    // methods, which lock it again on the same thread.
    std::recursive_mutex lock;
    // The mixer owns these raw pointers; they are deleted in destroy, at the end of a pass or in
    // the destructor.
    std::vector<SourceVoice*> voices;

private:
    void runPass();
    void renderVoice(VoiceData& d, float masterVolume);
    static bool consume(VoiceData& d, float frame[2]);
    static bool peek(const VoiceData& d, float frame[2]);

    bool inPass_ = false;
    // Voices destroyed during a pass, already out of `voices` but kept alive until the pass has
    // finished with them.
    std::vector<SourceVoice*> doomed_;
    float pass_[kPassFrames * 2] = {};
    // The next unread frame of pass_. The start value means "used up", so the first pull runs a
    // pass.
    uint32_t passPos_ = kPassFrames;

    std::mutex deviceMutex_;
    std::shared_ptr<Device> device_;
    int32_t outputs_ = 0;
};

namespace {

std::mutex g_mixerMutex;
// Weak, so that the global itself does not keep the mixer alive after the last engine is gone.
std::weak_ptr<Mixer> g_mixer;
DeviceSeam::Factory g_factory;
SubmitSeam::Observer g_submitObserver;  // set while no mixer runs

}  // namespace

std::shared_ptr<Mixer> Mixer::Acquire() {
    // Looking up and creating happen under one lock, so two engines created at the same time still
    // get the same mixer.
    std::lock_guard guard(g_mixerMutex);
    if (auto m = g_mixer.lock()) return m;
    auto m = std::make_shared<Mixer>();
    g_mixer = m;
    return m;
}

Mixer::~Mixer() {
    for (SourceVoice* v : voices) delete v;
    for (SourceVoice* v : doomed_) delete v;
}

// Only the first output opens the device. The count goes up after success, so a failed open leaves
// it at zero and the next call tries again.
bool Mixer::addOutput() {
    std::lock_guard guard(deviceMutex_);
    if (outputs_ == 0) {
        DeviceSeam::Factory factory;
        {
            std::lock_guard g(g_mixerMutex);
            // The factory is copied out and called without g_mixerMutex, so it may itself use
            // functions that take that mutex.
            factory = g_factory;
        }
        device_ = factory ? factory() : MakeSdlDevice();
        // The callback holds a plain pointer to this mixer, so the device has to be closed before
        // the mixer goes. The engine's destructor sees to that by giving up its mastering voice
        // while it still holds the mixer.
        if (!device_ || !device_->open([this](float* out, uint32_t frames) { pull(out, frames); })) {
            device_.reset();
            return false;
        }
    }
    ++outputs_;
    return true;
}

void Mixer::removeOutput() {
    std::lock_guard guard(deviceMutex_);
    if (outputs_ == 0 || --outputs_ > 0) return;
    device_->close();
    device_.reset();
}

// Cuts passes of fixed size to whatever length the device asks for. If kPassFrames were 480, a
// first request for 512 frames would copy 480, run another pass and copy 32, and the next request
// would go on at frame 32.
void Mixer::pull(float* out, uint32_t frames) {
    std::lock_guard guard(lock);
    while (frames > 0) {
        if (passPos_ == kPassFrames) {
            runPass();
            passPos_ = 0;
        }
        const uint32_t n = std::min(frames, kPassFrames - passPos_);
        std::memcpy(out, pass_ + passPos_ * 2, sizeof(float) * 2 * n);
        out += 2 * n;
        frames -= n;
        passPos_ += n;
    }
}

// Reads the next frame without taking it. Both accepted formats use 4 bytes a frame, one float or
// two 16-bit samples, hence the fixed factor of 4; memcpy is used because the caller's data need
// not be aligned.
bool Mixer::peek(const VoiceData& d, float frame[2]) {
    if (d.queue.empty()) return false;
    const Buffer& b = d.queue.front();
    const size_t index = size_t(b.playBegin) + d.cursor;
    if (d.format.formatTag == kFormatFloat) {
        std::memcpy(&frame[0], static_cast<const char*>(b.audioData) + index * 4, 4);
        // Float data may hold any bits: a sample that is not a number sounds
        // as silence, so it never reaches the mix or a filter's state.
        if (!std::isfinite(frame[0])) frame[0] = 0.0f;
        frame[1] = frame[0];
    } else {
        int16_t s[2];
        std::memcpy(s, static_cast<const char*>(b.audioData) + index * 4, 4);
        // Scales the 16-bit range to -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes
        // 0.5.
        frame[0] = float(s[0]) * (1.0f / 32768.0f);
        frame[1] = float(s[1]) * (1.0f / 32768.0f);
    }
    return true;
}

// Takes the next frame; the buffer's completion reaches the callback.
bool Mixer::consume(VoiceData& d, float frame[2]) {
    if (!peek(d, frame)) return false;
    ++d.cursor;
    ++d.samplesPlayed;
    if (d.cursor >= d.queue.front().playLength) {
        // The buffer is copied and taken off the queue before the callback runs, so the callback
        // sees the queue without it and can submit the next one right away.
        const Buffer done = d.queue.front();
        d.queue.pop_front();
        d.cursor = 0;
        if (d.callback) d.callback->OnBufferEnd(done.context);
        if (done.flags & kEndOfStream) {
            // The count is cleared before OnStreamEnd, so a callback that asks for the state there
            // reads zero.
            d.samplesPlayed = 0;
            // OnBufferEnd may have destroyed the voice. Its data is still readable, since deletion
            // waits for the end of the pass, but it gets no further callbacks.
            if (d.callback && !d.destroyed) d.callback->OnStreamEnd();
        }
    }
    return true;
}

// Resamples by drawing a straight line between the last consumed frame and the one after it. At
// half the device rate and ratio 1 the step is 0.5: the first output is source frame A itself
// (phase 0), the second lies halfway between A and B (phase 0.5), then the phase reaches 1 and B
// is consumed.
void Mixer::renderVoice(VoiceData& d, float masterVolume) {
    const double step = double(d.format.samplesPerSec) * d.ratio / kDeviceRate;
    const uint32_t channels = d.format.channels == 1 ? 1 : 2;
    const bool filtered = (d.flags & kVoiceUseFilter) != 0;
    // Settings changed from a callback take effect at the next pass.
    const float gain = d.volume * masterVolume;
    float level[2][2];  // [output][source]: matrix, and without a filter also the channel volumes
    for (uint32_t o = 0; o < 2; ++o)
        for (uint32_t c = 0; c < 2; ++c)
            level[o][c] = c < channels ? d.matrix[o][c] * gain * (filtered ? 1.0f : d.channelVolumes[c]) : 0.0f;
    float next[2] = {d.last[0], d.last[1]};
    bool stale = true;  // `next` is read again after every consumed frame
    for (uint32_t f = 0; f < kPassFrames; ++f) {
        // A step above 1 can skip frames: phase 2.5 consumes two and leaves 0.5. If the queue runs
        // dry, the phase stays at 1 or more, so the voice goes on from there once new data
        // arrives.
        if (d.phase >= 1.0) {
            do {
                float frame[2];
                // Starving, or destroyed by its own callback: the rest stays silent.
                if (d.destroyed || !consume(d, frame)) return;
                d.last[0] = frame[0];
                d.last[1] = frame[1];
                d.phase -= 1.0;
            } while (d.phase >= 1.0);
            // A buffer or stream callback inside consume may have stopped or destroyed this voice,
            // so both flags are checked again before anything is mixed.
            if (d.destroyed || !d.started) return;
            stale = true;
        }
        if (stale) {
            // With nothing queued after the last frame, that frame is held instead of sliding
            // towards zero.
            if (!peek(d, next)) next[0] = d.last[0], next[1] = d.last[1];
            stale = false;
        }
        const auto t = float(d.phase);
        float s[2] = {d.last[0] + (next[0] - d.last[0]) * t, d.last[1] + (next[1] - d.last[1]) * t};
        if (filtered) {
            for (uint32_t c = 0; c < channels; ++c) {
                const float F = d.filter.frequency, Q = d.filter.oneOverQ;
                // One step of a state variable filter, and the order matters: low uses the old
                // band, high the new low, band the new high. From a zero state with F = 1, Q = 1
                // and a constant input of 1, the first step gives low 0, high 1, band 1 and the
                // second gives low 1, high -1, band 0.
                d.low[c] += F * d.band[c];
                // Channel volumes are applied ahead of the filter here, which is why the level
                // table leaves them out for filtered voices.
                const float high = s[c] * d.channelVolumes[c] - d.low[c] - Q * d.band[c];
                d.band[c] += F * high;
                switch (d.filter.type) {
                    case FilterType::LowPass: s[c] = d.low[c]; break;
                    case FilterType::BandPass: s[c] = d.band[c]; break;
                    case FilterType::HighPass: s[c] = high; break;
                    case FilterType::Notch: s[c] = high + d.low[c]; break;
                }
            }
        }
        pass_[2 * f] += level[0][0] * s[0] + level[0][1] * s[1];
        pass_[2 * f + 1] += level[1][0] * s[0] + level[1][1] * s[1];
        d.phase += step;
    }
}

void Mixer::runPass() {
    std::fill(std::begin(pass_), std::end(pass_), 0.0f);
    inPass_ = true;
    // Walked by index with the size read anew each time, because callbacks may add or remove
    // voices, which would invalidate an iterator. The reference to a voice's data stays good,
    // since deletion is put off while inPass_ is set.
    for (size_t i = 0; i < voices.size(); ++i) {
        VoiceData& d = *voices[i]->d_;
        if (d.destroyed || !d.started) continue;
        // What this pass will take from the queue, against what is there.
        const double step = double(d.format.samplesPerSec) * d.ratio / kDeviceRate;
        // The whole frames that renderVoice will consume, found from the phase at the last output
        // frame. With phase 1, step 0.5 and a pass of 480 frames this is 1 + 239.5 = 240.5, so
        // 240.
        const auto needed = uint64_t(d.phase + (kPassFrames - 1) * step);
        uint64_t queued = 0;
        for (const Buffer& b : d.queue) queued += b.playLength;
        // Takes off the part of the head buffer already played; the min keeps the unsigned value
        // from wrapping.
        queued -= std::min<uint64_t>(queued, d.cursor);
        const uint64_t missing = needed > queued ? needed - queued : 0;
        // Called before rendering, so buffers submitted from the callback are still in time for
        // this pass. A need of 480 frames with 100 queued is reported as 380 * 4 = 1520 bytes.
        if (d.callback)
            d.callback->OnVoiceProcessingPassStart(uint32_t(std::min<uint64_t>(missing * d.format.blockAlign, UINT32_MAX)));
        if (d.destroyed || !d.started) continue;
        const MasteringVoice* master = d.engine->master_.get();
        // Without a mastering voice the gain is zero, but the voice still runs: buffers are used
        // up and callbacks fire.
        renderVoice(d, master ? master->volume_ : 0.0f);
        if (d.callback && !d.destroyed) d.callback->OnVoiceProcessingPassEnd();
    }
    inPass_ = false;
    for (SourceVoice* v : doomed_) delete v;
    doomed_.clear();
}

void Mixer::destroy(SourceVoice* voice) {
    std::lock_guard guard(lock);
    // The pointer is only compared until it is found, so one that has already left the list is
    // ignored without being touched.
    auto it = std::find(voices.begin(), voices.end(), voice);
    if (it == voices.end()) return;
    // The flag makes a pass that is in the middle of this voice stop rendering it and stop calling
    // its callback.
    voice->d_->destroyed = true;
    voices.erase(it);
    // Inside a pass (on this thread: the lock is ours) the voice may still be
    // on the stack; it goes when the pass ends.
    if (inPass_)
        doomed_.push_back(voice);
    else
        delete voice;
}

// ---- voices ----

SourceVoice::SourceVoice(std::unique_ptr<VoiceData> data) : d_(std::move(data)) {}
SourceVoice::~SourceVoice() = default;

// Locks out the pass for the whole method, so the mixing thread does not see a half-made change.
// It goes through the engine, which therefore has to outlive calls on its voices.
#define PEX_VOICE_LOCK std::lock_guard guard(d_->engine->mixer_->lock)

Result SourceVoice::Start(uint32_t) {
    PEX_VOICE_LOCK;
    d_->started = true;
    return kOk;
}

Result SourceVoice::Stop(uint32_t) {
    PEX_VOICE_LOCK;
    // Queue, cursor and phase are left alone, so a later Start goes on where the voice stopped.
    d_->started = false;
    return kOk;
}

// Queues the description of the buffer and not its samples: the pass reads through audioData, so
// the caller keeps that memory valid until the buffer has ended.
Result SourceVoice::SubmitSourceBuffer(const Buffer* buffer) {
    PEX_VOICE_LOCK;
    if (buffer == nullptr || buffer->audioData == nullptr || buffer->audioBytes == 0 ||
        buffer->audioBytes % d_->format.blockAlign != 0)
        return kInvalidArg;
    const uint64_t frames = buffer->audioBytes / d_->format.blockAlign;
    // With 400 bytes there are 100 frames: begin 20 with length 80 fits, length 81 is refused, and
    // length 0 means the remaining 80. The sum is done in 64 bits so that it cannot wrap.
    if (buffer->playBegin >= frames || uint64_t(buffer->playBegin) + buffer->playLength > frames) return kInvalidArg;
    if (d_->queue.size() >= kMaxQueuedBuffers) return kInvalidCall;
    // Runs under the mixer's lock and sees the buffer as the caller passed it, with a zero length
    // not yet filled in.
    if (g_submitObserver) g_submitObserver(this, *buffer);
    d_->queue.push_back(*buffer);
    // Queued buffers always carry their length.
    if (buffer->playLength == 0) d_->queue.back().playLength = uint32_t(frames - buffer->playBegin);
    return kOk;
}

Result SourceVoice::FlushSourceBuffers() {
    PEX_VOICE_LOCK;
    // A head buffer that has begun to play stays and runs to its end; all others are dropped.
    // Three queued buffers with the cursor at 5 leave one, with the cursor at 0 none.
    const bool headStarted = !d_->queue.empty() && d_->cursor > 0;
    while (d_->queue.size() > (headStarted ? 1u : 0u)) d_->queue.pop_back();
    return kOk;
}

void SourceVoice::GetState(VoiceState* state) const {
    PEX_VOICE_LOCK;
    if (state == nullptr) return;
    state->currentBufferContext = d_->queue.empty() ? nullptr : d_->queue.front().context;
    state->buffersQueued = uint32_t(d_->queue.size());
    state->samplesPlayed = d_->samplesPlayed;
}

Result SourceVoice::SetVolume(float volume) {
    PEX_VOICE_LOCK;
    if (!std::isfinite(volume)) return kInvalidArg;
    d_->volume = volume;
    return kOk;
}

void SourceVoice::GetVolume(float* volume) const {
    PEX_VOICE_LOCK;
    if (volume) *volume = d_->volume;
}

Result SourceVoice::SetChannelVolumes(uint32_t channels, const float* volumes) {
    PEX_VOICE_LOCK;
    if (volumes == nullptr || channels != d_->format.channels) return kInvalidArg;
    // All values are checked before the first is stored, so a refused call leaves the old volumes
    // untouched.
    for (uint32_t c = 0; c < channels; ++c)
        if (!std::isfinite(volumes[c])) return kInvalidArg;
    for (uint32_t c = 0; c < channels; ++c) d_->channelVolumes[c] = volumes[c];
    return kOk;
}

Result SourceVoice::SetFrequencyRatio(float ratio) {
    PEX_VOICE_LOCK;
    // Only NaN fails this comparison with itself. Infinite values pass and are clamped to the
    // nearest limit.
    if (!(ratio == ratio)) return kInvalidArg;
    d_->ratio = std::clamp(ratio, kMinFrequencyRatio, d_->maxRatio);
    return kOk;
}

void SourceVoice::GetFrequencyRatio(float* ratio) const {
    PEX_VOICE_LOCK;
    if (ratio) *ratio = d_->ratio;
}

// The levels are laid out destination by destination. For a stereo source levels[1] is how much of
// the right source goes to the left output; for a mono source it is the level of the right output.
Result SourceVoice::SetOutputMatrix(const void*, uint32_t sourceChannels, uint32_t destinationChannels,
                                    const float* levels) {
    PEX_VOICE_LOCK;
    if (levels == nullptr || sourceChannels != d_->format.channels || destinationChannels != kDeviceChannels)
        return kInvalidArg;
    // One level that is not a number would spoil every voice's mix.
    for (uint32_t i = 0; i < kDeviceChannels * sourceChannels; ++i)
        if (!std::isfinite(levels[i])) return kInvalidArg;
    for (uint32_t o = 0; o < kDeviceChannels; ++o)
        for (uint32_t s = 0; s < sourceChannels; ++s) d_->matrix[o][s] = levels[o * sourceChannels + s];
    return kOk;
}

Result SourceVoice::SetFilterParameters(const FilterParameters* parameters) {
    PEX_VOICE_LOCK;
    if (!(d_->flags & kVoiceUseFilter)) return kInvalidCall;
    // The comparisons are written in the negative so that NaN, which fails every comparison, is
    // refused as well.
    if (parameters == nullptr || !(parameters->frequency >= 0.0f) || !(parameters->oneOverQ > 0.0f)) return kInvalidArg;
    d_->filter = *parameters;
    // 2·sin(π/6) can land just above 1, where the filter is no longer stable.
    d_->filter.frequency = std::min(parameters->frequency, 1.0f);
    d_->filter.oneOverQ = std::min(parameters->oneOverQ, 1.5f);
    return kOk;
}

void SourceVoice::DestroyVoice() { d_->engine->mixer_->destroy(this); }

#undef PEX_VOICE_LOCK

// ---- mastering voice and engine ----

Result MasteringVoice::SetVolume(float volume) {
    std::lock_guard guard(engine_->mixer_->lock);
    if (!std::isfinite(volume)) return kInvalidArg;
    volume_ = volume;
    return kOk;
}

void MasteringVoice::GetVolume(float* volume) const {
    std::lock_guard guard(engine_->mixer_->lock);
    if (volume) *volume = volume_;
}

Result MasteringVoice::GetChannelMask(uint32_t* mask) const {
    if (mask == nullptr) return kInvalidArg;
    *mask = kDeviceChannelMask;
    return kOk;
}

// The engine pointer is copied first because this object is owned by `self` from the move on and
// is deleted when the function returns. Nothing after that point may rely on the engine still
// having a mastering voice.
void MasteringVoice::DestroyVoice() {
    AudioEngine* engine = engine_;
    std::unique_ptr<MasteringVoice> self;
    {
        std::lock_guard guard(engine->mixer_->lock);
        self = std::move(engine->master_);
    }
    // Outside the lock: closing the device waits for a pass in flight.
    if (self) engine->mixer_->removeOutput();
}

std::unique_ptr<AudioEngine> AudioEngine::Create() {
    std::unique_ptr<AudioEngine> engine(new AudioEngine());
    engine->mixer_ = Mixer::Acquire();
    return engine;
}

AudioEngine::~AudioEngine() {
    std::vector<SourceVoice*> mine;
    {
        std::lock_guard guard(mixer_->lock);
        // The voices are gathered first, since destroy erases from the very list walked here.
        // Voices of other engines on the shared mixer are left alone.
        for (SourceVoice* v : mixer_->voices)
            if (v->d_->engine == this) mine.push_back(v);
    }
    for (SourceVoice* v : mine) mixer_->destroy(v);
    if (master_) master_->DestroyVoice();
}

// Zero for channels or rate means the device's own value; any other value has to match it exactly.
// An engine has at most one mastering voice.
Result AudioEngine::CreateMasteringVoice(MasteringVoice** voice, uint32_t channels, uint32_t rate) {
    if (voice == nullptr) return kInvalidArg;
    *voice = nullptr;
    if ((channels != 0 && channels != kDeviceChannels) || (rate != 0 && rate != kDeviceRate)) return kInvalidArg;
    if (master_) return kInvalidCall;
    // Done before taking the lock. Another thread may hold the device mutex while it closes the
    // device and waits for a pass, and that pass could not finish if this thread sat on the lock.
    if (!mixer_->addOutput()) return kFail;
    std::lock_guard guard(mixer_->lock);
    master_.reset(new MasteringVoice(this));
    *voice = master_.get();
    return kOk;
}

Result AudioEngine::CreateSourceVoice(SourceVoice** voice, const WaveFormat* format, uint32_t flags,
                                      float maxFrequencyRatio, VoiceCallback* callback) {
    if (voice == nullptr || format == nullptr) return kInvalidArg;
    *voice = nullptr;
    // Exactly two formats are taken, 16-bit stereo PCM and 32-bit mono float, the latter only
    // together with the filter flag. The mixing code relies on this when it reads 4 bytes a frame.
    const bool pcmStereo = format->formatTag == kFormatPcm && format->channels == 2 && format->bitsPerSample == 16;
    const bool floatMono = format->formatTag == kFormatFloat && format->channels == 1 && format->bitsPerSample == 32 &&
                           (flags & kVoiceUseFilter);
    if ((!pcmStereo && !floatMono) || format->blockAlign != 4 || format->samplesPerSec < 1000 ||
        format->samplesPerSec > 200000)
        return kInvalidArg;
    std::lock_guard guard(mixer_->lock);
    if (!master_) return kInvalidCall;
    auto d = std::make_unique<VoiceData>();
    d->engine = this;
    d->format = *format;
    d->flags = flags;
    // NaN falls back to the minimum. The limit is thus never below kMinFrequencyRatio, which the
    // clamp in SetFrequencyRatio needs.
    d->maxRatio = maxFrequencyRatio == maxFrequencyRatio
                      ? std::clamp(maxFrequencyRatio, kMinFrequencyRatio, kMaxFrequencyRatio)
                      : kMinFrequencyRatio;
    d->callback = callback;
    if (floatMono) {
        // A mono source reaches both speakers at equal power by default.
        d->matrix[0][0] = d->matrix[1][0] = 0.707f;
    }
    auto* v = new SourceVoice(std::move(d));
    // The mixer owns the voice from here on. It is silent until Start, so the caller can queue
    // buffers and set levels first.
    mixer_->voices.push_back(v);
    *voice = v;
    return kOk;
}

bool MixerAlive() {
    std::lock_guard guard(g_mixerMutex);
    return !g_mixer.expired();
}

namespace SubmitSeam {
void SetObserver(Observer observer) { g_submitObserver = std::move(observer); }
}  // namespace SubmitSeam

namespace DeviceSeam {
void SetFactory(Factory factory) {
    // A new factory is used the next time the device is opened; a device already running stays as
    // it is.
    std::lock_guard guard(g_mixerMutex);
    g_factory = std::move(factory);
}
}  // namespace DeviceSeam

}  // namespace pex::platform::audio

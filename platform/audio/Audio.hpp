#pragma once
// Our mixer, shaped like the voice interface the sound code was designed
// against: an engine per user, a mastering voice per engine, source voices
// with queued buffers, volumes, a frequency ratio, an output matrix and a
// state-variable low-pass filter, and a 10 ms mixer pass that reports to each
// voice's callback.
//
// Every engine in the process mixes into one shared mixer (the player and the
// MIDI output outlive the sound component at shut-down), which owns the
// output device while at least one mastering voice exists. The mixer's lock
// is recursive and held for a whole pass, and every voice call takes it: so
// callbacks may call voices, and destroying a voice waits for a pass that
// runs on another thread. Never call a voice while holding a lock that a
// callback takes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pex::platform::audio {

using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = int32_t(0x80004005);
inline constexpr Result kInvalidArg = int32_t(0x80070057);
inline constexpr Result kInvalidCall = int32_t(0x88960001);

inline constexpr uint32_t kEndOfStream = 0x40;   // buffer flag
inline constexpr uint32_t kVoiceUseFilter = 0x8;  // voice flag
inline constexpr uint32_t kMaxQueuedBuffers = 64;
inline constexpr float kMinFrequencyRatio = 1.0f / 1024.0f;
inline constexpr float kMaxFrequencyRatio = 1024.0f;
inline constexpr uint32_t kDeviceRate = 48000;
inline constexpr uint32_t kDeviceChannels = 2;
inline constexpr uint32_t kDeviceChannelMask = 0x3;
inline constexpr uint32_t kPassFrames = kDeviceRate / 100;  // 10 ms

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatFloat = 3;

struct WaveFormat {
    uint16_t formatTag = kFormatPcm;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint32_t avgBytesPerSec = 44100 * 4;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
};

struct Buffer {
    uint32_t flags = 0;
    uint32_t audioBytes = 0;
    const void* audioData = nullptr;  // not copied: must stay until played
    uint32_t playBegin = 0;           // frames
    uint32_t playLength = 0;          // frames; 0 plays to the end
    void* context = nullptr;
};

struct VoiceState {
    void* currentBufferContext = nullptr;
    uint32_t buffersQueued = 0;
    // Frames consumed since the voice was made or since the last
    // end-of-stream buffer completed.
    uint64_t samplesPlayed = 0;
};

enum class FilterType : int32_t { LowPass = 0, BandPass = 1, HighPass = 2, Notch = 3 };

struct FilterParameters {
    FilterType type = FilterType::LowPass;
    float frequency = 1.0f;  // 2·sin(π·f/rate), at most 1
    float oneOverQ = 1.0f;
};

// Called on the thread that runs the pass, with the mixer's lock held.
class VoiceCallback {
public:
    virtual ~VoiceCallback() = default;
    // bytesRequired: what the voice lacks to finish this pass; 0 unless it
    // would starve.
    virtual void OnVoiceProcessingPassStart(uint32_t bytesRequired) { (void)bytesRequired; }
    virtual void OnVoiceProcessingPassEnd() {}
    virtual void OnStreamEnd() {}
    virtual void OnBufferStart(void* context) { (void)context; }
    virtual void OnBufferEnd(void* context) { (void)context; }
    virtual void OnVoiceError(void* context, Result error) { (void)context, (void)error; }
};

class Mixer;
class AudioEngine;
struct VoiceData;

class MasteringVoice {
public:
    Result SetVolume(float volume);
    void GetVolume(float* volume) const;
    Result GetChannelMask(uint32_t* mask) const;
    void DestroyVoice();

private:
    friend class AudioEngine;
    friend class Mixer;
    explicit MasteringVoice(AudioEngine* engine) : engine_(engine) {}
    AudioEngine* engine_;
    float volume_ = 1.0f;  // under the mixer's lock
};

class SourceVoice {
public:
    // Idempotent.
    Result Start(uint32_t flags = 0);
    // Keeps the queue and the position.
    Result Stop(uint32_t flags = 0);
    Result SubmitSourceBuffer(const Buffer* buffer);
    // Drops the queued buffers that have not started playing.
    Result FlushSourceBuffers();
    void GetState(VoiceState* state) const;
    Result SetVolume(float volume);
    void GetVolume(float* volume) const;
    Result SetChannelVolumes(uint32_t channels, const float* volumes);
    // Clamped to [2^-10, the voice's maximum].
    Result SetFrequencyRatio(float ratio);
    void GetFrequencyRatio(float* ratio) const;
    // levels[destination × sourceChannels + source]; the destination has the
    // device's two channels.
    Result SetOutputMatrix(const void* destination, uint32_t sourceChannels, uint32_t destinationChannels,
                           const float* levels);
    Result SetFilterParameters(const FilterParameters* parameters);
    // Waits for a pass that runs on another thread; the callback is not
    // called after it returns.
    void DestroyVoice();

private:
    friend class AudioEngine;
    friend class Mixer;
    explicit SourceVoice(std::unique_ptr<VoiceData> data);
    ~SourceVoice();
    std::unique_ptr<VoiceData> d_;
};

// One user's engine over the shared mixer.
class AudioEngine {
public:
    // Joins (or starts) the process's mixer.
    static std::unique_ptr<AudioEngine> Create();
    // Destroys the voices still alive.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // channels and rate 0 mean the device's; the first mastering voice of
    // the process opens the device and fails when it cannot be opened.
    Result CreateMasteringVoice(MasteringVoice** voice, uint32_t channels = 0, uint32_t rate = 0);
    // PCM 16-bit stereo, or 32-bit float mono with kVoiceUseFilter.
    Result CreateSourceVoice(SourceVoice** voice, const WaveFormat* format, uint32_t flags, float maxFrequencyRatio,
                             VoiceCallback* callback);

private:
    friend class MasteringVoice;
    friend class SourceVoice;
    friend class Mixer;
    AudioEngine() = default;
    std::shared_ptr<Mixer> mixer_;
    std::unique_ptr<MasteringVoice> master_;
};

// Where the mix goes. `pull` fills interleaved stereo floats at 48 kHz.
class Device {
public:
    using Pull = std::function<void(float* out, uint32_t frames)>;
    virtual ~Device() = default;
    virtual bool open(Pull pull) = 0;
    // Once it returns, pull is not running and is not called again.
    virtual void close() = 0;
};

// Real output through SDL's default audio device.
std::shared_ptr<Device> MakeSdlDevice();
// Silent, paced: one pass every 10 ms on its own thread.
std::shared_ptr<Device> MakeNullDevice();

// Tests drive this one: render(n) runs the mixer for n frames and returns them.
class ManualDevice final : public Device {
public:
    bool open(Pull pull) override;
    void close() override;
    bool isOpen() const;
    // Interleaved stereo; zeros while closed.
    std::vector<float> render(uint32_t frames);
    void setOpenFails(bool fails) { openFails_ = fails; }

private:
    mutable std::mutex mutex_;
    Pull pull_;
    bool openFails_ = false;
};

// The first output device's name, or "default".
std::string DefaultDeviceName();

// Test seam: the device the mixer opens (null restores SDL's).
namespace DeviceSeam {
using Factory = std::function<std::shared_ptr<Device>()>;
void SetFactory(Factory factory);
}  // namespace DeviceSeam

// Test seam: sees every buffer a voice accepts (on the submitting thread,
// under the mixer's lock). Null removes it.
namespace SubmitSeam {
using Observer = std::function<void(const SourceVoice* voice, const Buffer& buffer)>;
void SetObserver(Observer observer);
}  // namespace SubmitSeam

// Whether a mixer exists in the process now (for tests).
bool MixerAlive();

}  // namespace pex::platform::audio

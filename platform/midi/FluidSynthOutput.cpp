/*
 * Turns MIDI messages into sound with one FluidSynth synthesiser per output. Create loads the
 * library and the sound font; open gives out ports that pass messages to the synthesiser and share
 * one playback voice, which the mixer calls back for more sound. The playback lives as long as
 * some port holds it, while the synthesiser is shared by the output, its ports and the playback.
 * render takes sound from the same synthesiser directly, without the mixer.
 */
#include "platform/midi/FluidSynthOutput.hpp"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/midi/FluidSynthCalls.hpp"

namespace pex::platform::midi {

// Frees the pair in the order FluidSynth needs: the synthesiser uses its settings until it is
// deleted. Either pointer may be null when Create gives up halfway.
struct FluidSynthOutput::Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~Synth() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

namespace {

// FluidSynth renders in blocks of an int's worth of frames at most.
void RenderSynth(fluid_synth_t* synth, float* out, size_t frames) {
    while (frames > 0) {
        const int n = int(std::min<size_t>(frames, 4096));
        // Left and right are written to the same array, from offsets 0 and 1 with a step of 2,
        // which gives interleaved stereo. `out` must hold two floats per frame. 10000 frames are
        // rendered as 4096, 4096 and 1808.
        fluid_synth_write_float(synth, n, out, 0, 2, out, 1, 2);
        out += size_t(n) * 2;
        frames -= size_t(n);
    }
}

}  // namespace

namespace au = platform::audio;

// The synthesiser as a streaming voice of the mixer: each pass tops up a small
// ring of 10 ms buffers rendered from the synthesiser, so MIDI sounds about
// 20 ms after it is sent.
class FluidSynthOutput::Playback final : public au::VoiceCallback {
public:
    // A buffer is a hundredth of a second: 480 frames at 48000 Hz, so 960 values per slot. The
    // slots and the scratch space get their size before the voice starts, since a pass may use
    // them from then on.
    Playback(std::shared_ptr<Synth> synth, int32_t sampleRate)
        : synth_(std::move(synth)), frames_(uint32_t(std::max(sampleRate / 100, 1))) {
        for (auto& slot : slots_) slot.resize(size_t(frames_) * 2);
        scratch_.resize(size_t(frames_) * 2);
        engine_ = au::AudioEngine::Create();
        au::MasteringVoice* master = nullptr;
        au::WaveFormat format;
        format.samplesPerSec = uint32_t(sampleRate);
        format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
        if (engine_->CreateMasteringVoice(&master) != au::kOk ||
            engine_->CreateSourceVoice(&voice_, &format, 0, 1.0f, this) != au::kOk) {
            // No output device: MIDI still takes messages, and nothing sounds.
            voice_ = nullptr;
            engine_.reset();
            return;
        }
        voice_->Start();
    }

    ~Playback() override {
        // Waits for a pass in flight; then the engine lets go of the mixer.
        if (voice_) voice_->DestroyVoice();
        engine_.reset();
    }

    // Called by the mixer, under its lock.
    void OnVoiceProcessingPassStart(uint32_t) override {
        // Tops up until kAhead buffers are outstanding. A refused buffer ends the pass without
        // being counted, and the next pass tries again.
        while (queued_ < kAhead) {
            std::vector<int16_t>& slot = slots_[next_];
            next_ = (next_ + 1) % kSlots;
            RenderSynth(synth_->synth, scratch_.data(), frames_);
            // Clamping comes first, as loud chords can exceed full scale and would not fit in 16
            // bits: 1.5 becomes 32767 and -1.5 becomes -32767.
            for (size_t i = 0; i < slot.size(); ++i)
                slot[i] = int16_t(std::lrint(std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f));
            au::Buffer buffer;
            buffer.audioBytes = uint32_t(slot.size() * sizeof(int16_t));
            buffer.audioData = slot.data();
            if (voice_->SubmitSourceBuffer(&buffer) != au::kOk) break;
            ++queued_;
        }
    }

    void OnBufferEnd(void*) override { --queued_; }

private:
    // A slot is refilled only once the mixer is done with it: at most kAhead
    // are queued, and one more may be playing.
    static constexpr uint32_t kAhead = 2;
    // The spare slot keeps the one being filled apart from those the mixer still reads, as `data`
    // is submitted by pointer.
    static constexpr uint32_t kSlots = kAhead + 1;

    // Shared, so the synthesiser outlives the voice that renders from it even when the output is
    // already gone.
    const std::shared_ptr<Synth> synth_;
    const uint32_t frames_;
    std::vector<int16_t> slots_[kSlots];
    std::vector<float> scratch_;
    uint32_t next_ = 0;
    // Buffers submitted whose end has not been reported yet.
    uint32_t queued_ = 0;  // touched only by the mixer's callbacks
    std::unique_ptr<au::AudioEngine> engine_;
    au::SourceVoice* voice_ = nullptr;
};

namespace {

// Holding the playback keeps the sound running: when the last port goes, the voice is destroyed
// with it.
class FluidSynthPort final : public MidiOutPort {
public:
    FluidSynthPort(std::shared_ptr<FluidSynthOutput::Synth> synth, std::shared_ptr<FluidSynthOutput::Playback> playback)
        : synth_(std::move(synth)), playback_(std::move(playback)) {}

    // Unpacks status, first and second data byte from the low end up: 0x00643C90 is a note-on for
    // channel 0, key 60, velocity 100.
    uint32_t shortMessage(uint32_t packed) override {
        fluid_synth_t* s = synth_->synth;
        const uint8_t status = uint8_t(packed);
        const int channel = status & 0x0F;
        const int d1 = (packed >> 8) & 0x7F;
        const int d2 = (packed >> 16) & 0x7F;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(s, channel, d1); break;
        // MIDI defines a note-on with velocity 0 as a note-off.
        case 0x90: d2 == 0 ? fluid_synth_noteoff(s, channel, d1) : fluid_synth_noteon(s, channel, d1, d2); break;
        case 0xA0: fluid_synth_key_pressure(s, channel, d1, d2); break;
        case 0xB0: fluid_synth_cc(s, channel, d1, d2); break;
        case 0xC0: fluid_synth_program_change(s, channel, d1); break;
        case 0xD0: fluid_synth_channel_pressure(s, channel, d1); break;
        // Two 7-bit halves, low one first, make a 14-bit value: d1 = 0 and d2 = 64 give 8192, the
        // centre position.
        case 0xE0: fluid_synth_pitch_bend(s, channel, (d2 << 7) | d1); break;
        default:
            if (status == 0xFF) fluid_synth_system_reset(s);
            break;  // other system messages mean nothing to the synthesiser
        }
        return kMidiOk;
    }

    uint32_t longMessage(const uint8_t* bytes, size_t size) override {
        if (size == 0) return kMidiInvalidParam;
        // FluidSynth takes the bytes between F0 and F7.
        if (bytes[0] != 0xF0) return kMidiOk;
        // For F0 7E 7F 09 01 F7 `end` drops from 6 to 5, and the four bytes after F0 are sent. A
        // message without F7 is sent up to its last byte, and one with nothing after F0 is
        // accepted without a call.
        size_t end = size;
        if (end > 1 && bytes[end - 1] == 0xF7) --end;
        if (end > 1)
            fluid_synth_sysex(synth_->synth, reinterpret_cast<const char*>(bytes + 1), int(end - 1), nullptr,
                              nullptr, nullptr, 0);
        return kMidiOk;
    }

private:
    std::shared_ptr<FluidSynthOutput::Synth> synth_;
    std::shared_ptr<FluidSynthOutput::Playback> playback_;
};

}  // namespace

std::shared_ptr<FluidSynthOutput> FluidSynthOutput::Create(const std::string& soundFont, int32_t sampleRate) {
    if (!fluidsynth::Load()) {
        Logger::Write(LogLevel::fail, CharacterSet::FromUTF8(fluidsynth::kLibrary) + u" のロードに失敗しました。");
        return nullptr;
    }
    auto synth = std::make_shared<Synth>();
    synth->settings = new_fluid_settings();
    if (!synth->settings) return nullptr;
    // Settings are made before new_fluid_synth, which reads them as it builds the synthesiser. The
    // thread-safe API is needed because ports send messages while the mixer's pass renders.
    fluid_settings_setnum(synth->settings, "synth.sample-rate", double(sampleRate));
    fluid_settings_setint(synth->settings, "synth.threadsafe-api", 1);
    synth->synth = new_fluid_synth(synth->settings);
    if (!synth->synth || fluid_synth_sfload(synth->synth, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
    std::shared_ptr<FluidSynthOutput> output(new FluidSynthOutput());
    output->synth_ = std::move(synth);
    output->sampleRate_ = sampleRate;
    return output;
}

FluidSynthOutput::~FluidSynthOutput() = default;

uint32_t FluidSynthOutput::open(std::shared_ptr<MidiOutPort>& port) {
    std::shared_ptr<Playback> playback;
    {
        // Held across both the check and the creation, so that two ports opened at once share one
        // playback instead of each making a voice.
        std::lock_guard lock(playbackMutex_);
        playback = playback_.lock();
        if (!playback) {
            playback = std::make_shared<Playback>(synth_, sampleRate_);
            // The output does not keep the playback alive itself; after the last port is gone,
            // lock() gives null and the next open makes a new one.
            playback_ = playback;
        }
    }
    port = std::make_shared<FluidSynthPort>(synth_, std::move(playback));
    return kMidiOk;
}

// Advances the same synthesiser the playback renders from, so frames taken here are not heard
// through the mixer.
void FluidSynthOutput::render(float* out, size_t frames) { RenderSynth(synth_->synth, out, frames); }

}  // namespace pex::platform::midi

#include "platform/midi/FluidSynthOutput.hpp"

#include <fluidsynth.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace pex::platform::midi {

struct FluidSynthOutput::Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~Synth() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

namespace {

void Discard(int, const char*, void*) {}

// FluidSynth's own messages would go to standard error; the engine logs what matters itself.
void SilenceFluidSynth() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, Discard, nullptr);
    });
}

class FluidSynthPort final : public MidiOutPort {
public:
    explicit FluidSynthPort(std::shared_ptr<FluidSynthOutput::Synth> synth) : synth_(std::move(synth)) {}

    uint32_t shortMessage(uint32_t packed) override {
        fluid_synth_t* s = synth_->synth;
        const uint8_t status = uint8_t(packed);
        const int channel = status & 0x0F;
        const int d1 = (packed >> 8) & 0x7F;
        const int d2 = (packed >> 16) & 0x7F;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(s, channel, d1); break;
        case 0x90: d2 == 0 ? fluid_synth_noteoff(s, channel, d1) : fluid_synth_noteon(s, channel, d1, d2); break;
        case 0xA0: fluid_synth_key_pressure(s, channel, d1, d2); break;
        case 0xB0: fluid_synth_cc(s, channel, d1, d2); break;
        case 0xC0: fluid_synth_program_change(s, channel, d1); break;
        case 0xD0: fluid_synth_channel_pressure(s, channel, d1); break;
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
        size_t end = size;
        if (end > 1 && bytes[end - 1] == 0xF7) --end;
        if (end > 1)
            fluid_synth_sysex(synth_->synth, reinterpret_cast<const char*>(bytes + 1), int(end - 1), nullptr,
                              nullptr, nullptr, 0);
        return kMidiOk;
    }

private:
    std::shared_ptr<FluidSynthOutput::Synth> synth_;
};

}  // namespace

std::shared_ptr<FluidSynthOutput> FluidSynthOutput::Create(const std::string& soundFont, int32_t sampleRate) {
    SilenceFluidSynth();
    auto synth = std::make_shared<Synth>();
    synth->settings = new_fluid_settings();
    if (!synth->settings) return nullptr;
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
    port = std::make_shared<FluidSynthPort>(synth_);
    return kMidiOk;
}

void FluidSynthOutput::render(float* out, size_t frames) {
    // FluidSynth renders in blocks of an int's worth of frames at most.
    while (frames > 0) {
        const int n = int(std::min<size_t>(frames, 4096));
        fluid_synth_write_float(synth_->synth, n, out, 0, 2, out, 1, 2);
        out += size_t(n) * 2;
        frames -= size_t(n);
    }
}

}  // namespace pex::platform::midi

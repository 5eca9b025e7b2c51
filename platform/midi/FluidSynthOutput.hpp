#pragma once
// The MIDI output over FluidSynth: one device, a software synthesiser that
// renders float audio when pulled. While a port is open the synthesiser plays
// through the process's mixer (holding a reference on it, so MIDI outlives
// the sound component); with no port open, `render` pulls it directly.

#include <memory>
#include <mutex>
#include <string>

#include "platform/midi/MidiOut.hpp"

namespace pex::platform::midi {

class FluidSynthOutput final : public MidiOutput, public MidiRenderSource {
public:
    // Null when FluidSynth cannot be loaded or started, or the sound font does
    // not load; a library that cannot be loaded is logged.
    static std::shared_ptr<FluidSynthOutput> Create(const std::string& soundFont, int32_t sampleRate = 48000);
    ~FluidSynthOutput() override;

    uint32_t deviceCount() override { return 1; }
    uint32_t open(std::shared_ptr<MidiOutPort>& port) override;

    int32_t sampleRate() const override { return sampleRate_; }
    void render(float* out, size_t frames) override;

    struct Synth;
    class Playback;

private:
    FluidSynthOutput() = default;
    std::shared_ptr<Synth> synth_;
    std::mutex playbackMutex_;
    std::weak_ptr<Playback> playback_;  // shared by the open ports
    int32_t sampleRate_ = 48000;
};

// Where the General MIDI sound font is installed.
inline constexpr const char* kGeneralMidiSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

}  // namespace pex::platform::midi

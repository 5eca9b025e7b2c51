#pragma once
// The MIDI player component: plays Standard MIDI Files on the process's MIDI
// output with a playback thread of its own (speed, volume and transpose
// controls; pause and resume at the same place), lists each channel's notes
// for display, and sends single MIDI messages.

#include <cstdint>
#include <memory>

#include "audio/MidiFile.hpp"
#include "core/Engine.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilMidi : public IPexilComponent {
public:
    static IPexilMidi* Create();

    virtual bool open(const String& path) = 0;
    virtual bool play(bool loop) = 0;
    virtual bool pause() = 0;
    virtual bool stop() = 0;
    virtual void close() = 0;
    virtual bool isPlaying() = 0;
    virtual double ticksToMicroseconds(uint32_t ticks) = 0;
    virtual Optional<double> takeVolumeChange() = 0;
    virtual void setVolume(double volume) = 0;
    virtual double volume() = 0;
    virtual void setSpeed(double speed) = 0;
    virtual double speed() = 0;
    // Whole semitones: a fraction is rounded to the nearest.
    virtual void setTranspose(double semitones) = 0;
    virtual double transpose() = 0;
    virtual double length() = 0;
    virtual double position() = 0;
    virtual double elapsed() = 0;
    virtual void setPosition(double microseconds) = 0;
    virtual bool isPaused() = 0;
    virtual const MidiChannelNotes& notes() = 0;
    virtual bool send(const Array<uint8_t>& message) = 0;
};

// The playback thread's time: a nanosecond clock and a wait on it that
// wake() cuts short (a wake before the wait also counts).
class MidiTimeSource {
public:
    virtual ~MidiTimeSource() = default;
    virtual int64_t now() = 0;
    virtual void waitUntil(int64_t deadline) = 0;
    virtual void wake() = 0;
};

// The monotonic clock with real waits.
std::shared_ptr<MidiTimeSource> SystemMidiTime();

// Test seam: the component with its own time source.
IPexilMidi* CreateMidi(std::shared_ptr<MidiTimeSource> time);

}  // namespace pex

#pragma once
// Our MIDI output layer, shaped like the system's MIDI output: a count of
// devices, opening one (result codes as the engine logs them), and short
// (packed) and long (system exclusive) messages. The process has one output:
// FluidSynth with the General MIDI sound font when both load, else no device.
// Tests swap in a recorder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pex::platform::midi {

enum MidiResult : uint32_t {
    kMidiOk = 0,
    kMidiError = 1,
    kMidiBadDeviceId = 2,
    kMidiAllocated = 4,
    kMidiNoMemory = 7,
    kMidiInvalidParam = 11,
    kMidiNoDevice = 68,
};

// An opened output. Any thread may send; messages are applied in the order sent.
class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Status in the lowest byte, then the data bytes.
    virtual uint32_t shortMessage(uint32_t packed) = 0;
    // A system exclusive message (starting with F0), or raw bytes.
    virtual uint32_t longMessage(const uint8_t* bytes, size_t size) = 0;
};

class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    virtual uint32_t deviceCount() = 0;
    // On kMidiOk `port` is the opened output.
    virtual uint32_t open(std::shared_ptr<MidiOutPort>& port) = 0;
};

// Audio of a software synthesiser, pulled by whoever plays it.
class MidiRenderSource {
public:
    virtual ~MidiRenderSource() = default;
    virtual int32_t sampleRate() const = 0;
    // `frames` stereo frames, interleaved left/right, overwriting `out`.
    virtual void render(float* out, size_t frames) = 0;
};

// The process's output (made on first use). Test seam: a set output is used
// in its place; null restores the process's own.
std::shared_ptr<MidiOutput> ProcessMidiOutput();
void SetMidiOutput(std::shared_ptr<MidiOutput> output);

// The bytes of a packed short message: as many as its status carries.
std::vector<uint8_t> UnpackShortMessage(uint32_t packed);

// A MIDI output that keeps a time-stamped record of every message, for tests.
class MidiRecorder final : public MidiOutput {
public:
    struct Message {
        int64_t time;  // nanoseconds of the clock given
        std::vector<uint8_t> bytes;
    };
    // `clock` stamps the messages (nanoseconds); null uses the monotonic clock.
    explicit MidiRecorder(std::function<int64_t()> clock = nullptr);

    uint32_t deviceCount() override;
    uint32_t open(std::shared_ptr<MidiOutPort>& port) override;

    void setDeviceCount(uint32_t count);
    void setOpenResult(uint32_t result);
    int32_t openCount() const;
    std::vector<Message> messages() const;
    void clear();
    // Blocks until `done` holds for the messages so far; `timeoutMs` only
    // ends a hang (a sanitizer build on a busy machine is slow).
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done, int32_t timeoutMs = 60000) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pex::platform::midi

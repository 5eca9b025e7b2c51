/*
 * Hands out the process's MIDI output and implements the recorder that can take its place. A
 * lookup returns the override if one is set, otherwise the process's own output, built at the
 * first such lookup and kept. One mutex guards both pointers. The recorder and its ports share one
 * state object: each accepted message is stamped, appended under the state's mutex and announced
 * to whoever waits for it.
 */
#include "platform/midi/MidiOut.hpp"

#include <chrono>
#include <condition_variable>

#include "core/Clock.hpp"
#include "platform/midi/FluidSynthOutput.hpp"

namespace pex::platform::midi {

namespace {

// The output of a machine without FluidSynth or the sound font.
class NoMidiOutput final : public MidiOutput {
public:
    uint32_t deviceCount() override { return 0; }
    uint32_t open(std::shared_ptr<MidiOutPort>&) override { return kMidiNoDevice; }
};

std::mutex g_outputMutex;
std::shared_ptr<MidiOutput> g_override;
std::shared_ptr<MidiOutput> g_own;

}  // namespace

std::shared_ptr<MidiOutput> ProcessMidiOutput() {
    std::lock_guard lock(g_outputMutex);
    if (g_override) return g_override;
    // Runs once: a failed start is remembered as the output with no device, so FluidSynth is not
    // tried again. A set override returns above and never triggers this load.
    if (!g_own) {
        if (auto synth = FluidSynthOutput::Create(kGeneralMidiSoundFont))
            g_own = synth;
        else
            g_own = std::make_shared<NoMidiOutput>();
    }
    return g_own;
}

void SetMidiOutput(std::shared_ptr<MidiOutput> output) {
    std::lock_guard lock(g_outputMutex);
    g_override = std::move(output);
}

std::vector<uint8_t> UnpackShortMessage(uint32_t packed) {
    const uint8_t status = uint8_t(packed);
    size_t count = 1;
    // Channel messages carry two data bytes, except status Cx and Dx, which carry one; the mask E0
    // matches both. So 0x007F3C90 unpacks to 90 3C 7F, and 0x05C0 to C0 05. A lowest byte below 80
    // or from F0 up yields just that byte.
    if (status >= 0x80 && status < 0xF0) count = (status & 0xE0) == 0xC0 ? 2 : 3;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(uint8_t(packed >> (8 * i)));
    return bytes;
}

struct MidiRecorder::State {
    std::function<int64_t()> clock;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    uint32_t deviceCount = 1;
    uint32_t openResult = kMidiOk;
    int32_t opens = 0;
    std::vector<Message> messages;

    void add(std::vector<uint8_t> bytes) {
        // The clock runs before the lock is taken, so a clock function may itself query the
        // recorder without deadlock.
        const int64_t now = clock ? clock() : int64_t(MonotonicNanoseconds());
        {
            std::lock_guard lock(mutex);
            messages.push_back({now, std::move(bytes)});
        }
        changed.notify_all();
    }
};

namespace {

class RecorderPort final : public MidiOutPort {
public:
    // Sharing the state lets a port outlive its recorder and still record.
    explicit RecorderPort(std::shared_ptr<MidiRecorder::State> state) : state_(std::move(state)) {}
    uint32_t shortMessage(uint32_t packed) override {
        state_->add(UnpackShortMessage(packed));
        return kMidiOk;
    }
    uint32_t longMessage(const uint8_t* bytes, size_t size) override {
        if (size == 0) return kMidiInvalidParam;
        state_->add(std::vector<uint8_t>(bytes, bytes + size));
        return kMidiOk;
    }

private:
    std::shared_ptr<MidiRecorder::State> state_;
};

}  // namespace

MidiRecorder::MidiRecorder(std::function<int64_t()> clock) : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
}

uint32_t MidiRecorder::deviceCount() {
    std::lock_guard lock(state_->mutex);
    return state_->deviceCount;
}

uint32_t MidiRecorder::open(std::shared_ptr<MidiOutPort>& port) {
    std::lock_guard lock(state_->mutex);
    // Counts attempts, so an open refused by openResult is included.
    ++state_->opens;
    if (state_->openResult != kMidiOk) return state_->openResult;
    port = std::make_shared<RecorderPort>(state_);
    return kMidiOk;
}

void MidiRecorder::setDeviceCount(uint32_t count) {
    std::lock_guard lock(state_->mutex);
    state_->deviceCount = count;
}

void MidiRecorder::setOpenResult(uint32_t result) {
    std::lock_guard lock(state_->mutex);
    state_->openResult = result;
}

int32_t MidiRecorder::openCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->opens;
}

std::vector<MidiRecorder::Message> MidiRecorder::messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

void MidiRecorder::clear() {
    std::lock_guard lock(state_->mutex);
    state_->messages.clear();
}

// The predicate runs with the state's mutex held, so it must use the list it is given and not call
// the recorder. On timeout the result is its last answer.
bool MidiRecorder::waitFor(const std::function<bool(const std::vector<Message>&)>& done, int32_t timeoutMs) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return done(state_->messages); });
}

}  // namespace pex::platform::midi

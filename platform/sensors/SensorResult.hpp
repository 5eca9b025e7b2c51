#pragma once
// Results and events shared by the sensor runtimes.

#include <atomic>
#include <cstdint>

namespace pex::platform::sensors {

// HRESULT-style: negative is a failure.
using SensorResult = int32_t;
inline constexpr SensorResult kSensorOk = 0;
inline constexpr SensorResult kSensorFail = int32_t(0x80004005u);
inline constexpr SensorResult kSensorPending = int32_t(0x8000000Au);
inline bool Succeeded(SensorResult r) { return r >= 0; }

// A manual-reset event: set by the runtime when data is waiting, polled by
// the engine without blocking, reset by whoever owns it.
class SensorEvent {
public:
    void set() { signalled_.store(true, std::memory_order_release); }
    void reset() { signalled_.store(false, std::memory_order_release); }
    // A wait of 0 ms: true when the event is signalled.
    bool poll() const { return signalled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> signalled_{false};
};

}  // namespace pex::platform::sensors

#pragma once
// The eye tracker (engine slot 28). Its client library calls back on its own
// threads with eye positions, gaze points, fixations and state changes; the
// component keeps the newest of each in small spin-locked cells and, once
// per frame, turns them into one data block in screen and window-client
// coordinates. Without the library (always, on this platform) it is
// unavailable and silent.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/Engine.hpp"
#include "core/Optional.hpp"
#include "platform/sensors/EyeXRuntime.hpp"

namespace pex {

struct EyeXData {
    // Left eye position and normalised position, then the right eye's.
    double leftX = 0, leftY = 0, leftZ = 0;
    double leftNormalizedX = 0, leftNormalizedY = 0, leftNormalizedZ = 0;
    double rightX = 0, rightY = 0, rightZ = 0;
    double rightNormalizedX = 0, rightNormalizedY = 0, rightNormalizedZ = 0;
    // On the screen, scaled by the DPI factor.
    int32_t gazeX = 0, gazeY = 0;
    int32_t fixationX = 0, fixationY = 0;
    // In the main window's client area.
    double gazeClientX = 0, gazeClientY = 0;
    double fixationClientX = 0, fixationClientY = 0;
    double displayWidth = 0, displayHeight = 0;
    int32_t screenBoundsX = 0, screenBoundsY = 0;
    bool userPresent = false;
};
static_assert(sizeof(EyeXData) == 176);

// A value guarded by a spin flag: bit 0 of the lock word is held while the
// value is copied in or out.
template <class T>
class SpinLockedCell {
public:
    void store(const T& value) {
        lock();
        std::memcpy(&value_, &value, sizeof(T));
        lock_.store(0, std::memory_order_release);
    }
    T load() {
        T copy;
        lock();
        std::memcpy(&copy, &value_, sizeof(T));
        lock_.store(0, std::memory_order_release);
        return copy;
    }

private:
    void lock() {
        while (lock_.fetch_or(1, std::memory_order_acquire) & 1) {
        }
    }
    std::atomic<uint32_t> lock_{0};
    T value_{};
};

class IPexilTobiiEyeX : public IPexilComponent {
public:
    static IPexilTobiiEyeX* Create();

    virtual bool init() = 0;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual void update() = 0;
    virtual platform::sensors::TxContext context() const = 0;
    virtual const platform::sensors::EyeXFunctionTable& api() const = 0;
    // Called on the library's threads.
    virtual void setUserPresence(bool present) = 0;
    virtual void setDisplaySize(double width, double height) = 0;
    virtual void setScreenBounds(double x, double y) = 0;
    virtual void pushEyePosition(const platform::sensors::TxEyePosition& record) = 0;
    virtual void pushGazePoint(const platform::sensors::TxGazePoint& record) = 0;
    virtual void pushFixation(const platform::sensors::TxFixation& record) = 0;
    virtual bool isAvailable() = 0;
    virtual bool hasNewData() const = 0;
    virtual bool getData(EyeXData& data) = 0;
};

class CTobiiEyeX : public IPexilTobiiEyeX {
public:
    // No library (the platform has none) unless a loader is given.
    explicit CTobiiEyeX(platform::sensors::EyeXLoader loader = nullptr);
    ~CTobiiEyeX() override;
    CTobiiEyeX(const CTobiiEyeX&) = delete;
    CTobiiEyeX& operator=(const CTobiiEyeX&) = delete;

    bool init() override;
    bool connect() override;
    void disconnect() override;
    void update() override;
    platform::sensors::TxContext context() const override { return context_; }
    const platform::sensors::EyeXFunctionTable& api() const override { return api_; }
    void setUserPresence(bool present) override;
    void setDisplaySize(double width, double height) override;
    void setScreenBounds(double x, double y) override;
    void pushEyePosition(const platform::sensors::TxEyePosition& record) override;
    void pushGazePoint(const platform::sensors::TxGazePoint& record) override;
    void pushFixation(const platform::sensors::TxFixation& record) override;
    bool isAvailable() override;
    bool hasNewData() const override { return newData_; }
    bool getData(EyeXData& data) override;

    // The library's callbacks; `user` is the component.
    static void OnEyeXConnectionStateChanged(int32_t state, void* user);
    static void OnEyeXEvent(platform::sensors::TxHandle asyncData, void* user);
    static void OnEyeXState(platform::sensors::TxHandle asyncData, void* user);
    static void OnEyeXSnapshotCommitted(platform::sensors::TxHandle asyncData, void* user);

private:
    struct Pair {
        double a = 0, b = 0;
    };

    bool initialize();
    // Disconnects and gives back the snapshot, the context and the runtime.
    void release();
    bool initGlobalInteractorSnapshot();
    // Raises the newest timestamp to `timestamp` when it is later.
    void noteTimestamp(double timestamp);
    bool ok(platform::sensors::TxResult r) const { return r == platform::sensors::kTxOk; }

    platform::sensors::EyeXLoader loader_;
    platform::sensors::EyeXFunctionTable api_;
    Optional<bool> loaded_;
    double dpiFactor_ = 1.0;
    bool initialized_ = false;
    bool connected_ = false;
    platform::sensors::TxContext context_ = nullptr;
    platform::sensors::TxHandle snapshot_ = nullptr;
    std::atomic<bool> userPresent_{false};
    SpinLockedCell<Pair> displaySize_;
    SpinLockedCell<Pair> screenBounds_;
    SpinLockedCell<platform::sensors::TxEyePosition> eyePosition_;
    SpinLockedCell<platform::sensors::TxGazePoint> gazePoint_;
    SpinLockedCell<platform::sensors::TxFixation> fixation_;
    // Doubles kept as their bits.
    std::atomic<uint64_t> lastProcessed_{0};
    std::atomic<uint64_t> newest_{0};
    std::atomic<bool> presenceChanged_{false};
    // Display size and screen bounds are read once per component.
    std::atomic<bool> displaySizeRead_{false};
    std::atomic<bool> screenBoundsRead_{false};
    bool newData_ = false;
    EyeXData data_;
};

}  // namespace pex

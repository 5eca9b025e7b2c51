#pragma once
// Frame statistics: the frame rate over windows of at least one second, the
// draw calls of the last frame by renderer, and a 30-frame history of asset
// creations and releases that stops an application creating and releasing
// assets in every frame (unless Profiler.bWarning is false).

#include <cstdint>

#include "core/Engine.hpp"

namespace pex {

struct FrameStatistics {
    int32_t deferredDrawCalls = 0;
    int32_t forwardDrawCalls = 0;
    int32_t drawCalls2D = 0;
    int32_t fullScreenDrawCalls = 0;
};

class IPexilProfiler : public IPexilComponent {
public:
    static IPexilProfiler* Create();
    virtual bool init() = 0;
    virtual void countFrame() = 0;
    virtual void resetFrameStatistics() = 0;
    virtual int32_t getFPS() const = 0;
    virtual void onAssetCreated() = 0;
    virtual void onAssetReleased() = 0;
    virtual bool checkAssetChurn() = 0;
    virtual const FrameStatistics* getStatistics() const = 0;
    virtual int32_t addDeferredDrawCalls(int32_t n) = 0;
    virtual int32_t addForwardDrawCalls(int32_t n) = 0;
    virtual int32_t add2DDrawCalls(int32_t n) = 0;
    virtual int32_t addFullScreenDrawCalls(int32_t n) = 0;
};

class CProfiler final : public IPexilProfiler {
public:
    static constexpr int32_t kHistory = 30;

    bool init() override;
    void countFrame() override;
    void resetFrameStatistics() override;
    int32_t getFPS() const override { return fps_; }
    void onAssetCreated() override { ++created_[0]; }
    void onAssetReleased() override { ++released_[0]; }
    bool checkAssetChurn() override;
    const FrameStatistics* getStatistics() const override { return &previous_; }
    int32_t addDeferredDrawCalls(int32_t n) override { return current_.deferredDrawCalls += n, n; }
    int32_t addForwardDrawCalls(int32_t n) override { return current_.forwardDrawCalls += n, n; }
    int32_t add2DDrawCalls(int32_t n) override { return current_.drawCalls2D += n, n; }
    int32_t addFullScreenDrawCalls(int32_t n) override { return current_.fullScreenDrawCalls += n, n; }

private:
    int32_t framesInWindow_ = 1;
    int32_t fps_ = 0;
    uint32_t windowStart_ = 0;
    bool warning_ = true;
    int32_t created_[kHistory] = {};
    int32_t released_[kHistory] = {};
    FrameStatistics previous_;
    FrameStatistics current_;
};

// Public functions over the profiler.
namespace Profiler {
// Turns the asset-churn warning on or off (the Profiler.bWarning setting).
void EnableWarning(bool enabled);
}  // namespace Profiler

}  // namespace pex

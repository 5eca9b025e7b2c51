#pragma once
// A profiler stand-in that counts the asset reports and never ends a run for
// asset churn. Install it with EngineSeam::SetFactory(23, Create) before the
// engine is made; each one made starts the counts again, and they outlive it.

#include <cstdint>

#include "core/Profiler.hpp"

namespace pex::test {

class CountingProfiler final : public IPexilProfiler {
public:
    static IPexilComponent* Create() {
        created = released = 0;
        return new CountingProfiler;
    }

    bool init() override { return true; }
    void countFrame() override {}
    void resetFrameStatistics() override {}
    int32_t getFPS() const override { return 0; }
    void onAssetCreated() override { ++created; }
    void onAssetReleased() override { ++released; }
    bool checkAssetChurn() override { return true; }
    const FrameStatistics* getStatistics() const override { return &statistics_; }
    int32_t addDeferredDrawCalls(int32_t n) override { return n; }
    int32_t addForwardDrawCalls(int32_t n) override { return n; }
    int32_t add2DDrawCalls(int32_t n) override { return n; }
    int32_t addFullScreenDrawCalls(int32_t n) override { return n; }

    static inline int64_t created = 0;
    static inline int64_t released = 0;

private:
    FrameStatistics statistics_;
};

}  // namespace pex::test

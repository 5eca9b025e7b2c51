/*
 * Answers profiler calls with fixed results: init and the churn check succeed, the frame rate is
 * zero, and draw-call counts come back unchanged.
 */
#pragma once
// A profiler that measures nothing; tests override what they watch.

#include "core/Profiler.hpp"

namespace pex::test {

struct StubProfiler : IPexilProfiler {
    bool init() override { return true; }
    void countFrame() override {}
    void resetFrameStatistics() override {}
    int32_t getFPS() const override { return 0; }
    void onAssetCreated() override {}
    void onAssetReleased() override {}
    bool checkAssetChurn() override { return true; }
    // Points into this object, so the caller must not keep it past the stub's life.
    const FrameStatistics* getStatistics() const override { return &stats; }
    int32_t addDeferredDrawCalls(int32_t n) override { return n; }
    int32_t addForwardDrawCalls(int32_t n) override { return n; }
    int32_t add2DDrawCalls(int32_t n) override { return n; }
    int32_t addFullScreenDrawCalls(int32_t n) override { return n; }
    FrameStatistics stats;
};

}  // namespace pex::test

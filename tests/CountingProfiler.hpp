#pragma once
// A profiler stand-in that counts the asset reports and never ends a run for
// asset churn. Install it with EngineSeam::SetFactory(23, Create) before the
// engine is made; each one made starts the counts again, and they outlive it.

#include <cstdint>

#include "StubProfiler.hpp"

namespace pex::test {

class CountingProfiler final : public StubProfiler {
public:
    static IPexilComponent* Create() {
        created = released = 0;
        return new CountingProfiler;
    }

    void onAssetCreated() override { ++created; }
    void onAssetReleased() override { ++released; }

    static inline int64_t created = 0;
    static inline int64_t released = 0;
};

}  // namespace pex::test

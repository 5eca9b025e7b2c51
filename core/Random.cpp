#include "core/Random.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "core/Clock.hpp"

namespace pex {

namespace {

DefaultRNG MakeSeededEngine() {
    DefaultRNG engine(5489u);
    std::array<uint32_t, 8> seeds{};
    try {
        std::random_device device;
        for (uint32_t& s : seeds) s = device();
    } catch (...) {
        // No entropy source: mix the time, the thread and a process-wide
        // counter, so that threads still get different sequences.
        static std::atomic<uint32_t> made{0};
        const uint64_t ns = MonotonicNanoseconds();
        const uint64_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
        seeds = {uint32_t(ns), uint32_t(ns >> 32), uint32_t(thread), uint32_t(thread >> 32),
                 made.fetch_add(1, std::memory_order_relaxed), uint32_t(DateTime::Now().milliseconds),
                 uint32_t(reinterpret_cast<uintptr_t>(&seeds)), 0x9E3779B9u};
    }
    std::seed_seq sequence(seeds.begin(), seeds.end());
    engine.seed(sequence);
    return engine;
}

}  // namespace

DefaultRNG& GetDefaultRNG() {
    thread_local DefaultRNG engine = MakeSeededEngine();
    return engine;
}

}  // namespace pex

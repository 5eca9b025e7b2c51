/*
 * Reads monotonic and local time from the system, or from replacement sources set at run time. An
 * atomic flag is checked first, so the mutex is taken only when a replacement may be present.
 * Counter readings carry their frequency with them and are scaled to the unit asked for.
 */
#include "core/Clock.hpp"

#include <time.h>

#include <atomic>
#include <mutex>

namespace pex {

namespace {

// The mutex guards the two functions and the frequency; the flags can be read without it.
struct Seam {
    std::mutex mutex;
    std::atomic<bool> counterSet{false};
    std::atomic<bool> localTimeSet{false};
    std::function<uint64_t()> counter;
    uint64_t frequency = 0;
    std::function<DateTime()> localTime;
};

// Created on first use, so the clocks also work during static initialization.
Seam& TheSeam() {
    static Seam s;
    return s;
}

struct Counter {
    uint64_t count;
    uint64_t frequency;
};

Counter SystemCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec), 1000000000u};
}

Counter ReadCounter() {
    Seam& s = TheSeam();
    if (s.counterSet.load(std::memory_order_acquire)) {
        std::function<uint64_t()> counter;
        uint64_t frequency = 0;
        {
            std::lock_guard lock(s.mutex);
            counter = s.counter;
            frequency = s.frequency;
        }
        // Called outside the lock so that a source may itself read the clocks.
        if (counter && frequency != 0) return {counter(), frequency};
    }
    return SystemCounter();
}

// count * unitsPerSecond / frequency, truncated, without overflow: whole
// seconds and the remainder apart.
uint64_t Scale(const Counter& c, uint64_t unitsPerSecond) {
    // 25 ticks at 10 per second, in milliseconds: 2 whole seconds give 2000 and the remaining 5
    // ticks give 500.
    const uint64_t whole = c.count / c.frequency;
    const uint64_t rest = c.count % c.frequency;
    return whole * unitsPerSecond + uint64_t((unsigned __int128)rest * unitsPerSecond / c.frequency);
}

}  // namespace

uint64_t MonotonicMicroseconds() { return Scale(ReadCounter(), 1000000u); }

uint64_t MonotonicNanoseconds() { return Scale(ReadCounter(), 1000000000u); }

// Unsigned subtraction survives the wrap: 5 - 0xFFFFFFFB is 10.
uint32_t TickMilliseconds() { return uint32_t(Scale(ReadCounter(), 1000u)); }

DateTime DateTime::Now() {
    Seam& s = TheSeam();
    if (s.localTimeSet.load(std::memory_order_acquire)) {
        std::function<DateTime()> localTime;
        {
            std::lock_guard lock(s.mutex);
            localTime = s.localTime;
        }
        if (localTime) return localTime();
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t seconds = ts.tv_sec;
    // Falls back to UTC when the local time cannot be worked out.
    if (!localtime_r(&seconds, &local)) gmtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded: 987654321
    // gives 987.
    return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min,         local.tm_sec,     int32_t(ts.tv_nsec / 1000000)};
}

namespace ClockSeam {

void SetCounter(std::function<uint64_t()> counter, uint64_t frequency) {
    Seam& s = TheSeam();
    std::lock_guard lock(s.mutex);
    const bool set = counter && frequency != 0;
    s.counter = set ? std::move(counter) : nullptr;
    s.frequency = set ? frequency : 0;
    // Stored last, so a reader that sees true finds the source in place.
    s.counterSet.store(set, std::memory_order_release);
}

void SetLocalTime(std::function<DateTime()> now) {
    Seam& s = TheSeam();
    std::lock_guard lock(s.mutex);
    const bool set = bool(now);
    s.localTime = std::move(now);
    s.localTimeSet.store(set, std::memory_order_release);
}

void Reset() {
    // Two separate steps: another thread may briefly see the system counter with a replaced local
    // time.
    SetCounter(nullptr, 0);
    SetLocalTime(nullptr);
}

}  // namespace ClockSeam

}  // namespace pex

#pragma once
// Monotonic clocks. They count from an arbitrary origin (system start), never
// go backwards and are only meaningful compared with each other. Any thread
// may call them.

#include <cstdint>
#include <functional>

#include "core/DateTime.hpp"

namespace pex {

uint64_t MonotonicMicroseconds();
uint64_t MonotonicNanoseconds();
// Milliseconds since system start, wrapping at 2^32 (about 49.7 days); for
// stopwatches that subtract two readings in 32-bit arithmetic.
uint32_t TickMilliseconds();

// Test seam. While a counter is set, the clocks above read it instead of the
// system's: `counter` returns ticks and `frequency` is ticks per second. While
// a local-time source is set, DateTime::Now returns what it gives. Null (or a
// frequency of 0) restores the system's source.
namespace ClockSeam {
void SetCounter(std::function<uint64_t()> counter, uint64_t frequency);
void SetLocalTime(std::function<DateTime()> now);
void Reset();
}  // namespace ClockSeam

}  // namespace pex

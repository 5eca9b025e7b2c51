#pragma once
// Counts the allocations of the whole benchmark process: the global operator
// new is replaced in the bench binary only (AllocationCounter.cpp).

#include <cstdint>

namespace pex::bench {

// Calls of any operator new since the process started.
uint64_t AllocationCount();
// Minor and major page faults of the process so far.
uint64_t PageFaultCount();

}  // namespace pex::bench

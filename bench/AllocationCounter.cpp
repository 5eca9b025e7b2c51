/*
 * Replaces the global operator new and delete to count allocations, and reads the page faults of
 * the process from the system. The forms of new here share one function that bumps a counter and
 * takes the memory; the forms of delete return it with free, which suits both malloc and
 * posix_memalign. The counter never goes down, so the cost of a stretch of code is the difference
 * of two readings.
 */
#include "AllocationCounter.hpp"

#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace pex::bench {

namespace {
// Constant-initialized, so it is ready for allocations made by static constructors before main.
std::atomic<uint64_t> g_allocations{0};

// Returns null on failure: the throwing forms turn that into std::bad_alloc, the nothrow forms
// pass it on. An alignment of 0 asks for nothing special.
void* Allocate(std::size_t size, std::size_t alignment) {
    // Counted before the attempt, so failed requests count too. Relaxed order is enough because no
    // other data depends on the counter.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure.
    if (size == 0) size = 1;
    void* p = nullptr;
    // malloc already aligns for max_align_t; only stricter requests, such as 64 where that is 16,
    // need posix_memalign.
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    return p;
}
}  // namespace

uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

uint64_t PageFaultCount() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

}  // namespace pex::bench

using pex::bench::Allocate;

void* operator new(std::size_t size) {
    if (void* p = Allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = Allocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = Allocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

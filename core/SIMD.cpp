/*
 * Detects the processor's SSE and AVX levels through CPUID and registers a setting for each that
 * can lower it. Each query goes through one function, which prefers a replacement set by the test
 * seam to the real instruction. Detection has to finish before the settings are registered,
 * because the detected levels become their upper bounds.
 */
#include "core/SIMD.hpp"

#include <atomic>
#include <climits>

#include "core/Config.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace pex {

namespace {

std::atomic<SIMDSeam::Cpuid> g_cpuid{nullptr};

CpuidRegisters ProcessorCpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    // No CPUID: leaf 0 reports no further leaves.
    (void)leaf, (void)subleaf;
#endif
    return r;
}

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
    // Loaded once, so the pointer that is tested is also the one called.
    if (auto fn = g_cpuid.load()) return fn(leaf, subleaf);
    return ProcessorCpuid(leaf, subleaf);
}

constexpr int32_t kConfigSlot = 1;

// Catalogue lines.
enum : uint32_t { kLineSSE42 = 54, kLineSSE41 = 55, kLineSSE3 = 56, kLineAVX2 = 57, kLineAVX = 58 };

}  // namespace

IPexilSIMD* IPexilSIMD::Create() { return new CSIMD(); }

void CSIMD::init() {
    // EAX of leaf 0 is the highest basic leaf; later leaves are read only if it reaches them. With
    // 0 the levels stay at their defaults, SSE 20 and AVX 0.
    const uint32_t highest = Cpuid(0, 0).eax;
    if (highest >= 1) {
        const uint32_t ecx = Cpuid(1, 0).ecx;
        // Tested from the highest level down, since a processor with SSE4.2 normally sets the
        // lower bits too: one level is stored and one line logged.
        if (ecx & (1u << 20)) {
            detectedSSE_ = 42;
            Logger::WriteMessage(LogLevel::info, kLineSSE42);
        } else if (ecx & (1u << 19)) {
            detectedSSE_ = 41;
            Logger::WriteMessage(LogLevel::info, kLineSSE41);
        } else if (ecx & 1u) {
            detectedSSE_ = 30;
            Logger::WriteMessage(LogLevel::info, kLineSSE3);
        }
        if (ecx & (1u << 28)) detectedAVX_ = 10;
    }
    // AVX2 replaces the 10 that the AVX bit may have set above.
    if (highest >= 7 && (Cpuid(7, 0).ebx & (1u << 5))) detectedAVX_ = 20;
    if (detectedAVX_ == 20)
        Logger::WriteMessage(LogLevel::info, kLineAVX2);
    else if (detectedAVX_ == 10)
        Logger::WriteMessage(LogLevel::info, kLineAVX);

    // Copied before registration, which passes the current levels as text.
    currentSSE_ = detectedSSE_;
    currentAVX_ = detectedAVX_;

    // A setting may lower a level (to any value, negative ones too) but not
    // raise it above the detected one.
    if (!PexilEngine::IsAlive(kConfigSlot)) return;
    IPexilConfig* config = PexilEngine::GetConfig();
    config->registerKey(u"SIMD.CurrentSSE", Format(currentSSE_),
                        IntegerValidator(&currentSSE_, INT32_MIN, detectedSSE_));
    config->registerKey(u"SIMD.CurrentAVX", Format(currentAVX_),
                        IntegerValidator(&currentAVX_, INT32_MIN, detectedAVX_));
}

namespace SIMDSeam {
// Affects later queries only: levels that init has already stored stay as they are.
void SetCpuid(Cpuid fn) { g_cpuid = fn; }
}  // namespace SIMDSeam

}  // namespace pex

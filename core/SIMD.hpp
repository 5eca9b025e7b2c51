#pragma once
// The CPU-features component (engine slot 6): detects the processor's SSE
// and AVX levels at start-up, logs them and offers them as the settings
// SIMD.CurrentSSE and SIMD.CurrentAVX, which can lower the levels the engine
// uses but never raise them above what the processor has.
//
// Levels: SSE 20 (SSE2, always assumed), 30 (SSE3), 41 (SSE4.1), 42 (SSE4.2);
// AVX 0 (none), 10 (AVX), 20 (AVX2). The operating system's support for the
// AVX registers is not checked: code that uses AVX must also check it.

#include <cstdint>

#include "core/Engine.hpp"

namespace pex {

class IPexilSIMD : public IPexilComponent {
public:
    static IPexilSIMD* Create();
    // Start-up, after the configuration is loaded.
    virtual void init() = 0;
    virtual int32_t getDetectedSSE() = 0;
    virtual int32_t getCurrentSSE() = 0;
};

class CSIMD final : public IPexilSIMD {
public:
    void init() override;
    int32_t getDetectedSSE() override { return detectedSSE_; }
    int32_t getCurrentSSE() override { return currentSSE_; }

    int32_t detectedAVX() const { return detectedAVX_; }
    int32_t currentAVX() const { return currentAVX_; }

private:
    int32_t detectedSSE_ = 20;
    int32_t detectedAVX_ = 0;
    int32_t currentSSE_ = 20;
    int32_t currentAVX_ = 0;
};

// Test seam: the CPUID instruction (leaf, sub-leaf) is answered by `fn`
// instead of the processor; null restores the processor.
struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
namespace SIMDSeam {
using Cpuid = CpuidRegisters (*)(uint32_t leaf, uint32_t subleaf);
void SetCpuid(Cpuid fn);
}  // namespace SIMDSeam

}  // namespace pex

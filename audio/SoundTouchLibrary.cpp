// The SoundTouch library's C interface, written over its C++ class. Nothing
// here lets an exception out of the library.
#include <SoundTouch.h>

#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "audio/SoundTouch.hpp"

static_assert(std::is_same_v<soundtouch::SAMPLETYPE, float>, "the library must be built with float samples");

namespace pex {

namespace {

// Debian's SoundTouch is built for fast maths: loading it switches the
// process to flushing tiny floats to zero (and reading them as zero), which
// changes results everywhere. Static objects of the program are made after
// every library has loaded, so this puts the standard float mode back before
// any of our code runs or starts a thread.
#if defined(__SSE__)
const bool g_standardFloats = [] {
    _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));  // flush-to-zero, denormals-are-zero
    return true;
}();
#endif

soundtouch::SoundTouch* St(void* h) { return static_cast<soundtouch::SoundTouch*>(h); }

template <class F>
auto Guard(F&& f, decltype(f()) fallback) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

void* CreateInstance() {
    try {
        return new soundtouch::SoundTouch();
    } catch (...) {
        return nullptr;
    }
}
void DestroyInstance(void* h) { delete St(h); }
void SetRate(void* h, float v) {
    Guard([&] { return St(h)->setRate(v), 0; }, 0);
}
void SetTempo(void* h, float v) {
    Guard([&] { return St(h)->setTempo(v), 0; }, 0);
}
void SetPitchSemiTones(void* h, float v) {
    Guard([&] { return St(h)->setPitchSemiTones(double(v)), 0; }, 0);
}
void SetChannels(void* h, uint32_t n) {
    Guard([&] { return St(h)->setChannels(n), 0; }, 0);
}
void SetSampleRate(void* h, uint32_t rate) {
    Guard([&] { return St(h)->setSampleRate(rate), 0; }, 0);
}
void PutSamples(void* h, const float* samples, uint32_t count) {
    Guard([&] { return St(h)->putSamples(samples, count), 0; }, 0);
}
int32_t SetSetting(void* h, int32_t id, int32_t value) {
    return Guard([&] { return int32_t(St(h)->setSetting(id, value)); }, 0);
}
int32_t GetSetting(void* h, int32_t id) {
    return Guard([&] { return int32_t(St(h)->getSetting(id)); }, 0);
}
uint32_t NumUnprocessedSamples(void* h) {
    return Guard([&] { return uint32_t(St(h)->numUnprocessedSamples()); }, 0u);
}
uint32_t ReceiveSamples(void* h, float* samples, uint32_t maxCount) {
    return Guard([&] { return uint32_t(St(h)->receiveSamples(samples, maxCount)); }, 0u);
}
uint32_t NumSamples(void* h) {
    return Guard([&] { return uint32_t(St(h)->numSamples()); }, 0u);
}
int32_t Flush(void* h) {
    return Guard([&] { return St(h)->flush(), 1; }, 0);
}
int32_t IsEmpty(void* h) {
    return Guard([&] { return int32_t(St(h)->isEmpty()); }, 1);
}

}  // namespace

void* SoundTouchLibrarySymbol(const char* name) {
    static void* const kEntries[15] = {
        reinterpret_cast<void*>(&CreateInstance),    reinterpret_cast<void*>(&DestroyInstance),
        reinterpret_cast<void*>(&SetRate),           reinterpret_cast<void*>(&SetTempo),
        reinterpret_cast<void*>(&SetPitchSemiTones), reinterpret_cast<void*>(&SetChannels),
        reinterpret_cast<void*>(&SetSampleRate),     reinterpret_cast<void*>(&PutSamples),
        reinterpret_cast<void*>(&SetSetting),        reinterpret_cast<void*>(&GetSetting),
        reinterpret_cast<void*>(&NumUnprocessedSamples), reinterpret_cast<void*>(&ReceiveSamples),
        reinterpret_cast<void*>(&NumSamples),        reinterpret_cast<void*>(&Flush),
        reinterpret_cast<void*>(&IsEmpty),
    };
    if (name == nullptr) return nullptr;
    for (int i = 0; i < 15; ++i)
        if (std::strcmp(name, kSoundTouchFunctionNames[i]) == 0) return kEntries[i];
    return nullptr;
}

}  // namespace pex

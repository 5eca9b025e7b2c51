#pragma once
// The engine's default random engine: a Mersenne Twister with 32-bit words
// and 351 words of state (the mt11213b parameter set), one per thread.

#include <cstdint>
#include <random>

namespace pex {

using DefaultRNG = std::mersenne_twister_engine<uint32_t, 32, 351, 175, 19, 0xccab8ee7u, 11, 0xffffffffu, 7,
                                                0x31b6ab00u, 15, 0xffe50000u, 17, 1812433253u>;

// The calling thread's engine, made and seeded from the system's entropy
// source on the thread's first call; it ends with its thread. No lock needed.
DefaultRNG& GetDefaultRNG();

}  // namespace pex

#pragma once
// The demo's random source: the classic C runtime generator, reproduced here
// so that every run makes the same choices on every platform. Each thread has
// its own state, starting at 1; nothing in the demo seeds it.

#include <cstdint>

namespace mosaro {

// The next number of the calling thread's sequence, 0 to 32767:
// state := state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
int32_t DrawRandom();

// Puts the calling thread's state back to `state` (1 is where every thread
// starts), so tests can replay a sequence from its beginning.
void ResetRandom(uint32_t state = 1);

}  // namespace mosaro

/*
 * Steps a thread-local linear congruential generator, relying on unsigned wrap-around.
 */
#include "app/RandomSource.hpp"

namespace mosaro {

namespace {
thread_local uint32_t t_state = 1;
}  // namespace

int32_t DrawRandom() {
    // From state 1 this gives 2745024, so the first draw is 41.
    t_state = t_state * 214013u + 2531011u;
    return int32_t((t_state >> 16) & 0x7FFFu);
}

void ResetRandom(uint32_t state) { t_state = state; }

}  // namespace mosaro

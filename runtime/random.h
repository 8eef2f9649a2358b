// Random numbers: MT19937 with arithmetic right shifts, so every draw is a
// non-negative 31-bit integer.
#pragma once
#include <cstdint>

namespace vyn::rng {
void init();                 // seeds with 19650218
void seed(uint32_t s);
int32_t rand();              // 0 .. 2^31-1
}  // namespace vyn::rng

// Random numbers: MT19937 with arithmetic right shifts, so every draw is a
// non-negative 31-bit integer.
#pragma once
#include <cstdint>

namespace vyn::rng {
void init();                 // seeds with 19650218
void seed(uint32_t s);
int32_t rand();              // 0 .. 2^31-1
inline int32_t next() { return rand(); }
int32_t secure_next();       // 0 .. 2^31-1 from the system generator; internal feature-na when it fails
// Uniform: 1..n for n > 0, 0 for 0, -1..-n for n < 0.
int32_t range(bool secure, int32_t n);
}  // namespace vyn::rng

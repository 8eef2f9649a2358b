// The generator behind every random action. The recurrence is MT19937's,
// but its right shifts copy the sign bit (arithmetic shifts on the signed
// state words); the last tempering step then always clears bit 31, which
// rng::range relies on. The arithmetic is done on unsigned words with the
// sign copied explicitly, so nothing depends on signed overflow.
#include "runtime/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/heap.h"

namespace vyn::rng {

namespace {

constexpr uint32_t N = 624;
constexpr uint32_t M = 397;
constexpr uint32_t UPPER_MASK = 0x80000000u;
constexpr uint32_t LOWER_MASK = 0x7FFFFFFFu;
constexpr uint32_t MATRIX_A = 0x9908B0DFu;

uint32_t* g_state = nullptr;
uint32_t g_index = N;

// Right shift by n (0 < n < 32) that copies the sign bit.
inline uint32_t asr(uint32_t x, unsigned n) {
  uint32_t r = x >> n;
  if (x & 0x80000000u) r |= ~(0xFFFFFFFFu >> n);
  return r;
}

void twist() {
  for (uint32_t k = 0; k < N; k++) {
    uint32_t y = (g_state[k] & UPPER_MASK) | (g_state[(k + 1) % N] & LOWER_MASK);
    g_state[k] = g_state[(k + M) % N] ^ asr(y, 1) ^ ((y & 1u) ? MATRIX_A : 0u);
  }
}

}  // namespace

void init() {
  // The state lives on the tracked heap, released as a whole at exit; each
  // start-up allocates it afresh.
  g_state = static_cast<uint32_t*>(heap::allocate(sizeof(uint32_t) * N));
  seed(19650218u);
}

void seed(uint32_t s) {
  if (!g_state) g_state = static_cast<uint32_t*>(heap::allocate(sizeof(uint32_t) * N));
  g_state[0] = s;
  for (uint32_t i = 1; i < N; i++) {
    uint32_t prev = g_state[i - 1];
    g_state[i] = 1812433253u * (prev ^ asr(prev, 30)) + i;
  }
  // The first draws temper the seeded words themselves, before any twist.
  g_index = 0;
}

int32_t rand() {
  if (!g_state) init();
  if (g_index >= N) {
    twist();
    g_index = 0;
  }
  uint32_t y = g_state[g_index++];
  y ^= asr(y, 11);
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= asr(y, 18);
  return static_cast<int32_t>(y & 0x7FFFFFFFu);  // bit 31 is already clear
}

int32_t secure_next() {
  uint8_t bytes[4];
  ssize_t got;
  do got = getrandom(bytes, sizeof bytes, 0);
  while (got < 0 && errno == EINTR);
  // A "secure" draw that quietly gave 0 would be neither secure nor random.
  if (got != static_cast<ssize_t>(sizeof bytes)) fire(err::internal_feature_na);
  uint32_t v;
  std::memcpy(&v, bytes, sizeof v);
  return static_cast<int32_t>(v & 0x7FFFFFFFu);
}

int32_t range(bool secure, int32_t n) {
  if (n == 0) return 0;
  if (n == INT32_MIN) {
    int32_t d = secure ? secure_next() : rand();
    return -1 - d;
  }
  int32_t m = n < 0 ? -n : n;
  int32_t limit = INT32_MAX / m * m;
  int32_t d;
  do {
    d = secure ? secure_next() : rand();
  } while (d >= limit);
  int32_t r = d % m + 1;
  return n > 0 ? r : -r;
}

}  // namespace vyn::rng

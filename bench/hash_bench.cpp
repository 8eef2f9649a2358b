// find of an integer on hash! values of 1,000 and 1,000,000 cells through
// the find action: the cost of one lookup at each size (best of several
// rounds), to show that the index answers in constant time and that only
// the memory hierarchy makes the larger one dearer.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "boot/init.h"
#include "datatypes/block.h"
#include "datatypes/block_search.h"
#include "datatypes/hash.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t LOOKUPS = 2000000;
constexpr int ROUNDS = 5;

void build(Cell* h, int32_t n) {
  block::make_at(h, n);
  Root v;
  for (int32_t i = 1; i <= n; i++) {
    make_integer(v, i);
    block::append_cell(h, v);
  }
  hash::index_block(h);
}

// Nanoseconds per lookup, best of ROUNDS; the keys step through the hash by
// 7919 (prime to both sizes), as the Vyn program does.
double per_lookup(Cell* h, int32_t n, int64_t* total) {
  double best = 1e300;
  Root key;
  for (int r = 0; r < ROUNDS; r++) {
    int64_t sum = 0;
    int32_t k = 0;
    auto t = Clock::now();
    for (int32_t j = 0; j < LOOKUPS; j++) {
      k = (k + 7919) % n;
      make_integer(key, k + 1);
      Cell* saved = stack::top;
      Cell* found = block::find(h, key, nullptr, false, false, false, false, nullptr, nullptr, false,
                                       false, false, false);
      sum += found->head() + 1;
      stack::top = saved;
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t).count() / LOOKUPS);
    *total = sum;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  runtime::init(argc, argv);
  Root small, big;
  build(small, 1000);
  build(big, 1000000);
  int64_t ts, tb;
  double s = per_lookup(small, 1000, &ts);
  double b = per_lookup(big, 1000000, &tb);
  std::printf("find in a hash! of 1,000 cells:     %6.1f ns per lookup (sum %lld)\n", s, static_cast<long long>(ts));
  std::printf("find in a hash! of 1,000,000 cells: %6.1f ns per lookup (sum %lld)\n", b, static_cast<long long>(tb));
  std::printf("ratio: %.2f\n", b / s);
  return 0;
}

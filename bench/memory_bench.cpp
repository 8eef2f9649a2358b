// Allocation and collection figures for the memory manager, against a
// std::vector / std::string baseline doing the same work.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/collector.h"
#include "boot/init.h"
#include "runtime/memory.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int main(int argc, char** argv) {
  runtime::init(argc, argv);
  const uint32_t N = 1000000, RING = 10000;

  // Vyn: a ring of live values, so most allocations become garbage and
  // collections run as the frames fill.
  uint32_t cycles0 = collector::stats.cycles;
  auto t0 = Clock::now();
  {
    // The full length is set at once because entries, two cells each, are stored by index and not
    // appended.
    NodeRoot ring(memory::make_unset_cells(2 * RING));
    memory::buffer(ring)->set_length(2 * RING);
    for (uint32_t i = 0; i < N; i++) {
      // Rooted because make_codepoints below may run a collection while nothing else refers to the
      // block. The string needs no root, as nothing allocates between its creation and its storing
      // in the ring.
      NodeRoot blk(memory::make_cells(4));
      for (int k = 0; k < 4; k++) make_integer(memory::alloc_tail_cell(blk), static_cast<int32_t>(i + k));
      Node str = memory::make_codepoints(16, 1);
      SeriesBuffer* sb = memory::buffer(str);
      for (int k = 0; k < 16; k++) sb->data()[k] = static_cast<uint8_t>('a' + (i + k) % 26);
      sb->used = 16;
      // Looked up only after both allocations, since a collection may move the ring's buffer.
      // Iteration 10,003 gives 10,003 % 10,000 = 3, so the block goes to cell 6 and the string to
      // cell 7, and the pair iteration 3 left there becomes garbage.
      Cell* slot = &memory::buffer(ring)->cells()[2 * (i % RING)];
      make_series_cell(slot + 1, T_STRING, str);
      make_series_cell(slot, T_BLOCK, blk);
    }
  }
  double vyn_ms = ms_since(t0);
  uint32_t cycles = collector::stats.cycles - cycles0;

  auto t1 = Clock::now();
  {
    std::vector<std::vector<Cell>> blocks(RING);
    std::vector<std::string> strings(RING);
    for (uint32_t i = 0; i < N; i++) {
      std::vector<Cell> blk;
      blk.reserve(4);
      for (int k = 0; k < 4; k++) {
        Cell c;
        make_integer(&c, static_cast<int32_t>(i + k));
        blk.push_back(c);
      }
      std::string s;
      s.reserve(16);
      for (int k = 0; k < 16; k++) s.push_back(static_cast<char>('a' + (i + k) % 26));
      // Frees the vector stored 10,000 iterations before, the counterpart of the garbage made
      // above.
      blocks[i % RING] = std::move(blk);
      strings[i % RING] = std::move(s);
    }
  }
  // Taken after the scope closes, so the time includes freeing the last 10,000 blocks and strings.
  double cpp_ms = ms_since(t1);

  // One collection over a heap of 1,000,000 live cells (1000 blocks of 1000).
  NodeRoot outer(memory::make_cells(1000));
  for (int b = 0; b < 1000; b++) {
    NodeRoot inner(memory::make_cells(1000));
    for (int k = 0; k < 1000; k++) make_integer(memory::alloc_tail_cell(inner), k);
    make_series_cell(memory::alloc_tail_cell(outer), T_BLOCK, inner);
  }
  // Untimed, so that garbage left by the ring loop is not charged to the runs below.
  collector::collect();
  auto t2 = Clock::now();
  const int RUNS = 10;
  for (int r = 0; r < RUNS; r++) collector::collect();
  double gc_ms = ms_since(t2) / RUNS;

  std::printf("alloc+fill 1M blocks and strings: vyn %.1f ms (%u collections), std %.1f ms, ratio %.2f\n",
              vyn_ms, cycles, cpp_ms, vyn_ms / cpp_ms);
  std::printf("collection of 1,000,000 live cells: %.2f ms\n", gc_ms);
  runtime::shutdown();
  return 0;
}

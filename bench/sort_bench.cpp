// Sorting a block of 1,000,000 random integers, against std::stable_sort on
// the same data (as 16-byte cells, and as plain int32 values).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "datatypes/block_search.h"
#include "runtime/collector.h"
#include "boot/init.h"
#include "runtime/memory.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t N = 1000000;
constexpr int ROUNDS = 5;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Overwrites the block in place, so its buffer must already have room for N cells and `values`
// must hold N entries.
void fill(Cell* blk, const std::vector<int32_t>& values) {
  SeriesBuffer* b = memory::buffer(blk->node());
  for (uint32_t i = 0; i < N; i++) make_integer(&b->cells()[i], values[i]);
  b->set_length(N);
}

// Equal neighbours pass, as random values may repeat; only a descent such as 5, 3 fails.
bool block_sorted(Cell* blk) {
  SeriesBuffer* b = memory::buffer(blk->node());
  for (uint32_t i = 1; i < N; i++)
    if (b->cells()[i - 1].i2() > b->cells()[i].i2()) return false;
  return true;
}

// Best time of ROUNDS runs of `run` over fresh copies of the data.
template <class Prepare, class Run>
double best_of(Prepare prepare, Run run) {
  double best = 1e300;
  for (int r = 0; r < ROUNDS; r++) {
    // Kept outside the timed span, and needed every round: the runs sort in place, so a second one
    // would otherwise get sorted input.
    prepare();
    auto t = Clock::now();
    run();
    best = std::min(best, ms_since(t));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  runtime::init(argc, argv);
  // The fixed seed gives each run of the program the same data.
  std::mt19937 gen(20240611);
  std::vector<int32_t> values(N);
  // The generator yields 0 to 4294967295; the cast turns the upper half negative (4294967295
  // becomes -1), so both signs are sorted.
  for (auto& v : values) v = static_cast<int32_t>(gen());

  Root blk;
  make_series_cell(blk, T_BLOCK, memory::make_cells(N));

  // With `all` set the skip size is passed too, as a rooted integer 1; otherwise that argument is
  // null.
  auto vyn_sort = [&](bool stable, bool all) {
    Cell one;
    make_integer(&one, 1);
    Root skip(one);
    block::sort(blk, false, all ? skip.get() : nullptr, nullptr, nullptr, all, false, stable);
  };
  double vyn_stable = best_of([&] { fill(blk, values); }, [&] { vyn_sort(true, false); });
  // Checks what the last round left in blk, so it must come before the next best_of, whose fill
  // overwrites it.
  bool ok = block_sorted(blk);
  double vyn_unstable = best_of([&] { fill(blk, values); }, [&] { vyn_sort(false, false); });
  ok = ok && block_sorted(blk);
  // /all with records of one cell goes through the general comparator
  // (dispatch to integer!'s compare slot for every pair).
  double vyn_general = best_of([&] { fill(blk, values); }, [&] { vyn_sort(true, true); });
  ok = ok && block_sorted(blk);

  std::vector<Cell> cells(N);
  double std_cells = best_of(
      [&] {
        for (uint32_t i = 0; i < N; i++) make_integer(&cells[i], values[i]);
      },
      [&] {
        std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.i2() < b.i2(); });
      });
  std::vector<int32_t> ints;
  double std_ints = best_of([&] { ints = values; }, [&] { std::stable_sort(ints.begin(), ints.end()); });

  std::printf("sort of %u random integers (best of %d)\n", N, ROUNDS);
  std::printf("  vyn block sort/stable            %8.1f ms\n", vyn_stable);
  std::printf("  vyn block sort                   %8.1f ms\n", vyn_unstable);
  std::printf("  vyn block sort/stable/all/skip 1 %8.1f ms  (general comparator)\n", vyn_general);
  std::printf("  std::stable_sort, 16-byte cells  %8.1f ms\n", std_cells);
  std::printf("  std::stable_sort, int32 values   %8.1f ms\n", std_ints);
  // Time over time: 120 ms against 100 ms prints 1.20, and a figure below 1 means the block sort
  // was faster.
  std::printf("  ratio sort/stable : std cells    %8.2f\n", vyn_stable / std_cells);
  std::printf("  ratio sort        : std cells    %8.2f\n", vyn_unstable / std_cells);
  std::printf("  ratio sort/stable : std int32    %8.2f\n", vyn_stable / std_ints);
  std::printf("  ratio general     : std cells    %8.2f\n", vyn_general / std_cells);
  std::printf("  results sorted: %s\n", ok ? "yes" : "NO");
  // A failed order check gives exit status 1, which a calling script can test; the std sorts have
  // no part in it.
  return ok ? 0 : 1;
}

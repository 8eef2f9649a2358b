// Saving and loading a block of 1,000,000 values as a compact Vynbin image,
// best of several rounds: integers alone, and a mix of integers, floats and
// short strings (a new string per value, as a list built in a loop holds).
// bench/vynbin.sh runs it next to Python's pickle of the equivalent lists.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "boot/init.h"
#include "datatypes/block.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "services/vynbin.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t COUNT = 1000000;
constexpr int ROUNDS = 5;

void build(Cell* blk, bool mixed) {
  block::make_at(blk, COUNT);
  for (int32_t i = 0; i < COUNT; i++) {
    if (!mixed || i % 3 == 0) {
      make_integer(block::alloc_tail(blk), i);
    } else if (i % 3 == 1) {
      make_float(block::alloc_tail(blk), i * 0.5);
    } else {
      std::string s = "s" + std::to_string(i % 100);
      Node n = memory::make_codepoints(static_cast<uint32_t>(s.size()), 1);
      std::copy(s.begin(), s.end(), memory::buffer(n)->data());
      memory::buffer(n)->set_length(static_cast<uint32_t>(s.size()));
      make_series_cell(block::alloc_tail(blk), T_STRING, n);
    }
  }
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void run(const char* name, bool mixed) {
  Root blk;
  build(blk, mixed);
  std::vector<uint8_t> image;
  double save = 1e300, load = 1e300;
  Root arg;
  make_none(arg);
  for (int r = 0; r < ROUNDS; r++) {
    auto t = Clock::now();
    vynbin::encode(blk, true, image);
    save = std::min(save, ms_since(t));
    Root dest;
    block::make_at(dest, 4);
    t = Clock::now();
    vynbin::decode(image.data(), image.size(), dest, arg);
    load = std::min(load, ms_since(t));
    if (block::rs_length(dest) != 1) std::printf("wrong decode\n");
    collector::collect();
  }
  std::printf("%s save_ms %.1f load_ms %.1f bytes %zu\n", name, save, load, image.size());
}

}  // namespace

int main(int argc, char** argv) {
  runtime::init(argc, argv);
  run("ints", false);
  run("mixed", true);
  return 0;
}

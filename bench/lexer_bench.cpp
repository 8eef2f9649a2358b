// Lexer throughput: transcode of a whole source file, best of several runs.
//   bench_lexer_bench FILE [RUNS]
// Prints the size, the best time, MB/s and the number of top-level values.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/lexer.h"
#include "runtime/collector.h"
#include "boot/init.h"
#include "runtime/memory.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  runtime::init(argc, argv);

  double best = 1e30;
  uint32_t values = 0;
  for (int r = 0; r < runs; r++) {
    collector::collect();  // start each run from the same memory state
    Root out;
    auto t0 = Clock::now();
    lexer::transcode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
    values = memory::buffer(out->node())->used / sizeof(Cell);
  }
  double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("vyn transcode: %.2f MB in %.4f s = %.1f MB/s (%u top-level values, best of %d)\n", mb, best,
              mb / best, values, runs);
  return 0;
}

// string! figures: appending characters one at a time (amortised growth),
// and find on a 10 MB Latin-1 string against memmem on the same bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "datatypes/string.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "boot/init.h"
#include "runtime/memory.h"

using namespace vyn;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Returns the milliseconds taken by n appends. The string starts with room for 16, so its growth
// up to n falls inside the timed loop, while the length check comes after the clock is read.
static double append_chars(uint32_t n) {
  Root s, c;
  string::rs_make_at(s, 16);
  auto t = Clock::now();
  for (uint32_t i = 0; i < n; i++) {
    make_char(c, 'a' + static_cast<int32_t>(i % 26));
    actions::append(s, c, nullptr, false, nullptr);
  }
  double ms = ms_since(t);
  if (string::rs_length(s) != static_cast<int32_t>(n)) std::printf("wrong length!\n");
  return ms;
}

int main(int argc, char** argv) {
  runtime::init(argc, argv);

  // Appending: the time per character stays flat as the string grows.
  double small = append_chars(1000000);
  double large = append_chars(10000000);
  // ms * 1e6 / n is nanoseconds per character: 50 ms for 1,000,000 gives 50 ns, and so does 500 ms
  // for 10,000,000.
  std::printf("append 1,000,000 chars: %.1f ms (%.1f ns/char)\n", small, small * 1e6 / 1000000);
  std::printf("append 10,000,000 chars: %.1f ms (%.1f ns/char)\n", large, large * 1e6 / 10000000);

  // A 10 MB Latin-1 text of words, the pattern only at its end.
  const char* words[] = {"stra\xdf" "e", "caf\xe9", "na\xefve", "\xfc" "ber", "gr\xfcn", "zeit",
                         "ma\xf1" "ana", "fa\xe7" "ade", "r\xe9sum\xe9", "b\xe5t", "\xe6sir", "\xf8l",
                         "eins", "zwei", "drei", "Zucker", "Ende", "Anfang", "zur\xfc" "ck"};
  // No word in the list holds a hyphen, so this 11-byte pattern cannot occur before the end, with
  // or without regard to case.
  const std::string pattern = "Z\xfcrich-Ende";
  const size_t size = 10 * 1024 * 1024;
  std::string text;
  text.reserve(size);
  std::mt19937 rng(1);
  // The longest word has 6 bytes, 7 with its space, which is below the margin of 16, so the text
  // stays within its reserve even after the pattern is added.
  while (text.size() + pattern.size() + 16 < size) {
    text += words[rng() % (sizeof words / sizeof *words)];
    text += ' ';
  }
  text += pattern;

  Root hay, pat, with_case;
  make_series_cell(hay, T_STRING, memory::make_codepoints(static_cast<uint32_t>(text.size()), 1));
  SeriesBuffer* b = memory::buffer(hay->node());
  std::memcpy(b->data(), text.data(), text.size());
  b->used = static_cast<uint32_t>(text.size());
  make_series_cell(pat, T_STRING, memory::make_codepoints(static_cast<uint32_t>(pattern.size()), 1));
  b = memory::buffer(pat->node());
  std::memcpy(b->data(), pattern.data(), pattern.size());
  b->used = static_cast<uint32_t>(pattern.size());

  const int RUNS = 20;
  int32_t found = -1, found_case = -1;
  auto t = Clock::now();
  for (int r = 0; r < RUNS; r++) {
    Cell* res = actions::find(hay, pat, nullptr, false, false, false, false, nullptr, nullptr, false, false,
                              false, false);
    // Read before the pop, while the result still holds its stack slot. The head counts from 0,
    // like memmem's offset, and -1 stands for no match.
    found = res->is(T_NONE) ? -1 : res->head();
    stack::pop(1);
  }
  double find_ms = ms_since(t) / RUNS;
  t = Clock::now();
  for (int r = 0; r < RUNS; r++) {
    // The fifth argument alone differs from the loop above; it makes the match regard case.
    Cell* res = actions::find(hay, pat, nullptr, false, true, false, false, nullptr, nullptr, false, false,
                              false, false);
    found_case = res->is(T_NONE) ? -1 : res->head();
    stack::pop(1);
  }
  double find_case_ms = ms_since(t) / RUNS;
  t = Clock::now();
  const void* hit = nullptr;
  for (int r = 0; r < RUNS; r++) {
    // Fetched through the node on each run and not kept, since a buffer can move.
    const uint8_t* h = memory::buffer(hay->node())->data();
    hit = memmem(h, text.size(), pattern.data(), pattern.size());
    // Tells the compiler that hit is used and that memory may change, so it cannot drop the memmem
    // calls or fold the 20 runs into one.
    asm volatile("" : : "r"(hit) : "memory");
  }
  double memmem_ms = ms_since(t) / RUNS;
  long expected = hit ? static_cast<const uint8_t*>(hit) - memory::buffer(hay->node())->data() : -1;

  std::printf("find in %zu bytes (match at %d, memmem at %ld):\n", text.size(), found, expected);
  std::printf("  find (case-insensitive): %.2f ms, memmem %.2f ms, ratio %.2f\n", find_ms, memmem_ms,
              find_ms / memmem_ms);
  std::printf("  find/case: %.2f ms (match at %d), ratio %.2f\n", find_case_ms, found_case,
              find_case_ms / memmem_ms);
  runtime::shutdown();
  return 0;
}

/*
 * Runs the stable and unstable sorts, and the run finder, merger, quicksort core and element swap
 * beneath them, over arrays of raw bytes. Generated elements carry a key and, where the width
 * allows, their input position. A comparison callback reads the keys through a context struct that
 * counts calls, watches the pass-through arguments and can throw on a chosen call. Stable results
 * must equal an oracle byte for byte, while unstable ones are checked for order and for unchanged
 * contents. Later tests pass callbacks that raise errors, answer at random or invent the order as
 * they go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/sorting.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Compared with what the callback receives; a sort that changed it would set bad_args.
constexpr int sort_op = 7;
// Acted on in compare_keys, which negates its result when this bit is set.
constexpr int reverse_flag = 1;
constexpr int other_flags = 0x100;  // must reach the callback untouched

// Elements of width w carry a key and, where there is room, the input index
// ("seq") and filler bytes derived from it, so that lost, duplicated or torn
// elements show up.
//   w 1, 2: the key is the whole element (no seq)
//   w 3: 8-bit key, 16-bit seq
//   w 4: 16-bit key, 16-bit seq
//   w >= 8: 32-bit signed key, 32-bit seq, filler
long key_of(const unsigned char* p, size_t w) {
  // Keys of widths 1 to 4 are read as unsigned, wider ones as signed. The copy through memcpy
  // matters because an element may start at any byte offset, where a direct integer load could be
  // misaligned.
  switch (w) {
    case 1: return p[0];
    case 2: { uint16_t k; std::memcpy(&k, p, 2); return k; }
    case 3: return p[0];
    case 4: { uint16_t k; std::memcpy(&k, p, 2); return k; }
    default: { int32_t k; std::memcpy(&k, p, 4); return k; }
  }
}

// Writes the layout that key_of reads back, cutting the key to the field's size. Widths 3 and 4
// keep 16 bits of seq, so positions stay distinct up to 65536 elements. The default branch needs
// at least 8 bytes.
void put(unsigned char* p, size_t w, long key, long seq) {
  switch (w) {
    case 1: p[0] = static_cast<unsigned char>(key); break;
    case 2: { uint16_t k = static_cast<uint16_t>(key); std::memcpy(p, &k, 2); break; }
    case 3: p[0] = static_cast<unsigned char>(key); p[1] = seq & 0xFF; p[2] = (seq >> 8) & 0xFF; break;
    case 4: {
      uint16_t k = static_cast<uint16_t>(key), s = static_cast<uint16_t>(seq);
      std::memcpy(p, &k, 2);
      std::memcpy(p + 2, &s, 2);
      break;
    }
    default: {
      int32_t k = static_cast<int32_t>(key);
      uint32_t s = static_cast<uint32_t>(seq);
      std::memcpy(p, &k, 4);
      std::memcpy(p + 4, &s, 4);
      // The filler depends on both seq and offset: for seq 2, byte 8 is 62 + 8 = 70. Bytes mixed
      // from two elements therefore tend to show up in a byte comparison.
      for (size_t i = 8; i < w; i++) p[i] = static_cast<unsigned char>(seq * 31 + i);
    }
  }
}

// The tests fill this by position as width, op, flags, so the order of the first three fields
// matters. Width must match the element width given to the sort, since key_of relies on it.
struct Probe {
  size_t width = 0;
  int op = sort_op;
  int flags = other_flags;
  long count = 0;
  // Counted from 1, so the default of -1 matches no comparison. The same holds for raise_at, which
  // raising_compare reads.
  long throw_at = -1;  // comparison number that throws Boom
  long raise_at = -1;  // comparison number that raises a language error
  bool bad_args = false;
};

struct Boom {};

int compare_keys(const void* a, const void* b, int op, int flags, void* context) {
  auto* probe = static_cast<Probe*>(context);
  if (op != probe->op || flags != probe->flags) probe->bad_args = true;
  // The count goes up before the test, so the call that throws is counted too. The throw comes
  // before either element is read.
  if (++probe->count == probe->throw_at) throw Boom{};
  long ka = key_of(static_cast<const unsigned char*>(a), probe->width);
  long kb = key_of(static_cast<const unsigned char*>(b), probe->width);
  // Gives -1, 0 or 1 without subtracting the keys: for 3 and 5 it is 0 - 1 = -1. Negating leaves 0
  // as it is, so equal keys remain ties in reverse order and stability can still be checked.
  int r = (ka > kb) - (ka < kb);
  return (flags & reverse_flag) ? -r : r;
}

using Bytes = std::vector<unsigned char>;

// pattern_count has to stay last, because the main test loops from 0 up to it. The numeric value
// also goes into the seed.
enum Pattern { random_wide, random_few, sorted, reversed, all_equal, organ_pipe, sawtooth,
               nearly_sorted, descending_dups, pattern_count };

// The same pattern, size, width and seed give the same bytes, so a failing case can be repeated.
Bytes make_input(Pattern pattern, size_t n, size_t w, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<long> keys(n);
  for (size_t i = 0; i < n; i++) {
    long k = 0;
    switch (pattern) {
      // The remainder is unsigned and must be cast before the subtraction, or small values would
      // wrap. The range is -1000000 to 999999.
      case random_wide: k = static_cast<long>(gen() % 2000000) - 1000000; break;
      case random_few: k = gen() % 5; break;
      case sorted: k = static_cast<long>(i); break;
      case reversed: k = static_cast<long>(n - i); break;
      case all_equal: k = 7; break;
      // Rises and then falls: n = 6 gives 0 1 2 3 2 1.
      case organ_pipe: k = static_cast<long>(std::min(i, n - i)); break;
      case sawtooth: k = static_cast<long>(i % 37); break;
      case nearly_sorted: k = static_cast<long>(i); break;
      // Falls in steps with ties: n = 7 gives 2 2 1 1 1 0 0, so the input is descending but not
      // strictly.
      case descending_dups: k = static_cast<long>((n - i) / 3); break;
      default: break;
    }
    keys[i] = k;
  }
  // The size check also keeps gen() % n from dividing by zero. For n = 100 this makes 100 / 50 + 1
  // = 3 swaps.
  if (pattern == nearly_sorted && n > 1)
    for (size_t s = 0; s < n / 50 + 1; s++) std::swap(keys[gen() % n], keys[gen() % n]);
  // The second remainder is needed because % keeps the sign of a negative key: -1 becomes 255.
  // Longer sorted inputs at these widths restart at 0 after 255, so they are no longer sorted
  // throughout.
  if (w < 8)  // keep keys in the element's range so the order stays meaningful
    for (auto& k : keys) k = ((k % 256) + 256) % 256;
  Bytes b(n * w);
  for (size_t i = 0; i < n; i++) put(&b[i * w], w, keys[i], static_cast<long>(i));
  return b;
}

std::vector<std::string> elements(const Bytes& b, size_t w) {
  std::vector<std::string> v;
  // The explicit length keeps zero bytes inside an element from ending the string early.
  for (size_t i = 0; i + w <= b.size(); i += w) v.emplace_back(reinterpret_cast<const char*>(&b[i]), w);
  return v;
}

// What a correct stable sort must produce, element for element.
Bytes stable_oracle(const Bytes& in, size_t w, bool reverse) {
  size_t n = in.size() / w;
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0);
  // Sorts positions instead of elements, so one comparator serves any width. Both directions use a
  // strict test, which leaves equal keys in input order even when reversed.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    long ka = key_of(&in[a * w], w), kb = key_of(&in[b * w], w);
    return reverse ? ka > kb : ka < kb;
  });
  Bytes out(in.size());
  for (size_t i = 0; i < n; i++) std::memcpy(&out[i * w], &in[idx[i] * w], w);
  return out;
}

// Compares whole elements as bytes, not just keys, so swapping one element for another with the
// same key but a different seq is noticed. The order within either array does not matter.
bool same_multiset(const Bytes& a, const Bytes& b, size_t w) {
  auto x = elements(a, w), y = elements(b, w);
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// Starts at the second element, so empty and single-element arrays pass. Equal neighbours are
// accepted in both directions.
bool ordered(const Bytes& b, size_t w, bool reverse) {
  for (size_t i = w; i < b.size(); i += w) {
    long p = key_of(&b[i - w], w), q = key_of(&b[i], w);
    if (reverse ? p < q : p > q) return false;
  }
  return true;
}

using SorterFn = void (*)(void*, size_t, size_t, int, int, sort::CompareFn, void*);

}  // namespace

TEST(Sorting, BothSortsOverPatternsWidthsAndSizes) {
  const size_t widths[] = {1, 2, 3, 4, 8, 12, 16, 32, 48};
  const size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 23, 24, 25, 48, 100, 511, 512, 513, 1000, 4000};
  for (size_t w : widths) {
    for (size_t n : sizes) {
      for (int p = 0; p < pattern_count; p++) {
        for (bool reverse : {false, true}) {
          // The direction is left out of the seed, so the forward and reverse rounds sort
          // identical input.
          Bytes in = make_input(static_cast<Pattern>(p), n, w, static_cast<uint32_t>(n * 131 + p));
          int flags = other_flags | (reverse ? reverse_flag : 0);
          SCOPED_TRACE("w=" + std::to_string(w) + " n=" + std::to_string(n) + " pattern=" +
                       std::to_string(p) + (reverse ? " reverse" : ""));

          Probe ps{w, sort_op, flags};
          Bytes st = in;
          sort::stable_sort(st.data(), n, w, sort_op, flags, compare_keys, &ps);
          // A stable order has exactly one right answer, so the whole array can be compared. The
          // unstable sort may place ties freely and gets the two looser checks below.
          ASSERT_EQ(st, stable_oracle(in, w, reverse));
          EXPECT_FALSE(ps.bad_args);

          Probe pu{w, sort_op, flags};
          Bytes un = in;
          sort::unstable_sort(un.data(), n, w, sort_op, flags, compare_keys, &pu);
          ASSERT_TRUE(ordered(un, w, reverse));
          ASSERT_TRUE(same_multiset(un, in, w));
          EXPECT_FALSE(pu.bad_args);
        }
      }
    }
  }
}

TEST(Sorting, LargeInputs) {
  for (size_t w : {4u, 16u}) {
    for (Pattern p : {random_wide, random_few, nearly_sorted, organ_pipe}) {
      // Width 4 has a 16-bit seq, and 60000 stays below 65536, so positions do not repeat.
      size_t n = w == 4 ? 60000 : 100000;
      Bytes in = make_input(p, n, w, 77);
      Probe ps{w};
      Bytes st = in;
      sort::stable_sort(st.data(), n, w, sort_op, other_flags, compare_keys, &ps);
      EXPECT_EQ(st, stable_oracle(in, w, false)) << w << " " << p;
      Probe pu{w};
      Bytes un = in;
      sort::unstable_sort(un.data(), n, w, sort_op, other_flags, compare_keys, &pu);
      EXPECT_TRUE(ordered(un, w, false)) << w << " " << p;
      EXPECT_TRUE(same_multiset(un, in, w)) << w << " " << p;
      // n log2 n is about 1.7 million comparisons at this size.
      EXPECT_LT(pu.count, 3'000'000) << w << " " << p;
    }
  }
}

// Sorted, reversed and uniform inputs are recognised in one pass.
TEST(Sorting, PresortedInputsFinishInOnePass) {
  const size_t n = 10000, w = 16;
  struct Case { Pattern pattern; SorterFn sort; bool reverse_expected; const char* name; } cases[] = {
      {sorted, sort::unstable_sort, false, "unstable sorted"},
      {reversed, sort::unstable_sort, true, "unstable reversed"},
      {all_equal, sort::unstable_sort, false, "unstable equal"},
      {sorted, sort::stable_sort, false, "stable sorted"},
      {reversed, sort::stable_sort, true, "stable reversed"},
      {all_equal, sort::stable_sort, false, "stable equal"},
  };
  for (auto& c : cases) {
    Bytes in = make_input(c.pattern, n, w, 1);
    Bytes out = in;
    Probe probe{w};
    c.sort(out.data(), n, w, sort_op, other_flags, compare_keys, &probe);
    // Comparing each neighbouring pair once takes n - 1 = 9999 calls; one comparison more fails
    // the test.
    EXPECT_EQ(probe.count, static_cast<long>(n - 1)) << c.name;
    if (c.reverse_expected) {
      // The reversed keys are all distinct, so the result must be the exact mirror image, filler
      // included.
      for (size_t i = 0; i < n; i++)
        ASSERT_EQ(std::memcmp(&out[i * w], &in[(n - 1 - i) * w], w), 0) << c.name;
    } else {
      // Equal elements must stay where they were, even under the unstable sort.
      EXPECT_EQ(out, in) << c.name;
    }
  }
}

// A few displaced elements in a sorted (or reversed) input cost little more
// than one pass.
TEST(Sorting, NearlySortedInputsStayCheap) {
  const size_t n = 10000, w = 16;
  for (bool descending : {false, true}) {
    std::mt19937 gen(5);
    std::vector<long> keys(n);
    for (size_t i = 0; i < n; i++) keys[i] = descending ? static_cast<long>(n - i) : static_cast<long>(i);
    for (int s = 0; s < 20; s++) {
      // The largest i is n - 4 and the partner lies 1 to 3 places further on, so it reaches n - 1
      // at most.
      size_t i = gen() % (n - 3);
      std::swap(keys[i], keys[i + 1 + gen() % 3]);
    }
    Bytes in(n * w);
    for (size_t i = 0; i < n; i++) put(&in[i * w], w, keys[i], static_cast<long>(i));
    Bytes out = in;
    Probe probe{w};
    sort::unstable_sort(out.data(), n, w, sort_op, other_flags, compare_keys, &probe);
    EXPECT_TRUE(ordered(out, w, false));
    EXPECT_TRUE(same_multiset(out, in, w));
    // The limit is 20000 comparisons, about twice the 9999 of a single pass.
    EXPECT_LT(probe.count, static_cast<long>(2 * n)) << (descending ? "descending" : "ascending");
  }
}

TEST(Sorting, FindRunReversesStrictlyDescendingRuns) {
  // run is a number of elements, while find_run returns the address just past the run; a run of 3
  // at width 8 ends 24 bytes after base.
  struct Case { std::vector<long> keys; size_t run; std::vector<long> after; } cases[] = {
      {{1, 2, 2, 3, 1}, 4, {1, 2, 2, 3, 1}},
      {{5, 4, 3, 3, 1}, 3, {3, 4, 5, 3, 1}},  // equal keys end a descending run
      {{9, 1}, 2, {1, 9}},
      {{4}, 1, {4}},
      {{3, 2, 1}, 3, {1, 2, 3}},
  };
  const size_t w = 8;
  for (auto& c : cases) {
    Bytes b(c.keys.size() * w);
    for (size_t i = 0; i < c.keys.size(); i++) put(&b[i * w], w, c.keys[i], static_cast<long>(i));
    Probe probe{w};
    sort::Order order{w, sort_op, other_flags, compare_keys, &probe};
    char* base = reinterpret_cast<char*>(b.data());
    EXPECT_EQ(sort::find_run(base, base + b.size(), order), base + c.run * w);
    // Checks the keys beyond the run as well, which must not have moved.
    for (size_t i = 0; i < c.keys.size(); i++) EXPECT_EQ(key_of(&b[i * w], w), c.after[i]);
  }
}

TEST(Sorting, MergeRunsIsStableBothWays) {
  const size_t w = 16;
  // Left shorter (forward merge) and right shorter (backward merge).
  struct Case { std::vector<long> left, right; } cases[] = {
      {{1, 3, 3}, {0, 3, 3, 4, 5}},
      {{0, 2, 2, 2, 7}, {2, 2, 3}},
      {{5, 6}, {1, 2}},
      {{1, 2}, {3, 4}},
  };
  for (auto& c : cases) {
    size_t n = c.left.size() + c.right.size();
    Bytes in(n * w);
    for (size_t i = 0; i < n; i++) {
      long k = i < c.left.size() ? c.left[i] : c.right[i - c.left.size()];
      // Numbering continues from the left run into the right, so left elements have the lower seq.
      // On equal keys the oracle then expects the left ones first.
      put(&in[i * w], w, k, static_cast<long>(i));
    }
    Bytes out = in;
    // Room for both runs together, so either side fits whichever one the merge sets aside.
    std::vector<unsigned char> scratch(n * w);
    Probe probe{w};
    sort::Order order{w, sort_op, other_flags, compare_keys, &probe};
    char* base = reinterpret_cast<char*>(out.data());
    sort::merge_runs(base, base + c.left.size() * w, base + n * w, scratch.data(), order);
    EXPECT_EQ(out, stable_oracle(in, w, false));
  }
}

TEST(Sorting, PartitionSortUsesSortedFrontOrBack) {
  const size_t w = 8;
  for (size_t n : {8u, 100u, 3000u, 50000u}) {
    // A hint h of zero or more promises that the first h elements are sorted; a negative one
    // promises the same of the last |h|.
    for (long h : {0L, 1L, 3L, 50L, -50L, static_cast<long>(n / 2), -static_cast<long>(n / 2),
                   static_cast<long>(n) - 1, static_cast<long>(n), -static_cast<long>(n)}) {
      // Some hints exceed the array: n = 8 with h = 50 gives a run of 8. Only the prepared run is
      // limited here; partition_sort still receives 50.
      size_t run = static_cast<size_t>(std::min<long>(std::labs(h), static_cast<long>(n)));
      Bytes in = make_input(random_wide, n, w, static_cast<uint32_t>(n + run));
      // Make the promised run sorted.
      std::vector<std::string> el = elements(in, w);
      auto by_key = [&](const std::string& a, const std::string& b) {
        return key_of(reinterpret_cast<const unsigned char*>(a.data()), w) <
               key_of(reinterpret_cast<const unsigned char*>(b.data()), w);
      };
      if (h >= 0) std::sort(el.begin(), el.begin() + static_cast<long>(run), by_key);
      else std::sort(el.end() - static_cast<long>(run), el.end(), by_key);
      for (size_t i = 0; i < n; i++) std::memcpy(&in[i * w], el[i].data(), w);
      Bytes out = in;
      Probe probe{w};
      sort::Order order{w, sort_op, other_flags, compare_keys, &probe};
      sort::partition_sort(reinterpret_cast<char*>(out.data()), h, n, order);
      EXPECT_TRUE(ordered(out, w, false)) << n << " hint " << h;
      EXPECT_TRUE(same_multiset(out, in, w)) << n << " hint " << h;
    }
  }
}

// A comparison that unwinds leaves every element in the array exactly once.
TEST(Sorting, UnwindingComparisonLosesNothing) {
  for (size_t w : {3u, 4u, 16u, 32u}) {
    for (SorterFn fn : {sort::stable_sort, sort::unstable_sort}) {
      // The points range from the first comparison to deep in the sort. Each sort must reach 7000
      // comparisons or the thrown check fails; 1000 elements times a log2 of about 10 leaves room
      // for that.
      for (long at : {1L, 2L, 30L, 500L, 2000L, 7000L}) {
        Bytes in = make_input(random_wide, 1000, w, static_cast<uint32_t>(at));
        Bytes out = in;
        Probe probe{w};
        probe.throw_at = at;
        bool thrown = false;
        try {
          fn(out.data(), 1000, w, sort_op, other_flags, compare_keys, &probe);
        } catch (const Boom&) {
          thrown = true;
        }
        EXPECT_TRUE(thrown) << w << " at " << at;
        // Order is not checked, since a sort stopped halfway promises none.
        EXPECT_TRUE(same_multiset(out, in, w)) << w << " at " << at;
      }
    }
  }
}

namespace {
int raising_compare(const void* a, const void* b, int op, int flags, void* context) {
  auto* probe = static_cast<Probe*>(context);
  // Adds 1 because compare_keys has not counted this call yet: with raise_at 1500 the error comes
  // when count is 1499, and that call is left uncounted.
  if (probe->count + 1 == probe->raise_at) fire(err::script_invalid_arg);
  return compare_keys(a, b, op, flags, context);
}
}  // namespace

TEST(Sorting, LanguageErrorFromComparisonPropagates) {
  const size_t w = 16, n = 500;
  for (SorterFn fn : {sort::stable_sort, sort::unstable_sort}) {
    Bytes in = make_input(random_wide, n, w, 3);
    Bytes out = in;
    Probe probe{w};
    probe.raise_at = 1500;
    EXPECT_EQ(test::error_code_of([&] {
                fn(out.data(), n, w, sort_op, other_flags, raising_compare, &probe);
              }),
              err::script_invalid_arg);
    EXPECT_TRUE(same_multiset(out, in, w));
  }
}

// The call claims 2^28 elements of 32 bytes, 8 GiB in all, but guard holds only two. The refusal
// must therefore come before any scan, which the zero comparison count confirms.
TEST(Sorting, OversizedScratchIsRefusedBeforeTouchingTheArray) {
  unsigned char guard[64];
  std::memset(guard, 0xAB, sizeof guard);
  Probe probe{32};
  EXPECT_EQ(test::error_code_of([&] {
              sort::stable_sort(guard, size_t{1} << 28, 32, sort_op, other_flags, compare_keys, &probe);
            }),
            err::script_too_long);
  EXPECT_EQ(probe.count, 0);
  for (unsigned char c : guard) ASSERT_EQ(c, 0xAB);
}

// An inconsistent comparison may give any order, but must not crash, loop
// or lose elements.
TEST(Sorting, InconsistentComparisonKeepsAPermutation) {
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::mt19937 gen;
  auto coin = [](const void*, const void*, int, int, void*) -> int {
    return static_cast<int>(gen() % 3) - 1;
  };
  for (size_t n : {10u, 100u, 600u, 5000u}) {
    for (SorterFn fn : {sort::stable_sort, sort::unstable_sort}) {
      // Reseeding before each sort makes its random answers repeatable and independent of the sort
      // that ran before.
      gen.seed(static_cast<uint32_t>(n));
      Bytes in = make_input(random_wide, n, 16, 9);
      Bytes out = in;
      fn(out.data(), n, 16, sort_op, other_flags, coin, nullptr);
      EXPECT_TRUE(same_multiset(out, in, 16)) << n;
    }
  }
}

// McIlroy's adversary decides the order lazily to defeat the pivot choice;
// the quicksort core must still finish in n log n comparisons.
TEST(Sorting, AdversarialComparisonStaysNLogN) {
  // An item whose val equals gas is still undecided. Fixed items take 0, 1, 2 and so on from
  // solid, and candidate is the undecided item seen most recently. With 500 items, comparing 0 and
  // 1 fixes item 0 at 0, makes item 1 the candidate and returns -1.
  struct Adversary {
    std::vector<int> val;
    int gas, solid = 0, candidate = 0;
    long count = 0;
  };
  auto cmp = [](const void* a, const void* b, int, int, void* context) -> int {
    auto* s = static_cast<Adversary*>(context);
    // The elements are item numbers, used to index val. The sort moves the numbers while the
    // values stay put, so answers follow an item wherever it goes.
    int x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    s->count++;
    // Two undecided items would compare equal, so one is fixed first. Choosing the candidate gives
    // a likely pivot a low value, which makes for a lopsided split.
    if (s->val[x] == s->gas && s->val[y] == s->gas) {
      if (x == s->candidate) s->val[x] = s->solid++;
      else s->val[y] = s->solid++;
    }
    if (s->val[x] == s->gas) s->candidate = x;
    else if (s->val[y] == s->gas) s->candidate = y;
    return (s->val[x] > s->val[y]) - (s->val[x] < s->val[y]);
  };
  for (int n : {500, 20000}) {
    Adversary s;
    // Must be above every value solid can hand out, so that undecided items compare greater than
    // fixed ones.
    s.gas = n;
    s.val.assign(static_cast<size_t>(n), n);
    std::vector<int32_t> items(static_cast<size_t>(n));
    std::iota(items.begin(), items.end(), 0);
    // The quicksort core directly: the presortedness scan alone would make
    // the adversary settle for the input order.
    sort::Order order{4, sort_op, 0, cmp, &s};
    sort::partition_sort(reinterpret_cast<char*>(items.data()), 0, items.size(), order);
    // Strict order also proves that neighbours were told apart: two items still at gas would be
    // equal and fail.
    for (size_t i = 1; i < items.size(); i++)
      ASSERT_LT(s.val[static_cast<size_t>(items[i - 1])], s.val[static_cast<size_t>(items[i])]);
    // For n = 500 the limit is about 6 * 4483, or 26,900 comparisons, whereas quadratic behaviour
    // near n * n / 2 would take 125,000.
    double nlogn = n * std::log2(static_cast<double>(n));
    EXPECT_LT(s.count, static_cast<long>(6 * nlogn)) << n;
  }
}

TEST(Sorting, SwapElementsWordsAndBytes) {
  // Widths 4, 12 and 16 are whole numbers of 4-byte words, 1 and 3 are smaller than a word, and 33
  // leaves one byte over.
  for (size_t w : {1u, 3u, 4u, 12u, 16u, 33u}) {
    std::vector<unsigned char> a(w), b(w);
    // At width 33, a holds 0 to 32 and b holds 168 to 200. No value occurs twice, so a byte that
    // is skipped or misplaced shows.
    for (size_t i = 0; i < w; i++) {
      a[i] = static_cast<unsigned char>(i);
      b[i] = static_cast<unsigned char>(200 - i);
    }
    auto a0 = a, b0 = b;
    sort::swap_elements(a.data(), b.data(), w);
    EXPECT_EQ(a, b0) << w;
    EXPECT_EQ(b, a0) << w;
  }
}

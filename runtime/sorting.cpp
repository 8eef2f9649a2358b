#include "runtime/sorting.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/errors.h"

namespace vyn::sort {

namespace {

// Element policies: fixed widths let the compiler turn copies and swaps
// into plain moves; any other width goes through the generic routines.
template <size_t W>
struct Fixed {
  static constexpr size_t width() { return W; }
  static void swap(char* a, char* b) {
    unsigned char t[W];
    std::memcpy(t, a, W);
    std::memcpy(a, b, W);
    std::memcpy(b, t, W);
  }
};

struct AnyWidth {
  size_t w;
  size_t width() const { return w; }
  void swap(char* a, char* b) const { swap_elements(a, b, w); }
};

int sign_of(int c) { return (c > 0) - (c < 0); }

// Runs shorter than this are lengthened by insertion sort.
constexpr size_t min_run = 24;
// Parts this small are finished by insertion sort.
constexpr size_t small_part = 7;
// Partition steps over more elements than this work on a sorted sample.
constexpr size_t whole_step_limit = 511;
constexpr size_t first_sample = 63;
// Presortedness: one adjacent pair in this many is sampled, and the score
// must exceed n / nearly_sorted_ratio.
constexpr size_t score_stride = 97;
constexpr size_t nearly_sorted_ratio = 512;
// The nearly-sorted pass moves an element at most this far back.
constexpr size_t grow_block = 10;

template <class E>
struct Engine {
  E e;
  const Order& order;

  // The callback and its arguments as values: hot loops keep a local copy,
  // so they stay in registers across the opaque calls.
  struct Call {
    CompareFn fn;
    int op;
    int flags;
    void* context;
    int operator()(const char* a, const char* b) const { return fn(a, b, op, flags, context); }
  };

  char* at(char* base, size_t i) const { return base + i * e.width(); }
  Call caller() const { return {order.compare, order.op, order.flags, order.context}; }
  int cmp(const char* a, const char* b) const {
    return order.compare(a, b, order.op, order.flags, order.context);
  }
  void swap(char* a, char* b) const { e.swap(a, b); }

  void reverse(char* base, size_t n) const {
    if (n < 2) return;
    for (size_t i = 0, j = n - 1; i < j; i++, j--) swap(at(base, i), at(base, j));
  }

  void swap_blocks(char* a, char* b, size_t count) const {
    for (size_t i = 0; i < count; i++) swap(at(a, i), at(b, i));
  }

  // Order-preserving rotation of base[0 .. n) left by k elements.
  void rotate_left(char* base, size_t k, size_t n) const {
    if (k == 0 || k >= n) return;
    reverse(base, k);
    reverse(at(base, k), n - k);
    reverse(base, n);
  }

  // Elements [sorted, n) are inserted one by one into the sorted prefix.
  void insertion_sort(char* base, size_t sorted, size_t n) const {
    if (sorted == 0) sorted = 1;
    for (size_t i = sorted; i < n; i++) {
      for (size_t j = i; j > 0 && cmp(at(base, j - 1), at(base, j)) > 0; j--)
        swap(at(base, j - 1), at(base, j));
    }
  }

  size_t find_run(char* base, size_t n) const {
    const Call cmp = caller();
    if (n < 2) return n;
    size_t i = 1;
    if (cmp(at(base, 0), at(base, 1)) > 0) {
      i = 2;
      while (i < n && cmp(at(base, i - 1), at(base, i)) > 0) i++;
      reverse(base, i);
    } else {
      i = 2;
      while (i < n && cmp(at(base, i - 1), at(base, i)) <= 0) i++;
    }
    return i;
  }

  // Moves the element at index from back to index to (to < from), shifting
  // the ones between up by one.
  void move_back(char* base, size_t from, size_t to) const {
    constexpr size_t temp_size = 64;
    const size_t w = e.width();
    if (w <= temp_size) {
      unsigned char t[temp_size];
      std::memcpy(t, at(base, from), w);
      std::memmove(at(base, to + 1), at(base, to), (from - to) * w);
      std::memcpy(at(base, to), t, w);
    } else {
      for (size_t k = from; k > to; k--) swap(at(base, k - 1), at(base, k));
    }
  }

  // Stable insertion sort that finds each place by binary search: the same
  // result as swapping backward past every greater element, with fewer
  // comparisons. Nothing moves while a comparison runs.
  void binary_insertion_sort(char* base, size_t sorted, size_t n) const {
    const Call c = caller();
    if (sorted == 0) sorted = 1;
    for (size_t i = sorted; i < n; i++) {
      const char* x = at(base, i);
      size_t lo = 0, hi = i;
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (c(at(base, mid), x) > 0) hi = mid;
        else lo = mid + 1;
      }
      if (lo < i) move_back(base, i, lo);
    }
  }

  // The run at base[0 ..), lengthened to min_run elements (or to n).
  size_t next_run(char* base, size_t n) const {
    size_t len = find_run(base, n);
    if (len < min_run) {
      size_t target = n < min_run ? n : min_run;
      binary_insertion_sort(base, len, target);
      len = target;
    }
    return len;
  }

  // Merges [lo, mid) and [mid, hi); scratch holds the shorter run. When a
  // comparison unwinds, the elements still parked in scratch are copied
  // into the gap they left, so the array stays a permutation.
  void merge(char* lo, char* mid, char* hi, char* scratch) const {
    const size_t w = e.width();
    const Call cmp = caller();
    if (lo == mid || mid == hi) return;
    if (cmp(mid - w, mid) <= 0) return;  // already in order
    size_t len1 = static_cast<size_t>(mid - lo) / w;
    size_t len2 = static_cast<size_t>(hi - mid) / w;
    if (len1 <= len2) {
      std::memcpy(scratch, lo, len1 * w);
      char* left = scratch;
      char* left_end = scratch + len1 * w;
      char* right = mid;
      char* dest = lo;
      try {
        // Branch-free selection: on unsorted data the outcome is a coin toss.
        while (left < left_end && right < hi) {
          bool take_left = cmp(left, right) <= 0;
          std::memcpy(dest, take_left ? left : right, w);
          left += take_left ? w : 0;
          right += take_left ? 0 : w;
          dest += w;
        }
      } catch (...) {
        std::memcpy(dest, left, static_cast<size_t>(left_end - left));
        throw;
      }
      std::memcpy(dest, left, static_cast<size_t>(left_end - left));
    } else {
      std::memcpy(scratch, mid, len2 * w);
      char* right_end = scratch + len2 * w;  // one past the next right element
      char* left_end = mid;                  // one past the next left element
      char* dest = hi;                       // one past the next slot to fill
      try {
        while (right_end > scratch && left_end > lo) {
          dest -= w;
          bool take_right = cmp(left_end - w, right_end - w) <= 0;
          right_end -= take_right ? w : 0;
          left_end -= take_right ? 0 : w;
          std::memcpy(dest, take_right ? right_end : left_end, w);
        }
      } catch (...) {
        // dest was stepped back before the comparison that unwound.
        std::memcpy(left_end, scratch, static_cast<size_t>(right_end - scratch));
        throw;
      }
      std::memcpy(lo, scratch, static_cast<size_t>(right_end - scratch));
    }
  }

  // Powersort node power of the boundary between [s1, e1) and [e1, e2).
  static int node_power(size_t s1, size_t e1, size_t e2, size_t n) {
    size_t a = s1 + e1;
    size_t b = e1 + e2;
    int power = 0;
    for (;;) {
      power++;
      if ((a >= n) != (b >= n)) break;
      if (a >= n) {
        a -= n;
        b -= n;
      }
      a <<= 1;
      b <<= 1;
    }
    return power;
  }

  void stable(char* base, size_t n, char* scratch) const {
    struct Pending {
      size_t start;
      int power;
    };
    // Powers on the stack strictly increase, and each is at most log2 n + 1.
    Pending stack[sizeof(size_t) * 8 + 2];
    int top = 0;
    size_t s1 = 0;
    size_t e1 = next_run(base, n);
    while (e1 < n) {
      size_t s2 = e1;
      size_t e2 = s2 + next_run(at(base, s2), n - s2);
      int power = node_power(s1, e1, e2, n);
      while (top > 0 && stack[top - 1].power > power) {
        size_t s0 = stack[top - 1].start;
        merge(at(base, s0), at(base, s1), at(base, e1), scratch);
        s1 = s0;
        top--;
      }
      stack[top++] = {s1, power};
      s1 = s2;
      e1 = e2;
    }
    while (top > 0) {
      size_t s0 = stack[--top].start;
      merge(at(base, s0), at(base, s1), at(base, n), scratch);
      s1 = s0;
    }
  }

  // ---- unstable sort ----

  bool out_of_order(const char* prev, const char* next, bool descending) const {
    int c = cmp(prev, next);
    return descending ? c < 0 : c > 0;
  }

  // Grows the sorted prefix [0, p) by moving each next element back into
  // place, as long as none has to travel further than grow_block places.
  size_t grow_prefix(char* base, size_t p, size_t n, bool descending) const {
    if (p == 0) p = 1;
    for (; p < n; p++) {
      size_t j = p;
      while (j > 0 && out_of_order(at(base, j - 1), at(base, p), descending)) {
        if (p - j == grow_block) return p;
        j--;
      }
      for (size_t k = p; k > j; k--) swap(at(base, k - 1), at(base, k));
    }
    return p;
  }

  void unstable(char* base, size_t n) const {
    if (n < 2) return;
    size_t i = 1;
    int first = 0;
    while (i < n && (first = cmp(at(base, i - 1), at(base, i))) == 0) i++;
    if (i == n) return;  // all equal
    bool descending = first > 0;
    for (i++; i < n; i++) {
      int c = sign_of(cmp(at(base, i - 1), at(base, i)));
      if (c != 0 && (c > 0) != descending) break;
    }
    size_t prefix = i;
    if (prefix == n) {
      if (descending) reverse(base, n);
      return;
    }
    long long score = descending ? -static_cast<long long>(prefix) : static_cast<long long>(prefix);
    for (size_t k = prefix + score_stride; k < n; k += score_stride) {
      int c = cmp(at(base, k - 1), at(base, k));
      if (c < 0) score++;
      else if (c > 0) score--;
    }
    long long magnitude = score < 0 ? -score : score;
    if (magnitude > static_cast<long long>(n / nearly_sorted_ratio)) {
      bool nearly_descending = score < 0;
      size_t start = nearly_descending == descending ? prefix : 1;
      prefix = grow_prefix(base, start, n, nearly_descending);
      if (nearly_descending) reverse(base, prefix);
    } else if (descending) {
      reverse(base, prefix);
    }
    if (prefix < n) partition(base, static_cast<ptrdiff_t>(prefix), n, depth_budget(n));
  }

  static int depth_budget(size_t n) { return 2 * static_cast<int>(std::bit_width(n)) + 8; }

  void sift_down(char* base, size_t root, size_t n) const {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && cmp(at(base, child), at(base, child + 1)) < 0) child++;
      if (cmp(at(base, root), at(base, child)) >= 0) return;
      swap(at(base, root), at(base, child));
      root = child;
    }
  }

  // Fallback for inputs that keep defeating the pivot choice.
  void heap_sort(char* base, size_t n) const {
    for (size_t i = n / 2; i-- > 0;) sift_down(base, i, n);
    for (size_t end = n; end > 1; end--) {
      swap(at(base, 0), at(base, end - 1));
      sift_down(base, 0, end - 1);
    }
  }

  // Three-way partition of base[0 .. l): [0, m) is sorted and not greater
  // than the pivot at m, [l - u, l) is sorted and not less, and the rest is
  // unknown. Afterwards [0, lt) < pivot, [lt, gt) == pivot, [gt, l) >
  // pivot; the first low_run elements and the last high_run elements stay
  // sorted.
  void partition_step(char* base, size_t l, size_t m, size_t u, size_t& lt, size_t& gt,
                      size_t& low_run, size_t& high_run) const {
    const Call cmp = caller();
    char* pivot = at(base, m);
    size_t e1 = 0;
    while (e1 < m && cmp(at(base, m - 1 - e1), pivot) == 0) e1++;
    size_t e2 = 0;
    while (e2 < u && cmp(at(base, l - u + e2), pivot) == 0) e2++;

    // Middle: [s, a) ==, [a, b) <, [b, c) unknown, [c, d) >, [d, end) ==.
    const size_t s = m + 1;
    const size_t end = l - u;
    size_t a = s, b = s, c = end, d = end;
    for (;;) {
      while (b < c) {
        int r = cmp(at(base, b), pivot);
        if (r > 0) break;
        if (r == 0) swap(at(base, a++), at(base, b));
        b++;
      }
      while (b < c) {
        int r = cmp(at(base, c - 1), pivot);
        if (r < 0) break;
        if (r == 0) swap(at(base, c - 1), at(base, --d));
        c--;
      }
      if (b >= c) break;
      if (c - b == 1) {  // only an inconsistent comparison gets here
        c--;
        break;
      }
      swap(at(base, b++), at(base, --c));
    }
    // Equal keys around the pivot move between the two sides.
    size_t eq_left = a - (m - e1);
    size_t less = b - a;
    size_t k = eq_left < less ? eq_left : less;
    swap_blocks(at(base, m - e1), at(base, b - k), k);
    size_t greater = d - b;
    size_t eq_right = end + e2 - d;
    k = greater < eq_right ? greater : eq_right;
    swap_blocks(at(base, b), at(base, end + e2 - k), k);
    lt = m - e1 + less;
    gt = end + e2 - greater;
    low_run = m - e1;
    high_run = u - e2;
  }

  void partition(char* base, ptrdiff_t hint, size_t n, int depth) const {
    while (n > small_part) {
      if (depth-- <= 0) {
        heap_sort(base, n);
        return;
      }
      size_t run = static_cast<size_t>(hint < 0 ? -hint : hint);
      if (run > n) run = n;
      size_t l, m, u;
      if (run > 2) {
        if (hint < 0) rotate_left(base, n - run, n);
        if (run == n) return;
        l = n / 256 < run ? n : 16 * run - 1;
        if (l > n) l = n;
        if (l < n) {
          // Spread the step over the whole range.
          size_t stride = (n - run) / (l - run);
          for (size_t k = 0; k < l - run; k++) {
            size_t src = run + k * stride;
            if (src != run + k) swap(at(base, run + k), at(base, src));
          }
        }
        m = (run - 1) / 2;
        u = run - m - 1;
        // The run's upper half goes to the end of the step's range.
        if (run <= l - u) swap_blocks(at(base, m + 1), at(base, l - u), u);
        else rotate_left(at(base, m + 1), u, l - m - 1);
      } else {
        l = n <= whole_step_limit ? n : first_sample;
        char* x = at(base, 0);
        char* y = at(base, l / 2);
        char* z = at(base, l - 1);
        if (cmp(x, y) > 0) swap(x, y);
        if (cmp(y, z) > 0) {
          swap(y, z);
          if (cmp(x, y) > 0) swap(x, y);
        }
        swap(at(base, 1), y);
        m = 1;
        u = 1;
      }
      size_t lt, gt, low_run, high_run;
      partition_step(base, l, m, u, lt, gt, low_run, high_run);
      ptrdiff_t left_hint = static_cast<ptrdiff_t>(low_run);
      ptrdiff_t right_hint = -static_cast<ptrdiff_t>(high_run);
      if (l < n) {
        // Sort the step's range completely, then grow from it.
        partition(base, left_hint, lt, depth);
        partition(at(base, gt), right_hint, l - gt, depth);
        hint = static_cast<ptrdiff_t>(l);
        continue;
      }
      size_t right = n - gt;
      if (lt < right) {
        partition(base, left_hint, lt, depth);
        base = at(base, gt);
        n = right;
        hint = right_hint;
      } else {
        partition(at(base, gt), right_hint, right, depth);
        n = lt;
        hint = left_hint;
      }
    }
    size_t sorted = static_cast<size_t>(hint > 0 ? hint : 0);
    if (hint < 0) {
      size_t run = static_cast<size_t>(-hint);
      rotate_left(base, n - (run < n ? run : n), n);
      sorted = run;
    }
    insertion_sort(base, sorted < n ? sorted : n, n);
  }
};

template <class F>
void with_width(size_t width, F&& f) {
  switch (width) {
    case 1: f(Fixed<1>{}); break;
    case 2: f(Fixed<2>{}); break;
    case 4: f(Fixed<4>{}); break;
    case 8: f(Fixed<8>{}); break;
    case 16: f(Fixed<16>{}); break;
    case 32: f(Fixed<32>{}); break;
    default: f(AnyWidth{width}); break;
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

void swap_elements(void* a, void* b, size_t width) {
  auto* p = static_cast<unsigned char*>(a);
  auto* q = static_cast<unsigned char*>(b);
  if (width % 4 == 0) {
    for (size_t i = 0; i < width; i += 4) {
      uint32_t x, y;
      std::memcpy(&x, p + i, 4);
      std::memcpy(&y, q + i, 4);
      std::memcpy(p + i, &y, 4);
      std::memcpy(q + i, &x, 4);
    }
  } else {
    for (size_t i = 0; i < width; i++) {
      unsigned char t = p[i];
      p[i] = q[i];
      q[i] = t;
    }
  }
}

void stable_sort(void* base, size_t n, size_t width, int op, int flags, CompareFn compare,
                 void* context) {
  if (n < 2 || width == 0) return;
  // The scratch buffer holds the shorter of two runs: at most n/2 elements.
  size_t half = n / 2;
  if (half > 0x7FFFFFFFu / width) fire(err::script_too_long);
  std::unique_ptr<char, FreeDeleter> scratch(static_cast<char*>(std::malloc(half * width)));
  if (!scratch) fire(err::internal_no_memory);
  Order order{width, op, flags, compare, context};
  with_width(width, [&](auto e) {
    Engine<decltype(e)>{e, order}.stable(static_cast<char*>(base), n, scratch.get());
  });
}

void unstable_sort(void* base, size_t n, size_t width, int op, int flags, CompareFn compare,
                   void* context) {
  if (n < 2 || width == 0) return;
  Order order{width, op, flags, compare, context};
  with_width(width, [&](auto e) {
    Engine<decltype(e)>{e, order}.unstable(static_cast<char*>(base), n);
  });
}

char* find_run(char* start, char* end, const Order& order) {
  if (order.width == 0 || end <= start) return end;
  size_t n = static_cast<size_t>(end - start) / order.width;
  size_t len = 0;
  with_width(order.width, [&](auto e) { len = Engine<decltype(e)>{e, order}.find_run(start, n); });
  return start + len * order.width;
}

void merge_runs(char* start, char* middle, char* end, void* scratch, const Order& order) {
  if (order.width == 0) return;
  with_width(order.width, [&](auto e) {
    Engine<decltype(e)>{e, order}.merge(start, middle, end, static_cast<char*>(scratch));
  });
}

void partition_sort(char* base, ptrdiff_t hint, size_t n, const Order& order) {
  if (n < 2 || order.width == 0) return;
  with_width(order.width, [&](auto e) {
    using Eng = Engine<decltype(e)>;
    Eng{e, order}.partition(base, hint, n, Eng::depth_budget(n));
  });
}

}  // namespace vyn::sort

// string! read-side actions: make, to, mold, path access, compare, find,
// select and sort.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datatypes/bitset.h"
#include "datatypes/block_search.h"
#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/series.h"
#include "datatypes/string_internal.h"
#include "datatypes/vector.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/sorting.h"

namespace vyn::string {

using memory::buffer;
using detail::fold_with;
using detail::View;
using detail::view_of;

namespace {

[[noreturn]] void invalid_refine(const Cell& refinement, const Cell* value) {
  Cell w = detail::refinement_word(refinement);
  fire(err::script_invalid_refine_arg, &w, value);
}

// value/to-int32: floats truncate toward zero; out of range or NaN is
// script out-of-range with the value.
int32_t to_int32(const Cell* v) {
  if (v->is(T_INTEGER)) return v->i2();
  double d = v->f();
  if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire(err::script_out_of_range, v);
  return static_cast<int32_t>(d);
}

// A new series of the source's unit holding its characters from the head.
void copy_text(Cell* src, Cell* out, uint8_t type) {
  View v = view_of(src);
  uint32_t count = static_cast<uint32_t>(v.length - v.head);
  Node n = memory::make_series(count ? count : 16 / v.unit, v.unit);
  make_series_cell(out, type, n, 0);
  v = view_of(src);  // the allocation may have moved the source
  SeriesBuffer* sb = buffer(src->node());
  SeriesBuffer* db = buffer(out->node());
  std::memcpy(db->data(), sb->data() + static_cast<size_t>(v.head) * v.unit,
              static_cast<size_t>(count) * v.unit);
  db->used = count * v.unit;
}

}  // namespace

// ---------------------------------------------------------------- make, to

Cell* make(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_INTEGER) || given->is(T_FLOAT)) {
    int32_t capacity = to_int32(given);
    if (capacity < 0) fire(err::script_out_of_range, given);
    Node n = memory::make_bytes(static_cast<uint32_t>(capacity));
    *proto = Cell{static_cast<uint32_t>(type), 0, n, 0};
    return proto;
  }
  if (type == T_BINARY) {
    if (given->is(T_MONEY)) {
      Cell dt;
      make_datatype(&dt, T_BINARY);
      fire(err::script_bad_make_arg, &dt, given);
    }
    // binary! brings its own conversion; it may not be registered yet.
    auto fn = reinterpret_cast<MakeFn>(datatype::slot(T_BINARY, A_TO));
    if (!fn || fn == reinterpret_cast<MakeFn>(&to)) fire(err::internal_not_done);
    return fn(proto, given, type);
  }
  return to(proto, given, type);
}

Cell* to(Cell* proto, Cell* given, int32_t type) {
  Root out;
  uint8_t st = given->type();
  if (is_any_string(st)) {
    copy_text(given, out, st);
  } else if (st == T_BINARY) {
    View v = view_of(given);
    SeriesBuffer* b = buffer(given->node());
    Cell* s = from_binary(b->data() + v.head, v.length - v.head);
    *out.get() = *s;
    stack::pop(1);
  } else if (st == T_NONE) {
    Cell dt;
    make_datatype(&dt, T_STRING);
    fire(err::script_bad_to_arg, &dt, given);
  } else {
    rs_make_at(out, 16);
    if (st == T_BLOCK || st == T_PAREN || st == T_HASH)
      append(out, given, -1, false, 1, false);
    else if (st == T_REFINEMENT && type != T_STRING)
      actions::mold(given, out, false, false, false, nullptr, actions::NO_LIMIT, 0);
    else
      actions::form(given, out, nullptr, actions::NO_LIMIT);
  }
  out->set_type(static_cast<uint8_t>(type));
  *proto = *out.get();
  return proto;
}

// ---------------------------------------------------------------- mold

void count_mold_chars(const uint8_t* start, const uint8_t* end, uint32_t unit, int32_t* quotes,
                      int32_t* line_feeds) {
  for (const uint8_t* p = start; p < end; p += unit) {
    int32_t c = get_char(p, unit);
    if (c == '"') ++*quotes;
    else if (c == '\n') ++*line_feeds;
  }
}

bool brace_balanced_q(const uint8_t* brace, const uint8_t* end, uint32_t unit) {
  int64_t depth = 0;
  for (const uint8_t* p = brace; p < end; p += unit) {
    int32_t c = get_char(p, unit);
    if (c == '{') {
      depth++;
    } else if (c == '}') {
      if (--depth == 0) return true;
    }
  }
  return false;
}

namespace {

// The escape letter of a character below 5Fh, or 0. 1Eh is caught before
// by the ^(1E) form.
inline char escape_of(int32_t c) {
  if (c < 0 || c >= 0x5F) return 0;
  if (c == 0x09) return '-';
  if (c == 0x0A) return '/';
  if (c < 0x20) return static_cast<char>(c + 0x40);
  if (c == '"') return '"';
  if (c == '^') return '^';
  return 0;
}

inline bool hex_escaped(int32_t c, bool all) {
  return c == 0x1E || (c >= 0x80 && c <= 0x9F) || (all && c > 0x7F);
}

// A character mold_char writes as itself.
inline bool plain_char(int32_t c, bool all) {
  return !hex_escaped(c, all) && !escape_of(c) && c != 0x7F;
}

// The index of the first "{" of [0, n) whose closing brace is missing, or
// n. Equivalent to asking brace_balanced_q of each "{" in turn, in three
// linear passes: a "{" at i is unmatched when the running balance after it
// never falls below its own level.
int32_t first_unbalanced_brace(const uint8_t* p, int32_t n, uint32_t unit) {
  int64_t total = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t c = get_char(p + static_cast<size_t>(i) * unit, unit);
    total += (c == '{') - (c == '}');
  }
  int32_t first = n;
  int64_t level = total;  // balance after position i
  int64_t lowest_after = INT64_MAX;
  for (int32_t i = n - 1; i >= 0; i--) {
    int32_t c = get_char(p + static_cast<size_t>(i) * unit, unit);
    if (c == '{' && lowest_after >= level) first = i;
    lowest_after = std::min(lowest_after, level);
    level -= (c == '{') - (c == '}');
  }
  return first;
}

}  // namespace

SeriesBuffer* mold_char(Cell* buf, int32_t c, bool all) {
  if (hex_escaped(c, all)) {
    char hex[9];
    int_to_hex(c, true, hex);
    append_cstring(buf, "^(");
    append_cstring(buf, hex);
    return append_cstring(buf, ")");
  }
  if (char e = escape_of(c)) {
    char text[3] = {'^', e, 0};
    return append_cstring(buf, text);
  }
  if (c == 0x7F) return append_cstring(buf, "^~");
  return append_char(buf->node(), c);
}

int32_t mold(Cell* value, Cell* buf, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  View v = view_of(value);
  int32_t whole = v.length - v.head;
  int32_t count = whole;
  if (arg) count = std::min(count, std::max(part, 0));
  uint32_t u = v.unit;

  const uint8_t* start = buffer(value->node())->data() + static_cast<size_t>(v.head) * u;
  if (u == 1 && whole < 50) {
    // Short printable ASCII without a quote or a caret molds to itself
    // between double quotes, /all or not: written at once when the buffer
    // holds bytes and has the room.
    int32_t i = 0;
    while (i < count && start[i] >= 0x20 && start[i] <= 0x7E && start[i] != '"' && start[i] != '^') i++;
    SeriesBuffer* b = buffer(buf->node());
    if (i == count && (b->flags & SB_UNIT_BITS) == 1 &&
        static_cast<uint64_t>(b->used) + static_cast<uint32_t>(count) + 2 <= b->size) {
      uint8_t* t = b->tail();
      t[0] = '"';
      series::copy_short(t + 1, start, static_cast<uint32_t>(count));
      t[count + 1] = '"';
      b->used += static_cast<uint32_t>(count) + 2;
      int64_t r = static_cast<int64_t>(part) - count - 2;
      return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
    }
  }

  int32_t quotes = 0, line_feeds = 0;
  count_mold_chars(start, start + static_cast<size_t>(count) * u, u, &quotes, &line_feeds);
  bool braces = line_feeds >= 3 || quotes > 0 || whole >= 50;
  int32_t unbalanced = braces ? first_unbalanced_brace(start, count, u) : count;

  // Plain runs go over in one copy; `run` views the value from the run's
  // start and stays rooted while the buffer grows.
  Root run(*value);
  append_char(buf->node(), braces ? '{' : '"');
  int32_t open = 0;
  int32_t i = 0;
  while (i < count) {
    const uint8_t* p = buffer(value->node())->data() + static_cast<size_t>(v.head) * u;
    int32_t j = i;
    while (j < count) {
      int32_t c = get_char(p + static_cast<size_t>(j) * u, u);
      if (braces ? (c == '{' || c == '}' || c == '^' || (c != '"' && !plain_char(c, all)))
                 : !plain_char(c, all))
        break;
      j++;
    }
    if (j > i) {
      run->set_head(v.head + i);
      concatenate(buf, run, j - i, 0, true, Concat::append);
      i = j;
      continue;
    }
    int32_t c = get_char(p + static_cast<size_t>(i) * u, u);
    if (braces && c == '{') {
      if (i < unbalanced) {
        open++;
        append_char(buf->node(), '{');
      } else {
        append_cstring(buf, "^{");
      }
    } else if (braces && c == '}') {
      if (open > 0) {
        open--;
        append_char(buf->node(), '}');
      } else {
        append_cstring(buf, "^}");
      }
    } else {
      mold_char(buf, c, all);
    }
    i++;
  }
  append_char(buf->node(), braces ? '}' : '"');
  int64_t r = static_cast<int64_t>(part) - count - 2;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

// ---------------------------------------------------------------- compare

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (a->type() != b->type() &&
      !(is_any_string(b->type()) && (op == C_EQUAL || op == C_NOT_EQUAL)))
    return -2;
  return equal_part(a, b, op, false);
}

// ---------------------------------------------------------------- find

namespace {

enum class Pattern { text, code, bitset, real };

// Storage for n elements, on the C++ stack when n is small (most sought
// texts are a few characters long), else on the heap.
template <typename T, size_t N>
class ShortBuffer {
 public:
  explicit ShortBuffer(size_t n) : size_(n) {
    if (n > N) heap_.resize(n);
    data_ = n > N ? heap_.data() : inline_;
  }
  ShortBuffer(const ShortBuffer&) = delete;
  ShortBuffer& operator=(const ShortBuffer&) = delete;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  size_t size_;
  T* data_;
  T inline_[N];
  std::vector<T> heap_;
};
using Codes = ShortBuffer<int32_t, 64>;

struct Search {
  // The searched buffer: read through `base` only while nothing allocates.
  const uint8_t* base;
  uint32_t unit;
  uint8_t vector_type;  // element type of a vector! series, else 0
  bool fold;
  int32_t start, end;   // the range [start, end)
  int32_t first;        // first candidate
  int32_t step;
  bool backward;
  bool once;            // /match: only the first candidate
};

// An element of the searched series as an integer: characters and bytes
// unsigned, vector! elements as vector! reads them (float elements truncated).
inline int32_t element_at(const Search& s, int64_t i) {
  const uint8_t* p = s.base + i * s.unit;
  if (s.vector_type) return vector::element_code(p, s.unit, s.vector_type);
  return get_char(p, s.unit);
}

inline double element_real(const Search& s, int64_t i) {
  const uint8_t* p = s.base + i * s.unit;
  if (s.vector_type) return vector::get_number(p, s.unit, s.vector_type);
  return element_at(s, i);
}

// Walks the candidates in order, calling test(pos) -> matched length or -1.
// Answers the first match position (its first character) and length.
template <typename Test>
int32_t walk(const Search& s, int32_t* matched, Test test) {
  if (!s.backward) {
    for (int64_t pos = s.first; pos < s.end; pos += s.step) {
      int32_t m = test(pos);
      if (m >= 0) { *matched = m; return static_cast<int32_t>(pos); }
      if (m == -2 || s.once) break;  // -2: no later candidate can match
    }
  } else {
    for (int64_t pos = s.first; pos >= s.start; pos -= s.step) {
      int32_t m = test(pos);
      if (m >= 0) { *matched = m; return static_cast<int32_t>(pos); }
      if (m == -2 || s.once) break;
    }
  }
  return -1;
}

#if defined(__SSE2__)
// The first i in [from, to) with hay[i] in {a1, a2} and hay[i + d] in
// {b1, b2} for which verify(i) holds, or -1. hay[to - 1 + d] is readable.
template <typename Verify>
int64_t scan_pairs(const uint8_t* hay, int64_t from, int64_t to, uint8_t a1, uint8_t a2, uint8_t b1,
                   uint8_t b2, int64_t d, Verify verify) {
  const __m128i A1 = _mm_set1_epi8(static_cast<char>(a1)), A2 = _mm_set1_epi8(static_cast<char>(a2));
  const __m128i B1 = _mm_set1_epi8(static_cast<char>(b1)), B2 = _mm_set1_epi8(static_cast<char>(b2));
  int64_t i = from;
  for (; i + 16 <= to; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + d));
    __m128i mx = _mm_or_si128(_mm_cmpeq_epi8(x, A1), _mm_cmpeq_epi8(x, A2));
    __m128i my = _mm_or_si128(_mm_cmpeq_epi8(y, B1), _mm_cmpeq_epi8(y, B2));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(mx, my)));
    while (mask) {
      int bit = __builtin_ctz(mask);
      if (verify(i + bit)) return i + bit;
      mask &= mask - 1;
    }
  }
  for (; i < to; i++) {
    uint8_t x = hay[i], y = hay[i + d];
    if ((x == a1 || x == a2) && (y == b1 || y == b2) && verify(i)) return i;
  }
  return -1;
}
#else
template <typename Verify>
int64_t scan_pairs(const uint8_t* hay, int64_t from, int64_t to, uint8_t a1, uint8_t a2, uint8_t b1,
                   uint8_t b2, int64_t d, Verify verify) {
  for (int64_t i = from; i < to; i++) {
    uint8_t x = hay[i], y = hay[i + d];
    if ((x == a1 || x == a2) && (y == b1 || y == b2) && verify(i)) return i;
  }
  return -1;
}
#endif

// Forward search of a text in a 1-byte buffer, one candidate after the
// other (step 1): exact through memmem, folded by testing the first and
// last characters of sixteen candidates at once. -1: no match; -3: the
// fast path does not apply.
int64_t fast_text_1(const Search& s, const Codes& pat) {
  int64_t m = static_cast<int64_t>(pat.size());
  int64_t last_start = s.end - m;  // candidates are [start, last_start]
  if (last_start < s.start) return -1;
  if (!s.fold) {
    ShortBuffer<uint8_t, 64> bytes(pat.size());
    for (size_t k = 0; k < pat.size(); k++) {
      if (static_cast<uint32_t>(pat[k]) > 0xFF) return -1;  // cannot occur in 1-byte text
      bytes[k] = static_cast<uint8_t>(pat[k]);
    }
    const void* hit = memmem(s.base + s.start, static_cast<size_t>(s.end - s.start), bytes.data(),
                             bytes.size());
    return hit ? static_cast<const uint8_t*>(hit) - s.base : -1;
  }
  const int32_t* table = detail::fold_table();
  uint8_t a[2], b[2];
  int na, nb;
  if (!detail::byte_fold_class(pat.front(), a, &na) || !detail::byte_fold_class(pat.back(), b, &nb))
    return -3;
  if (na == 0 || nb == 0) return -1;
  const uint8_t* hay = s.base;
  return scan_pairs(hay, s.start, last_start + 1, a[0], a[1], b[0], b[1], m - 1, [&](int64_t i) {
    for (int64_t k = 1; k < m - 1; k++)
      if (table[hay[i + k]] != pat[static_cast<size_t>(k)]) return false;
    return true;
  });
}

// Forward search of a text in a buffer of T-sized characters (2 or 4
// bytes), one candidate after the other (step 1): the first character
// filters the candidates in a loop of its own. -1: no match.
template <typename T>
int64_t fast_text_wide(const Search& s, const Codes& pat) {
  const int32_t* table = detail::fold_table();
  auto char_at = [&](int64_t i) {
    T c;
    std::memcpy(&c, s.base + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return s.fold ? fold_with(table, c) : static_cast<int32_t>(c);
  };
  int64_t m = static_cast<int64_t>(pat.size());
  const int32_t first = pat.front();
  for (int64_t i = s.start, last_start = s.end - m; i <= last_start; i++) {
    if (char_at(i) != first) continue;
    int64_t k = 1;
    while (k < m && char_at(i + k) == pat[static_cast<size_t>(k)]) k++;
    if (k == m) return i;
  }
  return -1;
}

// Backward search (step 1) in a 1-byte buffer for the last run of the m
// (folded) codes lying within [start, first]. -1: no match.
int64_t back_1(const Search& s, const int32_t* pat, int64_t m) {
  const uint8_t* hay = s.base;
  if (s.fold) {
    const int32_t* table = detail::fold_table();
    for (int64_t from = s.first - m + 1; from >= s.start; from--) {
      int64_t k = 0;
      while (k < m && table[hay[from + k]] == pat[k]) k++;
      if (k == m) return from;
    }
  } else {
    for (int64_t from = s.first - m + 1; from >= s.start; from--) {
      int64_t k = 0;
      while (k < m && hay[from + k] == pat[k]) k++;
      if (k == m) return from;
    }
  }
  return -1;
}

// Forward search of one (folded) code in a 1-byte buffer. -3: not applicable.
int64_t fast_code_1(const Search& s, int32_t code) {
  if (!s.fold) {
    if (static_cast<uint32_t>(code) > 0xFF) return -1;
    const void* hit = std::memchr(s.base + s.start, code, static_cast<size_t>(s.end - s.start));
    return hit ? static_cast<const uint8_t*>(hit) - s.base : -1;
  }
  uint8_t a[2];
  int na;
  if (!detail::byte_fold_class(code, a, &na)) return -3;
  if (na == 0) return -1;
  return scan_pairs(s.base, s.start, s.end, a[0], a[1], a[0], a[1], 0, [](int64_t) { return true; });
}

// The code points of a text from its head, folded when asked, into `out`
// (sized to the text).
void pattern_of(Cell* text, bool fold, Codes& out) {
  View v = view_of(text);
  const uint8_t* p = buffer(text->node())->data() + static_cast<size_t>(v.head) * v.unit;
  const int32_t* table = fold ? detail::fold_table() : nullptr;
  for (size_t k = 0; k < out.size(); k++) {
    int32_t c = get_char(p + k * v.unit, v.unit);
    out[k] = fold ? fold_with(table, c) : c;
  }
}

struct FindResult {
  int32_t pos = -1;     // first character of the match, -1: none
  int32_t length = 0;   // characters matched
};

// The most common search, a text of 1-byte characters for another from its
// head to the tail, folded or not, answered without decoding the pattern or
// setting up a scan: the first position of a match, -1 for none, -3 when it
// does not apply (the general search then decides). `length` gets the
// pattern's length. Writes nothing and allocates nothing.
// Out of line and on a cache-line boundary: the speed of the scan loop
// depends on where it lies against the processor's fetch boundaries, which
// any change elsewhere in the binary would otherwise move (by a sixth of a
// long search's time).
[[gnu::noinline, gnu::aligned(64)]] int64_t find_byte_text(const Cell* series, const Cell* value, bool fold,
                                                          int32_t* length) {
  constexpr int64_t LONGEST = 64;  // longer patterns go to the general search's filters
  SeriesBuffer* b = buffer(series->node());
  SeriesBuffer* p = buffer(value->node());
  if ((b->flags & SB_WIDTH_MASK) != 1 || (p->flags & SB_WIDTH_MASK) != 1) return -3;
  const int64_t len = b->used, head = series->head();
  const int64_t from = value->head(), m = static_cast<int64_t>(p->used) - from;
  if (head < 0 || head >= len || from < 0 || m < 0 || m > LONGEST) return -3;
  if (m == 0 || m > len) return -1;  // an empty pattern never matches
  *length = static_cast<int32_t>(m);
  const int64_t last_start = len - m;
  if (last_start < head) return -1;
  const uint8_t* hay = b->data();
  const uint8_t* pat = p->data() + from;
  if (!fold) {
    // Past sixteen places, the first and last bytes sixteen candidates at a
    // time, as below (memmem reads several instructions a byte for a short
    // pattern).
    if (last_start - head >= 16)
      return scan_pairs(hay, head, last_start + 1, pat[0], pat[0], pat[m - 1], pat[m - 1], m - 1, [&](int64_t i) {
        return m <= 2 || std::memcmp(hay + i + 1, pat + 1, static_cast<size_t>(m - 2)) == 0;
      });
    const void* hit = memmem(hay + head, static_cast<size_t>(len - head), pat, static_cast<size_t>(m));
    return hit ? static_cast<const uint8_t*>(hit) - hay : -1;
  }
  const int32_t* table = detail::fold_table();
  int32_t folded[LONGEST];
  for (int64_t k = 0; k < m; k++) folded[k] = table[pat[k]];
  // Past sixteen places, the bytes of the first and last characters'
  // classes sixteen candidates at a time; the characters between checked
  // for each that both let through. A shorter text is read a byte at a time.
  uint8_t a[2], z[2];
  int na, nz;
  if (last_start - head >= 16 && detail::byte_fold_class(folded[0], a, &na) &&
      detail::byte_fold_class(folded[m - 1], z, &nz)) {
    if (na == 0 || nz == 0) return -1;
    return scan_pairs(hay, head, last_start + 1, a[0], a[1], z[0], z[1], m - 1, [&](int64_t i) {
      for (int64_t k = 1; k < m - 1; k++)
        if (table[hay[i + k]] != folded[k]) return false;
      return true;
    });
  }
  for (int64_t i = head; i <= last_start; i++) {
    if (table[hay[i]] != folded[0]) continue;
    int64_t k = 1;
    while (k < m && table[hay[i + k]] == folded[k]) k++;
    if (k == m) return i;
  }
  return -1;
}

// The search shared by find and select. May allocate (forming the value)
// before the scan; the scan itself allocates nothing.
FindResult find_core(Cell* series, Cell* value, Cell* part, bool case_, bool same, bool any, Cell* with,
                     Cell* skip, bool last, bool reverse, bool match) {
  FindResult none;
  const uint8_t vt0 = value->type();
  if (!part && !skip && !last && !reverse && !match && !any && !with && is_any_string(series->type()) &&
      (vt0 == T_STRING || vt0 == T_FILE || vt0 == T_URL || vt0 == T_EMAIL || vt0 == T_REF)) {
    FindResult r;
    int64_t hit = find_byte_text(series, value, !case_ && !same, &r.length);
    if (hit != -3) {
      if (hit >= 0) r.pos = static_cast<int32_t>(hit);
      else r.length = 0;
      return r;
    }
  }
  SeriesBuffer* b = buffer(series->node());
  uint32_t unit = b->unit();
  if (unit == 0) return none;
  int32_t len = static_cast<int32_t>(b->length());
  int32_t head = std::clamp(series->head(), 0, len);
  if (len == 0 || (!reverse && series->head() >= len)) return none;
  if (any || with) fire(err::internal_not_done);

  int32_t step = 1;
  if (skip) {
    if (!skip->is(T_INTEGER)) invalid_refine(refs::skip, skip);
    step = skip->i2();
    if (step < 1) fire(err::script_out_of_range, skip);
  }
  int64_t count = -1;
  if (part) {
    if (part->is(T_INTEGER)) {
      count = part->i2();
    } else if (part->type() == series->type() && part->node() == series->node()) {
      count = static_cast<int64_t>(std::clamp(part->head(), 0, len)) - head;
    } else {
      invalid_refine(refs::part, part);
    }
    if (count <= 0) return none;
  }

  uint8_t st = series->type();
  uint8_t vt = value->type();
  bool binary = st == T_BINARY, vector = st == T_VECTOR;
  bool fold = is_any_string(st) && !case_ && !same;

  // What is searched for.
  Pattern kind = Pattern::text;
  int32_t code = 0;
  double real = 0;
  Root text;
  if (vector && (vt == T_INTEGER || vt == T_CHAR || vt == T_FLOAT || vt == T_PERCENT)) {
    // A number is sought by value, as an element of the vector would hold it.
    kind = Pattern::real;
    real = vector::as_element(vt == T_FLOAT || vt == T_PERCENT ? value->f() : value->i2(), unit,
                              static_cast<uint8_t>(series->w3));
  } else if (vt == T_CHAR) {
    kind = Pattern::code;
    code = value->i2();
  } else if (vt == T_BITSET) {
    kind = Pattern::bitset;
  } else if (vt == T_STRING || vt == T_FILE || vt == T_URL || vt == T_EMAIL || vt == T_REF ||
             vt == T_BINARY) {
    if (vt == T_BINARY && !binary) fire(err::script_invalid_arg, value);
    *text.get() = *value;
  } else if (vt == T_WORD) {
    *text.get() = *word::push_text(value);
    stack::pop(1);
  } else if (binary && vt == T_INTEGER) {
    kind = Pattern::code;
    code = value->i2();
  } else if (binary && vt == T_FLOAT) {
    kind = Pattern::real;
    real = value->f();
  } else {
    *text.get() = *actions::form_value(value);
    stack::pop(1);
  }
  int32_t pattern_length = 0;
  if (kind == Pattern::text) {
    // Decoding the pattern costs up to its length: skip it when it cannot
    // fit in the buffer at all.
    pattern_length = rs_length(text);
    if (pattern_length > len) return none;
    if (pattern_length == 0) return none;  // an empty pattern never matches
  }
  Codes pat(static_cast<size_t>(pattern_length));
  if (kind == Pattern::text) pattern_of(text, fold, pat);
  if (kind == Pattern::code && fold) code = fold_with(detail::fold_table(), code);

  // Nothing below allocates.
  b = buffer(series->node());
  Search s;
  s.base = b->data();
  s.unit = unit;
  s.vector_type = vector ? static_cast<uint8_t>(series->w3) : 0;
  s.fold = fold;
  s.step = step;
  s.once = match;
  // With /skip the series is a run of records counted from the head, and a
  // backward search visits the record starts, from the last one in the
  // range (/last) or the one just before the head (/reverse); starting at
  // the last character would test the wrong element of every record.
  if (reverse) {
    if (match || head == 0) return none;
    s.start = count < 0 ? 0 : static_cast<int32_t>(std::max<int64_t>(0, head - count));
    s.end = head;
    s.first = head - step;
    s.backward = true;
  } else {
    s.start = head;
    s.end = count < 0 ? len : static_cast<int32_t>(std::min<int64_t>(len, head + count));
    s.first = last ? head + (s.end - 1 - head) / step * step : head;
    s.backward = last;
  }

  const int32_t* table = detail::fold_table();
  auto char_at = [&](int64_t i) {
    int32_t c = element_at(s, i);
    return fold ? fold_with(table, c) : c;
  };
  FindResult r;
  int32_t m = static_cast<int32_t>(pat.size());

  if ((unit == 2 || unit == 4) && !s.vector_type && !s.backward && !s.once && step == 1 && kind == Pattern::text) {
    int64_t hit = unit == 2 ? fast_text_wide<uint16_t>(s, pat) : fast_text_wide<int32_t>(s, pat);
    if (hit >= 0) {
      r.pos = static_cast<int32_t>(hit);
      r.length = m;
    }
    return r;
  }
  if (unit == 1 && !s.vector_type && s.backward && !s.once && step == 1 &&
      (kind == Pattern::text || kind == Pattern::code)) {
    int64_t hit = kind == Pattern::text ? back_1(s, pat.data(), m) : back_1(s, &code, 1);
    if (hit >= 0) {
      r.pos = static_cast<int32_t>(hit);
      r.length = kind == Pattern::text ? m : 1;
    }
    return r;
  }
  if (unit == 1 && !s.vector_type && !s.backward && !s.once && step == 1 &&
      (kind == Pattern::text || kind == Pattern::code)) {
    int64_t hit = kind == Pattern::text ? fast_text_1(s, pat) : fast_code_1(s, code);
    if (hit != -3) {
      if (hit >= 0) {
        r.pos = static_cast<int32_t>(hit);
        r.length = kind == Pattern::text ? m : 1;
      }
      return r;
    }
  }

  switch (kind) {
    case Pattern::code:
      r.pos = walk(s, &r.length, [&](int64_t i) { return char_at(i) == code ? 1 : -1; });
      break;
    case Pattern::real:
      r.pos = walk(s, &r.length, [&](int64_t i) { return element_real(s, i) == real ? 1 : -1; });
      break;
    case Pattern::bitset: {
      SeriesBuffer* bits = buffer(value->node());
      const uint8_t* bp = bits->data();
      int64_t nbits = static_cast<int64_t>(bits->used) * 8;
      bool complemented = bitset::complemented_q(bits);
      r.pos = walk(s, &r.length, [&](int64_t i) {
        return bitset::member_q(bp, nbits, complemented, element_at(s, i)) ? 1 : -1;
      });
      break;
    }
    case Pattern::text:
      if (!s.backward) {
        r.pos = walk(s, &r.length, [&](int64_t i) {
          if (i + m > s.end) return -2;
          for (int32_t k = 0; k < m; k++)
            if (char_at(i + k) != pat[static_cast<size_t>(k)]) return -1;
          return m;
        });
      } else if (step > 1) {
        // The candidate is the pattern starting at the record, within the range.
        r.pos = walk(s, &r.length, [&](int64_t i) {
          if (i + m > s.end) return -1;
          for (int32_t k = 0; k < m; k++)
            if (char_at(i + k) != pat[static_cast<size_t>(k)]) return -1;
          return m;
        });
      } else {
        // The candidate is the pattern ending at the position.
        int32_t end_pos = walk(s, &r.length, [&](int64_t i) {
          int64_t from = i - m + 1;
          if (from < s.start) return -2;
          for (int32_t k = 0; k < m; k++)
            if (char_at(from + k) != pat[static_cast<size_t>(k)]) return -1;
          return m;
        });
        r.pos = end_pos < 0 ? -1 : end_pos - m + 1;
      }
      break;
  }
  if (r.pos < 0) r.length = 0;
  return r;
}

}  // namespace

Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match) {
  Cell* result = stack::push(series);
  FindResult r = find_core(series, value, part, case_, same, any, with, skip, last, reverse, match);
  if (r.pos < 0) {
    make_none(result);
    return result;
  }
  result->set_head(tail ? r.pos + r.length : r.pos);
  return result;
}

Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
             Cell* with, Cell* skip, bool last, bool reverse) {
  Cell* result = stack::push(series);
  FindResult r = find_core(series, value, part, case_, same, any, with, skip, last, reverse, false);
  SeriesBuffer* b = buffer(series->node());
  uint32_t unit = b->unit();
  int64_t at = static_cast<int64_t>(r.pos) + r.length;
  if (r.pos < 0 || at >= static_cast<int64_t>(b->length())) {
    make_none(result);
    return result;
  }
  detail::box_element(result, series->type(), series->w3, b->data() + at * unit, unit);
  return result;
}

void detail::box_element(Cell* out, uint8_t series_type, uint32_t vector_type, const uint8_t* p,
                         uint32_t unit) {
  if (series_type == T_BINARY) {
    make_integer(out, *p);
  } else if (series_type == T_VECTOR) {
    vector::box(out, p, unit, static_cast<uint8_t>(vector_type));
  } else {
    make_char(out, get_char(p, unit));
  }
}

// ---------------------------------------------------------------- path access

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  Cell none_cell;
  make_none(&none_cell);
  Cell* where = path ? path : &none_cell;
  if (element->is(T_INTEGER)) {
    if (!value) return actions::pick(parent, element);
    actions::poke(parent, element, value);
    return value;
  }
  if (element->is(T_WORD)) fire(err::script_invalid_path, where, element);
  if (!value) return select(parent, element, nullptr, false, false, false, false, nullptr, nullptr, false, false);
  Cell* found = find(parent, element, nullptr, false, false, false, false, nullptr, nullptr, false, false,
                     false, false);
  if (found->is(T_NONE)) fire(err::script_bad_path_set, where, element);
  Cell* two = make_integer(stack::push_cell(), 2);
  actions::poke(found, two, value);
  return value;
}

// ---------------------------------------------------------------- sort

namespace {

struct Unpacked {
  int32_t count;   // elements compared
  int32_t offset;  // of the first compared element in the record
  bool reverse;
};

inline Unpacked unpack(int flags) {
  uint32_t f = static_cast<uint32_t>(flags);
  Unpacked u;
  u.reverse = (f & SORT_REVERSE) != 0;
  if (f & SORT_ALL) {
    u.count = static_cast<int32_t>(f >> SORT_SHIFT);
    u.offset = 0;
  } else {
    u.count = 1;
    u.offset = static_cast<int32_t>(f >> SORT_SHIFT);
  }
  return u;
}

template <typename Read>
int compare_records(const void* a, const void* b, int flags, Read read) {
  Unpacked u = unpack(flags);
  for (int32_t i = u.offset; i < u.offset + u.count; i++) {
    auto x = read(static_cast<const uint8_t*>(a), i);
    auto y = read(static_cast<const uint8_t*>(b), i);
    if (x != y) {
      int r = x < y ? -1 : 1;
      return u.reverse ? -r : r;
    }
  }
  return 0;
}

}  // namespace

int sort_compare_1(const void* a, const void* b, int op, int flags, void*) {
  bool exact = op != 0;
  return compare_records(a, b, flags, [exact](const uint8_t* p, int32_t i) {
    int32_t c = p[i];
    if (!exact && c >= 'A' && c <= 'Z') c += 32;  // ASCII letters only
    return c;
  });
}

int sort_compare_2(const void* a, const void* b, int op, int flags, void*) {
  bool exact = op != 0;
  const int32_t* table = detail::fold_table();
  return compare_records(a, b, flags, [exact, table](const uint8_t* p, int32_t i) {
    int32_t c = get_char(p + static_cast<size_t>(i) * 2, 2);
    return exact ? c : fold_with(table, c);
  });
}

int sort_compare_4(const void* a, const void* b, int op, int flags, void*) {
  bool exact = op != 0;
  const int32_t* table = detail::fold_table();
  return compare_records(a, b, flags, [exact, table](const uint8_t* p, int32_t i) {
    int32_t c = get_char(p + static_cast<size_t>(i) * 4, 4);
    return exact ? c : fold_with(table, c);
  });
}

namespace {
template <typename F>
int compare_reals(const void* a, const void* b, int flags) {
  Unpacked u = unpack(flags);
  for (int32_t i = u.offset; i < u.offset + u.count; i++) {
    F x, y;
    std::memcpy(&x, static_cast<const uint8_t*>(a) + static_cast<size_t>(i) * sizeof(F), sizeof(F));
    std::memcpy(&y, static_cast<const uint8_t*>(b) + static_cast<size_t>(i) * sizeof(F), sizeof(F));
    int r = x < y ? -1 : (x > y ? 1 : 0);  // unordered counts as equal
    if (r) return u.reverse ? -r : r;
  }
  return 0;
}
}  // namespace

int sort_compare_float32(const void* a, const void* b, int, int flags, void*) {
  return compare_reals<float>(a, b, flags);
}

int sort_compare_float64(const void* a, const void* b, int, int flags, void*) {
  return compare_reals<double>(a, b, flags);
}

int sort_compare_int8(const void* a, const void* b, int, int flags, void*) {
  return compare_reals<int8_t>(a, b, flags);
}

int sort_compare_int16(const void* a, const void* b, int, int flags, void*) {
  return compare_reals<int16_t>(a, b, flags);
}

int sort_compare_func(const void* a, const void* b, int, int, void* context) {
  auto* c = static_cast<SortFuncContext*>(context);
  if (!block::call_compare_hook) fire(err::internal_not_done);
  // Once the function has left by a break, continue or throw, the sort only
  // runs out, calling nothing more.
  if (exit_pending()) return 0;
  Root x, y;  // x: the element at a, y: the element at b
  if (c->all) {
    uint32_t bytes = c->unit * static_cast<uint32_t>(c->record);
    if (c->vector_type) {
      vector::make_at(x, c->record, c->vector_type, c->unit);
      vector::make_at(y, c->record, c->vector_type, c->unit);
    } else {
      make_at_unit(x, static_cast<uint32_t>(c->record), c->unit);
      make_at_unit(y, static_cast<uint32_t>(c->record), c->unit);
    }
    SeriesBuffer* bx = buffer(x->node());
    std::memcpy(bx->data(), a, bytes);
    bx->used = bytes;
    SeriesBuffer* by = buffer(y->node());
    std::memcpy(by->data(), b, bytes);
    by->used = bytes;
  } else if (c->vector_type) {
    vector::box(x, static_cast<const uint8_t*>(a), c->unit, c->vector_type);
    vector::box(y, static_cast<const uint8_t*>(b), c->unit, c->vector_type);
  } else {
    make_char(x, get_char(static_cast<const uint8_t*>(a), c->unit));
    make_char(y, get_char(static_cast<const uint8_t*>(b), c->unit));
  }
  // The function is asked about (b, a), or (a, b) in reverse; a true
  // answer puts a after b.
  Cell* r = c->reverse ? block::call_compare_hook(c->function, x, y)
                       : block::call_compare_hook(c->function, y, x);
  return r ? block::order_of_answer(r) : 0;
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable) {
  SeriesBuffer* b = buffer(series->node());
  uint32_t unit = b->unit();
  if (unit == 0) return series;
  int32_t total = static_cast<int32_t>(b->length());
  if (series->head() > total) series->set_head(total);
  int32_t head = std::max(series->head(), 0);
  int64_t len = total - head;
  if (part) {
    int64_t n;
    if (part->is(T_INTEGER)) {
      n = part->i2();
    } else if (part->type() == series->type() && part->node() == series->node()) {
      n = static_cast<int64_t>(std::clamp(part->head(), 0, total)) - head;
    } else {
      invalid_refine(refs::part, part);
    }
    if (n < 0) {
      // The characters before the head, as many as there are.
      int32_t from = static_cast<int32_t>(std::max<int64_t>(0, head + n));
      len = head - from;
      head = from;
      series->set_head(head);
    } else if (n < len) {
      len = n;
    }
  }
  if (len == 0) return series;

  int32_t size = 1;
  if (skip) {
    if (!skip->is(T_INTEGER)) invalid_refine(refs::skip, skip);
    size = skip->i2();
    if (size < 1 || size > len || len % size != 0) invalid_refine(refs::skip, skip);
  }
  if (all && !skip) fire(err::script_bad_refines);

  uint8_t st = series->type();
  uint8_t elem = st == T_VECTOR ? static_cast<uint8_t>(series->w3) : 0;
  sort::CompareFn fn;
  if (elem == T_FLOAT || elem == T_PERCENT) {
    fn = unit == 4 ? sort_compare_float32 : sort_compare_float64;
  } else if (elem == T_INTEGER && unit < 4) {
    fn = unit == 1 ? sort_compare_int8 : sort_compare_int16;
  } else {
    switch (unit) {
      case 1: fn = sort_compare_1; break;
      case 2: fn = sort_compare_2; break;
      case 4: fn = sort_compare_4; break;
      default: fn = sort_compare_float64; break;
    }
  }
  int case_flag = (case_ || st == T_VECTOR) ? 1 : 0;
  uint32_t flags = reverse ? SORT_REVERSE : 0;
  SortFuncContext func{};
  bool with_function = false;
  if (!compare) {
    if (all && skip) flags |= SORT_ALL | (static_cast<uint32_t>(size) << SORT_SHIFT);
  } else if (compare->is(T_FUNCTION)) {
    if (!block::call_compare_hook) fire(err::internal_not_done);
    with_function = true;
    func = SortFuncContext{compare, unit, size, all && skip, reverse, elem};
  } else if (compare->is(T_INTEGER)) {
    if (!skip || all) fire(err::script_bad_refines);
    int32_t offset = compare->i2();
    if (offset < 1 || offset > size) fire(err::script_out_of_range, compare);
    flags |= static_cast<uint32_t>(offset - 1) << SORT_SHIFT;
  } else {
    invalid_refine(refs::compare, compare);
  }

  bool owned = detail::report_change(series, words::sort.w2, nullptr, head, 0);
  size_t records = static_cast<size_t>(len / size);
  size_t width = static_cast<size_t>(unit) * static_cast<size_t>(size);
  if (records > 1) {
    if (with_function) {
      // The function may change or grow the series (and any call may move
      // it): sort a copy and write it back only where it still fits.
      b = buffer(series->node());
      std::vector<uint8_t> copy(b->data() + static_cast<size_t>(head) * unit,
                                b->data() + static_cast<size_t>(head) * unit + records * width);
      if (stable)
        sort::stable_sort(copy.data(), records, width, 0, 0, sort_compare_func, &func);
      else
        sort::unstable_sort(copy.data(), records, width, 0, 0, sort_compare_func, &func);
      // After a break, continue or throw out of the function the stacks
      // belong to its target: leave the series, report and return nothing.
      if (exit_pending()) return nullptr;
      b = buffer(series->node());
      if (b->unit() == unit && static_cast<uint64_t>(head) * unit + copy.size() <= b->used)
        std::memcpy(b->data() + static_cast<size_t>(head) * unit, copy.data(), copy.size());
    } else {
      // The comparators allocate nothing: sort the buffer in place.
      uint8_t* base = buffer(series->node())->data() + static_cast<size_t>(head) * unit;
      if (stable)
        sort::stable_sort(base, records, width, case_flag, static_cast<int>(flags), fn);
      else
        sort::unstable_sort(base, records, width, case_flag, static_cast<int>(flags), fn);
    }
  }
  if (owned) detail::report_change(series, words::sorted.w2, nullptr, head, 0);
  return series;
}

}  // namespace vyn::string

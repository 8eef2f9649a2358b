/*
 * Reads, compares, edits and creates texts held in growable buffers whose characters take 1, 2 or
 * 4 bytes each, the unit. Readers turn a cell's head into an address after clamping it to the
 * text. Writers keep one order: widen the unit, grow the buffer, and only then take addresses and
 * write, because both steps can hand back another buffer; the used size is in bytes and is
 * corrected last. Comparisons take byte texts a word at a time and other units character by
 * character, with the same upper-case folding. At the end, init installs the actions written for
 * strings and inherits the rest from series!.
 */
#include "datatypes/string.h"
#include "datatypes/string_internal.h"
#include "datatypes/bitset.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/float_text.h"
#include "runtime/unicode.h"

namespace vyn::string {

namespace {

using memory::buffer;

constexpr uint64_t MAX_DATA = 0x7FFFFFF0u;         // the memory manager's largest buffer

// Stores the low byte first and drops whatever the unit cannot hold, so the buffer must be widened
// beforehand: 20ACh is stored as AC 20 in 2 bytes, but as AC alone in 1.
inline void put_char(uint8_t* p, uint32_t unit, int32_t cp) {
  switch (unit) {
    case 1: *p = static_cast<uint8_t>(cp); break;
    case 2: p[0] = static_cast<uint8_t>(cp); p[1] = static_cast<uint8_t>(cp >> 8); break;
    case 4: std::memcpy(p, &cp, 4); break;
    default: runtime_error(rterr::no_switch);
  }
}

// The unit a character needs. A single appended character keeps 1-byte
// units only up to 7Fh (limit 7Fh); inserts, overwrites and pokes keep them
// up to FFh. Compared unsigned so a negative code is kept whole in 4 bytes.
inline uint32_t unit_for(int32_t cp, uint32_t byte_limit) {
  // With a limit of 7Fh, E9h takes 2 bytes; with FFh it takes 1. A code of -1 becomes FFFFFFFFh
  // here and takes 4.
  uint32_t u = static_cast<uint32_t>(cp);
  if (u <= byte_limit) return 1;
  return u <= 0xFFFF ? 2 : 4;
}

// Callers go on to use the index right after this call, so they depend on fire not coming back.
void out_of_range(int32_t index) {
  Cell c;
  make_integer(&c, index);
  fire(err::script_out_of_range, &c);
}

// Makes the data area at least `need` bytes, growing to `want` (or more).
SeriesBuffer* reserve(Node n, uint64_t need, uint64_t want) {
  SeriesBuffer* b = buffer(n);
  if (need <= b->size) return b;
  // want is raised to need, then to 16, and cut to MAX_DATA only while need itself fits. A need of
  // 1.5 GB with a want of 3 GB thus gets MAX_DATA, while a need above MAX_DATA ends in the error.
  if (want < need) want = need;
  if (want < 16) want = 16;
  if (want > MAX_DATA && need <= MAX_DATA) want = MAX_DATA;
  if (want > MAX_DATA) fire(err::internal_no_memory);
  return memory::expand_series(n, static_cast<size_t>(want));
}

// Amortised growth for `need` bytes in total.
inline SeriesBuffer* reserve_doubling(Node n, uint64_t need) {
  SeriesBuffer* b = buffer(n);
  if (need <= b->size) return b;
  // A 100-byte buffer that needs 101 bytes asks for 200; one that needs 300 gets 300, since
  // reserve lifts want to need.
  return reserve(n, need, 2 * static_cast<uint64_t>(b->size));
}

// Widens only: a character that would fit a narrower unit leaves the buffer as it is. Callers must
// read the unit again from the buffer returned.
inline SeriesBuffer* ensure_unit(Node n, uint32_t need) {
  SeriesBuffer* b = buffer(n);
  uint32_t u = unit_of(b);
  return need > u ? widen_to(n, u, need) : b;
}

inline int32_t length_of(SeriesBuffer* b) {
  unit_of(b);  // a damaged width stops here rather than giving a wrong length
  return static_cast<int32_t>(b->length());
}

// Head of a string cell clamped to 0..length; a head past the tail is
// written back.
inline int32_t clamped_head(Cell* s, SeriesBuffer* b) {
  int32_t len = length_of(b);
  int32_t h = s->head();
  if (h > len) {
    s->set_head(len);
    return len;
  }
  // A negative head is read as 0 but stays in the cell; only a head past the tail is corrected
  // there.
  return h < 0 ? 0 : h;
}

}  // namespace

// A symbol's text is its string! when it has one already, else a string
// decoded from its UTF-8 copy into `holder` (which roots it).
Cell* detail::text_of(Cell* c, Root& holder) {
  if (!c->is(T_SYMBOL)) return c;
  Node n = c->w2;
  if (!n) {
    // The UTF-8 bytes lie in a buffer that the allocation in load_utf8 may move, so they are
    // copied out first. The decoded string is not stored in the symbol, so the next call decodes
    // again.
    SeriesBuffer* u = buffer(c->w3);
    std::string bytes(reinterpret_cast<const char*>(u->data()), u->used);
    n = unicode::load_utf8(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
  }
  // c may be the holder's own cell, as in equal_part, so nothing of c may be read from here on.
  make_series_cell(holder.get(), T_STRING, n, 0);
  return holder.get();
}

namespace {

using detail::text_of;

// Saturating budget arithmetic: forms may go on past a used-up budget.
inline int32_t budget_minus(int32_t part, int64_t n) {
  // The difference is taken in 64 bits and held at INT32_MIN, so a budget far below zero cannot
  // wrap round to a positive one.
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

// Folding goes to upper case, which also settles the order of caseless sorting: "_" (5Fh) comes
// after "a", which counts as 41h.
inline int32_t fold(int32_t cp) { return case_folding::map_char(cp, true); }

// Characters [start, start + count) of a buffer of unit `from` written at
// `dst` in unit `to` (to >= from), walking forward.
void convert_forward(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint64_t count) {
  // Not for widening in place: going from 1 to 2 bytes at the same address, writing character 0
  // would cover character 1 before it is read.
  for (uint64_t i = 0; i < count; i++) put_char(dst + i * to, to, get_char(src + i * from, from));
}

// The same for an in-place conversion where dst >= src: from the last
// character to the first so nothing is overwritten before it is read.
void convert_backward(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint64_t count) {
  // Testing before decrementing lets the unsigned index stop after 0, and a count of 0 does
  // nothing.
  for (uint64_t i = count; i-- > 0;) put_char(dst + i * to, to, get_char(src + i * from, from));
}

// Takes each byte as one character of that code. It handles what append_raw cannot do in its
// single pass: a wider buffer, one without room, or a byte above 7Fh, which widens a 1-byte buffer
// to 2.
[[gnu::noinline]] SeriesBuffer* append_raw_slow(Cell* s, const uint8_t* bytes, size_t count) {
  Node n = s->node();
  SeriesBuffer* b = buffer(n);
  uint32_t u = unit_of(b);
  uint32_t need_unit = u;
  // Only a 1-byte buffer can need widening; a byte value fits the wider units as it stands.
  if (u == 1) {
    for (size_t i = 0; i < count; i++)
      if (bytes[i] > 0x7F) { need_unit = 2; break; }
  }
  // Declared outside the branch because bytes may point into it until the copy below is done.
  std::vector<uint8_t> copy;
  if (need_unit > u || b->used + static_cast<uint64_t>(count) * u > b->size) {
    // Widening and growth may move the bytes when they lie in a series.
    copy.assign(bytes, bytes + count);
    bytes = copy.data();
    // Widening comes before growing so that the room asked for is counted in the new unit: 10
    // bytes appended to a buffer that goes to 2-byte characters need 20 more bytes.
    if (need_unit > u) {
      b = widen_to(n, u, need_unit);
      u = need_unit;
    }
    b = reserve_doubling(s->node(), b->used + static_cast<uint64_t>(count) * u);
  }
  uint8_t* p = b->tail();
  if (u == 1) {
    std::memcpy(p, bytes, count);
  } else {
    for (size_t i = 0; i < count; i++) put_char(p + i * u, u, bytes[i]);
  }
  b->used += static_cast<uint32_t>(count * u);
  return b;
}

inline SeriesBuffer* append_raw(Cell* s, const uint8_t* bytes, size_t count) {
  SeriesBuffer* b = buffer(s->node());
  // Null or empty input leaves the text alone but still answers its buffer.
  if (!bytes || count == 0) return b;
  // Most mold and form text is ASCII going into a byte buffer with room:
  // copy and test in one pass. The copy lands past the tail, so a text that
  // turns out to need widening is simply copied again.
  if (b->unit() == 1 && b->used + static_cast<uint64_t>(count) <= b->size) [[likely]] {
    uint8_t* p = b->tail();
    // Gathers the bits of all the bytes, so that a single test after the loop tells whether one of
    // them was above 7Fh.
    uint8_t high = 0;
    for (size_t i = 0; i < count; i++) {
      high |= bytes[i];
      p[i] = bytes[i];
    }
    if (!(high & 0x80)) [[likely]] {
      b->used += static_cast<uint32_t>(count);
      return b;
    }
  }
  return append_raw_slow(s, bytes, count);
}

}  // namespace


// ---------------------------------------------------------------- readers

int32_t rs_length(Cell* s) {
  // Counts from the head: with 5 characters a head of 2 gives 3, and a head of 9 is set to 5 and
  // gives 0.
  SeriesBuffer* b = buffer(s->node());
  return length_of(b) - clamped_head(s, b);
}

int32_t rs_abs_length(Cell* s) { return length_of(buffer(s->node())); }

bool rs_skip(Cell* s, int32_t n) {
  SeriesBuffer* b = buffer(s->node());
  int64_t len = length_of(b);
  // Added in 64 bits so that a large n cannot wrap into a position that looks valid. With 5
  // characters and the head at 3, a skip of 2 moves to 5 and answers true; a skip of 4 moves
  // nothing and answers true as well.
  int64_t to = static_cast<int64_t>(s->head()) + n;
  if (to >= 0 && to <= len) s->set_head(static_cast<int32_t>(to));
  return to >= len;
}

// The address holds only until the buffer grows or widens. With the head at the tail there is no
// character to read there.
uint8_t* rs_head(Cell* s) {
  SeriesBuffer* b = buffer(s->node());
  return b->data() + static_cast<size_t>(clamped_head(s, b)) * unit_of(b);
}

uint8_t* rs_tail(Cell* s) { return buffer(s->node())->tail(); }

bool rs_tail_q(Cell* s) { return rs_length(s) == 0; }

// The index counts from the start of the buffer, base 0, whatever the head is; outside the text it
// raises an error instead of answering a code.
int32_t rs_abs_at(Cell* s, int32_t index) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  if (index < 0 || index >= length_of(b)) out_of_range(index);
  return get_char(b->data() + static_cast<size_t>(index) * u, u);
}

// The position found is relative to the head, not to the buffer, and -1 means absent. Case counts
// here.
int32_t rs_find_char(Cell* s, int32_t cp) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  int32_t h = clamped_head(s, b);
  int32_t len = length_of(b) - h;
  const uint8_t* p = b->data() + static_cast<size_t>(h) * u;
  if (u == 1) {
    // memchr compares the low byte only, so without this test 141h would be found as 41h, "A".
    if (cp < 0 || cp > 0xFF) return -1;
    const void* hit = std::memchr(p, cp, static_cast<size_t>(len));
    return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - p) : -1;
  }
  for (int32_t i = 0; i < len; i++)
    if (get_char(p + static_cast<size_t>(i) * u, u) == cp) return i;
  return -1;
}

bool rs_find_char_folded(Cell* s, int32_t cp, int32_t step, bool case_sensitive) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  int64_t h = clamped_head(s, b);
  int64_t len = length_of(b);
  // A step below 1 would keep the loop from moving forward.
  if (step < 1) step = 1;
  int32_t want = case_sensitive ? cp : fold(cp);
  // The 64-bit index cannot overflow when a large step is added near the end. A step of 2 looks at
  // characters 0, 2, 4 and so on from the head.
  for (int64_t i = h; i < len; i += step) {
    int32_t c = get_char(b->data() + i * u, u);
    if (c == cp || (!case_sensitive && fold(c) == want)) return true;
  }
  return false;
}

// Compares exactly, case included, and an empty text matches anywhere. Each byte of the C string
// stands for one character code, without UTF-8 decoding.
bool starts_with_cstring(Cell* s, const char* text) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  int32_t h = clamped_head(s, b);
  size_t n = std::strlen(text);
  if (static_cast<size_t>(length_of(b) - h) < n) return false;
  const uint8_t* p = b->data() + static_cast<size_t>(h) * u;
  for (size_t i = 0; i < n; i++)
    if (get_char(p + i * u, u) != static_cast<uint8_t>(text[i])) return false;
  return true;
}

namespace {

using detail::ascii_upper_8;
using detail::HIGH_BITS;

// -1, 0 or 1 comparing n bytes of byte text at pa with n at pb, folded or
// not: memcmp orders unsigned bytes as the code points order; folding goes
// eight ASCII characters at a time (their folded forms are the table's) and
// looks up the Latin-1 table for the rest.
inline int32_t compare_bytes(const uint8_t* pa, const uint8_t* pb, int32_t n, bool folded) {
  if (!folded) {
    int r = std::memcmp(pa, pb, static_cast<size_t>(n));
    // memcmp promises no more than a sign; callers get exactly -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, pa + i, 8);
    std::memcpy(&wb, pb + i, 8);
    // Equal words need no folding, whatever they hold, so only a word that differs is tested for
    // characters beyond ASCII.
    if (wa == wb) continue;
    if ((wa | wb) & HIGH_BITS) break;
    uint64_t fa = ascii_upper_8(wa), fb = ascii_upper_8(wb);
    if (fa == fb) continue;
    // The first character sits in the lowest byte of the word. If the words first differ in the
    // third character, the lowest differing bit is among 16 to 23, and clearing three bits gives a
    // shift of 16.
    int shift = __builtin_ctzll(fa ^ fb) & ~7;  // the first differing character
    return ((fa >> shift) & 0xFF) < ((fb >> shift) & 0xFF) ? -1 : 1;
  }
  const int32_t* table = detail::fold_table();
  // Takes over at the word that stopped the loop above, or at the last bytes that do not fill a
  // word; it then goes on to the end byte by byte.
  for (; i < n; i++) {
    int32_t ca = pa[i], cb = pb[i];
    if (ca == cb) continue;
    ca = table[ca];
    cb = table[cb];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// The same for any units.
[[gnu::noinline]] int32_t compare_wide(const uint8_t* pa, uint32_t ua, const uint8_t* pb, uint32_t ub,
                                       int32_t n, bool folded) {
  for (int32_t i = 0; i < n; i++) {
    int32_t ca = get_char(pa + static_cast<size_t>(i) * ua, ua);
    int32_t cb = get_char(pb + static_cast<size_t>(i) * ub, ub);
    if (ca == cb) continue;
    // Folding is a look-up for each character, so it is left until two codes differ.
    if (folded) {
      ca = fold(ca);
      cb = fold(cb);
      if (ca == cb) continue;
    }
    return ca < cb ? -1 : 1;
  }
  return 0;
}

inline int32_t compare_chars(const uint8_t* pa, uint32_t ua, const uint8_t* pb, uint32_t ub, int32_t n,
                             bool folded) {
  if (ua == 1 && ub == 1) return compare_bytes(pa, pb, n, folded);
  return compare_wide(pa, ua, pb, ub, n, folded);
}

// With match, 0 means that b's text stands at a's head, and what follows it in a is ignored.
// Without match, the equality operations only need zero or not zero, while the others get the
// order as -1, 0 or 1.
int32_t compare_texts(Cell* a, Cell* b, int32_t op, bool match) {
  SeriesBuffer* ba = buffer(a->node());
  SeriesBuffer* bb = buffer(b->node());
  uint32_t ua, ub;
  int32_t ha = a->head(), hb = b->head();
  int32_t la, lb;
  // A negative head becomes a huge unsigned number, fails this test and is clamped in the other
  // branch.
  if ((ba->flags & SB_WIDTH_MASK) == 1 && (bb->flags & SB_WIDTH_MASK) == 1 &&
      static_cast<uint32_t>(ha) <= ba->used && static_cast<uint32_t>(hb) <= bb->used) {
    // Byte texts with their heads in range: nothing to check or write back.
    ua = ub = 1;
    la = static_cast<int32_t>(ba->used) - ha;
    lb = static_cast<int32_t>(bb->used) - hb;
  } else {
    ua = unit_of(ba);
    ub = unit_of(bb);
    ha = clamped_head(a, ba);
    hb = clamped_head(b, bb);
    la = length_of(ba) - ha;
    lb = length_of(bb) - hb;
  }
  int32_t n;
  if (match) {
    // An empty b matches at any position, except for a find, which must not succeed on it.
    if (lb == 0) return op == C_FIND ? 1 : 0;
    if (lb > la) return 1;
    n = lb;
  } else if (la != lb) {
    // Texts of two lengths cannot be equal, so no character is read.
    if (op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL || op == C_FIND) return 1;
    if (lb == 0) return 1;
    n = std::min(la, lb);
  } else {
    if (la == 0) return 0;
    n = la;
  }
  // Here b has characters and a has none, so a comes first. With match this is not reached,
  // because a longer b has already returned.
  if (la == 0) return -1;
  // Two operations tell cases apart, strict equality and the case-sensitive sort; all others fold.
  bool folded = op != C_STRICT_EQUAL && op != C_CASE_SORT;
  int32_t r = compare_chars(ba->data() + static_cast<size_t>(ha) * ua, ua,
                            bb->data() + static_cast<size_t>(hb) * ub, ub, n, folded);
  if (r != 0 || match) return r;
  // The shared part is equal, so the shorter text comes first: "ab" before "abc".
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

// Works in three stages: a short way for folded ordering of byte texts, then identity, which
// settles C_SAME and can settle equality without reading text, then the full comparison. Symbols
// are accepted too and take part through their text.
int32_t equal_part(Cell* a, Cell* b, int32_t op, bool match) {
  // Ordering two byte texts whose heads lie within them, folded: the sort
  // of a block of strings compares this way over and over.
  if (!match && (op == C_LESSER || op == C_LESSER_EQUAL || op == C_GREATER || op == C_GREATER_EQUAL ||
                 op == C_SORT)) {
    // A symbol does not carry its text the way a string cell does, so it must not be read as one
    // here.
    if (a->type() != T_SYMBOL && b->type() != T_SYMBOL) {
      SeriesBuffer* ba = buffer(a->node());
      SeriesBuffer* bb = buffer(b->node());
      uint32_t ha = static_cast<uint32_t>(a->head()), hb = static_cast<uint32_t>(b->head());
      if ((ba->flags & SB_WIDTH_MASK) == 1 && (bb->flags & SB_WIDTH_MASK) == 1 && ha <= ba->used &&
          hb <= bb->used) {
        int32_t la = static_cast<int32_t>(ba->used - ha), lb = static_cast<int32_t>(bb->used - hb);
        // An empty text comes before any other, and two empty ones are equal.
        if (la == 0 || lb == 0) return la == lb ? 0 : (la == 0 ? -1 : 1);
        int32_t r = compare_bytes(ba->data() + ha, bb->data() + hb, std::min(la, lb), true);
        if (r != 0) return r;
        return la < lb ? -1 : (la > lb ? 1 : 0);
      }
    }
  }
  bool sym_a = a->is(T_SYMBOL), sym_b = b->is(T_SYMBOL);
  // Symbols are the same when they share their UTF-8 text; their other
  // words (alias, lazily made string) say nothing about identity.
  bool same = sym_a == sym_b && (sym_a ? a->w3 == b->w3 : (a->w2 == b->w2 && a->w1 == b->w1));
  // Sameness is never decided by content: two separate strings with equal text answer -1.
  if (op == C_SAME) return same ? 0 : -1;
  if (same && (op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL || op == C_FIND)) return 0;
  if (!sym_a && !sym_b) return compare_texts(a, b, op, match);
  // Making a symbol's text allocates: work on rooted copies.
  Root ra(*a), rb(*b);
  Cell* ta = text_of(ra.get(), ra);
  Cell* tb = text_of(rb.get(), rb);
  return compare_texts(ta, tb, op, match);
}

// Both texts must have 1-byte characters and heads within them, and neither may be a symbol;
// nothing is checked here, and a head past the tail would make the unsigned length wrap.
int32_t compare_byte_texts(const Cell* a, const Cell* b, bool folded) {
  SeriesBuffer* ba = buffer(a->node());
  SeriesBuffer* bb = buffer(b->node());
  uint32_t ha = static_cast<uint32_t>(a->head()), hb = static_cast<uint32_t>(b->head());
  int32_t la = static_cast<int32_t>(ba->used - ha), lb = static_cast<int32_t>(bb->used - hb);
  if (la == 0 || lb == 0) return la == lb ? 0 : (la == 0 ? -1 : 1);
  int32_t r = compare_bytes(ba->data() + ha, bb->data() + hb, std::min(la, lb), folded);
  if (r != 0) return r;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Packs up to eight characters, starting `from` characters after the head, into a number whose
// unsigned order is the order of the texts. It has the same preconditions as compare_byte_texts.
// Equal keys prove nothing: the texts may go on differently, or one may hold zero characters where
// the other has ended.
uint64_t byte_text_key(const Cell* c, uint32_t from, bool folded, bool* keyless) {
  SeriesBuffer* b = buffer(c->node());
  uint32_t h = static_cast<uint32_t>(c->head());
  uint32_t len = b->used - h;
  // A text of 10 characters with from at 8 gives 2; a text that ends at or before from gives 0 and
  // so the key 0. The bytes not filled stay zero, which puts a shorter text first.
  uint32_t n = len <= from ? 0 : (len - from < 8 ? len - from : 8);
  uint64_t w = 0;
  std::memcpy(&w, b->data() + h + from, n);
  *keyless = false;
  if (folded) {
    // Beyond ASCII the fold table can map a character out of the byte range.
    if (w & HIGH_BITS) {
      *keyless = true;
      return 0;
    }
    w = ascii_upper_8(w);
  }
  // The load puts the first character in the lowest byte, but it must weigh most: "ab" loads as
  // 6261h and becomes 6162000000000000h.
  return __builtin_bswap64(w);
}

namespace detail {
// The caller has compared the first eight bytes, and n must be at least 8, or n - 8 would wrap.
// Any answer of same_eight other than 1 ends the loop and is passed on.
int32_t same_bytes_after_eight(const uint8_t* pa, const uint8_t* pb, uint32_t n, bool folded) {
  int32_t same = 1;
  for (uint32_t i = 8; same == 1; i += 8) {
    // The last word is moved back to end exactly at n, overlapping bytes already compared. With n
    // at 20 the words start at 8 and 12, and no loop over single bytes is needed.
    const uint32_t at = i + 8 <= n ? i : n - 8;
    uint64_t wa, wb;
    std::memcpy(&wa, pa + at, 8);
    std::memcpy(&wb, pb + at, 8);
    same = same_eight(wa, wb, folded);
    if (at + 8 >= n) break;
  }
  return same;
}
}  // namespace detail

// The key caches an address inside its text's buffer, so this must be called again after the text
// has been edited, widened or grown. The head is clamped for the key alone; the cell is not
// written.
void TextKey::refresh() {
  SeriesBuffer* b = buffer(text->node());
  int32_t len = static_cast<int32_t>(b->length());
  int32_t h = std::clamp(text->head(), 0, len);
  unit = unit_of(b);
  chars = b->data() + static_cast<size_t>(h) * unit;
  length = len - h;
}

// The key keeps the pointer to the cell, so the cell must stay in place as long as the key is
// used.
TextKey text_key(const Cell* text, bool case_sensitive) {
  TextKey key{text, nullptr, 0, 1, case_sensitive};
  key.refresh();
  return key;
}

// Reads the characters through the address cached in the key, which must still be current. Lengths
// are compared before any character, and a head out of range is clamped without being written
// back.
bool equals_key_general(const Cell* c, const TextKey& key) {
  if (c->w2 == key.text->w2 && c->w1 == key.text->w1) return true;
  SeriesBuffer* b = buffer(c->node());
  int32_t len = static_cast<int32_t>(b->length());
  int32_t h = std::clamp(c->head(), 0, len);
  if (len - h != key.length) return false;
  uint32_t u = unit_of(b);
  return compare_chars(b->data() + static_cast<size_t>(h) * u, u, key.chars, key.unit, key.length,
                       !key.case_sensitive) == 0;
}

bool equal_texts(const Cell* a, const Cell* b, bool case_sensitive) {
  // Texts of one byte a character with their heads within them (most keys
  // of a map, most values compared): of two lengths, unequal; else compared
  // a word at a time.
  SeriesBuffer* ba = buffer(a->node());
  SeriesBuffer* bb = buffer(b->node());
  const uint32_t ha = static_cast<uint32_t>(a->head()), hb = static_cast<uint32_t>(b->head());
  if ((ba->flags & SB_WIDTH_MASK) == 1 && (bb->flags & SB_WIDTH_MASK) == 1 && ha <= ba->used && hb <= bb->used)
    return ba->used - ha == bb->used - hb && equal_byte_texts(a, b, !case_sensitive);
  return equals_key_general(a, text_key(b, case_sensitive));
}

bool head_in_bitset_q(Cell* s, const Cell* bitset) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  int32_t h = clamped_head(s, b);
  if (h >= length_of(b)) return false;
  int32_t cp = get_char(b->data() + static_cast<size_t>(h) * u, u);
  // A 4-byte character can hold a negative code, which is turned away before the bitset is asked.
  if (cp < 0) return false;
  return bitset::has(bitset, cp);
}

// Tests the room and the two brackets only, not the tag's name. A tag of length 1 against "<b>"
// needs 3 characters, with "<" at 0 and ">" at 2.
bool tag_at_head_q(Cell* s, Cell* tag) {
  int64_t lt = rs_length(tag);
  if (rs_length(s) < lt + 2) return false;
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  const uint8_t* p = b->data() + static_cast<size_t>(clamped_head(s, b)) * u;
  return get_char(p, u) == '<' && get_char(p + (lt + 1) * u, u) == '>';
}

// Compares at the head only and does not search onward; a value of a type not listed here never
// matches.
bool match_at_head(Cell* s, Cell* value, int32_t op) {
  switch (value->type()) {
    case T_STRING: case T_FILE: case T_URL: case T_EMAIL: case T_REF:
      return equal_part(s, value, op, true) == 0;
    case T_CHAR: {
      SeriesBuffer* b = buffer(s->node());
      uint32_t u = unit_of(b);
      int32_t h = clamped_head(s, b);
      if (h >= length_of(b)) return false;
      int32_t c = get_char(b->data() + static_cast<size_t>(h) * u, u);
      int32_t v = value->i2();
      if (c == v) return true;
      return op != C_STRICT_EQUAL && fold(c) == fold(v);
    }
    case T_TAG: {
      if (!tag_at_head_q(s, value)) return false;
      Cell inner = *s;  // the text after the "<"; no allocation happens below
      // Only the copy's head moves past the "<". The prefix comparison then covers the tag's
      // characters, and the ">" after them has been tested already.
      inner.set_head(clamped_head(s, buffer(s->node())) + 1);
      return equal_part(&inner, value, op, true) == 0;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- writers

SeriesBuffer* widen_to(Node n, uint32_t from, uint32_t to) {
  (void)from;
  SeriesBuffer* b = buffer(n);
  // The unit comes from the buffer itself, not from the caller's argument.
  uint32_t u = unit_of(b);
  if (to != 1 && to != 2 && to != 4) runtime_error(rterr::no_switch);
  // Units never shrink here: asking for 1 or 2 on a 4-byte text gives the buffer back unchanged.
  if (to <= u) return b;
  if (u == 1) return to == 2 ? unicode::widen_1_to_2(n) : unicode::widen_1_to_4(n);
  return unicode::widen_2_to_4(n);
}

// Uses the 7Fh limit, so appending E9h to a byte text widens it, whereas inserting or poking the
// same character does not.
SeriesBuffer* append_char(Node n, int32_t cp) {
  SeriesBuffer* b = buffer(n);
  uint32_t u = unit_of(b);
  uint32_t need = unit_for(cp, 0x7F);
  if (need > u) {
    b = widen_to(n, u, need);
    u = need;
  }
  // Goes by the node of the buffer just returned rather than by n, as growing may renumber a node.
  if (b->used + u > b->size) b = reserve_doubling(b->node, static_cast<uint64_t>(b->used) + u);
  put_char(b->tail(), u, cp);
  b->used += u;
  return b;
}

// The index counts from the start of the buffer and may lie past the tail, in which case the text
// is extended up to it.
SeriesBuffer* overwrite_char(Node n, int32_t index, int32_t cp) {
  if (index < 0) out_of_range(index);
  SeriesBuffer* b = ensure_unit(n, unit_for(cp, 0xFF));
  uint32_t u = b->unit();
  uint64_t at = static_cast<uint64_t>(index) * u;
  b = reserve_doubling(b->node, at + u);
  // With 5 one-byte characters and an index of 8, bytes 5 to 7 become zero and the used size
  // becomes 9. An index right at the tail simply appends.
  if (at >= b->used) {
    std::memset(b->tail(), 0, at - b->used);  // nothing stale shows between the old and new tail
    b->used = static_cast<uint32_t>(at + u);
  }
  put_char(b->data() + at, u, cp);
  return b;
}

SeriesBuffer* insert_char(Node n, int32_t index, int32_t cp) {
  // An index equal to the length is allowed and appends.
  if (index < 0 || index > length_of(buffer(n))) out_of_range(index);
  SeriesBuffer* b = ensure_unit(n, unit_for(cp, 0xFF));
  uint32_t u = b->unit();
  b = reserve_doubling(b->node, static_cast<uint64_t>(b->used) + u);
  uint8_t* p = b->data() + static_cast<size_t>(index) * u;
  // The used size is raised after this move, because the tail must still be the old one to tell
  // how many bytes to shift.
  std::memmove(p + u, p, b->tail() - p);
  b->used += u;
  put_char(p, u, cp);
  return b;
}

// Unlike overwrite_char, leaves the used size alone, so the index is expected to lie within the
// text: a character poked past the tail does not become part of it.
SeriesBuffer* poke_char(Node n, int32_t index, int32_t cp) {
  if (index < 0) out_of_range(index);
  SeriesBuffer* b = ensure_unit(n, unit_for(cp, 0xFF));
  uint32_t u = b->unit();
  uint64_t at = static_cast<uint64_t>(index) * u;
  b = reserve_doubling(b->node, at + u);
  put_char(b->data() + at, u, cp);
  return b;
}

void remove_char(Cell* s, int32_t index) { remove_part(s, index, 1); }

// The index counts from the start of the buffer, and one outside the text is ignored rather than
// raised. The cell's head is not adjusted and may end up past the new tail, where the readers
// clamp it.
void remove_part(Cell* s, int32_t index, int32_t count) {
  SeriesBuffer* b = buffer(s->node());
  uint32_t u = unit_of(b);
  int32_t len = length_of(b);
  if (index < 0 || index >= len || count <= 0) return;
  // Removing 3 characters from index 4 of a 5-character text removes 1.
  if (count > len - index) count = len - index;
  uint8_t* p = b->data() + static_cast<size_t>(index) * u;
  size_t gone = static_cast<size_t>(count) * u;
  std::memmove(p, p + gone, b->tail() - (p + gone));
  b->used -= static_cast<uint32_t>(gone);
}

void rs_truncate(Node n, int32_t count) {
  SeriesBuffer* b = buffer(n);
  uint32_t u = unit_of(b);
  if (count < 0) return;
  uint64_t bytes = static_cast<uint64_t>(count) * u;
  // Only ever shortens: a count beyond the present length changes nothing. The count is in
  // characters from the start of the buffer.
  if (bytes <= b->size && b->used > bytes) b->used = static_cast<uint32_t>(bytes);
}

Cell* rs_reset(Cell* s) {
  SeriesBuffer* b = buffer(s->node());
  // The unit can be set without converting anything only because the text is emptied along with
  // it. The room already allocated is kept for reuse.
  b->set_unit(1);
  b->used = 0;
  s->set_head(0);
  return s;
}

// Each byte becomes one character of the same code; UTF-8 sequences are not decoded, so those
// belong in load.
SeriesBuffer* append_cstring(Cell* s, const char* text) {
  if (!text) return buffer(s->node());
  return append_raw(s, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

SeriesBuffer* append_bytes(Cell* s, const uint8_t* bytes, int32_t count) {
  if (count <= 0) return buffer(s->node());
  return append_raw(s, bytes, static_cast<size_t>(count));
}

// A negative part means the whole source from its head. For insert and overwrite, offset is
// counted in characters from the target's head; append ignores it. With keep_unit a narrower
// source is converted while it is copied; without it, the source's own buffer is widened to match.
SeriesBuffer* concatenate(Cell* target, Cell* src, int32_t part, int32_t offset, bool keep_unit,
                          Concat mode) {
  // A text of the target's own width that fits: a plain copy.
  if (mode == Concat::append && !target->is(T_SYMBOL) && !src->is(T_SYMBOL)) {
    SeriesBuffer* tb = buffer(target->node());
    if (detail::copy_same_width(tb, src, part)) [[likely]] return tb;
  }
  Root thold, shold;
  Cell* t = target->is(T_SYMBOL) ? text_of(target, thold) : target;
  Cell* s = src->is(T_SYMBOL) ? text_of(src, shold) : src;

  SeriesBuffer* tb = buffer(t->node());
  SeriesBuffer* sb = buffer(s->node());
  uint32_t tu = unit_of(tb), su = unit_of(sb);
  bool convert = false;
  // After this the units are equal, except when convert is set, in which case the source stays
  // narrower and the two buffers are therefore different ones.
  if (tu < su) {
    widen_to(t->node(), tu, su);
    tu = su;
  } else if (tu > su) {
    if (keep_unit) {
      convert = true;
    } else {
      widen_to(s->node(), su, tu);
      su = tu;
    }
  }

  int32_t count = rs_length(s);
  // A part longer than the source is cut to what is there, and a part of 0 leaves the target's
  // text as it was.
  if (part >= 0 && part < count) count = part;
  uint64_t bytes = static_cast<uint64_t>(count) * tu;
  if (bytes == 0) return buffer(t->node());

  // Both buffers are fetched again from their cells, as widening may have moved either of them.
  tb = buffer(t->node());
  uint64_t total = static_cast<uint64_t>(tb->used) + bytes;
  // Asks for twice the total: 30 bytes used plus 10 more in a full buffer ask for 80, which keeps
  // a run of small appends cheap.
  if (total > tb->size) tb = reserve(t->node(), total, 2 * total);
  // The source is fetched after the target has grown, because it may be the same buffer.
  sb = buffer(s->node());
  bool shared = tb == sb;

  uint64_t at = tb->used;
  if (mode != Concat::append) {
    int64_t len = tb->length();
    int64_t pos = static_cast<int64_t>(clamped_head(t, tb)) + offset;
    // The position is held within the text, so an offset before the start inserts at 0 and one
    // past the tail appends.
    at = static_cast<uint64_t>(std::clamp<int64_t>(pos, 0, len)) * tu;
  }

  const uint8_t* from = sb->data() + static_cast<size_t>(clamped_head(s, sb)) * su;
  std::vector<uint8_t> snapshot;
  if (shared && mode == Concat::insert) {
    // Opening the gap moves the source's own characters: copy them first.
    snapshot.assign(from, from + bytes);
    from = snapshot.data();
  }
  uint8_t* base = tb->data();
  // Opens the gap while the used size is still the old one, so exactly the characters after the
  // position move.
  if (mode == Concat::insert) std::memmove(base + at + bytes, base + at, tb->used - at);

  // With equal units memmove is needed, since overwriting a text with a part of itself can
  // overlap.
  if (convert)
    convert_forward(from, su, base + at, tu, static_cast<uint64_t>(count));
  else
    std::memmove(base + at, from, bytes);

  // Overwriting lengthens the text only when it runs past the tail: in 10 bytes, 4 bytes written
  // at 8 give 12, while written at 2 they leave 10.
  if (mode == Concat::overwrite)
    tb->used = static_cast<uint32_t>(std::max<uint64_t>(tb->used, at + bytes));
  else
    tb->used = static_cast<uint32_t>(total);
  return tb;
}

// Moves characters from the source's head to the target's head. The amount comes in bytes of the
// source's unit, so 6 bytes of a 2-byte text are 3 characters, and it is cut to what the source
// has. Within one buffer nothing is done.
SeriesBuffer* move_chars(Cell* src, Cell* dst, int32_t bytes) {
  if (src->node() == dst->node()) return buffer(dst->node());
  SeriesBuffer* sb = buffer(src->node());
  uint32_t su = unit_of(sb);
  int32_t count = std::min<int32_t>(bytes < 0 ? 0 : bytes / static_cast<int32_t>(su), rs_length(src));
  if (count <= 0) return buffer(dst->node());
  int32_t src_head = clamped_head(src, sb);
  // The characters are held outside both buffers, since widening and growing the target may move
  // them.
  std::vector<int32_t> chars(static_cast<size_t>(count));
  uint32_t need = 1;
  const uint8_t* p = sb->data() + static_cast<size_t>(src_head) * su;
  for (int32_t i = 0; i < count; i++) {
    chars[i] = get_char(p + static_cast<size_t>(i) * su, su);
    need = std::max(need, unit_for(chars[i], 0xFF));
  }
  // The target widens only as far as the characters moved require: plain ASCII out of a 2-byte
  // text leaves a byte target as it is.
  SeriesBuffer* db = ensure_unit(dst->node(), need);
  uint32_t du = db->unit();
  db = reserve_doubling(dst->node(), db->used + static_cast<uint64_t>(count) * du);
  uint8_t* at = db->data() + static_cast<size_t>(clamped_head(dst, db)) * du;
  size_t gap = static_cast<size_t>(count) * du;
  std::memmove(at + gap, at, db->tail() - at);
  for (int32_t i = 0; i < count; i++) put_char(at + static_cast<size_t>(i) * du, du, chars[i]);
  db->used += static_cast<uint32_t>(gap);
  // Removing comes last, once the characters are in the target, so an error raised while making
  // room leaves the source complete.
  remove_part(src, src_head, count);
  return buffer(dst->node());
}

// Copies a range of characters into the target, or within the source when the target is null or
// the same node, converting to the given unit, which may not be narrower than the source's. All
// offsets are in characters from the start of the buffers. size is a minimum room in bytes and
// counts only for the in-place case. With keep, the used size and unit are left for the caller to
// set.
SeriesBuffer* copy_units(Node src, Node target, uint64_t size, uint32_t unit, int32_t src_offset,
                         int32_t target_offset, int32_t end_offset, bool keep) {
  SeriesBuffer* sb = buffer(src);
  uint32_t su = unit_of(sb);
  if ((unit != 1 && unit != 2 && unit != 4) || unit < su) runtime_error(rterr::no_switch);
  int64_t len = length_of(sb);
  // An end of 0 or less means the tail. With 10 characters, a start of 2 and an end of 6 give 4
  // characters; a start past the end is pulled back to it and gives none.
  int64_t end = end_offset > 0 ? std::min<int64_t>(end_offset, len) : len;
  int64_t start = std::clamp<int64_t>(src_offset, 0, end);
  uint64_t count = static_cast<uint64_t>(end - start);
  if (target_offset < 0) target_offset = 0;
  uint64_t need = (static_cast<uint64_t>(target_offset) + count) * unit;
  SeriesBuffer* tb;
  if (!target || target == src) {
    tb = reserve(src, std::max(need, size), std::max(need, size));
    const uint8_t* from = tb->data() + start * su;
    uint8_t* to = tb->data() + static_cast<uint64_t>(target_offset) * unit;
    if (to >= from) {
      convert_backward(from, su, to, unit, count);
    } else {
      // When the target starts before the source, wider characters can overtake the reading: from
      // 1 to 4 bytes, with the source at byte 2 and the target at 0, the first write covers bytes
      // 0 to 3 and with them the second character.
      std::vector<uint8_t> copy(from, from + count * su);
      convert_forward(copy.data(), su, to, unit, count);
    }
  } else {
    NodeRoot keep_src(src), keep_target(target);  // growing may renumber both
    tb = reserve(keep_target.node, need, need);
    sb = buffer(keep_src.node);
    convert_forward(sb->data() + start * su, su, tb->data() + static_cast<uint64_t>(target_offset) * unit,
                    unit, count);
  }
  if (!keep) {
    tb->used = static_cast<uint32_t>(need);
    tb->set_unit(unit);
  }
  return tb;
}

// All lengths are in bytes, and b must start exactly len1 + gap bytes after a, or nothing is done.
// For "ab-cde" the parts become "ba-edc", and reversing the whole gives "cde-ab". Each byte of a
// part is reversed twice, so characters of several bytes come out intact.
void swap_parts(uint8_t* a, int32_t len1, uint8_t* b, int32_t len2, int32_t gap) {
  if (len1 < 0 || len2 < 0 || gap < 0 || b != a + len1 + gap) return;
  // Reversing each part and then the whole exchanges them in place.
  std::reverse(a, a + len1);
  std::reverse(a + len1, b);
  std::reverse(b, b + len2);
  std::reverse(a, b + len2);
}

// ---------------------------------------------------------------- makers

Cell* rs_make_at(Cell* c, uint32_t capacity) {
  // The cell is made unset first so that, should the allocation run the collector, its former
  // contents are not followed.
  c->header = T_UNSET;
  Node n = memory::make_series(capacity ? capacity : 1, 1);
  *c = Cell{T_STRING, 0, n, 0};
  return c;
}

Cell* make_at_unit(Cell* c, uint32_t capacity, uint32_t unit) {
  if (unit != 1 && unit != 2 && unit != 4) runtime_error(rterr::no_switch);
  // Keeps the header bits outside the type, which rs_make_at drops, and sets them again with the
  // new type.
  uint32_t flags = c->header & ~HDR_TYPE_MASK;
  c->header = flags | T_UNSET;
  Node n = memory::make_codepoints(capacity, unit);
  *c = Cell{flags | T_STRING, 0, n, 0};
  return c;
}

namespace {
// Without a destination the string is pushed on the argument stack.
Cell* place(Node n, Cell* dst) {
  Cell* c = dst ? dst : stack::push_cell();
  *c = Cell{T_STRING, 0, n, 0};
  return c;
}

Node utf16_node(const uint16_t* units, int32_t count) {
  static const uint16_t none = 0;
  // Bad input gives an empty string rather than an error, and a valid address is still passed on.
  if (!units || count < 0) {
    units = &none;
    count = 0;
  }
  return unicode::string_from_utf16le(units, static_cast<uint32_t>(count), nullptr);
}

Node utf8_node(const char* utf8, int32_t size) {
  if (!utf8 || size < 0) size = 0;
  return unicode::load_utf8(reinterpret_cast<const uint8_t*>(utf8 ? utf8 : ""),
                            static_cast<uint32_t>(size));
}

Cell* append_to_block(Node n, Node block) {
  // Adding a cell to the block may allocate while nothing else refers to the new string, so its
  // node is rooted and read back from the root.
  NodeRoot keep(n);
  Cell* c = memory::alloc_tail_cell(block);
  *c = Cell{T_STRING, 0, keep.node, 0};
  return c;
}
}  // namespace

Cell* load(const char* utf8, int32_t size, Cell* dst) { return place(utf8_node(utf8, size), dst); }

Cell* load_utf16le(const uint16_t* units, int32_t count, Cell* dst) {
  return place(utf16_node(units, count), dst);
}

Cell* load_in(const char* utf8, int32_t size, Node block) {
  // The block is rooted while the text is decoded, and its node is taken from the root afterwards.
  NodeRoot b(block);
  Node n = utf8_node(utf8, size);
  return append_to_block(n, b.node);
}

Cell* load_in_utf16le(const uint16_t* units, int32_t count, Node block) {
  NodeRoot b(block);
  Node n = utf16_node(units, count);
  return append_to_block(n, b.node);
}

// Decodes a complete UTF-8 text and pushes the string. Bytes left undecoded at the end raise an
// error that carries them as a binary!.
Cell* from_binary(const uint8_t* bytes, int32_t size) {
  static const uint8_t empty = 0;
  if (!bytes || size < 0) {
    bytes = &empty;
    size = 0;
  }
  // Fewer than 4 bytes can be left over; keep them now, since the bytes
  // usually lie in a binary! buffer that decoding may move.
  uint8_t last[3];
  uint32_t kept = std::min<uint32_t>(static_cast<uint32_t>(size), 3);
  if (kept) std::memcpy(last, bytes + size - kept, kept);
  int32_t rest = 0;
  Node n = unicode::string_from_utf8(bytes, static_cast<uint32_t>(size), nullptr, &rest, false);
  if (rest > 0) {
    uint32_t r = std::min<uint32_t>(static_cast<uint32_t>(rest), kept);
    NodeRoot keep(n);
    Root bin;
    make_series_cell(bin.get(), T_BINARY, memory::make_bytes(r));
    SeriesBuffer* bb = buffer(bin->node());
    // The leftover bytes are the last r of those kept: with 3 kept and 2 left over, copying starts
    // at index 1.
    std::memcpy(bb->data(), last + kept - r, r);
    bb->used = r;
    fire(err::access_invalid_utf8, bin.get());
  }
  return place(n, nullptr);
}

Cell* push(const Cell* s) { return stack::push(s); }

double to_float(const char* text, int32_t length, bool* error) {
  if (!text || length < 0) {
    *error = true;
    return 0.0;
  }
  return float_text::parse(text, static_cast<size_t>(length), error, 0);
}

// ---------------------------------------------------------------- hex

void byte_to_hex(uint8_t b, char out[3]) {
  static const char digits[] = "0123456789ABCDEF";
  out[0] = digits[b >> 4];
  out[1] = digits[b & 15];
  out[2] = 0;
}

void int_to_hex(int32_t v, bool minimal, char out[9]) {
  static const char digits[] = "0123456789ABCDEF";
  uint32_t u = static_cast<uint32_t>(v);
  char all[8];
  for (int i = 7; i >= 0; i--, u >>= 4) all[i] = digits[u & 15];
  int start = 0;
  if (minimal) {
    // Zero is written as two digits, where stripping its leading zeros would leave one. The 3
    // counts the ending zero byte.
    if (v == 0) {
      std::memcpy(out, "00", 3);
      return;
    }
    char pad = v < 0 ? 'F' : '0';
    while (start < 7 && all[start] == pad) start++;
  }
  int n = 8 - start;
  std::memcpy(out, all + start, static_cast<size_t>(n));
  out[n] = 0;
}

// ---------------------------------------------------------------- shared helpers

namespace detail {

namespace {
int32_t g_latin1_upper[256];
// Set once the table and the classes are all filled; filling them a second time would count every
// byte twice in its class.
bool g_fold_ready = false;

// The bytes folding to each code, found once with the table: a count of 3
// means more than two. Folded codes past FFh (a few Latin-1 letters
// upper-case outside the range) are kept in a short list.
struct ByteClass {
  uint8_t count = 0;
  uint8_t bytes[2] = {0, 0};
  void add(uint8_t c) {
    if (count < 2) bytes[count] = c;
    if (count < 3) count++;
  }
};
// Indexed by folded code: entry 41h holds the bytes 41h and 61h, and entry 61h holds none, since
// "a" folds to "A".
ByteClass g_low_class[256];
struct HighClass {
  int32_t folded;
  ByteClass cls;
};
constexpr int HIGH_CLASSES = 16;  // room to spare: few Latin-1 letters fold outside the range
HighClass g_high_class[HIGH_CLASSES];
int g_high_count = 0;
bool g_high_overflow = false;

void add_to_class(int32_t folded, uint8_t c) {
  // The unsigned comparison also keeps a negative code from being used as an index.
  if (static_cast<uint32_t>(folded) < 256) {
    g_low_class[folded].add(c);
    return;
  }
  for (int i = 0; i < g_high_count; i++) {
    if (g_high_class[i].folded == folded) {
      g_high_class[i].cls.add(c);
      return;
    }
  }
  if (g_high_count == HIGH_CLASSES) {
    // The code that found no place is not recorded, so byte_fold_class scans the whole table for a
    // code it cannot find.
    g_high_overflow = true;
    return;
  }
  g_high_class[g_high_count].folded = folded;
  g_high_class[g_high_count].cls.add(c);
  g_high_count++;
}
}  // namespace

const int32_t* fold_table() {
  if (!g_fold_ready) {
    for (int32_t c = 0; c < 256; c++) g_latin1_upper[c] = case_folding::map_char(c, true);
    for (int32_t c = 0; c < 256; c++) add_to_class(g_latin1_upper[c], static_cast<uint8_t>(c));
    g_fold_ready = true;
  }
  return g_latin1_upper;
}

// Turns a caseless search for one character into a search for at most two bytes. The code must be
// folded already: 41h gives 41h and 61h, while 61h gives a count of 0, as nothing folds to it.
// False means that more than two bytes qualify, and then neither out nor the count may be used.
bool byte_fold_class(int32_t folded, uint8_t out[2], int* count) {
  const int32_t* table = fold_table();
  const ByteClass* cls = nullptr;
  if (static_cast<uint32_t>(folded) < 256) {
    cls = &g_low_class[folded];
  } else {
    for (int i = 0; i < g_high_count; i++)
      if (g_high_class[i].folded == folded) cls = &g_high_class[i].cls;
  }
  if (!cls && g_high_overflow) {
    // Not kept: scan the table.
    *count = 0;
    for (int32_t c = 0; c < 256; c++) {
      if (table[c] != folded) continue;
      if (*count == 2) return false;
      out[(*count)++] = static_cast<uint8_t>(c);
    }
  } else {
    static const ByteClass empty;
    if (!cls) cls = &empty;
    if (cls->count > 2) return false;
    *count = cls->count;
    out[0] = cls->bytes[0];
    out[1] = cls->bytes[1];
  }
  // A single byte is given twice, so a caller can test both places without looking at the count.
  if (*count == 1) out[1] = out[0];
  return true;
}

int32_t map_upper_slow(int32_t cp) { return case_folding::map_char(cp, true); }

Cell refinement_word(const Cell& refinement) {
  Cell w = refinement;
  w.header = T_WORD;
  return w;
}

uint64_t checked_chars(uint64_t chars) {
  // Bounds the count before it is multiplied by a unit and keeps lengths within int32_t.
  if (chars > 0x7FFFFFFFu) fire(err::internal_no_memory);
  return chars;
}

// chars is the total the text must have room for, not the number to be added. The buffer returned
// has at least the unit asked for, and a wider one is kept.
SeriesBuffer* ensure_room(Node n, uint32_t unit, uint64_t chars) {
  SeriesBuffer* b = buffer(n);
  uint32_t u = unit_of(b);
  if (unit < u) unit = u;
  uint64_t need = checked_chars(chars) * unit;
  // Doubling keeps repeated appends amortised; the current size is
  // counted in the new unit so that widening does not shrink the room.
  uint64_t current = static_cast<uint64_t>(b->size) / u * unit;
  // A full 100-byte text going from 1 to 2 bytes with 60 characters needed: need is 120, current
  // counts as 200, and 400 bytes are asked for.
  uint64_t want = need < 2 * current ? 2 * current : need;
  if (need > MAX_DATA) fire(err::internal_no_memory);
  if (want > MAX_DATA) want = MAX_DATA;
  if (unit > u) {
    // Grows and widens in one pass; the zeros select the whole text, converted in place, and
    // without keep the used size and unit are set as well.
    if (need > b->size) return copy_units(n, 0, want, unit, 0, 0, 0, false);
    return widen_to(n, u, unit);
  }
  if (need <= b->size) return b;
  return reserve(n, need, want);
}

void fill_by_doubling(uint8_t* start, uint64_t run, uint64_t total) {
  // An empty run would never grow and the loop would not end.
  if (run == 0) return;
  uint64_t have = run;
  while (have < total) {
    // A run of 3 with a total of 10 grows from 3 to 6 and then by the 4 that remain. A copy is
    // never longer than what is already there, so source and destination do not overlap.
    uint64_t n = have < total - have ? have : total - have;
    std::memcpy(start + have, start, n);
    have += n;
  }
}

// Repeats the last count characters until they stand there dup times in all: "ab" with a dup of 3
// adds 4 bytes in a byte text. Nothing is grown here, so the room must have been made before, as
// ensure_room does.
void repeat_tail(SeriesBuffer* b, uint32_t unit, int32_t count, int32_t dup) {
  if (count <= 0 || dup <= 1) return;
  uint64_t run = static_cast<uint64_t>(count) * unit;
  uint64_t total = run * static_cast<uint64_t>(dup);
  fill_by_doubling(b->tail() - run, run, total);
  b->used += static_cast<uint32_t>(total - run);
}

bool report_change(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index,
                   int32_t part) {
  if (!series->node() || !(buffer(series->node())->flags & SB_OWNED)) return false;
  return ownership::check(series, action_sym, value, index, part);
}

}  // namespace detail

// ---------------------------------------------------------------- actions

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  int32_t limit = (arg && arg->is(T_INTEGER)) ? arg->i2() : -1;
  // A limit of -1 takes the whole text. Keeping the unit means that forming a value into a wider
  // buffer does not widen the value's own buffer.
  concatenate(buffer, value, limit, 0, true, Concat::append);
  return budget_minus(part, rs_length(value));
}

void init() {
  // Inherited slots come from the parent type named in the registration below. The casts fix each
  // function to the signature its slot is called with, which also picks the right one among
  // overloads.
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .inherit(A_RANDOM)
      .inherit(A_REFLECT)
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_APPEND, static_cast<InsertFn>(detail::append_slot))
      .inherit(A_AT)
      .inherit(A_BACK)
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .inherit(A_CLEAR)
      .inherit(A_COPY)
      .set(A_FIND, static_cast<FindFn>(find))
      .inherit(A_HEAD)
      .inherit(A_HEAD_Q)
      .inherit(A_INDEX_Q)
      .set(A_INSERT, static_cast<InsertFn>(detail::insert_slot))
      .inherit(A_LENGTH_Q)
      .inherit(A_MOVE)
      .inherit(A_NEXT)
      .inherit(A_PICK)
      .inherit(A_POKE)
      .inherit(A_REMOVE)
      .inherit(A_REVERSE)
      .set(A_SELECT, static_cast<SelectFn>(select))
      .set(A_SORT, static_cast<SortFn>(sort))
      .inherit(A_SKIP)
      .set(A_SWAP, static_cast<SwapFn>(swap))
      .inherit(A_TAIL)
      .inherit(A_TAIL_Q)
      .set(A_TAKE, static_cast<TakeFn>(take))
      .set(A_TRIM, static_cast<TrimFn>(trim))
      .inherit(A_MODIFY);
  datatype::register_type(T_STRING, T_SERIES, "string!", s);
}

}  // namespace vyn::string

namespace vyn::cycle_stack {

bool emit_marker(const Cell* value, Cell* buffer, int32_t* part, bool mold) {
  // False, with nothing written, tells the caller to go on and write the value itself; true means
  // that the marker stands in for it, so it must not be entered again.
  if (!holds_value(value)) return false;
  const char* marker = "...";
  // Molded text shows the delimiters of the datatype, so a block inside itself reads [...]; formed
  // text has the bare dots.
  if (mold) {
    switch (value->type()) {
      case T_BLOCK: case T_HASH: marker = "[...]"; break;
      case T_PAREN: marker = "(...)"; break;
      case T_MAP: marker = "#[...]"; break;
      case T_OBJECT: marker = "make object! [...]"; break;
      default: break;
    }
  }
  // The marker is written whole even when less budget is left, and the budget then drops by its
  // length, 5 for [...].
  string::append_cstring(buffer, marker);
  *part -= static_cast<int32_t>(__builtin_strlen(marker));
  return true;
}

}  // namespace vyn::cycle_stack

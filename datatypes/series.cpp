// series!: the actions every series datatype inherits. Everything here works
// on raw units of the buffer; only element access and the hash! index need
// to know what an element is.
//
// Two rules run through the file. Buffers are re-read through their node
// after anything that may allocate. And an ownership report may run an
// object's on-deep-change* handler, which may change the very series being
// edited: every position is computed again, and clamped, after a report.
#include "datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace vyn::series {

// Access to vector! elements, called through pointers so that this code needs no knowledge of
// their formats. They start as null; push_element and poke_general test them and raise not-done
// while they are unset.
Cell* (*vector_get_value)(const uint8_t* address, uint32_t width, uint8_t type) = nullptr;
void (*vector_set_value)(uint8_t* address, const Cell* value, uint32_t width) = nullptr;

namespace {

inline SeriesBuffer* buf(const Cell* s) { return memory::buffer(s->node()); }
inline int32_t blen(const Cell* s) { return static_cast<int32_t>(buf(s)->length()); }
inline uint32_t unit(const Cell* s) { return buf(s)->unit(); }
// The index counts from the start of the buffer, not from the head, and is not checked. The
// pointer goes stale as soon as the buffer is moved.
inline uint8_t* at_index(const Cell* s, int64_t i) {
  SeriesBuffer* b = buf(s);
  return b->data() + static_cast<size_t>(i) * b->unit();
}
// Takes 64-bit values, so callers can add a head and an offset near the int32 limits without
// overflow before the clamp.
inline int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}
// The head as an index into 0..length.
inline int32_t clamped_head(const Cell* s) { return clamp32(s->head(), 0, blen(s)); }

// Passes the symbol of word to the owner of the series. Callers keep the answer as "owned": it
// tells them whether to check positions again and whether to report once more after the edit.
bool report(const Cell* s, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  return report_change(s, word.w2, value, index, part);
}

// Marked noreturn because part_count ends in it without returning a value.
[[noreturn]] void bad_refine(const char* name, const Cell* value) {
  Root w;
  word::make_at(symbol::make(name), w);
  fire(err::script_invalid_refine_arg, w, value);
}

[[noreturn]] void out_of_range(int32_t index) {
  Root c;
  make_integer(c, index);
  fire(err::script_out_of_range, c);
}

// Element width of a buffer of cells; hash! shares the block code.
inline bool cells_q(uint8_t t) { return is_any_block(t); }

// The element at an absolute index as a value, pushed.
Cell* push_element(const Cell* s, int32_t i) {
  // The index must already lie within the buffer. How the value is made depends on the type: a
  // cell is copied, a vector element is built from its width and the element type kept in w3, a
  // byte becomes an integer! and a character a char!.
  uint8_t t = s->type();
  if (cells_q(t)) return stack::push(memory::cells(s->node()) + i);
  if (t == T_VECTOR) {
    if (!vector_get_value) fire(err::internal_not_done);
    return vector_get_value(at_index(s, i), unit(s), static_cast<uint8_t>(s->w3));
  }
  if (t == T_BINARY) return make_integer(stack::push_cell(), *at_index(s, i));
  return make_char(stack::push_cell(), string::get_char(at_index(s, i), unit(s)));
}

// Fixed one-element buffer that every take without /part returns its
// element in.
Node g_take_node = 0;

Node take_buffer() {
  // Made on first use with room for one unit of 16 bytes, enough for a cell, and registered with
  // the collector so that it stays alive between takes. Since it is shared, the next take without
  // /part overwrites the element an earlier one returned.
  if (!g_take_node) {
    g_take_node = memory::make_fixed_series(1, 16);
    collector::register_global(&g_take_node);
  }
  return g_take_node;
}

// Exchanges two runs of `bytes` bytes through a local for one element and a
// heap block for records.
void swap_bytes(uint8_t* a, uint8_t* b, size_t bytes, uint8_t* tmp) {
  // The two runs must not overlap, and tmp must hold at least bytes bytes.
  std::memcpy(tmp, a, bytes);
  std::memcpy(a, b, bytes);
  std::memcpy(b, tmp, bytes);
}

// Owns a block of raw bytes and frees it at the end of the scope. A size of 0 still asks for one
// byte. Copying is disabled because two owners would free the same block.
struct HeapBlock {
  explicit HeapBlock(size_t n) : p(static_cast<uint8_t*>(heap::allocate(n ? n : 1))) {}
  ~HeapBlock() { heap::free(p); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* p;
};

// Raises expect-arg with the current call, the type that was found and the word of the argument.
// Argument numbers start at 0, so move passes 1 for its target.
void fire_expect_arg(const Cell* value, int32_t arg_index) {
  Root call, dt, argw;
  stack::get_call(call);
  make_datatype(dt, value->type());
  error::argument_word(arg_index, argw);
  fire(err::script_expect_arg, call, dt, argw);
}

// The error carries the types of both series, not their contents.
[[noreturn]] void move_bad(const Cell* origin, const Cell* target) {
  Root a, b;
  make_datatype(a, origin->type());
  make_datatype(b, target->type());
  fire(err::script_move_bad, a, b);
}

}  // namespace

// ---------------------------------------------------------------- position helpers

bool rs_tail_q(const Cell* s) { return s->head() >= blen(s); }

// Counts from the start of the buffer, whatever the head is.
int32_t buffer_length(const Cell* s) { return blen(s); }

bool rs_skip(Cell* s, int32_t n) {
  // The head moves only when the new position lies in 0..length, but the answer is about the
  // position asked for. With length 5 and head 3, skipping 2 gives head 5 and true; skipping 4
  // also gives true but leaves the head at 3.
  int64_t len = blen(s);
  int64_t h = static_cast<int64_t>(s->head()) + n;
  if (h >= 0 && h <= len) s->set_head(static_cast<int32_t>(h));
  return h >= len;
}

// Counts the elements from the head to the tail. This can change the cell: a head past the end, as
// after another reference shortened the buffer, is pulled back to the tail. With length 5 and head
// 7 the head becomes 5 and the answer is 0. A negative head counts as the start.
int32_t get_length(Cell* s, bool from_start) {
  int32_t len = blen(s);
  if (from_start) return len;
  int32_t h = s->head();
  if (h < 0) return len;
  if (h > len) {
    s->set_head(len);
    return 0;
  }
  return len - h;
}

// Works out the new head for at (base 1) and skip (base 0) from the frame's two cells. at counts
// from 1, but its zero and negative offsets are used unchanged. From head 2, at 3 gives 4, at 0
// gives 2 and at -1 gives 1. The result is held within 0..length.
int32_t offset_index(int32_t base) {
  Cell* s = stack::arguments;
  Cell* off = stack::arguments + 1;
  if (!off->is(T_INTEGER)) fire(err::script_invalid_arg, off);
  int64_t o = off->i2();
  if (base == 1 && o < 1) base = 0;
  return clamp32(static_cast<int64_t>(s->head()) + o - base, 0, blen(s));
}

// Turns a /part argument into a count from the head of s. An integer is used as it is; a position
// in the same buffer gives the distance, so head 5 against head 2 is 3. The count can be negative
// or reach past the tail, and callers must limit it themselves.
int32_t part_count(const Cell* s, const Cell* part) {
  if (part->is(T_INTEGER)) return part->i2();
  if (part->type() == s->type() && part->node() == s->node())
    return clamp32(static_cast<int64_t>(part->head()) - s->head(), INT32_MIN, INT32_MAX);
  bad_refine("part", part);
}

// ---------------------------------------------------------------- navigation

void at() { stack::arguments->set_head(offset_index(1)); }
void skip() { stack::arguments->set_head(offset_index(0)); }
// At the tail this does nothing, because rs_skip refuses to go past it.
void next() { rs_skip(stack::arguments, 1); }
void back() {
  Cell* s = stack::arguments;
  // At the start the head stays where it is.
  if (s->head() > 0) s->set_head(s->head() - 1);
}
void head() { stack::arguments->set_head(0); }
void tail() { stack::arguments->set_head(blen(stack::arguments)); }
void head_q() { make_logic(stack::arguments, stack::arguments->head() == 0); }
void tail_q() { make_logic(stack::arguments, rs_tail_q(stack::arguments)); }
// Heads are stored from 0 and shown from 1, so a series at its head answers 1.
void index_q() { make_integer(stack::arguments, stack::arguments->head() + 1); }

// Inherits the side effect of get_length: a head past the tail is moved back to it in the cell.
int32_t length_q(Cell* s) { return get_length(s, false); }

// ---------------------------------------------------------------- element access

namespace {
// Absolute position of a pick/poke index, or -1 when out of range.
int64_t position(const Cell* s, int32_t index) {
  // There is no element 0: index 1 is the element at the head and -1 the one before it. With head
  // 2 and length 5, 1 gives 2, -1 gives 1, and 4 gives 5, which is past the last element and so
  // becomes -1.
  if (index == 0) return -1;
  int64_t p = static_cast<int64_t>(s->head()) + index - (index > 0 ? 1 : 0);
  return (p < 0 || p >= blen(s)) ? -1 : p;
}
}  // namespace

Cell* pick(Cell* s, int32_t index, Cell*) {
  // Short way for the frequent case, a positive index into a buffer of cells. It does not raise on
  // a miss; the general way below then works out the answer.
  if (cells_q(s->type()) && index > 0) {
    SeriesBuffer* b = buf(s);
    int64_t p = static_cast<int64_t>(s->head()) + index - 1;
    if (p >= 0 && p < b->length()) return stack::push(b->cells() + p);
  }
  int64_t p = position(s, index);
  // Reading outside the series gives none, whereas poke raises out-of-range for the same index.
  if (p < 0) return make_none(stack::push_cell());
  return push_element(s, static_cast<int32_t>(p));
}

namespace {
// Stores one element with full checks. The index and the value's type are tested before the first
// report, so an owner is not told about a change that is then refused.
[[gnu::noinline]] Cell* poke_general(Cell* s, int32_t index, Cell* value) {
  uint8_t t = s->type();
  int64_t at = position(s, index);
  if (at < 0) out_of_range(index);
  if (t == T_VECTOR) {
    // The value must have exactly the vector's element type, kept in w3; nothing is converted.
    if (value->type() != static_cast<uint8_t>(s->w3)) fire(err::script_invalid_arg, value);
  } else if (t == T_BINARY) {
    // Both types keep their number in w2. The low byte is what gets stored, so 300 ends up as 44.
    if (!value->is(T_INTEGER) && !value->is(T_CHAR)) fire(err::script_invalid_arg, value);
  } else if (!cells_q(t) && !value->is(T_CHAR)) {
    fire(err::script_invalid_arg, value);
  }
  int32_t pos = static_cast<int32_t>(at);
  bool owned = report(s, words::poke, value, pos, 1);
  // The owner's handler may have shortened the series.
  if (owned && pos >= blen(s)) out_of_range(index);
  if (cells_q(t)) {
    Cell* c = memory::cells(s->node()) + pos;
    *c = *value;
    // A hash! finds values through its index, so the new cell has to be entered there as well.
    if (t == T_HASH && s->w3) hash_table::add_key(s->w3, c);
  } else if (t == T_VECTOR) {
    if (!vector_set_value) fire(err::internal_not_done);
    vector_set_value(at_index(s, pos), value, unit(s));
  } else if (t == T_BINARY) {
    *at_index(s, pos) = static_cast<uint8_t>(value->i2());
  } else {
    string::poke_char(s->node(), pos, value->i2());
  }
  // The closing report is sent only when the first one found an owner.
  if (owned) report(s, words::poked, value, pos, 1);
  return value;
}
}  // namespace

Cell* poke(Cell* s, int32_t index, Cell* value, Cell*) {
  // The common case first: a cell stored into a block that has no owner to
  // tell and no index to keep in step.
  uint8_t t = s->type();
  // A hash! is left to the general way because its index must follow the change.
  if (cells_q(t) && t != T_HASH) {
    SeriesBuffer* b = buf(s);
    int64_t p = static_cast<int64_t>(s->head()) + index - 1;
    // An owned buffer also takes the general way, as its owner has to be told before and after.
    // The same goes for zero and negative indexes and for positions out of range.
    if (index > 0 && p >= 0 && p < b->length() && !(b->flags & SB_OWNED)) {
      b->cells()[p] = *value;
      return value;
    }
  }
  return poke_general(s, index, value);
}

// ---------------------------------------------------------------- editors

Cell* clear(Cell* s) {
  // Removes from the head to the tail. A negative head counts as the start.
  int32_t h = s->head() < 0 ? 0 : s->head();
  int32_t count = blen(s) - h;
  if (count <= 0) return s;
  report(s, words::clear, nullptr, h, count);
  // The owner's handler may have shortened or emptied the series, so the count is taken again and
  // the cut is skipped when nothing is left after h.
  count = blen(s) - h;
  if (count > 0) {
    // The index entries go first, while the cells they refer to are still part of the series.
    if (s->is(T_HASH) && s->w3) hash_table::remove_range(s->w3, h, count);
    SeriesBuffer* b = buf(s);
    // Only the used size changes and the buffer keeps its memory. A block of 5 cells cleared at
    // head 2 is left with 2 * 16 = 32 bytes in use.
    b->used = static_cast<uint32_t>(h) * b->unit();
  }
  report(s, words::cleared, nullptr, h, 0);
  return s;
}

// Removes one element at the head, or as many as /part says. With a key, the head first moves to
// that key and the key is removed along with what follows it.
Cell* remove(Cell* s, Cell* part, Cell* key) {
  int64_t count = 1;
  if (part) {
    count = part_count(s, part);
    // A zero or negative part removes nothing, and no report is sent.
    if (count < 1) return s;
  }
  if (key) {
    // find leaves its answer on the stack. It is copied into s and the top is put back, so the
    // search leaves no extra cell behind. A key that is not found returns none and the series is
    // unchanged.
    Cell* saved = stack::top;
    Cell* found = actions::find(s, key, nullptr, false, true, false, false, nullptr, nullptr, false, false,
                                false, false);
    if (found->is(T_NONE)) return found;
    *s = *found;
    stack::top = saved;
    // One more for the key itself: without /part that is 1 + 1 = 2, the key and its value. The cap
    // keeps the sum within the int32 that the report takes.
    count = std::min<int64_t>(count + 1, INT32_MAX);
  }
  if (s->head() < 0 || s->head() >= blen(s)) return s;
  report(s, words::remove, nullptr, s->head(), static_cast<int32_t>(count));
  // Head and length are read again because the report may have run a handler.
  int32_t h = s->head(), len = blen(s);
  if (h >= 0 && h < len) {
    uint32_t u = buf(s)->unit();
    // A 64-bit sum, since a large count added to the head could pass the int32 limit.
    int64_t end = h + count;
    bool hashed = s->is(T_HASH) && s->w3;
    bool rebuild = false;
    // Elements remain behind the removed run and close the gap. With length 10, head 2 and count
    // 3, end is 5 and the 5 elements from index 5 move down to index 2.
    if (end < len) {
      int32_t rest = len - static_cast<int32_t>(end);
      if (hashed)
        rebuild = hash_table::shift_indexes(s->w3, -static_cast<int32_t>(count), static_cast<int32_t>(end), rest,
                                            true) != 0;
      // A long block removed at its very head starts later in its buffer.
      const bool dropped = h == 0 && u == sizeof(Cell) && !hashed && len >= DROP_HEAD_MIN &&
                           memory::drop_head(s->node(), static_cast<uint32_t>(count) * u);
      if (!dropped) {
        SeriesBuffer* b = buf(s);
        std::memmove(b->data() + static_cast<size_t>(h) * u, b->data() + static_cast<size_t>(end) * u,
                     static_cast<size_t>(rest) * u);
        b->used -= static_cast<uint32_t>(count) * u;
      }
    } else {
      // The run reaches or passes the tail, so nothing has to move: the index entries go and the
      // used size is cut back to the head.
      if (hashed) hash_table::remove_range(s->w3, h, len - h);
      buf(s)->used = static_cast<uint32_t>(h) * u;
    }
    // shift_indexes can ask for a full rebuild. This waits until the cells have moved and the
    // length is right, because the rebuild works from the new length.
    if (rebuild) hash_table::rebuild_index(s->w3, static_cast<uint32_t>(blen(s)));
  }
  report(s, words::removed, nullptr, s->head(), 0);
  return s;
}

Cell* reverse(Cell* s, Cell* part, Cell* skip_arg) {
  if (rs_tail_q(s) || s->head() < 0) return s;
  // Reverses by exchanging records from both ends towards the middle. Without /skip a record is
  // one element.
  int32_t len = get_length(s, false);
  int32_t count = len;
  if (part) {
    int32_t n = part_count(s, part);
    if (n < 1) return s;
    count = std::min(n, len);
  }
  int32_t size = 1;
  if (skip_arg) {
    if (!skip_arg->is(T_INTEGER)) bad_refine("skip", skip_arg);
    size = skip_arg->i2();
    // A single record covering the whole range has nothing to trade places with.
    if (size == count) return s;
    if (size < 1) out_of_range(size);
    // The range must divide into whole records. With count 6, a size of 2 turns a b c d e f into e
    // f c d a b; a size of 4 is refused.
    if (size > count || count % size != 0) {
      Root sz;
      make_integer(sz, size);
      bad_refine("skip", sz);
    }
  }
  bool owned = report(s, words::reverse, nullptr, s->head(), count);
  // Records that no longer fit after the report are left out.
  int32_t h = s->head();
  int32_t have = blen(s) - h;
  if (h < 0 || have <= 0) return s;
  // Rounds down to whole records. If 5 elements are left and the record size is 2, 4 of them are
  // reversed.
  if (count > have) count = have - have % size;
  if (count <= size) return s;
  uint32_t u = unit(s);
  size_t rec = static_cast<size_t>(size) * u;
  // One element goes through a local; a record of several through a heap block.
  uint8_t local[16];
  std::vector<uint8_t> big;
  uint8_t* tmp = local;
  // 16 bytes hold one cell, the size of a block element.
  if (rec > sizeof local) {
    big.resize(rec);
    tmp = big.data();
  }
  // Raw pointers can be kept through the loop because nothing in it allocates. With an odd number
  // of records, lo and hi meet on the middle one, which stays in place.
  uint8_t* lo = at_index(s, h);
  uint8_t* hi = lo + static_cast<size_t>(count - size) * u;
  while (lo < hi) {
    swap_bytes(lo, hi, rec, tmp);
    lo += rec;
    hi -= rec;
  }
  // The elements have changed places, so their new positions are entered in the index. A status of
  // 2 from put_value_at ends the pass early.
  if (s->is(T_HASH) && s->w3) {
    for (int32_t i = h; i < h + count; i++) {
      int32_t st;
      hash_table::put_value_at(s->w3, static_cast<uint32_t>(i), &st);
      if (st == 2) break;
    }
  }
  if (owned) report(s, words::reversed, nullptr, h, count);
  return s;
}

Cell* take(Cell* s, Cell* part, bool, bool last) {
  // The answer's cell is pushed before anything else, so it is already on the stack while buffers
  // are made. It stays none when the series has no elements after the head.
  Cell* out = make_none(stack::push_cell());
  int32_t len = get_length(s, false);
  if (len < 1) return out;
  int32_t h = s->head() < 0 ? 0 : s->head();
  int64_t requested = 1;
  if (part) {
    if (part->is(T_INTEGER)) {
      requested = part->i2();
    } else if (part->type() == s->type() && part->node() == s->node()) {
      // A position counts from the head and is limited to the tail; one before the head counts as
      // 0. With 6 elements after the head and a position 2 further on, take removes the first 2,
      // and with /last the 4 from that position to the tail.
      int64_t d = std::min<int64_t>(static_cast<int64_t>(part->head()) - h, len);
      requested = d < 0 ? 0 : (last ? len - d : d);
    } else {
      bad_refine("part", part);
    }
  }
  int64_t count = requested;
  int64_t avail = len;
  // A negative count takes elements before the head, so what is available is h. With head 4 and
  // -3, count is 3 and from becomes 1. Together with /last nothing is selected, and the answer is
  // an empty series.
  if (requested < 0) {
    avail = h;
    count = last ? 1 : -requested;
  }
  if (count > avail) count = avail;
  uint8_t t = s->type();
  uint32_t u = unit(s);
  // The taken range [from, from + count); none when there is nothing to take.
  int64_t from = -1;
  if (count > 0) {
    if (requested < 0) {
      if (!last && count <= h) from = h - count;
    } else if (last) {
      from = blen(s) - count;
    } else {
      from = h;
    }
  }
  auto result_cell = [&](Node n) {
    *out = Cell{t, 0, n, (t == T_VECTOR) ? s->w3 : 0};
    if (t == T_HASH) out->set_type(T_BLOCK);  // indexed below, once filled
  };
  if (from < 0) {
    // Nothing to take (a zero count, or a range before the buffer start):
    // an empty series, the source unchanged.
    Node n = memory::make_series(1, u);
    result_cell(n);
    if (t == T_HASH) {
      // The cell is still a block! while the index is made, and becomes a hash! once w3 refers to
      // that index.
      out->w3 = hash_table::init(1, out, hash_table::HASH, 0);
      out->set_type(T_HASH);
    }
    return out;
  }
  bool owned = report(s, words::take, nullptr, h, static_cast<int32_t>(requested));
  // Re-validate after the report: the range must still lie in the buffer.
  len = blen(s);
  // When the series has become shorter, the count is limited first and the range then slides down.
  // For from 3, count 4 and a new length of 5, from becomes 1.
  if (from + count > len) {
    if (count > len) count = len;
    if (from + count > len) from = len - count;
  }
  // The handler has emptied the series: out is still none, as no buffer was attached to it yet.
  if (count <= 0) return out;
  Node n;
  if (part) {
    n = memory::make_series(static_cast<uint32_t>(count), u);
  } else {
    n = take_buffer();
    SeriesBuffer* tb = memory::buffer(n);
    // The shared buffer last held an element of another take, possibly of a different width, so
    // its unit is set before it is filled.
    tb->set_unit(u);
  }
  result_cell(n);
  SeriesBuffer* sb = buf(s);
  SeriesBuffer* db = memory::buffer(out->node());
  size_t bytes = static_cast<size_t>(count) * u;
  std::memcpy(db->data(), sb->data() + static_cast<size_t>(from) * u, bytes);
  db->used = static_cast<uint32_t>(bytes);
  int64_t end = from + count;
  int32_t rest = static_cast<int32_t>(len - end);
  bool rebuild = false;
  // The source index is brought up to date before the elements behind the range move down, while
  // end and rest still describe the old layout.
  if (t == T_HASH && s->w3) {
    if (rest > 0)
      rebuild = hash_table::shift_indexes(s->w3, -static_cast<int32_t>(count), static_cast<int32_t>(end), rest,
                                          true) != 0;
    else
      hash_table::remove_range(s->w3, static_cast<int32_t>(from), static_cast<int32_t>(count));
  }
  // The buffer is fetched again through its node, because the index work may have allocated.
  sb = buf(s);
  if (rest > 0)
    std::memmove(sb->data() + static_cast<size_t>(from) * u, sb->data() + static_cast<size_t>(end) * u,
                 static_cast<size_t>(rest) * u);
  sb->used -= static_cast<uint32_t>(bytes);
  if (rebuild) hash_table::rebuild_index(s->w3, static_cast<uint32_t>(blen(s)));
  // The copied cells need an index of their own, built after filling. Without /part the element
  // stays in a plain block! cell, since the shared buffer is soon written over.
  if (t == T_HASH && part) {
    out->w3 = hash_table::init(static_cast<uint32_t>(count), out, hash_table::HASH, 0);
    out->set_type(T_HASH);
  }
  if (owned) report(s, words::taken, nullptr, h, 0);
  return out;
}

// Moves count elements from origin to the head of target. Within one buffer they are rotated into
// place; between two buffers a gap is opened in the target and closed in the origin. Each way
// reports to the owner of the target first and then reads the lengths again.
Cell* move(Cell* origin, Cell* target, Cell* part) {
  if (!is_series_type(target->type())) fire_expect_arg(target, 1);
  if (rs_tail_q(origin) || origin->head() < 0) return target;
  int32_t olen = get_length(origin, false);
  int32_t count = 1;
  if (part) {
    count = part_count(origin, part);
    if (count < 1) return target;
    // The run is limited to what lies between the origin's head and the tail.
    if (count > olen) count = olen;
  }
  uint32_t u = unit(origin);
  uint8_t ot = origin->type(), tt = target->type();

  if (origin->node() == target->node()) {
    int32_t oh = origin->head();
    int32_t th = target->head() < 0 ? 0 : target->head();
    int32_t len = blen(origin);
    if (th == oh) return target;
    if (th > oh) {
      // Forward. A target inside the moved run, or one with fewer than
      // `count` elements left after it, leaves the series as it is.
      if (th < len && (th < oh + count || len - th < count)) return origin;
    }
    if (th > len) th = len;
    Root tgt(*target);
    // The report gets a copy of the target with its head inside the series; the caller's own cell
    // is not altered.
    tgt->set_head(th);
    report(tgt, words::move, origin, oh, count);
    // The report may have changed the series: check the geometry again.
    len = blen(origin);
    oh = origin->head();
    if (oh < 0 || oh + count > len) return target;
    if (th > len) th = len;
    if (th > oh && th < len && th < oh + count) return origin;
    uint8_t* data = buf(origin)->data();
    size_t bytes = static_cast<size_t>(count) * u;
    // The run is saved because the shift below writes over part of it.
    HeapBlock run(bytes);
    std::memcpy(run.p, data + static_cast<size_t>(oh) * u, bytes);
    int32_t dest;
    // Moving forward puts the run after the element at the target. In a b c d e f, moving 2 from
    // index 1 to index 4 gives t_end 5: d and e slide down and b c lands at index 3, giving a d e
    // b c f. A target at the tail puts the run at the very end.
    if (th > oh) {
      int32_t t_end = th < len ? th + 1 : len;
      std::memmove(data + static_cast<size_t>(oh) * u, data + static_cast<size_t>(oh + count) * u,
                   static_cast<size_t>(t_end - oh - count) * u);
      dest = t_end - count;
    } else {
      // Moving back puts the run in front of the target, and the elements between target and
      // origin move up by count to make room.
      std::memmove(data + static_cast<size_t>(th + count) * u, data + static_cast<size_t>(th) * u,
                   static_cast<size_t>(oh - th) * u);
      dest = th;
    }
    std::memcpy(data + static_cast<size_t>(dest) * u, run.p, bytes);
    if (ot == T_HASH && origin->w3) hash_table::move_indexes(origin->w3, dest, oh, count);
    report(target, words::moved, nullptr, target->head() - count, count);
    return target;
  }

  bool oblock = is_any_block(ot), tblock = is_any_block(tt);
  // Text and blocks do not mix: their elements are characters on one side and cells on the other.
  if ((oblock && is_any_string(tt)) || (is_any_string(ot) && tblock)) move_bad(origin, target);
  // An image's pixels are no series buffer of elements.
  if (ot == T_IMAGE || tt == T_IMAGE) move_bad(origin, target);
  // Vector elements mean something only in a vector of their own type.
  if ((ot == T_VECTOR || tt == T_VECTOR) && (ot != tt || origin->w3 != target->w3)) move_bad(origin, target);
  report(target, words::move, origin, origin->head(), count);
  // With different element widths a plain byte copy is impossible. After the refusals below only
  // strings of different character widths remain, and the string code converts them. It is given
  // the length in bytes of the origin, so 3 characters of 2 bytes are passed as 6.
  if (unit(target) != u) {
    if (ot == T_BINARY || tt == T_BINARY || ot == T_VECTOR || tt == T_VECTOR || oblock || tblock)
      move_bad(origin, target);
    int32_t have = get_length(origin, false);
    if (count > have) count = have;
    string::move_chars(origin, target, count * static_cast<int32_t>(u));
    return target;
  }
  // Same unit, different buffers: open a gap at the target, copy the run
  // in, close it in the origin.
  int32_t have = get_length(origin, false);
  // The handler may have shortened the origin, so the run is limited once more before any byte is
  // copied.
  if (count > have) count = have;
  if (count <= 0) return target;
  size_t bytes = static_cast<size_t>(count) * u;
  SeriesBuffer* tb = buf(target);
  // Computed in 64 bits so that the sum and its doubling cannot wrap. The buffer grows to twice
  // the need, which spares later moves a new growth: a need of 100 bytes asks for 200. Close to
  // the limit it asks for the exact need, and beyond that it raises no-memory.
  uint64_t need = static_cast<uint64_t>(tb->used) + bytes;
  if (need > tb->size) {
    uint64_t want = need * 2;
    if (want > 0x7FFFFFF0u) want = need;
    if (want > 0x7FFFFFF0u) fire(err::internal_no_memory);
    memory::expand_series(target->node(), static_cast<size_t>(want));
  }
  // Expanding can replace the buffer, so lengths and data pointers are fetched after it. The
  // target's head is held within its length.
  int32_t tlen = blen(target);
  int32_t th = clamp32(target->head(), 0, tlen);
  int32_t oh = origin->head();
  tb = buf(target);
  SeriesBuffer* ob = buf(origin);
  uint8_t* at = tb->data() + static_cast<size_t>(th) * u;
  // Opens the gap by moving everything from the target's head to its tail up, then copies the run
  // in. The used size grows last.
  std::memmove(at + bytes, at, static_cast<size_t>(tlen - th) * u);
  std::memcpy(at, ob->data() + static_cast<size_t>(oh) * u, bytes);
  tb->used += static_cast<uint32_t>(bytes);
  int32_t olen_all = blen(origin);
  int32_t rest = olen_all - oh - count;
  bool rebuild = false;
  if (ot == T_HASH && origin->w3)
    rebuild = hash_table::shift_indexes(origin->w3, -count, oh + count, rest, true) != 0;
  ob = buf(origin);
  std::memmove(ob->data() + static_cast<size_t>(oh) * u, ob->data() + static_cast<size_t>(oh + count) * u,
               static_cast<size_t>(rest) * u);
  ob->used -= static_cast<uint32_t>(bytes);
  if (rebuild) hash_table::rebuild_index(origin->w3, static_cast<uint32_t>(blen(origin)));
  // The elements behind the insertion have moved up by count, and the new ones are not indexed
  // yet. Either the index asks for a full rebuild, which covers both, or the moved-in elements are
  // entered one by one.
  if (tt == T_HASH && target->w3) {
    if (hash_table::shift_indexes(target->w3, count, th, tlen - th, false)) {
      hash_table::rebuild_index(target->w3, static_cast<uint32_t>(blen(target)));
    } else {
      for (int32_t i = th; i < th + count; i++) {
        int32_t st;
        hash_table::put_value_at(target->w3, static_cast<uint32_t>(i), &st);
        if (st == 2) break;
      }
    }
  }
  report(target, words::moved, nullptr, target->head(), count);
  return target;
}

// Has three uses: /seed feeds the generator, /only picks one element, and otherwise the elements
// after the head are shuffled in place.
Cell* random(Cell* s, bool seed, bool secure, bool only) {
  if (seed) {
    int32_t len = get_length(s, false);
    int32_t h = s->head() < 0 ? 0 : s->head();
    // The seed comes from the raw bytes between head and tail, so equal content stored with the
    // same element width gives the same seed.
    rng::seed(hashing::bytes(at_index(s, h), static_cast<uint32_t>(len) * unit(s)));
    return make_unset(stack::push_cell());
  }
  int32_t len = get_length(s, false);
  int32_t h = s->head() < 0 ? 0 : s->head();
  bool owned = report(s, words::random, nullptr, h, len);
  // Limited again, as the handler may have shortened the series.
  len = std::min(len, blen(s) - h);
  if (only) {
    if (len < 1) return make_none(stack::push_cell());
    int32_t j = rng::range(secure, len);
    // The drawn number is used as counting from 1, so 1 stands for the element at the head.
    return push_element(s, h + j - 1);
  }
  if (len < 1) return s;
  uint32_t u = unit(s);
  uint8_t tmp[16];
  // At each position one of the r elements not yet placed is drawn and swapped in; a draw of 1
  // leaves the element where it is. With 3 elements, a first draw of 3 exchanges the first and the
  // last, and the next step chooses between the remaining two.
  for (int32_t p = h, r = len; r >= 1; p++, r--) {
    int32_t j = rng::range(secure, r);
    if (j > 1) {
      uint8_t* data = buf(s)->data();
      swap_bytes(data + static_cast<size_t>(p) * u, data + static_cast<size_t>(p + j - 1) * u, u, tmp);
    }
  }
  // A shuffle can move every entry, so the index is rebuilt once at the end and not after each
  // swap.
  if (s->is(T_HASH) && s->w3) hash_table::rebuild_index(s->w3, static_cast<uint32_t>(blen(s)));
  if (owned) report(s, words::randomized, nullptr, h, len);
  return s;
}

namespace {

// The whole series from its head (clamped to 0..tail): no range to work out.
[[gnu::noinline]] Cell* copy_whole(Cell* s, Cell* target) {
  // The source is copied to a Root first, so target may be the same cell as s and the source
  // survives the allocation below.
  Root src(*s);
  SeriesBuffer* sb = buf(src);
  uint32_t len = sb->length();
  int32_t h = src->head();
  // A negative head copies from the start, and one past the tail gives an empty copy.
  uint32_t start = h < 0 ? 0 : (static_cast<uint32_t>(h) > len ? len : static_cast<uint32_t>(h));
  uint32_t count = len - start;
  uint32_t u = sb->unit();
  // Never a buffer of 0 bytes: it could not be doubled when appended to.
  Node n = memory::make_series(count > 0 ? count : 1, u);
  uint8_t t = src->type();
  *target = Cell{(src->header & HDR_NEW_LINE) | t, 0, n, t == T_VECTOR ? src->w3 : 0};
  // Both buffers are looked up after the allocation, since making the new one may have moved the
  // old.
  sb = buf(src);
  SeriesBuffer* db = memory::buffer(n);
  uint32_t bytes = count * u;
  copy_short(db->data(), sb->data() + static_cast<size_t>(start) * u, bytes);
  db->used = bytes;
  return target;
}

// Copies the range that a pair, an integer or a position describes. The range is worked out in 64
// bits and then cut to the buffer, so one that reaches outside gives fewer elements and no error.
[[gnu::noinline]] Cell* copy_part(Cell* s, Cell* target, Cell* part) {
  Root src(*s);
  int32_t len = blen(src);
  int64_t h = src->head();
  int64_t start = h;
  int64_t count = len - h;
  if (count < 0) count = 0;
  // A pair holds two positions counted from 1 at the head, the second not included. At head 0, 2x5
  // gives start 1 and count 3, which are elements 2, 3 and 4. A second number below the first
  // gives an empty copy.
  if (part->is(T_PAIR)) {
    int64_t x = part->i2(), y = static_cast<int32_t>(part->w3);
    start = h + x - (x < 0 ? 0 : 1);
    if (start < 0) start = 0;
    count = y < x ? 0 : y - x;
  } else {
    count = part_count(src, part);
  }
  // A negative count copies what lies before the head. From head 5, -3 gives start 2 and count 3.
  // From head 2 the start would be -1, so it becomes 0 and the count shrinks to the 2 elements
  // there are.
  if (count < 0) {
    count = -count;
    start -= count;
    if (start < 0) {
      start = 0;
      count = h < 0 ? 0 : h;
    }
  }
  if (start < 0) start = 0;
  if (start > len) {
    count = 0;
    start = len;
  }
  // Must come after start has been brought into 0..length, or the remaining count could be wrong.
  if (start + count > len) count = len - start;
  uint32_t u = buf(src)->unit();
  // Never a buffer of 0 bytes: it could not be doubled when appended to.
  Node n = memory::make_series(static_cast<uint32_t>(count > 0 ? count : 1), u);
  uint8_t t = src->type();
  *target = Cell{(src->header & HDR_NEW_LINE) | t, 0, n, t == T_VECTOR ? src->w3 : 0};
  SeriesBuffer* sb = buf(src);
  SeriesBuffer* db = memory::buffer(n);
  size_t bytes = static_cast<size_t>(count) * u;
  std::memcpy(db->data(), sb->data() + static_cast<size_t>(start) * u, bytes);
  db->used = static_cast<uint32_t>(bytes);
  return target;
}

}  // namespace

Cell* copy(Cell* s, Cell* target, Cell* part, bool, Cell*) {
  if (!part) [[likely]] return copy_whole(s, target);
  return copy_part(s, target, part);
}

Cell* reflect(Cell* s, int32_t field) {
  // Just the owned field is known; other names raise not-done. Names are compared after resolve,
  // so aliases of one word count as equal.
  if (symbol::resolve(static_cast<uint32_t>(field)) != symbol::resolve(sym::owned))
    fire(err::internal_not_done);
  Cell* out = make_none(stack::push_cell());
  Cell owner;
  // The answer stays none for a series without an owner.
  if (ownership::owner_record(s->node(), &owner, nullptr)) *out = owner;
  return out;
}

Cell* modify(Cell* s, Cell* field, Cell* value, bool) {
  // Another field name is no error: the value is returned and nothing changes.
  if (!is_any_word(field->type()) || symbol::resolve(field->w2) != symbol::resolve(sym::owned)) return value;
  // Setting owned to none releases the series. A block gives the new owner, and optionally the
  // word under which the owner holds the series.
  if (value->is(T_NONE)) {
    ownership::unbind(s);
  } else if (value->is(T_BLOCK)) {
    Cell* blk = value;
    int32_t h = blk->head() < 0 ? 0 : blk->head();
    int32_t len = blen(blk);
    if (h >= len) return value;
    // Both cells are copied into Roots before binding, so they do not depend on the block's
    // buffer.
    Root owner(memory::cells(blk->node())[h]);
    Root word;
    if (h + 1 < len) word.cell = memory::cells(blk->node())[h + 1];
    else make_none(word);
    uint8_t ot = owner->type();
    // Only an object can be told about changes.
    if (ot != T_OBJECT && ot != T_ERROR && ot != T_PORT) return value;
    // A second value that is not a word is ignored, and the series is bound without one.
    ownership::bind_owner(s, owner, is_any_word(word->type()) ? word.get() : nullptr);
  }
  return value;
}

// ---------------------------------------------------------------- registration

void init() {
  // Fills the slots of the general series! type, from which the concrete series types inherit. A
  // type that needs different behaviour for an action sets its own function in that slot.
  ActionSlots a;
  a.set(A_RANDOM, static_cast<RandomFn>(random))
      .set(A_REFLECT, static_cast<ReflectFn>(reflect))
      .set(A_AT, static_cast<FrameFn>(at))
      .set(A_BACK, static_cast<FrameFn>(back))
      .set(A_CLEAR, static_cast<UnaryFn>(clear))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_HEAD, static_cast<FrameFn>(head))
      .set(A_HEAD_Q, static_cast<FrameFn>(head_q))
      .set(A_INDEX_Q, static_cast<FrameFn>(index_q))
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_MOVE, static_cast<MoveFn>(move))
      .set(A_NEXT, static_cast<FrameFn>(next))
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_POKE, static_cast<PokeFn>(poke))
      .set(A_REMOVE, static_cast<RemoveFn>(remove))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse))
      .set(A_SKIP, static_cast<FrameFn>(skip))
      .set(A_TAIL, static_cast<FrameFn>(tail))
      .set(A_TAIL_Q, static_cast<FrameFn>(tail_q))
      .set(A_TAKE, static_cast<TakeFn>(take))
      .set(A_MODIFY, static_cast<ModifyFn>(modify));
  datatype::register_type(T_SERIES, 0, "series!", a);
}

}  // namespace vyn::series

// block!: cell-level helpers, makers, and the block actions other than
// search, sort and the set operations (block_search.cpp).
//
// Cells inside a block's buffer are never handed to anything that may
// allocate: each element is copied to a rooted cell first, and the buffer is
// re-read through the node afterwards. An ownership report may run an
// object's handler that edits the block, so positions are computed again
// after each report.
#include "datatypes/block.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "datatypes/block_search.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"

namespace vyn::block {

Cell* (*load_text_hook)(Cell* text) = nullptr;

namespace {

constexpr uint64_t MAX_BYTES = 0x7FFFFFF0u;  // the largest buffer the memory manager makes
constexpr uint32_t CELL = sizeof(Cell);

Cell g_scratch{T_NONE, 0, 0, 0};  // receives blocks made without a parent
Cell g_none{T_NONE, 0, 0, 0};     // answered by lookups that find nothing

inline SeriesBuffer* buf(const Cell* b) { return memory::buffer(b->node()); }
inline int32_t blen(const Cell* b) { return static_cast<int32_t>(buf(b)->used / CELL); }
inline Cell* cells(const Cell* b) { return memory::cells(b->node()); }
inline int32_t head_of(const Cell* b) { return b->head() < 0 ? 0 : b->head(); }
// Cells from the head to the tail, 0 when the head lies past the tail.
inline int32_t avail(const Cell* b) { return std::max(0, blen(b) - head_of(b)); }
inline void clamp_head(Cell* b) {
  int32_t len = blen(b);
  if (b->head() > len) b->set_head(len);
}

bool report(const Cell* s, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  return series::report_change(s, word.w2, value, index, part);
}

struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

// Restores the argument stack top on leaving a scope that pushed temporaries,
// but not while an error unwinds through it: the thrower has set the stacks
// for the catch point and left the error cell on top, where the catch point
// reads it.
struct StackMark {
  Cell* top = stack::top;
  int unwinding = std::uncaught_exceptions();
  ~StackMark() {
    if (std::uncaught_exceptions() == unwinding) stack::top = top;
  }
};

// The first `bytes` bytes at p repeated until `count` copies fill the area.
void fill_by_doubling(uint8_t* p, size_t bytes, size_t count) {
  size_t total = bytes * count, filled = bytes;
  while (filled < total) {
    size_t n = std::min(filled, total - filled);
    std::memcpy(p + filled, p, n);
    filled += n;
  }
}

// Room for `cells` cells in total; `exact` grows to just that, otherwise to
// twice as much (so appending is amortised constant time).
SeriesBuffer* reserve(Cell* blk, uint64_t cells_needed, bool exact) {
  uint64_t need = cells_needed * CELL;
  SeriesBuffer* b = buf(blk);
  if (need <= b->size) return b;
  if (need > MAX_BYTES) fire(err::internal_no_memory);
  uint64_t want = exact ? need : need * 2;
  if (want > MAX_BYTES) want = need;
  return memory::expand_series(blk->node(), static_cast<size_t>(want));
}

[[noreturn]] void no_cycle() {
  cycle_stack::clear();
  fire(err::internal_no_cycle);
}

int32_t to_int32(const Cell* v) {
  if (v->is(T_INTEGER)) return v->i2();
  double d = v->f();
  if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire(err::script_out_of_range, v);
  return static_cast<int32_t>(d);
}

bool copyable(uint8_t t) {
  return is_series_type(t) || t == T_MAP || t == T_BITSET || t == T_OBJECT || t == T_ERROR;
}

bool in_types(uint8_t t, const Cell* types) {
  if (types->is(T_DATATYPE)) return types->w1 == t;
  if (!types->is(T_TYPESET)) return false;
  uint32_t w = t < 32 ? types->w1 : (t < 64 ? types->w2 : types->w3);
  uint32_t byte = (w >> (8 * ((t % 32) / 8))) & 0xFF;
  return (byte & (0x80u >> (t % 8))) != 0;
}

// Replaces cell i of blk by the copy of its value.
// The top is put back by hand rather than by a StackMark: an error leaves
// the stacks to its catch point, and copying a nested value is frequent
// enough for the guard's test of an unwinding to show.
void copy_cell_at(Cell* blk, int32_t i, bool deep, Cell* types) {
  Cell* const top = stack::top;
  Cell* v = stack::push(cells(blk) + i);
  Cell* r = actions::copy(v, nullptr, deep, types);
  if (i < blen(blk)) cells(blk)[i] = *r;
  stack::top = top;
}

void append_spaces(Cell* buffer, int32_t n) {
  static const char spaces[] = "                                ";  // 32
  while (n > 0) {
    int32_t k = std::min<int32_t>(n, 32);
    string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(spaces), k);
    n -= k;
  }
}

bool ends_in_break(const Cell* buffer) {
  SeriesBuffer* b = memory::buffer(buffer->node());
  uint32_t u = b->unit();
  if (b->used < u) return false;
  int32_t cp = string::get_char(b->tail() - u, u);
  return cp == '\n' || cp == '\r' || cp == '\t';
}

Cell* body_of(Cell* given) {
  Cell* r = actions::reflect(given, static_cast<int32_t>(sym::body));
  return r;
}

// The elements of a vector! from its head, as a new block (pushed).
Cell* vector_to_block(Cell* vec) {
  int32_t n = series::get_length(vec, false);
  Cell* out = make_at(stack::push_cell(), n);
  for (int32_t i = 1; i <= n; i++) {
    StackMark mark;
    Cell* e = series::pick(vec, i, nullptr);
    append_cell(out, e);
  }
  return out;
}

// The words of the datatypes a typeset! holds, as a new block (pushed).
Cell* typeset_to_block(Cell* ts) {
  Root t(*ts);
  Cell* out = make_at(stack::push_cell(), 4);
  for (uint32_t id = 1; id <= datatype::top_id; id++) {
    if (!in_types(static_cast<uint8_t>(id), t)) continue;
    if (!datatype::entries[id].name) continue;
    Root w(datatype::entries[id].word);
    if (w->type() == T_EMPTY) word::load(datatype::entries[id].name, w);
    append_cell(out, w);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- cell-level helpers

int32_t rs_length(const Cell* blk) { return blen(blk) - blk->head(); }

Cell* rs_head(Cell* blk) {
  clamp_head(blk);
  return cells(blk) + blk->head();
}

Cell* rs_tail(const Cell* blk) { return buf(blk)->cell_tail(); }
bool rs_tail_q(const Cell* blk) { return blk->head() == blen(blk); }
Cell* rs_abs_at(const Cell* blk, int32_t index) { return cells(blk) + index; }

bool rs_next(Cell* blk) {
  int32_t len = blen(blk);
  if (blk->head() + 1 <= len) blk->set_head(blk->head() + 1);
  return blk->head() >= len;
}

void rs_clear(Cell* blk) {
  clamp_head(blk);
  buf(blk)->used = static_cast<uint32_t>(head_of(blk)) * CELL;
}

void rs_clear_from(Cell* blk, int32_t index) {
  if (index >= 0 && index <= blen(blk)) buf(blk)->used = static_cast<uint32_t>(index) * CELL;
}

void rs_remove_last(Cell* blk) {
  SeriesBuffer* b = buf(blk);
  if (b->used < CELL) return;
  b->used -= CELL;
  clamp_head(blk);
}

Cell* append_cell(Cell* blk, const Cell* value) {
  Root v(*value);
  Cell* c = memory::alloc_tail_cell(blk->node());
  *c = v.cell;
  return c;
}

Cell* alloc_tail(Cell* blk) { return memory::alloc_tail_cell(blk->node()); }

void append_block(Cell* blk, Cell* other) {
  int32_t n = avail(other);
  if (n <= 0) return;
  reserve(blk, static_cast<uint64_t>(blen(blk)) + n, false);
  SeriesBuffer* b = buf(blk);
  // Re-read the source after the growth: it may be the same buffer.
  std::memcpy(b->tail(), cells(other) + head_of(other), static_cast<size_t>(n) * CELL);
  b->used += static_cast<uint32_t>(n) * CELL;
}

void append_part(Cell* blk, const Cell* src, int32_t from, int32_t count) {
  if (count <= 0) return;
  reserve(blk, static_cast<uint64_t>(blen(blk)) + count, false);
  SeriesBuffer* b = buf(blk);
  // Re-read the source after the growth: it may be the same buffer.
  std::memmove(b->tail(), cells(src) + from, static_cast<size_t>(count) * CELL);
  b->used += static_cast<uint32_t>(count) * CELL;
}

SeriesBuffer* reserve_tail(Cell* blk, int32_t count) {
  return reserve(blk, static_cast<uint64_t>(blen(blk)) + static_cast<uint64_t>(count < 0 ? 0 : count), false);
}

void insert_cell(Cell* blk, const Cell* value, bool advance, bool at_start) {
  Root v(*value);
  clamp_head(blk);
  int32_t len = blen(blk);
  int32_t pos = at_start ? 0 : head_of(blk);
  reserve(blk, static_cast<uint64_t>(len) + 1, false);
  bool hashed = blk->is(T_HASH) && blk->w3;
  bool rebuild = hashed && hash_table::shift_indexes(blk->w3, 1, pos, len - pos, false) != 0;
  SeriesBuffer* b = buf(blk);
  Cell* at = b->cells() + pos;
  std::memmove(at + 1, at, static_cast<size_t>(len - pos) * CELL);
  *at = v.cell;
  b->used += CELL;
  if (rebuild) hash_table::rebuild_index(blk->w3, static_cast<uint32_t>(blen(blk)));
  else if (hashed) hash_table::put_value_at(blk->w3, static_cast<uint32_t>(pos), nullptr);
  if (advance) blk->set_head(pos + 1);
}

void insert_block(Cell* blk, Cell* other) {
  // Through the insert core: it reads a source on the block's own buffer as
  // it stood before the insertion.
  clamp_head(blk);
  int32_t n = avail(other);
  if (n <= 0) return;
  Root src(*other);
  int32_t len = blen(blk);
  int32_t pos = head_of(blk);
  reserve(blk, static_cast<uint64_t>(len) + n, false);
  bool hashed = blk->is(T_HASH) && blk->w3;
  bool rebuild = hashed && hash_table::shift_indexes(blk->w3, n, pos, len - pos, false) != 0;
  std::vector<Cell> tmp(cells(src) + head_of(src), cells(src) + head_of(src) + n);
  SeriesBuffer* b = buf(blk);
  Cell* at = b->cells() + pos;
  std::memmove(at + n, at, static_cast<size_t>(len - pos) * CELL);
  std::memcpy(at, tmp.data(), static_cast<size_t>(n) * CELL);
  b->used += static_cast<uint32_t>(n) * CELL;
  if (rebuild) {
    hash_table::rebuild_index(blk->w3, static_cast<uint32_t>(blen(blk)));
  } else if (hashed) {
    for (int32_t i = pos; i < pos + n; i++) {
      int32_t st;
      hash_table::put_value_at(blk->w3, static_cast<uint32_t>(i), &st);
      if (st == 2) break;
    }
  }
  blk->set_head(pos + n);
}

void append_frame_value() {
  Cell* blk = stack::arguments - 1;
  Cell* c = append_cell(blk, stack::arguments);
  if (blk->is(T_HASH) && blk->w3) hash_table::put_value(blk->w3, c, nullptr);
}

void append_frame_arg() {
  Cell* blk = stack::arguments;
  Cell* c = append_cell(blk, stack::arguments + 1);
  if (blk->is(T_HASH) && blk->w3) hash_table::put_value(blk->w3, c, nullptr);
}

void insert_frame_value() { insert_cell(stack::arguments - 1, stack::arguments, true, false); }

// ---------------------------------------------------------------- lookups

Cell* rs_select(Cell* blk, Cell* key) {
  Root b(*blk);
  for (int32_t i = head_of(b); i < blen(b); i++) {
    Root c(cells(b)[i]);
    if (actions::compare_values(key, c, C_STRICT_EQUAL) == 0) {
      if (i + 1 < blen(b)) return cells(b) + i + 1;
      break;
    }
  }
  g_none = Cell{T_NONE, 0, 0, 0};
  return &g_none;
}

bool rs_remove_value(Cell* blk, Cell* key, bool from_start) {
  Root b(*blk);
  for (int32_t i = from_start ? 0 : head_of(b); i < blen(b); i++) {
    Root c(cells(b)[i]);
    if (actions::compare_values(key, c, C_FIND) != 0) continue;
    SeriesBuffer* sb = buf(b);
    Cell* at = sb->cells() + i;
    std::memmove(at, at + 1, static_cast<size_t>(blen(b) - i - 1) * CELL);
    sb->used -= CELL;
    return i <= b->head();
  }
  return false;
}

Cell* find_word(Cell* blk, Cell* word, bool case_) {
  uint32_t want = case_ ? word->w2 : symbol::resolve(word->w2);
  int32_t len = blen(blk);
  Cell* c = cells(blk);
  for (int32_t i = head_of(blk); i < len; i++) {
    uint8_t t = c[i].type();
    if (t != T_WORD && t != T_SET_WORD && t != T_LIT_WORD && t != T_GET_WORD) continue;
    uint32_t s = case_ ? c[i].w2 : symbol::resolve(c[i].w2);
    if (s != want) continue;
    if (i + 1 < len) return c + i + 1;
    break;
  }
  g_none = Cell{T_NONE, 0, 0, 0};
  return &g_none;
}

// ---------------------------------------------------------------- makers

Cell* make_at(Cell* c, int32_t capacity) {
  make_none(c);  // the cell may be a fresh stack slot that a collection would read
  // A buffer made for 0 cells could not be doubled when appended to.
  Node n = memory::make_cells(static_cast<uint32_t>(capacity < 1 ? 1 : capacity));
  return make_series_cell(c, T_BLOCK, n);
}

Cell* make_at_filled(Cell* c, int32_t count, bool fixed) {
  make_none(c);
  uint32_t n = static_cast<uint32_t>(count < 0 ? 0 : count);
  Node node = fixed ? memory::make_fixed_series(n ? n : 1, CELL) : memory::make_unset_cells(n ? n : 1);
  SeriesBuffer* b = memory::buffer(node);
  for (uint32_t i = 0; i < n; i++) b->cells()[i] = Cell{T_UNSET, 0, 0, 0};
  b->used = n * CELL;
  return make_series_cell(c, T_BLOCK, node);
}

Cell* make_in(Cell* parent, int32_t capacity) {
  if (!parent) return make_at(&g_scratch, capacity);
  NodeRoot n(memory::make_cells(static_cast<uint32_t>(capacity < 1 ? 1 : capacity)));
  Cell* c = memory::alloc_tail_cell(parent->node());
  return make_series_cell(c, T_BLOCK, n.node);
}

Cell* make_in_filled(Cell* parent, int32_t count) {
  if (!parent) return make_at_filled(&g_scratch, count, true);
  Root tmp;
  make_at_filled(tmp, count, true);
  Cell* c = memory::alloc_tail_cell(parent->node());
  *c = tmp.cell;
  return c;
}

Cell* push(const Cell* blk) { return stack::push(blk); }

Cell* push_only(int32_t capacity) { return make_at(stack::push_cell(), capacity); }

namespace {
// Pushes a new block of the (stable) source's kind holding a copy of its
// cells from its head.
Cell* push_top_copy(const Cell* src) {
  int32_t h = head_of(src), n = avail(src);
  Cell* out = make_none(stack::push_cell());
  Node node = memory::make_cells(static_cast<uint32_t>(n < 1 ? 1 : n));
  *out = Cell{src->type(), 0, node, 0};
  std::memcpy(memory::cells(node), cells(src) + h, static_cast<size_t>(n) * CELL);
  memory::buffer(node)->used = static_cast<uint32_t>(n) * CELL;
  return out;
}

// Replaces the nested value at `i` of `out` by the copy `copy_of` makes of
// it, keeping its header. The temporaries go when the copy is in; an error
// leaves the stack to the catch point.
template <typename CopyOf>
void replace_nested(Cell* out, int32_t i, CopyOf&& copy_of) {
  Cell* top = stack::top;
  Cell* nested = stack::push(cells(out) + i);
  uint32_t header = nested->header;
  Cell c = *copy_of(nested);
  c.header = header;
  cells(out)[i] = c;
  stack::top = top;
}
}  // namespace

Cell* clone(Cell* blk, bool deep, bool all_kinds) {
  Root src(*blk);
  Cell* out = push_top_copy(src);
  if (!deep) return out;
  // A block that holds itself cannot be cloned deep: it would never end.
  if (cycle_stack::holds(src->node())) no_cycle();
  cycle_stack::enter(src->node());
  CycleGuard guard;
  for (int32_t i = 0, n = avail(src); i < n; i++) {
    uint8_t t = cells(out)[i].type();
    if (!(t == T_BLOCK || (all_kinds && (t == T_PAREN || is_any_path(t))))) continue;
    replace_nested(out, i, [&](Cell* nested) { return clone(nested, true, all_kinds); });
  }
  return out;
}

namespace {
// clone_bound's walk over a stable cell: the copy is made and its words
// bound as it goes. A hash! is not copied; *hash_seen tells the caller to
// bind through it.
Cell* clone_bound_walk(Cell* blk, const context::WordBinder& keys, bool* hash_seen) {
  Cell* out = push_top_copy(blk);
  if (cycle_stack::holds(blk->node())) no_cycle();
  cycle_stack::enter(blk->node());
  CycleGuard guard;
  const int32_t n = blen(out);
  // Read again after each nested copy: it allocates, which may move the buffer.
  Cell* c = cells(out);
  for (int32_t i = 0; i < n; i++) {
    uint8_t t = c[i].type();
    if (t >= T_WORD && t <= T_REFINEMENT) {
      keys.bind(c + i);  // allocates nothing
      continue;
    }
    if (t == T_HASH) *hash_seen = true;
    if (!(t == T_BLOCK || t == T_PAREN || is_any_path(t))) continue;
    replace_nested(out, i, [&](Cell* nested) { return clone_bound_walk(nested, keys, hash_seen); });
    c = cells(out);
  }
  return out;
}
}  // namespace

Cell* clone_bound(Cell* blk, const Node& ctx, const context::WordBinder& binder) {
  bool hash_seen = false;
  Cell* out = clone_bound_walk(blk, binder, &hash_seen);
  // A hash! inside is shared with the source and bound in place, as a bind
  // after the copy would; only once the whole copy stands.
  if (hash_seen) context::bind(out, ctx, false);
  return out;
}

Cell* clone_bound(Cell* blk, Node ctx) {
  // The keys are read once: nothing below adds any. The copy allocates, so
  // the context's node is held where a collection that renumbers it updates it.
  NodeRoot c(ctx);
  const context::WordBinder keys(c.node, false);
  return clone_bound(blk, c.node, keys);
}

void bind_own(Cell* blk, const context::WordBinder& binder) {
  // Binding allocates nothing: the cells stay where they are.
  SeriesBuffer* b = memory::buffer(blk->node());
  Cell* c = b->cells();
  for (uint32_t i = static_cast<uint32_t>(head_of(blk)), n = b->length(); i < n; i++) {
    const uint8_t t = c[i].type();
    if (t >= T_WORD && t <= T_REFINEMENT) binder.bind(c + i);
    else if (t == T_BLOCK || t == T_PAREN || is_any_path(t)) bind_own(c + i, binder);
  }
}

void copy_nested(Cell* blk, int32_t start, int32_t end, int32_t step, bool deep, Cell* types) {
  if (step < 1) step = 1;
  Root b(*blk), t(*types);
  for (int32_t i = start < 0 ? 0 : start; i < end && i < blen(b); i += step) {
    uint8_t ct = cells(b)[i].type();
    if (!copyable(ct) || !in_types(ct, t)) continue;
    copy_cell_at(b, i, deep, deep ? t.get() : nullptr);
  }
}

// ---------------------------------------------------------------- form and mold

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  if (cycle_stack::emit_marker(value, buffer, &part, false)) return part;
  Root blk(*value);
  cycle_stack::enter(blk->node());
  CycleGuard guard;
  int32_t h = head_of(blk);
  for (int32_t i = h; i < blen(blk); i++) {
    if (arg && part < 1) break;
    if (i > h && !ends_in_break(buffer)) {
      string::append_char(buffer, ' ');
      part--;
    }
    Root v(cells(blk)[i]);
    part = actions::form(v, buffer, arg, part);
  }
  return part;
}

int32_t mold_each(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  int32_t indent) {
  Root blk(*value);
  cycle_stack::enter(blk->node());
  bool indented = false;
  {
    CycleGuard guard;
    int32_t h = head_of(blk);
    for (int32_t i = h; i < blen(blk); i++) {
      if (arg && part < 1) break;
      Root v(cells(blk)[i]);
      bool first = i == h;
      if (!flat && (v->header & HDR_NEW_LINE)) {
        if (first && !only) {
          indented = true;
          indent++;
        }
        if (!(first && only)) {
          string::append_char(buffer, '\n');
          part--;
        }
        append_spaces(buffer, 4 * indent);
        part -= 4 * indent;
      } else if (!first) {
        string::append_char(buffer, ' ');
        part--;
      }
      part = actions::mold(v, buffer, false, all, flat, arg, part, indent);
    }
  }
  if (indented) {
    indent--;
    string::append_char(buffer, '\n');
    append_spaces(buffer, 4 * indent);
    part -= 1 + 4 * indent;
  }
  return part;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  if (cycle_stack::emit_marker(value, buffer, &part, true)) return part;
  if (!only) {
    string::append_char(buffer, '[');
    part--;
  }
  part = mold_each(value, buffer, only, all, flat, arg, part, indent);
  if (!only) {
    string::append_char(buffer, ']');
    part--;
  }
  return part;
}

// ---------------------------------------------------------------- compare

int32_t compare_each(Cell* a, Cell* b, int32_t op) {
  if (a->node() == b->node() && a->head() == b->head()) return 0;
  if (op == C_SAME) return -1;
  if (cycle_stack::holds(a->node())) return cycle_stack::holds(b->node()) ? 0 : -1;
  Root x(*a), y(*b);
  int32_t la = avail(x), lb = avail(y);
  bool equality = op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL || op == C_WORD_CASE ||
                  op == C_WORD || op == C_FIND;
  if (la != lb && equality) return 1;
  cycle_stack::enter(x->node());
  CycleGuard g1;
  cycle_stack::enter(y->node());
  CycleGuard g2;
  int32_t n = std::min(la, lb);
  for (int32_t i = 0; i < n; i++) {
    // Both blocks may have been shortened by a comparison that ran code.
    if (head_of(x) + i >= blen(x) || head_of(y) + i >= blen(y)) break;
    Root ca(cells(x)[head_of(x) + i]), cb(cells(y)[head_of(y) + i]);
    uint8_t ta = ca->type(), tb = cb->type();
    if (ta != tb) {
      auto number = [](uint8_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; };
      if (!((is_any_word(ta) && is_any_word(tb)) || (number(ta) && number(tb)))) return ta < tb ? -1 : 1;
    }
    int32_t r = actions::compare_values(ca, cb, op);
    if (r != 0) return r;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint8_t ta = a->type(), tb = b->type();
  if (ta != tb) {
    bool paths = (ta == T_PATH && tb == T_LIT_PATH) || (ta == T_LIT_PATH && tb == T_PATH);
    if (!(paths && (op == C_WORD_CASE || op == C_WORD))) return -2;
  }
  return compare_each(a, b, op);
}

// ---------------------------------------------------------------- make and to

Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t st = given->type();
  Cell* out;
  if (st == T_INTEGER || st == T_FLOAT) {
    out = make_at(stack::push_cell(), to_int32(given));
  } else if (is_any_block(st)) {
    out = clone(given, false, false);
  } else if (st == T_OBJECT || st == T_MAP) {
    out = stack::push(body_of(given));
  } else if (st == T_VECTOR) {
    out = vector_to_block(given);
  } else {
    fire_bad_make_arg(static_cast<uint8_t>(type), given);
  }
  out->set_type(static_cast<uint8_t>(type));
  return out;
}

Cell* to(Cell* proto, Cell* given, int32_t type) {
  uint8_t st = given->type();
  Cell* out;
  if (st == T_OBJECT || st == T_MAP) {
    out = stack::push(body_of(given));
  } else if (st == T_VECTOR) {
    out = vector_to_block(given);
  } else if (st == T_STRING) {
    if (!load_text_hook) fire(err::internal_not_done);
    out = stack::push(load_text_hook(given));
  } else if (st == T_TYPESET) {
    out = typeset_to_block(given);
  } else if (is_any_block(st)) {
    out = clone(given, false, false);
  } else {
    out = make_at(stack::push_cell(), 1);
    append_cell(out, given);
  }
  out->header = static_cast<uint8_t>(type);
  return out;
}

// ---------------------------------------------------------------- path step

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool,
                bool, bool) {
  if (element->is(T_INTEGER)) {
    if (value) return series::poke(parent, element->i2(), value, element);
    return series::pick(parent, element->i2(), element);
  }
  if (!value) {
    if (element->is(T_WORD) && !parent->is(T_HASH)) return stack::push(find_word(parent, element, case_));
    return actions::select(parent, element, nullptr, true, case_, false, false, nullptr, nullptr, false, false);
  }
  Cell* found =
      actions::find(parent, element, nullptr, false, case_, false, false, nullptr, nullptr, false, false, false, false);
  if (found->is(T_NONE)) {
    Root p;
    if (path) p.cell = *path; else make_none(p);
    fire(err::script_bad_path_set, p, element);
  }
  Root index;
  make_integer(index, 2);
  actions::poke(found, index, value);
  return value;
}

// ---------------------------------------------------------------- insert and change

namespace {

[[gnu::noinline]] Cell* insert_general(Cell* series, Cell* value, int32_t part, bool only, int32_t dup,
                                       bool append) {
  bool seq = is_any_block(value->type()) && !only;
  int64_t n = seq ? avail(value) : 1;
  if (n == 0 || dup < 1) return series;
  int64_t count = (part >= 0 && part <= n) ? part : n;
  if (count == 0) return series;
  clamp_head(series);
  int64_t total = count * dup;
  if (total > INT32_MAX || (static_cast<uint64_t>(buf(series)->used) + static_cast<uint64_t>(total) * CELL) > INT32_MAX)
    fire(err::internal_no_memory);
  bool owned = append ? report(series, words::append, value, blen(series), static_cast<int32_t>(total))
                      : report(series, words::insert, value, series->head(), static_cast<int32_t>(total));
  // Positions after the report (a handler may have edited either series).
  clamp_head(series);
  int32_t len = blen(series);
  int32_t head = head_of(series);
  bool at_tail = append || head == len;
  int32_t pos = at_tail ? len : head;
  if (seq) count = std::min<int64_t>(count, avail(value));
  total = count * dup;
  if (total > 0) {
    reserve(series, static_cast<uint64_t>(len) + total, dup > 4);
    bool hashed = series->is(T_HASH) && series->w3;
    bool rebuild = hashed && pos < len &&
                   hash_table::shift_indexes(series->w3, static_cast<int32_t>(total), pos, len - pos, false) != 0;
    SeriesBuffer* b = buf(series);
    Cell* data = b->cells();
    // A source on the block's own buffer is read as it stood before.
    std::vector<Cell> tmp;
    const Cell* src = value;
    if (seq) {
      src = cells(value) + head_of(value);
      if (value->node() == series->node()) {
        tmp.assign(src, src + count);
        src = tmp.data();
      }
    }
    if (pos < len) std::memmove(data + pos + total, data + pos, static_cast<size_t>(len - pos) * CELL);
    std::memcpy(data + pos, src, static_cast<size_t>(count) * CELL);
    fill_by_doubling(reinterpret_cast<uint8_t*>(data + pos), static_cast<size_t>(count) * CELL,
                     static_cast<size_t>(dup));
    b->used += static_cast<uint32_t>(total) * CELL;
    if (rebuild) {
      hash_table::rebuild_index(series->w3, static_cast<uint32_t>(blen(series)));
    } else if (hashed) {
      for (int64_t i = pos; i < pos + total; i++) {
        int32_t st;
        hash_table::put_value_at(series->w3, static_cast<uint32_t>(i), &st);
        if (st == 2) break;
      }
    }
  }
  if (owned) {
    if (append) report(series, words::appended, value, len, static_cast<int32_t>(total));
    else report(series, words::inserted, value, head, static_cast<int32_t>(total));
  }
  if (append) series->set_head(0);
  else series->set_head(std::min<int32_t>(pos + static_cast<int32_t>(total), blen(series)));
  return series;
}

// One value at `pos` of a block with no owner and no index, the block grown
// when full.
[[gnu::noinline]] Cell* insert_one(Cell* series, const Cell* value, int32_t pos, bool append) {
  int32_t len = blen(series);
  SeriesBuffer* b = reserve(series, static_cast<uint64_t>(len) + 1, false);
  Cell* at = b->cells() + pos;
  std::memmove(at + 1, at, static_cast<size_t>(len - pos) * CELL);
  *at = *value;
  b->used += CELL;
  series->set_head(append ? 0 : pos + 1);
  return series;
}

}  // namespace

Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append) {
  // One value into a block that has no owner to tell and no index to keep
  // in step: the cell goes in directly, at the tail without a call.
  if (dup == 1 && part != 0 && series->is(T_BLOCK) && (only || !is_any_block(value->type()))) {
    SeriesBuffer* b = buf(series);
    if (!(b->flags & SB_OWNED)) {
      int32_t len = static_cast<int32_t>(b->used / CELL);
      int32_t head = series->head();
      int32_t pos = append || head >= len ? len : (head < 0 ? 0 : head);
      if (pos < len || b->used + CELL > b->size) return insert_one(series, value, pos, append);
      b->cells()[len] = *value;
      b->used += CELL;
      series->set_head(append ? 0 : len + 1);
      return series;
    }
  }
  return insert_general(series, value, part, only, dup, append);
}

Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  if (dup < 1) return series;
  clamp_head(series);
  bool seq = is_any_block(value->type()) && !only;
  int64_t n = seq ? avail(value) : 1;
  int64_t room = avail(series);
  int64_t removed = part >= 0 ? std::min<int64_t>(part, room) : std::min<int64_t>(n * dup, room);
  int64_t added = n * dup;
  if (added > INT32_MAX || static_cast<uint64_t>(blen(series)) + added > INT32_MAX / CELL)
    fire(err::internal_no_memory);
  bool owned = report(series, words::change, nullptr, series->head(), static_cast<int32_t>(removed));
  clamp_head(series);
  int32_t head = head_of(series);
  int32_t len = blen(series);
  room = len - head;
  if (removed > room) removed = room;
  if (seq) n = avail(value);
  added = n * dup;
  int64_t new_len = len + added - removed;
  reserve(series, static_cast<uint64_t>(new_len), true);
  SeriesBuffer* b = buf(series);
  Cell* data = b->cells();
  std::vector<Cell> tmp;
  const Cell* src = value;
  if (seq) {
    src = cells(value) + head_of(value);
    if (value->node() == series->node()) {
      tmp.assign(src, src + n);
      src = tmp.data();
    }
  }
  if (added != removed) {
    std::memmove(data + head + added, data + head + removed,
                 static_cast<size_t>(len - head - removed) * CELL);
    b->used = static_cast<uint32_t>(new_len) * CELL;
  }
  if (n > 0) {
    std::memcpy(data + head, src, static_cast<size_t>(n) * CELL);
    fill_by_doubling(reinterpret_cast<uint8_t*>(data + head), static_cast<size_t>(n) * CELL,
                     static_cast<size_t>(dup));
  }
  if (series->is(T_HASH) && series->w3) hash_table::rebuild_index(series->w3, static_cast<uint32_t>(blen(series)));
  if (owned) report(series, words::changed, nullptr, head, static_cast<int32_t>(added));
  series->set_head(std::min<int32_t>(head + static_cast<int32_t>(added), blen(series)));
  return series;
}

// ---------------------------------------------------------------- put, take, swap, trim, copy

Cell* put(Cell* series, Cell* key, Cell* value, bool case_) {
  StackMark mark;
  Cell* found =
      actions::find(series, key, nullptr, false, case_, false, false, nullptr, nullptr, false, false, false, false);
  bool hashed = series->is(T_HASH) && series->w3;
  if (found->is(T_NONE)) {
    report(series, words::put, value, avail(series), 1);
    Cell* k = append_cell(series, key);
    int32_t ki = static_cast<int32_t>(k - cells(series));
    Cell* v = append_cell(series, value);
    int32_t vi = static_cast<int32_t>(v - cells(series));
    if (hashed) {
      int32_t st;
      hash_table::put_value_at(series->w3, static_cast<uint32_t>(ki), &st);
      if (st != 2) hash_table::put_value_at(series->w3, static_cast<uint32_t>(vi), nullptr);
    }
    return value;
  }
  int32_t k = found->head();
  // A block key is matched as a sequence: its value follows the whole run.
  int32_t width = (is_any_block(key->type()) && avail(key) > 0) ? avail(key) : 1;
  report(series, words::put, value, k + 1, 1);
  int32_t at = k + width;
  if (at >= blen(series)) {
    Cell* c = append_cell(series, value);
    if (hashed) hash_table::put_value(series->w3, c, nullptr);
  } else {
    Root old(cells(series)[at]);
    if (actions::compare_values(old, value, C_FIND) != 0 && at < blen(series)) {
      cells(series)[at] = *value;
      if (hashed) hash_table::put_value_at(series->w3, static_cast<uint32_t>(at), nullptr);
    }
  }
  report(series, words::put_ed, value, k + 1, 1);
  return value;
}

namespace {

[[gnu::noinline]] Cell* take_general(Cell* series, Cell* part, bool deep, bool last) {
  Cell* r = series::take(series, part, deep, last);
  if (r->is(T_NONE)) return r;
  if (!part) {
    SeriesBuffer* tb = buf(r);
    if (tb->used < CELL) return make_none(r);
    Cell element = tb->cells()[0];
    tb->used = 0;  // the shared buffer holds no reference once read
    *r = element;
    if (deep && is_series_type(r->type())) {
      StackMark mark;
      Cell* c = actions::copy(r, nullptr, true, nullptr);
      *r = *c;
    }
    return r;
  }
  if (deep) {
    for (int32_t i = 0; i < blen(r); i++)
      if (is_series_type(cells(r)[i].type())) copy_cell_at(r, i, true, nullptr);
  }
  return r;
}

}  // namespace

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
  // One element from a block with no owner to tell: pushed straight from the
  // buffer, the rest closed up behind it.
  if (!part && !deep && series->is(T_BLOCK)) {
    SeriesBuffer* b = buf(series);
    int32_t len = static_cast<int32_t>(b->used / CELL);
    int32_t h = series->head();
    if (h >= 0 && h < len && !(b->flags & SB_OWNED)) {
      Cell* out = stack::push_cell();
      int32_t from = last ? len - 1 : h;
      Cell* at = b->cells() + from;
      *out = *at;
      // Taken from the very head (a queue), the buffer starts one cell later
      // rather than moving the rest: a long queue costs no more than a short one.
      if (from == 0 && len >= series::DROP_HEAD_MIN && memory::drop_head(series->node(), CELL)) return out;
      if (from + 1 < len) std::memmove(at, at + 1, static_cast<size_t>(len - from - 1) * CELL);
      b->used -= CELL;
      return out;
    }
  }
  return take_general(series, part, deep, last);
}

Cell* swap(Cell* a, Cell* b) {
  if (!is_any_block(b->type())) fire(err::script_invalid_arg, b);
  auto at_tail = [](const Cell* s) { return s->head() < 0 || s->head() >= blen(s); };
  if (at_tail(a) || at_tail(b)) return a;
  bool oa = report(a, words::swap, nullptr, a->head(), 1);
  bool ob = report(b, words::swap, nullptr, b->head(), 1);
  if (at_tail(a) || at_tail(b)) return a;
  Cell* ca = cells(a) + a->head();
  Cell* cb = cells(b) + b->head();
  Cell tmp = *ca;
  *ca = *cb;
  *cb = tmp;
  if (a->is(T_HASH) && a->w3) hash_table::put_value_at(a->w3, static_cast<uint32_t>(a->head()), nullptr);
  if (b->is(T_HASH) && b->w3) hash_table::put_value_at(b->w3, static_cast<uint32_t>(b->head()), nullptr);
  if (oa) report(a, words::swaped, nullptr, a->head(), 1);
  if (ob) report(b, words::swaped, nullptr, b->head(), 1);
  return a;
}

Cell* trim(Cell* series, bool, bool, bool, bool, bool, Cell*) {
  bool owned = report(series, words::trim, nullptr, series->head(), 0);
  int32_t h = head_of(series), len = blen(series);
  if (h < len) {
    Cell* c = cells(series);
    int32_t out = h;
    for (int32_t i = h; i < len; i++)
      if (!c[i].is(T_NONE)) c[out++] = c[i];
    buf(series)->used = static_cast<uint32_t>(out) * CELL;
    if (series->is(T_HASH) && series->w3) hash_table::rebuild_index(series->w3, static_cast<uint32_t>(out));
  }
  if (owned) report(series, words::trimmed, nullptr, series->head(), 0);
  return series;
}

Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types) {
  Root src(*value);
  series::copy(src, target, part, false, nullptr);
  if (!deep && !types) return target;
  if (src->is(T_HASH)) target->set_type(T_BLOCK);
  if (!deep) {
    copy_nested(target, 0, blen(target), 1, false, types);
    return target;
  }
  if (cycle_stack::holds(src->node())) no_cycle();
  cycle_stack::enter(src->node());
  CycleGuard guard;
  if (types) {
    copy_nested(target, 0, blen(target), 1, true, types);
  } else {
    for (int32_t i = 0; i < blen(target); i++)
      if (is_series_type(cells(target)[i].type())) copy_cell_at(target, i, true, nullptr);
  }
  return target;
}

// ---------------------------------------------------------------- registration

void init() {
  collector::register_global_cell(&g_scratch);
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_APPEND, static_cast<InsertFn>(insert))
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_FIND, static_cast<FindFn>(block::find))
      .set(A_INSERT, static_cast<InsertFn>(insert))
      .set(A_PUT, static_cast<PutFn>(put))
      .set(A_SELECT, static_cast<SelectFn>(block::select))
      .set(A_SORT, static_cast<SortFn>(block::sort))
      .set(A_SWAP, static_cast<SwapFn>(swap))
      .set(A_TAKE, static_cast<TakeFn>(take))
      .set(A_TRIM, static_cast<TrimFn>(trim))
      .inherit_all();
  datatype::register_type(T_BLOCK, T_SERIES, "block!", a);
}

}  // namespace vyn::block

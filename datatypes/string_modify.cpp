// string! modifying actions: append, insert, change, swap, take, trim and
// the set operations.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/string_internal.h"
#include "runtime/symbol.h"
#include "datatypes/dispatch.h"
#include "datatypes/series.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/system.h"
#include "runtime/unicode.h"
#include "runtime/case_folding.h"
#include "datatypes/word.h"
#include "datatypes/ownership.h"

namespace vyn::string {

using memory::buffer;
using detail::View;
using detail::view_of;

namespace {

// ---------------------------------------------------------------- text of a value

bool is_text_value(uint8_t t) { return t == T_CHAR || t == T_SYMBOL || is_any_string(t); }

// The text that a char!, string-family or symbol! value adds: its
// characters from the head, a tag! between "<" and ">".
struct Text {
  bool is_char = false;
  int32_t cp = 0;
  bool tag = false;
  Cell* cell = nullptr;  // stable; its characters from the head
  int32_t len = 0;       // characters of the text (without a tag's brackets)
  uint32_t unit = 1;     // the unit the text needs
  bool snapped = false;  // the text was copied out (it shares the target's buffer)
  std::vector<uint8_t> snapshot;

  int32_t full() const { return is_char ? 1 : len + (tag ? 2 : 0); }
};

void text_of_value(Cell* value, Root& holder, Text& t) {
  if (value->is(T_CHAR)) {
    t.is_char = true;
    t.cp = value->i2();
    t.len = 1;
    t.unit = detail::append_unit_for(t.cp);
    return;
  }
  t.cell = detail::text_of(value, holder);
  t.tag = value->is(T_TAG);
  View v = view_of(t.cell);
  t.len = v.length - v.head;
  t.unit = v.unit;
}

// An edit that moves the target's characters would move the text too when
// both share a buffer: the text added is the one from before the change.
void snapshot_if_shared(Text& t, Node target) {
  if (t.is_char || t.cell->node() != target) return;
  View v = view_of(t.cell);
  const uint8_t* p = buffer(t.cell->node())->data() + static_cast<size_t>(v.head) * v.unit;
  t.snapshot.assign(p, p + static_cast<size_t>(t.len) * v.unit);
  t.unit = v.unit;
  t.snapped = true;
}

// Writes the first n characters of the text ("<" text ">" for a tag) at
// dst, in unit du (at least the text's unit). Allocates nothing.
void write_text(uint8_t* dst, uint32_t du, const Text& t, int32_t n) {
  if (n <= 0) return;
  if (t.is_char) {
    detail::store_char(dst, du, t.cp);
    return;
  }
  const uint8_t* src;
  uint32_t su;
  if (t.snapped) {
    src = t.snapshot.data();
    su = t.unit;
  } else {
    View v = view_of(t.cell);
    src = buffer(t.cell->node())->data() + static_cast<size_t>(v.head) * v.unit;
    su = v.unit;
  }
  int32_t k = 0;
  if (t.tag) {
    detail::store_char(dst, du, '<');
    dst += du;
    k = 1;
  }
  int32_t body = std::min(t.len, n - k);
  if (body > 0) {
    if (su == du) {
      std::memmove(dst, src, static_cast<size_t>(body) * du);
    } else {
      for (int32_t i = 0; i < body; i++)
        detail::store_char(dst + static_cast<size_t>(i) * du, du, get_char(src + static_cast<size_t>(i) * su, su));
    }
    dst += static_cast<size_t>(body) * du;
    k += body;
  }
  if (t.tag && k < n) detail::store_char(dst, du, '>');
}

// ---------------------------------------------------------------- formed values

bool is_block_like(uint8_t t) { return t == T_BLOCK || t == T_PAREN || t == T_HASH; }

// Forms `value` at the target's tail and answers the characters added. A
// block, paren or hash adds its values one by one; the budget (part, none
// when negative) counts values, or with /only characters (each value
// formed within what is left, the excess cut off).
int32_t form_at_tail(Cell* series, Cell* value, int32_t part, bool only) {
  int32_t start = rs_abs_length(series);
  if (part < 0 && !is_block_like(value->type())) {
    actions::form(value, series, nullptr, actions::NO_LIMIT);
    return rs_abs_length(series) - start;
  }
  int64_t budget = part < 0 ? actions::NO_LIMIT : part;
  auto form_one = [&](Cell* v, bool limited) {
    int32_t before = rs_abs_length(series);
    int32_t limit = limited ? static_cast<int32_t>(budget) : actions::NO_LIMIT;
    actions::form(v, series, nullptr, limit);
    int32_t produced = rs_abs_length(series) - before;
    if (limited && produced > limit) {
      rs_truncate(series->node(), before + limit);
      produced = limit;
    }
    return produced;
  };
  if (is_block_like(value->type())) {
    Root item;
    for (int32_t i = std::max(value->head(), 0); budget > 0; i++) {
      SeriesBuffer* b = buffer(value->node());
      if (i >= static_cast<int32_t>(b->used / 16)) break;
      item.cell = b->cells()[i];
      if (only) {
        budget -= form_one(item, true);
      } else {
        // Counted by values: what each adds need not be measured.
        actions::form(item, series, nullptr, actions::NO_LIMIT);
        budget -= 1;
      }
    }
  } else {
    form_one(value, only);
  }
  return rs_abs_length(series) - start;
}

// Repeats the formed run at the tail dup times; on failure the target is
// cut back to its old length before the error goes on.
void repeat_formed(Cell* series, int32_t len0, int32_t count, int32_t dup) {
  if (dup <= 1) return;
  try {
    uint64_t total = detail::checked_chars(static_cast<uint64_t>(count) * static_cast<uint64_t>(dup) + len0);
    SeriesBuffer* b = detail::ensure_room(series->node(), 1, total);
    detail::repeat_tail(b, b->unit(), count, dup);
  } catch (const Unwind&) {
    rs_truncate(series->node(), len0);
    throw;
  }
}

inline void report(const Cell* series, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  detail::report_change(series, word.w2, value, index, part);
}

}  // namespace

// ---------------------------------------------------------------- append, insert, change

namespace {

// The common append of a text of the same unit, once, to a series that no
// object owns and that has room: a plain copy. Answers false to leave the
// case to the general path.
[[gnu::always_inline]] inline bool append_plain(Cell* series, const Cell* value) {
  uint8_t vt = value->type();
  SeriesBuffer* tb = buffer(series->node());
  if (vt == T_CHAR) {
    // A character that fits the unit the string has.
    int32_t cp = value->i2();
    uint32_t tf = tb->flags;
    uint32_t u = tf & SB_UNIT_BITS;
    if ((tf & SB_OWNED) || !((0x16u >> u) & 1) || detail::append_unit_for(cp) > u ||
        tb->used + u > tb->size)
      return false;
    detail::store_char(tb->tail(), u, cp);
    tb->used += u;
    series->set_head(0);
    return true;
  }
  if (!is_any_string(vt) || vt == T_TAG || (tb->flags & SB_OWNED)) return false;
  if (!detail::copy_same_width(tb, value, -1)) return false;
  series->set_head(0);
  return true;
}

// Everything else (kept out of line, so the plain case pays for no more
// than it uses).
[[gnu::noinline]] Cell* append_general(Cell* series, Cell* value, int32_t part, bool only, int32_t dup,
                                       bool report_it);

}  // namespace

Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool report_it) {
  if (part < 0 && dup <= 1 && append_plain(series, value)) return series;
  return append_general(series, value, part, only, dup, report_it);
}

// The dispatchers pass insert's slot an append-mode flag of false; string!
// has one function for each, and both report to the owner.
Cell* detail::append_slot(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool) {
  if (part < 0 && dup <= 1 && append_plain(series, value)) return series;
  return append_general(series, value, part, only, dup, true);
}

Cell* detail::insert_slot(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool) {
  return insert(series, value, part, only, dup, true);
}

namespace {

// A text of narrower units than the string's, once, into the room the
// string has: widened as it is copied (the two never share a buffer).
// Answers false to leave the case to the rest of the general path.
bool append_widening(Cell* series, const Cell* value) {
  SeriesBuffer* tb = buffer(series->node());
  SeriesBuffer* vb = buffer(value->node());
  uint32_t tu = tb->flags & SB_UNIT_BITS, su = vb->flags & SB_UNIT_BITS;
  if (!((0x16u >> tu) & 1) || !((0x16u >> su) & 1) || su >= tu) return false;
  int32_t len = static_cast<int32_t>(vb->length());
  int32_t head = value->head() < 0 ? 0 : value->head();
  if (head >= len) return false;
  uint32_t count = static_cast<uint32_t>(len - head);
  if (static_cast<uint64_t>(tb->used) + static_cast<uint64_t>(count) * tu > tb->size) return false;
  const uint8_t* src = vb->data() + static_cast<size_t>(head) * su;
  uint8_t* dst = tb->tail();
  for (uint32_t i = 0; i < count; i++) detail::store_char(dst + i * tu, tu, get_char(src + i * su, su));
  tb->used += count * tu;
  series->set_head(0);
  return true;
}

Cell* append_general(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool report_it) {
  uint8_t vt = value->type();
  if (part < 0 && dup <= 1 && !(buffer(series->node())->flags & SB_OWNED)) {
    if (!is_text_value(vt)) {
      if (!is_block_like(vt)) {
        // One value formed at the tail, with no owner to tell: nothing to
        // count or repeat.
        int32_t len0 = rs_abs_length(series);
        actions::form(value, series, nullptr, actions::NO_LIMIT);
        if (rs_abs_length(series) != len0) series->set_head(0);
        return series;
      }
    } else if (is_any_string(vt) && vt != T_TAG && append_widening(series, value)) {
      return series;
    }
  }
  int32_t len0 = rs_abs_length(series);
  bool owned = report_it && detail::report_change(series, words::append.w2, value, len0, part);
  if (dup < 1) dup = 1;
  if (is_text_value(value->type())) {
    Root holder;
    Text t;
    text_of_value(value, holder, t);
    int32_t count = t.full();
    if (part >= 0 && part < count) count = part;
    if (count <= 0) return series;
    uint64_t total = detail::checked_chars(static_cast<uint64_t>(count) * static_cast<uint64_t>(dup) + len0);
    SeriesBuffer* b = detail::ensure_room(series->node(), t.unit, total);
    uint32_t u = b->unit();
    write_text(b->tail(), u, t, count);
    b->used += static_cast<uint32_t>(count) * u;
    detail::repeat_tail(b, u, count, dup);
  } else {
    int32_t count = form_at_tail(series, value, part, only);
    if (count == 0) return series;
    repeat_formed(series, len0, count, dup);
  }
  if (owned) report(series, words::appended, value, len0, part < 0 ? 1 : part);
  series->set_head(0);
  return series;
}

}  // namespace

namespace {

// One text of the string's unit, or a character that fits that unit, put
// at the head (clamped to the tail) of a string no object owns and that has
// room: the rest moves up and the text is copied in. A text on the
// string's own buffer and an empty one are left to the general path
// (answering false).
bool insert_plain(Cell* series, const Cell* value) {
  SeriesBuffer* tb = buffer(series->node());
  uint32_t tf = tb->flags;
  uint32_t u = tf & SB_UNIT_BITS;
  if ((tf & SB_OWNED) || !((0x16u >> u) & 1)) return false;
  uint32_t shift = tb->shift();
  int32_t h = series->head();
  uint32_t len = tb->used >> shift;
  uint32_t head = h < 0 ? 0 : (static_cast<uint32_t>(h) > len ? len : static_cast<uint32_t>(h));
  uint8_t one[4];
  const uint8_t* src;
  uint32_t count;
  uint8_t vt = value->type();
  if (vt == T_CHAR) {
    int32_t cp = value->i2();
    if (detail::append_unit_for(cp) > u) return false;
    detail::store_char(one, u, cp);
    src = one;
    count = 1;
  } else {
    if (!is_any_string(vt) || vt == T_TAG || value->node() == series->node()) return false;
    SeriesBuffer* vb = buffer(value->node());
    if ((vb->flags ^ tf) & SB_WIDTH_MASK) return false;
    int32_t vh = value->head();
    uint32_t from = vh < 0 ? 0 : static_cast<uint32_t>(vh);
    uint32_t vlen = vb->used >> shift;
    if (from >= vlen) return false;
    count = vlen - from;
    src = vb->data() + (static_cast<size_t>(from) << shift);
  }
  uint32_t bytes = count << shift;
  if (static_cast<uint64_t>(tb->used) + bytes > tb->size) return false;
  uint8_t* at = tb->data() + (static_cast<size_t>(head) << shift);
  std::memmove(at + bytes, at, tb->used - (static_cast<size_t>(head) << shift));
  series::copy_short(at, src, bytes);
  tb->used += bytes;
  series->set_head(static_cast<int32_t>(head + count));
  return true;
}

}  // namespace

Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool report_it) {
  if (part < 0 && dup <= 1 && insert_plain(series, value)) return series;
  int32_t len0 = rs_abs_length(series);
  int32_t head = std::clamp(series->head(), 0, len0);
  series->set_head(head);
  bool owned = report_it && detail::report_change(series, words::insert.w2, value, head, part);
  if (dup < 1) dup = 1;
  int32_t part_or_1 = part < 0 ? 1 : part;
  if (head >= len0) {
    append(series, value, part, only, dup, false);
    if (owned) report(series, words::inserted, value, head, part_or_1);
    series->set_head(rs_abs_length(series));
    return series;
  }
  int64_t ins;
  if (is_text_value(value->type())) {
    Root holder;
    Text t;
    text_of_value(value, holder, t);
    int32_t count = t.full();
    if (part >= 1 && part < count) count = part;
    ins = static_cast<int64_t>(count) * dup;
    uint64_t total = detail::checked_chars(static_cast<uint64_t>(ins) + len0);
    snapshot_if_shared(t, series->node());
    SeriesBuffer* b = detail::ensure_room(series->node(), t.unit, total);
    uint32_t u = b->unit();
    uint8_t* at = b->data() + static_cast<size_t>(head) * u;
    std::memmove(at + static_cast<size_t>(ins) * u, at, static_cast<size_t>(len0 - head) * u);
    write_text(at, u, t, count);
    detail::fill_by_doubling(at, static_cast<uint64_t>(count) * u, static_cast<uint64_t>(ins) * u);
    b->used = static_cast<uint32_t>(total * u);
  } else {
    // Formed at the tail, then exchanged with the characters after the head.
    int32_t count = form_at_tail(series, value, part, only);
    repeat_formed(series, len0, count, dup);
    ins = static_cast<int64_t>(count) * dup;
    SeriesBuffer* b = buffer(series->node());
    uint32_t u = b->unit();
    uint8_t* at = b->data() + static_cast<size_t>(head) * u;
    int32_t rest = (len0 - head) * static_cast<int32_t>(u);
    swap_parts(at, rest, at + rest, static_cast<int32_t>(ins * u), 0);
  }
  if (owned) report(series, words::inserted, value, head, part_or_1);
  series->set_head(static_cast<int32_t>(std::min<int64_t>(head + ins, rs_abs_length(series))));
  return series;
}

Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  int32_t len0 = rs_abs_length(series);
  int32_t head = std::clamp(series->head(), 0, len0);
  series->set_head(head);
  if (dup < 1) dup = 1;
  int64_t avail = len0 - head;
  int64_t told;
  if (part >= 0) {
    told = std::min<int64_t>(part, avail);
  } else {
    int64_t values = 1;
    if (is_block_like(value->type())) {
      SeriesBuffer* vb = buffer(value->node());
      values = std::max<int64_t>(0, static_cast<int64_t>(vb->used / 16) - std::max(value->head(), 0));
    }
    told = std::min<int64_t>(values * dup, avail);
  }
  bool owned = detail::report_change(series, words::change.w2, nullptr, head, static_cast<int32_t>(told));

  if (head >= len0) {
    append(series, value, -1, only, dup, false);
    int32_t len1 = rs_abs_length(series);
    if (owned) report(series, words::changed, nullptr, head, len1 - len0);
    series->set_head(len1);
    return series;
  }
  int64_t ins, removed, len1;
  if (is_text_value(value->type())) {
    Root holder;
    Text t;
    text_of_value(value, holder, t);
    int32_t count = t.full();
    ins = static_cast<int64_t>(count) * dup;
    removed = part >= 0 ? std::min<int64_t>(part, avail) : std::min(ins, avail);
    detail::checked_chars(static_cast<uint64_t>(ins) + len0);
    len1 = len0 + ins - removed;
    snapshot_if_shared(t, series->node());
    SeriesBuffer* b = detail::ensure_room(series->node(), t.unit, static_cast<uint64_t>(std::max<int64_t>(len1, len0)));
    uint32_t u = b->unit();
    uint8_t* at = b->data() + static_cast<size_t>(head) * u;
    std::memmove(at + static_cast<size_t>(ins) * u, at + static_cast<size_t>(removed) * u,
                 static_cast<size_t>(avail - removed) * u);
    write_text(at, u, t, count);
    detail::fill_by_doubling(at, static_cast<uint64_t>(count) * u, static_cast<uint64_t>(ins) * u);
    b->used = static_cast<uint32_t>(len1 * u);
  } else {
    int32_t count = form_at_tail(series, value, -1, only);
    repeat_formed(series, len0, count, dup);
    ins = static_cast<int64_t>(count) * dup;
    removed = part >= 0 ? std::min<int64_t>(part, avail) : std::min(ins, avail);
    len1 = len0 + ins - removed;
    SeriesBuffer* b = buffer(series->node());
    uint32_t u = b->unit();
    uint8_t* at = b->data() + static_cast<size_t>(head) * u;
    // head | removed | rest | new  ->  head | new | removed | rest  ->  head | new | rest
    int32_t old_part = static_cast<int32_t>(avail * u);
    swap_parts(at, old_part, at + old_part, static_cast<int32_t>(ins * u), 0);
    std::memmove(at + static_cast<size_t>(ins) * u, at + static_cast<size_t>(ins + removed) * u,
                 static_cast<size_t>(avail - removed) * u);
    b->used = static_cast<uint32_t>(len1 * u);
  }
  if (owned) report(series, words::changed, nullptr, head, static_cast<int32_t>(ins));
  series->set_head(static_cast<int32_t>(std::min<int64_t>(head + ins, len1)));
  return series;
}

// ---------------------------------------------------------------- swap, take

Cell* swap(Cell* a, Cell* b) {
  if (!is_any_string(b->type()) && !b->is(T_BINARY)) fire(err::script_invalid_arg, b);
  View va = view_of(a), vb = view_of(b);
  if (va.head >= va.length || vb.head >= vb.length) return a;
  int32_t ca = rs_abs_at(a, va.head), cb = rs_abs_at(b, vb.head);
  // A byte series holds bytes only: a character that does not fit in one
  // is refused before anything changes.
  if ((a->is(T_BINARY) && static_cast<uint32_t>(cb) > 0xFF) ||
      (b->is(T_BINARY) && static_cast<uint32_t>(ca) > 0xFF))
    fire(err::script_invalid_arg, b);
  bool owned_a = detail::report_change(a, words::swap.w2, nullptr, va.head, 1);
  bool owned_b = detail::report_change(b, words::swap.w2, nullptr, vb.head, 1);
  poke_char(a->node(), va.head, cb);
  poke_char(b->node(), vb.head, ca);
  if (owned_a) report(a, words::swaped, nullptr, va.head, 1);
  if (owned_b) report(b, words::swaped, nullptr, vb.head, 1);
  return a;
}

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
  auto core = reinterpret_cast<TakeFn>(datatype::slot(T_SERIES, A_TAKE));
  if (!core) fire(err::internal_not_done);
  uint8_t st = series->type();
  uint32_t vector_type = series->w3;
  Cell* r = core(series, part, deep, last);
  if (part || !r || !is_series_type(r->type()) || !r->node()) return r;
  SeriesBuffer* b = buffer(r->node());
  uint32_t u = b->unit();
  if (u == 0 || b->used != u) return r;
  detail::box_element(r, st, vector_type, b->data(), u);
  return r;
}

// ---------------------------------------------------------------- trim

namespace {

// White space of the line and head/tail trims.
inline bool space_w(int32_t c) {
  if (c >= 0x01 && c <= 0x20) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Blanks inside lines: white space without the line breaks and other
// control characters.
inline bool blank_b(int32_t c) {
  if (c == 0x20 || c == 0x09) return true;
  return c > 0x20 && space_w(c);
}

struct Chars {
  uint8_t* data;
  uint32_t unit;
  int32_t get(int32_t i) const { return get_char(data + static_cast<size_t>(i) * unit, unit); }
  void put(int32_t i, int32_t c) const { detail::store_char(data + static_cast<size_t>(i) * unit, unit, c); }
};

Chars chars_of(Cell* s) {
  SeriesBuffer* b = buffer(s->node());
  return Chars{b->data(), unit_of(b)};
}

}  // namespace

Cell* trim_with(Cell* series, Cell* with) {
  bool small[256] = {};
  std::vector<int32_t> large;
  auto add = [&](int32_t c) {
    if (static_cast<uint32_t>(c) < 256) small[c] = true;
    else large.push_back(c);
  };
  if (!with) {
    for (int32_t c : {0x09, 0x0A, 0x0D, 0x20}) add(c);
  } else if (with->is(T_INTEGER) || with->is(T_CHAR)) {
    add(with->i2());
  } else if (is_any_string(with->type()) || with->is(T_BINARY)) {
    View w = view_of(with);
    if (w.head >= w.length) return series;
    const uint8_t* p = buffer(with->node())->data();
    for (int32_t i = w.head; i < w.length; i++) add(get_char(p + static_cast<size_t>(i) * w.unit, w.unit));
    std::sort(large.begin(), large.end());
  } else {
    fire(err::script_invalid_arg, with);
  }
  View v = view_of(series);
  Chars s = chars_of(series);
  int32_t w = v.head;
  for (int32_t r = v.head; r < v.length; r++) {
    int32_t c = s.get(r);
    bool drop = static_cast<uint32_t>(c) < 256 ? small[c] : std::binary_search(large.begin(), large.end(), c);
    if (!drop) s.put(w++, c);
  }
  buffer(series->node())->used = static_cast<uint32_t>(w) * s.unit;
  return series;
}

Cell* trim_lines(Cell* series) {
  View v = view_of(series);
  Chars s = chars_of(series);
  int32_t w = v.head;
  bool text = false, gap = false;
  for (int32_t r = v.head; r < v.length; r++) {
    int32_t c = s.get(r);
    if (space_w(c)) {
      gap = text;
      continue;
    }
    if (gap) s.put(w++, ' ');
    gap = false;
    s.put(w++, c);
    text = true;
  }
  buffer(series->node())->used = static_cast<uint32_t>(w) * s.unit;
  return series;
}

Cell* trim_head_tail(Cell* series, bool head, bool tail) {
  View v = view_of(series);
  Chars s = chars_of(series);
  int32_t from = v.head, end = v.length;
  if (head || !tail)
    while (from < end && space_w(s.get(from))) from++;
  bool line_feed = false;
  if (tail || !head) {
    while (end > from && space_w(s.get(end - 1))) {
      if (s.get(end - 1) == '\n') line_feed = true;
      end--;
    }
  }
  int32_t w = v.head;
  if (head || tail) {
    std::memmove(s.data + static_cast<size_t>(w) * s.unit, s.data + static_cast<size_t>(from) * s.unit,
                 static_cast<size_t>(end - from) * s.unit);
    w += end - from;
  } else {
    // Blanks at the start of a line and right before a line feed go.
    bool line_start = false;
    int32_t blanks_from = -1;  // where the current run of written blanks began
    for (int32_t r = from; r < end; r++) {
      int32_t c = s.get(r);
      if (c == '\n') {
        if (blanks_from >= 0) w = blanks_from;
        blanks_from = -1;
        s.put(w++, c);
        line_start = true;
      } else if (blank_b(c)) {
        if (line_start) continue;
        if (blanks_from < 0) blanks_from = w;
        s.put(w++, c);
      } else {
        line_start = false;
        blanks_from = -1;
        s.put(w++, c);
      }
    }
    if (line_feed) s.put(w++, '\n');
  }
  buffer(series->node())->used = static_cast<uint32_t>(w) * s.unit;
  return series;
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  bool by_set = all || with;
  if (auto_ && !by_set) fire(err::internal_not_done);  // before the owner hears of a change
  int32_t at = view_of(series).head;
  bool owned = detail::report_change(series, words::trim.w2, nullptr, at, 0);
  if (by_set)
    trim_with(series, with);
  else if (lines)
    trim_lines(series);
  else
    trim_head_tail(series, head, tail);
  if (owned) report(series, words::trimmed, nullptr, at, 0);
  return series;
}

// ---------------------------------------------------------------- set operations

namespace {

// A set of code points: a bitmap for the first plane, a hash set above.
class CodeSet {
 public:
  CodeSet() : bits_(1024, 0) {}
  void add(int32_t c) {
    if (static_cast<uint32_t>(c) < 65536) bits_[static_cast<uint32_t>(c) >> 6] |= 1ull << (c & 63);
    else rest_.insert(c);
  }
  bool has(int32_t c) const {
    if (static_cast<uint32_t>(c) < 65536) return (bits_[static_cast<uint32_t>(c) >> 6] >> (c & 63)) & 1;
    return rest_.count(c) != 0;
  }

 private:
  std::vector<uint64_t> bits_;
  std::unordered_set<int32_t> rest_;
};

}  // namespace

Cell* set_op(bool case_, Cell* skip, int32_t operation) {
  constexpr int32_t UNIQUE = 8, UNION = 9, INTERSECT = 10, EXCLUDE = 11, DIFFERENCE = 12;
  int32_t size = 1;
  if (skip) {
    if (!skip->is(T_INTEGER) || skip->i2() < 1) {
      Cell w = detail::refinement_word(refs::skip);
      fire(err::script_invalid_refine_arg, &w, skip);
    }
    size = skip->i2();
  }
  Cell* a = stack::arguments;
  Cell* b = operation == UNIQUE ? nullptr : stack::arguments + 1;
  rs_length(a);  // heads past the tails move back
  if (b) rs_length(b);

  const int32_t* table = detail::fold_table();
  auto key = [&](int32_t c) { return case_ ? c : detail::fold_with(table, c); };

  // Characters at the record starts of a series, from its head.
  auto starts_of = [&](Cell* s) {
    CodeSet set;
    View v = view_of(s);
    Chars c = chars_of(s);
    for (int64_t i = v.head; i < v.length; i += size) set.add(key(c.get(static_cast<int32_t>(i))));
    return set;
  };

  std::vector<int32_t> out;
  CodeSet seen;  // keys at the record starts of the result
  uint32_t unit = view_of(a).unit;
  if (b) unit = std::max(unit, view_of(b).unit);

  auto pass = [&](Cell* from, Cell* other) {
    bool test = operation == INTERSECT || operation == EXCLUDE || operation == DIFFERENCE;
    CodeSet others;
    if (test) others = starts_of(other);
    View v = view_of(from);
    Chars c = chars_of(from);
    for (int64_t i = v.head; i < v.length; i += size) {
      int32_t k = key(c.get(static_cast<int32_t>(i)));
      if (test && (operation == INTERSECT) != others.has(k)) continue;
      if (seen.has(k)) continue;
      int64_t end = std::min<int64_t>(i + size, v.length);
      for (int64_t j = i; j < end; j++) {
        int32_t ch = c.get(static_cast<int32_t>(j));
        if (out.size() % static_cast<size_t>(size) == 0) seen.add(key(ch));
        out.push_back(ch);
      }
    }
  };
  pass(a, b);
  if (operation == UNION || operation == DIFFERENCE) pass(b, a);

  Root result;
  make_at_unit(result, static_cast<uint32_t>(out.size()), unit);
  SeriesBuffer* rb = buffer(result->node());
  for (size_t i = 0; i < out.size(); i++) detail::store_char(rb->data() + i * unit, unit, out[i]);
  rb->used = static_cast<uint32_t>(out.size() * unit);

  a = stack::arguments;
  a->w1 = 0;
  a->w2 = result->node();
  a->w3 = 0;
  stack::top = stack::arguments + 1;
  return a;
}

Cell* set_operation(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip, int32_t operation) {
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  stack::open_native_frame(&w);
  stack::push(set1);
  if (operation != 8) stack::push(set2);
  set_op(case_, skip, operation);
  *out = *stack::arguments;
  stack::unwind_drop();
  return out;
}

namespace {

inline uint32_t case_unit_for(int32_t cp) { return cp > 0xFFFF ? 4 : (cp > 0xFF ? 2 : 1); }

// Maps the characters [i, end) of a buffer of T-sized units in place, up to
// the first whose new form does not fit in T; answers its index, or end.
// The buffer must not move meanwhile (nothing here allocates).
template <typename T>
int32_t map_case_run(uint8_t* data, int32_t i, int32_t end, bool upper) {
  constexpr uint32_t fits = sizeof(T) == 1 ? 0xFFu : (sizeof(T) == 2 ? 0xFFFFu : 0xFFFFFFFFu);
  constexpr int32_t CHUNK = 16;
  const uint8_t first_letter = upper ? 'a' : 'A';
  while (i < end) {
    if constexpr (sizeof(T) == 1) {
      // Byte text goes a chunk at a time while it is ASCII: there only the
      // letters change, by 20h, in a loop the compiler can vectorise.
      if (end - i >= CHUNK) {
        uint8_t* p = data + i;
        uint8_t seen = 0;
        for (int32_t k = 0; k < CHUNK; k++) seen |= p[k];
        if (!(seen & 0x80)) {
          for (int32_t k = 0; k < CHUNK; k++)
            p[k] ^= static_cast<uint8_t>(p[k] - first_letter) < 26 ? 0x20 : 0;
          i += CHUNK;
          continue;
        }
      }
    }
    int32_t stop = std::min(end, i + CHUNK);
    for (; i < stop; i++) {
      T unit;
      std::memcpy(&unit, data + static_cast<size_t>(i) * sizeof(T), sizeof(T));
      int32_t cp = unit;
      int32_t m = case_folding::map_char(cp, upper);
      if (m == cp) continue;
      if (static_cast<uint32_t>(m) > fits) return i;
      unit = static_cast<T>(m);
      std::memcpy(data + static_cast<size_t>(i) * sizeof(T), &unit, sizeof(T));
    }
  }
  return end;
}

[[noreturn]] void bad_case_part(const Cell* part) {
  Cell word;
  word::make_at(symbol::make("part"), &word);
  fire(err::script_invalid_refine_arg, &word, part);
}

}  // namespace

Cell* change_case(Cell* base, int32_t part_index, bool upper) {
  Cell* arg = base;
  if (arg->is(T_CHAR)) {
    arg->w2 = static_cast<uint32_t>(case_folding::map_char(static_cast<int32_t>(arg->w2), upper));
    return arg;
  }
  SeriesBuffer* b = memory::buffer(arg->node());
  int32_t len = static_cast<int32_t>(b->length());
  if (arg->head() > len) arg->set_head(len);
  int32_t head = arg->head() < 0 ? 0 : arg->head();
  int32_t count = len - head;
  if (part_index >= 0) {
    const Cell* part = base + part_index;
    int32_t n;
    if (part->is(T_INTEGER)) {
      n = part->i2();
    } else if (part->type() == arg->type() && part->node() == arg->node()) {
      int64_t d = static_cast<int64_t>(part->head()) - head;
      n = d > count ? count : static_cast<int32_t>(d);
    } else {
      bad_case_part(part);
    }
    if (n < 0) n = 0;
    if (n < count) count = n;
  }
  int32_t end = head + count;
  int32_t i = head;
  while (i < end) {
    b = memory::buffer(arg->node());
    uint32_t unit = b->unit();
    switch (unit) {
      case 1: i = map_case_run<uint8_t>(b->data(), i, end, upper); break;
      case 2: i = map_case_run<uint16_t>(b->data(), i, end, upper); break;
      default: i = map_case_run<int32_t>(b->data(), i, end, upper); break;
    }
    if (i == end) break;
    // The character at i needs a wider unit. Widening keeps character
    // positions, so the walk goes on after it.
    int32_t m = case_folding::map_char(get_char(b->data() + static_cast<size_t>(i) * unit, unit), upper);
    uint32_t need = case_unit_for(m);
    b = need == 4 ? (unit == 1 ? unicode::widen_1_to_4(arg->node()) : unicode::widen_2_to_4(arg->node()))
                  : unicode::widen_1_to_2(arg->node());
    detail::store_char(b->data() + static_cast<size_t>(i) * need, need, m);
    i++;
  }
  // Only a text carrying the owner marker can have an owner: the others
  // skip the word's look-up too.
  if (memory::buffer(arg->node())->flags & SB_OWNED) {
    Cell none;
    make_none(&none);
    ownership::check(arg, symbol::make(upper ? "uppercase" : "lowercase"), &none, head, count);
  }
  return arg;
}


}  // namespace vyn::string

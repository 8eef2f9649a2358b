/*
 * Holds sets of datatypes as bits in a cell's three payload words, one bit per type id, and
 * builds, combines, compares and prints them; a second namespace prints cells of three integers.
 * Type lists enter through from_block and add_type, which look words up and then set one bit or
 * merge a whole set. The and, or and xor slots go through do_bitwise to set_operation. Counting,
 * printing and to_block walk the ids from 1 to LAST_ID instead of the raw words, because make_any
 * and complement also turn on bits outside that span.
 */
#include "datatypes/typeset.h"

#include <cstdio>
#include <cstring>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "datatypes/logic.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"

namespace vyn::typeset {

namespace {

// Ids that enumerations look at: 1 up to the last datatype the system has
// (event!, registered late by the text UI).
constexpr uint8_t LAST_ID = T_EVENT;

// The value of a word of a type list. An unbound word raises script no-value;
// the cell answered is valid until the next allocation.
const Cell* value_of_word(const Cell* w) {
  Cell word = *w;
  return context::get_checked(&word, word.w1);
}

void or_into(Cell* ts, const Cell* other) {
  ts->w1 |= other->w1;
  ts->w2 |= other->w2;
  ts->w3 |= other->w3;
}

// Characters held by a mold buffer.
int32_t chars_of(const Cell* buffer) { return static_cast<int32_t>(memory::buffer(buffer->node())->length()); }

// Every name is followed by a space, and the last space is then dropped or overwritten by the
// bracket, so the loop need not know which name is last. An empty set gives "make typeset! []", or
// nothing at all with only.
int32_t mold_body(Cell* value, Cell* buffer, bool only, Cell* arg, int32_t part) {
  // Works on a rooted copy because appending to the buffer may allocate.
  Root ts(*value);
  int32_t start = chars_of(buffer);
  if (!only) string::append_cstring(buffer, "make typeset! [");
  bool any = false;
  for (uint32_t id = 1; id <= LAST_ID; id++) {
    // A bit can be on for an id with no registered type; it has no name to print and is skipped.
    if (!has(ts, static_cast<uint8_t>(id)) || !datatype::entries[id].name) continue;
    // The budget is tested before a name and counts only when arg is given, so the text may
    // overshoot by part of a name. This exit leaves the bracket unwritten.
    if (arg && part - (chars_of(buffer) - start) <= 0) return part - (chars_of(buffer) - start);
    string::append_cstring(buffer, datatype::entries[id].name);
    string::append_char(buffer, ' ');
    any = true;
  }
  int32_t end = chars_of(buffer);
  if (only) {
    if (any) string::rs_truncate(buffer->node(), end - 1);
  } else if (any) {
    string::overwrite_char(buffer->node(), end - 1, ']');
  } else {
    string::append_char(buffer, ']');
  }
  return part - (chars_of(buffer) - start);
}

}  // namespace

Cell* make_any(Cell* out) {
  *out = Cell{T_TYPESET, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Within a byte the ids run from the high bit down: id 10 would be byte 1, mask 0x20. Everything
  // but unset! stays on.
  bytes(out)[T_UNSET >> 3] &= static_cast<uint8_t>(~(0x80u >> (T_UNSET & 7)));
  return out;
}

// Bits outside the walked ids are left out, so a complemented set is not counted too large.
int32_t count(const Cell* ts) {
  int32_t n = 0;
  for (uint32_t id = 1; id <= LAST_ID; id++)
    if (has(ts, static_cast<uint8_t>(id))) n++;
  return n;
}

Cell* push(const Cell* ts) {
  Cell copy = *ts;
  return stack::push(&copy);
}

Cell* make_in(Node block, uint32_t w1, uint32_t w2, uint32_t w3) {
  Cell* c = memory::alloc_tail_cell(block);
  *c = Cell{T_TYPESET, w1, w2, w3};
  return c;
}

Cell* make_any_in(Node block) { return make_any(memory::alloc_tail_cell(block)); }

Cell* from_block(const Cell* types, Cell* out) {
  // Nothing here allocates: reading the type list in place is safe.
  Cell ts;
  // The set is built in a local cell and stored at the end, so an invalid item leaves out
  // unchanged and out may even be the cell that holds the list.
  make_empty(&ts);
  SeriesBuffer* b = memory::buffer(types->node());
  int32_t len = static_cast<int32_t>(b->length());
  // A negative head starts at the first cell, and a head past the end gives an empty set.
  for (int32_t i = types->head() < 0 ? 0 : types->head(); i < len; i++) {
    const Cell* item = b->cells() + i;
    const Cell* v = item->is(T_WORD) ? value_of_word(item) : item;
    // The natives' specs name any-type! before library/boot.vyn has made
    // it: every type, by definition, whatever the word holds yet.
    if (v->is(T_UNSET) && symbol::resolve(item->w2) == symbol::resolve(sym::any_type)) {
      // make_any leaves unset! out, so its bit has to be added back here.
      Cell all;
      make_any(&all);
      set(&all, T_UNSET);
      or_into(&ts, &all);
      continue;
    }
    // Words in the list were already replaced by their values, so the word case means a word whose
    // value is itself a word; it counts as object!. A nested block adds no type.
    switch (v->type()) {
      case T_DATATYPE: set(&ts, static_cast<uint8_t>(v->w1)); break;
      case T_TYPESET: or_into(&ts, v); break;
      case T_WORD: set(&ts, T_OBJECT); break;
      case T_BLOCK: break;  // describes a function-typed argument
      default: {
        // The error shows the item as written in the list, not the value its word led to.
        Root bad(*item);
        fire(err::script_invalid_type_spec, bad);
      }
    }
  }
  *out = ts;
  return out;
}

// The set is finished before the tail cell is allocated, so a failing list leaves no half-made
// cell in the block.
Cell* from_block_in(Node block, const Cell* types) {
  Cell ts;
  from_block(types, &ts);
  Cell* c = memory::alloc_tail_cell(block);
  *c = ts;
  return c;
}

// Stricter than from_block: a nested block, or a word whose value is another word, is refused
// here.
void add_type(Cell* ts, const Cell* value) {
  const Cell* v = value->is(T_WORD) ? value_of_word(value) : value;
  switch (v->type()) {
    case T_TYPESET: or_into(ts, v); break;
    case T_DATATYPE: set(ts, static_cast<uint8_t>(v->w1)); break;
    default: {
      Root bad(*value);
      fire(err::script_invalid_arg, bad);
    }
  }
}

Cell* to_block(const Cell* ts, Cell* out) {
  // Copied first because out may be the same cell as ts and is about to become the block.
  Cell set_copy = *ts;
  Node n = memory::make_cells(4);
  make_series_cell(out, T_BLOCK, n);
  for (uint32_t id = 1; id <= LAST_ID; id++) {
    if (!has(&set_copy, static_cast<uint8_t>(id)) || !datatype::entries[id].name) continue;
    // The block receives the words naming the types, in order of id.
    Cell w = datatype::entries[id].word;
    *memory::alloc_tail_cell(out->node()) = w;
  }
  return out;
}

// Operations 5 and 9 give the union, 6 and 10 the intersection, 7 and 12 the types in exactly one
// of the sets, and 11 those of a that are not in b. Operation 8 returns before b is looked at, so
// b may be null there.
Cell* set_operation(Cell* out, Cell* a, Cell* b, int32_t operation) {
  if (operation == 8) return copy_cell(a, out);  // unique: nothing to merge
  Cell r;
  // A single datatype on the right is treated as a set of one.
  if (b && b->is(T_DATATYPE)) {
    make_empty(&r);
    set(&r, static_cast<uint8_t>(b->w1));
  } else if (b && b->is(T_TYPESET)) {
    r = *b;
  } else {
    Root bad;
    if (b) bad.cell = *b; else make_none(bad);
    fire(err::script_invalid_arg, bad);
  }
  // Both operands are copied before the result is stored, since do_bitwise passes the same cell as
  // a and out.
  Cell left = *a;
  Cell res{T_TYPESET, 0, 0, 0};
  switch (operation) {
    case 5: case 9: res.w1 = left.w1 | r.w1; res.w2 = left.w2 | r.w2; res.w3 = left.w3 | r.w3; break;
    case 6: case 10: res.w1 = left.w1 & r.w1; res.w2 = left.w2 & r.w2; res.w3 = left.w3 & r.w3; break;
    case 7: case 12: res.w1 = left.w1 ^ r.w1; res.w2 = left.w2 ^ r.w2; res.w3 = left.w3 ^ r.w3; break;
    case 11: res.w1 = left.w1 & ~r.w1; res.w2 = left.w2 & ~r.w2; res.w3 = left.w3 & ~r.w3; break;
    default: runtime_error(rterr::no_switch);
  }
  *out = res;
  return out;
}

// The result replaces the first argument of the frame.
void do_bitwise(int32_t op) {
  set_operation(stack::arguments, stack::arguments, op == 8 ? nullptr : stack::arguments + 1, op);
  stack::keep();
}

// A typeset is answered as the very cell given, not a copy. From a block a new set is pushed on
// the stack; proto is not written, and a paren is refused.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_TYPESET)) return given;
  if (!given->is(T_BLOCK)) {
    Root dt;
    make_datatype(dt, T_TYPESET);
    fire(err::script_bad_to_arg, dt, given);
  }
  Cell* out = stack::push_cell();
  make_empty(out);
  // add_type allocates nothing: the block's cells can be read in place.
  SeriesBuffer* b = memory::buffer(given->node());
  int32_t len = static_cast<int32_t>(b->length());
  for (int32_t i = given->head() < 0 ? 0 : given->head(); i < len; i++) add_type(out, b->cells() + i);
  return out;
}

// Forming passes false for only, so the text keeps its "make typeset! [" wrapper; mold lets the
// caller leave it out.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return mold_body(value, buffer, false, arg, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return mold_body(value, buffer, only, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_TYPESET)) return -2;
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SAME: case C_FIND:
      // Equality compares the raw words and answers 0 or 1 with no ordering. Bits without a named
      // type count too, so two sets that print alike can still differ.
      return (a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3) ? 0 : 1;
    // Sorting looks at the number of types alone, so different sets of the same size tie.
    case C_SORT: case C_CASE_SORT: {
      int32_t ca = count(a), cb = count(b);
      return ca < cb ? -1 : ca > cb ? 1 : 0;
    }
    default:
      return -2;
  }
}

// All 96 bits are flipped, those of unused ids included. The result is pushed as a new cell and
// value keeps its bits.
Cell* complement(Cell* value) {
  Cell c{T_TYPESET, ~value->w1, ~value->w2, ~value->w3};
  return stack::push(&c);
}

void and_t() { do_bitwise(6); }
void or_t() { do_bitwise(5); }
void xor_t() { do_bitwise(7); }

// Answers whether the datatype is in the set, not a position, and ignores the refinements. The
// cell returned is a shared constant with its const cast away, so callers must not write to it.
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
           Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match) {
  if (!value->is(T_DATATYPE)) fire(err::script_invalid_arg, value);
  bool in = has(series, static_cast<uint8_t>(value->w1));
  return const_cast<Cell*>(in ? &logic::true_value : &logic::false_value);
}

void init() {
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_AND_T, static_cast<FrameFn>(and_t))
      .set(A_COMPLEMENT, static_cast<UnaryFn>(complement))
      .set(A_OR_T, static_cast<FrameFn>(or_t))
      .set(A_XOR_T, static_cast<FrameFn>(xor_t))
      .set(A_FIND, static_cast<FindFn>(find));
  datatype::register_type(T_TYPESET, 0, "typeset!", a);
}

}  // namespace vyn::typeset

namespace vyn::triple {

// The integers are stored as raw 32-bit patterns and cast back when printed, so negative numbers
// survive.
Cell* push(int32_t a, int32_t b, int32_t c) {
  Cell t{T_TRIPLE, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
  return stack::push(&t);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  // Three numbers of at most 11 characters and the fixed text make 50 characters, so 64 leaves
  // room and n is the true length.
  char text[64];
  int n = std::snprintf(text, sizeof text, "make triple! [%d %d %d]", static_cast<int32_t>(value->w1),
                        static_cast<int32_t>(value->w2), static_cast<int32_t>(value->w3));
  string::append_cstring(buffer, text);
  return part - n;
}

// The refinements are ignored: even with only, the full constructor text is written.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

void init() {
  ActionSlots a;
  a.set(A_FORM, static_cast<FormFn>(form)).set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_TRIPLE, 0, "triple!", a);
}

}  // namespace vyn::triple

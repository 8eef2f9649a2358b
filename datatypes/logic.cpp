// unset!, none! and logic!, and the truth tests every conditional uses.
#include "datatypes/logic.h"

#include <cstring>

#include "datatypes/error.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/memory.h"
#include "runtime/collector.h"
#include "runtime/random.h"

namespace vyn {

namespace {

// Appends the whole text even when it is longer than the remaining limit, and answers what is left
// of that limit. The answer can go negative: "false" with a part of 3 gives -2, so a caller that
// limits its output has to test for values below 1, not just for 0.
int32_t append_text(Cell* buffer, const char* text, int32_t part) {
  string::append_cstring(buffer, text);
  return part - static_cast<int32_t>(std::strlen(text));
}

// The comparison codes under which two values of these types are comparable.
bool comparable_op(int32_t op) {
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SORT: case C_CASE_SORT: case C_SAME:
    case C_FIND:
      return true;
    default:
      // Any other code makes the compare functions answer -2, their mark for values that cannot be
      // compared.
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// unset!

namespace unset {

const Cell value{T_UNSET, 0, 0, 0};

// A push takes a new cell at the stack top, while box overwrites the first cell of the current
// frame, so whatever argument was there is lost.
Cell* push() { return make_unset(stack::push_cell()); }
Cell* box() { return make_unset(stack::arguments); }
Cell* make_in(Node block) { return make_unset(memory::alloc_tail_cell(block)); }

// Neither the prototype nor the given value is read: there is only one unset value, so every
// conversion yields it.
Cell* make(Cell* proto, Cell* given, int32_t type) { return push(); }

// An unset value forms as no text at all, so the limit comes back unchanged; only mold writes
// something for it.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { return part; }

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return append_text(buffer, all ? "#(unset)" : "unset", part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_UNSET) || !comparable_op(op)) return -2;
  // Two unset values have nothing that could differ, so they are equal under every code accepted
  // above.
  return 0;
}

void init() {
  ActionSlots s;
  s.set(A_MAKE, make).set(A_TO, make).set(A_FORM, form).set(A_MOLD, mold).set(A_COMPARE, compare);
  datatype::register_type(T_UNSET, 0, "unset!", s);
}

}  // namespace unset

// ---------------------------------------------------------------------------
// none!

namespace none {

const Cell value{T_NONE, 0, 0, 0};

Cell* push() { return make_none(stack::push_cell()); }
Cell* box() { return make_none(stack::arguments); }
Cell* make_in(Node block) { return make_none(memory::alloc_tail_cell(block)); }

Cell* make(Cell* proto, Cell* given, int32_t type) { return push(); }

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "none", part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return append_text(buffer, all ? "#(none)" : "none", part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_NONE) || !comparable_op(op)) return -2;
  return 0;
}

// These actions let none stand where a series is expected. Their arguments are ignored, and the
// answer replaces the first cell of the frame instead of being pushed.
Cell* clear(Cell* series) { return box(); }
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
           Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match) {
  return box();
}
Cell* remove(Cell* series, Cell* part, Cell* key) { return box(); }
Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
             Cell* with, Cell* skip, bool last, bool reverse) {
  return box();
}
Cell* take(Cell* series, Cell* part, bool deep, bool last) { return box(); }
int32_t length_q(Cell* series) { return -1; }

void init() {
  ActionSlots s;
  s.set(A_MAKE, make).set(A_TO, make).set(A_FORM, form).set(A_MOLD, mold).set(A_COMPARE, compare);
  s.set(A_CLEAR, clear).set(A_FIND, find).set(A_REMOVE, remove).set(A_SELECT, select).set(A_TAKE, take);
  s.set(A_LENGTH_Q, length_q);
  datatype::register_type(T_NONE, 0, "none!", s);
}

}  // namespace none

// ---------------------------------------------------------------------------
// logic!

namespace logic {

const Cell true_value{T_LOGIC, 1, 0, 0};
const Cell false_value{T_LOGIC, 0, 0, 0};

Cell* push(bool b) { return make_logic(stack::push_cell(), b); }
Cell* box(bool b) { return make_logic(stack::arguments, b); }
Cell* make_in(Node block, bool b) { return make_logic(memory::alloc_tail_cell(block), b); }

bool true_q(const Cell* v) { return is_truthy(v); }

bool checked_true_q(const Cell* v) {
  // This has to come before the truth test, which counts unset as true.
  if (v->is(T_UNSET)) fire(err::script_no_return);
  return is_truthy(v);
}

bool value_true_q(const Cell* v, bool check, const Cell* arg) {
  if (check && v->is(T_UNSET)) fire(err::script_no_value, arg);
  return is_truthy(v);
}

bool top_true_q() {
  // With nothing pushed, top equals arguments and top - 1 would lie below the frame, so the result
  // slot is read instead.
  const Cell* v = stack::top == stack::arguments ? stack::arguments : stack::top - 1;
  return is_truthy(v);
}

// An unset result counts as true here, so the answer is false and no error is raised.
bool result_false_q() { return !is_truthy(stack::arguments); }

bool result_true_checked_q() { return checked_true_q(stack::arguments); }

Cell* to(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_LOGIC)) return given;
  // Only none becomes false, so an integer 0 converts to true here although make turns it into
  // false. The answer points at a shared constant: callers must copy it and never write through
  // the pointer.
  return const_cast<Cell*>(given->is(T_NONE) ? &false_value : &true_value);
}

Cell* make(Cell* proto, Cell* given, int32_t type) {
  switch (given->type()) {
    case T_INTEGER:
      // Zero is the one false integer; -1 gives true.
      return const_cast<Cell*>(given->i2() != 0 ? &true_value : &false_value);
    case T_FLOAT: case T_PERCENT:
      return const_cast<Cell*>(given->f() != 0.0 ? &true_value : &false_value);  // NaN is true
    default:
      // Types without a numeric rule follow the plain conversion, so none gives false and a
      // string, even an empty one, gives true.
      return to(proto, given, type);
  }
}

// Works in place on the given cell. Seeding uses the logic's own payload as the seed and turns the
// cell into unset; a draw overwrites the payload, so the value passed in has no influence on the
// outcome. A draw of 0x3FFFFFFF still gives false and 0x40000000 is the first to give true.
Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    rng::seed(value->w1);
    return make_unset(value);
  }
  // One generator serves both draws until a secure source is wired in.
  value->w1 = rng::rand() > 0x3FFFFFFF ? 1u : 0u;
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, value->w1 ? "true" : "false", part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // With all set, the #(...) form keeps the value distinct from the bare words true and false.
  if (all) return append_text(buffer, value->w1 ? "#(true)" : "#(false)", part);
  return append_text(buffer, value->w1 ? "true" : "false", part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_LOGIC) || !comparable_op(op)) return -2;
  // Both payloads are reduced to 0 or 1 first, so any nonzero payload counts as the same true.
  // False orders before true: false against true gives 0 - 1 = -1, and true against false gives 1.
  return static_cast<int32_t>(a->w1 != 0) - static_cast<int32_t>(b->w1 != 0);
}

Cell* complement(Cell* value) {
  // Changes the given cell itself, so it must not be handed one of the shared constants.
  value->w1 = value->w1 ? 0u : 1u;
  return value;
}

namespace {

enum Op { OP_OR = 5, OP_AND = 6, OP_XOR = 7 };

// Shared body of the three operators. The operands are the first two cells of the frame, and the
// result overwrites the first, which is also the result slot.
void bitwise(Op op) {
  Cell* a = stack::arguments;
  Cell* b = stack::arguments + 1;
  if (!b->is(T_LOGIC)) {
    // The error's arguments are held in roots because building one may allocate while the others
    // are waiting. Index 1 names the second argument, the one with the wrong type.
    Root call, dt, argw;
    stack::get_call(call);
    make_datatype(dt, b->type());
    error::argument_word(1, argw);
    fire(err::script_expect_arg, call, dt, argw);
  }
  bool x = a->w1 != 0, y = b->w1 != 0;
  // Whatever is neither and nor or is taken as xor, which for two truth values is simply
  // inequality: true with true gives false.
  bool r = op == OP_AND ? (x && y) : op == OP_OR ? (x || y) : (x != y);
  // Only the payload changes; the header stays as it was, so the cell is still a logic!.
  a->w1 = r ? 1u : 0u;
}

}  // namespace

void and_t() { bitwise(OP_AND); }
void or_t() { bitwise(OP_OR); }
void xor_t() { bitwise(OP_XOR); }

void init() {
  // Unlike unset! and none!, make and to have separate functions here, because they disagree on
  // zero.
  ActionSlots s;
  s.set(A_MAKE, make).set(A_RANDOM, random).set(A_TO, to).set(A_FORM, form).set(A_MOLD, mold);
  s.set(A_COMPARE, compare).set(A_AND_T, and_t).set(A_COMPLEMENT, complement).set(A_OR_T, or_t);
  s.set(A_XOR_T, xor_t);
  datatype::register_type(T_LOGIC, 0, "logic!", s);
}

}  // namespace logic

}  // namespace vyn

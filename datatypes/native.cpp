/*
 * Implements the callable values that share one cell layout: natives and actions called through a
 * table index, and infix values made from an existing callable. A script's make goes through
 * make_builtin, which checks the block, the index and the table entry, and ends in native::push,
 * which builds the argument context without checks. op::make instead copies the callable's cell
 * and moves its type higher in the header, so reflection, molding and spec_context recover that
 * source type before they interpret w1 or w3.
 */
#include "datatypes/native.h"

#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/function.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn {

namespace {

// `length` must be the character count of `text`, as it is not measured here. The whole text is
// written even when `part` is smaller, so the budget returned can be negative.
int32_t append_text(Cell* buffer, const char* text, int32_t length, int32_t part) {
  string::append_cstring(buffer, text);
  return part - length;
}

// The spec block of a callable as a block! at head 0.
Cell spec_block(const Cell* v) { return Cell{T_BLOCK, 0, v->w2, 0}; }

// Cells from the head to the tail.
int32_t block_length(const Cell* blk) {
  // A head beyond the tail counts as empty: 2 cells with the head at 5 give -3, answered as 0.
  int32_t n = static_cast<int32_t>(memory::buffer(blk->node())->length()) - blk->head();
  return n < 0 ? 0 : n;
}

bool comparable_op(int32_t op) {
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SORT: case C_CASE_SORT: case C_SAME:
    case C_FIND:
      return true;
    default:
      return false;
  }
}

// Answers -2 when the types differ or the operation is an ordering such as less-than. Otherwise w1
// alone decides, so indexes 3 and 7 give -1, and two natives with one index are equal whatever
// their specs.
int32_t compare_w1(const Cell* a, const Cell* b, uint8_t type, int32_t op) {
  if (!b->is(type) || !comparable_op(op)) return -2;
  int32_t x = static_cast<int32_t>(a->w1), y = static_cast<int32_t>(b->w1);
  return x < y ? -1 : x > y ? 1 : 0;
}

// make native! / make action!: [spec-block index].
Cell* make_builtin(uint8_t type, Cell* spec_block) {
  // The type is tested first because the head and node are meaningful only for a block. Exactly
  // two cells must remain from the head on.
  if (!spec_block->is(T_BLOCK) || spec_block->head() < 0 || block_length(spec_block) != 2) fire_bad_make_arg(type, spec_block);
  Cell* items = memory::cells(spec_block->node()) + spec_block->head();
  if (!items[0].is(T_BLOCK) || !items[1].is(T_INTEGER)) fire_bad_make_arg(type, spec_block);
  int32_t index = items[1].i2();
  // The range is checked before entry_present is asked, so the hook receives only 1 to `room`;
  // native index 121 is refused here, since the table has room for 120.
  int32_t room = type == T_NATIVE ? static_cast<int32_t>(native::TABLE_ROOM) : ACTION_COUNT;
  if (index < 1 || index > room) fire_bad_make_arg(type, spec_block);
  // An index with no entry behind it would only fail when called; refuse it now.
  if (!native::entry_present || !native::entry_present(type, index)) fire_bad_make_arg(type, spec_block);
  // The spec cell is copied out of the block's buffer because push allocates, after which `items`
  // may no longer be valid.
  Root s(items[0]);
  return native::push(type, s, index, false);
}

}  // namespace

// ------------------------------------------------------------------ native!

namespace native {

// While this is null, make refuses every index. push does not consult it.
bool (*entry_present)(uint8_t type, int32_t index) = nullptr;


Cell* push(uint8_t type, const Cell* spec_block, int32_t index, bool boot) {
  Root sp(*spec_block);
  NodeRoot ctx(context::from_arguments(sp, true, false, CTX_FUNCTION));
  NodeRoot extra(memory::make_unset_cells(EXTRA_CELLS));
  // The buffer is fetched after both allocations, as an allocation may move it; the nodes stay
  // rooted meanwhile.
  SeriesBuffer* b = memory::buffer(extra);
  b->set_length(EXTRA_CELLS);
  b->cells()[0] = *context::cell_of(ctx);
  if (!boot) make_none(b->cells() + 1);
  Cell v{type, static_cast<uint32_t>(index), sp->node(), extra};
  return stack::push(&v);
}

Node spec_context(const Cell* v) {
  uint8_t src = v->is(T_OP) ? op::source_type(v) : v->type();
  // These callables hold their context node in w1. For a native! or action! w1 is a table index,
  // so the context has to be found through its key words.
  if (src == T_FUNCTION || src == T_ROUTINE) return v->w1;
  // The node itself is not kept in the block (a collection may renumber
  // it); the key words of its symbol table are bound to it and carry it.
  Node keys = context::words_of_cell(memory::cells(v->w3));
  SeriesBuffer* b = memory::buffer(keys);
  return b->length() ? b->cells()->w1 : 0;
}

Cell* make(Cell* proto, Cell* given, int32_t type) { return make_builtin(T_NATIVE, given); }

Cell* reflect(Cell* value, int32_t field) {
  // Both sides of each test are resolved to canonical symbols, so a case variant of a field name
  // matches too.
  uint32_t f = symbol::resolve(static_cast<uint32_t>(field));
  if (f == symbol::resolve(sym::spec)) {
    Cell s = spec_block(value);
    return stack::push(&s);
  }
  // The body of a native! or action! is its table index as an integer!: action 12 answers 12. A
  // function! or routine!, reached here through an op!, answers the body cell from its extra
  // block.
  if (f == symbol::resolve(sym::body)) {
    uint8_t src = value->is(T_OP) ? op::source_type(value) : value->type();
    if (src == T_FUNCTION || src == T_ROUTINE) {
      function::body_handed_out(value);
      Cell body = memory::cells(value->w3)[function::X_BODY];
      return stack::push(&body);
    }
    Cell n;
    make_integer(&n, static_cast<int32_t>(value->w1));
    return stack::push(&n);
  }
  fire(err::internal_not_done);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "?native?", 8, part);
}

int32_t mold_builtin(const char* opening, Cell* value, Cell* buffer, bool all, bool flat, Cell* arg,
                     int32_t part, int32_t indent) {
  // The spec is rooted because writing to the buffer and molding can allocate. It is molded with
  // its own brackets inside the opening one, and the table index is not written.
  Root spec_cell(spec_block(value));
  // Both openings are 14 characters long, so a budget of 100 leaves 86 for the spec.
  part = append_text(buffer, opening, 14, part);
  part = actions::mold(spec_cell, buffer, false, all, flat, arg, part, indent);
  string::append_char(buffer, ']');
  return part - 1;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return mold_builtin("make native! [", value, buffer, all, flat, arg, part, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) { return compare_w1(a, b, T_NATIVE, op); }

void init() {
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_REFLECT, static_cast<ReflectFn>(reflect))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_NATIVE, 0, "native!", a);
}

}  // namespace native

// ------------------------------------------------------------------ action!

namespace action {

Cell* make(Cell* proto, Cell* given, int32_t type) { return make_builtin(T_ACTION, given); }

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "?action?", 8, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return native::mold_builtin("make action! [", value, buffer, all, flat, arg, part, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) { return compare_w1(a, b, T_ACTION, op); }

void init() {
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .inherit(A_REFLECT)
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_ACTION, T_NATIVE, "action!", a);
}

}  // namespace action

// ------------------------------------------------------------------ op!

namespace op {

// Counts arguments until a refinement or set-word ends the scan. [a [integer!] b /local c] passes:
// the type block is skipped and the count is 2 at /local. [a b c] fails with 3, and [a b /only]
// fails because only /local and /extern are accepted.
bool spec_ok(Node spec_block) {
  SeriesBuffer* b = memory::buffer(spec_block);
  int32_t args = 0;
  for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++) {
    switch (c->type()) {
      case T_WORD:
        args++;
        break;
      case T_LIT_WORD: case T_GET_WORD:
        // The left operand is always evaluated: it cannot be quoted.
        if (args == 0) return false;
        args++;
        break;
      case T_REFINEMENT: {
        uint32_t s = symbol::resolve(c->w2);
        if (s != symbol::resolve(sym::local) && s != symbol::resolve(sym::extern_)) return false;
        return args == 2;
      }
      case T_SET_WORD:
        return args == 2;
      default:
        break;
    }
  }
  return args == 2;
}

Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t src = given->type();
  if (src != T_NATIVE && src != T_ACTION && src != T_FUNCTION && src != T_ROUTINE) {
    Root dt;
    make_datatype(dt, src);
    fire(err::script_invalid_type, dt);
  }
  if (!spec_ok(given->w2)) fire(err::script_bad_op_spec);
  Cell* out = stack::push(given);
  // The copy is stored before the header is rewritten, so it keeps the source's own type and
  // flags.
  if (src == T_FUNCTION || src == T_ROUTINE) memory::cells(out->w3)[function::X_OP_BACK] = *out;
  // A compiled function's op calls its compiled body too, and a routine's
  // op calls it by the cell interface when the routine has it: the marks
  // ride above the source type, where the call's header is read from.
  const uint32_t marks =
      function::FLAG_COMPILED | (src == T_ROUTINE ? routine::FLAG_CELL_INTERFACE : 0u);
  // For a native! source, 21 moves to bits 16-23 and 23 fills bits 0-7, giving 0x150017. Source
  // flags other than the marks are dropped.
  out->header = ((static_cast<uint32_t>(src) | (given->header & marks)) << SOURCE_SHIFT) | T_OP;
  return out;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "?op?", 4, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  Root v(*value);
  Root spec_cell(spec_block(value));
  // Only a function! source is written as func with spec and body; the others give the spec in
  // brackets.
  bool is_func = source_type(value) == T_FUNCTION;
  part = append_text(buffer, "make op! ", 9, part);
  part = is_func ? append_text(buffer, "func ", 5, part) : append_text(buffer, "[", 1, part);
  Cell anon{T_WORD, 0, sym::anon_frame, 0xFFFFFFFFu};
  stack::open_native_frame(&anon);
  part = actions::mold(spec_cell, buffer, false, all, flat, arg, part, indent);
  stack::close_frame();
  if (!is_func) {
    string::append_char(buffer, ']');
    return part - 1;
  }
  // Read through the rooted copy, since molding the spec may have allocated. A body that is not a
  // block is left out.
  Root body(memory::cells(v->w3)[function::X_BODY]);
  if (body->is(T_BLOCK)) part = actions::mold(body, buffer, false, all, flat, arg, part, indent);
  return part;
}

int32_t compare(Cell* a, Cell* b, int32_t op) { return compare_w1(a, b, T_OP, op); }

void init() {
  ActionSlots a;
  // The inherited reflect handles an op! by looking at its source type.
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .inherit(A_REFLECT)
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_OP, T_NATIVE, "op!", a);
}

}  // namespace op

}  // namespace vyn

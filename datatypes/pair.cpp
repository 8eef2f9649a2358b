// pair!: the integer two-dimensional value. Arithmetic whose result leaves
// the 32-bit integers, or has a fraction, is redone as point2D! arithmetic,
// so a pair never wraps silently. Every action works in the argument cells
// of the current frame and allocates nothing but error values (and one
// lexer scan for `to pair!` of a string).
#include "datatypes/pair.h"

#include <cmath>
#include <cstdio>

#include "datatypes/eval_hooks.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/point.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace vyn::pair {

namespace {


// The operand is copied into a Root before raising: building the error allocates, and the operand
// may be a local cell, such as the result round hands to truncated.
[[noreturn]] void fire_copy(uint16_t code, const Cell* arg) {
  Root a(*arg);
  fire(code, a);
}


[[noreturn]] void fire_call_type(uint16_t code, uint8_t type) {
  Root call, dt;
  stack::get_call(call);
  make_datatype(dt, type);
  fire(code, call, dt);
}

// A float truncated toward zero, refused (script invalid-arg with the
// operand) when it has no int32 value rather than left to the processor.
int32_t truncated(double d, const Cell* operand) {
  // Truncation comes before the range test, so 2147483647.9 becomes 2147483647 and passes, while
  // 2147483648.0 is refused. The test is written as a negation because NaN fails both comparisons
  // and so is refused too; the cast below is then always defined.
  double t = std::trunc(d);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) fire_copy(err::script_invalid_arg, operand);
  return static_cast<int32_t>(t);
}

// The pair arithmetic of two coordinate pairs through the integer kernel;
// false (the left cell untouched) when either result needs a float.
bool integer_math(Cell* left, int32_t rx, int32_t ry, int32_t op) {
  Cell scratch;
  // The kernel reports through scratch: if its type is no longer integer!, the result did not fit,
  // and the int32 it returned must be ignored.
  make_integer(&scratch, 0);
  int32_t x = integer::do_math_op(x_of(left), rx, op, &scratch);
  if (!scratch.is(T_INTEGER)) return false;
  int32_t y = integer::do_math_op(y_of(left), ry, op, &scratch);
  if (!scratch.is(T_INTEGER)) return false;
  // Stored only once both results are known to be integers. Writing x earlier would leave do_math
  // a half-changed left operand for its retry on points.
  make_at(left, x, y);
  return true;
}

}  // namespace

// The coordinates arrive by value, so a caller may pass ones read from c itself, as reverse does
// when it swaps them in place.
Cell* make_at(Cell* c, int32_t x, int32_t y) {
  c->set_type(T_PAIR);
  c->w1 = 0;
  c->w2 = static_cast<uint32_t>(x);
  c->w3 = static_cast<uint32_t>(y);
  return c;
}

// The pair goes to the tail of the block's buffer, whatever head index the block cell carries.
Cell* make_in(Cell* block, int32_t x, int32_t y) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y);
}

Cell* push(int32_t x, int32_t y) {
  Cell* c = stack::push_cell();
  // The whole header is assigned first, so that no flag bits from an earlier use of the stack slot
  // remain.
  c->header = T_PAIR;
  return make_at(c, x, y);
}

// Any cell that is not an integer! is read as a float, so the caller must have checked the type
// first, as the block branch of make does.
int32_t number_arg(const Cell* c) {
  if (c->is(T_INTEGER)) return c->i2();
  return truncated(c->f(), c);
}

// Converts argument n of the current frame in place. The argument must still be a pair!, as its
// coordinates are read without a check.
void to_point2D(int32_t n) {
  Cell* c = stack::arguments + n;
  point2D::make_at(c, static_cast<float>(x_of(c)), static_cast<float>(y_of(c)));
}

// ---------------------------------------------------------------- shared path helpers

int32_t coordinate_index(const Cell* element, int32_t count) {
  int32_t i = 0;
  if (element->is(T_INTEGER)) {
    i = element->i2();
  } else if (element->is(T_WORD) || element->is(T_LIT_WORD) || element->is(T_GET_WORD)) {
    uint32_t s = symbol::resolve(element->w2);
    // Both sides are resolved before comparing, so spellings that share a resolved symbol match.
    // The word z gives 3, which the count test below turns into 0 for a pair, since its callers
    // here pass a count of 2.
    i = s == symbol::resolve(sym::x) ? 1 : s == symbol::resolve(sym::y) ? 2 : s == symbol::resolve(sym::z) ? 3 : 0;
  }
  return i >= 1 && i <= count ? i : 0;
}

// A null path is reported as none. Does not return, which eval_path relies on when it goes on with
// a valid index.
void fire_invalid_path(const Cell* path, const Cell* element) {
  Root p, el(*element);
  if (path) p.cell = *path;
  else make_none(p);
  fire(err::script_invalid_path, p, el);
}

// A coordinate was changed inside a value held by owner. An object gets its on-change* call with
// the value before and after; a block goes through the ownership check, which reports only if the
// block is recorded as owned. For other owners nothing happens.
void report_set(Cell* owner, Cell* field, Cell* old_value, Cell* new_value, Cell* value, int32_t index) {
  if (!owner) return;
  if (owner->is(T_OBJECT)) {
    if (field) object::fire_on_change(owner, field, old_value, new_value);
  } else if (is_any_block(owner->type())) {
    ownership::check(owner, words::set_path.w2, value, index, 1);
  }
}

// ---------------------------------------------------------------- arithmetic

void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  int32_t rx, ry;
  switch (right->type()) {
    case T_PAIR:
      rx = x_of(right);
      ry = y_of(right);
      break;
    case T_INTEGER:
      // A single number applies to both coordinates.
      rx = ry = right->i2();
      break;
    case T_POINT2D:
      to_point2D(0);
      point2D::do_math(op);
      return;
    case T_FLOAT: case T_PERCENT: {
      double f = right->f();
      if (op == integer::OP_MULTIPLY || op == integer::OP_DIVIDE) {
        // Multiplying refuses NaN and the infinities, but dividing refuses only NaN: an infinite
        // divisor is accepted and brings each coordinate to zero.
        if (op == integer::OP_MULTIPLY ? !std::isfinite(f) : std::isnan(f))
          fire_copy(err::script_invalid_arg, right);
        double x = x_of(left), y = y_of(left);
        // The result is a point even when it is whole: 3x4 times 0.5 gives 1.5 and 2.0. The
        // operation runs in double and is narrowed to float at the end.
        if (op == integer::OP_MULTIPLY) point2D::make_at(left, static_cast<float>(x * f), static_cast<float>(y * f));
        else point2D::make_at(left, static_cast<float>(x / f), static_cast<float>(y / f));
        return;
      }
      if (!std::isfinite(f)) fire_copy(err::script_invalid_arg, right);
      // For the other operators the fraction of the operand is dropped first, so 3x4 plus 1.9 is
      // computed as 3x4 plus 1 and stays the pair 4x5.
      rx = ry = truncated(f, right);
      break;
    }
    default:
      fire_with_datatype(err::script_invalid_type, right->type());
  }
  if (integer_math(left, rx, ry, op)) return;
  // Out of the integers: the same operation on points, from the operands as
  // they stood.
  to_point2D(0);
  // The right cell is rebuilt from rx and ry, so a lone number becomes a point with two equal
  // coordinates, and a float takes part in its truncated form. For example, 2147483647x0 plus 1 is
  // redone here as a point sum.
  point2D::make_at(right, static_cast<float>(rx), static_cast<float>(ry));
  point2D::do_math(op);
}


// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t type) {
  int32_t x, y;
  switch (given->type()) {
    case T_INTEGER:
      x = y = given->i2();
      break;
    case T_FLOAT:
      x = y = truncated(given->f(), given);
      break;
    case T_BLOCK: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t head = given->head() < 0 ? 0 : given->head();
      int32_t len = static_cast<int32_t>(b->length());
      const Cell* v = b->cells() + head;
      // The length is tested first, so the two cells are looked at only when they exist. A head
      // past the tail gives a negative difference and is refused as well. Values after the second
      // are ignored.
      if (len - head < 2 || !(v[0].is(T_INTEGER) || v[0].is(T_FLOAT)) ||
          !(v[1].is(T_INTEGER) || v[1].is(T_FLOAT)))
        fire_copy(err::syntax_malconstruct, given);
      Cell cx = v[0], cy = v[1];
      x = number_arg(&cx);
      y = number_arg(&cy);
      break;
    }
    case T_POINT2D: {
      double px = point_coord(given, 0), py = point_coord(given, 1);
      if (!std::isfinite(px) || !std::isfinite(py)) fire_copy(err::script_invalid_arg, given);
      x = truncated(px, given);
      y = truncated(py, given);
      break;
    }
    case T_STRING: {
      // The hook may not be installed; a string then cannot be converted and raises the ordinary
      // conversion error.
      if (!eval_hooks::load_from_string) fire_bad_to_arg(T_PAIR, given);
      Root text(*given), loaded;
      eval_hooks::load_from_string(text, loaded);
      // The text must load as exactly one value, and that value must be a pair!: "1x2 3x4" is
      // refused.
      if (!loaded->is(T_BLOCK) || memory::buffer(loaded->node())->length() != 1) fire_bad_to_arg(T_PAIR, given);
      const Cell* v = memory::cells(loaded->node());
      if (!v->is(T_PAIR)) fire_bad_to_arg(T_PAIR, given);
      x = x_of(v);
      y = y_of(v);
      break;
    }
    case T_PAIR:
      x = x_of(given);
      y = y_of(given);
      break;
    default:
      fire_bad_to_arg(T_PAIR, given);
  }
  // The source has been read completely by now, so proto may be the same cell as given. Assigning
  // the whole header also clears any flags left in it.
  proto->header = T_PAIR;
  return make_at(proto, x, y);
}

Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    // Seeding folds both coordinates with xor, so 3x5 seeds with 6, and the answer is unset.
    rng::seed(static_cast<int32_t>(value->w2 ^ value->w3));
    return make_unset(value);
  }
  int32_t x = x_of(value), y = y_of(value);
  // A zero coordinate stays zero and draws nothing from the generator.
  return make_at(value, x ? rng::range(secure, x) : 0, y ? rng::range(secure, y) : 0);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  char text[2 * integer::FORM_SIGNED_SIZE];
  int32_t n = integer::form_signed(x_of(value), text);
  text[n++] = 'x';
  n += integer::form_signed(y_of(value), text + n);
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  // The text is appended whole even if it exceeds part; the answer is the budget left and may be
  // negative. For 10x-5 with a part of 20, five characters are written and 15 is returned.
  return part - n;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  int32_t i = coordinate_index(element, 2);
  if (!i) fire_invalid_path(path, element);
  if (!value) return make_integer(stack::push_cell(), i == 1 ? x_of(parent) : y_of(parent));
  if (!value->is(T_INTEGER)) fire_with_datatype(err::script_invalid_type, value->type());
  // The old value must be saved before the write below, because parent is changed in place and the
  // handler is given both states.
  Root old(*parent);
  (i == 1 ? parent->w2 : parent->w3) = value->w2;
  if (evt) report_set(gparent, p_item, old, parent, value, i);
  return value;
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (b->is(T_POINT2D)) {
    Cell p = *a;
    // The point is built in a local copy, so comparing leaves the pair operand unchanged.
    point2D::make_at(&p, static_cast<float>(x_of(a)), static_cast<float>(y_of(a)));
    return point2D::compare(&p, b, op);
  }
  // -2 tells the caller that the types cannot be compared; it is distinct from the three ordering
  // answers.
  if (!b->is(T_PAIR)) return -2;
  // x decides first and y only breaks ties, so 1x9 sorts before 2x0. Comparing rather than
  // subtracting avoids overflow.
  int32_t ax = x_of(a), bx = x_of(b);
  if (ax != bx) return ax < bx ? -1 : 1;
  int32_t ay = y_of(a), by = y_of(b);
  return ay == by ? 0 : (ay < by ? -1 : 1);
}

void absolute() {
  Cell* v = stack::arguments;
  make_at(v, integer::abs(x_of(v)), integer::abs(y_of(v)));
}

Cell* negate(Cell* value) {
  // Wraps: -2147483648 has no positive counterpart and stays as it is.
  return make_at(value, static_cast<int32_t>(0u - value->w2), static_cast<int32_t>(0u - value->w3));
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && scale->is(T_MONEY)) fire_call_type(err::script_not_related, T_MONEY);
  int32_t out[2];
  for (int32_t i = 0; i < 2; i++) {
    // A pair or point scale gives each coordinate its own scale.
    Cell s;
    // With a plain number as scale, both passes use the caller's cell. Otherwise s holds the
    // coordinate for this pass; for a point3D! only the first two are used.
    Cell* sp = scale;
    if (scale && scale->is(T_PAIR)) sp = make_integer(&s, i == 0 ? x_of(scale) : y_of(scale));
    else if (scale && (scale->is(T_POINT2D) || scale->is(T_POINT3D))) sp = make_float(&s, point_coord(scale, i));
    Cell c;
    make_integer(&c, i == 0 ? x_of(value) : y_of(value));
    Cell* r = integer::round(&c, sp, even, down, half_down, floor, ceiling, half_ceiling);
    // A float result, which a float scale can produce, is truncated back to an integer, or refused
    // when it is out of range.
    out[i] = r->is(T_INTEGER) ? r->i2() : truncated(r->f(), r);
  }
  // The value is written only after both passes: the second still reads its y, and an error there
  // leaves it unchanged.
  return make_at(value, out[0], out[1]);
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  if (index_cell->is(T_WORD) || index_cell->is(T_LIT_WORD) || index_cell->is(T_GET_WORD)) {
    // A word replaces the index passed in. One that names no coordinate of a pair, z included,
    // raises cannot-use, whereas a bad number raises out-of-range below.
    index = coordinate_index(index_cell, 2);
    if (!index) {
      Root w(*index_cell), p(*value);
      fire(err::script_cannot_use, w, p);
    }
  }
  if (index < 1 || index > 2) fire_copy(err::script_out_of_range, index_cell);
  return make_integer(value, index == 1 ? x_of(value) : y_of(value));
}

Cell* reverse(Cell* value, Cell* part, Cell* skip) { return make_at(value, y_of(value), x_of(value)); }

void init() {
  ActionSlots s;
  // make also serves the to action. Each operator slot instantiates math_slot with do_math and its
  // own operator code, so all of them share the one routine that works on the argument frame.
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_RANDOM, static_cast<RandomFn>(random))
      .set(A_TO, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_ABSOLUTE, static_cast<FrameFn>(absolute))
      .set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>)
      .set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>)
      .set(A_NEGATE, static_cast<UnaryFn>(negate))
      .set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>)
      .set(A_ROUND, static_cast<RoundFn>(round))
      .set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>)
      .set(A_AND_T, integer::math_slot<do_math, integer::OP_AND>)
      .set(A_OR_T, integer::math_slot<do_math, integer::OP_OR>)
      .set(A_XOR_T, integer::math_slot<do_math, integer::OP_XOR>)
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse));
  datatype::register_type(T_PAIR, 0, "pair!", s);
}

}  // namespace vyn::pair

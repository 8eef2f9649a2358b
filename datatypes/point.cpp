/*
 * Implements point2D! and point3D!, whose float32 coordinates sit directly in words 1 to 3 of the
 * cell. The work is done by helpers that take the coordinate count n, and the two namespaces at
 * the end are thin wrappers that fix n at 2 or 3 and register the actions. Arithmetic, rounding
 * and random values go through the float! routines one coordinate at a time and are narrowed back
 * to float32. Many actions overwrite the cell they receive, so results are gathered in local
 * arrays or old values saved before the cell changes.
 */
#include "datatypes/point.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/random.h"

#include "datatypes/eval_hooks.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"

namespace vyn {

namespace {

// The raw float32 bits as stored in a cell, sign in the top bit.
uint32_t bits_of(float f) { return point_word(f); }

// Ten units in the last place, with a coarser rule at the top of the range
// where the spacing of float32 values is enormous.
bool almost_equal32(float a, float b) {
  // NaN must be sorted out first, because the bit distances below would treat it as an ordinary
  // large number. The equality test after it also settles 0.0 against -0.0 and equal infinities.
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  uint32_t ba = bits_of(a), bb = bits_of(b);
  uint32_t ma = ba & 0x7FFFFFFFu, mb = bb & 0x7FFFFFFFu;
  // Entered when either magnitude is FLT_MAX (0x7F7FFFFF) or infinity (0x7F800000). Values of
  // opposite sign differ; otherwise the patterns may lie up to 0xFFFFF apart, so FLT_MAX and
  // infinity, 1 apart, count as equal.
  if (ma >= 0x7F7FFFFFu || mb >= 0x7F7FFFFFu) {
    if ((ba ^ bb) & 0x80000000u) return false;
    uint32_t d = ma > mb ? ma - mb : mb - ma;
    return d < 0x100000u;
  }
  // Map the bit patterns onto one monotonic integer line.
  int64_t ia = (ba & 0x80000000u) ? 0x80000000LL - static_cast<int64_t>(ba) : static_cast<int64_t>(ba);
  // Negative patterns grow with magnitude, so they are mirrored below zero: 0x80000001, the
  // smallest negative value, maps to -1, and 0x00000001 to 1. The two are then 2 apart, within the
  // limit of 10, although their signs differ. 64-bit arithmetic keeps the difference from
  // overflowing.
  int64_t ib = (bb & 0x80000000u) ? 0x80000000LL - static_cast<int64_t>(bb) : static_cast<int64_t>(bb);
  return std::llabs(ia - ib) <= 10;
}

// For the equality operators the result is 0 for a match and 1 for a mismatch; for the ordering
// ones it is -1, 0 or 1, decided by the first coordinate that differs. Thus (1, 9) sorts before
// (2, 0) on x alone.
int32_t compare_coords(const Cell* a, const Cell* b, int n, int32_t op) {
  switch (op) {
    case C_EQUAL:
    case C_NOT_EQUAL:
    case C_FIND:
      for (int i = 0; i < n; i++)
        if (!almost_equal32(point_coord(a, i), point_coord(b, i))) return 1;
      return 0;
    case C_STRICT_EQUAL:
      // Exact float comparison: no tolerance, 0.0 equals -0.0, and NaN doesn't equal itself.
      for (int i = 0; i < n; i++)
        if (!(point_coord(a, i) == point_coord(b, i))) return 1;
      return 0;
    case C_SAME:
      // Compares stored bits, so 0.0 and -0.0 differ here while identical NaN patterns match. Word
      // 3 counts only for three coordinates.
      return (a->w1 == b->w1 && a->w2 == b->w2 && (n < 3 || a->w3 == b->w3)) ? 0 : 1;
    default:
      for (int i = 0; i < n; i++) {
        // Subtracting in double keeps the result finite for finite coordinates, where 3e38 minus
        // -3e38 would overflow a float32.
        double d = static_cast<double>(point_coord(a, i)) - static_cast<double>(point_coord(b, i));
        // Reached for a NaN coordinate and for two infinities of the same sign; it ends the
        // comparison with 0 without looking at later coordinates.
        if (std::isnan(d)) return 0;
        // A difference beyond the float32 range is no near-zero difference
        // (and must not be narrowed).
        if (std::fabs(d) <= FLT_MAX && almost_equal32(static_cast<float>(d), 0.0f)) continue;
        return d < 0 ? -1 : 1;
      }
      return 0;
  }
}

// Builds the whole text before appending it. The budget isn't consulted, only reduced by the
// text's length, so the returned part may be negative.
int32_t form_coords(const Cell* value, int n, Cell* buffer, int32_t part) {
  std::string text = "(";
  for (int i = 0; i < n; i++) {
    if (i) text += ", ";
    float_text::print(static_cast<double>(point_coord(value, i)), float_text::mode_point, text);
  }
  text += ')';
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}


// ---------------------------------------------------------------- shared by both widths


[[noreturn]] void fire_copy(uint16_t code, const Cell* arg) {
  // Raises the error with a rooted copy of the argument, so the value being reported doesn't
  // depend on the cell it came from.
  Root a(*arg);
  fire(code, a);
}


// Index 0 is x, 1 is y, and anything else writes z, so callers must keep i below their coordinate
// count.
void set_coord(Cell* c, int i, float f) { (i == 0 ? c->w1 : i == 1 ? c->w2 : c->w3) = point_word(f); }

// Sets the type keeping the header flags, then n coordinates (z is 0 for a
// point2D!).
Cell* make_point(Cell* c, int n, const float* v) {
  c->set_type(n == 2 ? T_POINT2D : T_POINT3D);
  c->w1 = point_word(v[0]);
  c->w2 = point_word(v[1]);
  c->w3 = n == 3 ? point_word(v[2]) : 0;
  return c;
}

// Reads any cell that isn't an integer! as a float, so callers check the type first. Integers
// beyond 2^24 may be rounded: 16777217 becomes 16777216.
float number_arg(const Cell* c) {
  return c->is(T_INTEGER) ? static_cast<float>(c->i2()) : static_cast<float>(c->f());
}

// Serves both make and to. The coordinates are gathered in v before proto is written, so a
// conversion that fails leaves proto untouched. A single number fills all coordinates, and a pair
// or point2D! turned into a point3D! keeps the z of 0 set at the start.
Cell* make_points(Cell* proto, Cell* given, int n) {
  uint8_t type = n == 2 ? T_POINT2D : T_POINT3D;
  float v[3] = {0, 0, 0};
  switch (given->type()) {
    case T_INTEGER: case T_FLOAT:
      v[0] = v[1] = v[2] = number_arg(given);
      break;
    case T_BLOCK: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t head = given->head() < 0 ? 0 : given->head();
      // Counts from the block's head and accepts surplus elements: [1 2 3 4] positioned at the 2
      // has three left, enough for a point2D! of 2 and 3.
      if (static_cast<int32_t>(b->length()) - head < n) fire_copy(err::syntax_malconstruct, given);
      const Cell* e = b->cells() + head;
      for (int i = 0; i < n; i++) {
        if (!e[i].is(T_INTEGER) && !e[i].is(T_FLOAT)) fire_copy(err::syntax_malconstruct, given);
        v[i] = number_arg(e + i);
      }
      break;
    }
    case T_PAIR:
      v[0] = static_cast<float>(pair::x_of(given));
      v[1] = static_cast<float>(pair::y_of(given));
      break;
    case T_POINT2D:
      v[0] = point_coord(given, 0);
      v[1] = point_coord(given, 1);
      break;
    case T_POINT3D:
      // Dropping z silently is refused; a point3D! can't become a point2D!.
      if (n == 2) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      for (int i = 0; i < 3; i++) v[i] = point_coord(given, i);
      break;
    case T_STRING: {
      if (!eval_hooks::load_from_string) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      // Both the source and the loaded block are rooted, as loading creates new values. The result
      // must be a block with exactly one value, already of the wanted type, so text for a pair or
      // a lone number is refused.
      Root text(*given), loaded;
      eval_hooks::load_from_string(text, loaded);
      if (!loaded->is(T_BLOCK) || memory::buffer(loaded->node())->length() != 1) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      const Cell* p = memory::cells(loaded->node());
      if (!p->is(type)) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      for (int i = 0; i < n; i++) v[i] = point_coord(p, i);
      break;
    }
    default:
      fire_bad_to_arg(static_cast<uint8_t>(type), given);
  }
  // Clears the flags first, because make_point keeps the ones it finds.
  proto->header = type;
  return make_point(proto, n, v);
}

// The left cell must be a point with n coordinates; its type decides the result's. A right operand
// of the same type works coordinate by coordinate, a number is spread over them, so (1, 2) plus 3
// gives (4, 5). A pair is accepted for two coordinates only.
void do_math_points(int n, int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  uint8_t type = n == 2 ? T_POINT2D : T_POINT3D;
  float r[3];
  uint8_t rt = right->type();
  if (rt == type) {
    for (int i = 0; i < n; i++) r[i] = point_coord(right, i);
  } else if (rt == T_PAIR && n == 2) {
    r[0] = static_cast<float>(pair::x_of(right));
    r[1] = static_cast<float>(pair::y_of(right));
  } else if (rt == T_INTEGER) {
    r[0] = r[1] = r[2] = static_cast<float>(right->i2());
  } else if (rt == T_FLOAT || rt == T_PERCENT) {
    // A percent contributes its fraction, so 50% acts as 0.5.
    r[0] = r[1] = r[2] = static_cast<float>(right->f());
  } else {
    fire_with_datatype(err::script_invalid_type, rt);
  }
  float out[3];
  // float_::do_op refuses and, or and xor before anything is stored.
  for (int i = 0; i < n; i++)
    out[i] = static_cast<float>(float_::do_op(point_coord(left, i), r[i], op));
  // Stored after the loop has finished, so an operation that raises an error midway leaves the
  // left operand whole.
  make_point(left, n, out);
}

Cell* random_point(Cell* value, int n, bool seed, bool secure) {
  if (seed) {
    // Hashes 4 * n bytes, which leaves the unused word 3 of a point2D! out of the seed. The
    // value's cell is then turned into unset as the result.
    uint32_t words[3] = {value->w1, value->w2, value->w3};
    rng::seed(hashing::bytes(words, static_cast<uint32_t>(4 * n)));
    return make_unset(value);
  }
  for (int i = 0; i < n; i++) {
    float c = point_coord(value, i);
    // A zero coordinate stays zero and draws no random number; the others are passed to the float!
    // generator as their limit.
    if (c != 0.0f) set_coord(value, i, static_cast<float>(float_::random_double(c, secure)));
  }
  return value;
}

void absolute_point(int n) {
  Cell* v = stack::arguments;
  for (int i = 0; i < n; i++) set_coord(v, i, std::fabs(point_coord(v, i)));
}

Cell* negate_point(Cell* v, int n) {
  // Subtracting from 0.0f turns 0.0 into 0.0, where a unary minus would give -0.0, which the
  // C_SAME comparison tells apart.
  for (int i = 0; i < n; i++) set_coord(v, i, 0.0f - point_coord(v, i));
  return v;
}

// Rounds each coordinate through float_::round with its own scale. For a pair scale of 1x2, x gets
// 1.0 and y gets 2.0; a null scale is passed on as null.
Cell* round_point(Cell* value, int n, Cell* scale, bool even, bool down, bool half_down, bool floor,
                  bool ceiling, bool half_ceiling) {
  // Refused before any rounding, with the current call and the money! datatype as rooted error
  // arguments.
  if (scale && scale->is(T_MONEY)) {
    Root call, dt;
    stack::get_call(call);
    make_datatype(dt, T_MONEY);
    fire(err::script_not_related, call, dt);
  }
  float out[3];
  for (int i = 0; i < n; i++) {
    // A pair or point scale gives each coordinate its own scale; one
    // without that coordinate (z) leaves it as it is.
    Cell s;
    Cell* sp = scale;
    if (scale && (scale->is(T_POINT2D) || scale->is(T_POINT3D) || scale->is(T_PAIR))) {
      double d = 0.0;
      if (scale->is(T_PAIR)) d = i == 0 ? pair::x_of(scale) : i == 1 ? pair::y_of(scale) : 0.0;
      else if (i < (scale->is(T_POINT2D) ? 2 : 3)) d = point_coord(scale, i);
      // sp then points at the local s, which lives for this pass of the loop only; the caller's
      // scale cell isn't altered.
      sp = make_float(&s, d);
    } else if (scale && scale->is(T_INTEGER)) {
      // A float scale keeps the result a float whatever its size.
      sp = make_float(&s, scale->i2());
    }
    Cell c;
    make_float(&c, point_coord(value, i));
    Cell* r = float_::round(&c, sp, even, down, half_down, floor, ceiling, half_ceiling);
    // The rounded cell may come back as an integer!, so both representations are read.
    out[i] = r->is(T_INTEGER) ? static_cast<float>(r->i2()) : static_cast<float>(r->f());
  }
  return make_point(value, n, out);
}

// A null value means get: the coordinate is pushed as a float!. Otherwise the parent cell is
// changed in place and the assigned value is returned. The element is checked before the value, so
// a bad index is reported first.
Cell* eval_path_point(int n, Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent,
                      Cell* p_item, bool evt) {
  int32_t i = pair::coordinate_index(element, n);
  if (!i) pair::fire_invalid_path(path, element);
  if (!value) return make_float(stack::push_cell(), point_coord(parent, i - 1));
  // Accepts exactly the two types number_arg is meant to read here; a percent! is refused.
  if (!value->is(T_INTEGER) && !value->is(T_FLOAT)) fire_with_datatype(err::script_invalid_type, value->type());
  // Copied before the write, since report_set needs the previous point and the parent cell holds
  // the new one by then.
  Root old(*parent);
  set_coord(parent, i - 1, number_arg(value));
  if (evt) pair::report_set(gparent, p_item, old, parent, value, i);
  return value;
}

// Words are translated to an index here, while for other index cells the caller's index is used as
// given. The result replaces the point in its own cell.
Cell* pick_point(Cell* value, int n, int32_t index, Cell* index_cell) {
  if (index_cell->is(T_WORD) || index_cell->is(T_LIT_WORD) || index_cell->is(T_GET_WORD)) {
    index = pair::coordinate_index(index_cell, n);
    if (!index) {
      Root w(*index_cell), p(*value);
      fire(err::script_cannot_use, w, p);
    }
  }
  // Catches zero, negative and too large numbers; indexes are 1-based, so a point2D! takes 1 and
  // 2.
  if (index < 1 || index > n) fire_copy(err::script_out_of_range, index_cell);
  return make_float(value, point_coord(value, index - 1));
}

// Swaps the first and last coordinates. With three, y stays in place: (1, 2, 3) becomes (3, 2, 1).
Cell* reverse_point(Cell* value, int n) {
  float a = point_coord(value, 0), b = point_coord(value, n - 1);
  set_coord(value, 0, b);
  set_coord(value, n - 1, a);
  return value;
}

}  // namespace

namespace point2D {

Cell* make_at(Cell* c, float x, float y) {
  c->set_type(T_POINT2D);
  c->w1 = point_word(x);
  c->w2 = point_word(y);
  c->w3 = 0;
  return c;
}

Cell* make_in(Cell* block, float x, float y) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y);
}

Cell* push(float x, float y) {
  Cell* c = stack::push_cell();
  // Resets the header so that set_type in make_at has no earlier flags to keep.
  c->header = T_POINT2D;
  return make_at(c, x, y);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_coords(value, 2, buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_coords(value, 2, buffer, part);
}

// A pair on the right is converted into a local copy, leaving b unchanged. Other types return -2,
// which lies outside the -1 to 1 results of compare_coords.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  Cell other = *b;
  if (b->is(T_PAIR))
    make_at(&other, static_cast<float>(static_cast<int32_t>(b->w2)),
            static_cast<float>(static_cast<int32_t>(b->w3)));
  else if (!b->is(T_POINT2D))
    return -2;
  return compare_coords(a, &other, 2, op);
}

Cell* make(Cell* proto, Cell* given, int32_t type) { return make_points(proto, given, 2); }
void do_math(int32_t op) { do_math_points(2, op); }
Cell* random(Cell* value, bool seed, bool secure, bool only) { return random_point(value, 2, seed, secure); }
void absolute() { absolute_point(2); }
Cell* negate(Cell* value) { return negate_point(value, 2); }
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  return round_point(value, 2, scale, even, down, half_down, floor, ceiling, half_ceiling);
}
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  return eval_path_point(2, parent, element, value, path, gparent, p_item, evt);
}
Cell* pick(Cell* value, int32_t index, Cell* index_cell) { return pick_point(value, 2, index, index_cell); }
// The part and skip arguments have no effect; the whole point is reversed.
Cell* reverse(Cell* value, Cell* part, Cell* skip) { return reverse_point(value, 2); }

// make and to share one function, and math_slot ties each operator to do_math at compile time. No
// parent type is named, unlike percent! with float!, so an action to be supported has to be set in
// this list.
void init() {
  ActionSlots s;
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
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse));
  datatype::register_type(T_POINT2D, 0, "point2D!", s);
}

}  // namespace point2D

namespace point3D {

// Keeps the header flags, so a caller with a fresh cell resets the header first, as push does.
Cell* make_at(Cell* c, float x, float y, float z) {
  c->set_type(T_POINT3D);
  c->w1 = point_word(x);
  c->w2 = point_word(y);
  c->w3 = point_word(z);
  return c;
}

Cell* make_in(Cell* block, float x, float y, float z) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y, z);
}

Cell* push(float x, float y, float z) {
  Cell* c = stack::push_cell();
  c->header = T_POINT3D;
  return make_at(c, x, y, z);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_coords(value, 3, buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_coords(value, 3, buffer, part);
}

// Accepts just another point3D!; unlike the two-coordinate version, it doesn't convert pairs.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_POINT3D)) return -2;
  return compare_coords(a, b, 3, op);
}

Cell* make(Cell* proto, Cell* given, int32_t type) { return make_points(proto, given, 3); }
void do_math(int32_t op) { do_math_points(3, op); }
Cell* random(Cell* value, bool seed, bool secure, bool only) { return random_point(value, 3, seed, secure); }
void absolute() { absolute_point(3); }
Cell* negate(Cell* value) { return negate_point(value, 3); }
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  return round_point(value, 3, scale, even, down, half_down, floor, ceiling, half_ceiling);
}
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  return eval_path_point(3, parent, element, value, path, gparent, p_item, evt);
}
Cell* pick(Cell* value, int32_t index, Cell* index_cell) { return pick_point(value, 3, index, index_cell); }
Cell* reverse(Cell* value, Cell* part, Cell* skip) { return reverse_point(value, 3); }

// Mirrors the point2D! table with the three-coordinate wrappers, so an action added to one type
// isn't picked up by the other.
void init() {
  ActionSlots s;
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
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse));
  datatype::register_type(T_POINT3D, 0, "point3D!", s);
}

}  // namespace point3D

}  // namespace vyn

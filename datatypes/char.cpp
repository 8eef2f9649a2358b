/*
 * Converts, prints, compares and computes with characters whose code point sits in w2 as a 32-bit
 * integer, so the integer kernel can work on it directly. init puts these functions in the action
 * slots: make serves both make and to, and the arithmetic slots are math_slot wrappers around
 * do_math, which works in place on the current argument frame. Conversions and arithmetic check
 * the range before they store a code point, while push and make_in store what they are given.
 */
#include "datatypes/char.h"

#include <cmath>

#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/integer.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace vyn::char_ {

namespace {


// Checks the bounds only: surrogates (D800h to DFFFh) pass.
bool in_range(int64_t cp) { return cp >= 0 && cp <= MAX_CODE_POINT; }

// The letter after the caret for the characters below 5Fh that have one.
char escape_letter(int32_t cp) {
  switch (cp) {
    case 0x09: return '-';
    case 0x0A: return '/';
    case 0x22: return '"';
    case 0x5E: return '^';
    default: return cp < 0x20 ? static_cast<char>(cp + 0x40) : 0;  // ^@ ^A .. ^_
  }
}

}  // namespace

Cell* push(int32_t cp) { return make_char(stack::push_cell(), cp); }
Cell* make_in(Node block, int32_t cp) { return make_char(memory::alloc_tail_cell(block), cp); }

void mold_char(Cell* buffer, int32_t cp, bool all) {
  // This test must come first: 1Eh + 40h is 5Eh, so the letter rule would mold 1Eh as "^^", the
  // same text as the caret itself.
  if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F) || (all && cp > 0x7F)) {
    char hex[9];
    string::int_to_hex(cp, true, hex);
    string::append_cstring(buffer, "^(");
    string::append_cstring(buffer, hex);
    string::append_char(buffer, ')');
    return;
  }
  // The lower bound matters because the default case of escape_letter would also give negative
  // values a letter.
  char letter = cp >= 0 && cp < 0x5F ? escape_letter(cp) : 0;
  if (letter) {
    string::append_char(buffer, '^');
    string::append_char(buffer, letter);
  } else if (cp == 0x7F) {
    string::append_cstring(buffer, "^~");
  } else {
    string::append_char(buffer, cp);
  }
}

// proto is written only by the last statement, so a conversion that fails leaves it as it was.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  int32_t cp;
  switch (given->type()) {
    case T_CHAR: case T_INTEGER:
      if (!in_range(given->i2())) fire(err::script_out_of_range, given);
      cp = given->i2();
      break;
    case T_FLOAT: case T_PERCENT: {
      double t = std::trunc(given->f());
      // Truncation comes first, so -0.5 counts as 0 and 1114111.9 as 10FFFFh; both pass.
      if (!(t >= 0.0 && t <= MAX_CODE_POINT)) fire(err::script_out_of_range, given);  // NaN too
      cp = static_cast<int32_t>(t);
      break;
    }
    case T_BINARY: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t len = static_cast<int32_t>(b->used);
      int32_t head = given->head() < 0 ? 0 : given->head();
      // A head at or past the tail leaves nothing to read: with 3 bytes and head 5, avail is 0 and
      // the conversion fails.
      int32_t avail = head < len ? len - head : 0;
      if (avail == 0) fire_bad_to_arg(T_CHAR, given);
      // The decoder reports malformed input with an error value it builds,
      // so it reads from a copy rather than from the movable buffer.
      uint8_t bytes[4] = {0, 0, 0, 0};
      // A UTF-8 sequence has at most four bytes; the cut also keeps the loop inside bytes.
      if (avail > 4) avail = 4;
      for (int32_t i = 0; i < avail; i++) bytes[i] = b->data()[head + i];
      cp = unicode::decode_utf8_char_strict(bytes, &avail);
      if (cp < 0) fire_bad_to_arg(T_CHAR, given);
      break;
    }
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: {
      SeriesBuffer* b = memory::buffer(given->node());
      uint32_t unit = string::unit_of(b);
      int32_t head = given->head() < 0 ? 0 : given->head();
      if (head >= static_cast<int32_t>(b->length())) fire_bad_to_arg(T_CHAR, given);
      // head counts characters, not bytes: with 2-byte units, head 3 reads at byte 6. Later
      // characters are ignored.
      cp = string::get_char(b->data() + static_cast<int64_t>(head) * unit, unit);
      break;
    }
    default:
      fire_bad_to_arg(T_CHAR, given);
  }
  return make_char(proto, cp);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  // The raw character, with none of the escapes mold_char applies.
  string::append_char(buffer, value->i2());
  return part - 1;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  string::append_cstring(buffer, "#\"");
  mold_char(buffer, value->i2(), all);
  string::append_char(buffer, '"');
  return part - 4;
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint8_t t = b->type();
  // For strict equality and find an integer never matches, so #"A" differs from 65; the other
  // operations compare the two by number.
  if ((op == C_STRICT_EQUAL || op == C_FIND) && t != T_CHAR) return 1;
  if (t != T_CHAR && t != T_INTEGER) return -2;
  int32_t x = a->i2(), y = b->i2();
  // Not a subtraction, because y may be any 32-bit integer and x - y could overflow.
  return x < y ? -1 : (x > y ? 1 : 0);
}

void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  int32_t r;
  switch (right->type()) {
    case T_CHAR: case T_INTEGER:
      // The operand itself may lie outside the character range; only the result is checked, so
      // #"a" + -32 gives 65, #"A".
      r = right->i2();
      break;
    case T_FLOAT: {
      double t = std::trunc(right->f());
      if (integer::float_out_of_range_q(t)) fire(err::math_overflow);
      r = static_cast<int32_t>(t);
      break;
    }
    case T_VECTOR:
      vector::do_math_scalar(op, right, left, true);
      *left = *right;
      return;
    default: {
      Root dt;
      make_datatype(dt, right->type());
      fire(err::script_invalid_type, dt);
    }
  }
  int32_t result;
  if (op == integer::OP_DIVIDE) {
    // Needs no overflow cell: the left side is a code point, never negative, so the one
    // overflowing quotient (-2147483648 / -1) cannot arise.
    result = integer::do_math_op(left->i2(), r, op, nullptr);
  } else {
    Cell scratch;
    // Starts as an integer! so that a change of type after the call reveals the overflow.
    make_integer(&scratch, 0);
    result = integer::do_math_op(left->i2(), r, op, &scratch);
    // The kernel turns a result that leaves 32 bits into a float!.
    if (!scratch.is(T_INTEGER)) fire(err::math_overflow);
  }
  // #"a" - 98 gives -1 and raises overflow here, with the left operand still unchanged.
  if (!in_range(result)) fire(err::math_overflow);
  // Only w2 changes, so the left cell keeps its type and the result is again a char!.
  left->w2 = static_cast<uint32_t>(result);
}


void init() {
  ActionSlots s;
  s.set(A_MAKE, make).inherit(A_RANDOM).set(A_TO, make).set(A_FORM, form).set(A_MOLD, mold)
      .set(A_COMPARE, compare).inherit(A_ABSOLUTE).set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>).set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>).set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>).set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>)
      .inherit(A_EVEN_Q).inherit(A_ODD_Q).set(A_AND_T, integer::math_slot<do_math, integer::OP_AND>).set(A_OR_T, integer::math_slot<do_math, integer::OP_OR>).set(A_XOR_T, integer::math_slot<do_math, integer::OP_XOR>);
  datatype::register_type(T_CHAR, T_INTEGER, "char!", s);
}

}  // namespace vyn::char_

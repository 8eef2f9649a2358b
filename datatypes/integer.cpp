/*
 * Holds 32-bit signed integers in the w2 word of a cell and provides their arithmetic, text form,
 * parsing, conversions, comparison and rounding. Arithmetic starts in do_math, which takes its two
 * operands from the first argument stack slots, branches on the right operand's type and leaves
 * the result in the first slot. Two integers go to do_math_op, and other types go to their own
 * modules, often after a swap or a widening. Results that don't fit an integer become floats where
 * a cell can receive them, and raise an error elsewhere. Nothing is reachable through the action
 * table until init has registered it.
 */
#include "datatypes/integer.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "datatypes/date.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "runtime/symbol.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace vyn::integer {

namespace {



// script not-related: the operation's word, then a datatype.
[[noreturn]] void fire_not_related(const Cell* word, uint8_t type) {
  // The word is copied into a guarded cell, so callers can pass the address of a shared word such
  // as words::subtract.
  Root w(*word), dt;
  make_datatype(dt, type);
  fire(err::script_not_related, w, dt);
}

// script not-related naming the running call.
[[noreturn]] void fire_not_related_call(uint8_t type) {
  Root call, dt;
  stack::get_call(call);
  make_datatype(dt, type);
  fire(err::script_not_related, call, dt);
}

// script expect-arg for argument `n` of the running call.
[[noreturn]] void fire_expect_arg(const Cell* arg, int32_t n) {
  Root call, dt, word;
  // The type is read before anything else is called, and arg is not touched after that.
  uint8_t type = arg->type();
  stack::get_call(call);
  make_datatype(dt, type);
  error::argument_word(n, word);
  fire(err::script_expect_arg, call, dt, word);
}

// Compares instead of subtracting, because a difference such as -2147483648 - 1 would overflow and
// give the wrong sign.
inline int32_t cmp(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The digit of a hexadecimal character, or 255.
uint8_t hex_digit(int32_t c) {
  // Callers tell a failure by a result above 15, so 255 can't be confused with a digit.
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 255;
}

}  // namespace

// ---------------------------------------------------------------- verbs

Cell* box(int32_t v) { return make_integer(stack::arguments, v); }
Cell* push(int32_t v) { return make_integer(stack::push_cell(), v); }

// Only the type and w2 are assigned here; the value is stored as unsigned bits and read back as
// signed through i2().
Cell* make_at(Cell* c, int32_t v) {
  c->set_type(T_INTEGER);
  c->w2 = static_cast<uint32_t>(v);
  return c;
}

Cell* make_in(Node block, int32_t v) { return make_integer(memory::alloc_tail_cell(block), v); }

// Trusts that the first stack slot holds an integer; get_result_any checks the type and answers 0
// for anything else.
int32_t get_result() { return stack::arguments->i2(); }
int32_t get_result_any() { return stack::arguments->is(T_INTEGER) ? stack::arguments->i2() : 0; }

// ---------------------------------------------------------------- numbers

int32_t sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The magnitude of -2147483648 is one above the largest int32_t, so it raises an overflow instead
// of negating.
int32_t abs(int32_t v) {
  if (v == INT32_MIN) fire(err::math_overflow);
  return v < 0 ? -v : v;
}

// The bounds apply before truncation, so 2147483647.5 counts as out of range although its integer
// part would fit. Callers test this first because casting an out-of-range double to int32_t is
// undefined.
bool float_out_of_range_q(double d) {
  // NaN fails both comparisons, so it counts as out of range.
  return !(d >= -2147483648.0 && d <= 2147483647.0);
}

bool float_out_of_range_q(const Cell* c) { return float_out_of_range_q(c->f()); }

namespace {

// "00" to "99": two digits per division.
constexpr char DIGIT_PAIRS[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal text of v so that it ends just before `end`; answers
// where it starts. The magnitude is taken unsigned, so -2147483648 needs no
// special case.
inline char* digits_before(int32_t v, char* end) {
  // Works backwards from the end, two digits at a time: 12345 writes 45, then 23, then the single
  // digit 1.
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  char* p = end;
  while (m >= 100) {
    uint32_t r = m % 100;
    m /= 100;
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * r, 2);
  }
  if (m >= 10) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * m, 2);
  } else {
    *--p = static_cast<char>('0' + m);
  }
  if (v < 0) *--p = '-';
  return p;
}

// The characters of v's decimal text, sign included: the bit length gives
// the digit count to within one, a power of ten settles it.
inline uint32_t decimal_length(int32_t v) {
  // 1233 / 4096 approximates log10(2), turning a bit count into a digit estimate. For 99 and 100
  // the bit length is 7 and t is 2; 99 is below POW10[2], so it gets 2 digits, while 100 gets 3.
  // The m | 1 keeps __builtin_clz away from 0, where it is undefined, and lets 0 count as one
  // digit.
  static constexpr uint32_t POW10[10] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  uint32_t t = ((32 - static_cast<uint32_t>(__builtin_clz(m | 1))) * 1233) >> 12;
  return t + 1 - ((m | 1) < POW10[t]) + (v < 0);
}

}  // namespace

int32_t form_signed(int32_t v, char out[FORM_SIGNED_SIZE]) {
  // The digits come out right-aligned, so they are built in a scratch array and then moved to the
  // front of out. The longest text, -2147483648, takes 11 characters plus the terminating zero.
  char text[FORM_SIGNED_SIZE];
  char* end = text + FORM_SIGNED_SIZE;
  char* start = digits_before(v, end);
  int32_t len = static_cast<int32_t>(end - start);
  std::memcpy(out, start, static_cast<size_t>(len));
  out[len] = 0;
  return len;
}

// With a cell, the result is written there, and an overflowing add, subtract or multiply or an
// inexact division turns the cell into a float and answers 0, so the caller must look at the cell
// and not at the return value. Without a cell, overflow is an error and 7 / 2 truncates to 3.
int32_t do_math_op(int32_t left, int32_t right, int32_t op, Cell* cell) {
  int64_t r;
  switch (op) {
    case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY: {
      // 64 bits hold any sum, difference or product of two 32-bit values, so the range check sees
      // the exact result.
      int64_t l = left, rr = right;
      r = op == OP_ADD ? l + rr : (op == OP_SUBTRACT ? l - rr : l * rr);
      if (r < INT32_MIN || r > INT32_MAX) {
        if (!cell) fire(err::math_overflow);
        double a = left, b = right;
        make_float(cell, op == OP_ADD ? a + b : (op == OP_SUBTRACT ? a - b : a * b));
        return 0;
      }
      break;
    }
    case OP_DIVIDE:
      if (right == 0) fire(err::math_zero_divide);
      // The quotient would be 2147483648, and the machine division itself is undefined for this
      // pair, so it must be caught before / or % runs.
      if (left == INT32_MIN && right == -1) fire(err::math_overflow);
      // 7 / 2 makes the cell 3.5, while 6 / 2 has no remainder and stays the integer 3.
      if (cell && left % right != 0) {
        make_float(cell, static_cast<double>(left) / static_cast<double>(right));
        return 0;
      }
      r = left / right;
      break;
    case OP_REMAINDER:
      if (right == 0) fire(err::math_zero_divide);
      if (left == INT32_MIN && right == -1) fire(err::math_overflow);
      r = left % right;
      break;
    case OP_OR: r = left | right; break;
    case OP_AND: r = left & right; break;
    case OP_XOR: r = left ^ right; break;
    default:
      runtime_error(rterr::no_switch);
  }
  int32_t result = static_cast<int32_t>(r);
  // Only the payload changes, so the cell keeps the type it came with.
  if (cell) cell->w2 = static_cast<uint32_t>(result);
  return result;
}

// The type of the left cell is not checked; its w2 is taken as an integer.
void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  uint8_t t = right->type();
  switch (t) {
    case T_INTEGER: case T_CHAR:
      do_math_op(left->i2(), right->i2(), op, left);
      return;
    case T_FLOAT: case T_PERCENT: case T_TIME:
      float_::do_math(op);
      return;
    case T_TUPLE:
      // Subtract, divide and remainder depend on operand order, so they are refused before the
      // swap that puts the tuple in the first slot.
      if (op == OP_SUBTRACT) fire_not_related(&words::subtract, T_INTEGER);
      if (op == OP_DIVIDE) fire_not_related(&words::divide, T_INTEGER);
      if (op == OP_REMAINDER) fire_not_related_call(T_INTEGER);
      std::swap(*left, *right);
      tuple::do_math(op);
      return;
    case T_PAIR: case T_POINT2D: case T_POINT3D:
      if (op == OP_DIVIDE) fire_not_related(&words::divide, T_INTEGER);
      if (op == OP_REMAINDER) fire_not_related_call(T_INTEGER);
      if (op == OP_SUBTRACT) {
        // n - p is n x n - p: exact, and promoted like any pair result.
        int32_t n = left->i2();
        if (t == T_PAIR) pair::make_at(left, n, n);
        else if (t == T_POINT2D) point2D::make_at(left, static_cast<float>(n), static_cast<float>(n));
        else point3D::make_at(left, static_cast<float>(n), static_cast<float>(n), static_cast<float>(n));
      } else {
        std::swap(*left, *right);
      }
      if (t == T_PAIR) pair::do_math(op);
      else if (t == T_POINT2D) point2D::do_math(op);
      else point3D::do_math(op);
      return;
    case T_DATE:
      if (op != OP_ADD) fire_not_related(&words::subtract, T_INTEGER);
      std::swap(*left, *right);
      date::do_math(op);
      return;
    case T_VECTOR:
      // The vector is passed ahead of the scalar and receives the result, so its cell is then
      // copied to the first slot, where results are expected.
      vector::do_math_scalar(op, right, left, true);
      *left = *right;
      return;
    case T_MONEY:
      money::do_math(op);
      return;
    default:
      fire_with_datatype(err::script_invalid_type, t);
  }
}

// Square and multiply: for 3 to the power 5 the result goes 3, then 243, while b goes 3, 9, 81.
// The exponent must not be negative, as it is read unsigned. On overflow it answers false and
// leaves *out untouched, so the caller can fall back to floats.
bool int_power(int32_t base, int32_t exponent, int32_t* out) {
  int32_t result = 1;
  int32_t b = base;
  uint32_t e = static_cast<uint32_t>(exponent);
  while (e) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, b, &result)) return false;
    }
    e >>= 1;
    // The last squaring is never used, so its overflow does not count.
    if (e && __builtin_mul_overflow(b, b, &b)) return false;
  }
  *out = result;
  return true;
}

// ---------------------------------------------------------------- conversions

int32_t from_binary(const Cell* binary) {
  // Reads at most four bytes from the head, most significant first: bytes 01 02 give 258, and
  // bytes past the fourth are ignored. An empty rest gives 0, and four bytes with the top bit set
  // give a negative number.
  SeriesBuffer* b = memory::buffer(binary->node());
  int32_t len = static_cast<int32_t>(b->used);
  int32_t head = binary->head() < 0 ? 0 : binary->head();
  if (head >= len) return 0;
  int32_t n = len - head < 4 ? len - head : 4;
  const uint8_t* p = b->data() + head;
  uint32_t v = 0;
  for (int32_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

int32_t from_hex_issue(const Cell* issue) {
  std::string_view t = symbol::text(issue->w2);
  // Characters above 127 are refused outright: every byte of their UTF-8
  // form is 80h or more, which is never a digit.
  if (t.empty() || t.size() > 8) fire(err::script_invalid_data, issue);
  // Eight digits fill the 32 bits exactly, so FF gives 255 and FFFFFFFF gives -1.
  uint32_t v = 0;
  for (char ch : t) {
    uint8_t c = static_cast<uint8_t>(ch);
    uint8_t d = c < 32 || c > 127 ? 255 : hex_digit(c);
    if (d > 15) fire(err::script_invalid_data, issue);
    v = (v << 4) | d;
  }
  return static_cast<int32_t>(v);
}

// The caller must set *error to 0 first, as it is written only on failure: -1 for a bad character
// or no digits, -2 for a number out of range. After a bad character the value so far is still
// returned, so 12a gives 12 with -1. Apostrophes are skipped, so 1'000 is 1000.
int32_t scan(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error) {
  const uint8_t* p = first;
  const uint8_t* end = first + static_cast<int64_t>(count) * unit;
  bool negative = false;
  if (p < end) {
    int32_t c = string::get_char(p, unit);
    if (c == '+' || c == '-') {
      negative = c == '-';
      p += unit;
    }
  }
  int64_t m = 0;
  bool digits = false;
  for (; p < end; p += unit) {
    int32_t c = string::get_char(p, unit);
    if (c == '\'') continue;
    if (c < '0' || c > '9') {
      *error = -1;
      break;
    }
    digits = true;
    m = m * 10 + (c - '0');
    // The limit is one above INT32_MAX so that -2147483648 can be read; the same digits without a
    // minus are refused after the sign is applied. Checking after each digit also keeps m far from
    // 64-bit overflow.
    if (m > 2147483648LL) {
      *error = -2;
      return 0;
    }
  }
  if (!digits && *error == 0) *error = -1;
  if (negative) m = -m;
  if (m > INT32_MAX) {
    *error = -2;
    return 0;
  }
  return static_cast<int32_t>(m);
}

// *out is assigned even when the scan fails, so it means something only when the answer is true.
bool scan_string(const Cell* s, int32_t* out) {
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t unit = string::unit_of(b);
  int32_t len = static_cast<int32_t>(b->length());
  int32_t head = s->head() < 0 ? 0 : s->head();
  if (head > len) head = len;
  int32_t error = 0;
  *out = scan(b->data() + static_cast<int64_t>(head) * unit, len - head, unit, &error);
  return error == 0;
}

// ---------------------------------------------------------------- actions

Cell* to(Cell* proto, Cell* given, int32_t type) {
  int32_t v;
  switch (given->type()) {
    case T_INTEGER: case T_CHAR:
      v = given->i2();
      break;
    case T_FLOAT: case T_PERCENT:
      // The range check must precede the cast. The cast then drops the fraction, so 3.9 gives 3.
      if (float_out_of_range_q(given)) fire_with_datatype(err::script_type_limit, T_INTEGER);
      v = static_cast<int32_t>(given->f());
      break;
    case T_TIME: {
      // Adding a half before truncation rounds positive times to the nearest integer: 2.5 gives 3.
      double d = given->f() + 0.5;
      if (float_out_of_range_q(d)) fire_with_datatype(err::script_type_limit, T_INTEGER);
      v = static_cast<int32_t>(d);
      break;
    }
    case T_BINARY:
      v = from_binary(given);
      break;
    case T_ISSUE:
      v = from_hex_issue(given);
      break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
      if (!scan_string(given, &v)) fire_bad_to_arg(T_INTEGER, given);
      break;
    case T_MONEY:
      v = money::to_integer(given);
      break;
    case T_DATE: {
      // The epoch value is kept in 64 bits until it is known to fit.
      int64_t e = date::to_epoch(given);
      if (e < INT32_MIN || e > INT32_MAX) fire_with_datatype(err::script_type_limit, T_INTEGER);
      v = static_cast<int32_t>(e);
      break;
    }
    default:
      fire_bad_to_arg(T_INTEGER, given);
  }
  return make_integer(proto, v);
}

// Differs from to only for logic values, which become 1 or 0.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_LOGIC)) return make_integer(proto, given->w1 ? 1 : 0);
  return to(proto, given, type);
}

Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    // Seeding consumes the value and returns unset; otherwise the value is the bound handed to
    // rng::range and is replaced by the result.
    rng::seed(value->w2);
    return make_unset(value);
  }
  value->w2 = static_cast<uint32_t>(rng::range(secure, value->i2()));
  return value;
}

namespace {
// A wide buffer, or one without the room: through the string writer.
[[gnu::noinline]] int32_t form_appended(int32_t v, Cell* buffer, int32_t part) {
  // The text is built outside the series, so it stays valid if appending moves the buffer.
  char text[FORM_SIGNED_SIZE];
  char* end = text + FORM_SIGNED_SIZE;
  char* start = digits_before(v, end);
  int32_t n = static_cast<int32_t>(end - start);
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(start), n);
  return part - n;
}
}  // namespace

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  int32_t v = value->i2();
  SeriesBuffer* b = memory::buffer(buffer->node());
  uint32_t len = decimal_length(v);
  // Digits are ASCII: into a byte buffer with room they are written in place.
  if ((b->flags & SB_UNIT_BITS) == 1 && b->used + len <= b->size) [[likely]] {
    // digits_before fills backwards from tail + len, so len must be exact for the text to start
    // right at the old tail. The used count is raised only afterwards, since tail() depends on it.
    digits_before(v, reinterpret_cast<char*>(b->tail() + len));
    b->used += len;
    // The remaining budget is returned, less the characters written; it may go negative, as the
    // number is never cut short.
    return part - static_cast<int32_t>(len);
  }
  return form_appended(v, buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint8_t t = b->type();
  // Strict comparison and find never match across types, so 1 and 1.0 differ here even though the
  // float comparison below may find them equal.
  if ((op == C_STRICT_EQUAL || op == C_FIND) && t != T_INTEGER) return 1;
  switch (t) {
    case T_INTEGER: case T_CHAR:
      return cmp(a->i2(), b->i2());
    case T_FLOAT: case T_PERCENT: case T_TIME: {
      Cell f;
      // The integer is widened into a temporary cell, leaving the operand a unchanged.
      make_float(&f, a->i2());
      return float_::compare(&f, b, op);
    }
    case T_MONEY: {
      Cell m;
      return money::compare(money::from_integer(&m, a->i2()), b, op);
    }
    default:
      // Outside the -1, 0, 1 results, this marks a type that integers have no comparison with.
      return -2;
  }
}

void absolute() {
  Cell* v = stack::arguments;
  v->w2 = static_cast<uint32_t>(abs(v->i2()));
}


Cell* negate(Cell* value) {
  // -2147483648 has no positive counterpart: the value is left as it is.
  if (value->i2() == INT32_MIN) fire(err::math_overflow);
  value->w2 = static_cast<uint32_t>(-value->i2());
  return value;
}

Cell* complement(Cell* value) {
  value->w2 = ~value->w2;
  return value;
}

void power() {
  Cell* base = stack::arguments;
  Cell* exponent = base + 1;
  if (!exponent->is(T_INTEGER) && !exponent->is(T_FLOAT)) fire_expect_arg(exponent, 1);
  if (exponent->is(T_INTEGER) && exponent->i2() >= 0) {
    int32_t r;
    // A negative or float exponent, or an overflow such as 2 to the power 31, drops through to the
    // float version, for which the base is converted in place.
    if (int_power(base->i2(), exponent->i2(), &r)) {
      make_integer(base, r);
      return;
    }
  }
  make_float(base, base->i2());
  float_::power();
}

// Rounds the magnitude and restores the sign at the end. up and dn are the neighbouring multiples
// of the scale, away from and toward zero: -7 with scale 5 has 10 and 5, so nearest gives -5 and
// floor gives -10. The down, floor and ceiling modes are tested before nearest; the even and half
// modes matter only for exact ties.
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && scale->is(T_MONEY)) fire_not_related_call(T_MONEY);
  int32_t n = value->i2();
  if (n == INT32_MIN) return value;
  int64_t sc = 1;
  if (scale) {
    if (!scale->is(T_INTEGER)) {
      // A scale that isn't an integer hands the whole job to float rounding, so the value has to
      // become a float first.
      make_float(value, n);
      return float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
    }
    sc = abs(scale->i2());
  }
  // A zero scale leaves the value alone and must be caught before the remainder below divides by
  // it.
  if (sc == 0) return value;
  int64_t a = n < 0 ? -static_cast<int64_t>(n) : n;
  int64_t r = a % sc;
  if (r == 0) return value;
  int64_t d = sc - r;
  // Kept in 64 bits, so a multiple beyond the int32_t range is detected by check before anything
  // is stored.
  int64_t up = a + d;
  int64_t dn = a - r;
  auto check = [&] {
    if (up > INT32_MAX) fire(err::math_overflow);
  };
  bool away;
  if (down) {
    away = false;
  } else if (floor) {
    check();
    away = n < 0;
  } else if (ceiling) {
    check();
    away = n > 0;
  } else if (r < d) {
    away = false;
  } else if (r > d) {
    check();
    away = true;
  } else if (even) {
    // On a tie the even multiple wins: with scale 10, 15 has quotient 1 and moves up to 20, while
    // 25 has quotient 2 and falls to 20.
    away = (a / sc) % 2 != 0;
    if (away) check();
  } else if (half_down) {
    away = false;
  } else if (half_ceiling) {
    check();
    // Ties go toward positive infinity: with scale 10, 15 gives 20 and -15 gives -10.
    away = n > 0;
  } else {
    check();
    away = true;
  }
  int64_t m = away ? up : dn;
  value->w2 = static_cast<uint32_t>(static_cast<int32_t>(n < 0 ? -m : m));
  return value;
}

// The lowest bit decides parity for negative numbers too, in two's complement.
bool even_q(Cell* value) { return (value->w2 & 1) == 0; }
bool odd_q(Cell* value) { return (value->w2 & 1) != 0; }

void init() {
  // math_slot binds each operator code to the shared do_math, so the eight arithmetic and bitwise
  // actions share one dispatcher. A new operator needs a slot here and a case in do_math_op.
  ActionSlots s;
  s.set(A_MAKE, make).set(A_RANDOM, random).set(A_TO, to).set(A_FORM, form).set(A_MOLD, mold)
      .set(A_COMPARE, compare).set(A_ABSOLUTE, absolute).set(A_ADD, math_slot<do_math, OP_ADD>).set(A_DIVIDE, math_slot<do_math, OP_DIVIDE>)
      .set(A_MULTIPLY, math_slot<do_math, OP_MULTIPLY>).set(A_NEGATE, negate).set(A_POWER, power).set(A_REMAINDER, math_slot<do_math, OP_REMAINDER>)
      .set(A_ROUND, round).set(A_SUBTRACT, math_slot<do_math, OP_SUBTRACT>).set(A_EVEN_Q, even_q).set(A_ODD_Q, odd_q)
      .set(A_AND_T, math_slot<do_math, OP_AND>).set(A_COMPLEMENT, complement).set(A_OR_T, math_slot<do_math, OP_OR>).set(A_XOR_T, math_slot<do_math, OP_XOR>);
  datatype::register_type(T_INTEGER, 0, "integer!", s);
}

}  // namespace vyn::integer

/*
 * Implements arithmetic, comparison, conversion, rounding and text output for values stored as a
 * double. init hands the action functions to the type registry. Binary arithmetic arrives in
 * do_math with both operands side by side on the stack; it either passes the pair of cells to the
 * other datatype's code or computes through do_op and writes the answer over the left operand.
 * make gathers the conversions from text, bytes, money and blocks, with scan as the strict reader
 * of number text. Results that belong to percent or time get their type byte set after make_float
 * has written a float cell, so that order matters.
 */
#include "datatypes/float.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/integer.h"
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
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace vyn::float_ {

namespace {



[[noreturn]] void fire_not_related(const Cell* word, uint8_t type) {
  Root w(*word), dt;
  make_datatype(dt, type);
  fire(err::script_not_related, w, dt);
}

// An error naming the running call and a datatype.
[[noreturn]] void fire_call_type(uint16_t code, uint8_t type) {
  Root call, dt;
  stack::get_call(call);
  make_datatype(dt, type);
  fire(code, call, dt);
}

// n counts arguments from zero: power passes 1 for its exponent, the second argument.
[[noreturn]] void fire_expect_arg(const Cell* arg, int32_t n) {
  Root call, dt, word;
  uint8_t type = arg->type();
  stack::get_call(call);
  make_datatype(dt, type);
  error::argument_word(n, word);
  fire(err::script_expect_arg, call, dt, word);
}

// Where a float operand meets a datatype whose own arithmetic does not
// exist yet.
[[noreturn]] void not_done() { fire(err::internal_not_done); }

// Copying the bytes is the defined way to see a double's bit pattern; reading it through a cast
// pointer would break the aliasing rules.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Orders doubles monotonically as unsigned integers, so the distance
// between two keys counts the representable values between them.
uint64_t order_key(double d) {
  // Negative patterns are negated and positive ones get the top bit, so both zeros land on 2^63.
  // The smallest negative value, 0x8000000000000001, becomes 0x7FFFFFFFFFFFFFFF, one step below
  // zero.
  uint64_t b = bits_of(d);
  return (b >> 63) ? ~b + 1 : b | (1ull << 63);
}

// A value truncated toward zero to 32 bits; out of range (NaN included)
// is script type-limit rather than whatever the processor makes of it.
int32_t checked_int(double d) {
  if (integer::float_out_of_range_q(d)) fire_with_datatype(err::script_type_limit, T_INTEGER);
  return static_cast<int32_t>(d);
}

bool is_number_payload(uint8_t t) { return t == T_FLOAT || t == T_PERCENT || t == T_TIME; }

// Character classes of the float literal syntax.
enum : uint8_t { K_OTHER, K_SIGN, K_DIGIT, K_EXP, K_STOP, K_APOS, K_END };
// Both verdicts are numbered above the nine states, so "state >= ACCEPT" means the text is
// decided.
constexpr uint8_t ACCEPT = 9, REJECT = 10;
// Rows are states and columns follow the order of the K_ classes. "1.5e3" goes 0, 1, 5, 3, 6, 8
// and K_END then gives 9, accepted. "1.e5" fails because state 5 has no way on to an exponent
// letter.
constexpr uint8_t syntax_table[9][7] = {
    {10, 0, 1, 10, 4, 10, 10},   // start
    {10, 10, 1, 6, 5, 2, 9},     // integer digits
    {10, 10, 1, 10, 10, 10, 9},  // after an apostrophe
    {10, 10, 3, 6, 10, 4, 9},    // fraction digits
    {10, 10, 3, 10, 10, 10, 9},  // after a leading full stop or a fraction apostrophe
    {10, 10, 3, 10, 10, 10, 9},  // after digits and a full stop
    {10, 7, 8, 10, 10, 10, 10},  // after the exponent letter
    {10, 10, 8, 10, 10, 10, 10}, // after the exponent sign
    {10, 10, 8, 10, 10, 10, 9},  // exponent digits
};

// A comma needs no case here, since scan has already turned it into a full stop.
uint8_t class_of(char c) {
  switch (c) {
    case '+': case '-': return K_SIGN;
    case 'e': case 'E': return K_EXP;
    case '.': return K_STOP;
    case '\'': return K_APOS;
    default: return c >= '0' && c <= '9' ? K_DIGIT : K_OTHER;
  }
}

// Sizes scan's stack buffer too, so longer text has to be refused before copying starts.
constexpr int32_t MAX_FLOAT_TEXT = 312;

// A percent made from text: the text must load as one number, a percent
// literal giving its fraction ("12.5%" is 0.125) and a plain number its
// value ("0.5" is 50%, "50" is 5000%).
double load_number(const Cell* given, int32_t type) {
  // The loader is reached through a hook that can be null; a percent made from text then raises
  // not-done.
  if (!eval_hooks::load_from_string) not_done();
  // Retyping is done on a copy, so the caller's file or url keeps its own type.
  Root text(*given), loaded;
  text->set_type(T_STRING);  // the whole string family shares one storage
  eval_hooks::load_from_string(text, loaded);
  // The loader answers with a block of values. An empty text or "1 2" does not give exactly one,
  // and is refused.
  if (!loaded->is(T_BLOCK) || memory::buffer(loaded->node())->length() != 1) fire_bad_to_arg(static_cast<uint8_t>(type), given);
  const Cell* v = memory::cells(loaded->node());
  switch (v->type()) {
    case T_FLOAT: case T_PERCENT: return v->f();
    case T_INTEGER: return v->i2();
    default: fire_bad_to_arg(static_cast<uint8_t>(type), given);
  }
}

}  // namespace

// ---------------------------------------------------------------- verbs

Cell* box(double d) { return make_float(stack::arguments, d); }
Cell* push(double d) { return make_float(stack::push_cell(), d); }

// The header comes from make_float, then both halves are overwritten, so the given bits arrive
// without passing through a double. push_words(0x3FF00000, 0) pushes 1.0.
Cell* push_words(uint32_t high, uint32_t low) {
  Cell* c = make_float(stack::push_cell(), 0.0);
  c->w2 = low;
  c->w3 = high;
  return c;
}

Cell* make_at(Cell* c, double d) { return make_float(c, d); }
Cell* make_in(Node block, double d) { return make_float(memory::alloc_tail_cell(block), d); }

// ---------------------------------------------------------------- numbers

double abs_from_words(double d) { return std::fabs(d); }
bool nan_q(double d) { return std::isnan(d); }
bool nan32_q(float f) { return std::isnan(f); }
bool non_finite_q(double d) { return !std::isfinite(d); }

// Equality in three steps: identical values, a small absolute gap, then a gap counted in
// representable values. The result is not transitive: a chain of near-equal values can end in two
// unequal ones.
bool almost_equal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  // Needed for equal infinities, whose difference is NaN and would fail the next test.
  if (a == b) return true;
  // Serves values near zero, where representable numbers lie so close that the step count is huge:
  // 1e-17 and 0.0 are equal through this line.
  if (std::fabs(a - b) < DBL_EPSILON) return true;
  uint64_t ka = order_key(a), kb = order_key(b);
  uint32_t ha = static_cast<uint32_t>(ka >> 32), hb = static_cast<uint32_t>(kb >> 32);
  // A cheap early exit: upper halves two or more apart mean over 2^32 steps. A difference of one
  // must pass, because neighbouring keys can straddle a carry into the upper half.
  if ((ha > hb ? ha - hb : hb - ha) > 1) return false;
  // Near 1e6 one step is about 1.16e-10, so values up to about 1.16e-9 apart count as equal.
  return (ka > kb ? ka - kb : kb - ka) <= 10;
}

// Unlike almost_equal this has no absolute tolerance; small values are judged by steps alone.
bool almost_equal32(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  uint32_t ba = bits_of(a), bb = bits_of(b);
  uint32_t ma = ba & 0x7FFFFFFFu, mb = bb & 0x7FFFFFFFu;
  // From the largest finite magnitude up, infinity included, the signs must agree and the allowed
  // gap widens to under 2^20 steps. Infinity (0x7F800000) and the largest float (0x7F7FFFFF) are
  // one step apart, hence equal.
  if (ma >= 0x7F7FFFFFu || mb >= 0x7F7FFFFFu) {
    if ((ba >> 31) != (bb >> 31)) return false;
    return (ma > mb ? ma - mb : mb - ma) < (1u << 20);
  }
  if (ma == 0 && mb == 0) return true;
  // Negative patterns become negative integers: 0x80000001 gives -1. The smallest values on either
  // side of zero are thus 2 apart and equal, although their signs differ.
  int64_t ia = (ba >> 31) ? 0x80000000ll - ba : ba;
  int64_t ib = (bb >> 31) ? 0x80000000ll - bb : bb;
  int64_t diff = ia > ib ? ia - ib : ib - ia;
  return diff <= 10;
}

const char* format(double d, int mode, char out[float_text::text_capacity]) {
  float_text::print(d, mode, float_text::pretty_print, out, float_text::text_capacity);
  return out;
}

double do_op(double a, double b, int32_t op) {
  switch (op) {
    case integer::OP_ADD: return a + b;
    case integer::OP_SUBTRACT: return a - b;
    case integer::OP_MULTIPLY: return a * b;
    case integer::OP_DIVIDE: return a / b;
    // A finite divisor follows fmod, so the sign is the dividend's: -7 by 3 gives -1. An infinite
    // divisor leaves a finite dividend unchanged and turns an infinite or NaN one into NaN.
    case integer::OP_REMAINDER:
      if (std::isfinite(b)) return std::fmod(a, b);
      if (std::isnan(b)) return b;
      return std::isfinite(a) ? a : std::nan("");
    default:
      fire_call_type(err::script_cannot_use, T_FLOAT);
  }
}

// Operands are arguments[0] and arguments[1], and the answer replaces the first. The right
// operand's type picks the path; cases that return have left the whole job to another datatype.
void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  uint8_t lt = left->type(), rt = right->type();
  switch (rt) {
    case T_INTEGER: case T_FLOAT: case T_PERCENT: case T_TIME:
      break;
    case T_CHAR:
      if (lt == T_TIME || lt == T_PERCENT) fire_with_datatype(err::script_invalid_type, rt);
      break;
    case T_PAIR: case T_POINT2D: case T_POINT3D:
      if (lt == T_TIME) fire_with_datatype(err::script_invalid_type, rt);
      // Subtraction and division are refused before the swap below because they depend on operand
      // order: 2.0 - 3x4 is not 3x4 - 2.0.
      if (op == integer::OP_SUBTRACT) fire_not_related(&words::subtract, rt);
      if (op == integer::OP_DIVIDE) fire_not_related(&words::divide, rt);
      if (op == integer::OP_REMAINDER) fire_call_type(err::script_not_related, rt);
      // Puts the pair or point on the left, where its own arithmetic takes over. rt was read
      // earlier and still names the right routine after the swap.
      std::swap(*left, *right);
      if (rt == T_PAIR) pair::do_math(op);
      else if (rt == T_POINT2D) point2D::do_math(op);
      else point3D::do_math(op);
      return;
    case T_VECTOR:
      // The answer is taken from the right-hand cell, so it must be copied to the left one, the
      // result slot.
      vector::do_math_scalar(op, right, left, true);
      *left = *right;
      return;
    case T_TUPLE:
      tuple::do_math(op);
      return;
    case T_MONEY:
      money::do_math(op);
      return;
    default:
      fire_with_datatype(err::script_invalid_type, rt);
  }
  // An integer on the left comes from integer!'s arithmetic and has no double payload, so it is
  // widened here.
  double a = lt == T_INTEGER ? static_cast<double>(left->i2()) : left->f();
  double b = (rt == T_INTEGER || rt == T_CHAR) ? static_cast<double>(right->i2()) : right->f();
  double r = do_op(a, b, op);
  // Time on either side wins; percent counts on the left alone. 50% * 2.0 stays a percent (100%),
  // while 2.0 * 50% is the float 1.0.
  uint8_t type = (lt == T_TIME || rt == T_TIME) ? T_TIME
                 : lt == T_PERCENT              ? T_PERCENT
                                                : T_FLOAT;
  make_float(left, r)->set_type(type);
}

double get_number(const Cell* c) {
  if (c->is(T_INTEGER)) return c->i2();
  if (c->is(T_FLOAT)) return c->f();
  fire_bad_to_arg(T_FLOAT, c);
}

double from_binary(const Cell* binary) {
  SeriesBuffer* b = memory::buffer(binary->node());
  int32_t len = static_cast<int32_t>(b->used);
  int32_t head = binary->head() < 0 ? 0 : binary->head();
  uint64_t v = 0;
  if (head < len) {
    // At most the first eight bytes from the head are used. Shorter input fills the low end, so
    // bytes 40 00 give the pattern 0x4000, a tiny number and not 2.0; an empty binary gives 0.0.
    int32_t n = len - head < 8 ? len - head : 8;
    const uint8_t* p = b->data() + head;
    for (int32_t i = 0; i < n; i++) v = (v << 8) | p[i];
  }
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

double from_money(const Cell* money_value) {
  // Returning early keeps the sign step at the end from producing -0.0.
  if (money::zero_amount_q(money_value)) return 0.0;
  // The amount's digits with all the decimals, read back as a decimal text.
  char text[money::DIGITS + 2];
  int32_t n = 0;
  for (int32_t k = 1; k <= money::DIGITS; k++) {
    // k counts digits from 1, so the point goes in just before the first decimal digit. The text
    // has no terminating NUL; its length n is passed on instead.
    if (k == money::INT_DIGITS + 1) text[n++] = '.';
    text[n++] = static_cast<char>('0' + money::get_digit(money_value, k));
  }
  bool bad = false;
  double d = float_text::parse(text, static_cast<size_t>(n), &bad);
  if (bad) {
    Root dt, m(*money_value);
    make_datatype(dt, T_FLOAT);
    fire(err::script_bad_make_arg, dt, m);
  }
  return money::get_sign(money_value) ? -d : d;
}

// Reads two cells without checking that they exist: the caller must have made sure, as make does
// by demanding exactly two values from the head.
double from_block(const Cell* block) {
  // Copies: reporting a bad element allocates, which may move the block.
  Cell* first = memory::cells(block->node()) + (block->head() < 0 ? 0 : block->head());
  Root m(first[0]), e(first[1]);
  double mantissa = get_number(m);
  // A fractional exponent is cut toward zero: [1.5 2.9] gives 150.
  double exponent = std::trunc(get_number(e));
  // Dividing by the power of ten keeps 1.5 * 10^-1 at 0.15 exactly rounded.
  if (exponent >= 0) return mantissa * std::pow(10.0, exponent);
  return mantissa / std::pow(10.0, -exponent);
}

double random_double(double max, bool secure) {
  if (secure) {
    // The second draw supplies the coarse position and the first a fraction of one step below it,
    // which is finer than one draw. With s1 = 0, s2 = 1073741824 and max = 10 the answer is 5.
    double s1 = rng::secure_next(), s2 = rng::secure_next();
    return (s1 / 2147483647.0 + s2) / (2147483648.0 / max);
  }
  return rng::rand() / 2147483647.0 * max;
}

// Checks the text against the table while copying it as plain ASCII, then lets float_text::parse
// do the conversion. "1'000,5" is parsed as "1000.5".
double scan(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error) {
  if (count < 0 || count > MAX_FLOAT_TEXT) {
    *error = -1;
    return std::nan("");
  }
  char text[MAX_FLOAT_TEXT + 1];
  int32_t n = 0;
  uint8_t state = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t c = string::get_char(first + static_cast<int64_t>(i) * unit, unit);
    // Characters outside ASCII become 0, which the table rejects; a bare narrowing cast could turn
    // one into a digit.
    char ch = c == ',' ? '.' : (c > 0 && c < 128 ? static_cast<char>(c) : 0);
    state = state >= ACCEPT ? state : syntax_table[state][class_of(ch)];
    if (ch != '\'') text[n++] = ch;
  }
  // The end of the text counts as one more character class, so unfinished text such as "1e" is
  // rejected here.
  if (state < ACCEPT) state = syntax_table[state][K_END];
  if (state != ACCEPT) {
    *error = -1;
    return std::nan("");
  }
  bool bad = false;
  double d = float_text::parse(text, static_cast<size_t>(n), &bad);
  if (bad) {
    *error = -1;
    return std::nan("");
  }
  return d;
}

bool scan_string(const Cell* s, double* out) {
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t unit = string::unit_of(b);
  int32_t len = static_cast<int32_t>(b->length());
  int32_t head = s->head() < 0 ? 0 : s->head();
  // A head beyond the tail is treated as empty text, which scan rejects, rather than giving a
  // negative count.
  if (head > len) head = len;
  int32_t error = 0;
  *out = scan(b->data() + static_cast<int64_t>(head) * unit, len - head, unit, &error);
  return error == 0;
}

// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t type) {
  double d;
  switch (given->type()) {
    case T_INTEGER: case T_CHAR:
      d = given->i2();
      break;
    case T_FLOAT: case T_PERCENT: case T_TIME:
      d = given->f();
      break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
      // Percent text goes through the full loader because scan's table has no "%" sign.
      if (type == T_PERCENT) {
        d = load_number(given, type);
      } else if (!scan_string(given, &d)) {
        fire_bad_to_arg(static_cast<uint8_t>(type), given);
      }
      break;
    case T_BINARY:
      d = from_binary(given);
      break;
    case T_BLOCK: case T_PAREN: case T_HASH: {
      int32_t len = static_cast<int32_t>(memory::buffer(given->node())->length());
      int32_t head = given->head() < 0 ? 0 : given->head();
      if (len - head != 2) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      d = from_block(given);
      break;
    }
    case T_MONEY:
      d = from_money(given);
      break;
    default:
      fire_bad_to_arg(static_cast<uint8_t>(type), given);
  }
  // The number is stored unscaled whatever the type: 0.5 made into a percent is 50%, and 50 is
  // 5000%.
  make_float(proto, d)->set_type(static_cast<uint8_t>(type));
  return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    // Mixing both halves matters: 1.0 has a zero low word, so that word alone would give 1.0 and
    // 2.0 the same seed.
    rng::seed(value->w2 ^ value->w3);
    return make_unset(value);
  }
  value->set_f(random_double(value->f(), secure));
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  std::string text;
  float_text::print(value->f(), float_text::mode_float64, text);
  string::append_cstring(buffer, text.c_str());
  // part is the remaining character budget. The text is appended whole, so the answer can fall
  // below zero.
  return part - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  std::string text;
  float_text::format(value->f(), 0, true, text);
  string::append_cstring(buffer, text.c_str());
  return part - static_cast<int32_t>(text.size());
}

// Answers 0 for equal, -1 or 1 for order or difference, and -2 when the other type cannot be
// compared.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint8_t t = b->type();
  // Comes before any conversion, so 1.0 and the integer 1 are equal but not strictly equal, and a
  // find does not match them.
  if ((op == C_STRICT_EQUAL || op == C_SAME || op == C_FIND) && t != a->type()) return 1;
  double x = a->f(), y;
  switch (t) {
    case T_INTEGER:
      y = b->i2();
      break;
    case T_FLOAT: case T_PERCENT: case T_TIME:
      y = b->f();
      break;
    case T_MONEY:
      return money::compare_float(x, b, op);
    default:
      return -2;
  }
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL:
      return almost_equal(x, y) ? 0 : 1;
    case C_STRICT_EQUAL:
      return x == y ? 0 : 1;
    case C_SAME:
      // Compares bits: 0.0 and -0.0 are strictly equal yet not the same, while a NaN is the same
      // as an identical NaN.
      return bits_of(x) == bits_of(y) ? 0 : 1;
    default:
      // Every ordering test involving NaN comes out false.
      if (std::isnan(x) || std::isnan(y)) {
        // The answer is picked against the question: "less" fails on 1 and "greater" fails on -1.
        switch (op) {
          case C_LESSER: case C_LESSER_EQUAL: return 1;
          case C_GREATER: case C_GREATER_EQUAL: return -1;
          default: return 0;
        }
      }
      // Ordering has no tolerance, so 0.3 is less than 0.1 + 0.2 even though the two also compare
      // equal.
      return x < y ? -1 : (x > y ? 1 : 0);
  }
}

void absolute() {
  Cell* v = stack::arguments;
  v->set_f(std::fabs(v->f()));
}


Cell* negate(Cell* value) {
  // Subtracting from 0.0 instead of flipping the sign makes a negated zero come out as 0.0, not
  // -0.0.
  value->set_f(0.0 - value->f());
  return value;
}

void power() {
  Cell* base = stack::arguments;
  Cell* exponent = base + 1;
  if (!exponent->is(T_INTEGER) && !exponent->is(T_FLOAT)) fire_expect_arg(exponent, 1);
  double e = exponent->is(T_INTEGER) ? static_cast<double>(exponent->i2()) : exponent->f();
  base->set_f(std::pow(base->f(), e));
}

// Divides the value by the scale, rounds the quotient d to a whole number r, and multiplies back.
// The answer takes the scale's type when one is given, otherwise the value's.
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && scale->is(T_MONEY)) fire_call_type(err::script_not_related, T_MONEY);
  uint8_t vt = value->type();
  double v = value->f();
  // Without a scale a percent rounds to whole percent points, which is 0.01 in its stored
  // fraction.
  double sc = vt == T_PERCENT ? 0.01 : 1.0;
  uint8_t result_type = vt;
  if (scale) {
    if (scale->is(T_INTEGER)) sc = std::fabs(static_cast<double>(scale->i2()));
    else if (is_number_payload(scale->type())) sc = std::fabs(scale->f());
    else fire_call_type(err::script_not_related, scale->type());
    result_type = scale->type();
    // A number scales a percent in percent points; a percent scale is a
    // fraction already.
    if (vt == T_PERCENT && !scale->is(T_PERCENT)) sc /= 100.0;
  }
  // Nothing to round: the scale is below the value's own precision (an
  // infinite value included), or zero.
  if (sc < std::fabs(v) * 0x1p-53 || sc == 0.0) return value;

  double d, m = 0.0;
  int e = 0;
  bool tiny = false;
  // Scales below 1 work through the reciprocal, both here and when scaling back. Rounding 0.32 to
  // 0.1 gives 3 / 10 = 0.3, where 3 * 0.1 would give 0.30000000000000004.
  if (sc >= 1.0) {
    d = v / sc;
  } else {
    m = std::frexp(sc, &e);
    if (e <= -1022) {
      // 1 / sc would overflow: work on the value scaled up by 2^-e.
      tiny = true;
      // Scaling up cannot overflow: the early return above left only values of at most 2^53 times
      // the scale.
      d = std::ldexp(v, -e) / m;
    } else {
      d = v * (1.0 / sc);
    }
  }

  double a = std::fabs(d);
  // The midpoint between the whole numbers around the magnitude; a tie is a == h.
  double h = std::floor(a) + 0.5;
  auto toward = [&] { return std::copysign(std::floor(a), d); };
  auto away = [&] { return std::copysign(std::ceil(a), d); };
  double r;
  // The directed modes are settled first, then clear non-ties, so the tie rules see exact halves
  // alone. With even, 2.5 gives remainder 0.5 and goes to 2, while 3.5 gives 1.5 and goes to 4.
  // For -2.5, half_ceiling gives -2 and the default -3.
  if (down) r = std::trunc(d);
  else if (floor) r = std::floor(d);
  else if (ceiling) r = std::ceil(d);
  else if (a > h) r = away();
  else if (a < h) r = toward();
  else if (even) r = std::fmod(a, 2.0) < 1.0 ? toward() : away();
  else if (half_down) r = toward();
  else if (half_ceiling) r = std::ceil(d);
  else r = away();

  double result;
  if (sc >= 1.0) {
    result = r * sc;
    // Scaling back can leave the range: the largest double rounded to 1e308 becomes 2 * 1e308,
    // which is infinite and raises overflow.
    if (std::fabs(result) >= DBL_MAX) fire(err::math_overflow);
  } else if (tiny) {
    result = std::ldexp(r * m, e);
  } else {
    result = r / (1.0 / sc);
  }

  if (result_type == T_INTEGER) return make_integer(value, checked_int(result));
  make_float(value, result)->set_type(result_type);
  return value;
}

// The fraction is dropped first, so 2.9 is even; a value outside 32 bits raises type-limit instead
// of answering.
bool even_q(Cell* value) { return (checked_int(value->f()) & 1) == 0; }
bool odd_q(Cell* value) { return (checked_int(value->f()) & 1) != 0; }

void init() {
  ActionSlots s;
  // make fills both the make and to slots. The arithmetic slots share do_math, with the operation
  // fixed as a template argument.
  s.set(A_MAKE, make).set(A_RANDOM, random).set(A_TO, make).set(A_FORM, form).set(A_MOLD, mold)
      .set(A_COMPARE, compare).set(A_ABSOLUTE, absolute).set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>).set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>).set(A_NEGATE, negate).set(A_POWER, power).set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>)
      .set(A_ROUND, round).set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>).set(A_EVEN_Q, even_q).set(A_ODD_Q, odd_q);
  datatype::register_type(T_FLOAT, 0, "float!", s);
}

}  // namespace vyn::float_

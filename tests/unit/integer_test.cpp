/*
 * Exercises the integer! datatype from the outside: arithmetic, powers, rounding, comparison,
 * random numbers, conversion in both directions, and the errors these raise. Small helpers build
 * operand cells by value, wrap them in Root and send them through the actions layer, so a case
 * goes through dispatch on the operand types rather than straight to integer code. Failures are
 * observed as codes caught by test::error_code_of. Several tests also call the integer functions
 * directly, where the contract differs from that of the action, as with division that has no
 * result cell.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/integer.h"
#include "datatypes/issue.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Adds nothing to the shared stack fixture; the name only groups these tests under its set-up.
class IntegerTest : public test::StackFixture {};

// Returns the cell by value so that operands can be written inline in the case tables below.
Cell I(int32_t v) {
  Cell c;
  make_integer(&c, v);
  return c;
}
Cell F(double d) {
  Cell c;
  make_float(&c, d);
  return c;
}
// Takes a code point, not a digit: C(1) is the character numbered 1, and C('a') carries 97.
Cell C(int32_t cp) {
  Cell c;
  make_char(&c, cp);
  return c;
}
// Carries a type tag over an all-zero payload. Use it only where the outcome depends on the type
// alone, since a string! made this way has no text behind it.
Cell typed(uint8_t t) { return Cell{t, 0, 0, 0}; }
// An amount of whole units, in a currency when one is named.
Cell M(int32_t v, const char* currency = nullptr) {
  // The amount is written first and the currency is then set on the same cell. The currency name
  // becomes a symbol before its index is looked up.
  Cell c;
  money::from_integer(&c, v);
  if (currency) money::set_currency(&c, money::currency_index(static_cast<int32_t>(symbol::make(currency))));
  return c;
}

// Runs a frame-reading action on two operands and answers the result.
Cell frame(Action a, Cell x, Cell y) {
  // The result goes to its own root and is returned as a copy, because the three roots end with
  // this function. Unary actions use the same path with a dummy second operand, such as I(0) for
  // A_ABSOLUTE.
  Root out, l(x), r(y);
  actions::do_frame_action(a, out, l, r);
  return out.cell;
}

// Gives the code of the error raised while running the action; the result cell is dropped.
int frame_error(Action a, Cell x, Cell y) {
  return test::error_code_of([&] { frame(a, x, y); });
}

// The prototype is the integer! datatype itself, which selects the target of the conversion. The
// flag chooses between make and to, which accept different sources: a logic! passes through make
// only. The answer is copied out before the roots end.
Cell convert(bool make, Cell given) {
  Root proto, s(given);
  make_datatype(proto, T_INTEGER);
  Cell* r = make ? actions::make(proto, s) : actions::to(proto, s);
  return *r;
}

int convert_error(bool make, Cell given) {
  return test::error_code_of([&] { convert(make, given); });
}

// A string! cell holding the UTF-8 text, its head at `head`.
void load_string(Root& r, const char* text, int32_t head = 0) {
  // The length comes from strlen and counts UTF-8 bytes, so the text cannot contain a zero byte.
  string::load(text, static_cast<int32_t>(std::strlen(text)), r);
  // Moves the start of the value after loading: "x42" with head 1 is then converted as "42".
  r->set_head(head);
}

// Builds a binary! cell holding a copy of the n bytes, with its head at the start.
void load_binary(Root& r, const uint8_t* bytes, uint32_t n) {
  make_series_cell(r, T_BINARY, memory::make_bytes(n));
  SeriesBuffer* b = memory::buffer(r->node());
  // An empty binary is loaded with a null pointer, and memcpy must not be given one even for zero
  // bytes.
  if (n) std::memcpy(b->data(), bytes, n);
  // Copying straight into the storage does not change the recorded length, so it has to be set by
  // hand.
  b->used = n;
}

// Renders a value through mold or form and returns the text as UTF-8. Both start from a budget of
// 100 characters and answer what remains of it, which is stored when the caller passes a place for
// it.
std::string text_of(Cell v, bool mold, int32_t* left = nullptr) {
  Root buf, val(v);
  string::rs_make_at(buf, 16);
  int32_t l = mold ? actions::mold(val, buf, false, false, false, nullptr, 100, 0)
                   : actions::form(val, buf, nullptr, 100);
  if (left) *left = l;
  std::string out;
  unicode::to_utf8(buf, out);
  return out;
}

}  // namespace

TEST_F(IntegerTest, ArithmeticStaysExactOrTurnsIntoFloat) {
  // The expected value is a double because it holds each int32 exactly and also the results that
  // fall outside that range.
  struct Case { Action a; Cell x, y; uint8_t type; double expected; };
  // Sums and products stay integers while they fit: -65536 x 32768 is exactly INT32_MIN, but 65536
  // x 65536 becomes a float. Division stays an integer only when it is exact, so -8 / 2 gives -4
  // and 7 / 2 gives 3.5. A remainder takes the sign of the dividend: -7 by 2 leaves -1, 7 by -2
  // leaves 1.
  const Case cases[] = {
      {A_ADD, I(2), I(3), T_INTEGER, 5},
      {A_ADD, I(INT32_MAX), I(1), T_FLOAT, 2147483648.0},
      {A_SUBTRACT, I(INT32_MIN), I(1), T_FLOAT, -2147483649.0},
      {A_SUBTRACT, I(0), I(INT32_MIN), T_FLOAT, 2147483648.0},
      {A_MULTIPLY, I(65536), I(65536), T_FLOAT, 4294967296.0},
      {A_MULTIPLY, I(-65536), I(32768), T_INTEGER, INT32_MIN},
      {A_DIVIDE, I(7), I(2), T_FLOAT, 3.5},
      {A_DIVIDE, I(-8), I(2), T_INTEGER, -4},
      {A_DIVIDE, I(INT32_MIN), I(1), T_INTEGER, INT32_MIN},
      {A_DIVIDE, I(1), I(3), T_FLOAT, 1.0 / 3.0},
      {A_REMAINDER, I(-7), I(2), T_INTEGER, -1},
      {A_REMAINDER, I(7), I(-2), T_INTEGER, 1},
      {A_AND_T, I(5), I(3), T_INTEGER, 1},
      {A_OR_T, I(5), I(3), T_INTEGER, 7},
      {A_XOR_T, I(5), I(3), T_INTEGER, 6},
      {A_ADD, I(1), C('a'), T_INTEGER, 98},
      {A_ADD, I(3), F(1.5), T_FLOAT, 4.5},
      {A_DIVIDE, I(7), F(2.0), T_FLOAT, 3.5},
  };
  for (const Case& c : cases) {
    Cell r = frame(c.a, c.x, c.y);
    // This must stop the test on a mismatch, because the type decides whether the payload is read
    // as an integer or as a float.
    ASSERT_EQ(r.type(), c.type) << int(c.a) << " " << c.x.i2();
    if (c.type == T_INTEGER) EXPECT_EQ(r.i2(), static_cast<int32_t>(c.expected)) << int(c.a);
    else EXPECT_EQ(r.f(), c.expected) << int(c.a);
  }
  // An integer! with a percent! gives a float!.
  Cell pct = F(0.1);
  // A percent! shares the float payload, so changing the tag is enough to make one.
  pct.set_type(T_PERCENT);
  Cell r = frame(A_MULTIPLY, I(3), pct);
  EXPECT_EQ(r.type(), T_FLOAT);
  // In binary floating point 3 x 0.1 is not the same double as 0.3, so exact equality would fail
  // here.
  EXPECT_DOUBLE_EQ(r.f(), 0.3);
}

TEST_F(IntegerTest, ArithmeticErrors) {
  struct Case { Action a; Cell x, y; int code; };
  // INT32_MIN by -1 is the one quotient of two integers that leaves the range, and it raises an
  // overflow instead of turning into a float as addition does. For other right operands the code
  // depends on the action as well as the type: a tuple! is refused by subtract, divide and
  // remainder but accepted by multiply.
  const Case cases[] = {
      {A_DIVIDE, I(1), I(0), err::math_zero_divide},
      {A_REMAINDER, I(1), I(0), err::math_zero_divide},
      {A_DIVIDE, I(INT32_MIN), I(-1), err::math_overflow},
      {A_REMAINDER, I(INT32_MIN), I(-1), err::math_overflow},
      {A_ADD, I(1), typed(T_STRING), err::script_invalid_type},
      {A_ADD, I(1), typed(T_NONE), err::script_invalid_type},
      {A_SUBTRACT, I(1), typed(T_TUPLE), err::script_not_related},
      {A_DIVIDE, I(1), typed(T_TUPLE), err::script_not_related},
      {A_DIVIDE, I(5), typed(T_PAIR), err::script_not_related},
      {A_SUBTRACT, I(5), typed(T_DATE), err::script_not_related},
      {A_AND_T, I(1), F(1.0), err::script_cannot_use},
      // A number divided by an amount has no money meaning.
      {A_DIVIDE, I(10), M(4), err::script_invalid_type},
      {A_REMAINDER, I(10), M(4), err::script_invalid_type},
      {A_AND_T, I(1), M(1), err::script_invalid_type},
      {A_REMAINDER, I(5), typed(T_PAIR), err::script_not_related},
      {A_REMAINDER, I(5), typed(T_TUPLE), err::script_not_related},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_error(c.a, c.x, c.y), c.code) << int(c.a) << " " << int(c.y.type());

  // 2147483648 does not fit an int32, so negation fails, and the operand must still hold its old
  // value afterwards.
  Root v(I(INT32_MIN));
  EXPECT_EQ(test::error_code_of([&] { actions::negate(v); }), err::math_overflow);
  EXPECT_EQ(v->i2(), INT32_MIN);
  EXPECT_EQ(test::error_code_of([&] { frame(A_ABSOLUTE, I(INT32_MIN), I(0)); }), err::math_overflow);
}

// An integer! on the left of an amount is an exact amount; the result
// takes the amount's currency.
TEST_F(IntegerTest, MoneyOperands) {
  struct Case { Action a; Cell y; Cell expected; };
  const Case cases[] = {
      {A_ADD, M(3), M(8)},      {A_SUBTRACT, M(3), M(2)},         {A_MULTIPLY, M(3), M(15)},
      {A_SUBTRACT, M(7), M(-2)}, {A_ADD, M(4, "USD"), M(9, "USD")}, {A_MULTIPLY, M(-2, "EUR"), M(-10, "EUR")},
  };
  for (const Case& c : cases) {
    // The left operand is 5 throughout, so subtracting an amount of 7 gives -2.
    Root r(frame(c.a, I(5), c.y)), e(c.expected);
    ASSERT_TRUE(r->is(T_MONEY)) << int(c.a);
    EXPECT_EQ(actions::compare_values(r, e, C_STRICT_EQUAL), 0) << int(c.a);
  }
  // INT32_MIN has no positive int32 counterpart, yet is an exact amount.
  Root low(frame(A_SUBTRACT, I(INT32_MIN), M(0)));
  EXPECT_EQ(money::to_integer(low), INT32_MIN);
  EXPECT_EQ(convert(false, M(-7)).i2(), -7);
  Cell big;
  const char* t = "2147483648.5";
  // The pointers mark the start of the digits, the decimal point at offset 10 and the end at
  // offset 12. The whole part is one above INT32_MAX, so the conversion must be refused.
  money::make_at_digits(&big, false, nullptr, t, t + 10, t + 12);
  EXPECT_EQ(convert_error(false, big), err::script_type_limit);
}

// A pair, point or tuple on the right is computed by its own arithmetic:
// the operations that commute swap, n - p is n x n - p.
TEST_F(IntegerTest, PairPointTupleOnTheRight) {
  Cell p, q, t;
  pair::make_at(&p, 2, 3);
  point2D::make_at(&q, 1.0f, 2.5f);
  const uint8_t bytes[] = {1, 2, 250};
  tuple::make_at(&t, bytes, 3);

  Cell r = frame(A_ADD, I(5), p);
  ASSERT_TRUE(r.is(T_PAIR));
  EXPECT_EQ(pair::x_of(&r), 7);
  EXPECT_EQ(pair::y_of(&r), 8);
  // Subtraction does not commute, so each coordinate is taken from 5: 5 - 2 is 3 and 5 - 3 is 2.
  r = frame(A_SUBTRACT, I(5), p);
  ASSERT_TRUE(r.is(T_PAIR));
  EXPECT_EQ(pair::x_of(&r), 3);
  EXPECT_EQ(pair::y_of(&r), 2);
  // The exact difference leaves the integers: no wrap-around of a negation.
  pair::make_at(&p, INT32_MIN, 0);
  // 0 - INT32_MIN is 2147483648, which a pair! cannot hold, so the result widens to a point2D.
  r = frame(A_SUBTRACT, I(0), p);
  ASSERT_TRUE(r.is(T_POINT2D));
  EXPECT_EQ(point_coord(&r, 0), 2147483648.0f);
  r = frame(A_SUBTRACT, I(10), q);
  ASSERT_TRUE(r.is(T_POINT2D));
  EXPECT_EQ(point_coord(&r, 0), 9.0f);
  EXPECT_EQ(point_coord(&r, 1), 7.5f);
  // Each byte is doubled on its own: 2 becomes 4, while 250 would become 500 and is held at 255.
  r = frame(A_MULTIPLY, I(2), t);
  ASSERT_TRUE(r.is(T_TUPLE));
  EXPECT_EQ(tuple::length(&r), 3);
  EXPECT_EQ(tuple::byte_at(&r, 1), 4);
  EXPECT_EQ(tuple::byte_at(&r, 2), 255);  // saturated
}

// With a null cell there is nowhere to put a float, so division drops the fraction toward zero and
// a sum out of range raises an error. The same 7 / 2 through the action gives 3.5.
TEST_F(IntegerTest, KernelWithoutCellTruncatesDivision) {
  EXPECT_EQ(integer::do_math_op(7, 2, integer::OP_DIVIDE, nullptr), 3);
  EXPECT_EQ(integer::do_math_op(-7, 2, integer::OP_DIVIDE, nullptr), -3);
  EXPECT_EQ(test::error_code_of([] { integer::do_math_op(INT32_MAX, 1, integer::OP_ADD, nullptr); }),
            err::math_overflow);
  // With a cell, an integer result keeps the cell's datatype.
  Cell c = C('a');
  EXPECT_EQ(integer::do_math_op(97, 1, integer::OP_ADD, &c), 98);
  EXPECT_TRUE(c.is(T_CHAR));
  EXPECT_EQ(c.i2(), 98);
}

TEST_F(IntegerTest, UnaryActions) {
  EXPECT_EQ(frame(A_ABSOLUTE, I(-5), I(0)).i2(), 5);
  Root v(I(5));
  // The order matters: negate changes v in place, so the complement below is that of -5, which is
  // 4. The complement of the original 5 would be -6.
  EXPECT_EQ(actions::negate(v)->i2(), -5);
  EXPECT_EQ(actions::complement(v)->i2(), 4);
  struct Case { int32_t v; bool even; };
  // Negative odd numbers matter because their remainder by 2 is -1, not 1. The two extremes of the
  // range are one even and one odd.
  for (Case c : {Case{-3, false}, Case{0, true}, Case{2, true}, Case{INT32_MIN, true}, Case{INT32_MAX, false}}) {
    Root x(I(c.v));
    EXPECT_EQ(actions::even_q(x), c.even) << c.v;
    EXPECT_EQ(actions::odd_q(x), !c.even) << c.v;
  }
}

TEST_F(IntegerTest, Power) {
  struct Case { Cell base, exponent; uint8_t type; double expected; };
  // The result is an integer only if it is whole and fits: 2 to the 31st becomes a float, while -2
  // to the 31st is exactly INT32_MIN. 46341 is the smallest positive integer whose square
  // overflows. Zero to the power zero is 1.
  const Case cases[] = {
      {I(2), I(10), T_INTEGER, 1024},
      {I(2), I(31), T_FLOAT, 2147483648.0},
      {I(-2), I(31), T_INTEGER, INT32_MIN},
      {I(2), I(-1), T_FLOAT, 0.5},
      {I(0), I(0), T_INTEGER, 1},
      {I(46341), I(2), T_FLOAT, 2147488281.0},
      {I(-1), I(INT32_MAX), T_INTEGER, -1},
      {I(3), I(0), T_INTEGER, 1},
      {I(4), F(0.5), T_FLOAT, 2.0},
  };
  for (const Case& c : cases) {
    Cell r = frame(A_POWER, c.base, c.exponent);
    ASSERT_EQ(r.type(), c.type) << c.base.i2();
    if (c.type == T_INTEGER) EXPECT_EQ(r.i2(), static_cast<int32_t>(c.expected));
    else EXPECT_EQ(r.f(), c.expected);
  }
  EXPECT_EQ(frame_error(A_POWER, I(2), typed(T_STRING)), err::script_expect_arg);
  // A char! is accepted as an addend but not as an exponent.
  EXPECT_EQ(frame_error(A_POWER, I(2), C('a')), err::script_expect_arg);

  int32_t out;
  // int_power reports overflow by returning false rather than raising: 7 to the 11th still fits in
  // an int32, 7 to the 12th does not.
  EXPECT_TRUE(integer::int_power(7, 11, &out));
  EXPECT_EQ(out, 1977326743);
  EXPECT_FALSE(integer::int_power(7, 12, &out));
  EXPECT_FALSE(integer::int_power(INT32_MIN, 2, &out));
}

TEST_F(IntegerTest, Round) {
  // Names the single flag that a case passes to round; PLAIN leaves them all false.
  enum Mode { PLAIN, EVEN, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
  struct Case { int32_t n; int32_t scale; Mode mode; int32_t expected; };
  // Plain rounding sends a half away from zero, so -15 by 10 gives -20, while the half-ceiling
  // mode gives -10. The even mode sends 25 to 20 and 35 to 40. A scale of 0 leaves the number
  // alone and a negative scale acts by its magnitude. INT32_MIN by 10 comes back unchanged.
  const Case cases[] = {
      {17, 5, PLAIN, 15},       {18, 5, PLAIN, 20},          {-15, 10, PLAIN, -20},
      {25, 10, EVEN, 20},       {35, 10, EVEN, 40},          {25, 10, HALF_DOWN, 20},
      {-17, 5, FLOOR, -20},     {17, 5, FLOOR, 15},          {-17, 5, CEILING, -15},
      {17, 5, CEILING, 20},     {-15, 10, HALF_CEILING, -10}, {15, 10, HALF_CEILING, 20},
      {-19, 10, DOWN, -10},     {2147483645, 10, DOWN, 2147483640},
      {7, 1, PLAIN, 7},         {7, 0, PLAIN, 7},            {17, -5, PLAIN, 15},
      {INT32_MIN, 10, PLAIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    Root v(I(c.n)), s(I(c.scale));
    Cell* r = actions::round(v, s, c.mode == EVEN, c.mode == DOWN, c.mode == HALF_DOWN, c.mode == FLOOR,
                             c.mode == CEILING, c.mode == HALF_CEILING);
    ASSERT_TRUE(r->is(T_INTEGER));
    EXPECT_EQ(r->i2(), c.expected) << c.n << " " << c.scale << " " << c.mode;
  }
  // Without a scale an integer is already round.
  Root plain(I(123));
  EXPECT_EQ(actions::round(plain, nullptr, false, false, false, false, false, false)->i2(), 123);

  // The rounded magnitude must fit.
  Root big(I(2147483645)), ten(I(10)), minscale(I(INT32_MIN)), money(typed(T_MONEY));
  // The nearest multiple, with the half going up, is 2147483650, which is 3 above INT32_MAX.
  EXPECT_EQ(test::error_code_of([&] { actions::round(big, ten, false, false, false, false, false, false); }),
            err::math_overflow);
  Root big2(I(2147483645));
  EXPECT_EQ(test::error_code_of([&] { actions::round(big2, ten, false, false, false, true, false, false); }),
            err::math_overflow);
  Root seven(I(7));
  // A scale of INT32_MIN has no positive int32 magnitude, so it is reported as an overflow.
  EXPECT_EQ(test::error_code_of([&] { actions::round(seven, minscale, false, false, false, false, false, false); }),
            err::math_overflow);
  EXPECT_EQ(test::error_code_of([&] { actions::round(seven, money, false, false, false, false, false, false); }),
            err::script_not_related);

  // Another scale type hands the job to float!.
  Root v(I(7)), fs(F(2.5));
  // 7 / 2.5 is 2.8, which rounds to 3 steps of 2.5, that is 7.5.
  Cell* r = actions::round(v, fs, false, false, false, false, false, false);
  ASSERT_TRUE(r->is(T_FLOAT));
  EXPECT_EQ(r->f(), 7.5);
}

TEST_F(IntegerTest, MakeAndTo) {
  Root s12, s1000, smin, sover, sx, sempty, sdash, sbadtail, splus, soffset, swide, sapos;
  load_string(s12, "12");
  load_string(s1000, "1'000");
  load_string(smin, "-2147483648");
  load_string(sover, "2147483648");
  load_string(sx, "x");
  load_string(sempty, "");
  load_string(sdash, "-");
  load_string(sbadtail, "12x");
  load_string(splus, "+5");
  load_string(soffset, "x42", 1);
  load_string(swide, "1\xC3\xA9");  // a Latin-1 character after the digit
  load_string(sapos, "'");
  struct Good { Cell given; int32_t expected; };
  // An apostrophe between digits is skipped, a leading plus is allowed, and a string is read from
  // its head. Floats drop their fraction toward zero, so -1.9 gives -1.
  const Good good[] = {
      {s12.cell, 12},          {s1000.cell, 1000},    {smin.cell, INT32_MIN}, {splus.cell, 5},
      {soffset.cell, 42},      {I(-7), -7},           {C('A'), 65},           {F(-1.9), -1},
      {F(-2147483648.0), INT32_MIN}, {F(2147483647.0), INT32_MAX},
  };
  for (const Good& g : good) {
    Cell r = convert(false, g.given);
    ASSERT_TRUE(r.is(T_INTEGER));
    EXPECT_EQ(r.i2(), g.expected);
  }
  Cell half = F(0.5);
  half.set_type(T_PERCENT);
  EXPECT_EQ(convert(false, half).i2(), 0);
  // A time! does not simply truncate: 1.6 gives 2 and -1.6 gives -1, the values reached by adding
  // 0.5 and then dropping the fraction.
  Cell secs = F(1.6);
  secs.set_type(T_TIME);
  EXPECT_EQ(convert(false, secs).i2(), 2);
  secs.set_f(-1.6);
  EXPECT_EQ(convert(false, secs).i2(), -1);

  struct Bad { Cell given; int code; };
  // Text that is too large gives the same code as text that is no number, while a float out of
  // range has its own. 2147483647.5 is refused although its whole part would fit. An apostrophe or
  // a minus sign without digits is not a number.
  const Bad bad[] = {
      {sover.cell, err::script_bad_to_arg},   {sx.cell, err::script_bad_to_arg},
      {sempty.cell, err::script_bad_to_arg},  {sdash.cell, err::script_bad_to_arg},
      {sbadtail.cell, err::script_bad_to_arg}, {swide.cell, err::script_bad_to_arg},
      {sapos.cell, err::script_bad_to_arg},
      {F(2147483648.0), err::script_type_limit}, {F(2147483647.5), err::script_type_limit},
      {F(-2147483649.0), err::script_type_limit}, {F(NAN), err::script_type_limit},
      {F(INFINITY), err::script_type_limit},   {typed(T_NONE), err::script_bad_to_arg},
  };
  for (const Bad& b : bad) EXPECT_EQ(convert_error(false, b.given), b.code) << int(b.given.type());

  // make takes a logic!, to does not.
  Cell t, f;
  make_logic(&t, true);
  make_logic(&f, false);
  EXPECT_EQ(convert(true, t).i2(), 1);
  EXPECT_EQ(convert(true, f).i2(), 0);
  EXPECT_EQ(convert_error(false, t), err::script_bad_to_arg);
  EXPECT_EQ(convert(true, s12.cell).i2(), 12);
}

TEST_F(IntegerTest, FromBinaryAndHexIssue) {
  // Bytes are read from the head, most significant first, and at most four count: 01 02 is 1 x 256
  // + 2 = 258, and the fifth byte of the longer binary is ignored. Four FF bytes fill the word and
  // read as -1.
  const uint8_t two[] = {0x01, 0x02};
  const uint8_t five[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
  Root b2, b5, b1s, b0;
  load_binary(b2, two, 2);
  load_binary(b5, five, 5);
  load_binary(b1s, ones, 4);
  load_binary(b0, nullptr, 0);
  EXPECT_EQ(convert(false, b2.cell).i2(), 258);
  EXPECT_EQ(convert(false, b5.cell).i2(), 0x01020304);
  EXPECT_EQ(convert(false, b1s.cell).i2(), -1);
  EXPECT_EQ(convert(false, b0.cell).i2(), 0);
  // Only 04 FF remain after the head, giving 4 x 256 + 255 = 1279.
  b5->set_head(3);
  EXPECT_EQ(convert(false, b5.cell).i2(), 0x04FF);
  b5->set_head(9);  // past the tail
  EXPECT_EQ(convert(false, b5.cell).i2(), 0);

  // A code of -1 means that the conversion succeeds and the expected value applies; otherwise only
  // the error code is checked.
  struct Case { const char* text; int32_t expected; int code; };
  // Up to eight hex digits fill the 32 bits as they stand, so FFFFFFFF is -1; a ninth digit is
  // refused.
  const Case cases[] = {
      {"ff", 255, -1},        {"FFFFFFFF", -1, -1},   {"7fffffff", INT32_MAX, -1}, {"0", 0, -1},
      {"123456789", 0, err::script_invalid_data},   {"fg", 0, err::script_invalid_data},
      // Characters above 127 are refused, not read through their low 7 bits
      // (E6h would otherwise read as "f").
      {"\xC3\xA6", 0, err::script_invalid_data},
  };
  for (const Case& c : cases) {
    Root is;
    issue::load_at(is, c.text);
    if (c.code < 0) EXPECT_EQ(convert(false, is.cell).i2(), c.expected) << c.text;
    else EXPECT_EQ(convert_error(false, is.cell), c.code) << c.text;
  }
}

TEST_F(IntegerTest, ScanReportsItsErrors) {
  auto scan = [](const char* text, int32_t* error) {
    *error = 0;
    // The 1 is the size of a text unit in bytes.
    return integer::scan(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(std::strlen(text)), 1,
                         error);
  };
  int32_t e;
  EXPECT_EQ(scan("-2'147'483'648", &e), INT32_MIN);
  EXPECT_EQ(e, 0);
  // The returned 0 alone would look like a valid number, so the error value has to be checked with
  // it. Here -2 stands for a number out of range and, below, -1 for a stray character, in which
  // case the digits read before it are still returned.
  EXPECT_EQ(scan("99999999999999999999", &e), 0);
  EXPECT_EQ(e, -2);
  EXPECT_EQ(scan("2147483648", &e), 0);
  EXPECT_EQ(e, -2);
  EXPECT_EQ(scan("12a4", &e), 12);
  EXPECT_EQ(e, -1);
  // Four-byte units.
  const int32_t wide[] = {'-', '4', '2'};
  // This call bypasses the lambda that clears the error, and e still holds -1 from the last scan.
  e = 0;
  // The length counts units, not bytes: 3 units of 4 bytes each.
  EXPECT_EQ(integer::scan(reinterpret_cast<const uint8_t*>(wide), 3, 4, &e), -42);
  EXPECT_EQ(e, 0);
}

TEST_F(IntegerTest, FormAndMold) {
  struct Case { int32_t v; const char* text; };
  for (Case c : {Case{0, "0"}, Case{-2147483648, "-2147483648"}, Case{2147483647, "2147483647"},
                 Case{-5, "-5"}, Case{1000, "1000"}}) {
    int32_t left;
    EXPECT_EQ(text_of(I(c.v), false, &left), c.text);
    // Each character uses one unit of the budget, so "-5" leaves 98.
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_EQ(text_of(I(c.v), true), c.text);
  }
  // The text goes into the caller's storage: a second call leaves the first intact.
  char first[integer::FORM_SIGNED_SIZE], second[integer::FORM_SIGNED_SIZE];
  // The returned length leaves out the terminating zero, which the string comparisons below rely
  // on. INT32_MIN gives the longest text, 11 characters, so the buffer needs at least 12.
  EXPECT_EQ(integer::form_signed(-2147483648, first), 11);
  EXPECT_EQ(integer::form_signed(7, second), 1);
  EXPECT_STREQ(first, "-2147483648");
  EXPECT_STREQ(second, "7");
}

TEST_F(IntegerTest, Compare) {
  struct Case { Cell a, b; int32_t op; int32_t expected; };
  // The answer is an ordering, not a truth value: -1, 0 or 1, with -2 for types that cannot be
  // compared. C_FIND and C_STRICT_EQUAL treat different types as unequal even when the numbers
  // agree. C_EQUAL against a float allows a tiny difference, here one step above 1.0, and NaN is
  // unequal.
  const Case cases[] = {
      {I(1), I(2), C_LESSER, -1},          {I(2), I(1), C_SORT, 1},
      {I(-1), I(1), C_SORT, -1},           {I(1), C(1), C_EQUAL, 0},
      {I(1), C(1), C_FIND, 1},             {I(1), C(1), C_STRICT_EQUAL, 1},
      {I(1), F(1.0), C_EQUAL, 0},          {I(1), F(1.0000000000000002), C_EQUAL, 0},
      {I(1), F(1.0), C_STRICT_EQUAL, 1},   {I(1), F(1.5), C_LESSER, -1},
      {I(1), F(NAN), C_EQUAL, 1},          {I(1), typed(T_STRING), C_EQUAL, -2},
      {I(1), I(1), C_STRICT_EQUAL, 0},
      // An amount: compared as the exact amount, never strictly equal.
      {I(2), M(2), C_EQUAL, 0},            {I(2), M(2, "USD"), C_EQUAL, 0},
      {I(2), M(3), C_LESSER, -1},          {I(-2), M(-3), C_GREATER, 1},
      {I(2), M(2), C_STRICT_EQUAL, 1},     {I(2), M(2), C_FIND, 1},
  };
  for (const Case& c : cases) {
    Root a(c.a), b(c.b);
    EXPECT_EQ(actions::compare_values(a, b, c.op), c.expected) << c.a.i2() << " " << int(c.b.type()) << " " << c.op;
  }
}

TEST_F(IntegerTest, Random) {
  Root seed(I(5));
  // With the seed flag set the argument seeds the generator and no number is returned, hence
  // unset.
  EXPECT_TRUE(actions::random(seed, true, false, false)->is(T_UNSET));
  Root zero(I(0));
  EXPECT_EQ(actions::random(zero, false, false, false)->i2(), 0);
  for (int i = 0; i < 200; i++) {
    // Fresh roots on each pass make every draw start from 10 and -5, whatever the previous call
    // did to its argument. Both ends of each range are allowed, and zero is not.
    Root p(I(10)), n(I(-5));
    int32_t a = actions::random(p, false, false, false)->i2();
    int32_t b = actions::random(n, false, false, false)->i2();
    EXPECT_TRUE(a >= 1 && a <= 10) << a;
    EXPECT_TRUE(b >= -5 && b <= -1) << b;
  }
}

TEST_F(IntegerTest, RegisteredSlots) {
  EXPECT_STREQ(datatype::name_of(T_INTEGER), "integer!");
  // A null slot means that the datatype has no such action; calling it through the actions layer,
  // as below, must end in an error.
  EXPECT_EQ(datatype::slot(T_INTEGER, A_APPEND), nullptr);
  EXPECT_EQ(datatype::slot(T_INTEGER, A_REFLECT), nullptr);
  Root v(I(1)), w(I(2));
  EXPECT_EQ(test::error_code_of([&] { actions::append(v, w, nullptr, false, nullptr); }), err::script_expect_arg);
}

/*
 * Exercises the float actions from construction and text conversion through arithmetic,
 * comparison, rounding and random numbers. Small helpers build cells on the C++ side, and the
 * tests push them through the action dispatcher, through float's own slot or into the float
 * functions directly, then check the result's type before its value. Failures are checked by the
 * error code that a call raises. The stack pointers, the thrown flag and the pretty-print switch
 * are global state shared with other tests, so a fixture puts them back around each test.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Saves the three stack pointers before a test and restores them after it, so a call that ends in
// an error and leaves its frame open cannot shift the stack for the next test.
class FloatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    vyn::system.thrown = 0;
  }
  // The print switch is set back to true here because FormAndMold ends with it turned off.
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
    float_text::pretty_print = true;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

Cell I(int32_t v) {
  Cell c;
  make_integer(&c, v);
  return c;
}
// The tag is set after make_float, so percent and time cells carry the same double as a float and
// differ in type alone. P(0.5) therefore holds 0.5, not 50.
Cell F(double d, uint8_t type = T_FLOAT) {
  Cell c;
  make_float(&c, d);
  c.set_type(type);
  return c;
}
Cell P(double d) { return F(d, T_PERCENT); }
Cell T(double d) { return F(d, T_TIME); }
Cell C(int32_t cp) {
  Cell c;
  make_char(&c, cp);
  return c;
}
// A cell with a type and a zero payload. It suits operands whose type alone decides the outcome,
// since there is no node behind it to read.
Cell typed(uint8_t t) { return Cell{t, 0, 0, 0}; }
// An amount from its literal digits ("19.99"), in a currency when one is named.
Cell M(const char* digits, const char* currency = nullptr) {
  Cell c{T_NONE, 0, 0, 0};
  // The sign is stripped before the end and the dot are located, so all three pointers refer to
  // the bare digits. For "-0.5" the digits become "0.5"; for a whole amount such as "4" strchr
  // finds no dot and passes null.
  bool negative = digits[0] == '-';
  if (negative) digits++;
  const char* end = digits + std::strlen(digits);
  money::make_at_digits(&c, negative, currency, digits, std::strchr(digits, '.'), end);
  return c;
}

// Operands of the float family other than float! run float!'s own slot, so
// the test covers this code whatever percent! and time! register.
Cell frame(Action a, Cell x, Cell y) {
  // Float and integer left operands take the normal dispatcher, which picks the slot by type. Any
  // other left operand gets a frame opened by hand and float's slot called on it.
  Root out, l(x), r(y);
  if (x.is(T_FLOAT) || x.is(T_INTEGER)) {
    actions::do_frame_action(a, out, l, r);
    return out.cell;
  }
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  stack::open_native_frame(&w);
  stack::push(l);
  stack::push(r);
  reinterpret_cast<FrameFn>(datatype::slot(T_FLOAT, a))();
  // The slot leaves its result in the first argument position, so it has to be copied out before
  // the frame is dropped.
  out.cell = *stack::arguments;
  stack::unwind_drop();
  return out.cell;
}

int frame_error(Action a, Cell x, Cell y) {
  return test::error_code_of([&] { frame(a, x, y); });
}

// make/to through float!'s slot with the requested datatype (percent! and
// time! take it later).
Cell convert(Cell given, uint8_t type = T_FLOAT) {
  // The prototype cell and the type argument must name the same datatype; both come from the one
  // parameter, so a percent result is requested simply by passing T_PERCENT.
  Root proto, s(given);
  make_datatype(proto, type);
  return *float_::make(proto, s, type);
}

int convert_error(Cell given, uint8_t type = T_FLOAT) {
  return test::error_code_of([&] { convert(given, type); });
}

// The length comes from strlen, so test texts end at their first zero byte.
void load_string(Root& r, const char* text) { string::load(text, static_cast<int32_t>(std::strlen(text)), r); }

void load_binary(Root& r, const uint8_t* bytes, uint32_t n) {
  make_series_cell(r, T_BINARY, memory::make_bytes(n));
  SeriesBuffer* b = memory::buffer(r->node());
  // An empty binary is loaded with a null pointer, and memcpy must not be given null even for zero
  // bytes. The used count is set by hand, because filling the buffer directly does not update it.
  if (n) std::memcpy(b->data(), bytes, n);
  b->used = n;
}

// The node is looked up again for each append, so the loop does not hold on to a buffer address
// while cells are being added.
void load_block(Root& r, std::initializer_list<Cell> cells) {
  make_series_cell(r, T_BLOCK, memory::make_cells(4));
  for (const Cell& c : cells) *memory::alloc_tail_cell(r->node()) = c;
}

// Prints through form or mold with a budget of 100 characters. The actions return what is left of
// it, so a three-character text such as "0.8" gives 97.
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

// Compares representations instead of values: 0.0 and -0.0 differ here although == calls them
// equal.
bool equal_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST_F(FloatTest, FormAndMold) {
  struct Case { double v; const char* form; const char* mold; };
  // Form favours a readable text and mold an exact one. The sum 0.1 + 0.7 forms as "0.8" but molds
  // as 0.7999999999999999, and 1e-17 forms as "0.0" yet keeps its value when molded.
  const Case cases[] = {
      {1e20, "1.0e20", "1.0e20"},
      {100.0, "100.0", "100.0"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {0.1 + 0.7, "0.8", "0.7999999999999999"},
      {0.1, "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5"},
      {1e-17, "0.0", "1.0e-17"},
      {NAN, "1.#NaN", "1.#NaN"},
      {INFINITY, "1.#INF", "1.#INF"},
      {-INFINITY, "-1.#INF", "-1.#INF"},
  };
  for (const Case& c : cases) {
    int32_t left;
    EXPECT_EQ(text_of(F(c.v), false, &left), c.form) << c.v;
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.form)));
    EXPECT_EQ(text_of(F(c.v), true, &left), c.mold) << c.v;
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.mold)));
  }
  // With the switch off, form stops flattening tiny values to zero, so 1e-17 shows its digits.
  float_text::pretty_print = false;
  EXPECT_EQ(text_of(F(1e-17), false), "1.0e-17");
  float_text::pretty_print = true;
  // The text goes into the caller's storage: a second call leaves the first intact.
  char first[float_text::text_capacity], second[float_text::text_capacity];
  EXPECT_STREQ(float_::format(1e-17, float_text::mode_float64, first), "0.0");
  EXPECT_STREQ(float_::format(12.5, float_text::mode_percent, second), "12.5%");
  EXPECT_STREQ(first, "0.0");
  EXPECT_STREQ(float_::format(-INFINITY, float_text::mode_point, second), "-1.#INF");
  float_text::pretty_print = false;
  EXPECT_STREQ(float_::format(1e-17, float_text::mode_float64, first), "1.0e-17");
  EXPECT_STREQ(second, "-1.#INF");
}

TEST_F(FloatTest, Arithmetic) {
  struct Case { Action a; Cell x, y; uint8_t type; double expected; };
  // Division by zero follows IEEE rules and raises nothing. The remainder keeps the sign of the
  // dividend: -5.5 by 2 leaves -1.5. A char counts as its code point, so 1.5 minus 'a' is 1.5 - 97
  // = -95.5. A time on either side makes the result a time, while a float times a percent stays a
  // float.
  const Case cases[] = {
      {A_ADD, F(1.5), F(2.25), T_FLOAT, 3.75},
      {A_DIVIDE, F(1.0), I(0), T_FLOAT, INFINITY},
      {A_DIVIDE, F(-1.0), F(0.0), T_FLOAT, -INFINITY},
      {A_DIVIDE, F(0.0), F(0.0), T_FLOAT, NAN},
      {A_REMAINDER, F(5.5), F(0.0), T_FLOAT, NAN},
      {A_REMAINDER, F(5.5), I(2), T_FLOAT, 1.5},
      {A_REMAINDER, F(-5.5), I(2), T_FLOAT, -1.5},
      {A_REMAINDER, F(5.5), F(INFINITY), T_FLOAT, 5.5},
      {A_REMAINDER, F(INFINITY), F(2.0), T_FLOAT, NAN},
      {A_REMAINDER, F(INFINITY), F(INFINITY), T_FLOAT, NAN},
      {A_REMAINDER, F(5.5), F(NAN), T_FLOAT, NAN},
      {A_SUBTRACT, F(1.5), C('a'), T_FLOAT, -95.5},
      {A_MULTIPLY, F(1e308), F(10.0), T_FLOAT, INFINITY},
      // percent! and time! share the arithmetic: the result type follows them.
      {A_MULTIPLY, P(0.1), I(3), T_PERCENT, 0.1 * 3},
      {A_MULTIPLY, F(2.0), P(0.1), T_FLOAT, 0.2},
      {A_MULTIPLY, T(3600.0), F(2.0), T_TIME, 7200.0},
      {A_ADD, P(0.5), T(1.0), T_TIME, 1.5},
      {A_ADD, F(1.0), T(1.0), T_TIME, 2.0},
  };
  for (const Case& c : cases) {
    Cell r = frame(c.a, c.x, c.y);
    // The type is asserted first because r.f() reads the payload as a double, which means nothing
    // for another type.
    ASSERT_EQ(r.type(), c.type) << int(c.a) << " " << c.x.f();
    // NaN is unequal to itself, so an expected NaN needs its own check.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(r.f())) << int(c.a) << " " << c.x.f();
    else EXPECT_EQ(r.f(), c.expected) << int(c.a) << " " << c.x.f();
  }
}

TEST_F(FloatTest, ArithmeticErrors) {
  struct Case { Action a; Cell x, y; int code; };
  // The codes tell the reasons apart. Subtraction and division do not commute, so a float minus a
  // pair is not_related, while a type the action cannot take at all is invalid_type. With money,
  // 1e17 already fails to convert, but 1e12 converts and it is the product with 1000000 that
  // passes the limit. The value 1e-6 is nonzero yet has no digit within five decimals, and is
  // refused instead of becoming zero.
  const Case cases[] = {
      {A_ADD, F(1.0), typed(T_STRING), err::script_invalid_type},
      {A_ADD, F(1.0), typed(T_LOGIC), err::script_invalid_type},
      {A_ADD, T(1.0), C('a'), err::script_invalid_type},
      {A_ADD, P(1.0), C('a'), err::script_invalid_type},
      {A_SUBTRACT, F(5.0), typed(T_PAIR), err::script_not_related},
      {A_DIVIDE, F(5.0), typed(T_POINT2D), err::script_not_related},
      {A_ADD, T(5.0), typed(T_PAIR), err::script_invalid_type},
      // A number divided by an amount has no money meaning; a time is no amount.
      {A_DIVIDE, F(10.0), M("4"), err::script_invalid_type},
      {A_REMAINDER, P(0.5), M("4"), err::script_invalid_type},
      {A_ADD, T(5.0), M("4"), err::script_invalid_type},
      // Floats money cannot hold.
      {A_ADD, F(1e17), M("1"), err::script_bad_make_arg},
      {A_ADD, F(1e-6), M("1"), err::script_bad_make_arg},
      {A_ADD, F(NAN), M("1"), err::script_bad_make_arg},
      {A_MULTIPLY, F(1e12), M("1000000"), err::script_type_limit},
      {A_REMAINDER, F(5.0), typed(T_POINT3D), err::script_not_related},
      {A_SUBTRACT, F(5.0), typed(T_TUPLE), err::script_not_related},
      {A_DIVIDE, P(0.5), typed(T_TUPLE), err::script_not_related},
      // A time! swapped to the right of a tuple is no byte operand.
      {A_ADD, T(5.0), typed(T_TUPLE), err::script_invalid_type},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_error(c.a, c.x, c.y), c.code) << int(c.a) << " " << int(c.y.type());
  // Operator number 6 is passed straight to do_op, which answers with an error instead of a
  // number.
  EXPECT_EQ(test::error_code_of([] { float_::do_op(1.0, 2.0, 6); }), err::script_cannot_use);
  // No bitwise actions on floats.
  EXPECT_EQ(datatype::slot(T_FLOAT, A_AND_T), nullptr);
  EXPECT_EQ(datatype::slot(T_FLOAT, A_COMPLEMENT), nullptr);
}

// A float! or percent! on the left of an amount becomes money through its
// shortest decimal text, digits past the fifth decimal dropped.
TEST_F(FloatTest, MoneyOperands) {
  struct Case { Action a; Cell x, y, expected; };
  // Going through the shortest text matters for 19.99, whose stored double lies slightly below it:
  // cutting the binary value at five decimals would give 19.98999. Digits are dropped, not
  // rounded, so 1.123456789 becomes 1.12345 and minus 1 leaves 0.12345; rounding would leave
  // 0.12346.
  const Case cases[] = {
      {A_ADD, F(19.99), M("0"), M("19.99")},
      {A_ADD, F(0.1), M("1", "USD"), M("1.1", "USD")},
      {A_MULTIPLY, F(2.5), M("2"), M("5")},
      {A_MULTIPLY, P(0.5), M("10"), M("5")},
      {A_SUBTRACT, F(1.123456789), M("1"), M("0.12345")},
      {A_SUBTRACT, F(-0.5), M("0.5"), M("-1")},
  };
  for (const Case& c : cases) {
    // Both amounts are compared through the money comparison, where 0 means equal, so the test
    // does not depend on how an amount is stored.
    Root r(frame(c.a, c.x, c.y)), e(c.expected);
    ASSERT_TRUE(r->is(T_MONEY)) << c.x.f();
    EXPECT_EQ(actions::compare_values(r, e, C_STRICT_EQUAL), 0) << c.x.f();
  }
}

// A pair, point or tuple on the right of a float or percent: the
// operations that commute are computed by the right operand's arithmetic.
TEST_F(FloatTest, PairPointTupleOnTheRight) {
  Cell p, t;
  pair::make_at(&p, 2, 3);
  const uint8_t bytes[] = {100, 200, 3};
  tuple::make_at(&t, bytes, 3);
  // A fractional factor turns the pair into a point so that nothing is lost: 2.5 times 2x3 is 5
  // and 7.5. Addition below stays a pair and gives 1 + 2 = 3.
  Cell r = frame(A_MULTIPLY, F(2.5), p);
  ASSERT_TRUE(r.is(T_POINT2D));
  EXPECT_EQ(point_coord(&r, 0), 5.0f);
  EXPECT_EQ(point_coord(&r, 1), 7.5f);
  r = frame(A_ADD, F(1.9), p);  // truncated to 1 for integer arithmetic
  ASSERT_TRUE(r.is(T_PAIR));
  EXPECT_EQ(pair::x_of(&r), 3);
  // Tuple bytes are scaled and then truncated: 100, 200 and 3 times 0.5 give 50, 100 and 1, the
  // last from 1.5.
  r = frame(A_MULTIPLY, P(0.5), t);
  ASSERT_TRUE(r.is(T_TUPLE));
  EXPECT_EQ(tuple::byte_at(&r, 0), 50);
  EXPECT_EQ(tuple::byte_at(&r, 1), 100);
  EXPECT_EQ(tuple::byte_at(&r, 2), 1);
  // Byte results are clamped, so infinity ends at 255, and NaN, which has no order to clamp by,
  // ends at 0.
  r = frame(A_ADD, F(INFINITY), t);
  EXPECT_EQ(tuple::byte_at(&r, 0), 255);
  r = frame(A_MULTIPLY, F(NAN), t);
  EXPECT_EQ(tuple::byte_at(&r, 0), 0);
}

TEST_F(FloatTest, ToleranceForEqualityExactOrdering) {
  // Tolerance is measured in steps between neighbouring doubles. Four steps above 1.0 must still
  // count as equal and the eleven steps built below must not.
  const double one_plus_4ulp = std::nextafter(std::nextafter(std::nextafter(std::nextafter(1.0, 2.0), 2.0), 2.0), 2.0);
  double eleven = 1.0;
  for (int i = 0; i < 11; i++) eleven = std::nextafter(eleven, 2.0);
  struct Case { Cell a, b; int32_t op; int32_t expected; };
  // A result of 0 means equal, 1 and -1 give the order or, for an equality test, 1 means unequal,
  // and -2 means the types cannot be compared. Equality is tolerant but ordering is exact: 0.1 +
  // 0.2 equals 0.3 under C_EQUAL and is greater under C_LESSER_EQUAL. NaN answers 1 to "lesser"
  // and -1 to "greater", so both come out false, while C_SORT gives 0. C_SAME also separates 0.0
  // from -0.0, which strict equality does not.
  const Case cases[] = {
      {F(0.1 + 0.2), F(0.3), C_EQUAL, 0},
      {F(0.1 + 0.2), F(0.3), C_LESSER_EQUAL, 1},
      {F(0.1 + 0.2), F(0.3), C_STRICT_EQUAL, 1},
      {F(1.0), F(one_plus_4ulp), C_EQUAL, 0},
      {F(1.0), F(eleven), C_EQUAL, 1},
      {F(1.0), F(1.0000000000000002), C_STRICT_EQUAL, 1},
      {F(1e-300), F(-1e-300), C_EQUAL, 0},  // below DBL_EPSILON apart
      {F(1e300), F(-1e300), C_EQUAL, 1},
      {F(NAN), F(NAN), C_EQUAL, 1},
      {F(NAN), F(NAN), C_NOT_EQUAL, 1},
      {F(NAN), F(NAN), C_STRICT_EQUAL, 1},
      {F(NAN), F(1.0), C_LESSER, 1},
      {F(NAN), F(1.0), C_LESSER_EQUAL, 1},
      {F(NAN), F(1.0), C_GREATER, -1},
      {F(1.0), F(NAN), C_GREATER_EQUAL, -1},
      {F(NAN), F(1.0), C_SORT, 0},
      {F(INFINITY), F(INFINITY), C_EQUAL, 0},
      {F(-INFINITY), F(INFINITY), C_EQUAL, 1},
      {F(0.0), F(-0.0), C_EQUAL, 0},
      {F(0.0), F(-0.0), C_STRICT_EQUAL, 0},
      {F(0.0), F(-0.0), C_SAME, 1},
      {F(1.0), F(1.0), C_SAME, 0},
      {F(1.0), I(1), C_EQUAL, 0},
      {F(1.0), I(1), C_STRICT_EQUAL, 1},
      {F(1.0), I(1), C_FIND, 1},
      {F(1.5), I(2), C_LESSER, -1},
      {F(0.5), P(0.5), C_EQUAL, 0},
      {F(0.5), P(0.5), C_STRICT_EQUAL, 1},
      {F(1.0), C('a'), C_EQUAL, -2},
      {F(1.0), typed(T_STRING), C_EQUAL, -2},
      // Amounts: the float converted exactly, never strictly equal.
      {F(1.0), M("1"), C_EQUAL, 0},
      {F(1.0), M("1"), C_STRICT_EQUAL, 1},
      {F(1.5), M("2"), C_LESSER, -1},
      {P(0.5), M("0.5"), C_EQUAL, 0},
      // Floats beyond the amounts order by their sign, and equal none.
      {F(1e20), M("1"), C_GREATER, 1},
      {F(-1e20), M("1"), C_LESSER, -1},
      {F(INFINITY), M("-1"), C_SORT, 1},
      {F(1e20), M("1"), C_EQUAL, 1},
      {F(1e-9), M("0"), C_GREATER, 1},
      {F(1e-9), M("-1"), C_GREATER, 1},
      {F(-1e-9), M("0.00001"), C_LESSER, -1},
      {F(1e-9), M("0"), C_EQUAL, 1},
  };
  for (const Case& c : cases) {
    Root a(c.a), b(c.b);
    EXPECT_EQ(actions::compare_values(a, b, c.op), c.expected) << c.a.f() << " " << c.b.f() << " " << c.op;
  }
  Root x(F(0.1 + 0.2)), y(F(0.3));
  // The same pair of values is equal and yet not lesser-or-equal, because the first test is
  // tolerant and the second is not. Code that derives one from the other would break this.
  EXPECT_TRUE(actions::compare(x, y, C_EQUAL));
  EXPECT_FALSE(actions::compare(x, y, C_LESSER_EQUAL));
}

TEST_F(FloatTest, AlmostEqual32) {
  float ten = 1.0f, eleven;
  // Ten steps of the float type is the last distance accepted and eleven the first refused, so the
  // limit is pinned from both sides.
  for (int i = 0; i < 10; i++) ten = std::nextafter(ten, 2.0f);
  eleven = std::nextafter(ten, 2.0f);
  EXPECT_TRUE(float_::almost_equal32(1.0f, ten));
  EXPECT_FALSE(float_::almost_equal32(1.0f, eleven));
  EXPECT_TRUE(float_::almost_equal32(-1.0f, -ten));
  EXPECT_TRUE(float_::almost_equal32(0.0f, -0.0f));
  // The smallest positive and negative floats are two steps apart through zero, although their bit
  // patterns differ in the sign bit. The distance must therefore be counted across zero, not
  // between raw patterns.
  EXPECT_TRUE(float_::almost_equal32(std::nextafter(0.0f, 1.0f), std::nextafter(0.0f, -1.0f)));
  EXPECT_FALSE(float_::almost_equal32(NAN, NAN));
  EXPECT_TRUE(float_::almost_equal32(INFINITY, INFINITY));
  // These two are about 4.28 billion steps apart, more than a signed 32-bit difference can hold. A
  // wrapped difference would turn negative and look small.
  EXPECT_FALSE(float_::almost_equal32(FLT_MAX, -FLT_MAX));
  EXPECT_FALSE(float_::almost_equal32(1.0f, 2.0f));
}

TEST_F(FloatTest, MakeAndTo) {
  struct Good { const char* text; double expected; };
  // A comma works as the decimal point, apostrophes between digits are skipped, and digits may be
  // absent on one side of the point. A value too large, such as 1e400, gives infinity instead of
  // an error.
  const Good texts[] = {
      {"1.5", 1.5}, {"1,5", 1.5}, {"1'000.5", 1000.5}, {"-1e3", -1000.0}, {"+.5", 0.5},
      {"1.", 1.0},  {"1.5e-3", 0.0015}, {"12", 12.0}, {"1e400", INFINITY},
  };
  for (const Good& g : texts) {
    Root s;
    load_string(s, g.text);
    Cell r = convert(s.cell);
    ASSERT_TRUE(r.is(T_FLOAT)) << g.text;
    EXPECT_EQ(r.f(), g.expected) << g.text;
  }
  // The accepted syntax is narrow: "1." converts but "1.e5" does not, and the printed form of
  // infinity is refused here as well.
  for (const char* bad : {"", "abc", "1.5x", "1.e5", "--1", ".", "1e", "1.#INF", "1 2", "\xC3\xA9"}) {
    Root s;
    load_string(s, bad);
    EXPECT_EQ(convert_error(s.cell), err::script_bad_to_arg) << bad;
  }
  // Texts longer than the literal syntax allows.
  std::string long_text(313, '1');
  Root ls;
  // These 313 digits are rejected for their length. The value would exceed DBL_MAX too, but unlike
  // "1e400" it is not turned into infinity.
  load_string(ls, long_text.c_str());
  EXPECT_EQ(convert_error(ls.cell), err::script_bad_to_arg);

  // Binary bytes are read as the bits of a double, most significant first, and a short binary is
  // filled with zeros on the left. The single byte 01 is thus bit pattern 1, the smallest positive
  // double, and an empty binary is 0.0.
  const uint8_t one[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  const uint8_t tiny[] = {0x01};
  Root b1, b2, b0;
  load_binary(b1, one, 8);
  load_binary(b2, tiny, 1);
  load_binary(b0, nullptr, 0);
  EXPECT_EQ(convert(b1.cell).f(), 1.0);
  EXPECT_EQ(convert(b2.cell).f(), std::nextafter(0.0, 1.0));
  EXPECT_EQ(convert(b0.cell).f(), 0.0);

  // A block of two numbers means mantissa and power of ten: 1.5 and 2 give 150. The exponent is
  // truncated toward zero, so 15 with -1.7 uses -1 and gives 1.5.
  Root blk, neg, three, badelt, one_elt;
  load_block(blk, {F(1.5), I(2)});
  load_block(neg, {I(15), F(-1.7)});
  load_block(three, {I(1), I(2), I(3)});
  load_block(badelt, {I(1), C('a')});
  load_block(one_elt, {I(1)});
  EXPECT_EQ(convert(blk.cell).f(), 150.0);
  EXPECT_EQ(convert(neg.cell).f(), 1.5);
  EXPECT_EQ(convert_error(three.cell), err::script_bad_to_arg);
  EXPECT_EQ(convert_error(badelt.cell), err::script_bad_to_arg);
  EXPECT_EQ(convert_error(one_elt.cell), err::script_bad_to_arg);
  // The count runs from the series head position, not from the start of the buffer. Skipping the
  // first of 1, 2, 3 leaves 2 and 3, which is 2 times 1000.
  three->set_head(1);  // two values from the head
  EXPECT_EQ(convert(three.cell).f(), 2000.0);

  // An integer or char gives its number, and a time gives its seconds. Between percent and float
  // the value is kept and just the type changes, with no factor of 100.
  EXPECT_EQ(convert(I(3)).f(), 3.0);
  EXPECT_EQ(convert(C('a')).f(), 97.0);
  EXPECT_EQ(convert(T(90.5)).f(), 90.5);
  Cell r = convert(P(0.5));
  EXPECT_TRUE(r.is(T_FLOAT));
  EXPECT_EQ(r.f(), 0.5);
  r = convert(F(0.5), T_PERCENT);
  EXPECT_TRUE(r.is(T_PERCENT));
  EXPECT_EQ(r.f(), 0.5);
  Cell t;
  make_logic(&t, true);
  EXPECT_EQ(convert_error(t), err::script_bad_to_arg);
  EXPECT_EQ(convert_error(typed(T_NONE)), err::script_bad_to_arg);

  // Through the dispatcher, make and to are one slot.
  Root proto, given(I(4));
  make_datatype(proto, T_FLOAT);
  EXPECT_EQ(actions::to(proto, given)->f(), 4.0);
  make_datatype(proto, T_FLOAT);
  EXPECT_EQ(actions::make(proto, given)->f(), 4.0);
}

TEST_F(FloatTest, Round) {
  enum Mode { PLAIN, EVEN, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
  struct Case { double v; Mode mode; double expected; };
  // Without a flag, halves go away from zero, so -2.5 becomes -3. EVEN sends 2.5 to 2 and 3.5 to
  // 4, HALF_CEILING sends -2.5 up to -2, and HALF_DOWN affects exact halves alone, so 2.7 still
  // becomes 3.
  const Case cases[] = {
      {2.5, PLAIN, 3.0},        {-2.5, PLAIN, -3.0},       {2.4, PLAIN, 2.0},
      {2.5, EVEN, 2.0},         {3.5, EVEN, 4.0},          {2.5, HALF_DOWN, 2.0},
      {-2.5, FLOOR, -3.0},      {-2.5, CEILING, -2.0},     {-2.5, HALF_CEILING, -2.0},
      {2.5, HALF_CEILING, 3.0}, {-2.7, DOWN, -2.0},        {2.7, HALF_DOWN, 3.0},
      {1e300, PLAIN, 1e300},    {INFINITY, PLAIN, INFINITY},
  };
  for (const Case& c : cases) {
    Root v(F(c.v));
    // Each flag is derived from the one mode, so at most one is set; PLAIN leaves them all false.
    Cell* r = actions::round(v, nullptr, c.mode == EVEN, c.mode == DOWN, c.mode == HALF_DOWN, c.mode == FLOOR,
                             c.mode == CEILING, c.mode == HALF_CEILING);
    ASSERT_TRUE(r->is(T_FLOAT));
    EXPECT_EQ(r->f(), c.expected) << c.v << " " << c.mode;
  }

  struct Scaled { Cell v, scale; uint8_t type; double expected; };
  // The result takes the type of the scale and is a multiple of it. For 7.4 by 2, 3.7 rounds to 4
  // and gives integer 8. The sign of the scale makes no difference, as -7.4 by -2 gives -8.
  const Scaled scaled[] = {
      {F(1.2345), F(0.01), T_FLOAT, 1.23},
      {F(7.4), I(2), T_INTEGER, 8},
      {F(-7.4), I(-2), T_INTEGER, -8},
      {F(12.34), P(0.1), T_PERCENT, 12.3},
      {F(17.0), F(5.0), T_FLOAT, 15.0},
      {F(0.0), I(0), T_FLOAT, 0.0},  // a zero scale leaves the value alone
      {P(0.125), I(1), T_INTEGER, 0},  // percent scales are in percent units
  };
  for (const Scaled& c : scaled) {
    Root v(c.v), s(c.scale);
    Cell* r = actions::round(v, s, false, false, false, false, false, false);
    ASSERT_EQ(r->type(), c.type) << c.v.f();
    // Integer results live in a different payload field, so they are read with i2() instead of
    // f().
    if (c.type == T_INTEGER) EXPECT_EQ(r->i2(), static_cast<int32_t>(c.expected)) << c.v.f();
    else EXPECT_DOUBLE_EQ(r->f(), c.expected) << c.v.f();
  }
  // A percent value without a scale rounds to whole percents.
  Root pct(P(0.125));
  // The default step for a percent is 0.01: 0.125 is 12.5%, the half goes up, and 13% is stored as
  // 0.13.
  Cell* pr = actions::round(pct, nullptr, false, false, false, false, false, false);
  EXPECT_TRUE(pr->is(T_PERCENT));
  EXPECT_DOUBLE_EQ(pr->f(), 0.13);

  // Scales so small that 1 / scale overflows.
  double sc = 1e-321, v = 5e-320;
  // The quotient has to be formed by dividing by the scale. Multiplying by 1 / 1e-321 would give
  // infinity, whereas the division gives about 50.1 and the result is 50 scales.
  Root tv(F(v)), ts(F(sc));
  Cell* tr = actions::round(tv, ts, false, false, false, false, false, false);
  EXPECT_EQ(tr->f(), std::round(v / sc) * sc);

  struct Bad { Cell v, scale; int code; };
  // Rounding 1.7e308 to a multiple of 1e308 calls for 2e308, beyond DBL_MAX, hence the overflow.
  // An integer scale needs a result that fits 32 bits, which neither 5e9 nor NaN does.
  const Bad bad[] = {
      {F(1.7e308), F(1e308), err::math_overflow},
      {F(5e9), I(1), err::script_type_limit},
      {F(NAN), I(1), err::script_type_limit},
      {F(1.0), typed(T_MONEY), err::script_not_related},
      {F(1.0), typed(T_PAIR), err::script_not_related},
  };
  for (const Bad& b : bad) {
    Root v(b.v), s(b.scale);
    EXPECT_EQ(test::error_code_of([&] { actions::round(v, s, false, false, false, false, false, false); }), b.code)
        << b.v.f();
  }
}

TEST_F(FloatTest, UnaryActionsAndPower) {
  // The second operand is a filler for the two-operand helper. The sign bit is tested because -0.0
  // would pass an equality check against 0.0.
  Cell a = frame(A_ABSOLUTE, F(-0.0), I(0));
  EXPECT_FALSE(std::signbit(a.f()));
  EXPECT_EQ(frame(A_ABSOLUTE, F(-2.5), I(0)).f(), 2.5);
  Root n(F(1.5));
  EXPECT_EQ(actions::negate(n)->f(), -1.5);

  struct Parity { double v; bool even; };
  // Parity is taken after truncation toward zero: 3.7 is judged as 3 and is odd, and -0.5 is
  // judged as 0 and is even. Rounding would flip both 2.5 and 3.7.
  for (Parity p : {Parity{2.5, true}, Parity{3.7, false}, Parity{-3.0, false}, Parity{-0.5, true}}) {
    Root v(F(p.v));
    EXPECT_EQ(actions::even_q(v), p.even) << p.v;
    EXPECT_EQ(actions::odd_q(v), !p.even) << p.v;
  }
  // Parity works on a 32-bit integer, so values outside that range, NaN and infinity raise an
  // error instead of giving an arbitrary answer.
  for (double out : {1e10, -3e9, double(NAN), double(INFINITY)}) {
    Root v(F(out));
    EXPECT_EQ(test::error_code_of([&] { actions::even_q(v); }), err::script_type_limit) << out;
    EXPECT_EQ(test::error_code_of([&] { actions::odd_q(v); }), err::script_type_limit) << out;
  }

  EXPECT_EQ(frame(A_POWER, F(2.0), I(3)).f(), 8.0);
  // A negative base with a fractional exponent gives NaN, as in C's pow, and not the real cube
  // root -2.
  EXPECT_TRUE(std::isnan(frame(A_POWER, F(-8.0), F(1.0 / 3)).f()));
  EXPECT_EQ(frame(A_POWER, F(0.0), I(-1)).f(), INFINITY);
  EXPECT_EQ(frame_error(A_POWER, F(2.0), typed(T_STRING)), err::script_expect_arg);
}

TEST_F(FloatTest, Random) {
  Root seed(F(1.5));
  EXPECT_TRUE(actions::random(seed, true, false, false)->is(T_UNSET));
  // The draws are not predictable values here, so the loop checks the bounds, both of them
  // inclusive.
  for (int i = 0; i < 200; i++) {
    Root v(F(10.0));
    double r = actions::random(v, false, false, false)->f();
    EXPECT_TRUE(r >= 0.0 && r <= 10.0) << r;
  }
  EXPECT_GE(float_::random_double(2.0, true), 0.0);
  EXPECT_LE(float_::random_double(2.0, true), 2.0);
}

TEST_F(FloatTest, CellVerbsAndPredicates) {
  // The high word comes first: 0x3FF00000 followed by 0 is the bit pattern of 1.0. Swapped words
  // would give a tiny denormal number.
  Cell* c = float_::push_words(0x3FF00000u, 0);
  EXPECT_TRUE(c->is(T_FLOAT));
  EXPECT_EQ(c->f(), 1.0);
  EXPECT_TRUE(float_::nan_q(NAN));
  EXPECT_FALSE(float_::nan_q(INFINITY));
  EXPECT_TRUE(float_::non_finite_q(-INFINITY));
  EXPECT_FALSE(float_::non_finite_q(DBL_MAX));
  EXPECT_TRUE(float_::nan32_q(NAN));
  // Bits are compared because == could not show whether the sign of -0.0 was removed.
  EXPECT_TRUE(equal_bits(float_::abs_from_words(-0.0), 0.0));
  EXPECT_EQ(float_::get_number(c), 1.0);
  Root s(typed(T_NONE));
  EXPECT_EQ(test::error_code_of([&] { float_::get_number(s); }), err::script_bad_to_arg);
}

/*
 * Checks the char! datatype through the general action dispatchers: arithmetic, make and to, mold
 * and form, comparison, and the calls that place a char cell on the stack or in a block. Small
 * builders produce cells by value; the helpers put them in Root objects, run one action and hand
 * back either the resulting cell or the error code it raised. The larger tests are tables of
 * inputs and expected results run through those helpers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/char.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class CharTest : public test::StackFixture {};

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
Cell C(int32_t cp) {
  Cell c;
  make_char(&c, cp);
  return c;
}
// The payload is all zero, so such a cell suits only cases decided by the type alone, such as a
// refused operand.
Cell typed(uint8_t t) { return Cell{t, 0, 0, 0}; }

// The result is returned as a copy because the Root that receives it ends with this function.
Cell frame(Action a, Cell x, Cell y) {
  Root out, l(x), r(y);
  actions::do_frame_action(a, out, l, r);
  return out.cell;
}

int frame_error(Action a, Cell x, Cell y) {
  return test::error_code_of([&] { frame(a, x, y); });
}

// The prototype is a datatype value naming char!, which tells make and to what to produce. The
// result is copied out before the roots go.
Cell convert(bool make, Cell given) {
  Root proto, s(given);
  make_datatype(proto, T_CHAR);
  return *(make ? actions::make(proto, s) : actions::to(proto, s));
}

int convert_error(Cell given) {
  return test::error_code_of([&] { convert(true, given); });
}

// The copy is skipped for zero bytes because the empty case passes a null pointer, which memcpy
// must not be given even with a length of 0.
void load_binary(Root& r, const uint8_t* bytes, uint32_t n) {
  make_series_cell(r, T_BINARY, memory::make_bytes(n));
  SeriesBuffer* b = memory::buffer(r->node());
  if (n) std::memcpy(b->data(), bytes, n);
  b->used = n;
}

// Both calls start with a budget of 100, and what they return goes to left, so a caller can see
// how much the text was charged.
std::string text_of(Cell v, bool mold, bool all, int32_t* left) {
  Root buf, val(v);
  string::rs_make_at(buf, 16);
  *left = mold ? actions::mold(val, buf, false, all, false, nullptr, 100, 0)
               : actions::form(val, buf, nullptr, 100);
  std::string out;
  unicode::to_utf8(buf, out);
  return out;
}

}  // namespace

TEST_F(CharTest, ArithmeticStaysACharacter) {
  struct Case { Action a; Cell x, y; int32_t expected; };
  // A float operand is cut to an integer before the operation: 'a' is 97, so adding -1.9 adds -1
  // and gives 96, the backquote, where cutting the sum 95.1 would give 95. Division drops the
  // remainder too: 97 / 2 is 48, the digit '0'.
  const Case cases[] = {
      {A_ADD, C('a'), I(1), 'b'},        {A_ADD, C('a'), F(1.9), 'b'},
      {A_ADD, C('a'), F(-1.9), '`'},     {A_MULTIPLY, C('a'), I(2), 0xC2},
      {A_DIVIDE, C('a'), I(2), '0'},     {A_REMAINDER, C('a'), I(10), 7},
      {A_SUBTRACT, C('a'), C('a'), 0},   {A_AND_T, C('a'), I(0x5F), 'A'},
      {A_OR_T, C('A'), I(0x20), 'a'},    {A_XOR_T, C('a'), I(0x20), 'A'},
      {A_ADD, C(0x10FFFE), I(1), 0x10FFFF},
  };
  for (const Case& c : cases) {
    Cell r = frame(c.a, c.x, c.y);
    ASSERT_TRUE(r.is(T_CHAR)) << int(c.a);
    EXPECT_EQ(r.i2(), c.expected) << int(c.a);
  }
}

TEST_F(CharTest, ArithmeticErrors) {
  struct Case { Action a; Cell x, y; int code; };
  // Results outside 0 to 10FFFFh count as overflow even when they fit in 32 bits: 0 - 1 is -1, and
  // 'a' xor -1 is -98.
  const Case cases[] = {
      {A_ADD, C(0x10FFFF), I(1), err::math_overflow},
      {A_SUBTRACT, C(0), I(1), err::math_overflow},
      {A_MULTIPLY, C('a'), I(INT32_MAX), err::math_overflow},  // the 32-bit product overflows
      {A_MULTIPLY, C(2), I(0x40000000), err::math_overflow},   // wraps to INT32_MIN in 32 bits
      {A_XOR_T, C('a'), I(-1), err::math_overflow},
      {A_ADD, C('a'), F(1e20), err::math_overflow},
      {A_ADD, C('a'), F(NAN), err::math_overflow},
      {A_DIVIDE, C('a'), I(0), err::math_zero_divide},
      {A_REMAINDER, C('a'), I(0), err::math_zero_divide},
      {A_ADD, C('a'), typed(T_STRING), err::script_invalid_type},
      {A_ADD, C('a'), typed(T_PERCENT), err::script_invalid_type},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_error(c.a, c.x, c.y), c.code) << int(c.a) << " " << c.y.i2();
  // No negate, power, round or complement for characters.
  for (Action a : {A_NEGATE, A_POWER, A_ROUND, A_COMPLEMENT}) EXPECT_EQ(datatype::slot(T_CHAR, a), nullptr);
}

TEST_F(CharTest, InheritedIntegerActions) {
  // Absolute needs one operand; the 0 merely fills the second place that the helper requires.
  EXPECT_EQ(frame(A_ABSOLUTE, C('a'), I(0)).i2(), 'a');
  EXPECT_TRUE(frame(A_ABSOLUTE, C('a'), I(0)).is(T_CHAR));
  Root a(C('a')), b(C('b'));
  EXPECT_FALSE(actions::even_q(a));
  EXPECT_TRUE(actions::odd_q(a));
  EXPECT_TRUE(actions::even_q(b));
  // One draw could land in range by luck, so it is repeated. The limit is rebuilt each turn,
  // keeping the range at 1 to 122.
  for (int i = 0; i < 50; i++) {
    Root r(C('z'));
    Cell* out = actions::random(r, false, false, false);
    ASSERT_TRUE(out->is(T_CHAR));
    EXPECT_TRUE(out->i2() >= 1 && out->i2() <= 'z');
  }
}

TEST_F(CharTest, MakeAndTo) {
  Root abc, empty, at_tail, wide;
  string::load("abc", 3, abc);
  string::load("", 0, empty);
  string::load("ab", 2, at_tail);
  // The series still holds two characters, but none are left from this position, so it must fail
  // just as the empty string does.
  at_tail->set_head(2);
  string::load("x\xF0\x9F\x98\x80", 5, wide);
  // The head counts characters and not bytes: position 1 is the whole four-byte emoji.
  wide->set_head(1);
  const uint8_t e9[] = {0xC3, 0xA9};
  // C3h announces a two-byte sequence that never completes. This is reported as a bad argument,
  // while FFh and the overlong C0h 80h below are reported as invalid UTF-8.
  const uint8_t cut[] = {0xC3};
  const uint8_t bad[] = {0xFF, 0x41};
  const uint8_t overlong[] = {0xC0, 0x80};
  Root be9, bcut, bbad, bempty, bover;
  load_binary(be9, e9, 2);
  load_binary(bcut, cut, 1);
  load_binary(bbad, bad, 2);
  load_binary(bempty, nullptr, 0);
  load_binary(bover, overlong, 2);
  Cell pct = F(0.659e2);
  pct.set_type(T_PERCENT);

  struct Good { Cell given; int32_t expected; };
  // Fractions are cut toward zero before the range check, so -0.5 becomes 0 and is accepted, while
  // -1.0 in the failing table is out of range.
  const Good good[] = {
      {I(65), 'A'},         {F(65.9), 'A'},      {F(-0.5), 0},          {C('q'), 'q'},
      {I(0x10FFFF), 0x10FFFF}, {abc.cell, 'a'},  {wide.cell, 0x1F600},  {be9.cell, 0xE9},
      {pct, 'A'},
  };
  for (const Good& g : good) {
    Cell r = convert(true, g.given);
    ASSERT_TRUE(r.is(T_CHAR)) << int(g.given.type());
    EXPECT_EQ(r.i2(), g.expected) << int(g.given.type());
    EXPECT_EQ(convert(false, g.given).i2(), g.expected);
  }
  struct Bad { Cell given; int code; };
  const Bad bad_cases[] = {
      {I(-1), err::script_out_of_range},       {I(0x110000), err::script_out_of_range},
      {F(-1.0), err::script_out_of_range},     {F(1e300), err::script_out_of_range},
      {F(NAN), err::script_out_of_range},      {empty.cell, err::script_bad_to_arg},
      {at_tail.cell, err::script_bad_to_arg},  {bempty.cell, err::script_bad_to_arg},
      {bcut.cell, err::script_bad_to_arg},     {bbad.cell, err::access_invalid_utf8},
      {bover.cell, err::access_invalid_utf8},  {typed(T_NONE), err::script_bad_to_arg},
      {typed(T_LOGIC), err::script_bad_to_arg},
  };
  for (const Bad& b : bad_cases) EXPECT_EQ(convert_error(b.given), b.code) << int(b.given.type()) << " " << b.given.i2();
}

TEST_F(CharTest, FormAndMold) {
  struct Case { int32_t cp; const char* mold; const char* mold_all; };
  // Codes 1 to 1Ah follow the letters ^A to ^Z, except tab and newline, which have their own
  // signs. 1Eh is written in hex because ^^ already stands for the caret. Mold/all also turns
  // printable characters above 7Fh, such as E9h, into hex.
  const Case cases[] = {
      {'a', "#\"a\"", "#\"a\""},
      {'"', "#\"^\"\"", "#\"^\"\""},
      {'\t', "#\"^-\"", "#\"^-\""},
      {'\n', "#\"^/\"", "#\"^/\""},
      {0, "#\"^@\"", "#\"^@\""},
      {1, "#\"^A\"", "#\"^A\""},
      {0x1A, "#\"^Z\"", "#\"^Z\""},
      {0x1B, "#\"^[\"", "#\"^[\""},
      {0x1C, "#\"^\\\"", "#\"^\\\""},
      {0x1D, "#\"^]\"", "#\"^]\""},
      {0x1E, "#\"^(1E)\"", "#\"^(1E)\""},
      {0x1F, "#\"^_\"", "#\"^_\""},
      {'^', "#\"^^\"", "#\"^^\""},
      {'_', "#\"_\"", "#\"_\""},
      {0x7F, "#\"^~\"", "#\"^~\""},
      {0x85, "#\"^(85)\"", "#\"^(85)\""},
      {0xE9, "#\"\xC3\xA9\"", "#\"^(E9)\""},
      {0x1F600, "#\"\xF0\x9F\x98\x80\"", "#\"^(1F600)\""},
  };
  for (const Case& c : cases) {
    int32_t left;
    EXPECT_EQ(text_of(C(c.cp), true, false, &left), c.mold) << c.cp;
    EXPECT_EQ(left, 96);  // whatever the escape's length
    EXPECT_EQ(text_of(C(c.cp), true, true, &left), c.mold_all) << c.cp;
  }
  int32_t left;
  EXPECT_EQ(text_of(C(0xE9), false, false, &left), "\xC3\xA9");
  // Form charges one per character, not per byte: E9h takes two bytes in UTF-8, yet 100 drops only
  // to 99.
  EXPECT_EQ(left, 99);
  EXPECT_EQ(text_of(C('\n'), false, false, &left), "\n");
}

TEST_F(CharTest, CompareIsExact) {
  struct Case { Cell a, b; int32_t op; int32_t expected; };
  // A result of -2 means the two types cannot be compared. An integer equals a char of the same
  // code under C_EQUAL, but the strict and find modes also want the type to match, so 'a' against
  // 97 gives 1 there.
  const Case cases[] = {
      {C('a'), C('A'), C_EQUAL, 1},     {C('a'), C('a'), C_EQUAL, 0},    {C('A'), C('a'), C_SORT, -1},
      {C('a'), I(97), C_EQUAL, 0},      {C('a'), I(97), C_STRICT_EQUAL, 1}, {C('a'), I(97), C_FIND, 1},
      {C('b'), I(97), C_GREATER, 1},    {C('a'), F(97.0), C_EQUAL, -2},  {C('a'), typed(T_STRING), C_EQUAL, -2},
      {C('a'), C('a'), C_STRICT_EQUAL, 0},
  };
  for (const Case& c : cases) {
    Root a(c.a), b(c.b);
    EXPECT_EQ(actions::compare_values(a, b, c.op), c.expected) << c.a.i2() << " " << c.b.i2() << " " << c.op;
  }
}

TEST_F(CharTest, CellVerbs) {
  Cell* c = char_::push('x');
  EXPECT_TRUE(c->is(T_CHAR));
  EXPECT_EQ(c->i2(), 'x');
  Root blk;
  make_series_cell(blk, T_BLOCK, memory::make_cells(2));
  Cell* in = char_::make_in(blk->node(), 'y');
  EXPECT_TRUE(in->is(T_CHAR));
  // The block was made with room for two cells, so a length of 1 shows that exactly one was
  // appended.
  EXPECT_EQ(memory::buffer(blk->node())->length(), 1u);
  EXPECT_STREQ(datatype::name_of(T_CHAR), "char!");
}

// The lexer: every token kind loads into its value (and molds back to its
// canonical text), invalid samples raise the syntax error of their
// datatype, nesting and paths, new-line markers, the checking modes, trace
// events, deep nesting and the number readers of conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/lexer.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

std::string utf8_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Roots a copy of the value, since molding allocates, and puts the stack top back once the text is
// in a std::string. Callers can therefore mold in the middle of a test without leaving cells on
// the stack.
std::string mold_text(const Cell& v) {
  Cell* saved = stack::top;
  Root r(v);
  std::string out = utf8_of(actions::mold_value(r.get()));
  stack::top = saved;
  return out;
}

const uint8_t* bytes(const std::string& t) { return reinterpret_cast<const uint8_t*>(t.data()); }
const uint8_t* bytes(const char* t) { return reinterpret_cast<const uint8_t*>(t); }

// The cells of a block (valid until the next allocation).
uint32_t length_of(const Cell* blk) { return memory::buffer(blk->node())->used / sizeof(Cell); }
// Counts from the start of the buffer and does not add the head of blk; i must be below
// length_of(blk).
Cell* item(const Cell* blk, uint32_t i) { return memory::cells(blk->node()) + i; }

// Loads text into `out`; answers the error code raised, or -1.
int load(const std::string& text, Cell* out, lexer::Options o = {}) {
  // The size is passed explicitly, so text may hold NUL bytes. With default options the result in
  // out is a block of the loaded values.
  return test::error_code_of([&] { lexer::scan(out, bytes(text), text.size(), o); });
}

// The error raised by loading text, with its arguments molded.
struct Raised {
  // Stays -1 when the text loads without an error.
  int code = -1;
  std::string arg1, arg2, arg3;
};
// Opens a try frame by hand so that the error value itself can be read, not just its code. The
// arguments must be molded before the saved stack pointers are restored, because the error is
// found on the stack.
Raised raise_of(const std::string& text) {
  Raised r;
  Root out;
  Cell* saved = stack::top;
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  stack::Frame* frames = stack::ftop;
  Cell* args = stack::arguments;
  stack::open_try_frame(&w);
  // Runs the scan under the frame opened above; the answer tells an error exit from a normal
  // return.
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { lexer::transcode(bytes(text), text.size(), out); });
  if (c == exits::ERROR) {
    // Clears the pending throw first, so that the molding below starts from a normal state.
    vyn::system.thrown = 0;
    r.code = test::arrived_error_code();
    if (r.code >= 0) {
      // Copies the error off the stack, because molding its arguments pushes cells of its own.
      Root e(*stack::last_cell());
      auto arg = [&](error::Field f) {
        Cell* a = error::field(e, f);
        return a->is(T_NONE) ? std::string("none") : mold_text(*a);
      };
      r.arg1 = arg(error::F_ARG1);
      r.arg2 = arg(error::F_ARG2);
      r.arg3 = arg(error::F_ARG3);
    }
  } else {
    // Nothing was raised, so the frame opened above is still there and has to be closed here.
    stack::close_frame();
  }
  // All three pointers go back to their values from before the frame, so one failing sample cannot
  // disturb the next one in a loop.
  stack::top = saved;
  stack::arguments = args;
  stack::ftop = frames;
  return r;
}

class LexerTest : public ::testing::Test {};

}  // namespace

// ---------------------------------------------------------------------------
// Valid samples of every token kind: the value's datatype and its mold.

TEST_F(LexerTest, EveryTokenKindLoadsAndMoldsBack) {
  struct Case {
    const char* text;
    uint8_t type;
    const char* mold;  // null: the text itself
  };
  // A few rules behind the molds: FFFFFFFFh fills 32 bits and reads as -1, while decimal
  // 2147483648 is one past the integer range and becomes a float. 1:30.5 is minutes and seconds
  // because of its fraction, and the 75 minutes of 10:75 carry into 11:15. Two-digit years split,
  // 24 giving 2024 and 50 giving 1950. In %{a^b}% the caret is plain text, so the mold has to
  // escape it as ^^.
  const Case cases[] = {
      // integers (kinds 17 and 34)
      {"0", T_INTEGER, nullptr},
      {"123", T_INTEGER, nullptr},
      {"-42", T_INTEGER, nullptr},
      {"+7", T_INTEGER, "7"},
      {"1'000", T_INTEGER, "1000"},
      {"-2147483648", T_INTEGER, nullptr},
      {"2147483647", T_INTEGER, nullptr},
      {"0FFh", T_INTEGER, "255"},
      {"FFh", T_INTEGER, "255"},
      {"FFFFFFFFh", T_INTEGER, "-1"},
      {"12h", T_INTEGER, "18"},
      // floats (kinds 23 and 24), integers that need a float
      {"1.5", T_FLOAT, nullptr},
      {"-0.25", T_FLOAT, nullptr},
      {".5", T_FLOAT, "0.5"},
      {"1.", T_FLOAT, "1.0"},
      {"1e3", T_FLOAT, "1000.0"},
      {"1.5E-3", T_FLOAT, "0.0015"},
      {"1'000.5", T_FLOAT, "1000.5"},
      {"12345678901", T_FLOAT, "12345678901.0"},
      {"2147483648", T_FLOAT, "2147483648.0"},
      {"1.#INF", T_FLOAT, "1.#INF"},
      {"-1.#inf", T_FLOAT, "-1.#INF"},
      {"1.#NaN", T_FLOAT, "1.#NaN"},
      // percent, tuple, pair, points (kinds 22, 25, 27, 28)
      {"50%", T_PERCENT, nullptr},
      {"12.5%", T_PERCENT, nullptr},
      {"1.2.3", T_TUPLE, nullptr},
      {"255.255.255.0", T_TUPLE, nullptr},
      {"1.2.3.4.5.6.7.8.9.10.11.12", T_TUPLE, nullptr},
      {"3x4", T_PAIR, nullptr},
      {"-3X-4", T_PAIR, "-3x-4"},
      {"(1, 2)", T_POINT2D, nullptr},
      {"(1.5, -2, 3)", T_POINT3D, nullptr},
      {"(1,2)", T_POINT2D, "(1, 2)"},
      // time, money, date (kinds 29, 30, 26)
      {"10:30", T_TIME, "10:30:00"},
      {"1:30.5", T_TIME, "0:01:30.5"},
      {"-1:00", T_TIME, "-1:00:00"},
      {"10:75", T_TIME, "11:15:00"},
      {"1:02:03", T_TIME, "1:02:03"},
      {"$1.50", T_MONEY, "$1.50"},
      {"-$2", T_MONEY, "-$2.00"},
      {"$1'000.25", T_MONEY, "$1000.25"},
      {"USD$1", T_MONEY, "USD$1.00"},
      {"2024-01-31", T_DATE, "31-Jan-2024"},
      {"31-Jan-2024", T_DATE, nullptr},
      {"31/1/24", T_DATE, "31-Jan-2024"},
      {"1/1/50", T_DATE, "1-Jan-1950"},
      {"29-Feb-2024", T_DATE, nullptr},
      {"2024-W05-3", T_DATE, "31-Jan-2024"},
      {"2024-032", T_DATE, "1-Feb-2024"},
      {"20240131T101500Z", T_DATE, "31-Jan-2024/10:15:00"},
      {"2024-01-31/10:15:00+2:00", T_DATE, "31-Jan-2024/10:15:00+02:00"},
      // strings (kinds 14, 7/8, 35)
      {"\"abc\"", T_STRING, nullptr},
      {"\"\"", T_STRING, nullptr},
      {"\"a^\"b\"", T_STRING, "{a\"b}"},
      {"\"^(41)^(tab)x\"", T_STRING, "\"A^-x\""},
      {"{a{b}c}", T_STRING, "\"a{b}c\""},
      {"{a^}b}", T_STRING, "\"a}b\""},
      {"%{a}b}%", T_STRING, "\"a}b\""},
      {"%%{x}%}%%", T_STRING, "\"x}%\""},
      {"%{a^b}%", T_STRING, "\"a^^b\""},
      // chars (kind 19)
      {"#\"a\"", T_CHAR, nullptr},
      {"#\"^(41)\"", T_CHAR, "#\"A\""},
      {"#\"^(tab)\"", T_CHAR, "#\"^-\""},
      {"#\"^-\"", T_CHAR, "#\"^-\""},
      {"#\"^@\"", T_CHAR, "#\"^@\""},
      {"#\"^\"\"", T_CHAR, "#\"^\"\""},
      // words, issues, refinements (kinds 15, 16, 18)
      {"abc", T_WORD, nullptr},
      {"a-b?", T_WORD, nullptr},
      {"+", T_WORD, nullptr},
      {"<=", T_WORD, nullptr},
      {"/", T_WORD, nullptr},
      {"//", T_WORD, nullptr},
      {"%", T_WORD, nullptr},
      {"abc:", T_SET_WORD, nullptr},
      {":abc", T_GET_WORD, nullptr},
      {"'abc", T_LIT_WORD, nullptr},
      {"/ref", T_REFINEMENT, nullptr},
      {"#issue", T_ISSUE, nullptr},
      // string-like values (kinds 20, 31, 32, 33, 36)
      {"%a/b.txt", T_FILE, nullptr},
      {"%\"a b\"", T_FILE, nullptr},
      {"%a%20b", T_FILE, "%\"a b\""},
      {"<a href=\"x\">", T_TAG, nullptr},
      {"http://x.com/a", T_URL, nullptr},
      {"http://x.com/a%20b", T_URL, nullptr},
      {"a@b.c", T_EMAIL, nullptr},
      {"@ref", T_REF, nullptr},
      // binary (kind 21)
      {"#{414243}", T_BINARY, nullptr},
      {"#{41 42 ; comment\n43}", T_BINARY, "#{414243}"},
      {"64#{QUJD}", T_BINARY, "#{414243}"},
      {"64#{QUI=}", T_BINARY, "#{4142}"},
      {"2#{01000001}", T_BINARY, "#{41}"},
      // constructions (kind 11)
      {"#(true)", T_LOGIC, "true"},
      {"#(FALSE)", T_LOGIC, "false"},
      {"#(none)", T_NONE, "none"},
      {"#(int)", T_DATATYPE, "integer!"},
      {"#(block!)", T_DATATYPE, "block!"},
      // series (kinds 3-6, 10)
      {"[]", T_BLOCK, nullptr},
      {"[1 [2] 3]", T_BLOCK, nullptr},
      {"(a b)", T_PAREN, nullptr},
      {"a/b/c", T_PATH, nullptr},
      {"a/1/(b)", T_PATH, nullptr},
      {"a/(1, 2)", T_PATH, nullptr},
      {"'a/b", T_LIT_PATH, nullptr},
      {":a/b", T_GET_PATH, nullptr},
      {"a/b:", T_SET_PATH, nullptr},
  };
  for (const Case& c : cases) {
    Root out;
    ASSERT_EQ(load(c.text, out), -1) << c.text;
    // One sample must give exactly one value; a text such as a-b? split into several tokens fails
    // here.
    ASSERT_EQ(length_of(out), 1u) << c.text;
    // Copied out of the block because molding allocates, which can make a pointer into the block
    // stale.
    Cell v = *item(out, 0);
    EXPECT_EQ(v.type(), c.type) << c.text;
    EXPECT_EQ(mold_text(v), c.mold ? c.mold : c.text) << c.text;
  }
}

// The payloads behind the text.
TEST_F(LexerTest, PayloadsOfNumbersAndScalars) {
  Root out;
  // Reads the stored numbers directly, since a mold could hide a wrong payload behind the right
  // text.
  ASSERT_EQ(load("-2147483648 1'000 0FFh FFFFFFFFh 12345678901 50% 1.#INF -1.#INF 1.#NaN", out), -1);
  EXPECT_EQ(item(out, 0)->i2(), INT32_MIN);
  EXPECT_EQ(item(out, 1)->i2(), 1000);
  EXPECT_EQ(item(out, 2)->i2(), 255);
  EXPECT_EQ(item(out, 3)->i2(), -1);
  EXPECT_EQ(item(out, 4)->f(), 12345678901.0);
  // A percent keeps its fraction, so 50% is stored as 0.5.
  EXPECT_EQ(item(out, 5)->f(), 0.5);
  EXPECT_TRUE(std::isinf(item(out, 6)->f()) && item(out, 6)->f() > 0);
  EXPECT_TRUE(std::isinf(item(out, 7)->f()) && item(out, 7)->f() < 0);
  EXPECT_TRUE(std::isnan(item(out, 8)->f()));

  ASSERT_EQ(load("10:30 1:30.5 -1:00 10:75 3x4 (1, 2) (1.#INF, 0) (1, 2, 3)", out), -1);
  // Times are stored in seconds: 10 * 3600 + 30 * 60 = 37800.
  EXPECT_EQ(item(out, 0)->f(), 37800.0);
  // Two parts with a fraction are minutes and seconds: 1 * 60 + 30.5 = 90.5.
  EXPECT_EQ(item(out, 1)->f(), 90.5);
  EXPECT_EQ(item(out, 2)->f(), -3600.0);
  // 10:75 is 36000 + 4500 = 40500 seconds, the same as 11:15.
  EXPECT_EQ(item(out, 3)->f(), 40500.0);
  EXPECT_EQ(pair::x_of(item(out, 4)), 3);
  EXPECT_EQ(pair::y_of(item(out, 4)), 4);
  EXPECT_EQ(point_coord(item(out, 5), 0), 1.0f);
  EXPECT_EQ(point_coord(item(out, 5), 1), 2.0f);
  // Special floats are accepted as point coordinates too.
  EXPECT_TRUE(std::isinf(point_coord(item(out, 6), 0)));
  EXPECT_EQ(point_coord(item(out, 7), 2), 3.0f);

  ASSERT_EQ(load("1.2.3.4.5.6.7.8.9.10.11.12 #\"^(41)\" #\"^-\" #\"^@\" #\"^(1F600)\"", out), -1);
  EXPECT_EQ(tuple::length(item(out, 0)), 12);
  // The sample's bytes run from 1 to 12, so byte i must equal i + 1 and a swapped or lost byte
  // shows up.
  for (int i = 0; i < 12; i++) EXPECT_EQ(tuple::byte_at(item(out, 0), i), i + 1);
  EXPECT_EQ(item(out, 1)->i2(), 'A');
  EXPECT_EQ(item(out, 2)->i2(), '\t');
  EXPECT_EQ(item(out, 3)->i2(), 0);
  // A char holds the whole code point, also beyond 16 bits.
  EXPECT_EQ(item(out, 4)->i2(), 0x1F600);
}

TEST_F(LexerTest, PayloadsOfDates) {
  struct Case {
    const char* text;
    int32_t year, month, day;
    bool time;
  };
  // The ISO week form 2024-W05-3 works out as follows: week 1 of 2024 starts on Monday 1 January,
  // so week 5 starts on the 29th and its third day is the 31st. The day-of-year form 2024-032
  // passes the 31 days of January by one, giving 1 February. Year 0 reads as 2000.
  const Case cases[] = {
      {"2024-01-31", 2024, 1, 31, false}, {"31-Jan-2024", 2024, 1, 31, false},
      {"31-january-2024", 2024, 1, 31, false}, {"31/1/24", 2024, 1, 31, false},
      {"1/1/50", 1950, 1, 1, false},      {"2024-W05-3", 2024, 1, 31, false},
      {"2024-032", 2024, 2, 1, false},    {"20240131T101500Z", 2024, 1, 31, true},
      {"2024-01-31/10:15:00+2:00", 2024, 1, 31, true}, {"1-Mar-0", 2000, 3, 1, false},
  };
  for (const Case& c : cases) {
    Root out;
    ASSERT_EQ(load(c.text, out), -1) << c.text;
    const Cell* d = item(out, 0);
    ASSERT_TRUE(d->is(T_DATE)) << c.text;
    EXPECT_EQ(date::year_of(d->w1), c.year) << c.text;
    EXPECT_EQ(date::month_of(d->w1), c.month) << c.text;
    EXPECT_EQ(date::day_of(d->w1), c.day) << c.text;
    // The flag tells a date without a time from one that has a time.
    EXPECT_EQ(date::time_q(d->w1), c.time) << c.text;
  }
  // The time is kept in UTC: 10:15 at +2:00 is 8:15 UTC; -0:30 stays west.
  Root out;
  ASSERT_EQ(load("2024-01-31/10:15:00+2:00 2024-01-31/10:00-0:30", out), -1);
  // The two-hour zone is taken off: 10:15 becomes 8:15, or 29700 seconds.
  EXPECT_EQ(item(out, 0)->f(), 8 * 3600.0 + 15 * 60.0);
  // The sign has to survive although the hour part of the zone is zero; -0:30 read as a number for
  // the hours alone would lose it.
  EXPECT_EQ(date::zone_seconds(date::zone_of(item(out, 1)->w1)), -1800);
  // West of UTC the offset is added, so 10:00 becomes 10:30.
  EXPECT_EQ(item(out, 1)->f(), 10 * 3600.0 + 1800.0);
}

TEST_F(LexerTest, PayloadsOfTexts) {
  Root out;
  ASSERT_EQ(load("\"é\" \"^(1F600)\" \"^(100)\" #{00FF} 64#{QUJD} 2#{0100 0001} %a%C3%A9 %a%E9", out), -1);
  EXPECT_EQ(utf8_of(item(out, 0)), "é");
  // U+1F600 does not fit in 16 bits, so the string stores its characters in four bytes each.
  EXPECT_EQ(string::get_char(memory::buffer(item(out, 1)->node())->data(), 4), 0x1F600);
  EXPECT_EQ(memory::buffer(item(out, 1)->node())->unit(), 4u);
  // U+0100 is the first code point past one byte, so two bytes per character are enough here.
  EXPECT_EQ(memory::buffer(item(out, 2)->node())->unit(), 2u);
  SeriesBuffer* b = memory::buffer(item(out, 3)->node());
  // The zero byte counts as data and does not end the binary.
  ASSERT_EQ(b->used, 2u);
  EXPECT_EQ(b->data()[0], 0x00);
  EXPECT_EQ(b->data()[1], 0xFF);
  b = memory::buffer(item(out, 4)->node());
  ASSERT_EQ(b->used, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data()), 3), "ABC");
  b = memory::buffer(item(out, 5)->node());
  ASSERT_EQ(b->used, 1u);
  // The blank inside 2#{0100 0001} is skipped and the eight bits make one byte, 41 in hex.
  EXPECT_EQ(b->data()[0], 0x41);
  // The two escaped bytes C3 A9 are decoded together as one UTF-8 character.
  EXPECT_EQ(utf8_of(item(out, 6)), "aé");
  EXPECT_EQ(utf8_of(item(out, 7)), "a%E9");  // a lead byte without its sequence stays as text
}

TEST_F(LexerTest, WordsAreInternedAndBound) {
  Root out;
  ASSERT_EQ(load("foo: :foo 'foo foo /foo #foo", out), -1);
  // The symbol of foo: is the reference for the others, so the colon, quote, slash and # must not
  // become part of the spelling.
  uint32_t sym = item(out, 0)->w2;
  const uint8_t types[] = {T_SET_WORD, T_GET_WORD, T_LIT_WORD, T_WORD, T_REFINEMENT, T_ISSUE};
  for (uint32_t i = 0; i < 6; i++) {
    EXPECT_EQ(item(out, i)->type(), types[i]);
    EXPECT_EQ(item(out, i)->w2, sym) << i;
  }
  EXPECT_EQ(symbol::text(sym), "foo");
  // Index 3 is the plain foo; a w1 of zero would mean that it has no context.
  EXPECT_NE(item(out, 3)->w1, 0u);  // bound in the global context
}

// ---------------------------------------------------------------------------
// Invalid samples: the syntax error and the datatype it names.

TEST_F(LexerTest, InvalidSamplesRaiseTheirSyntaxError) {
  struct Case {
    const char* text;
    int code;
    // Syntax errors of the other kinds carry something else in arg2, so null leaves that argument
    // unchecked.
    const char* datatype;  // arg2 of syntax invalid, or null
  };
  const int invalid = err::syntax_invalid, missing = err::syntax_missing, bad_char = err::syntax_bad_char,
            malconstruct = err::syntax_malconstruct;
  // Many samples sit just past a limit: nine hex digits, thirteen tuple parts, a tuple byte of
  // 256, day 366 of a year that is not a leap year, four bits where a byte needs eight, three
  // base-64 characters where a group needs four. Others pin down which datatype gets the blame:
  // "(1 2" is reported as a bad point2D!, while "(x 2" is a missing delimiter, and a comma after a
  // word blames word! but a lone comma blames point2D!.
  const Case cases[] = {
      {"1''000", invalid, "integer!"},
      {"12a4", invalid, "integer!"},
      {"Ah", invalid, "word!"},
      {"123456789h", invalid, "integer!"},
      {"-1Fh", invalid, "integer!"},
      {"1.#foo", invalid, "float!"},
      {"1.5e", invalid, "float!"},
      {"1.2.3.4.5.6.7.8.9.10.11.12.13", invalid, "tuple!"},
      {"1.256.3", invalid, "tuple!"},
      {"1.2.1000", invalid, "tuple!"},
      {"3.5x4", invalid, "pair!"},
      {"1x2e3", invalid, "pair!"},
      {"1x99999999999", invalid, "pair!"},
      {"10:30:", invalid, "time!"},
      {"$1.123456", invalid, "money!"},
      {"US$1", invalid, "money!"},
      {"ZZZ$1", invalid, "money!"},
      {"$123456789012345678", invalid, "money!"},
      {"29-Feb-2023", invalid, "date!"},
      {"31-Apr-2024", invalid, "date!"},
      {"2024-13-01", invalid, "date!"},
      {"1-Foo-2024", invalid, "date!"},
      {"2024-01-31/24:00", invalid, "date!"},
      {"2024-W05-8", invalid, "date!"},
      {"2024-000", invalid, "date!"},
      {"2023-366", invalid, "date!"},
      {"\"abc", invalid, "string!"},
      {"\"a\nb\"", invalid, "string!"},
      {"\"a^(110000)\"", invalid, "string!"},
      {"\"\xC3\"", invalid, "string!"},
      {"\"\x80\"", invalid, "string!"},
      {"{abc", invalid, "string!"},
      {"{a{b}", invalid, "string!"},
      {"%{abc", invalid, "string!"},
      {"%{a}%%", invalid, "string!"},
      {"#\"\"", invalid, "char!"},
      {"#\"ab\"", invalid, "char!"},
      {"#\"^\"", invalid, "char!"},
      {"#\"^(110000)\"", invalid, "char!"},
      {"'a:", invalid, "lit-word!"},
      {":a:", invalid, "word!"},
      {"#", invalid, "issue!"},
      {"16#{ABC}", invalid, "binary!"},
      {"#{4G}", invalid, "binary!"},
      {"2#{0100}", invalid, "binary!"},
      {"64#{Q===}", invalid, "binary!"},
      {"64#{QUJ}", invalid, "binary!"},
      {"3#{00}", invalid, "binary!"},
      {"#{00", invalid, "binary!"},
      {"(, 2)", invalid, "point2D!"},
      {"(1, 2 3)", invalid, "point2D!"},
      {"(1, 2, 3, 4)", invalid, "point3D!"},
      {"a , b", invalid, "point2D!"},
      {"a, b", invalid, "word!"},
      {"[(1, 2]", invalid, "point2D!"},
      {"(1 2", invalid, "point2D!"},
      {"a/b:/c", invalid, "path!"},
      {"a/b:1", invalid, "word!"},
      {"a/(b):/c", invalid, "path!"},
      {"a/\"s\"e", invalid, "path!"},
      {"<a", invalid, "tag!"},
      {"/a:", invalid, "refinement!"},
      {"%\"a b", invalid, "file!"},
      {"1.5e%", invalid, "float!"},
      {":a:b", invalid, "get-word!"},
      {"'a:b", invalid, "lit-word!"},
      {"a@b@c", invalid, "email!"},
      {"@a@", invalid, "ref!"},
      {"\\", bad_char, nullptr},
      {"}", bad_char, nullptr},
      {"\x80", bad_char, nullptr},
      {"\xFF", bad_char, nullptr},
      {"'a/b:", bad_char, nullptr},
      {"#(foo)", malconstruct, nullptr},
      {"#()", malconstruct, nullptr},
      {"#(t)", malconstruct, nullptr},
      {"[1 2", missing, nullptr},
      {"(x 2", missing, nullptr},
      {"]", missing, nullptr},
      {"[1 2)", missing, nullptr},
      {"(x , y)", missing, nullptr},
      {"#[a 1", missing, nullptr},
  };
  for (const Case& c : cases) {
    Raised r = raise_of(c.text);
    EXPECT_EQ(r.code, c.code) << c.text;
    // r.arg2 is molded text, so a datatype compares by its printed name.
    if (c.datatype) {
      EXPECT_EQ(r.arg2, c.datatype) << c.text;
    }
  }
}

TEST_F(LexerTest, ErrorsNameTheLineTheDelimiterAndTheText) {
  Raised r = raise_of("a\nb\n12a4 c");
  EXPECT_EQ(r.code, err::syntax_invalid);
  EXPECT_EQ(r.arg1, "\"(line 3)\"");
  EXPECT_EQ(r.arg2, "integer!");
  // The near text starts at the failing token and runs on to the end of its line, not just to the
  // end of the token.
  EXPECT_EQ(r.arg3, "\"12a4 c\"");

  r = raise_of("[1 2");
  EXPECT_EQ(r.code, err::syntax_missing);
  EXPECT_EQ(r.arg1, "\"(line 1)\"");
  // The second argument is the delimiter that was expected, as a char.
  EXPECT_EQ(r.arg2, "#\"]\"");
  // For an unclosed block the near text starts at its opening bracket, not at the end of the text
  // where the error was found.
  EXPECT_EQ(r.arg3, "\"[1 2\"");

  r = raise_of("x ]");
  // A closing bracket with nothing open names the opening one as missing.
  EXPECT_EQ(r.arg2, "#\"[\"");
  r = raise_of("(1 2]");
  // With the wrong closer, the delimiter that would match the open paren is named.
  EXPECT_EQ(r.arg2, "#\")\"");

  // The near text stops at a line feed and after 30 bytes, on a whole character.
  r = raise_of("\"abc\ndef\"");
  // The text holds a quote, so it molds between braces.
  EXPECT_EQ(r.arg3, "{\"abc}");
  r = raise_of("12a" + std::string(40, 'x'));
  // Three characters of 12a and 27 of the 40 x make up the 30 bytes.
  EXPECT_EQ(r.arg3, "\"12a" + std::string(27, 'x') + "\"");
  r = raise_of("1x" + std::string(27, 'x') + "é");
  // The text before é takes 2 + 27 = 29 bytes and é needs two more, which would make 31, so it is
  // left out whole. The 2u stands for the quotes added by the mold.
  EXPECT_EQ(r.arg3.size(), 2u + 29u);  // é would pass 30 bytes
}

// ---------------------------------------------------------------------------
// Structure: nesting, paths, new-line markers, comments.

TEST_F(LexerTest, NestingAndPaths) {
  Root out;
  // Six values at the top level: the block, the set-path, x, the lit-path, the get-path and the
  // last path. The trailing comment adds none.
  ASSERT_EQ(load("[a [b (c)] d] a/b/c: x 'p/q :r/s t/(u v)/1 ; comment", out), -1);
  EXPECT_EQ(mold_text(*out), "[[a [b (c)] d] a/b/c: x 'p/q :r/s t/(u v)/1]");
  ASSERT_EQ(length_of(out), 6u);
  EXPECT_TRUE(item(out, 1)->is(T_SET_PATH));
  // The final colon shows in the path's type, not as a fourth element.
  EXPECT_EQ(length_of(item(out, 1)), 3u);
  EXPECT_TRUE(item(out, 5)->is(T_PATH));
  EXPECT_TRUE(item(item(out, 5), 1)->is(T_PAREN));
  // The 1 after a paren is still an element of the same path.
  EXPECT_TRUE(item(item(out, 5), 2)->is(T_INTEGER));
}

TEST_F(LexerTest, NewLineMarkers) {
  Root out;
  ASSERT_EQ(load("a b\nc [\n  d\n] {x\ny} e\n{z}", out), -1);
  ASSERT_EQ(length_of(out), 7u);
  // The values are a, b, c, the block, {x y}, e and {z}. Only c and {z} have a line feed directly
  // before them at this level. The line feeds inside the block and inside the string mark neither
  // those two values nor e.
  const bool expected[] = {false, false, true, false, false, false, true};
  for (uint32_t i = 0; i < 7; i++)
    EXPECT_EQ((item(out, i)->header & HDR_NEW_LINE) != 0, expected[i]) << i;
  // A multi-line token does not mark itself; the token after it does.
  EXPECT_TRUE(item(item(out, 3), 0)->header & HDR_NEW_LINE);
  // A point literal starts where its paren did.
  ASSERT_EQ(load("a\n(1, 2)", out), -1);
  // The marker has to be kept from the opening paren, because the text is known to be a point only
  // after more of it has been read.
  EXPECT_TRUE(item(out, 1)->header & HDR_NEW_LINE);
}

TEST_F(LexerTest, UnicodeBlanksSeparateWords) {
  Root out;
  ASSERT_EQ(load("a \xC2\xA0\xC2\xA0 b", out), -1);  // a word of U+00A0 only is skipped
  ASSERT_EQ(length_of(out), 2u);
  // The literal is split so that b is not taken as another hex digit of \x83.
  ASSERT_EQ(load("a\xE2\x80\x83" "b", out), -1);     // U+2003 ends a word
  ASSERT_EQ(length_of(out), 2u);
  EXPECT_EQ(symbol::text(item(out, 0)->w2), "a");
  EXPECT_EQ(symbol::text(item(out, 1)->w2), "b");
  ASSERT_EQ(load("caf\xC3\xA9", out), -1);
  EXPECT_EQ(symbol::text(item(out, 0)->w2), "café");
  // The bad byte comes after valid word characters, so the whole word is rejected; a lone \x80
  // gives bad_char instead.
  EXPECT_EQ(load("ab\x80", out), err::syntax_invalid);  // not UTF-8
  // A lead byte at the very end of the text must not make the decoder read past it.
  EXPECT_EQ(load("a\xC3", out), err::syntax_invalid);
}

TEST_F(LexerTest, EmptyTextAndEndOfTextByte) {
  Root out;
  lexer::Options o;
  // Without any value the answer is type 0, and the output is still set to an empty block.
  EXPECT_EQ(lexer::scan(out, bytes(""), 0, o), 0);
  EXPECT_TRUE(out->is(T_BLOCK));
  EXPECT_EQ(length_of(out), 0u);
  // The explicit length keeps the NUL in the std::string; built from the plain literal it would
  // stop after a.
  std::string t("a\0b", 3);  // a NUL ends the text
  ASSERT_EQ(load(t, out), -1);
  EXPECT_EQ(length_of(out), 1u);
}

TEST_F(LexerTest, MapLiteralsCheckTheirKeys) {
  // The key b has no value.
  EXPECT_EQ(raise_of("#[a 1 b]").code, err::syntax_invalid);
  // A block is not accepted as a key.
  EXPECT_EQ(raise_of("#[[x] 1]").code, err::syntax_invalid);
}

// ---------------------------------------------------------------------------
// Modes.

TEST_F(LexerTest, OneValueAndConsumedLength) {
  Root out;
  lexer::Options o;
  // In this mode out receives the value itself, without the block around it, and scanning stops
  // after it.
  o.one = true;
  int32_t consumed = -1;
  o.consumed = &consumed;
  ASSERT_EQ(load("1 2", out, o), -1);
  EXPECT_TRUE(out->is(T_INTEGER));
  EXPECT_EQ(out->i2(), 1);
  EXPECT_EQ(consumed, 1);
  ASSERT_EQ(load("  [a b] c", out, o), -1);
  EXPECT_TRUE(out->is(T_BLOCK));
  // Leading blanks count as consumed: two of them plus the five characters of [a b].
  EXPECT_EQ(consumed, 7);
  ASSERT_EQ(load("a/b c", out, o), -1);
  EXPECT_TRUE(out->is(T_PATH));
  // The path is read to its end before stopping; the first word alone would give 1.
  EXPECT_EQ(consumed, 3);
  ASSERT_EQ(load("{a {b}} c", out, o), -1);
  EXPECT_TRUE(out->is(T_STRING));
  // With wrap also set, the single value comes back inside a block, as in a normal load.
  o.wrap = true;
  ASSERT_EQ(load("1 2", out, o), -1);
  EXPECT_TRUE(out->is(T_BLOCK));
  EXPECT_EQ(length_of(out), 1u);
}

TEST_F(LexerTest, ScanAndPrescanNameTheTypeWithoutRaising) {
  struct Case {
    const char* text;
    int32_t scan;     // type in scan mode
    int32_t prescan;  // type in prescan mode
  };
  // The two modes differ for "a:" alone: scan finds the set-word, while prescan reports the
  // broader word. An unclosed or malformed text answers T_ERROR, and an empty one answers 0.
  const Case cases[] = {
      {"1.5", T_FLOAT, T_FLOAT},     {"1.5.x", T_ERROR, T_ERROR}, {"12a4", T_ERROR, T_ERROR},
      {"a", T_WORD, T_WORD},         {"a:", T_SET_WORD, T_WORD},  {"[1 2", T_ERROR, T_ERROR},
      {"[1 2]", T_BLOCK, T_BLOCK},   {"\"abc", T_ERROR, T_ERROR}, {"a/b", T_PATH, T_PATH},
      {"", 0, 0},                    {"(1, 2)", T_POINT2D, T_POINT2D}, {"#(foo)", T_ERROR, T_ERROR},
  };
  for (const Case& c : cases) {
    Root out;
    lexer::Options scan;
    scan.scan = true;
    scan.one = true;
    // No case expects -9, so a call that fails to assign the type cannot pass.
    int32_t type = -9;
    // No output cell is needed, as this mode reports a type without storing a value.
    EXPECT_EQ(test::error_code_of([&] { type = lexer::scan(nullptr, bytes(c.text), std::strlen(c.text), scan); }),
              -1)
        << c.text;
    EXPECT_EQ(type, c.scan) << c.text;
    lexer::Options pre;
    pre.prescan = true;
    EXPECT_EQ(test::error_code_of([&] { type = lexer::scan(out, bytes(c.text), std::strlen(c.text), pre); }), -1)
        << c.text;
    EXPECT_EQ(type, c.prescan) << c.text;
  }
}

TEST_F(LexerTest, IntoAppendsToABlock) {
  Root out;
  ASSERT_EQ(load("1 2", out), -1);
  lexer::Options o;
  // The target is the block from the first load; the output cell can then be null, and the new
  // values follow the old ones.
  o.into = out;
  ASSERT_EQ(test::error_code_of([&] { lexer::scan(nullptr, bytes("3 [4]"), 5, o); }), -1);
  EXPECT_EQ(mold_text(*out), "[1 2 3 [4]]");
}

TEST_F(LexerTest, ToBlockOfAString) {
  // The block code reaches the lexer through this function pointer, which must be set before any
  // string is turned into a block.
  ASSERT_NE(block::load_text_hook, nullptr);
  Root src;
  string::load("a [b] \"c\"", 9, src);
  Cell* saved = stack::top;
  // The result is copied into a root before the stack top is put back, since the hook's cell may
  // lie above it.
  Root blk(*block::load_text_hook(src));
  stack::top = saved;
  EXPECT_EQ(mold_text(*blk), "[a [b] \"c\"]");
}

TEST_F(LexerTest, LexicalClassOfWords) {
  struct Case {
    const char* text;
    uint8_t type;
  };
  // The class comes from the spelling as source text, so a word spelled 123 is classed as an
  // integer and 12a4 as an error. "a b" holds two tokens and still gives word!.
  const Case cases[] = {{"abc", T_WORD}, {"abc:", T_SET_WORD}, {"123", T_INTEGER}, {"a b", T_WORD},
                        {"12a4", T_ERROR}, {"a/b", T_PATH}};
  for (const Case& c : cases) {
    Root w;
    // Making the symbol directly avoids the lexer, which could not produce a word with spellings
    // such as 123 or a/b.
    word::make_at(symbol::make(c.text), w);
    EXPECT_EQ(word::lexical_class(w), c.type) << c.text;
  }
}

TEST_F(LexerTest, StringSourcesCountCharacters) {
  Root src, out;
  string::load("é [1 2] \"ü\" x", 16, src);
  lexer::Options o;
  o.one = true;
  int32_t consumed = -1;
  o.consumed = &consumed;
  ASSERT_EQ(test::error_code_of([&] { lexer::scan_value(out, src, -1, o); }), -1);
  EXPECT_TRUE(out->is(T_WORD));
  // The é takes two bytes in UTF-8 but counts as one here, so the position can be used as an
  // offset into the string.
  EXPECT_EQ(consumed, 1);
  // Skips the é and the blank; scanning must begin at the head of the string.
  src->set_head(2);
  // A limit of -1 reads to the end of the string.
  ASSERT_EQ(test::error_code_of([&] { lexer::scan_value(out, src, -1, {}); }), -1);
  EXPECT_EQ(mold_text(*out), "[[1 2] \"ü\" x]");
  // A length limit cuts the text.
  ASSERT_EQ(test::error_code_of([&] { lexer::scan_value(out, src, 5, {}); }), -1);
  EXPECT_EQ(mold_text(*out), "[[1 2]]");
}

// ---------------------------------------------------------------------------
// Trace events.

namespace {
// Turns each trace event into a line of the form "name type start-end", so a test can compare a
// whole run with a list of strings.
struct Recorder {
  std::vector<std::string> events;
  // When set, the callback answers false for errors, and the lexer skips them without raising.
  bool decline_errors = false;
  // A static function, as the options take a plain function; the recorder itself arrives through
  // the context pointer.
  static bool callback(void* context, lexer::TraceInfo& info) {
    auto* r = static_cast<Recorder*>(context);
    // Indexed by the position of the event's bit, so the order has to follow the event constants.
    // The search below expects exactly one bit to be set, among these six.
    static const char* names[] = {"prescan", "scan", "load", "open", "close", "error"};
    int bit = 0;
    while ((1u << bit) != info.event) bit++;
    r->events.push_back(std::string(names[bit]) + " " + std::to_string(info.type) + " " +
                        std::to_string(info.start) + "-" + std::to_string(info.end));
    // False is answered for declined errors alone; other events always go on.
    return !(r->decline_errors && info.event == lexer::EV_ERROR);
  }
};
}  // namespace

TEST_F(LexerTest, TraceReportsEveryEvent) {
  Recorder r;
  lexer::Options o;
  o.trace = Recorder::callback;
  o.trace_context = &r;
  Root out;
  ASSERT_EQ(load("[a 1]", out, o), -1);
  // A token passes through prescan, scan and load in that order, here with type 15 for the word
  // and 11 for the integer. The brackets are prescanned with negative types and then reported by
  // open and close. The close event spans the whole block, 0 to 5, not just its last character.
  const std::vector<std::string> expected = {
      "prescan -3 0-0", "open 5 0-1",   "prescan 15 1-2", "scan 15 1-2", "load 15 1-2", "prescan 11 3-4",
      "scan 11 3-4",    "load 11 3-4",    "prescan -4 4-4", "close 5 0-5",
  };
  EXPECT_EQ(r.events, expected);
  EXPECT_EQ(mold_text(*out), "[[a 1]]");
}

TEST_F(LexerTest, PrescanTracksOpenDelimiters) {
  // The console's check: which delimiters does the text leave open?
  Recorder r;
  lexer::Options o;
  o.prescan = true;
  o.trace = Recorder::callback;
  o.trace_context = &r;
  o.event_mask = lexer::EV_OPEN | lexer::EV_CLOSE;
  Root out;
  int32_t type = 0;
  // The paren is closed at 3-6, which leaves three delimiters open: the block at 0, the map at 7
  // and the string at 11. Matching the open events against the close events gives the console its
  // list.
  std::string text = "[a (b) #[c {d";
  ASSERT_EQ(test::error_code_of([&] { type = lexer::scan(out, bytes(text), text.size(), o); }), -1);
  const std::vector<std::string> expected = {"open 5 0-1", "open 6 3-4", "close 6 3-6", "open 40 7-9",
                                             "open 7 11-12"};
  EXPECT_EQ(r.events, expected);
  // The unfinished text is reported by the type instead of a raised error, so the caller can ask
  // for more input.
  EXPECT_EQ(type, T_ERROR);
  // Prescanning builds no values, so the output is none.
  EXPECT_TRUE(out->is(T_NONE));
}

TEST_F(LexerTest, TraceMaskAndDeclinedErrors) {
  Recorder r;
  r.decline_errors = true;
  lexer::Options o;
  o.trace = Recorder::callback;
  o.trace_context = &r;
  // The mask limits what is reported, not what is scanned; the values are still loaded.
  o.event_mask = lexer::EV_ERROR;
  Root out;
  ASSERT_EQ(load("a 12a4 \\ b", out, o), -1);
  // Only errors are reported; each declined one is skipped and scanning goes on.
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].substr(0, 8), "error 11");
  // After the declined 12a4, scanning goes on from the character that broke the integer, so its
  // tail loads as the word a4. The backslash is dropped and b follows as usual.
  EXPECT_EQ(mold_text(*out), "[a a4 b]");
}

TEST_F(LexerTest, TraceCanMoveThePosition) {
  // Skip whatever follows a word "skip" by moving the head to the end.
  struct Skipper {
    static bool callback(void*, lexer::TraceInfo& info) {
      // The value has to be checked before it is read, because it can be null.
      if (info.event == lexer::EV_LOAD && info.value && info.value->is(T_WORD) &&
          symbol::text(info.value->w2) == "skip")
        info.head = 1000;
      return true;
    }
  };
  lexer::Options o;
  o.trace = Skipper::callback;
  Root out;
  ASSERT_EQ(load("a skip b c", out, o), -1);
  // The word skip stays in the result because the callback accepted its load before the rest was
  // passed over.
  EXPECT_EQ(mold_text(*out), "[a skip]");
}

TEST_F(LexerTest, EventMaskFromACallbackBody) {
  Root body;
  ASSERT_EQ(load("[error Open] print", body), -1);
  // A leading block in the body lists the wanted events by name, in either case, as Open shows.
  EXPECT_EQ(lexer::event_mask_of(body), lexer::EV_ERROR | lexer::EV_OPEN);
  ASSERT_EQ(load("print 1", body), -1);
  // With no such block at the start, the events are not filtered.
  EXPECT_EQ(lexer::event_mask_of(body), lexer::EV_ALL);
}

// ---------------------------------------------------------------------------
// Deep nesting never recurses on the C++ stack.

TEST_F(LexerTest, DeepNesting) {
  // Fewer levels are used while the collector runs in stress mode.
  const size_t depth = collector::stress ? 3000 : 100000;
  std::string open(depth, '[');
  // Even with this many blocks left open, the result must be an ordinary syntax error.
  EXPECT_EQ(raise_of(open).code, err::syntax_missing);
  Root out;
  ASSERT_EQ(load(open + std::string(depth, ']'), out), -1);
  const Cell* c = item(out, 0);
  // Starts at 1 for the outermost block and adds one per step inward; the innermost block is
  // empty, which ends the loop.
  size_t levels = 1;
  while (length_of(c) == 1) c = item(c, 0), levels++;
  EXPECT_EQ(levels, depth);
  // The whole chain is still reachable through out, so marking has to cope with the same depth as
  // the scan.
  collector::collect();
  // Scanning modes see the same depth without building values.
  lexer::Options scan;
  scan.scan = true;
  // This mode answers T_ERROR for the unclosed text where a load would raise.
  EXPECT_EQ(lexer::scan(nullptr, bytes(open), open.size(), scan), T_ERROR);
}

// ---------------------------------------------------------------------------
// Number readers of conversions.

TEST_F(LexerTest, NumberReaders) {
  struct IntCase {
    const char* text;
    int32_t value;
    int32_t error;
  };
  // Two failures are told apart: -1 for a bad character, with the digits before it still returned
  // (12a gives 12), and -2 for a number outside 32 bits, which returns 0. INT32_MIN is still in
  // range although its digits without the sign are not.
  const IntCase ints[] = {{"123", 123, 0},          {"-42", -42, 0},        {"+7", 7, 0},
                          {"1'000", 1000, 0},       {"12a", 12, -1},        {"2147483647", 2147483647, 0},
                          {"2147483648", 0, -2},    {"-2147483648", INT32_MIN, 0}, {"-2147483649", 0, -2}};
  for (const IntCase& c : ints) {
    int32_t error = 0;
    EXPECT_EQ(lexer::scan_integer(bytes(c.text), static_cast<int32_t>(std::strlen(c.text)), 1, &error), c.value)
        << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Wider units read the same characters.
  const uint16_t wide[] = {'-', '1', '2'};
  int32_t error = 0;
  // The length counts characters, not bytes: three units of two bytes each.
  EXPECT_EQ(lexer::scan_integer(reinterpret_cast<const uint8_t*>(wide), 3, 2, &error), -12);

  struct FloatCase {
    const char* text;
    double value;
    bool ok;
  };
  // A comma works as the decimal point here, unlike in source text.
  const FloatCase floats[] = {{"1.5", 1.5, true},   {"1,5", 1.5, true},  {"1'000.5", 1000.5, true},
                              {"-2e3", -2000, true}, {"1.5x", 0, false}, {"", 0, false}};
  for (const FloatCase& c : floats) {
    error = 0;
    double d = lexer::scan_float(bytes(c.text), static_cast<int32_t>(std::strlen(c.text)), 1, &error);
    EXPECT_EQ(error == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.value) << c.text;
    } else {
      // A failed read answers NaN as well as the error, so it cannot be taken for a real zero.
      EXPECT_TRUE(std::isnan(d)) << c.text;
    }
  }
  // 313 ones is about 1.1e312, beyond the largest double of about 1.8e308. The reader reports an
  // error rather than answering infinity.
  std::string long_text(313, '1');
  error = 0;
  EXPECT_TRUE(std::isnan(lexer::scan_float(bytes(long_text), 313, 1, &error)));
  EXPECT_EQ(error, -1);

  struct MoneyCase {
    const char* text;
    const char* mold;  // null: invalid
  };
  // The $ is optional here, so 12 is valid, but a $ alone is not. A quote has to stand between two
  // digits of the whole part, which rejects '1, 1''0 and 1.5'0. A point needs digits after it, a
  // currency code of two letters is refused, and six decimals are too many.
  const MoneyCase money[] = {{"$1.50", "$1.50"}, {"12", "$12.00"},        {"-USD$3", "-USD$3.00"},
                             {"1'000", "$1000.00"}, {"$", nullptr},      {"1''0", nullptr},
                             {"1.", nullptr},    {"'1", nullptr},         {"1.5'0", nullptr},
                             {"", nullptr},      {"US$1", nullptr},       {"1.123456", nullptr}};
  for (const MoneyCase& c : money) {
    Root m;
    error = 0;
    lexer::scan_money(bytes(c.text), static_cast<int32_t>(std::strlen(c.text)), 1, &error, m);
    EXPECT_EQ(error == 0, c.mold != nullptr) << c.text;
    if (c.mold && !error) {
      EXPECT_EQ(mold_text(*m), c.mold) << c.text;
    }
  }
}

TEST_F(LexerTest, FloatSyntax) {
  // Two signs in a row pass this check, and 1. is valid although 1.e5 is not. The second argument
  // of the call points just past the last character, so the empty text is an empty range.
  const char* valid[] = {"1", "1.5", ".5", "1.", "-1e5", "1'000.5", "1E+3", "+-1"};
  const char* invalid[] = {"", "e5", "1e", "1.5.5", "1''0", "1x", "'1", "1.e5"};
  for (const char* t : valid) EXPECT_TRUE(lexer::float_syntax_q(bytes(t), bytes(t) + std::strlen(t))) << t;
  for (const char* t : invalid) EXPECT_FALSE(lexer::float_syntax_q(bytes(t), bytes(t) + std::strlen(t))) << t;
}

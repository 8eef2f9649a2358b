// The extended datatypes that literals load into: their cell makers,
// registration, and the canonical text of form and mold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/date.h"
#include "datatypes/email.h"
#include "datatypes/file.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "datatypes/ref.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/tag.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/url.h"
#include "engine/actions.h"
#include "engine/lexer.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// The text of a string value from its head, as UTF-8.
std::string utf8_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// mold (or form) through the action table, as every caller reaches them.
std::string mold_text(const Cell& v, bool all = false, bool flat = false) {
  // The returned cell is turned into a std::string before the stack top goes back, so nothing is
  // read from a slot above the restored top. Saving and restoring here lets a test call the helper
  // many times without growing the stack.
  Cell* saved = stack::top;
  Root r(v);
  std::string out = utf8_of(actions::mold_value(r.get(), false, all, flat));
  stack::top = saved;
  return out;
}

// Follows the same order as mold_text: hold the value in a Root, copy the result out, and only
// then restore the top.
std::string form_text(const Cell& v) {
  Cell* saved = stack::top;
  Root r(v);
  std::string out = utf8_of(actions::form_value(r.get()));
  stack::top = saved;
  return out;
}

// A slot's own mold with explicit options, and the budget it answers.
std::string mold_with(MoldFn fn, Cell& v, bool only, bool flat, Cell* arg, int32_t part,
                      int32_t indent, int32_t* left) {
  // Calls the slot function directly instead of through the action table, so a test can choose the
  // part limit and the indent level and see the budget that comes back through left.
  Cell* saved = stack::top;
  Root r(v);
  Root buf;
  // The buffer starts with room for 16, but some values need far more: 40 binary bytes alone give
  // 80 hex digits. A slot must therefore cope with a buffer that has to grow while it appends.
  string::rs_make_at(buf.get(), 16);
  *left = fn(r.get(), buf.get(), only, false, flat, arg, part, indent);
  std::string out = utf8_of(buf.get());
  stack::top = saved;
  return out;
}

// A string-family value of the given type holding UTF-8 text.
Cell text_value(uint8_t type, const std::string& text) {
  // The text is loaded as a plain string and then only the type in the header is changed, which
  // works because these types keep their text in the same layout. The Root ends with this
  // function, so a caller that allocates before using the result must hold it in a Root of its
  // own.
  Root r;
  string::load(text.data(), static_cast<int32_t>(text.size()), r.get());
  r->set_type(type);
  return r.cell;
}

// These overloads read the cell at the time of the call, so a change made through the Root shows
// up. After set_head(1) on the bytes 1 2 3, for example, mold_text gives #{0203}.
std::string mold_text(Root& v, bool all = false, bool flat = false) { return mold_text(v.cell, all, flat); }
std::string form_text(Root& v) { return form_text(v.cell); }
std::string mold_with(MoldFn fn, Root& v, bool only, bool flat, Cell* arg, int32_t part, int32_t indent,
                      int32_t* left) {
  return mold_with(fn, v.cell, only, flat, arg, part, indent, left);
}

// Builds a money cell from literal digits, with the sign and currency given separately. The
// currency must be one the runtime knows, because the maker answers null for others and the
// expectation below then fails.
Cell money_of(const std::string& digits, bool negative = false, const char* currency = nullptr) {
  Cell c{T_NONE, 0, 0, 0};
  const char* p = digits.data();
  // The maker wants a pointer to the decimal point, or null when there is none. For "1234567.891"
  // it points at index 7; for "1234" strchr finds nothing and gives null. The search relies on the
  // terminating zero that std::string keeps after its data.
  const char* point = std::strchr(p, '.');
  EXPECT_NE(money::make_at_digits(&c, negative, currency, p, point, p + digits.size()), nullptr);
  return c;
}

}  // namespace

// ------------------------------------------------------------- registration

TEST(ExtTypesRegistry, EachTypeIsRegisteredWithItsNameAndParent) {
  // One row for each literal type. Every row must have its own name and non-null mold, form and
  // compare slots, whether the slot is the type's own or inherited.
  struct Case { uint8_t id; const char* name; } cases[] = {
      {T_PAIR, "pair!"},   {T_PERCENT, "percent!"}, {T_TUPLE, "tuple!"},     {T_BINARY, "binary!"},
      {T_TIME, "time!"},   {T_TAG, "tag!"},         {T_EMAIL, "email!"},     {T_DATE, "date!"},
      {T_MONEY, "money!"}, {T_REF, "ref!"},         {T_POINT2D, "point2D!"}, {T_POINT3D, "point3D!"},
      {T_URL, "url!"},     {T_FILE, "file!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(datatype::name_of(c.id), c.name);
    EXPECT_NE(datatype::slot(c.id, A_MOLD), nullptr);
    EXPECT_NE(datatype::slot(c.id, A_FORM), nullptr);
    EXPECT_NE(datatype::slot(c.id, A_COMPARE), nullptr);
  }
  // Inherited slots are the parent's entries.
  EXPECT_EQ(datatype::slot(T_PERCENT, A_COMPARE), datatype::slot(T_FLOAT, A_COMPARE));
  // Comparing the function pointers proves the inheritance itself: a separate function with equal
  // behaviour would fail here.
  EXPECT_EQ(datatype::slot(T_TIME, A_COMPARE), datatype::slot(T_FLOAT, A_COMPARE));
  EXPECT_EQ(datatype::slot(T_EMAIL, A_FORM), datatype::slot(T_STRING, A_FORM));
  // The form of a ref is the bare text, so it can share the string entry. The leading @ belongs to
  // mold alone.
  EXPECT_EQ(datatype::slot(T_REF, A_FORM), datatype::slot(T_STRING, A_FORM));
  EXPECT_EQ(datatype::slot(T_FILE, A_FORM), datatype::slot(T_URL, A_FORM));
  // A file shares the form of url but not its mold: a url is percent-encoded, while a file gets a
  // leading % and, where needed, quotes.
  EXPECT_NE(datatype::slot(T_FILE, A_MOLD), datatype::slot(T_URL, A_MOLD));
  // A tag keeps its angle brackets even when formed, so the bare text that string form gives would
  // not do.
  EXPECT_NE(datatype::slot(T_TAG, A_FORM), datatype::slot(T_STRING, A_FORM));
  // Byte series must not reach the character modifiers of string!.
  EXPECT_NE(datatype::slot(T_BINARY, A_INSERT), datatype::slot(T_STRING, A_INSERT));
  EXPECT_NE(datatype::slot(T_BINARY, A_CHANGE), datatype::slot(T_STRING, A_CHANGE));
  EXPECT_NE(datatype::slot(T_BINARY, A_TRIM), datatype::slot(T_STRING, A_TRIM));
  EXPECT_NE(datatype::slot(T_BINARY, A_TO), datatype::slot(T_STRING, A_TO));
}

// --------------------------------------------------------------------- pair

TEST(ExtTypesPair, MakersKeepFlagsAndMoldAsXY) {
  // The fields start as 7 so that leftovers would be noticed, and the header carries the new-line
  // flag. The maker must replace the type bits without wiping that flag, because block molding
  // uses it to place line breaks.
  Cell c{T_NONE | HDR_NEW_LINE, 7, 7, 7};
  pair::make_at(&c, 10, 20);
  EXPECT_TRUE(c.is(T_PAIR));
  EXPECT_TRUE(c.header & HDR_NEW_LINE);
  EXPECT_EQ(pair::x_of(&c), 10);
  EXPECT_EQ(pair::y_of(&c), 20);

  // INT32_MIN has no positive counterpart in 32 bits, so printing that negates the number first
  // would overflow on the last row.
  struct Case { int32_t x, y; const char* text; } cases[] = {
      {10, 20, "10x20"}, {-3, -4, "-3x-4"}, {0, 0, "0x0"},
      {INT32_MIN, INT32_MAX, "-2147483648x2147483647"}};
  for (const Case& k : cases) {
    Cell p{T_NONE, 0, 0, 0};
    pair::make_at(&p, k.x, k.y);
    EXPECT_EQ(mold_text(p), k.text);
    EXPECT_EQ(form_text(p), k.text);
  }

  Cell* saved = stack::top;
  Cell* pushed = pair::push(3, 4);
  EXPECT_EQ(mold_text(*pushed), "3x4");
  // The whole header is compared, not just the type, so any flag left over in the stack slot would
  // fail the test.
  EXPECT_EQ(pushed->header, static_cast<uint32_t>(T_PAIR));
  stack::top = saved;
}

TEST(ExtTypesPair, CompareOrdersByXThenYAndMeetsPoints) {
  Cell a{}, b{}, p{};
  pair::make_at(&a, 1, 5);
  pair::make_at(&b, 2, 0);
  // The x values decide, 1 against 2, although y is larger on the left (5 against 0). In the next
  // comparison the x values tie, and 5 against 6 settles it.
  EXPECT_EQ(pair::compare(&a, &b, C_LESSER), -1);
  pair::make_at(&b, 1, 6);
  EXPECT_EQ(pair::compare(&a, &b, C_LESSER), -1);
  pair::make_at(&b, 1, 5);
  EXPECT_EQ(pair::compare(&a, &b, C_EQUAL), 0);
  // A pair and a 2D point can be compared: 1x5 equals (1, 5).
  point2D::make_at(&p, 1.0f, 5.0f);
  EXPECT_EQ(pair::compare(&a, &p, C_EQUAL), 0);
  Cell i{};
  make_integer(&i, 1);
  // The answer -2 means that the two types cannot be compared, which keeps it apart from the
  // ordering answers -1, 0 and 1.
  EXPECT_EQ(pair::compare(&a, &i, C_EQUAL), -2);
}

// ------------------------------------------------------------------- points

TEST(ExtTypesPoint, MoldsCoordinatesWithSevenDigits) {
  // Infinity is printed as 1.#INF with its sign in front, the spelling that the lexer reads back
  // in the round trip test below.
  float inf = std::numeric_limits<float>::infinity();
  struct Case { float x, y; const char* text; } cases2[] = {
      {0.5f, 2.0f, "(0.5, 2)"},     {1e20f, 0.0f, "(1e20, 0)"},  {0.1f, -0.1f, "(0.1, -0.1)"},
      {inf, -inf, "(1.#INF, -1.#INF)"}, {1.5e-7f, 123456.7f, "(1.5e-7, 123456.7)"}};
  for (const Case& k : cases2) {
    Cell p{T_NONE, 0, 0, 0};
    point2D::make_at(&p, k.x, k.y);
    EXPECT_EQ(mold_text(p), k.text);
    EXPECT_EQ(form_text(p), k.text);
  }
  Cell n{};
  point2D::make_at(&n, std::numeric_limits<float>::quiet_NaN(), 1.0f);
  EXPECT_EQ(mold_text(n), "(1.#NaN, 1)");
  Cell q{T_NONE | HDR_NEW_LINE, 0, 0, 0};
  point3D::make_at(&q, 1.0f, 2.0f, 3.0f);
  EXPECT_TRUE(q.header & HDR_NEW_LINE);
  EXPECT_EQ(mold_text(q), "(1, 2, 3)");
}

TEST(ExtTypesPoint, CompareIsTolerantUnlessStrict) {
  auto p2 = [](float x, float y) { Cell c{}; point2D::make_at(&c, x, y); return c; };
  Cell a = p2(1.0f, 2.0f);
  // nextafter gives the closest float above 1.0, so the two x values differ by the smallest
  // possible step. Plain equality accepts that step, but strict equality and sameness do not.
  Cell b = p2(std::nextafter(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(point2D::compare(&a, &b, C_EQUAL), 0);
  // For the equality operations the answer is 0 or 1, not an order: a is smaller than b here, yet
  // the result is 1 and not -1.
  EXPECT_EQ(point2D::compare(&a, &b, C_STRICT_EQUAL), 1);
  EXPECT_EQ(point2D::compare(&a, &b, C_SAME), 1);
  // Floats near 0.1 lie 2^-27 apart, about 7.45e-9, so a gap of 1e-7 is some 13 steps. Together
  // with the one-step case above, this fixes the tolerance between 1 and 13 units.
  Cell c = p2(0.1f, 0.2f), d = p2(0.1000001f, 0.2f);
  EXPECT_EQ(point2D::compare(&c, &d, C_EQUAL), 1);  // 13 units apart
  Cell e = p2(1.0f, 5.0f), f = p2(2.0f, 0.0f);
  EXPECT_EQ(point2D::compare(&e, &f, C_LESSER), -1);
  EXPECT_EQ(point2D::compare(&f, &e, C_LESSER), 1);
  // NaN is unequal even to itself, so comparing a cell with itself must still look at the floats
  // and not stop at identical bits.
  Cell nan = p2(std::nanf(""), 0.0f);
  EXPECT_EQ(point2D::compare(&nan, &nan, C_EQUAL), 1);
  Cell pr{};
  pair::make_at(&pr, 1, 2);
  EXPECT_EQ(point2D::compare(&a, &pr, C_EQUAL), 0);
  Cell t{};
  // A third coordinate of zero does not make a 3D point comparable with a 2D one. Both directions
  // answer -2.
  point3D::make_at(&t, 1.0f, 2.0f, 0.0f);
  EXPECT_EQ(point2D::compare(&a, &t, C_EQUAL), -2);
  EXPECT_EQ(point3D::compare(&t, &a, C_EQUAL), -2);
}

// -------------------------------------------------------------------- tuple

TEST(ExtTypesTuple, BytesAndLengthInTheCell) {
  // The bytes fill the three words from the lowest byte up. Bytes 1 2 3 4 make w1 = 0x04030201,
  // and 9 10 11 255 make w3 = 0xFF0B0A09. Twelve bytes use all the room in the cell.
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255};
  Cell t{};
  tuple::make_at(&t, bytes, 12);
  EXPECT_EQ(tuple::length(&t), 12);
  EXPECT_EQ(t.w1, 0x04030201u);
  EXPECT_EQ(t.w3, 0xFF0B0A09u);
  EXPECT_EQ(mold_text(t), "1.2.3.4.5.6.7.8.9.10.11.255");

  const uint8_t two[2] = {1, 2};
  tuple::make_at(&t, two, 2);  // padded to three bytes
  EXPECT_EQ(mold_text(t), "1.2.0");
  const uint8_t red[3] = {255, 0, 0};
  tuple::make_at(&t, red, 3);
  EXPECT_EQ(form_text(t), "255.0.0");
  // This cell held twelve bytes earlier in the test, so the zeros show that writing a shorter
  // tuple clears the words it does not use.
  EXPECT_EQ(t.w2, 0u);
  EXPECT_EQ(t.w3, 0u);
  // A loaded value keeps its new-line mark; pushed cells start clean.
  Cell marked{T_TUPLE | (12u << tuple::LENGTH_SHIFT) | HDR_NEW_LINE, 0, 0, 0};
  // The header already holds length 12. The old length bits must be cleared before the new ones go
  // in, since merging 3 into 12 would give 15.
  tuple::make_at(&marked, red, 3);
  EXPECT_EQ(marked.header, T_TUPLE | (3u << tuple::LENGTH_SHIFT) | HDR_NEW_LINE);
  Cell* saved = stack::top;
  // The next free slot is dirtied on purpose with another type and a new-line flag. The push must
  // write the whole header, or these leftovers would show in the comparison below.
  stack::top->header = HDR_NEW_LINE | T_MONEY;
  EXPECT_EQ(tuple::push(3, 0x030201, 0, 0)->header, T_TUPLE | (3u << tuple::LENGTH_SHIFT));
  EXPECT_EQ(mold_text(*(stack::top - 1)), "1.2.3");
  stack::top = saved;
}

TEST(ExtTypesTuple, CompareBytesPaddedWithZeros) {
  auto tup = [](std::vector<uint8_t> b) { Cell c{}; tuple::make_at(&c, b.data(), int32_t(b.size())); return c; };
  Cell a = tup({1, 2, 3}), b = tup({1, 2, 3, 0}), c = tup({1, 2, 3, 1}), z = tup({0, 0, 0, 0});
  EXPECT_EQ(tuple::compare(&a, &b, C_EQUAL), 0);
  EXPECT_EQ(tuple::compare(&a, &c, C_LESSER), -1);
  EXPECT_EQ(tuple::compare(&c, &a, C_LESSER), 1);
  EXPECT_TRUE(tuple::zero_q(&z));
  EXPECT_FALSE(tuple::zero_q(&c));
  Cell i{};
  make_integer(&i, 1);
  EXPECT_EQ(tuple::compare(&a, &i, C_EQUAL), -2);
}

// ------------------------------------------------------------------ percent

TEST(ExtTypesPercent, PrintsTheFractionTimesHundred) {
  // In doubles 0.07 * 100 is 7.000000000000001, so the printed text must be rounded to come out as
  // 7%. Infinity is printed without a percent sign.
  struct Case { double v; const char* text; } cases[] = {
      {0.5, "50%"},    {0.125, "12.5%"}, {1.5, "150%"}, {0.001, "0.1%"}, {-0.25, "-25%"},
      {0.0, "0%"},     {1e20, "1e22%"},  {std::numeric_limits<double>::infinity(), "1.#INF"},
      {0.07, "7%"}};
  for (const Case& k : cases) {
    Cell p{};
    percent::make_at_float(&p, k.v);
    EXPECT_EQ(mold_text(p), k.text) << k.v;
    EXPECT_EQ(form_text(p), k.text) << k.v;
  }
  Cell h{};
  double half = 0.5;
  uint64_t bits;
  // The maker takes the raw bits of the double with the high word first. memcpy reads those bits
  // without breaking the aliasing rules.
  std::memcpy(&bits, &half, 8);
  h.header = T_NONE | HDR_NEW_LINE;
  percent::make_at(&h, static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits));
  EXPECT_EQ(percent::get(&h), 0.5);
  EXPECT_EQ(h.header, T_PERCENT | HDR_NEW_LINE);
  Cell* saved = stack::top;
  stack::top->header = HDR_NEW_LINE | T_MONEY;
  EXPECT_EQ(percent::push_float(0.25)->header, static_cast<uint32_t>(T_PERCENT));
  stack::top = saved;
}

namespace {
// make or to percent! (or float!) of a value, through the action table.
Cell converted(const Cell& given, bool to, uint8_t type = T_PERCENT) {
  // The result is copied into a local Cell before the top goes back, so the caller gets a value
  // that does not depend on the stack slot. The prototype passed to the action is a datatype value
  // made from the type id.
  Cell* saved = stack::top;
  Root proto, g(given);
  make_datatype(proto, type);
  Cell r = *(to ? actions::to(proto, g) : actions::make(proto, g));
  stack::top = saved;
  return r;
}
int conversion_error(const Cell& given) {
  // Only the to conversion is tried here. Its result is dropped, since the error code is all the
  // caller looks at.
  return test::error_code_of([&] { converted(given, true); });
}
}  // namespace

TEST(ExtTypesPercent, MadeFromText) {
  // A percent literal keeps its fraction, a plain number is the fraction itself.
  struct Case { const char* text; double fraction; } cases[] = {
      {"12.5%", 0.125}, {"50%", 0.5}, {"-3%", -0.03}, {"0%", 0.0}, {" 7% ", 0.07},
      {"0.5", 0.5},     {"50", 50.0}, {"-2", -2.0},   {"1e2", 100.0}};
  for (const Case& k : cases) {
    // Both to and make must agree on text. "50%" gives 0.5, while "50" without the sign gives
    // 50.0, which prints as 5000%. Spaces around the literal do no harm.
    for (bool to : {true, false}) {
      Cell r = converted(text_value(T_STRING, k.text), to);
      EXPECT_TRUE(r.is(T_PERCENT)) << k.text;
      EXPECT_DOUBLE_EQ(r.f(), k.fraction) << k.text;
    }
  }
  // The other members of the string family hold text the same way.
  for (uint8_t t : {T_FILE, T_URL, T_TAG, T_EMAIL, T_REF})
    EXPECT_DOUBLE_EQ(converted(text_value(t, "25%"), true).f(), 0.25) << int(t);
  // From the head on.
  Cell at_head = text_value(T_STRING, "x40%");
  // With the head moved past the x, the conversion sees only "40%". If it read from the start of
  // the buffer, it would meet "x40%".
  at_head.set_head(1);
  EXPECT_DOUBLE_EQ(converted(at_head, true).f(), 0.4);

  // Anything but one number fails with the value that was given.
  for (const char* bad : {"", "   ", "abc", "12.5%%", "1 2", "50% x", "[1]", "$1", "1:00", "#ooo", "\"x\""}) {
    // Some of these texts load without trouble, such as [1], $1 or the two values in "1 2", but
    // the result is not a single plain number or percent. They therefore end in the conversion
    // error and not in a syntax error.
    EXPECT_EQ(conversion_error(text_value(T_STRING, bad)), err::script_bad_to_arg) << bad;
  }
  // Text the loader cannot read raises its own syntax error.
  EXPECT_EQ(conversion_error(text_value(T_STRING, "[1")), err::syntax_missing);
}

TEST(ExtTypesPercent, MadeFromNumbersAndMoney) {
  Cell i{}, f{};
  make_integer(&i, 50);
  make_float(&f, 0.5);
  EXPECT_DOUBLE_EQ(converted(i, false).f(), 50.0);  // make percent! 50 is 5000%
  EXPECT_DOUBLE_EQ(converted(f, true).f(), 0.5);
  // Going from float to percent and back must return the same number, since a percent holds the
  // fraction and the factor of 100 appears only in its text.
  Cell back = converted(converted(f, true), true, T_FLOAT);
  EXPECT_TRUE(back.is(T_FLOAT));
  EXPECT_DOUBLE_EQ(back.f(), 0.5);

  // Money converts by its amount; the currency is dropped.
  struct Case { const char* digits; bool neg; const char* cur; double value; } cases[] = {
      {"0.5", false, nullptr, 0.5}, {"1.25", true, "USD", -1.25}, {"0", true, nullptr, 0.0},
      {"0.00001", false, nullptr, 0.00001}, {"99999999999999999.99999", false, nullptr, 1e17}};
  // The largest amount has 17 digits before the point and 5 after it. A double cannot hold all 22,
  // so 99999999999999999.99999 comes out as 1e17. Negative zero compares equal to 0.0.
  for (const Case& k : cases) {
    Cell m = money_of(k.digits, k.neg, k.cur);
    for (uint8_t type : {T_PERCENT, T_FLOAT}) {
      Cell r = converted(m, true, type);
      EXPECT_EQ(r.type(), type) << k.digits;
      EXPECT_DOUBLE_EQ(r.f(), k.value) << k.digits;
    }
  }
}

// --------------------------------------------------------------------- time

TEST(ExtTypesTime, HoursMinutesAndRoundedSeconds) {
  // The value is a count of seconds: 5415.5 is 3600 + 30 * 60 + 15.5, so it prints as 1:30:15.5.
  // Seconds are rounded after the minutes have been split off, which is why 59.9999999 shows as
  // 0:00:60.
  struct Case { double s; const char* text; } cases[] = {
      {5415.5, "1:30:15.5"},  {45, "0:00:45"},         {-90, "-0:01:30"},
      {90000, "25:00:00"},    {12.3456789, "0:00:12.3457"}, {0.0000001, "0:00:00"},
      {59.9999999, "0:00:60"}, {5.5, "0:00:05.5"},    {5, "0:00:05"},
      {37800, "10:30:00"},    {-5400, "-1:30:00"},     {0.5, "0:00:00.5"},
      // Tiny fractions are written out, never with an exponent.
      {0.00002, "0:00:00.00002"}, {3600 * 1e6, "1000000:00:00"}};
  for (const Case& k : cases) {
    Cell t{};
    time::make_at(k.s, &t);
    EXPECT_EQ(mold_text(t), k.text) << k.s;
    EXPECT_EQ(form_text(t), k.text) << k.s;
  }
  // -5445 is -(3600 + 30 * 60 + 45). The sign stays with the hours, -1, while the minutes come
  // back as a plain 30.
  EXPECT_EQ(time::get_hours(-5445), -1);
  EXPECT_EQ(time::get_minutes(-5445), 30);
  EXPECT_EQ(time::get_hours(1e30), INT32_MAX);  // saturates, never undefined
}

TEST(ExtTypesTime, BudgetCountsEveryCharacter) {
  Cell t{};
  time::make_at(-5415.5, &t);
  int32_t left = 0;
  std::string text = mold_with(time::mold, t, false, false, nullptr, 100, 0, &left);
  EXPECT_EQ(text, "-1:30:15.5");
  // The text has 10 characters, the sign, colons and point included, so 90 of the 100 must be
  // left.
  EXPECT_EQ(left, 100 - static_cast<int32_t>(text.size()));
}

// ------------------------------------------------------------------- binary

namespace {
Cell binary_of(const std::vector<uint8_t>& bytes) {
  Cell* saved = stack::top;
  // The cell is copied out before the top goes back. The copy is not rooted, so tests that go on
  // working with the value put it in a Root.
  Cell c = *binary::load(bytes.data(), static_cast<int32_t>(bytes.size()));
  stack::top = saved;
  return c;
}
// Gives the upper-case hex digits of the bytes that counting produces, starting at any position:
// hex_digits(32, 8) is 2021222324252627. Numbers past 255 wrap to one byte, as they do in
// counting.
std::string hex_digits(int32_t from, int32_t count) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (int32_t i = from; i < from + count; i++) {
    s += d[(i & 255) >> 4];
    s += d[i & 15];
  }
  return s;
}
std::vector<uint8_t> counting(int32_t n) {
  std::vector<uint8_t> v;
  for (int32_t i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(i));
  return v;
}
}  // namespace

TEST(ExtTypesBinary, MakeAtAndLoad) {
  Root c(Cell{T_NONE | HDR_NEW_LINE, 0, 0, 0});
  binary::make_at(c.get(), 0);
  EXPECT_TRUE(c->is(T_BINARY));
  EXPECT_TRUE(c->header & HDR_NEW_LINE);
  EXPECT_EQ(c->head(), 0);
  // A size of 0 was asked for, but the buffer still has room for at least 16 bytes.
  EXPECT_GE(memory::buffer(c->node())->size, 16u);
  EXPECT_EQ(binary::rs_length(c.get()), 0);
  EXPECT_EQ(mold_text(c.cell), "#{}");

  binary::make_at(c.get(), 100);
  EXPECT_GE(memory::buffer(c->node())->size, 100u);

  // load copies bytes even when they lie in another series' buffer.
  Root src(binary_of({1, 2, 0xFF}));
  // The source pointer leads straight into the buffer of src, so this load allocates while it
  // still has to read from another series.
  Cell* saved = stack::top;
  Root copy(*binary::load(binary::rs_head(src.get()), 3));
  stack::top = saved;
  EXPECT_NE(copy->node(), src->node());
  EXPECT_EQ(mold_text(copy.cell), "#{0102FF}");
  EXPECT_EQ(binary::get_byte(copy.get(), 2), 0xFF);

  // Appended to a block.
  Root block(Cell{});
  make_series_cell(block.get(), T_BLOCK, memory::make_cells(1));
  // When a block is given, the new value is appended to it and the returned pointer is the cell
  // inside the block. Only two of the three bytes are asked for, so 0xFF is left out.
  Cell* in = binary::load_raw(binary::rs_head(src.get()), 2, block.get());
  EXPECT_EQ(memory::buffer(block->node())->length(), 1u);
  EXPECT_EQ(mold_text(*in), "#{0102}");
}

TEST(ExtTypesBinary, LineLayout) {
  // 30 bytes: one line.
  EXPECT_EQ(mold_text(binary_of(counting(30))), "#{" + hex_digits(0, 30) + "}");
  // 31 bytes: a new line first, the closing brace on the outer level.
  EXPECT_EQ(mold_text(binary_of(counting(31))), "#{\n    " + hex_digits(0, 31) + "\n}");
  // 64 bytes: 32 a line; the brace follows the last inner line break.
  EXPECT_EQ(mold_text(binary_of(counting(64))),
            "#{\n    " + hex_digits(0, 32) + "\n    " + hex_digits(32, 32) + "\n    }");
  // 40 bytes molded at nesting level 1.
  Root b(binary_of(counting(40)));
  // At level 1 the inner lines are indented by 8 spaces and the closing brace by 4. Forty bytes
  // split into a full line of 32 and a rest of 8.
  int32_t left = 0;
  EXPECT_EQ(mold_with(binary::mold, b, false, false, nullptr, 1000, 1, &left),
            "#{\n        " + hex_digits(0, 32) + "\n        " + hex_digits(32, 8) + "\n    }");
  // flat and only.
  EXPECT_EQ(mold_text(b, false, true), "#{" + hex_digits(0, 40) + "}");
  // The only option leaves out the #{ and } around the digits, so 40 bytes cost exactly 80 of the
  // budget.
  EXPECT_EQ(mold_with(binary::mold, b, true, true, nullptr, 1000, 0, &left), hex_digits(0, 40));
  EXPECT_EQ(left, 1000 - 80);
  // form is the same text as mold at level 0.
  EXPECT_EQ(form_text(b), mold_text(b));
}

TEST(ExtTypesBinary, PartLimitStopsAfterTheByteThatUsesTheBudget) {
  Root b(binary_of(counting(10)));
  Cell limit{};
  // The opening #{ takes 2 of the 5, leaving 3. Byte 00 leaves 1, and byte 01 overdraws it, so
  // molding stops there without a closing brace. The check accepts any value at or below zero, not
  // one exact overdraft.
  make_integer(&limit, 5);
  int32_t left = 0;
  EXPECT_EQ(mold_with(binary::mold, b, false, false, &limit, 5, 0, &left), "#{0001");
  EXPECT_LE(left, 0);
}

TEST(ExtTypesBinary, CompareBytesFromTheHeads) {
  Root a(binary_of({1, 2, 3}));
  Root b(binary_of({1, 2, 3}));
  Root c(binary_of({1, 2}));
  Root d(binary_of({1, 3}));
  EXPECT_EQ(binary::compare(a, b, C_EQUAL), 0);
  // Equal bytes are not enough for C_SAME: a and b have separate buffers, so the answer is 1,
  // while a compared with itself gives 0.
  EXPECT_EQ(binary::compare(a, b, C_SAME), 1);
  EXPECT_EQ(binary::compare(a, a, C_SAME), 0);
  // When one value is the beginning of the other, the shorter one is less. In the next check the
  // second byte decides, 3 against 2, although that value is also the shorter.
  EXPECT_EQ(binary::compare(c, a, C_LESSER), -1);
  EXPECT_EQ(binary::compare(d, a, C_LESSER), 1);
  a->set_head(1);
  EXPECT_EQ(mold_text(a), "#{0203}");
  Root s(text_value(T_STRING, "abc"));
  EXPECT_EQ(binary::compare(a, s, C_EQUAL), -2);
}

TEST(ExtTypesBinary, ValueToByte) {
  uint8_t b = 0;
  Cell v{};
  // Integers are cut to their low eight bits and not range-checked: 256 becomes 0 and -1 becomes
  // 0xFF.
  make_integer(&v, 256);
  binary::value_to_byte(&b, &v);
  EXPECT_EQ(b, 0);
  make_integer(&v, -1);
  binary::value_to_byte(&b, &v);
  EXPECT_EQ(b, 0xFF);
  make_char(&v, 'A');
  binary::value_to_byte(&b, &v);
  EXPECT_EQ(b, 'A');
  Cell f{};
  make_float(&f, 1.0);
  EXPECT_EQ(test::error_code_of([&] { binary::value_to_byte(&b, &f); }), err::script_invalid_arg);
  // The byte still holds 'A' from the previous call, so a refused value must raise its error
  // before anything is written.
  EXPECT_EQ(b, 'A');
}

// --------------------------------------------------------------------- date

namespace {
Cell date_of(int32_t y, int32_t m, int32_t d, double s = 0, int32_t zh = 0, int32_t zm = 0,
             bool time = false) {
  Cell c{T_NONE, 0, 0, 0};
  // The seconds are given in local time together with the zone. The flag says whether the date has
  // a time at all, which is how midnight differs from a date without a time.
  date::make_at(&c, y, m, d, s, zh, zm, time);
  return c;
}
}  // namespace

TEST(ExtTypesDate, MoldWithTimeAndZone) {
  // Year 99 is padded to 0099 because a two-digit year in a literal is taken as a recent one, as
  // 31/1/24 is read as 2024. A negative year switches to slashes. The zone minutes follow the sign
  // of the hour, so -3 and 30 print as -03:30.
  struct Case { Cell c; const char* text; } cases[] = {
      {date_of(2024, 1, 31), "31-Jan-2024"},
      {date_of(99, 3, 5), "5-Mar-0099"},
      {date_of(123, 3, 5), "5-Mar-123"},
      {date_of(-44, 1, 1), "1/Jan/-0044"},
      {date_of(2021, 3, 3, 17 * 3600 + 32 * 60 + 58, 0, 0, true), "3-Mar-2021/17:32:58"},
      {date_of(2020, 1, 1, 36000, 2, 0, true), "1-Jan-2020/10:00:00+02:00"},
      {date_of(2020, 12, 9, 3600 + 0.25, -3, 30, true), "9-Dec-2020/1:00:00.25-03:30"},
      {date_of(2024, 1, 31, 0, 5, 45, true), "31-Jan-2024/0:00:00+05:45"}};
  for (const Case& k : cases) {
    EXPECT_EQ(mold_text(k.c), k.text);
    EXPECT_EQ(form_text(k.c), k.text);
  }
}

TEST(ExtTypesDate, PackedWordAndUtcTime) {
  Cell c{T_NONE | HDR_NEW_LINE, 0, 0, 0};
  date::make_at(&c, 2020, 1, 1, 36000, 2, 0, true);
  EXPECT_TRUE(c.is(T_DATE));
  EXPECT_TRUE(c.header & HDR_NEW_LINE);
  EXPECT_EQ(date::year_of(c.w1), 2020);
  EXPECT_EQ(date::month_of(c.w1), 1);
  EXPECT_EQ(date::day_of(c.w1), 1);
  EXPECT_TRUE(date::time_q(c.w1));
  // The zone hour sits above two low bits, so +2:00 is stored as 2 << 2, which is 8, with the low
  // bits zero because there are no zone minutes.
  EXPECT_EQ(date::zone_of(c.w1), 2u << 2);
  EXPECT_EQ(c.f(), 36000.0 - 7200.0);  // kept in UTC
  // A negative year must survive packing into the unsigned word, sign included.
  Cell w = date_of(-5, 2, 3);
  EXPECT_EQ(date::year_of(w.w1), -5);
  EXPECT_FALSE(date::time_q(w.w1));
  EXPECT_EQ(w.f(), 0.0);
  Cell z = date_of(2020, 1, 1, 0, -3, 30, true);
  // The minutes count in the same direction as the hour, so -3:30 is -12600 seconds and not -9000.
  EXPECT_EQ(date::zone_seconds(date::zone_of(z.w1)), -(3 * 3600 + 1800));
}

TEST(ExtTypesDate, CalendarRoutines) {
  // The day count starts at 1 March of year 0, which puts 1 January 1970 at 719468. Starting in
  // March places the leap day at the end of a counting year.
  EXPECT_EQ(date::to_days(date_of(1970, 1, 1).w1), 719468);
  // Turning a date into days and back must return the identical packed word. The dates cover a
  // leap day, the day after February in 1900, which had no leap day, a year before zero and year
  // 1.
  for (uint32_t w : {date_of(2024, 2, 29).w1, date_of(1900, 3, 1).w1, date_of(-44, 1, 1).w1,
                     date_of(1, 1, 1).w1})
    EXPECT_EQ(date::from_days(date::to_days(w), 0, false), w);
  EXPECT_TRUE(date::leap_year_q(2000));
  EXPECT_TRUE(date::leap_year_q(2024));
  EXPECT_FALSE(date::leap_year_q(1900));
  EXPECT_FALSE(date::leap_year_q(2023));
  EXPECT_EQ(date::yearday(date_of(2024, 12, 31).w1), 366);
  // 31 days of January and 28 of February come first, so 1 March is day 60 of a common year.
  EXPECT_EQ(date::yearday(date_of(2023, 3, 1).w1), 60);

  // 2024-W05-3 is Wednesday 31 January 2024.
  Cell c = date_of(2024, 1, 1);
  // The week is counted in the year the cell already holds, and the date becomes the Monday of
  // that week, 29 January. set_weekday then moves to day 3 of the same week, the 31st.
  date::from_isoweek(&c, 5);
  date::set_weekday(&c, 3);
  EXPECT_EQ(mold_text(c), "31-Jan-2024");
  // ISO week 1 of 2021 starts on 4 January; of 2020 on 30 December 2019.
  c = date_of(2021, 1, 1);
  // 1 January 2021 was a Friday and still belongs to the last ISO week of 2020, so week 1 starts
  // on the next Monday. 1 January 2020 was a Wednesday, so its week 1 reaches back into December
  // and the year itself changes.
  date::from_isoweek(&c, 1);
  EXPECT_EQ(mold_text(c), "4-Jan-2021");
  c = date_of(2020, 1, 1);
  date::from_isoweek(&c, 1);
  EXPECT_EQ(mold_text(c), "30-Dec-2019");
  // 2024-032 is 1 February; zone and time flag are kept.
  c = date_of(2024, 1, 1, 3600, 1, 0, true);
  date::from_yearday(&c, 32);
  EXPECT_EQ(mold_text(c), "1-Feb-2024/1:00:00+01:00");
  // Sunday is 7.
  c = date_of(2024, 1, 31);
  // Weeks start on Monday, so from Wednesday 31 January day 7 lies ahead, on 4 February. With
  // Sunday as the first day it would be 28 January.
  date::set_weekday(&c, 7);
  EXPECT_EQ(mold_text(c), "4-Feb-2024");
}

TEST(ExtTypesDate, CompareByLocalDayThenTime) {
  Cell a = date_of(2024, 1, 31), b = date_of(2024, 1, 31, 0, 0, 0, true);
  EXPECT_EQ(date::compare(&a, &b, C_EQUAL), 0);  // no time equals midnight UTC
  Cell c = date_of(2024, 2, 1);
  EXPECT_EQ(date::compare(&a, &c, C_LESSER), -1);
  EXPECT_EQ(date::compare(&c, &a, C_LESSER), 1);
  Cell d = date_of(2024, 1, 31, 60, 0, 0, true);
  EXPECT_EQ(date::compare(&b, &d, C_LESSER), -1);
  // The same two dates give -1 for an ordering and 1 for an equality test, because equality only
  // reports whether they differ.
  EXPECT_EQ(date::compare(&b, &d, C_EQUAL), 1);
  Cell neg = date_of(-1, 1, 1);
  // Year -1 must sort before 2024, so the sign of the packed year has to count in the comparison.
  EXPECT_EQ(date::compare(&neg, &a, C_LESSER), -1);
  Cell i{};
  make_integer(&i, 1);
  EXPECT_EQ(date::compare(&a, &i, C_EQUAL), -2);
}

// -------------------------------------------------------------------- money

TEST(ExtTypesMoney, DigitsFromLiteralText) {
  Cell m = money_of("1234567.891");
  EXPECT_EQ(mold_text(m), "$1234567.89");
  EXPECT_EQ(mold_text(m, true), "$1234567.89100");
  EXPECT_EQ(form_text(m), "$1'234'567.89");
  // Digits are numbered from 1, with 17 before the point and 5 after it. Digit 17 is therefore the
  // 7 that ends 1234567, and digit 18 is the 8 that starts .891.
  EXPECT_EQ(money::get_digit(&m, 17), 7);
  EXPECT_EQ(money::get_digit(&m, 18), 8);

  struct Case { const char* digits; bool neg; const char* cur; const char* mold; const char* form; } cases[] = {
      {"1", false, nullptr, "$1.00", "$1.00"},
      {"1234", false, nullptr, "$1234.00", "$1'234.00"},
      {"123", false, nullptr, "$123.00", "$123.00"},
      {"0.5", false, nullptr, "$0.50", "$0.50"},
      {"0.5", true, "USD", "-USD$0.50", "-USD$0.50"},
      {"0", true, nullptr, "$0.00", "$0.00"},  // negative zero shows no sign
      {"1'000.5", false, "usd", "USD$1000.50", "USD$1'000.50"},
      {".12345", false, nullptr, "$0.12", "$0.12"},
      {"99999999999999999.99999", false, nullptr, "$99999999999999999.99",
       "$99'999'999'999'999'999.99"}};
  // Extra decimals are cut off, not rounded: .99999 prints as .99. Apostrophes in the input are
  // skipped and form puts its own back in groups of three. A lower-case currency code comes out in
  // capitals.
  for (const Case& k : cases) {
    Cell v = money_of(k.digits, k.neg, k.cur);
    EXPECT_EQ(mold_text(v), k.mold) << k.digits;
    EXPECT_EQ(form_text(v), k.form) << k.digits;
  }
  Cell e = money_of("10.00005", false, "EUR");
  EXPECT_EQ(mold_text(e, true), "EUR$10.00005");
  // The cell keeps the currency as its index in the currency list, and the lookup ignores case, so
  // "eur" finds the same entry as "EUR".
  EXPECT_EQ(money::get_currency(&e), money::currency_index(symbol::make("eur")));
  // These two checks pin positions in the currency list. An entry inserted between them would
  // shift the second.
  EXPECT_EQ(money::currency_index(symbol::make("AED")), 1);
  EXPECT_EQ(money::currency_index(symbol::make("ZMW")), 170);
}

TEST(ExtTypesMoney, UnknownCurrencyAndDigitOption) {
  Cell c{T_NONE, 0, 0, 0};
  const char* t = "12";
  // An amount without decimals passes null for the point, and the end pointer alone marks where
  // the digits stop. An unknown currency makes the maker answer null, while the lookup on its own
  // answers -1.
  EXPECT_EQ(money::make_at_digits(&c, false, "XYZ", t, nullptr, t + 2), nullptr);
  EXPECT_EQ(money::currency_index(symbol::make("XYZ")), -1);

  Cell v = money_of("12.75");
  // The number of printed decimals is a global setting, so the old value is put back at the end
  // for the tests that run later.
  int32_t saved = money::money_digits;
  money::money_digits = 0;
  EXPECT_EQ(mold_text(v), "$12");
  // A cell holds five decimals, so asking for nine prints five. With the setting at 0 above, the
  // point disappears too and .75 is dropped without rounding up.
  money::money_digits = 9;
  EXPECT_EQ(mold_text(v), "$12.75000");
  money::money_digits = saved;
}

TEST(ExtTypesMoney, CompareAmountsAndCurrencies) {
  Cell a = money_of("1.5"), b = money_of("1.50"), c = money_of("2"), n = money_of("3", true);
  Cell usd = money_of("1.5", false, "USD"), eur = money_of("1.5", false, "EUR");
  EXPECT_EQ(money::compare(&a, &b, C_EQUAL), 0);
  EXPECT_EQ(money::compare(&a, &c, C_LESSER), -1);
  EXPECT_EQ(money::compare(&n, &a, C_LESSER), -1);
  EXPECT_EQ(money::compare(&a, &usd, C_EQUAL), 0);         // no currency is compatible
  EXPECT_EQ(money::compare(&a, &usd, C_STRICT_EQUAL), 1);  // but not strictly equal
  // Two different currencies are simply unequal when tested for equality, but they have no order,
  // so C_LESSER raises an error instead of answering.
  EXPECT_EQ(money::compare(&usd, &eur, C_EQUAL), 1);
  EXPECT_EQ(test::error_code_of([&] { money::compare(&usd, &eur, C_LESSER); }), err::script_wrong_denom);
  EXPECT_EQ(money::compare(&a, &usd, C_SORT), -1);  // amounts without currency sort first
  Cell zero = money_of("0"), negzero = money_of("0", true);
  EXPECT_EQ(money::compare(&zero, &negzero, C_EQUAL), 0);
  Cell i{};
  make_integer(&i, 2);
  // An integer is compared by its amount, so $2.00 equals 2 and -$3.00 equals -3. A string holding
  // "2" is not converted and gives -2.
  EXPECT_EQ(money::compare(&c, &i, C_EQUAL), 0);
  make_integer(&i, -3);
  EXPECT_EQ(money::compare(&n, &i, C_EQUAL), 0);
  Root s(text_value(T_STRING, "2"));
  EXPECT_EQ(money::compare(&c, s, C_EQUAL), -2);
}

// --------------------------------------------------- tag!, email!, ref!

TEST(ExtTypesStrings, TagEmailRefText) {
  Root t(text_value(T_TAG, "a href=\"x\""));
  EXPECT_EQ(mold_text(t), "<a href=\"x\">");
  EXPECT_EQ(form_text(t), "<a href=\"x\">");
  Root e(text_value(T_EMAIL, "ann@srv"));
  EXPECT_EQ(mold_text(e), "ann@srv");
  EXPECT_EQ(form_text(e), "ann@srv");
  Root r(text_value(T_REF, "home"));
  EXPECT_EQ(mold_text(r), "@home");
  EXPECT_EQ(form_text(r), "home");
  Root wide(text_value(T_TAG, "\xC3\xA9t\xC3\xA9\n^"));
  EXPECT_EQ(mold_text(wide), "<\xC3\xA9t\xC3\xA9\n^>");  // no escapes
  int32_t left = 0;
  EXPECT_EQ(mold_with(tag::mold, t, false, false, nullptr, 50, 0, &left), "<a href=\"x\">");
  // The budget pays for the angle brackets as well: 10 characters of text and 2 brackets make 12.
  // For the ref below, the @ counts in the same way, 5 in all.
  EXPECT_EQ(left, 50 - 12);
  EXPECT_EQ(mold_with(ref::mold, r, false, false, nullptr, 50, 0, &left), "@home");
  EXPECT_EQ(left, 45);
}

TEST(ExtTypesStrings, MakersAndLoaders) {
  Root c(Cell{T_NONE | HDR_NEW_LINE, 0, 0, 0});
  struct Case { Cell* (*make)(Cell*, uint32_t, uint32_t); uint8_t type; } makers[] = {
      {tag::make_at, T_TAG}, {email::make_at, T_EMAIL}, {ref::make_at, T_REF},
      {url::make_at, T_URL}, {file::make_at, T_FILE}};
  for (const Case& k : makers) {
    // The same cell goes through all five makers, so each one must replace the type left by the
    // one before it while the new-line flag stays. The last argument is the width of a character
    // unit, 2 bytes here.
    k.make(c.get(), 8, 2);
    EXPECT_EQ(c->type(), k.type);
    EXPECT_TRUE(c->header & HDR_NEW_LINE);
    EXPECT_EQ(memory::buffer(c->node())->unit(), 2u);
  }
  Cell* saved = stack::top;
  struct Load { Cell* (*load)(const char*, int32_t, Cell*); uint8_t type; } loaders[] = {
      {tag::load, T_TAG}, {email::load, T_EMAIL}, {ref::load, T_REF}, {url::load, T_URL}, {file::load, T_FILE}};
  for (const Load& k : loaders) {
    // The length counts bytes, not characters: the two letters take 2 bytes and the accented one
    // another 2. With no block given, the value is pushed on the stack, where it lies just below
    // the top.
    Cell* v = k.load("ab\xC3\xA9", 4, nullptr);
    EXPECT_EQ(v, stack::top - 1);
    EXPECT_EQ(v->type(), k.type);
    EXPECT_EQ(utf8_of(v), "ab\xC3\xA9");
  }
  stack::top = saved;
}

// ------------------------------------------------------------ url!, file!

TEST(ExtTypesUrl, MoldPercentEncodesOutsideTheTable) {
  // Encoding works on the UTF-8 bytes, so an accented e becomes %C3%A9. A percent sign in the text
  // becomes %25, or it would be read as the start of an escape when loaded. Form leaves the text
  // as it is.
  struct Case { const char* text; const char* mold; } cases[] = {
      {"http://a.b/c?d=1&e=f#g", "http://a.b/c?d=1&e=f#g"},
      {"http://a/b c", "http://a/b%20c"},
      {"http://a/\xC3\xA9", "http://a/%C3%A9"},
      {"ftp://x/50%", "ftp://x/50%25"},
      {"a:<\"[\\]^`{|}>;", "a:%3C%22%5B%5C%5D%5E%60%7B%7C%7D%3E%3B"}};
  for (const Case& k : cases) {
    Root u(text_value(T_URL, k.text));
    EXPECT_EQ(mold_text(u), k.mold);
    EXPECT_EQ(form_text(u), k.text);
  }
  Root u(text_value(T_URL, "a b"));
  Cell limit{};
  make_integer(&limit, 2);
  int32_t left = 0;
  // The a takes 1 of the 2 and the escape for the space takes 3, so 2 - 1 - 3 leaves -2. An escape
  // is written whole even when the budget runs out inside it, and the b is never reached.
  EXPECT_EQ(mold_with(url::mold, u, false, false, &limit, 2, 0, &left), "a%20");
  EXPECT_EQ(left, -2);
}

TEST(ExtTypesUrl, DecodeEscapes) {
  // Escapes that follow each other are joined into one UTF-8 character, up to the four bytes of
  // the last one on the third row. A broken or cut escape such as %ZZ, x%2 or a lone % is copied
  // unchanged.
  struct Case { const char* in; const char* out; } cases[] = {
      {"a%20b", "a b"}, {"%C3%A9", "\xC3\xA9"}, {"%E9", "%E9"}, {"%ZZ", "%ZZ"},
      {"%41", "A"},     {"%e2%82%ac!", "\xE2\x82\xAC!"}, {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"x%2", "x%2"},   {"%", "%"}, {"%C3%A9%E9", "\xC3\xA9%E9"}, {"\xC3\xA9%25", "\xC3\xA9%"},
      {"%FF", "\xC3\xBF"}, {"", ""}};
  for (const Case& k : cases) {
    Root src(text_value(T_URL, k.in));
    Root dst(text_value(T_URL, ""));
    url::decode(src.get(), dst.get());
    EXPECT_EQ(utf8_of(dst.get()), k.out) << k.in;
  }
  Root bad(text_value(T_URL, "%C3%41"));
  Root dst(text_value(T_URL, ""));
  // C3 announces a two-byte character, but 41 is not a continuation byte, so decoding raises an
  // error instead of keeping the text.
  EXPECT_EQ(test::error_code_of([&] { url::decode(bad.get(), dst.get()); }), err::access_invalid_utf8);
}

TEST(ExtTypesUrl, EncodeByteTables) {
  // Four bytes are needed: an escape takes three characters, and the string comparisons below rely
  // on a terminating zero after them. The returned length leaves that zero out.
  char out[4];
  EXPECT_EQ(url::encode_byte(0, '/', out), 1);
  EXPECT_STREQ(out, "/");
  // The first argument selects the table: a slash passes unchanged under 0 but becomes %2F under
  // 254, while ~ still passes there.
  EXPECT_EQ(url::encode_byte(254, '/', out), 3);
  EXPECT_STREQ(out, "%2F");
  EXPECT_EQ(url::encode_byte(254, '~', out), 1);
  EXPECT_EQ(url::encode_byte(0, 0xE9, out), 3);
  EXPECT_STREQ(out, "%E9");
  uint8_t b = 0;
  // Hex digits in lower case are accepted, so %4a gives 0x4A.
  const uint8_t esc[] = "%4a";
  EXPECT_TRUE(url::decode_escape(esc, 3, &b));
  EXPECT_EQ(b, 0x4A);
  EXPECT_FALSE(url::decode_escape(esc, 2, &b));  // cut short
}

TEST(ExtTypesFile, MoldQuotesWhenNeeded) {
  // A space, a percent sign or an empty name forces the quoted form. Unquoted, a % inside the name
  // would be read as an escape, the way %my%20file.txt loads as "my file.txt". Accented letters
  // need no quotes.
  struct Case { const char* text; const char* mold; } cases[] = {
      {"a/b.txt", "%a/b.txt"},
      {"my file.txt", "%\"my file.txt\""},
      {"", "%\"\""},
      {"\xC3\xA9t\xC3\xA9", "%\xC3\xA9t\xC3\xA9"},
      {"50%", "%\"50%\""},
      // Characters that would end the quoted form or start an escape are escaped.
      {"a\"b^c", "%\"a^(22)b^^c\""},
      {"tab\there\n", "%\"tab^-here^/\""},
      {"\x1E", "%\"^(1E)\""}};
  for (const Case& k : cases) {
    Root f(text_value(T_FILE, k.text));
    EXPECT_EQ(mold_text(f), k.mold);
    EXPECT_EQ(form_text(f), k.text);
  }
  Root f(text_value(T_FILE, "abcdef"));
  f->set_head(2);
  EXPECT_EQ(mold_text(f), "%cdef");
  Cell limit{};
  make_integer(&limit, 3);
  int32_t left = 0;
  // The limit is used up by three characters of text, starting at the moved head. The leading % is
  // charged as well, so 3 - 4 leaves -1.
  EXPECT_EQ(mold_with(file::mold, f, false, false, &limit, 3, 0, &left), "%cde");
  EXPECT_EQ(left, -1);
}

// ------------------------------------------------------------- round trips

namespace {
// The first value the lexer loads from the text, molded.
std::string load_and_mold(const std::string& text) {
  Root block;
  int code = test::error_code_of(
      [&] { lexer::transcode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), block.get()); });
  // A negative code means that nothing was raised. Errors and empty results come back as marked
  // text, so a failing row shows what happened instead of reading a cell that is not there.
  if (code >= 0) return "<error " + std::to_string(code) + ">";
  SeriesBuffer* b = memory::buffer(block->node());
  if (b->length() <= static_cast<uint32_t>(block->head())) return "<nothing>";
  return mold_text(b->cells()[block->head()]);
}
}  // namespace

TEST(ExtTypesRoundTrip, LiteralsMoldToCanonicalTextThatReadsBack) {
  // Inputs cover several spellings of one value. 10:75 carries over into 11:15:00, 1:30.5 is read
  // as minutes and seconds, and 1/1/50 means 1950. 64#{QUJD} and 2#{01000001} are base 64 and base
  // 2 and mold as plain hex.
  struct Case { const char* in; const char* mold; } cases[] = {
      {"1x2", "1x2"}, {"-3x-4", "-3x-4"}, {"10X20", "10x20"},
      {"(1, 2)", "(1, 2)"}, {"(1.5,2)", "(1.5, 2)"}, {"( 1 , 2 , 3 )", "(1, 2, 3)"},
      {"(1.#INF, 0)", "(1.#INF, 0)"}, {"(1.#NaN, -1.#INF)", "(1.#NaN, -1.#INF)"}, {"(1e20, 0.1)", "(1e20, 0.1)"},
      {"1.2.3", "1.2.3"}, {"255.255.255.0", "255.255.255.0"},
      {"1.2.3.4.5.6.7.8.9.10.11.12", "1.2.3.4.5.6.7.8.9.10.11.12"},
      {"50%", "50%"}, {"12.5%", "12.5%"}, {"-25%", "-25%"}, {"0%", "0%"}, {"0.1%", "0.1%"},
      {"#{0102FF}", "#{0102FF}"}, {"16#{0a ff}", "#{0AFF}"}, {"64#{QUJD}", "#{414243}"},
      {"2#{01000001}", "#{41}"}, {"#{}", "#{}"},
      {"#{000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
       "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F}",
       "#{\n    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
       "\n    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n    }"},
      {"#{000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E}",
       "#{\n    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E\n}"},
      {"2024-01-31", "31-Jan-2024"}, {"31-Jan-2024", "31-Jan-2024"}, {"31/1/24", "31-Jan-2024"},
      {"1/1/50", "1-Jan-1950"}, {"2024-W05-3", "31-Jan-2024"}, {"2024-032", "1-Feb-2024"},
      {"20240131T101500Z", "31-Jan-2024/10:15:00"},
      {"2024-01-31/10:15:00+2:00", "31-Jan-2024/10:15:00+02:00"},
      {"5-Mar-0099", "5-Mar-0099"}, {"1/Jan/-0044", "1/Jan/-0044"},
      {"9-Dec-2020/1:00:00.25-03:30", "9-Dec-2020/1:00:00.25-03:30"},
      {"10:30", "10:30:00"}, {"1:30.5", "0:01:30.5"}, {"-1:00", "-1:00:00"},
      {"10:75", "11:15:00"}, {"0:00:12.3457", "0:00:12.3457"}, {"0:00:00.00002", "0:00:00.00002"},
      {"$1", "$1.00"}, {"-USD$0.5", "-USD$0.50"}, {"$1'000.5", "$1000.50"}, {"eur$10.50", "EUR$10.50"},
      {"<a href=\"x\">", "<a href=\"x\">"}, {"ann@srv.com", "ann@srv.com"}, {"@home", "@home"},
      {"http://a.b/c%20d", "http://a.b/c%20d"}, {"http://a/%C3%A9", "http://a/%C3%A9"},
      {"%a/b.txt", "%a/b.txt"}, {"%\"my file.txt\"", "%\"my file.txt\""},
      {"%my%20file.txt", "%\"my file.txt\""}, {"%\"a^(22)b^^c\"", "%\"a^(22)b^^c\""},
      {"%\"tab^-x^/\"", "%\"tab^-x^/\""}, {"%\"\"", "%\"\""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(load_and_mold(k.in), k.mold);
    // The canonical text is loaded and molded once more and must come back unchanged. This catches
    // a mold whose output cannot be read or reads as something else.
    EXPECT_EQ(load_and_mold(k.mold), k.mold);
  }
}

TEST(ExtTypesRoundTrip, NewLineMarksSurviveEveryMaker) {
  // The same text is both input and expected output, so every literal in it is already canonical,
  // such as 10:30:00 and $1.00. A maker that wiped the new-line flag would pull its value up onto
  // the line before.
  const std::string text =
      "[\n    1x2\n    (1, 2)\n    (1, 2, 3)\n    1.2.3\n    50%\n    #{01}\n    31-Jan-2024"
      "\n    10:30:00\n    $1.00\n    <a>\n    a@b\n    @r\n    http://x\n    %f\n]";
  Root block;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), block.get());
  SeriesBuffer* b = memory::buffer(block->node());
  // An ASSERT stops the test here, because the next line reads the first cell without checking
  // that there is one. The whole bracketed text must load as a single block value.
  ASSERT_EQ(b->length(), 1u);
  EXPECT_EQ(mold_text(b->cells()[0]), text);
}

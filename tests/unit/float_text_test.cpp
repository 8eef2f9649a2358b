/*
 * Checks the conversion between doubles and decimal text in both directions. The formatting half
 * covers shortest texts, limited digits, raw digits with a decimal position, the caller-buffer
 * form and the printer modes with their clean-up of rounding noise. The parsing half covers
 * rounding, overflow, the point where reading stops and the error flag. The two halves meet in the
 * round-trip tests, where a printed text has to read back as the same number. Results are often
 * compared by bits, so that signed zeros count.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "runtime/float_text.h"

using namespace vyn;
namespace ft = vyn::float_text;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// A digit count of 0 asks for the shortest text that identifies the number. The zero flag adds
// ".0" to whole numbers, so 100000 becomes "100000.0".
std::string fmt(double x, int ndigits, bool zero_flag) {
  std::string s;
  ft::format(x, ndigits, zero_flag, s);
  return s;
}

// The pretty setting is passed explicitly, so these checks do not depend on the global switch.
std::string prn(double x, int mode, bool pretty = true) {
  std::string s;
  ft::print(x, mode, pretty, s);
  return s;
}

// Bits distinguish -0.0 from 0.0, and memcpy reads them without breaking the aliasing rules.
uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

}  // namespace

TEST(FloatText, ShortestTexts) {
  // Plain notation is used up to 1e16 and from 1e-7 for these powers of ten; 1e17 and 1e-8 switch
  // to an exponent. The literal 12345678901234567 lies between two doubles and is stored as
  // ...568, which is what gets printed. The sign of a NaN is not shown.
  struct Case { double x; const char* zero_flag; const char* plain; } cases[] = {
      {0.1, "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {0.1 + 0.7, "0.7999999999999999", "0.7999999999999999"},
      {-2.5, "-2.5", "-2.5"},
      {123.456, "123.456", "123.456"},
      {100000.0, "100000.0", "100000"},
      {0.00123, "0.00123", "0.00123"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {1e16, "10000000000000000.0", "10000000000000000"},
      {12345678901234567.0, "12345678901234568.0", "12345678901234568"},
      {1e17, "1.0e17", "1e17"},
      {1.2345678901234568e17, "1.2345678901234568e17", "1.2345678901234568e17"},
      {1e20, "1.0e20", "1e20"},
      {1.5e20, "1.5e20", "1.5e20"},
      {-1.5e20, "-1.5e20", "-1.5e20"},
      {1e-7, "0.0000001", "0.0000001"},
      {-1.25e-7, "-0.000000125", "-0.000000125"},
      {1e-8, "1.0e-8", "1e-8"},
      {1.5e-7, "0.00000015", "0.00000015"},
      {2.5e-300, "2.5e-300", "2.5e-300"},
      {5e-324, "5.0e-324", "5e-324"},
      {DBL_MAX, "1.7976931348623157e308", "1.7976931348623157e308"},
      {inf, "1.#INF", "1.#INF"},
      {-inf, "-1.#INF", "-1.#INF"},
      {nan_value, "1.#NaN", "1.#NaN"},
      {-nan_value, "1.#NaN", "1.#NaN"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(fmt(c.x, 0, true), c.zero_flag) << c.zero_flag;
    EXPECT_EQ(fmt(c.x, 0, false), c.plain) << c.plain;
  }
}

TEST(FloatText, LimitedDigits) {
  // Rounding happens on significant digits, and zeros then fill up to the units: 1234567 at six
  // digits becomes 123457 and prints as 1234570. A carry may lengthen the number, as 9.9999996
  // becomes 10, and trailing zeros are dropped.
  struct Case { double x; int ndigits; bool zero_flag; const char* text; } cases[] = {
      {12.3456789, 6, false, "12.3457"},
      {5.0, 6, false, "5"},
      {0.5, 6, false, "0.5"},
      {1234567.0, 6, false, "1234570"},
      {9.9999996, 6, false, "10"},
      {-0.000123456789, 3, false, "-0.000123"},
      {2.5, 1, false, "2"},  // ties go to even
      {3.5, 1, false, "4"},
      {0.1, 22, true, "0.1000000000000000055511"},
      {1e21, 22, true, "1.0e21"},
      {123456.0, 22, true, "123456.0"},
      {0.1, 2000, false,  // more digits than any double has: the exact value
       "0.1000000000000000055511151231257827021181583404541015625"},
  };
  for (auto& c : cases) EXPECT_EQ(fmt(c.x, c.ndigits, c.zero_flag), c.text) << c.text;
}

TEST(FloatText, DigitsAndPositions) {
  // The value reads as 0.text times ten to the power of point: "12345" with 3 is 123.45 and "123"
  // with -2 is 0.00123. For ordinary numbers the sign is in the flag alone, but zeros and
  // infinities carry it in the text as well. Rounding 999.96 to four digits carries to 1000,
  // giving "1" with point 4.
  struct Case { double x; int ndigits; const char* text; int point; bool negative; } cases[] = {
      {123.45, 0, "12345", 3, false},
      {-0.00123, 0, "123", -2, true},
      {1e20, 0, "1", 21, false},
      {0.5, 0, "5", 0, false},
      {999.96, 4, "1", 4, false},
      {inf, 0, "1.#INF", ft::position_special, false},
      {-inf, 0, "-1.#INF", ft::position_special, true},
      {-nan_value, 0, "1.#NaN", ft::position_special, false},
      {-0.0, 0, "-0", ft::position_zero, true},
  };
  for (auto& c : cases) {
    ft::Digits d;
    ft::to_digits(c.x, c.ndigits, false, d);
    EXPECT_STREQ(d.text, c.text);
    EXPECT_EQ(d.length, static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(d.point, c.point) << c.text;
    EXPECT_EQ(d.negative, c.negative) << c.text;
  }
  ft::Digits z;
  ft::to_digits(0.0, 0, true, z);
  EXPECT_STREQ(z.text, "0.0");
}

// Every finite double's shortest text reads back to the same bits, and one
// digit fewer (checked with the C library as an independent oracle) would not.
TEST(FloatText, ShortestTextRoundTripsOnRandomBits) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 gen(20240607);
  for (int i = 0; i < 20000; i++) {
    double x = from_bits(gen());
    // Random bits also produce infinities and NaNs, roughly one pattern in 1024 to 2048, and those
    // have no digits to test.
    if (!std::isfinite(x)) continue;
    std::string s = fmt(x, 0, true);
    bool error = true;
    double back = ft::parse(s.data(), s.size(), &error);
    ASSERT_FALSE(error) << s;
    ASSERT_EQ(bits_of(back), bits_of(x)) << s;
    ft::Digits d;
    ft::to_digits(x, 0, false, d);
    // "%.*e" prints one digit more than its precision, so length - 2 asks for one digit fewer: 17
    // digits give precision 15 and 16 digits. A single-digit text cannot be shortened and is
    // skipped.
    if (d.length > 1) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*e", d.length - 2, x);
      ASSERT_NE(std::strtod(shorter, nullptr), x) << s << " vs " << shorter;
    }
  }
}

TEST(FloatText, FormatBufferContract) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // The text 0.30000000000000004 has 19 characters, but 8 bytes hold seven and the terminator. The
  // output is cut and still terminated, and the full length is returned so a caller can detect the
  // cut.
  size_t n = ft::format(0.1 + 0.2, 0, true, buf, sizeof buf);
  EXPECT_EQ(n, 19u);  // the full length, as snprintf answers
  EXPECT_STREQ(buf, "0.30000");
  char big[ft::text_capacity];
  size_t len = ft::format(-DBL_MIN, 2000, true, big, sizeof big);
  EXPECT_EQ(len, std::strlen(big));
  // The length adds up as one sign, 715 digits, one point and the five characters of "e-308".
  EXPECT_EQ(len, 722u);  // every digit of the exact value
  EXPECT_EQ(std::string(big, 25), "-2.2250738585072013830902");
  EXPECT_EQ(std::string(big + len - 5), "e-308");
  // A null buffer of size 0 is allowed and just measures the text, here "1.0".
  EXPECT_EQ(ft::format(1.0, 0, true, nullptr, 0), 3u);
  EXPECT_EQ(ft::print(1e20, ft::mode_float64, true, big, sizeof big), 6u);
  EXPECT_STREQ(big, "1.0e20");
}

TEST(FloatText, PrinterModes) {
  // In the float mode a text of 17 or more characters ending in 01 or 99 is printed again with 14
  // digits; a leading 0 is not counted. So 0.7999999999999999 becomes 0.8, while 0.123456789012301
  // is one character short and stays. Tiny values collapse to zero in most modes when pretty is
  // on, but the time mode keeps 1e-8.
  struct Case { double x; int mode; bool pretty; const char* text; } cases[] = {
      // float! form: 16 digits, ".0" inserted, exponents cleaned.
      {1e20, 1, true, "1.0e20"},
      {100.0, 1, true, "100.0"},
      {1.5e-7, 1, true, "1.5e-7"},
      {-1.5e-7, 1, true, "-1.5e-7"},
      {1e-17, 1, true, "0.0"},
      {-1e-17, 1, true, "0.0"},
      {1e-17, 1, false, "1.0e-17"},
      {0.0, 1, false, "0.0"},
      {-0.0, 1, false, "-0.0"},
      {123456789.0, 1, true, "123456789.0"},
      {1.0 / 3, 1, true, "0.3333333333333333"},
      {2.0 / 3, 1, true, "0.6666666666666666"},
      {1e300, 1, true, "1.0e300"},
      {1.5e300, 1, true, "1.5e300"},
      {1e100, 1, true, "1.0e100"},
      // Rounding noise: a long text ending in 01 or 99 is printed again.
      {0.1 + 0.7, 1, true, "0.8"},
      {0.1 + 0.7, 1, false, "0.7999999999999999"},
      {-(0.1 + 0.7), 1, true, "-0.8"},
      {0.1 + 0.2, 1, true, "0.3"},
      {1.234567890123401, 1, true, "1.2345678901234"},
      {1.23456789012399, 1, true, "1.23456789012399"},  // 16 characters: kept
      {0.123456789012301, 1, true, "0.123456789012301"},  // leading 0, 17 characters: kept
      {0.1234567890123401, 1, true, "0.12345678901234"},
      {1.234567890123499e25, 1, true, "1.2345678901235e25"},
      {1.234567890123499e25, 1, false, "1.234567890123499e25"},
      // float32 elements: 7 digits.
      {static_cast<double>(1.0f / 3.0f), 0, true, "0.3333333"},
      {100.0, 0, true, "100.0"},
      {1e10, 0, true, "1.0e10"},
      {16777216.0, 0, true, "1.677722e7"},
      // percents.
      {0.5, 2, true, "0.5%"},
      {1e-20, 2, true, "0%"},
      {1e20, 2, true, "1e20%"},
      {12.5, 3, true, "12.5%"},
      {100.0 / 3, 3, true, "33.33333333333%"},
      {100.0, 3, true, "100%"},
      {1e-20, 3, true, "0%"},
      {1e-20, 3, false, "1e-20%"},
      // time seconds: 6 digits, nothing added.
      {12.3456789, 4, true, "12.3457"},
      {5.0, 4, true, "5"},
      {0.0, 4, true, "0.0"},
      {0.0, 4, false, "0"},
      {1e-8, 4, true, "1e-8"},
      {1234567.0, 4, true, "1234570"},
      // point coordinates: 7 digits, nothing added.
      {1.5, 5, true, "1.5"},
      {100.0, 5, true, "100"},
      {1e-20, 5, true, "0"},
      {1e10, 5, true, "1e10"},
  };
  for (auto& c : cases)
    EXPECT_EQ(prn(c.x, c.mode, c.pretty), c.text) << c.text << " mode " << c.mode;
}

TEST(FloatText, PrinterNonFiniteInEveryMode) {
  // Modes 0 to 5 share the same texts for these values, so the percent modes add no "%" to them.
  for (int mode = 0; mode <= 5; mode++) {
    for (bool pretty : {true, false}) {
      EXPECT_EQ(prn(inf, mode, pretty), "1.#INF");
      EXPECT_EQ(prn(-inf, mode, pretty), "-1.#INF");
      EXPECT_EQ(prn(nan_value, mode, pretty), "1.#NaN");
      EXPECT_EQ(prn(-nan_value, mode, pretty), "1.#NaN");
    }
  }
}

TEST(FloatText, PrinterFollowsTheSwitch) {
  bool saved = ft::pretty_print;
  std::string s;
  ft::pretty_print = false;
  // Printing appends to the string, which is why the second text follows the first:
  // 0.7999999999999999 with the switch off, then 0.8 with it on.
  ft::print(0.1 + 0.7, ft::mode_float64, s);
  ft::pretty_print = true;
  ft::print(0.1 + 0.7, ft::mode_float64, s);
  // The switch is global, so its earlier value is put back before the check.
  ft::pretty_print = saved;
  EXPECT_EQ(s, "0.79999999999999990.8");
}

TEST(FloatText, ParseTable) {
  // The adjust value is added to the decimal exponent, so "12.5" with -2 is 0.125. The unread
  // count is what remains after the longest valid number: "1ex5" reads 1 and leaves three
  // characters. 9007199254740993 is halfway between two doubles and goes to the even one, but a
  // nonzero digit far behind the point tips it up to ...994, so late digits must not be ignored.
  struct Case { const char* text; int adjust; double value; size_t unread; } cases[] = {
      {"1.5e3", 0, 1500.0, 0},
      {"12.5", -2, 0.125, 0},
      {"1e2", -2, 1.0, 0},
      {"0.1", 0, 0.1, 0},
      {".5", 0, 0.5, 0},
      {"5.", 0, 5.0, 0},
      {"+7", 0, 7.0, 0},
      {"-2.25", 0, -2.25, 0},
      {"00012", 0, 12.0, 0},
      {"1E-2", 0, 0.01, 0},
      {"9007199254740993", 0, 9007199254740992.0, 0},  // halfway: to even
      {"9007199254740995", 0, 9007199254740996.0, 0},
      {"9007199254740993.00000000000000000000001", 0, 9007199254740994.0, 0},
      {"4.9406564584124654e-324", 0, 5e-324, 0},
      {"2.4703282292062328e-324", 0, 5e-324, 0},
      {"2.4703282292062327e-324", 0, 0.0, 0},
      {"2.2250738585072011e-308", 0, 2.2250738585072009e-308, 0},
      {"1.7976931348623158e308", 0, DBL_MAX, 0},
      {"1.7976931348623159e308", 0, inf, 0},
      {"1e400", 0, inf, 0},
      {"-1e400", 0, -inf, 0},
      {"1e99999999999999999999", 0, inf, 0},
      {"1e-99999999999999999999", 0, 0.0, 0},
      {"0e99999999999", 0, 0.0, 0},
      {"1e308", 2, inf, 0},
      {"1.#INF", 0, inf, 0},
      {"-1.#INF", 0, -inf, 0},
      {"+1.#inf", 0, inf, 0},
      {"1.#Infinity", 0, inf, 0},
      // Where reading stops.
      {"1e", 0, 1.0, 1},
      {"1e+", 0, 1.0, 2},
      {"1e5x", 0, 1e5, 1},
      {"1ex5", 0, 1.0, 3},
      {"1.5.2", 0, 1.5, 2},
      {"1'000", 0, 1.0, 4},
      {"0.#INF", 0, 0.0, 4},
      {"12.#INF", 0, 12.0, 4},
      {"1.#", 0, 1.0, 1},
      {"1.#X", 0, 1.0, 2},
      {"abc", 0, 0.0, 3},
      {"-", 0, 0.0, 1},
      {".", 0, 0.0, 1},
      {"e5", 0, 0.0, 2},
      {"", 0, 0.0, 0},
  };
  for (auto& c : cases) {
    // Starting from 99, a value that no row expects, shows up a call that fails to set the count.
    size_t unread = 99;
    double v = ft::parse_prefix(c.text, std::strlen(c.text), c.adjust, &unread);
    EXPECT_EQ(bits_of(v), bits_of(c.value)) << c.text << " gave " << v;
    EXPECT_EQ(unread, c.unread) << c.text;
  }
}

TEST(FloatText, ParseSignedZerosAndNaN) {
  size_t unread = 9;
  // The sign must survive a zero mantissa and also an underflow: -1e-999 is too small to store and
  // becomes -0.0. Equality with 0.0 would hide a lost sign.
  EXPECT_TRUE(std::signbit(ft::parse_prefix("-0", 2, 0, &unread)));
  EXPECT_TRUE(std::signbit(ft::parse_prefix("-0.000e7", 8, 0, &unread)));
  EXPECT_TRUE(std::signbit(ft::parse_prefix("-1e-999", 7, 0, &unread)));
  EXPECT_FALSE(std::signbit(ft::parse_prefix("0", 1, 0, &unread)));
  for (const char* t : {"1.#NaN", "1.#nan", "-1.#NaN"}) {
    double v = ft::parse_prefix(t, std::strlen(t), 0, &unread);
    EXPECT_TRUE(std::isnan(v)) << t;
    EXPECT_EQ(unread, 0u);
    EXPECT_EQ(fmt(v, 0, true), "1.#NaN");
  }
}

TEST(FloatText, ParseLongDigitStrings) {
  // The digit 1 stands 401 places behind the point, so e400 brings it back to 0.1. Digits and
  // exponent have to be combined before judging the range, because either one alone would
  // underflow or overflow a double.
  std::string tiny = "0." + std::string(400, '0') + "1e400";
  std::string big = "1" + std::string(999, '0') + "e-999";
  std::string many = std::string(5000, '3') + "e-5000";  // 0.333...
  std::string zeros = std::string(3000, '0') + "." + std::string(3000, '0');
  // The rows refer to the strings above without copying them, so those strings must stay alive
  // until the loop ends.
  struct Case { const std::string& text; double value; } cases[] = {
      {tiny, 0.1}, {big, 1.0}, {many, 1.0 / 3}, {zeros, 0.0}};
  for (auto& c : cases) {
    size_t unread = 9;
    double v = ft::parse_prefix(c.text.data(), c.text.size(), 0, &unread);
    EXPECT_EQ(bits_of(v), bits_of(c.value)) << c.text.substr(0, 20);
    EXPECT_EQ(unread, 0u);
  }
}

TEST(FloatText, ParseErrorFlag) {
  // An error means leftover characters or no number at all, and surrounding spaces count as
  // leftovers. The value read so far is still returned: "1.5x" sets the flag and gives 1.5.
  struct Case { const char* text; int adjust; bool error; double value; } cases[] = {
      {"1.5", 0, false, 1.5},       {"-1.#INF", 0, false, -inf}, {"12.5", -2, false, 0.125},
      {"1e-3", 0, false, 0.001},    {"", 0, true, 0.0},          {"1.5x", 0, true, 1.5},
      {"abc", 0, true, 0.0},        {" 1", 0, true, 0.0},        {"1 ", 0, true, 1.0},
      {"+", 0, true, 0.0},          {"1e", 0, true, 1.0},        {"--1", 0, true, 0.0},
  };
  for (auto& c : cases) {
    // The flag starts as the opposite of the expected value, so parse has to write it in both the
    // good and the bad cases.
    bool error = !c.error;
    double v = ft::parse(c.text, std::strlen(c.text), &error, c.adjust);
    EXPECT_EQ(error, c.error) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// What the printers write, the parser reads back.
TEST(FloatText, PrintedTextsReadBack) {
  // Pretty printing is off because its clean-up may change the value. The samples need few digits,
  // so the 16 printed by this mode are enough to restore them.
  for (double x : {1e20, 1.5e-7, -2.5, 1e-300, 1.5e300, 100.0, 0.8}) {
    std::string s = prn(x, ft::mode_float64, false);
    bool error = true;
    double v = ft::parse(s.data(), s.size(), &error);
    EXPECT_FALSE(error) << s;
    EXPECT_EQ(v, x) << s;
  }
  // Infinity is printed as a special text, and the parser must recognise that text, sign included,
  // without raising the error flag.
  for (double x : {inf, -inf}) {
    std::string s = prn(x, ft::mode_time);
    bool error = true;
    EXPECT_EQ(ft::parse(s.data(), s.size(), &error), x);
    EXPECT_FALSE(error);
  }
}

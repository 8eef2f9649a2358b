// money! internals: the packed-decimal layout, the kernel's exact results
// and limits, the float conversion through shortest text, and the currency
// list that never hands out an index the currency byte cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/money.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class MoneyTest : public test::StackFixture {};

// An amount from literal digits: "-12.5", "0.00001", "99999999999999999.99999".
Cell M(const char* digits, const char* currency = nullptr) {
  Cell c{T_NONE, 0, 0, 0};
  bool negative = digits[0] == '-';
  if (negative) digits++;
  // strchr answers null for an amount without a point, such as "100", and that null tells
  // make_at_digits there are no decimals. The minus has been stepped over by now, since the sign
  // travels as its own argument.
  money::make_at_digits(&c, negative, currency, digits, std::strchr(digits, '.'),
                        digits + std::strlen(digits));
  return c;
}

// Sign, significant integer digits and all five decimals: "-12.50000".
std::string text(const Cell& c) {
  // sign gives 0 for a negative zero, so "-0" comes out as "0.00000" whatever its stored sign bit.
  std::string t = money::sign(&c) < 0 ? "-" : "";
  // Leading zeros are skipped only up to the units digit, which is printed even when it is 0: 0.05
  // gives "0.05000", not ".05000".
  int32_t first = 1;
  while (first < money::INT_DIGITS && money::get_digit(&c, first) == 0) first++;
  for (int32_t n = first; n <= money::DIGITS; n++) {
    if (n == money::INT_DIGITS + 1) t += '.';
    t += static_cast<char>('0' + money::get_digit(&c, n));
  }
  return t;
}

enum Op { ADD, SUB, MUL, DIV, REM };

// The kernel calls write their result over the first operand, so a is the answer. The last
// argument of divide_bcd picks the remainder instead of the quotient.
Cell apply(Op op, const char* x, const char* y) {
  Cell a = M(x), b = M(y);
  switch (op) {
    case ADD: money::add_bcd(&a, &b); break;
    case SUB: money::subtract_bcd(&a, &b); break;
    case MUL: money::multiply_bcd(&a, &b); break;
    case DIV: money::divide_bcd(&a, &b, false); break;
    case REM: money::divide_bcd(&a, &b, true); break;
  }
  return a;
}

}  // namespace

TEST_F(MoneyTest, DigitsArePackedTwoAByteMostSignificantFirst) {
  Cell m = M("12345678901234567.89012", "USD");
  // Byte 4 is the currency. Digit n sits in byte 5 + (n - 1) / 2, odd n in the high half, so digit
  // 17 falls in byte 13 and digit 22 in the low half of byte 15.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&m);
  EXPECT_EQ(bytes[4], money::currency_index(static_cast<int32_t>(symbol::make("USD"))));
  EXPECT_EQ(bytes[5], 0x12);   // digits 1 and 2
  EXPECT_EQ(bytes[13], 0x78);  // digits 17 (units) and 18 (tenths)
  EXPECT_EQ(bytes[15], 0x12);  // digits 21 and 22
  EXPECT_EQ(money::digit_count(&m), 22);
  Cell small = M("0.05");
  // The count runs from the first non-zero digit to the fifth decimal: the 5 of 0.05 is digit 19,
  // and digits 19 to 22 make 4.
  EXPECT_EQ(money::digit_count(&small), 4);
  Cell zero = M("-0");
  EXPECT_EQ(money::digit_count(&zero), 1);
  EXPECT_EQ(money::sign(&zero), 0);  // the sign bit alone makes no negative
  EXPECT_EQ(money::get_sign(&zero), 1);
}

TEST_F(MoneyTest, KernelIsExactAndCutsTowardZero) {
  // The last remainder case has a quotient of about 3.3e20, more than 17 integer digits can hold,
  // yet must succeed: in units of 0.00001 it is 10^21 mod 3 = 1.
  struct Case { Op op; const char* x; const char* y; const char* expected; } cases[] = {
      {ADD, "1.5", "2.25", "3.75000"},
      {ADD, "-1.5", "2.25", "0.75000"},
      {ADD, "1.5", "-2.25", "-0.75000"},
      {ADD, "99999999999999998.99999", "1", "99999999999999999.99999"},
      {SUB, "1", "1.00001", "-0.00001"},
      {SUB, "-1", "-3", "2.00000"},
      {SUB, "0", "5", "-5.00000"},
      {MUL, "1.5", "-2", "-3.00000"},
      {MUL, "0.00003", "0.5", "0.00001"},       // 0.000015 cut, not rounded
      {MUL, "-0.00003", "0.5", "-0.00001"},
      {MUL, "99999999999.99999", "999999", "99999899999999990.00001"},
      {MUL, "0", "99999999999999999", "0.00000"},
      {DIV, "1", "3", "0.33333"},
      {DIV, "-2", "3", "-0.66666"},
      {DIV, "10", "4", "2.50000"},
      {DIV, "10000000000000000", "0.5", "20000000000000000.00000"},
      {DIV, "0", "7", "0.00000"},
      {REM, "10", "3", "1.00000"},
      {REM, "-10", "3", "-1.00000"},             // the dividend's sign
      {REM, "10", "-3", "1.00000"},
      {REM, "7.5", "0.2", "0.10000"},
      {REM, "10000000000000000", "0.00003", "0.00001"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(apply(c.op, c.x, c.y)), c.expected) << c.x << " " << c.y;
}

TEST_F(MoneyTest, KernelLimits) {
  // A result must stay below 10^17 in size, and a non-zero result may not vanish: 0.00001 / 3 is
  // an error, while 0 / 7 in the test above is a plain zero. A divisor of "-0" counts as zero
  // despite its sign bit.
  struct Case { Op op; const char* x; const char* y; int code; } cases[] = {
      {ADD, "99999999999999999.99999", "0.00001", err::script_type_limit},
      {SUB, "-99999999999999999", "1", err::script_type_limit},
      {MUL, "10000000000", "10000000", err::script_type_limit},  // exactly 10^17
      {MUL, "99999999999999999", "99999999999999999", err::script_type_limit},
      {MUL, "0.00001", "0.5", err::script_type_limit},  // non-zero, cuts to zero
      {DIV, "0.00001", "3", err::script_type_limit},
      {DIV, "99999999999999999", "0.5", err::script_type_limit},
      {DIV, "1", "0", err::math_zero_divide},
      {REM, "1", "-0", err::math_zero_divide},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::error_code_of([&] { apply(c.op, c.x, c.y); }), c.code) << c.x << " " << c.y;
}

TEST_F(MoneyTest, FloatsConvertThroughTheirShortestText) {
  struct Case { double x; bool strict; const char* expected; } cases[] = {
      {19.99, false, "19.99000"},
      {19.99, true, "19.99000"},
      {0.1, true, "0.10000"},
      {-0.5, true, "-0.50000"},
      {1.123456789, false, "1.12345"},  // digits past the fifth decimal dropped
      {1e16, true, "10000000000000000.00000"},
      {99999999999999990.0, true, "99999999999999980.00000"},  // 9.999999999999998e16
      {0.00001, true, "0.00001"},
      {-0.0, true, "0.00000"},
  };
  for (const Case& c : cases) {
    Cell m;
    money::from_float(&m, c.x, c.strict);
    EXPECT_EQ(text(m), c.expected) << c.x;
  }
  // These fail even without the strict flag. 1e17 needs an 18th integer digit; 9e-6 and -1e-300
  // are non-zero but smaller than the last decimal, so they are refused rather than turned into
  // zero.
  for (double bad : {1e17, -1e17, 9e-6, -1e-300, double(INFINITY), double(NAN)}) {
    Cell m;
    EXPECT_EQ(test::error_code_of([&] { money::from_float(&m, bad, false); }), err::script_bad_make_arg) << bad;
  }
  Cell m;
  // Strict refuses a sixth decimal, where the loose form above cuts it.
  EXPECT_EQ(test::error_code_of([&] { money::from_float(&m, 1.123456, true); }), err::script_bad_make_arg);
  Cell back = M("-19.99");
  EXPECT_DOUBLE_EQ(money::to_float(&back), -19.99);
}

TEST_F(MoneyTest, IntegerConversionsCoverTheWholeRange) {
  Cell m;
  // The magnitude of INT32_MIN, 2147483648, does not fit an int32, so negating it as one would
  // overflow.
  EXPECT_EQ(text(*money::from_integer(&m, INT32_MIN)), "-2147483648.00000");
  EXPECT_EQ(money::to_integer(&m), INT32_MIN);
  EXPECT_EQ(text(*money::from_integer(&m, INT32_MAX)), "2147483647.00000");
  // A code of 0 marks a conversion that succeeds. Decimals are cut toward zero before the range is
  // judged, so 2147483647.99999 still fits while 2147483648 does not.
  struct Case { const char* digits; int32_t expected; int code; } cases[] = {
      {"2147483647.99999", INT32_MAX, 0}, {"-1.9", -1, 0}, {"-0.5", 0, 0},
      {"2147483648", 0, err::script_type_limit}, {"-2147483649", 0, err::script_type_limit},
      {"99999999999999999", 0, err::script_type_limit}};
  for (const Case& c : cases) {
    Cell v = M(c.digits);
    if (c.code) EXPECT_EQ(test::error_code_of([&] { money::to_integer(&v); }), c.code) << c.digits;
    else EXPECT_EQ(money::to_integer(&v), c.expected) << c.digits;
  }
}

TEST_F(MoneyTest, NegativeZeroHashesAsZero) {
  Cell zero = M("0"), negative_zero = M("-0"), one = M("1"), minus_one = M("-1");
  // The two differ in the sign bit but are the same amount, and equal keys must hash alike or a
  // table lookup would miss one of them.
  EXPECT_EQ(hashing::value(&zero, true), hashing::value(&negative_zero, true));
  EXPECT_NE(hashing::value(&one, true), hashing::value(&minus_one, true));
}

// The currency byte holds positions 1-255: the list stops growing there
// rather than hand out a 256th index that would store as 0 (no currency).
TEST_F(MoneyTest, CurrencyListStopsAt255) {
  // append_currency grows the installed list, so the test works on a copy. The root holds the
  // original until it is installed again at the end.
  NodeRoot saved(money::currency_list());
  SeriesBuffer* b = memory::buffer(saved);
  uint32_t standard = b->length();
  NodeRoot list(memory::make_cells(standard));
  for (uint32_t i = 0; i < standard; i++) word::make_in(memory::buffer(saved)->cells()[i].w2, list);
  money::set_currency_list(list);

  Root code;
  auto append = [&](const char* t) {
    word::make_at(symbol::make(t), code);
    return money::append_currency(code);
  };
  EXPECT_EQ(append("abc"), static_cast<int32_t>(standard) + 1);
  EXPECT_EQ(money::currency_index(static_cast<int32_t>(symbol::make("ABC"))), static_cast<int32_t>(standard) + 1);
  Cell abc = M("1", "ABC");
  EXPECT_EQ(money::get_currency(&abc), static_cast<int32_t>(standard) + 1);
  // USD is already in the copied list and Abc matches the abc just added, since letter case is
  // ignored; ABCD and AB are not three letters long.
  for (const char* refused : {"USD", "Abc", "ABCD", "AB"})
    EXPECT_EQ(test::error_code_of([&] { append(refused); }), err::script_protected) << refused;

  // Codes run WAA to WAZ, then WBA and on. Fewer than 255 are needed, at 26 to a second letter, so
  // that letter never gets past J.
  char t[4] = "WAA";
  while (memory::buffer(list)->length() < static_cast<uint32_t>(money::MAX_CURRENCIES)) {
    append(t);
    if (++t[2] > 'Z') t[2] = 'A', t[1]++;
  }
  // The loop leaves t at the first code it did not append, so only the full list can be the reason
  // for the refusal.
  EXPECT_EQ(money::currency_index(static_cast<int32_t>(symbol::make(t))), -1);
  EXPECT_EQ(test::error_code_of([&] { append(t); }), err::script_protected);
  EXPECT_EQ(memory::buffer(list)->length(), 255u);

  // A longer list adopted from elsewhere: its entries past 255 are unusable.
  word::make_in(symbol::make(t), list);
  EXPECT_EQ(money::currency_index(static_cast<int32_t>(symbol::make(t))), -1);
  Cell c{T_NONE, 0, 0, 0};
  const char* one = "1";
  // A currency without a usable index makes make_at_digits answer null instead of raising an
  // error.
  EXPECT_EQ(money::make_at_digits(&c, false, t, one, nullptr, one + 1), nullptr);

  money::set_currency_list(saved);
}

TEST_F(MoneyTest, RandomStaysWithinTheBound) {
  Root seed(M("7"));
  money::random(seed, true, false, false);
  for (const char* bound : {"1.05", "100", "-0.3", "0.00001"}) {
    Cell b = M(bound, "EUR");
    for (int i = 0; i < 200; i++) {
      Root r(b);
      money::random(r, false, false, false);
      EXPECT_EQ(money::get_currency(r), money::get_currency(&b));
      // get_sign reads the stored bit, so a draw of zero under the bound -0.3 must still carry the
      // minus bit.
      EXPECT_EQ(money::get_sign(r), money::get_sign(&b));
      // Signs are cleared to compare sizes: under the bound -0.3 a draw of -0.1 is valid, though
      // it is the greater number.
      Cell mr = *r, mb = b;
      money::set_sign(&mr, 0);
      money::set_sign(&mb, 0);
      EXPECT_LE(money::compare_amounts(&mr, &mb), 0) << bound << " " << text(*r);
    }
  }
}

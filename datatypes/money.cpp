/*
 * Implements money values as one cell: the sign is a header bit, the currency a byte and the
 * amount 22 packed decimal digits, 17 before the point and 5 after it. Arithmetic unpacks the
 * digits into a binary integer, computes, checks the range and packs the result back, so callers
 * outside the kernel see just cells. Operands that are numbers are converted to amounts first, and
 * their currency is settled before the result is written. The currency byte indexes a shared,
 * lazily built list of words, which is why list positions must stay stable. init has to run before
 * the list is first used.
 */
#include "datatypes/money.h"

#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system_fields.h"

namespace vyn::money {

// Decimals shown by form_amount until the option in the system object can be read; from then on
// the option decides.
int32_t money_digits = 2;
// Text scanner installed from outside. While it is null, `to` refuses text with the same error as
// for text that is not an amount.
ScanFn scan_fn = nullptr;

namespace {

// The standard currencies; an amount's currency byte is a position in this
// order, so the order is part of stored data.
const char* const standard_currencies[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC",
    "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF",
    "CHF", "CKD", "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD",
    "EGP", "ERN", "ETB", "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD",
    "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "IMP", "INR", "IQD", "IRR",
    "ISK", "JEP", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KID", "KMF", "KPW", "KRW", "KWD", "KYD",
    "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP",
    "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR",
    "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB", "PYG", "QAR", "VYN", "RON", "RSD", "RUB",
    "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL", "SLS", "SOS", "SRD", "SSP", "STN",
    "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD", "TWD", "TZS", "UAH", "UGX",
    "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF", "CFP", "XPF", "YER",
    "ZAR", "ZMW"};
constexpr int32_t standard_count = sizeof standard_currencies / sizeof standard_currencies[0];
static_assert(standard_count == 170);

// 0 means not built yet; currency_list fills it on first use. Code keeps the node and fetches the
// buffer again after an allocation, since the buffer can move.
Node list_node = 0;  // registered with the collector once made

// The kernel works on the 22 digits as one binary magnitude in units of
// 10^-5: below 10^22 < 2^74, and every intermediate it forms (a product of
// at most 28 significant digits, a dividend scaled by 10^5) stays below
// 2^128. The cell keeps the packed digits; only the arithmetic is binary.
using u128 = unsigned __int128;
using i128 = __int128;

constexpr u128 pow10(int n) {
  u128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}
// Also the overflow bound: 10^22 units of 10^-5 is 10^17, the same limit that float_overflow_q
// tests on floats.
constexpr u128 LIMIT = pow10(DIGITS);   // first magnitude beyond the 22 digits
constexpr u128 ONE = pow10(DECIMALS);   // $1
// A product of more significant digits than this reaches 10^17 or more.
constexpr int32_t MAX_PRODUCT_DIGITS = 28;
constexpr int32_t MAX_FRACTION_PART = 99999;  // make money! [12 34]: hundred-thousandths

// The cell's bytes: 4 the currency, 5-15 the amount. Reading a cell through
// unsigned char is defined; the words are little-endian on every target.
inline uint8_t* bytes_of(Cell* c) { return reinterpret_cast<uint8_t*>(c); }
inline const uint8_t* bytes_of(const Cell* c) { return reinterpret_cast<const uint8_t*>(c); }
inline uint8_t* amount_of(Cell* c) { return bytes_of(c) + 5; }
inline const uint8_t* amount_of(const Cell* c) { return bytes_of(c) + 5; }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Zeroes amount and currency but keeps the header flags other than type and sign, for cells whose
// flags must survive. fresh_at drops those too.
Cell* clear_at(Cell* c, bool negative) {
  uint32_t flags = c->header & ~(HDR_TYPE_MASK | SIGN_BIT);
  *c = Cell{flags | T_MONEY | (negative ? SIGN_BIT : 0u), 0, 0, 0};
  return c;
}

// A fresh amount: no header flags, no currency.
Cell* fresh_at(Cell* c, bool negative) {
  *c = Cell{T_MONEY | (negative ? SIGN_BIT : 0u), 0, 0, 0};
  return c;
}

// Reads two digits per byte, high half first, so $12.34 gives 1234000. The sign bit is not looked
// at; value_of applies it.
u128 magnitude(const Cell* c) {
  const uint8_t* a = amount_of(c);
  u128 m = 0;
  for (int32_t i = 0; i < AMOUNT_BYTES; i++) m = m * 100 + (a[i] >> 4) * 10 + (a[i] & 0xF);
  return m;
}

// m < LIMIT.
void set_magnitude(Cell* c, u128 m) {
  uint8_t* a = amount_of(c);
  // Filled from the last byte backwards, so a short number gets its leading zeros. A digit beyond
  // the 22nd would be dropped silently, which is why set_amount checks the limit first.
  for (int32_t i = AMOUNT_BYTES - 1; i >= 0; i--) {
    uint8_t low = static_cast<uint8_t>(m % 10);
    m /= 10;
    uint8_t high = static_cast<uint8_t>(m % 10);
    m /= 10;
    a[i] = static_cast<uint8_t>(high << 4 | low);
  }
}


[[noreturn]] void overflow() { fire_with_datatype(err::script_type_limit, T_MONEY); }

// The float is put in a guarded cell because raising the error can allocate while it still needs
// the value.
[[noreturn]] void fire_bad_float(double x) {
  Root f;
  make_float(f, x);
  fire_bad_make_arg(T_MONEY, f);
}


// Magnitude and sign into the cell, keeping its currency and flags.
void set_amount(Cell* c, u128 m, bool negative) {
  // Checked before the cell is touched, so an overflow leaves the old amount and sign in place.
  if (m >= LIMIT) overflow();
  set_sign(c, negative ? 1 : 0);
  set_magnitude(c, m);
}

// Both terms of a sum are below 10^22 in size, so the signed total cannot overflow here;
// set_amount decides whether it fits. A total of zero comes out without the sign bit.
void set_value(Cell* c, i128 v) { set_amount(c, static_cast<u128>(v < 0 ? -v : v), v < 0); }

i128 value_of(const Cell* c) {
  i128 m = static_cast<i128>(magnitude(c));
  return get_sign(c) ? -m : m;
}

// The currency word's canonical symbol at a list position, 0 when none.
uint32_t currency_symbol(int32_t index) {
  if (index <= 0) return 0;
  Node list = currency_list();
  SeriesBuffer* b = memory::buffer(list);
  if (static_cast<uint32_t>(index) > b->length()) return 0;
  const Cell* w = b->cells() + (index - 1);
  return is_any_word(w->type()) ? w->w2 : 0;
}

// Positions an amount can store: a longer list (adopted from elsewhere)
// never hands out an index that would wrap in the currency byte.
uint32_t usable_length(SeriesBuffer* b) {
  // Capping here keeps a result from index_of_code or currency_index within what one byte can
  // hold.
  uint32_t n = b->length();
  return n < MAX_CURRENCIES ? n : MAX_CURRENCIES;
}

// Index of a currency code given as three characters, ignoring case; -1.
int32_t index_of_code(const char code[3]) {
  // The list is obtained before its buffer, because the first call builds it and that allocates.
  Node list = currency_list();
  SeriesBuffer* b = memory::buffer(list);
  for (uint32_t i = 0, n = usable_length(b); i < n; i++) {
    const Cell* w = b->cells() + i;
    // A cell that is no word is skipped but still counts as a position, so the indexes of the
    // later codes do not shift. Positions start at 1, leaving 0 for "no currency".
    if (!is_any_word(w->type())) continue;
    std::string_view t = symbol::text(w->w2);
    if (t.size() == 3 && upper(t[0]) == upper(code[0]) && upper(t[1]) == upper(code[1]) &&
        upper(t[2]) == upper(code[2]))
      return static_cast<int32_t>(i + 1);
  }
  return -1;
}

// Each operand of the arithmetic as an amount: money as it is, numbers
// converted (a percent! by its fraction, so 50% is 0.5).
void to_amount(const Cell* v, Cell* out) {
  switch (v->type()) {
    case T_MONEY:
      *out = *v;
      // Other header flags of the operand are dropped, so the result of the arithmetic does not
      // inherit them.
      out->header = T_MONEY | (v->header & SIGN_BIT);
      break;
    case T_INTEGER:
      from_integer(out, v->i2());
      break;
    case T_FLOAT: case T_PERCENT:
      // Not strict: digits past the fifth decimal are cut, so a factor such as 0.1234567 works as
      // 0.12345 instead of raising an error.
      from_float(out, v->f(), false);
      break;
    default:
      fire_with_datatype(err::script_invalid_type, v->type());
  }
}

void apply_op(Cell* a, const Cell* b, int32_t op) {
  switch (op) {
    case integer::OP_ADD: add_bcd(a, b); break;
    case integer::OP_SUBTRACT: subtract_bcd(a, b); break;
    case integer::OP_MULTIPLY: multiply_bcd(a, b); break;
    case integer::OP_DIVIDE: divide_bcd(a, b, false); break;
    case integer::OP_REMAINDER: divide_bcd(a, b, true); break;
    default: fire_with_datatype(err::script_invalid_type, T_MONEY);
  }
}

inline bool equality_op(int32_t op) {
  return op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL || op == C_SAME || op == C_FIND;
}

// The ordering of an amount against a float that money cannot hold: one
// of 1e17 or more lies beyond every amount; a non-zero one below 1e-5
// lies between zero and every other amount.
int32_t order_beyond(const Cell* a, double x) {
  // For $0 against 0.000001 the amount has sign 0, so the float's sign decides and -1 is returned;
  // for $-1 against the same float the amount's own sign, -1, already settles it.
  if (!float_underflow_q(x)) return x > 0 ? -1 : 1;
  int32_t s = sign(a);
  if (s) return s;
  return x > 0 ? -1 : 1;
}

// Path and pick fields: 1 the currency, 2 the amount, 0 anything else.
int32_t field_of(const Cell* element) {
  if (element->is(T_INTEGER)) return element->i2() == 1 || element->i2() == 2 ? element->i2() : 0;
  if (!is_any_word(element->type())) return 0;
  // Both sides are resolved to canonical symbols, so spellings that share one are taken as the
  // same field name.
  uint32_t s = symbol::resolve(element->w2);
  if (s == symbol::resolve(symbol::make("code"))) return 1;
  if (s == symbol::resolve(symbol::make("amount"))) return 2;
  return 0;
}

Cell* push_field(const Cell* value, int32_t field) {
  if (field == 2) {
    Cell amount = *value;
    // Picking the amount gives money without a currency; just the sign is carried over from the
    // header.
    amount.header = T_MONEY | (value->header & SIGN_BIT);
    set_currency(&amount, 0);
    return stack::push(&amount);
  }
  int32_t index = get_currency(value);
  if (!index) return make_none(stack::push_cell());
  Node list = currency_list();
  // A copy is taken before pushing, so changing its type to word leaves the list's own cell as it
  // was.
  Cell w = memory::buffer(list)->cells()[index - 1];
  w.set_type(T_WORD);
  return stack::push(&w);
}

}  // namespace

// ---------------------------------------------------------------- cell verbs

Cell* set_sign(Cell* c, int32_t sign) {
  // Any non-zero argument means negative, so 1 sets the bit here, whereas sign() returns 1 for a
  // positive amount.
  c->header = sign ? (c->header | SIGN_BIT) : (c->header & ~SIGN_BIT);
  return c;
}

int32_t get_currency(const Cell* c) { return bytes_of(c)[4]; }

Cell* set_currency(Cell* c, int32_t index) {
  bytes_of(c)[4] = static_cast<uint8_t>(index);
  return c;
}

// `n` counts from 1 at the most significant digit to 22. Odd digits sit in the high half of a
// byte: digit 17, the units, is the high half of amount byte 8, and digit 18, the first decimal,
// is its low half.
int32_t get_digit(const Cell* c, int32_t n) {
  uint8_t b = amount_of(c)[(n + 1) / 2 - 1];
  return (n & 1) ? b >> 4 : b & 0xF;
}

void set_digit(Cell* c, int32_t n, int32_t digit) {
  uint8_t& b = amount_of(c)[(n + 1) / 2 - 1];
  b = (n & 1) ? static_cast<uint8_t>((b & 0x0F) | (digit << 4))
              : static_cast<uint8_t>((b & 0xF0) | (digit & 0xF));
}

// Looks at the digits alone, so neither a currency nor a leftover sign bit makes an amount
// non-zero.
bool zero_amount_q(const Cell* c) {
  const uint8_t* a = amount_of(c);
  for (int32_t i = 0; i < AMOUNT_BYTES; i++)
    if (a[i]) return false;
  return true;
}

// Zero is tested first because a zero may carry the sign bit, for instance after negate. Code that
// needs the real sign calls this and not get_sign.
int32_t sign(const Cell* c) {
  if (zero_amount_q(c)) return 0;
  return get_sign(c) ? -1 : 1;
}

// Significant digits counted in units of 10^-5: $1 has 6, $0.00001 has 1. Zero also answers 1, so
// the result can be used as a length.
int32_t digit_count(const Cell* c) {
  for (int32_t n = 1; n <= DIGITS; n++)
    if (get_digit(c, n)) return DIGITS + 1 - n;
  return 1;
}

Cell* make_at_digits(Cell* c, bool negative, const char* currency, const char* int_start,
                     const char* point, const char* end) {
  // Everything is read before anything allocates.
  char code[3] = {0, 0, 0};
  // The code is copied out because index_of_code may build the currency list, and that allocation
  // could move the text it points into.
  if (currency) std::memcpy(code, currency, 3);
  Cell value;
  // The flags of the target go into the local cell first, since clear_at keeps what it finds
  // there.
  value.header = c->header;
  clear_at(&value, negative);
  const char* stop = point ? point : end;
  // The whole part is stored from the units leftwards and characters that are not digits are
  // skipped: in 1'234.5 the 4 lands on digit 17, the 1 on digit 14 and the decimal 5 on digit 18.
  int32_t n = INT_DIGITS;
  for (const char* p = stop; p > int_start && n >= 1;) {
    char ch = *--p;
    if (ch >= '0' && ch <= '9') set_digit(&value, n--, ch - '0');
  }
  if (point) {
    n = INT_DIGITS + 1;
    for (const char* p = point + 1; p < end && n <= DIGITS; p++)
      if (*p >= '0' && *p <= '9') set_digit(&value, n++, *p - '0');
  }
  *c = value;
  if (currency) {
    int32_t index = index_of_code(code);
    // An unknown code answers null, with the amount already stored in the cell but no currency
    // set.
    if (index < 0) return nullptr;
    set_currency(c, index);
  }
  return c;
}

Cell* make_at(Cell* c, bool negative, int32_t currency, const uint8_t* amount) {
  // The cell is cleared before the bytes are copied, so `amount` must not point into the same
  // cell. The bytes are taken as they are and must be packed decimal digits.
  clear_at(c, negative);
  set_currency(c, currency);
  std::memcpy(amount_of(c), amount, AMOUNT_BYTES);
  return c;
}

// ---------------------------------------------------------------- conversions

Cell* from_integer(Cell* out, int32_t n) {
  fresh_at(out, n < 0);
  // Negating as unsigned keeps the smallest integer defined: -2147483648 becomes 2147483648, which
  // a signed 32-bit value cannot hold.
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  set_magnitude(out, static_cast<u128>(m) * ONE);
  return out;
}

bool float_overflow_q(double x) { return std::fabs(x) >= 1e17; }
// Zero is left out on purpose: it is a valid amount, while a tiny non-zero float would silently
// turn into zero.
bool float_underflow_q(double x) { return x != 0.0 && std::fabs(x) < 1e-5; }

Cell* from_float(Cell* out, double x, bool strict) {
  // The finite test is needed for NaN, which passes both range tests because comparisons with it
  // are false.
  if (!std::isfinite(x) || float_overflow_q(x) || float_underflow_q(x)) fire_bad_float(x);
  fresh_at(out, false);
  float_text::Digits dg;
  // Going through decimal digits instead of multiplying the float by 10^5 keeps binary error out:
  // 0.1 becomes exactly 10000 units.
  float_text::to_digits(x, 0, false, dg);
  if (dg.point == float_text::position_zero) return out;
  const char* digits = dg.text;
  int32_t n = dg.length;
  if (n > 0 && digits[0] == '-') digits++, n--;
  // Digit i has the weight 10^(point - 1 - i); the amount counts in 10^-5.
  if (strict && n - dg.point > DECIMALS) fire_bad_float(x);
  u128 m = 0;
  for (int32_t i = 0; i < n; i++) {
    // For 12.5 the exponents are 6, 5 and 4, giving 1000000 + 200000 + 50000 = 1250000 units. Once
    // the exponent is negative the remaining digits are below 10^-5 and are cut.
    int32_t e = dg.point - 1 - i + DECIMALS;
    if (e < 0) break;
    m += static_cast<u128>(digits[i] - '0') * pow10(e);
  }
  set_amount(out, m, x < 0);
  return out;
}

int32_t to_integer(const Cell* c) {
  // The division drops the decimals, so the result goes toward zero: $-1.99999 gives -1.
  u128 whole = magnitude(c) / ONE;
  bool negative = sign(c) < 0;
  // The negative side reaches one further, and the value stays in 64 bits until its sign is
  // applied, so $-2147483648 converts.
  if (whole > (negative ? 2147483648u : 2147483647u)) fire_with_datatype(err::script_type_limit, T_INTEGER);
  int64_t v = static_cast<int64_t>(whole);
  return static_cast<int32_t>(negative ? -v : v);
}

double to_float(const Cell* c) { return float_::from_money(c); }

// ---------------------------------------------------------------- kernel

void add_bcd(Cell* a, const Cell* b) { set_value(a, value_of(a) + value_of(b)); }

void subtract_bcd(Cell* a, const Cell* b) { set_value(a, value_of(a) - value_of(b)); }

void multiply_bcd(Cell* a, const Cell* b) {
  u128 ma = magnitude(a), mb = magnitude(b);
  // Zero is handled apart so that the test for a vanished product below does not take it for an
  // underflow, and so that the result has no sign bit.
  if (ma == 0 || mb == 0) {
    set_amount(a, 0, false);
    return;
  }
  // Must come before the multiplication, as two 22-digit magnitudes would not fit 128 bits.
  // Nothing valid is refused: 29 digits in total mean a product of at least 10^27, which divided
  // by 10^5 is already LIMIT.
  if (digit_count(a) + digit_count(b) > MAX_PRODUCT_DIGITS) overflow();
  // The raw product counts in 10^-10, so one factor of ONE is taken out: $1.5 times 2 is 150000 *
  // 200000 / 100000 = 300000, or $3. Further decimals are cut.
  u128 product = ma * mb / ONE;
  if (product == 0) overflow();  // a non-zero product below 10^-5
  set_amount(a, product, sign(a) != sign(b));
}

void divide_bcd(Cell* a, const Cell* b, bool remainder) {
  u128 ma = magnitude(a), mb = magnitude(b);
  // Tested before the zero dividend, so zero divided by zero raises the error as well.
  if (mb == 0) fire(err::math_zero_divide);
  if (ma == 0) return;
  if (remainder) {
    // The remainder takes the sign of the dividend: $-7 by 3 leaves $-1.
    set_amount(a, ma % mb, sign(a) < 0);
    return;
  }
  // Scaling first keeps five decimals in the quotient: $10 by 3 is 1000000 * 100000 / 300000 =
  // 333333, or $3.33333.
  u128 quotient = ma * ONE / mb;
  if (quotient == 0) overflow();  // a non-zero quotient below 10^-5
  set_amount(a, quotient, sign(a) != sign(b));
}

// Currencies are ignored, so the caller must have settled them. Zeros compare equal whatever their
// sign bits.
int32_t compare_amounts(const Cell* a, const Cell* b) {
  i128 x = sign(a) ? value_of(a) : 0, y = sign(b) ? value_of(b) : 0;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------- currencies

Node currency_list() {
  if (list_node) return list_node;
  // The node is stored in the registered global before the words are added, so a collection during
  // the loop still finds the half-filled list.
  list_node = memory::make_cells(standard_count);
  for (const char* code : standard_currencies) {
    uint32_t sym = symbol::make(code);
    word::make_in(sym, list_node);  // the global is re-read after each allocation
  }
  return list_node;
}

// Amounts hold positions, not codes, so existing amounts are read against the new list from here
// on.
void set_currency_list(Node block) { list_node = block; }

int32_t currency_index(int32_t sym) {
  Node list = currency_list();
  // Unlike index_of_code this compares canonical symbols, not letters, and so finds codes of other
  // lengths too.
  uint32_t canon = symbol::resolve(static_cast<uint32_t>(sym));
  SeriesBuffer* b = memory::buffer(list);
  for (uint32_t i = 0, n = usable_length(b); i < n; i++) {
    const Cell* w = b->cells() + i;
    if (is_any_word(w->type()) && symbol::resolve(w->w2) == canon) return static_cast<int32_t>(i + 1);
  }
  return -1;
}

bool currency_text(int32_t index, char out[8]) {
  uint32_t sym = currency_symbol(index);
  if (!sym) return false;
  std::string_view t = symbol::text(sym);
  // Cut to 7 characters to leave room for the closing zero in the caller's 8 bytes. When there is
  // no such currency, `out` is left untouched.
  size_t n = t.size() < 7 ? t.size() : 7;
  std::memcpy(out, t.data(), n);
  out[n] = 0;
  return true;
}

int32_t append_currency(const Cell* word) {
  if (!is_any_word(word->type())) fire(err::script_protected);
  std::string_view t = symbol::text(word->w2);
  if (t.size() != 3) fire(err::script_protected);
  // The upper-case copy is made before the duplicate check, which may allocate, and is what gets
  // stored, so usd and USD count as the same code.
  char code[4] = {upper(t[0]), upper(t[1]), upper(t[2]), 0};
  if (index_of_code(code) >= 0) fire(err::script_protected);
  // Past 255 codes the index would no longer fit an amount's currency byte.
  if (memory::buffer(currency_list())->length() >= static_cast<uint32_t>(MAX_CURRENCIES))
    fire(err::script_protected);
  uint32_t sym = symbol::make(code);  // may allocate: the list is read after it
  // Appending at the end leaves earlier positions, and so the stored amounts, unchanged. The
  // list's buffer is fetched again for the length because adding the word may have moved it.
  word::make_in(sym, currency_list());
  return static_cast<int32_t>(memory::buffer(currency_list())->length());
}

// ---------------------------------------------------------------- text

int32_t form_amount(Cell* value, Cell* buffer, int32_t part, bool all, bool group) {
  Cell v = *value;  // the buffer may grow over the value's block
  std::string text;
  if (sign(&v) < 0) text += '-';
  char code[8];
  if (get_currency(&v) && currency_text(get_currency(&v), code)) text += code;
  text += '$';
  // Leading zeros are skipped up to the units digit, which is kept even when zero, so half a
  // dollar reads $0.50.
  int32_t first = 1;
  while (first < INT_DIGITS && get_digit(&v, first) == 0) first++;
  for (int32_t p = first; p <= INT_DIGITS; p++) {
    text += static_cast<char>('0' + get_digit(&v, p));
    // Separators follow digits 2, 5, 8, 11 and 14, which leaves groups of three ending at digit
    // 17: 1234567 starts at digit 11 and becomes 1'234'567.
    if (group && p < INT_DIGITS && (p + 1) % 3 == 0) text += '\'';
  }
  // system/options/money-digits once the system object exists.
  int32_t k = money_digits;
  if (const Cell* option = system_fields::get(system_fields::OPTIONS_MONEY_DIGITS))
    k = option->is(T_INTEGER) ? option->i2() : 2;
  // `all` shows the five stored decimals. Fewer are cut, not rounded, so $1.999 with two decimals
  // reads $1.99; with zero or less the point is dropped too.
  if (all || k > DECIMALS) k = DECIMALS;
  if (k > 0) {
    text += '.';
    for (int32_t p = INT_DIGITS + 1; p <= INT_DIGITS + k; p++) text += static_cast<char>('0' + get_digit(&v, p));
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  // Answers what is left of `part`, which may go below zero; the text is appended in full
  // regardless.
  return part - static_cast<int32_t>(text.size());
}

// ---------------------------------------------------------------- actions

void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  uint8_t lt = left->type(), rt = right->type();
  bool both = lt == T_MONEY && rt == T_MONEY;
  // An amount times an amount, or a number divided by an amount, has no
  // money meaning.
  if ((op == integer::OP_MULTIPLY && both) ||
      ((op == integer::OP_DIVIDE || op == integer::OP_REMAINDER) && rt == T_MONEY && lt != T_MONEY))
    fire_with_datatype(err::script_invalid_type, lt);
  // The work is done on copies, so an error during conversion or arithmetic leaves the arguments
  // on the stack unchanged.
  Cell a, b;
  to_amount(left, &a);
  to_amount(right, &b);
  int32_t ca = get_currency(&a), cb = get_currency(&b);
  // A plain number or an amount without a currency has index 0 and goes with any currency; just
  // two different ones clash.
  if (ca && cb && ca != cb) {
    Root ra(a), rb(b);
    fire(err::script_wrong_denom, ra, rb);
  }
  apply_op(&a, &b, op);
  // A ratio of two amounts is a plain float. It comes from the five-decimal quotient, so $1 by $3
  // gives 0.33333.
  if (op == integer::OP_DIVIDE && both) {
    make_float(left, to_float(&a));
    return;
  }
  // If both have a currency they are equal by now, so it does not matter which is taken first;
  // USD$5 plus 1 stays in USD.
  set_currency(&a, cb ? cb : ca);
  *left = a;
}


Cell* to(Cell* proto, Cell* given, int32_t type) {
  // The result is built aside and stored in `proto` at the end, so a refused value leaves `proto`
  // alone.
  Cell m;
  switch (given->type()) {
    case T_MONEY:
      m = *given;
      m.header = T_MONEY | (given->header & SIGN_BIT);
      break;
    case T_INTEGER:
      from_integer(&m, given->i2());
      break;
    case T_FLOAT:
      // Strict, unlike the arithmetic: 0.123456 is an error here because the conversion would lose
      // a digit.
      from_float(&m, given->f(), true);
      break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: {
      if (!scan_fn) fire_bad_to_arg(T_MONEY, given);
      SeriesBuffer* b = memory::buffer(given->node());
      uint32_t unit = string::unit_of(b);
      int32_t len = static_cast<int32_t>(b->length());
      // The text is read from its head, kept within the bounds: a head past the end gives the
      // scanner an empty text.
      int32_t head = given->head() < 0 ? 0 : given->head();
      if (head > len) head = len;
      // The scanner copies the text out before it can allocate.
      int32_t error = 0;
      fresh_at(&m, false);
      scan_fn(b->data() + static_cast<int64_t>(head) * unit, len - head, unit, &error, &m);
      // Both tests are needed, as text may scan without error into a value of another datatype.
      if (error || !m.is(T_MONEY)) fire_bad_to_arg(T_MONEY, given);
      break;
    }
    default:
      fire_bad_to_arg(T_MONEY, given);
  }
  *proto = m;
  return proto;
}

Cell* make(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_WORD)) {
    int32_t index = currency_index(static_cast<int32_t>(given->w2));
    if (index < 0) fire_bad_make_arg(T_MONEY, given);
    // A currency word alone makes a zero amount in that currency.
    set_currency(fresh_at(proto, false), index);
    return proto;
  }
  if (!given->is(T_BLOCK)) return to(proto, given, type);
  // [currency] amount [hundred-thousandths]: the cells are copied out
  // first, as the conversions may raise errors that allocate.
  SeriesBuffer* b = memory::buffer(given->node());
  int32_t len = static_cast<int32_t>(b->length());
  int32_t head = given->head() < 0 ? 0 : given->head();
  int32_t count = len - head;
  // Also guards the three-cell array below and covers a head past the end, where the count is zero
  // or negative.
  if (count < 1 || count > 3) fire_bad_make_arg(T_MONEY, given);
  Cell e[3];
  for (int32_t i = 0; i < count; i++) e[i] = b->cells()[head + i];
  int32_t i = 0, currency = 0;
  if (e[0].is(T_WORD)) {
    currency = currency_index(static_cast<int32_t>(e[0].w2));
    // A currency alone in a block is refused, which also ensures that there is an amount cell to
    // read after it.
    if (currency < 0 || count == 1) fire_bad_make_arg(T_MONEY, given);
    i = 1;
  }
  Cell m;
  if (e[i].is(T_INTEGER)) {
    from_integer(&m, e[i++].i2());
    if (i < count) {
      // -1 stands for a second value that is no integer, so one range test refuses both cases.
      int32_t fraction = e[i].is(T_INTEGER) ? e[i].i2() : -1;
      if (fraction < 0 || fraction > MAX_FRACTION_PART) fire_bad_make_arg(T_MONEY, given);
      // Added to the magnitude, so it moves away from zero: [12 34] is 1200000 + 34 units,
      // $12.00034, and [-12 34] is $-12.00034.
      set_magnitude(&m, magnitude(&m) + static_cast<u128>(fraction));
      i++;
    }
  } else if (e[i].is(T_FLOAT)) {
    from_float(&m, e[i++].f(), true);
  } else {
    fire_bad_make_arg(T_MONEY, given);
  }
  // Catches leftovers the branches did not take, such as a second number after a float.
  if (i < count) fire_bad_make_arg(T_MONEY, given);
  set_currency(&m, currency);
  *proto = m;
  return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool only) {
  if (seed) {
    rng::seed(value->w1 ^ value->w2 ^ value->w3 ^ (value->header & SIGN_BIT));
    return make_unset(value);
  }
  // Digit by digit below the bound: while the drawn digits still equal the
  // bound's, a digit is drawn up to the bound's digit, and drawing the
  // bound's digit itself must be confirmed by a rare coincidence; once a
  // digit falls below, the rest are free.
  Cell bound = *value;
  bool tight = true;
  // Starts at the bound's first non-zero digit, so the leading zeros, the currency and the sign of
  // the value stay as they are and the result never exceeds the bound in size.
  for (int32_t n = DIGITS + 1 - digit_count(&bound); n <= DIGITS; n++) {
    int32_t limit = get_digit(&bound, n), d;
    if (tight) {
      for (;;) {
        // With a bound of $5 the first digit is drawn from 0 to 5. A 3 is below the limit, so the
        // later digits may be anything from 0 to 9; a confirmed 5 keeps them tied to the bound's
        // zeros.
        d = rng::next() % (limit + 1);
        if (d != limit || rng::next() % 1000 == rng::next() % 1000) break;
      }
      if (d < limit) tight = false;
    } else {
      d = rng::next() % 10;
    }
    set_digit(value, n, d);
  }
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_amount(value, buffer, part, false, true);
}

// Molded text has no group separators, unlike formed text, and honours `all` for the full five
// decimals.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_amount(value, buffer, part, all, false);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  // A value to store means a set-path. Fields are read-only, so it is sent to the error branch
  // whatever the field name.
  int32_t field = value ? 0 : field_of(element);
  if (!field) {
    Root p, el(*element);
    if (path) p.cell = *path;
    else make_none(p);
    fire(value ? err::script_bad_path_set : err::script_invalid_path, p, el);
  }
  return push_field(parent, field);
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  // A word is looked up by name, and its result 0 for an unknown name fails the same range test as
  // a bad index.
  int32_t field = is_any_word(index_cell->type()) ? field_of(index_cell) : index;
  if (field != 1 && field != 2) {
    Root i(*index_cell);
    fire(err::script_out_of_range, i);
  }
  return push_field(value, field);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  bool strict = op == C_STRICT_EQUAL || op == C_SAME || op == C_FIND;
  Cell other;
  switch (b->type()) {
    case T_MONEY:
      break;
    case T_INTEGER:
      // Under the strict codes a number is never equal to money, so 1, unequal, is returned
      // without converting it.
      if (strict) return 1;
      b = from_integer(&other, b->i2());
      break;
    case T_FLOAT: {
      if (strict) return 1;
      double x = b->f();
      // A float outside the range of money would raise an error in from_float. Equality can answer
      // unequal at once, and the ordering follows from its size and sign.
      if (float_overflow_q(x) || float_underflow_q(x)) return equality_op(op) ? 1 : order_beyond(a, x);
      b = from_float(&other, x, true);
      break;
    }
    default:
      return strict ? 1 : -2;
  }
  int32_t ca = get_currency(a), cb = get_currency(b);
  bool compatible = ca == cb || ca == 0 || cb == 0;
  switch (op) {
    case C_SORT:
    case C_CASE_SORT:
      // Sorting cannot raise an error over mixed currencies, so it orders them: amounts without a
      // currency first, then by code, then by amount.
      if (ca != cb) {
        if (!ca || !cb) return ca ? 1 : -1;
        int32_t r = symbol::compare_texts(currency_symbol(ca), currency_symbol(cb), op);
        if (r) return r;
      }
      return compare_amounts(a, b);
    case C_EQUAL:
    case C_NOT_EQUAL:
      // An amount without a currency equals the same amount in any: $5 equals USD$5, while USD$5
      // and EUR$5 differ.
      if (!compatible) return 1;
      break;
    case C_STRICT_EQUAL:
    case C_SAME:
      if (ca != cb) return 1;
      break;
    case C_FIND:
      // One-sided: when `b` has no currency it matches `a` in any currency, but when it has one,
      // `a` must have the same.
      if (cb ? ca != cb : !compatible) return 1;
      break;
    default:
      if (!compatible) {
        // The error leaves the comparison of any enclosing blocks unfinished.
        cycle_stack::clear();
        Root ra(*a), rb(*b);
        fire(err::script_wrong_denom, ra, rb);
      }
      break;
  }
  return compare_amounts(a, b);
}

int32_t compare_float(double x, Cell* b, int32_t op) {
  // order_beyond places the amount relative to the float; here the float is the left side, so its
  // answer is negated.
  if (float_overflow_q(x) || float_underflow_q(x)) return equality_op(op) ? 1 : -order_beyond(b, x);
  Cell m;
  from_float(&m, x, true);
  return compare(&m, b, op);
}

void absolute() { stack::arguments->header &= ~SIGN_BIT; }

Cell* negate(Cell* value) {
  // The bit is flipped even for zero. That is harmless to the result because sign() and the
  // comparisons treat such a zero as plain zero.
  value->header ^= SIGN_BIT;
  return value;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (zero_amount_q(value)) return value;
  u128 unit = ONE;
  if (scale) {
    Cell s;
    switch (scale->type()) {
      case T_MONEY: s = *scale; break;
      case T_INTEGER: from_integer(&s, scale->i2()); break;
      case T_FLOAT: from_float(&s, scale->f(), true); break;
      default: {
        Root call, dt;
        stack::get_call(call);
        make_datatype(dt, scale->type());
        fire(err::script_not_related, call, dt);
      }
    }
    // The magnitude alone is used, so a negative scale rounds like its positive counterpart, and
    // the scale's currency plays no part.
    unit = magnitude(&s);
  }
  // A zero unit leaves the value as it is and must return before the modulo below would divide by
  // zero.
  if (unit == 0) return value;
  u128 v = magnitude(value);
  u128 r = v % unit;
  // Already a multiple of the unit: every mode keeps it (moving up by a
  // whole unit would be no rounding at all).
  if (r == 0) return value;
  u128 d = unit - r;
  // These are magnitudes, so `up` is away from zero and `dn` toward it. Floor and ceiling
  // therefore swap them for negative amounts: $-2.5 has up 3 and dn 2, and floor gives $-3.
  u128 up = v + d, dn = v - r;
  bool negative = sign(value) < 0;
  // An exact half lies as far from the unit below as from the one above.
  bool half = r == d;
  // A tie goes away from zero by default. With `even`, the whole number of units below decides:
  // 2.5 has 2 and goes down to 2, while 3.5 has 3 and goes up to 4.
  u128 nearest = r >= d ? up : dn;
  u128 result;
  if (down) result = dn;
  else if (floor) result = negative ? up : dn;
  else if (ceiling) result = negative ? dn : up;
  else if (even) result = half && (v / unit) % 2 == 0 ? dn : nearest;
  else if (half_down) result = half ? dn : nearest;
  else if (half_ceiling) result = half ? (negative ? dn : up) : nearest;
  else result = nearest;
  // Rounding up can pass the largest amount, which raises the overflow error; the currency is
  // kept.
  set_amount(value, result, negative);
  return value;
}

// The units digit alone decides parity and the decimals are ignored, so $2.5 counts as even.
bool even_q(Cell* value) { return get_digit(value, INT_DIGITS) % 2 == 0; }
bool odd_q(Cell* value) { return get_digit(value, INT_DIGITS) % 2 == 1; }

void init() {
  // Drops any list built earlier, then registers the variable's address, so the collector keeps
  // whichever list it holds later, including one from set_currency_list.
  list_node = 0;
  collector::register_global(&list_node);
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_RANDOM, static_cast<RandomFn>(random))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_ABSOLUTE, static_cast<FrameFn>(absolute))
      .set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>)
      .set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>)
      .set(A_NEGATE, static_cast<UnaryFn>(negate))
      .set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>)
      .set(A_ROUND, static_cast<RoundFn>(round))
      .set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>)
      .set(A_EVEN_Q, static_cast<PredicateFn>(even_q))
      .set(A_ODD_Q, static_cast<PredicateFn>(odd_q))
      .set(A_PICK, static_cast<PickFn>(pick));
  datatype::register_type(T_MONEY, 0, "money!", s);
}

}  // namespace vyn::money

#include "datatypes/money.h"

#include <cstring>
#include <string>

#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::money {

int32_t money_digits = 2;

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

Node list_node = 0;  // registered with the collector once made

// The cell's bytes: 4 the currency, 5-15 the amount. Reading a cell through
// unsigned char is defined; the words are little-endian on every target.
inline uint8_t* bytes_of(Cell* c) { return reinterpret_cast<uint8_t*>(c); }
inline const uint8_t* bytes_of(const Cell* c) { return reinterpret_cast<const uint8_t*>(c); }
inline uint8_t* amount_of(Cell* c) { return bytes_of(c) + 5; }
inline const uint8_t* amount_of(const Cell* c) { return bytes_of(c) + 5; }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

Cell* clear_at(Cell* c, bool negative) {
  uint32_t flags = c->header & ~(HDR_TYPE_MASK | SIGN_BIT);
  *c = Cell{flags | T_MONEY | (negative ? SIGN_BIT : 0u), 0, 0, 0};
  return c;
}

// -1, 0 or 1: the sign of the amount, 0 for any zero whatever its sign bit.
int32_t sign_of(const Cell* c) {
  if (zero_amount_q(c)) return 0;
  return get_sign(c) ? -1 : 1;
}

int32_t compare_amounts(const Cell* a, const Cell* b) {
  int32_t sa = sign_of(a), sb = sign_of(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int r = std::memcmp(amount_of(a), amount_of(b), AMOUNT_BYTES);
  if (sa < 0) r = -r;
  return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

void from_integer_at(Cell* c, int32_t v) {
  clear_at(c, v < 0);
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  for (int32_t n = INT_DIGITS; m && n >= 1; n--, m /= 10) set_digit(c, n, static_cast<int32_t>(m % 10));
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

// Index of a currency code given as three characters, ignoring case; -1.
int32_t index_of_code(const char code[3]) {
  Node list = currency_list();
  SeriesBuffer* b = memory::buffer(list);
  for (uint32_t i = 0; i < b->length(); i++) {
    const Cell* w = b->cells() + i;
    if (!is_any_word(w->type())) continue;
    std::string_view t = symbol::text(w->w2);
    if (t.size() == 3 && upper(t[0]) == upper(code[0]) && upper(t[1]) == upper(code[1]) &&
        upper(t[2]) == upper(code[2]))
      return static_cast<int32_t>(i + 1);
  }
  return -1;
}

}  // namespace

Cell* set_sign(Cell* c, int32_t sign) {
  c->header = sign ? (c->header | SIGN_BIT) : (c->header & ~SIGN_BIT);
  return c;
}

int32_t get_currency(const Cell* c) { return bytes_of(c)[4]; }

Cell* set_currency(Cell* c, int32_t index) {
  bytes_of(c)[4] = static_cast<uint8_t>(index);
  return c;
}

int32_t get_digit(const Cell* c, int32_t n) {
  uint8_t b = amount_of(c)[(n + 1) / 2 - 1];
  return (n & 1) ? b >> 4 : b & 0xF;
}

void set_digit(Cell* c, int32_t n, int32_t digit) {
  uint8_t& b = amount_of(c)[(n + 1) / 2 - 1];
  b = (n & 1) ? static_cast<uint8_t>((b & 0x0F) | (digit << 4))
              : static_cast<uint8_t>((b & 0xF0) | (digit & 0xF));
}

bool zero_amount_q(const Cell* c) {
  const uint8_t* a = amount_of(c);
  for (int32_t i = 0; i < AMOUNT_BYTES; i++)
    if (a[i]) return false;
  return true;
}

Cell* make_at_digits(Cell* c, bool negative, const char* currency, const char* int_start,
                     const char* point, const char* end) {
  // Everything is read before anything allocates.
  char code[3] = {0, 0, 0};
  if (currency) std::memcpy(code, currency, 3);
  Cell value;
  value.header = c->header;
  clear_at(&value, negative);
  const char* stop = point ? point : end;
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
    if (index < 0) return nullptr;
    set_currency(c, index);
  }
  return c;
}

Cell* make_at(Cell* c, bool negative, int32_t currency, const uint8_t* amount) {
  clear_at(c, negative);
  set_currency(c, currency);
  std::memcpy(amount_of(c), amount, AMOUNT_BYTES);
  return c;
}

Node currency_list() {
  if (list_node) return list_node;
  list_node = memory::make_cells(standard_count);
  for (const char* code : standard_currencies) {
    uint32_t sym = symbol::make(code);
    word::make_in(sym, list_node);  // the global is re-read after each allocation
  }
  return list_node;
}

void set_currency_list(Node block) { list_node = block; }

int32_t currency_index(int32_t sym) {
  Node list = currency_list();
  uint32_t canon = symbol::resolve(static_cast<uint32_t>(sym));
  SeriesBuffer* b = memory::buffer(list);
  for (uint32_t i = 0; i < b->length(); i++) {
    const Cell* w = b->cells() + i;
    if (is_any_word(w->type()) && symbol::resolve(w->w2) == canon) return static_cast<int32_t>(i + 1);
  }
  return -1;
}

bool currency_text(int32_t index, char out[8]) {
  uint32_t sym = currency_symbol(index);
  if (!sym) return false;
  std::string_view t = symbol::text(sym);
  size_t n = t.size() < 7 ? t.size() : 7;
  std::memcpy(out, t.data(), n);
  out[n] = 0;
  return true;
}

int32_t form_amount(Cell* value, Cell* buffer, int32_t part, bool all, bool group) {
  Cell v = *value;  // the buffer may grow over the value's block
  std::string text;
  if (sign_of(&v) < 0) text += '-';
  char code[8];
  if (get_currency(&v) && currency_text(get_currency(&v), code)) text += code;
  text += '$';
  int32_t first = 1;
  while (first < INT_DIGITS && get_digit(&v, first) == 0) first++;
  for (int32_t p = first; p <= INT_DIGITS; p++) {
    text += static_cast<char>('0' + get_digit(&v, p));
    if (group && p < INT_DIGITS && (p + 1) % 3 == 0) text += '\'';
  }
  int32_t k = money_digits;
  if (all || k > DECIMALS) k = DECIMALS;
  if (k > 0) {
    text += '.';
    for (int32_t p = INT_DIGITS + 1; p <= INT_DIGITS + k; p++) text += static_cast<char>('0' + get_digit(&v, p));
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_amount(value, buffer, part, false, true);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_amount(value, buffer, part, all, false);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  bool strict = op == C_STRICT_EQUAL || op == C_SAME || op == C_FIND;
  Cell other{T_NONE, 0, 0, 0};
  if (b->is(T_INTEGER)) {
    from_integer_at(&other, b->i2());
    b = &other;
  } else if (!b->is(T_MONEY)) {
    return strict ? 1 : -2;
  }
  int32_t ca = get_currency(a), cb = get_currency(b);
  bool compatible = ca == cb || ca == 0 || cb == 0;
  switch (op) {
    case C_SORT:
    case C_CASE_SORT:
      if (ca != cb) {
        if (!ca || !cb) return ca ? 1 : -1;
        int32_t r = symbol::compare_texts(currency_symbol(ca), currency_symbol(cb), op);
        if (r) return r;
      }
      return compare_amounts(a, b);
    case C_EQUAL:
    case C_NOT_EQUAL:
      if (!compatible) return 1;
      break;
    case C_STRICT_EQUAL:
    case C_SAME:
      if (ca != cb) return 1;
      break;
    case C_FIND:
      if (cb ? ca != cb : !compatible) return 1;
      break;
    default:
      if (!compatible) fire(err::script_wrong_denom, a, b);
      break;
  }
  return compare_amounts(a, b);
}

void init() {
  list_node = 0;
  collector::register_global(&list_node);
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_MONEY, 0, "money!", s);
}

}  // namespace vyn::money

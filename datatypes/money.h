// money!: an exact decimal amount of 17 integer and 5 fraction digits, a
// sign (header bit 14) and an optional currency.
//
// Cell bytes 4 (the currency index, 0 none, else the 1-based position in
// the currency list) and 5-15 (22 packed decimal digits, most significant
// first, two a byte, high nibble first; digit 17 is the units).
//
// Every amount is exact: sums, products and quotients are cut toward zero
// at 10^-5 and never rounded; a result beyond 17 integer digits, or a
// non-zero product or quotient that cuts to zero, is script type-limit.
// A float! becomes money through its shortest round-trip decimal text, so
// 19.99 is $19.99 and not the 22-digit expansion of the binary value.
//
// A zero amount may carry the sign bit (negate $0, the literal -$0); it
// reads as zero everywhere: sign(), comparison, text and hashing.
//
// integer! and float! call do_math, compare/compare_float and to_integer /
// to_float when their other operand is money; the lexer builds literals
// with make_at_digits, the serialiser with make_at.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::money {

constexpr uint32_t SIGN_BIT = 1u << 14;
constexpr int32_t AMOUNT_BYTES = 11;
constexpr int32_t DIGITS = 22;
constexpr int32_t INT_DIGITS = 17;
constexpr int32_t DECIMALS = 5;
// An amount's currency byte holds positions 1-255 of the list.
constexpr int32_t MAX_CURRENCIES = 255;

inline int32_t get_sign(const Cell* c) { return (c->header & SIGN_BIT) ? 1 : 0; }
Cell* set_sign(Cell* c, int32_t sign);
int32_t get_currency(const Cell* c);
Cell* set_currency(Cell* c, int32_t index);
// Digit n (1-22) of the amount.
int32_t get_digit(const Cell* c, int32_t n);
void set_digit(Cell* c, int32_t n, int32_t digit);
bool zero_amount_q(const Cell* c);
// -1, 0 or 1; 0 for every zero amount whatever its sign bit.
int32_t sign(const Cell* c);
// Digits from the first non-zero one through digit 22, at least 1.
int32_t digit_count(const Cell* c);

// A money! from a literal's text. currency: the three characters of a
// currency code, or nullptr. The integer digits are [int_start, point) (or
// [int_start, end) without a point), the fraction digits (point, end);
// apostrophes are skipped; at most 17 integer and 5 fraction digits are
// taken (the lexer has checked the counts). The text is read before
// anything allocates, so it may lie in a series buffer. Answers nullptr
// (the cell left a money! without currency) when the code is not a known
// currency.
Cell* make_at_digits(Cell* c, bool negative, const char* currency, const char* int_start,
                     const char* point, const char* end);
// From the serialised parts: sign, currency index and the 11 amount bytes.
Cell* make_at(Cell* c, bool negative, int32_t currency, const uint8_t* amount);

// Conversions. The makers write a money! without currency into `out`.
Cell* from_integer(Cell* out, int32_t n);
// The float's shortest round-trip text. Script bad-make-arg (money!, the
// float) for a value that is not finite, non-zero below 1e-5 or 1e17 and
// more; with `strict` also for more than five decimals, which the
// arithmetic operands instead drop.
Cell* from_float(Cell* out, double x, bool strict);
bool float_overflow_q(double x);   // |x| >= 1e17
bool float_underflow_q(double x);  // 0 < |x| < 1e-5
// The integer part; script type-limit (integer!) beyond the int32 range.
int32_t to_integer(const Cell* c);
double to_float(const Cell* c);

// The packed-decimal kernel: `a` receives the result (its currency left as
// it is). Script type-limit (money!) when the result leaves the 22 digits
// or a non-zero product or quotient cuts to zero; math zero-divide for a
// zero divisor. A remainder has the dividend's sign.
void add_bcd(Cell* a, const Cell* b);
void subtract_bcd(Cell* a, const Cell* b);
void multiply_bcd(Cell* a, const Cell* b);
void divide_bcd(Cell* a, const Cell* b, bool remainder);
// Magnitude comparison, signs included: -1, 0 or 1.
int32_t compare_amounts(const Cell* a, const Cell* b);

// Currency list: a block of words whose 1-based positions are the indexes
// stored in amounts. Built at first use from the standard 170 codes; the
// system object adopts the same block later.
Node currency_list();
void set_currency_list(Node block);
int32_t currency_index(int32_t symbol);  // -1 when not in the list
// The currency word's text (NUL-terminated) into out; false when the
// index names no currency.
bool currency_text(int32_t index, char out[8]);
// Appends a currency: `word` must be an any-word of three characters not
// yet in the list, and the list must hold fewer than 255 codes; anything
// else is script protected. The code is stored upper-cased; answers its
// index. Indexes never change, so stored amounts keep their currency.
int32_t append_currency(const Cell* word);

// The lexer's money scanner over text in units of `unit` bytes (the
// value's characters from its head), for to money! of a string: sets
// *error when the text is not one money literal. The lexer installs it;
// without it every text is refused.
using ScanFn = void (*)(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error, Cell* target);
extern ScanFn scan_fn;

// Decimals that form and mold write (the money-digits option; 2 by default).
extern int32_t money_digits;

// Text of the amount; answers the budget less the characters written.
int32_t form_amount(Cell* value, Cell* buffer, int32_t part, bool all, bool group);

// Action slots. do_math reads the current frame (operands in
// arguments[0] and [1], either of them money!) and leaves the result in
// arguments[0]; integer! and float! call it with money! on the right.
void do_math(int32_t op);
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
int32_t compare(Cell* a, Cell* b, int32_t op);
// The comparison of a float (on the left) with an amount.
int32_t compare_float(double x, Cell* b, int32_t op);
void absolute();
Cell* negate(Cell* value);
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
bool even_q(Cell* value);
bool odd_q(Cell* value);
Cell* pick(Cell* value, int32_t index, Cell* index_cell);

void init();

}  // namespace vyn::money

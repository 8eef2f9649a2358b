// money!: an exact decimal amount of 17 integer and 5 fraction digits, a
// sign (header bit 14) and an optional currency.
//
// Cell bytes 4 (the currency index, 0 none, else the 1-based position in
// the currency list) and 5-15 (22 packed decimal digits, most significant
// first, two a byte, high nibble first; digit 17 is the units).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::money {

constexpr uint32_t SIGN_BIT = 1u << 14;
constexpr int32_t AMOUNT_BYTES = 11;
constexpr int32_t DIGITS = 22;
constexpr int32_t INT_DIGITS = 17;
constexpr int32_t DECIMALS = 5;

inline int32_t get_sign(const Cell* c) { return (c->header & SIGN_BIT) ? 1 : 0; }
Cell* set_sign(Cell* c, int32_t sign);
int32_t get_currency(const Cell* c);
Cell* set_currency(Cell* c, int32_t index);
// Digit n (1-22) of the amount.
int32_t get_digit(const Cell* c, int32_t n);
void set_digit(Cell* c, int32_t n, int32_t digit);
bool zero_amount_q(const Cell* c);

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

// Currency list: a block of words whose 1-based positions are the indexes
// stored in amounts. Built at first use from the standard 170 codes; the
// system object adopts the same block later.
Node currency_list();
void set_currency_list(Node block);
int32_t currency_index(int32_t symbol);  // -1 when not in the list
// The currency word's text (NUL-terminated) into out; false when the
// index names no currency.
bool currency_text(int32_t index, char out[8]);

// Decimals that form and mold write (the money-digits option; 2 by default).
extern int32_t money_digits;

// Text of the amount; answers the budget less the characters written.
int32_t form_amount(Cell* value, Cell* buffer, int32_t part, bool all, bool group);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();

}  // namespace vyn::money

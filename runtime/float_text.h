// Decimal text <-> float64, correctly rounded both ways.
//
// The standard library's correctly rounded conversions (std::to_chars and
// std::from_chars) produce and read the digits; this module adds the
// system's own choices on top of them: the digit positions and special
// results, the literal layout (plain or exponent form, exponents without
// "+" or leading zeros, "1.#INF", "-1.#INF", "1.#NaN"), the float printer
// with its six modes and pretty printing, and the parser's accepted syntax.
//
// Every routine writes into storage the caller owns; nothing here keeps
// state between calls apart from the pretty-printing switch.
#pragma once
#include <cstddef>
#include <string>

namespace vyn::float_text {

// Decimal-point positions that no finite non-zero value has: they mark the
// special results of to_digits.
constexpr int position_special = 9999;  // infinity or NaN
constexpr int position_zero = 9998;     // +0.0 or -0.0

// A float64 has at most 767 significant decimal digits, so asking for more
// never changes the result.
constexpr int max_significant_digits = 767;

// Enough room for any text that format or print writes (digits, sign,
// point, zeros of the plain form, exponent, terminating NUL).
constexpr size_t text_capacity = 800;

struct Digits {
  char text[max_significant_digits + 9];  // NUL-terminated
  int length;    // characters in text
  int point;     // digits before the decimal point (<= 0 below 1), or a special position
  bool negative;
};

// The decimal digits of value, without point or sign, trailing zeros
// removed. ndigits <= 0: the shortest digit string that reads back as the
// same value; otherwise at most ndigits significant digits, correctly
// rounded (ties to even). Special results carry their whole text:
//   infinity  -> "1.#INF" / "-1.#INF", point = position_special
//   NaN       -> "1.#NaN" (never signed), point = position_special
//   zero      -> "0" / "-0", or "0.0" / "-0.0" with zero_flag, point = position_zero
void to_digits(double value, int ndigits, bool zero_flag, Digits& out);

// The value in the system's literal syntax, built from to_digits: exponent
// form ("1.5e20", "1e-8") when the point position is 18 or more or below
// -6, plain form otherwise ("0.00123", "100000"). With zero_flag a text
// without a fraction gets ".0" ("100000.0", "1.0e20"). ndigits as for
// to_digits: format(x, 0, true, ...) is the shortest text that reads back
// exactly and always shows a fraction or an exponent.
// Writes at most size bytes (NUL-terminated when size > 0) and answers the
// full length of the text, as snprintf does.
size_t format(double value, int ndigits, bool zero_flag, char* out, size_t size);
void format(double value, int ndigits, bool zero_flag, std::string& out);  // appends

// Modes of the float printer, chosen by its callers.
enum PrintMode : int {
  mode_float32 = 0,    // float32 vector elements: 7 significant digits
  mode_float64 = 1,    // float! form, float64 vector elements: 16 digits
  mode_percent32 = 2,  // percent float32 elements: 7 digits, then "%"
  mode_percent = 3,    // percent! form (value already times 100): 13 digits, then "%"
  mode_time = 4,       // time! seconds: 6 digits
  mode_point = 5,      // point coordinates: 7 digits
};

// The float printer's pretty-printing switch (on at start): magnitudes
// below DBL_EPSILON print as zero, and a long text ending in rounding
// noise (...01, ...99) is printed again with fewer digits.
extern bool pretty_print;

// The float printer: value in the given mode. Non-finite values print as
// "1.#INF", "-1.#INF" or "1.#NaN" in every mode. Modes 0 and 1 insert ".0"
// into a text without "." (before its exponent: "1.0e20"), modes 2 and 3
// append "%", modes 4 and 5 add nothing. Same buffer contract as format.
size_t print(double value, int mode, bool pretty, char* out, size_t size);
void print(double value, int mode, bool pretty, std::string& out);  // appends
inline void print(double value, int mode, std::string& out) {
  print(value, mode, pretty_print, out);
}

// Reads a float64 from text[0 .. length), correctly rounded (ties to even).
// Syntax: optional "+" or "-"; digits with an optional "." and fraction
// digits (at least one digit in all); an optional exponent "e" or "E" with
// an optional sign and at least one digit. The decimal exponent is raised
// by exponent_adjust (-2 reads a percent: "12.5" gives 0.125). Values
// beyond the range give an infinity, values too small a signed zero.
// One digit, ".", "#" and then "I"/"i" or "N"/"n" read as infinity (signed
// by the text) or NaN, whatever follows: the texts "1.#INF", "-1.#INF" and
// "1.#NaN" that format writes.
// *unread receives the number of characters after the recognised text
// (the whole length when there are no digits at all).
double parse_prefix(const char* text, size_t length, int exponent_adjust, size_t* unread);

// The same, for callers that need the whole text to be one number: *error
// is set when the text holds no digits or has anything after the number.
double parse(const char* text, size_t length, bool* error, int exponent_adjust = 0);

}  // namespace vyn::float_text

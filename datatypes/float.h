// float!: IEEE 754 double precision. Also the base of percent! and time!,
// whose cells carry the same float64 payload under another type byte and
// share this arithmetic, comparison and rounding.
//
// Cell: type T_FLOAT, w2 and w3 the float64 (low word first); w1 carries
// nothing.
//
// Float arithmetic raises nothing: division by zero and invalid operations
// give infinities and NaN. Equality is tolerant (a difference below
// DBL_EPSILON, or at most 10 units in the last place); ordering and strict
// equality are exact.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/float_text.h"

namespace vyn::float_ {

// Cell verbs.
Cell* box(double d);                     // into the current frame's result slot
Cell* push(double d);
Cell* push_words(uint32_t high, uint32_t low);
Cell* make_at(Cell* c, double d);        // header becomes float!, flags cleared
Cell* make_in(Node block, double d);     // a new cell at the block's tail
inline double get(const Cell* c) { return c->f(); }

// Numeric routines.
double abs_from_words(double d);         // sign bit cleared
bool nan_q(double d);                    // infinities are not NaN
bool nan32_q(float f);
bool non_finite_q(double d);
bool almost_equal(double a, double b);
bool almost_equal32(float a, float b);
// The float printer's text in one of its modes (float_text::PrintMode),
// written NUL-terminated into the caller's `out`, which is returned.
const char* format(double d, int mode, char out[float_text::text_capacity]);
double do_op(double a, double b, int32_t op);
// The binary action body on the current frame: the left operand a float!,
// percent!, time!, or an integer! handed over by integer!'s arithmetic.
void do_math(int32_t op);
// integer! converted, float! as is; anything else is script bad-to-arg.
double get_number(const Cell* c);
double from_binary(const Cell* binary);  // up to 8 bytes, big-endian, right-aligned
double from_money(const Cell* money);    // the amount, currency dropped
double from_block(const Cell* block);    // [mantissa exponent]: mantissa * 10 ^ exponent
double random_double(double max, bool secure);
// Text of `count` characters in units of `unit` bytes, in the float
// literal syntax (commas read as full stops, apostrophes ignored). *error
// (preset by the caller to 0) becomes -1 when the text is not one number;
// the answer is then NaN.
double scan(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error);
// The characters of an any-string value from its head to its tail; false
// when they are not one number (an empty text included).
bool scan_string(const Cell* s, double* out);

// Action slots (percent! and time! take most of them).
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void absolute();
Cell* negate(Cell* value);
void power();
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
bool even_q(Cell* value);
bool odd_q(Cell* value);

void init();  // registers float! (id 12)

}  // namespace vyn::float_

// integer!: the signed 32-bit integer datatype, the 32-bit arithmetic kernel
// that char! (and later vector!, pair!, tuple!) reuse, the decimal formatter
// and the cell verbs that produce integers.
//
// Cell: type T_INTEGER, w2 the value (int32); w1 and w3 carry nothing.
//
// Numbers never wrap: add, subtract and multiply that leave 32 bits, and an
// inexact division, turn the result into a float!; division or remainder by
// zero, -2147483648 / -1 and negating -2147483648 raise math errors.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::integer {

// Arithmetic operation codes shared by the numeric datatypes.
constexpr int32_t OP_ADD = 0, OP_SUBTRACT = 1, OP_MULTIPLY = 2, OP_DIVIDE = 3, OP_REMAINDER = 4,
                  OP_OR = 5, OP_AND = 6, OP_XOR = 7;

// An arithmetic frame slot: a datatype's do_math (operands in the current
// frame) run with one of these codes. Action tables list
// math_slot<do_math, OP_ADD> and so on rather than one wrapper per operation.
template <void (*DoMath)(int32_t), int32_t Op>
void math_slot() {
  DoMath(Op);
}

// Cell verbs.
Cell* box(int32_t v);                   // into the current frame's result slot
Cell* push(int32_t v);                  // a new cell on the argument stack
Cell* make_at(Cell* c, int32_t v);      // keeps the header's flag bits
Cell* make_in(Node block, int32_t v);   // a new cell at the block's tail
inline int32_t get(const Cell* c) { return c->i2(); }
int32_t get_result();                   // w2 of the result slot
int32_t get_result_any();               // the result slot's integer, 0 when not an integer!

// Numeric routines.
int32_t sign(int32_t v);
int32_t abs(int32_t v);                 // math overflow for -2147483648
// The float64 of a float-payload cell lies outside -2147483648.0 ..
// 2147483647.0 (both included in range), or is NaN or infinite.
bool float_out_of_range_q(const Cell* c);
bool float_out_of_range_q(double d);
// Decimal text written NUL-terminated into the caller's `out`; answers its
// length. Room for "-2147483648" and the NUL.
constexpr int32_t FORM_SIGNED_SIZE = 12;
int32_t form_signed(int32_t v, char out[FORM_SIGNED_SIZE]);

// The kernel: left op right. For add, subtract and multiply an overflowing
// result turns `cell` into a float! holding the operation done in float64
// and 0 is answered (without a cell it is math overflow). For divide, with
// a cell an inexact quotient does the same; without a cell the quotient is
// truncated. An integer result also goes into the cell's w2, its header
// left as it is (so a char! operand stays a char!).
int32_t do_math_op(int32_t left, int32_t right, int32_t op, Cell* cell);
// The binary action body on the current frame (operands at arguments[0]
// and [1], result in arguments[0]).
void do_math(int32_t op);
// base ^ exponent (exponent >= 0) by repeated squaring; false when the
// result does not fit in 32 bits (*out is then unspecified).
bool int_power(int32_t base, int32_t exponent, int32_t* out);

// Conversions.
int32_t from_binary(const Cell* binary);     // up to four bytes from the head, big-endian
int32_t from_hex_issue(const Cell* issue);   // 1 to 8 hexadecimal digits; script invalid-data
// Decimal text of `count` characters in units of `unit` bytes: an optional
// sign, digits, apostrophes skipped. *error (preset by the caller to 0)
// becomes -1 for text that is not a number (another character, or no digit
// at all) and -2 for a value beyond the 32-bit range (answer 0).
int32_t scan(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error);
// The characters of an any-string value from its head to its tail; false
// when they are not one integer.
bool scan_string(const Cell* s, int32_t* out);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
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
Cell* complement(Cell* value);

void init();  // registers integer! (id 11)

}  // namespace vyn::integer

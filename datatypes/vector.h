// vector!: a packed series of numbers or characters of one element type
// and one width, kept as raw little-endian elements in a series buffer
// whose unit is the element width, so the series! actions work on it
// unchanged (pick and poke reach the elements through the hooks this
// module installs in series!).
//
// Cell: type T_VECTOR, w1 head (element index), w2 the buffer's node, w3
// the element type: T_CHAR, T_INTEGER, T_FLOAT or T_PERCENT.
//
// Widths: 1, 2 or 4 bytes for char! and integer! elements, 4 (float32) or
// 8 (float64) for float! and percent! (a percent element holds the
// fraction, 0.5 for 50%). Integer elements of 1 and 2 bytes read
// sign-extended, character elements zero-extended (a code point is never
// negative). Storing keeps the low bits of an integer or character, so
// integer elements wrap around, and element arithmetic wraps at 32 bits
// too; a float stored in 4 bytes is rounded to float32 (beyond its range:
// an infinity).
//
// Cells passed in must be stable (argument stack, root guards): most
// routines allocate. Nothing keeps an element address across an
// allocation.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::vector {

// Element access. `type` is the element type, `width` the unit in bytes.
int32_t get_integer(const uint8_t* p, uint32_t width, uint8_t type);  // integer and char elements
double get_float(const uint8_t* p, uint32_t width);                   // float and percent elements
double get_number(const uint8_t* p, uint32_t width, uint8_t type);    // any element as float64
// The element as a value written into `out` / pushed on the argument stack.
Cell* box(Cell* out, const uint8_t* p, uint32_t width, uint8_t type);
Cell* get_value(const uint8_t* p, uint32_t width, uint8_t type);
// Stores a value of the element's own datatype (the callers check it): an
// integer! or char! its low bits, a float! or percent! its float64 or
// float32. Any other value is script invalid-type.
void set_value(uint8_t* p, const Cell* value, uint32_t width);
// The integer an element search compares for a code (a character or an
// integer) at the element: float elements truncated, saturating.
int32_t element_code(const uint8_t* p, uint32_t width, uint8_t type);
// A number converted as an element of that type and width would hold it
// (a float32 element rounds), for element searches by value.
double as_element(double value, uint32_t width, uint8_t type);

// Elements from the head (a head past the tail is written back as the tail).
int32_t rs_length(Cell* vec);
// An empty vector with room for `count` elements of `width` bytes (room for
// one when count is below 1), written into `c`. A size past 32 bits is
// internal no-memory.
Cell* make_at(Cell* c, int64_t count, uint8_t type, uint32_t width);
// Appends one value / each value of a block from its head; each must be of
// the element type (script invalid-arg with the value).
void append_value(Cell* vec, const Cell* value);
void append_values(Cell* vec, const Cell* block);

// Element arithmetic. Operation codes are integer::OP_*.
// left op right with 32-bit wrap-around for add, subtract and multiply;
// divide and remainder raise the kernel's math errors.
int32_t do_math_integer(int32_t left, int32_t right, int32_t op);
// Changes the vector in place, each element from the head becoming
// element op scalar (scalar_left: scalar op element). A scalar the vector
// cannot take is script invalid-type; nothing changes when an error is
// raised.
void do_math_scalar(int32_t op, Cell* vec, const Cell* scalar, bool scalar_left);
// The binary action body on the current frame (first argument a vector).
void do_math(int32_t op);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* append(Cell* vec, Cell* value, int32_t part, bool only, int32_t dup, bool append);
Cell* change(Cell* vec, Cell* value, int32_t part, bool only, int32_t dup);

void init();  // registers vector! (id 35, parent string!) and the series! element hooks

}  // namespace vyn::vector

// char!: a Unicode code point value. Its parent is integer!, whose 32-bit
// kernel does the arithmetic; every result stays within 0 .. 10FFFFh.
//
// Cell: type T_CHAR, w2 the code point (int32); w1 and w3 carry nothing.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::char_ {

constexpr int32_t MAX_CODE_POINT = 0x10FFFF;

Cell* push(int32_t cp);                // a new cell on the argument stack
Cell* make_in(Node block, int32_t cp); // a new cell at the block's tail

// Appends one character with the caret escapes of molded text ("^/",
// "^-", "^\"", "^^", "^~", "^@" and the other control letters, "^(1E)",
// "^(80)".."^(9F)"; with `all` every character above 7Fh in the "^(..)"
// form).
void mold_char(Cell* buffer, int32_t cp, bool all);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
// The arithmetic on the current frame (operands at arguments[0] and [1],
// result in arguments[0]), with the integer kernel's operation codes.
void do_math(int32_t op);

void init();  // registers char! (id 10, parent integer!)

}  // namespace vyn::char_

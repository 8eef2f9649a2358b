// issue!: the word-like value written with a leading "#" (#abc). A member
// of the word family: its cell is a word cell (w1 bound context node, w2
// symbol id, w3 slot index, -1 until resolved) and its form, comparison and
// conversions fall back on word!'s routines.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::issue {

// The cell becomes an issue of the interned text (NUL-terminated UTF-8),
// bound to the global context with index -1.
Cell* load_at(Cell* c, const char* text);
Cell* load_in(const char* text, Node block);   // a new cell at the block's tail
// While the runtime starts up the issue is kept in the root block; later it
// is pushed on the argument stack.
Cell* load(const char* text);
Cell* push(const Cell* word);                  // a copy retyped issue!, binding kept

// Action slots (form is word!'s).
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();  // registers issue! (id 20, parent word!)

}  // namespace vyn::issue

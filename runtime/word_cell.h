// Word cells: making word!, set-word!, refinement! ... cells from a text or a
// symbol, bound to the global context. These are the binding primitives the
// whole system stands on (start-up, the registry's datatype names, call
// back-traces); the word datatypes' actions live in datatypes/word.
//
// Cells passed in must be stable (argument stack, root guards): interning
// and binding may allocate.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::word {

bool words_ready();                       // the global context exists
void load(const char* text, Cell* out);   // global word for the text (kept in the root block while booting)
void load_typed(const char* text, uint8_t type, Cell* out);
Cell* load_in(const char* text, Node block, uint8_t type = T_WORD);  // a new word at the block's tail
Cell* make_at(uint32_t sym, Cell* c);     // word! bound to the global context
Cell* make_in(uint32_t sym, Node block);
void refinement_load_unbound(const char* text, Cell* out);
// An issue! of the text, bound to the global context with its index still
// unresolved (kept in the root block while booting).
void issue_load(const char* text, Cell* out);

}  // namespace vyn::word

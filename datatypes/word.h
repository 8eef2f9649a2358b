// The word datatypes: word!, set-word!, lit-word!, get-word!, refinement!.
// Cell: w1 bound context node (0 unbound), w2 symbol id, w3 slot index (-1
// until resolved).
#pragma once
#include <cstdint>

#include "datatypes/cell.h"

namespace vyn::word {

bool words_ready();                       // the global context exists
void load(const char* text, Cell* out);   // global word for the text (kept in the root block while booting)
void load_typed(const char* text, uint8_t type, Cell* out);
Cell* make_at(uint32_t sym, Cell* c);     // word! bound to the global context
Cell* make_in(uint32_t sym, Node block);
Cell* push_symbol(uint32_t sym);
Cell* push(const Cell* w);
Cell* get(Cell* w);                       // pushes a copy of the value; script no-value when unset
void refinement_load_unbound(const char* text, Cell* out);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers word!, set-word!, lit-word!, get-word!, refinement!

}  // namespace vyn::word

// pair!: two signed 32-bit integers held in the cell (x in word 2, y in
// word 3). Nothing is allocated for a pair.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::pair {

inline int32_t x_of(const Cell* c) { return static_cast<int32_t>(c->w2); }
inline int32_t y_of(const Cell* c) { return static_cast<int32_t>(c->w3); }

// Sets the type keeping the header flags, then the coordinates.
Cell* make_at(Cell* c, int32_t x, int32_t y);
// A new pair at the tail of the block (a rooted block cell).
Cell* make_in(Cell* block, int32_t x, int32_t y);
// A new pair pushed on the argument stack.
Cell* push(int32_t x, int32_t y);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();

}  // namespace vyn::pair

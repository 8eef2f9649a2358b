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

// The int32 of an integer! cell, or a float! cell's value truncated toward
// zero (a float with no int32 value raises script invalid-arg).
int32_t number_arg(const Cell* c);
// Argument cell n (0 or 1) of the current frame turned into a point2D!.
void to_point2D(int32_t n);
// Arithmetic on the current frame's first two argument cells, the left one
// a pair!; the result replaces the left cell.
void do_math(int32_t op);

// Shared by the in-cell values whose parts a path can set (pairs, points,
// tuples). The coordinate index (1-based) of a path or pick element: an
// integer, or one of the words x, y, z up to `count`; 0 for anything else.
int32_t coordinate_index(const Cell* element, int32_t count);
// script invalid-path for a path element (the path may be null).
[[noreturn]] void fire_invalid_path(const Cell* path, const Cell* element);
// Tells the owner of a value changed by a set-path: the object's
// on-change* handler (with the old and the new value), or the ownership
// table of the series holding it.
void report_set(Cell* owner, Cell* field, Cell* old_value, Cell* new_value, Cell* value, int32_t index);

void init();

}  // namespace vyn::pair

// percent!: a float64 fraction (words 2-3) that prints multiplied by 100
// with a "%" sign. Everything but its text comes from float!.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::percent {

inline double get(const Cell* c) { return c->f(); }

// Sets the type keeping the header flags, and the value from its two
// 32-bit halves (the high half holds the sign and exponent).
Cell* make_at(Cell* c, uint32_t high, uint32_t low);
Cell* make_at_float(Cell* c, double fraction);
Cell* push(uint32_t high, uint32_t low);
Cell* push_float(double fraction);
Cell* make_in(Cell* block, double fraction);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::percent

// time!: a signed number of seconds as a float64 (words 2-3), printed as
// hours:minutes:seconds.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::time {

inline double get(const Cell* c) { return c->f(); }

// Sets the type keeping the header flags, then the seconds.
Cell* make_at(double seconds, Cell* c);
Cell* push(double seconds);
Cell* make_in(Cell* block, double seconds);

// Hours truncated toward zero; minutes of the magnitude within the hour (0-59).
int32_t get_hours(double seconds);
int32_t get_minutes(double seconds);

// Appends h:mm:ss[.fraction] to the string buffer; answers the budget left.
int32_t form_time(double seconds, Cell* buffer, int32_t part);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::time

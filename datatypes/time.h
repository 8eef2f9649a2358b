// time!: a duration or time of day, a signed number of seconds as a float64
// (words 2-3), printed as hours:minutes:seconds. Its parent is float!, whose
// comparison, absolute, negate, remainder and random it takes; arithmetic
// goes through float!'s too, the result staying a time! whenever an operand
// is one (dividing two times gives their ratio as a float!).
//
// Fields, by path or pick: 1 hour (an integer!, truncated toward zero so it
// carries the sign), 2 minute (an integer! 0-59 of the magnitude), 3 second
// (a float!, with the sign). A set-path changes the time held in the path's
// cell; the path evaluator stores it back where it came from.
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
// The field (1 hour, 2 minute, 3 second) of a time, pushed. An hour count
// beyond 32 bits is script type-limit.
Cell* push_field(const Cell* value, int32_t field);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
void add();       // a date! second operand: the date's add, operands exchanged
void subtract();
void multiply();
void divide();
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
bool even_q(Cell* value);
bool odd_q(Cell* value);
Cell* pick(Cell* value, int32_t index, Cell* index_cell);

void init();

}  // namespace vyn::time

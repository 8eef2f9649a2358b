// Typed action dispatchers: look up a datatype's implementation in the
// action table and call it. Other code forms, molds and compares values
// through these.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"
#include "datatypes/registry.h"

namespace vyn::actions {

constexpr int32_t NO_LIMIT = 0x7FFFFFFF;

// Append the text of `value` to the string! `buffer`; return the budget left.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// Raw comparison: -1, 0, 1, or -2 when not comparable.
int32_t compare_values(Cell* a, Cell* b, int32_t op);
// Comparison as a truth value; an incomparable pair under an ordering raises
// script invalid-compare.
bool compare(Cell* a, Cell* b, int32_t op);

// Looks up an implementation; an empty slot raises script expect-arg.
ActionSlot get_action(uint8_t type, Action a);

}  // namespace vyn::actions

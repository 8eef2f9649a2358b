// The cycle stack: the references (series nodes, object contexts) that the
// recursive walkers (mold, form, compare, copy, bind, ownership) are inside
// of, so that a value containing itself is noticed instead of walked forever.
// A walker enters a reference before descending into it and leaves it after;
// entering the 1000th raises internal too-deep.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::cycle_stack {
void enter(Node ref);
void leave();
void leave_n(uint32_t n);
void clear();
bool holds(Node ref);
// Whether the reference a value is known by (its context or its series) is on the stack.
bool holds_value(const Cell* value);
void relocate();
uint32_t depth();
}  // namespace vyn::cycle_stack

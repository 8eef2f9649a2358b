// The cycle stack: the references (series nodes, object contexts) that the
// recursive walkers (mold, form, compare, copy, bind, ownership) are inside
// of, so that a value containing itself is noticed instead of walked forever.
// A walker enters a reference before descending into it and leaves it after;
// entering the 1000th raises internal too-deep.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::cycle_stack {
namespace detail {
// The slots in use run from base to top; all three are null until the first
// enter. The walkers enter and leave once per nested series: the common
// steps are inline.
extern Node* base;
extern Node* top;
extern Node* end;
void first_enter(Node ref);
[[noreturn]] void too_deep();
}  // namespace detail

inline void enter(Node ref) {
  if (!detail::top) [[unlikely]] {
    detail::first_enter(ref);
    return;
  }
  *detail::top++ = ref;
  if (detail::top == detail::end) [[unlikely]] detail::too_deep();
}
inline void leave() {
  if (detail::top > detail::base) detail::top--;
}
void leave_n(uint32_t n);
void clear();
inline bool holds(Node ref) {
  for (const Node* p = detail::base; p < detail::top; p++)
    if (*p == ref) return true;
  return false;
}
// Whether the reference a value is known by (its context or its series) is on the stack.
bool holds_value(const Cell* value);
void relocate();
uint32_t depth();
}  // namespace vyn::cycle_stack

// The type predicates (block?, series? ...): routines with C++ bodies and
// the cell interface, bound to their global words at start-up by
// runtime::init after the natives. Exact-type predicates compare the
// argument's type byte; typeset predicates read their typeset word's global
// slot at each call, so the typesets must be defined first. None of them
// allocates or raises an error.
#pragma once

namespace vyn::boot {
void define_predicates();
}  // namespace vyn::boot

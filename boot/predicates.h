// The type predicates (block?, series? ...): routines with C++ bodies,
// bound to their global words at start-up.
#pragma once

namespace vyn::boot {
void define_predicates();
}  // namespace vyn::boot

// Global words the boot environment defines before any code runs: none,
// true, false and the standard typesets.
#pragma once

namespace vyn::boot {
void define_constants();
void define_typesets();
}  // namespace vyn::boot

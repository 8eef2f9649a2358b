// The boot routines (see routines.cpp).
#pragma once

namespace vyn::boot {
// Binds the boot routines' words. Runs before any library file.
void define_routines();
}  // namespace vyn::boot

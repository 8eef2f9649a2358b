// Library functions whose calls run compiled bodies (see compiled_library.cpp).
#pragma once

namespace vyn::boot {
// Registers the steps that give the library's functions their compiled
// bodies, each right after the library file that makes the functions.
void define_compiled_library();
}  // namespace vyn::boot

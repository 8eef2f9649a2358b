// The words of library/boot.vyn that the start-up code completes: the null
// handle, which has no literal.
#pragma once

namespace vyn::boot {
// Registers the step that runs right after library/boot.vyn.
void define_boot_words();
}  // namespace vyn::boot

// The fields of `system` computed by the executable (see system_object.cpp).
#pragma once

namespace vyn::boot {
// Registers the step that completes `system` right after library/system.vyn.
void define_system_object();
}  // namespace vyn::boot

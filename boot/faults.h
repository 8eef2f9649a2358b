// Hardware faults as runtime errors (see faults.cpp).
#pragma once

namespace vyn::faults {
// The process-wide handlers of SIGSEGV, SIGBUS, SIGFPE and SIGILL.
void install_handlers();
// An alternate signal stack for the calling thread; false when none could
// be made (faults are then still reported, unless the stack itself is full).
bool install_alt_stack();
// Records the calling thread's stack, so a fault just below it reads as a
// stack overflow.
void watch_this_stack();
}  // namespace vyn::faults

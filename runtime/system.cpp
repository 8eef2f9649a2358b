/*
 * Stores an exit code, then throws unless callers must propagate it.
 */
#include "runtime/system.h"

namespace vyn {

SystemRecord system{};

void raise_exit(uint32_t code) {
  system.thrown = code;
  if (code == exits::ERROR || code < exits::THROW) throw Unwind{code};
}

}  // namespace vyn

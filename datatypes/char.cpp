// Placeholder; the module is being written.
#include "datatypes/char.h"

namespace vyn::char_ {
void init() {}
}  // namespace vyn::char_

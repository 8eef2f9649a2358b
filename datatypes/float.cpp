// Placeholder; the module is being written.
#include "datatypes/float.h"

namespace vyn::float_ {
void init() {}
}  // namespace vyn::float_

// Placeholder; the module is being written.
#include "datatypes/integer.h"

namespace vyn::integer {
void init() {}
}  // namespace vyn::integer

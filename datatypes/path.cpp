// Placeholder; the module is being written.
#include "datatypes/path.h"

namespace vyn::path {
void init() {}
}  // namespace vyn::path

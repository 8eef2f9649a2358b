// Placeholder; the module is being written.
#include "datatypes/block.h"

namespace vyn::block {
void init() {}
}  // namespace vyn::block

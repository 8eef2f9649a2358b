// Placeholder; the module is being written.
#include "datatypes/issue.h"

namespace vyn::issue {
void init() {}
}  // namespace vyn::issue

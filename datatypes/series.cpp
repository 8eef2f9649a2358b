// Placeholder; the module is being written.
#include "datatypes/series.h"

namespace vyn::series {
void init() {}
}  // namespace vyn::series

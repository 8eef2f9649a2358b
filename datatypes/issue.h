// Placeholder header; the module is being written.
#pragma once
#include "datatypes/cell.h"

namespace vyn::issue {
void init();  // registers the datatype(s) of this module
}  // namespace vyn::issue

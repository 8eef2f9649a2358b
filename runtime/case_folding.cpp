// Placeholder definitions; the module is being written.
#include "runtime/case_folding.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

void vyn::case_folding::init() {}
int32_t vyn::case_folding::map_char(int32_t cp, bool upper) { fire(vyn::err::internal_not_done); }

// Placeholder definitions; the module is being written.
#include "runtime/random.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

void vyn::rng::init() {}
void vyn::rng::seed(uint32_t s) { fire(vyn::err::internal_not_done); }
int32_t vyn::rng::rand() { fire(vyn::err::internal_not_done); }

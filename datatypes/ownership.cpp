// Placeholder definitions; the module is being written.
#include "datatypes/ownership.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

void vyn::ownership::init() {}
void vyn::ownership::bind(Cell* value, const Cell* owner, const Cell* word) { fire(vyn::err::internal_not_done); }
void vyn::ownership::unbind(Cell* value) { fire(vyn::err::internal_not_done); }
bool vyn::ownership::owned_q(const Cell* series) { fire(vyn::err::internal_not_done); }
bool vyn::ownership::check(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index, int32_t part) { fire(vyn::err::internal_not_done); }
void vyn::ownership::sweep() {}
Node vyn::ownership::table = 0;

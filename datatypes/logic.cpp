// Placeholder definitions; the module is being written.
#include "datatypes/logic.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

void vyn::unset::init() {}
Cell* vyn::unset::push() { fire(vyn::err::internal_not_done); }
Cell* vyn::unset::box() { fire(vyn::err::internal_not_done); }
void vyn::none::init() {}
Cell* vyn::none::push() { fire(vyn::err::internal_not_done); }
Cell* vyn::none::box() { fire(vyn::err::internal_not_done); }
Cell* vyn::none::make_in(Node block) { fire(vyn::err::internal_not_done); }
void vyn::logic::init() {}
Cell* vyn::logic::push(bool b) { fire(vyn::err::internal_not_done); }
Cell* vyn::logic::box(bool b) { fire(vyn::err::internal_not_done); }
Cell* vyn::logic::make_in(Node block, bool b) { fire(vyn::err::internal_not_done); }
bool vyn::logic::true_q(const Cell* v) { fire(vyn::err::internal_not_done); }
bool vyn::logic::checked_true_q(const Cell* v) { fire(vyn::err::internal_not_done); }

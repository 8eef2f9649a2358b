// Placeholder definitions; the module is being written.
#include "datatypes/error.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

Cell* vyn::error::create(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) { fire(vyn::err::internal_not_done); }
Cell* vyn::error::field(const Cell* error, Field f) { fire(vyn::err::internal_not_done); }
void vyn::error::set_where(Cell* error, const Cell* where) { fire(vyn::err::internal_not_done); }
uint16_t vyn::error::code_of(const Cell* error) { fire(vyn::err::internal_not_done); }
int32_t vyn::error::form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { fire(vyn::err::internal_not_done); }
void vyn::error::print(Cell* error) { fire(vyn::err::internal_not_done); }
void vyn::error::init() {}
void vyn::cycle_stack::enter(Node ref) { fire(vyn::err::internal_not_done); }
void vyn::cycle_stack::leave() {}
void vyn::cycle_stack::leave_n(uint32_t n) {}
void vyn::cycle_stack::clear() {}
bool vyn::cycle_stack::holds(Node ref) { fire(vyn::err::internal_not_done); }
void vyn::cycle_stack::relocate() {}
bool vyn::cycle_stack::emit_marker(const Cell* value, Cell* buffer, int32_t* part, bool mold) { fire(vyn::err::internal_not_done); }
uint32_t vyn::cycle_stack::depth() { fire(vyn::err::internal_not_done); }

namespace vyn {
uint16_t last_fired = 0;
[[noreturn]] void fire(uint16_t code, const Cell*, const Cell*, const Cell*) {
  last_fired = code;
  raise_exit(exits::ERROR);
  __builtin_unreachable();
}
void fire_print_error(uint16_t, const Cell*, const Cell*, const Cell*) {}
}  // namespace vyn
void vyn::error::register_type() {}

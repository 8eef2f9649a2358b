/*
 * Raises a language error from its code: normally as a built value thrown through the stack, but
 * as the bare ERROR exit while none can be built.
 */
#include "runtime/errors.h"

#include "runtime/stack.h"
#include "runtime/system.h"

namespace vyn {

uint16_t last_fired = 0;

namespace errors {
Cell* (*build_hook)(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) = nullptr;
}  // namespace errors

namespace {
int g_building = 0;  // fire() is building an error
struct Building {
  Building() { g_building++; }
  ~Building() { g_building--; }
};
}  // namespace

void fire(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
  last_fired = code;
  if (g_building || !errors::build_hook || !stack::bottom) {
    raise_exit(exits::ERROR);
    __builtin_unreachable();
  }
  Cell* e;
  {
    // Scoped so the count drops again before throw_error runs.
    Building building;
    e = errors::build_hook(code, arg1, arg2, arg3);
  }
  // Set again because a nested fire during the hook overwrites it.
  last_fired = code;
  stack::throw_error(e);
}

}  // namespace vyn

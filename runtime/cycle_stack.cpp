// The cycle stack: the references (series nodes, object contexts) that the
// recursive walkers (mold, form, compare, copy, bind, ownership) are inside
// of, so that a value containing itself is noticed instead of walked forever.
#include "runtime/cycle_stack.h"

#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/heap.h"

namespace vyn::cycle_stack {

namespace detail {
Node* base = nullptr;
Node* top = nullptr;
Node* end = nullptr;
}  // namespace detail

namespace {

constexpr uint32_t SLOTS = 1000;

// The slots come from the tracked heap the first time a walker enters; the
// relocator keeps them valid when a collection renumbers nodes.
void ensure() {
  if (detail::base) return;
  detail::base = static_cast<Node*>(heap::allocate(SLOTS * sizeof(Node)));
  detail::top = detail::base;
  detail::end = detail::base + SLOTS;
  static bool registered = false;
  if (!registered) {
    registered = true;
    collector::register_relocator(relocate);
  }
}

// The reference a value is known by on the stack.
inline Node reference_of(const Cell* v) {
  switch (v->type()) {
    case T_OBJECT: case T_ERROR: case T_PORT: return v->w1;
    default: return v->w2;
  }
}

}  // namespace

void detail::first_enter(Node ref) {
  ensure();
  enter(ref);
}

void detail::too_deep() {
  detail::top = detail::base;
  fire(err::internal_too_deep);
}

void leave_n(uint32_t n) {
  if (!detail::top) return;
  detail::top = (static_cast<uint32_t>(detail::top - detail::base) < n) ? detail::base : detail::top - n;
}

void clear() { detail::top = detail::base; }

void relocate() {
  if (detail::base) collector::relocate_pointers(detail::base, detail::top);
}

uint32_t depth() { return detail::base ? static_cast<uint32_t>(detail::top - detail::base) : 0; }

bool holds_value(const Cell* value) { return holds(reference_of(value)); }

}  // namespace vyn::cycle_stack

// The cycle stack: the references (series nodes, object contexts) that the
// recursive walkers (mold, form, compare, copy, bind, ownership) are inside
// of, so that a value containing itself is noticed instead of walked forever.
#include "runtime/cycle_stack.h"

#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/heap.h"

namespace vyn::cycle_stack {

namespace {

constexpr uint32_t SLOTS = 1000;

Node* g_base = nullptr;
Node* g_top = nullptr;
Node* g_end = nullptr;

// The slots come from the tracked heap the first time a walker enters; the
// relocator keeps them valid when a collection renumbers nodes.
void ensure() {
  if (g_base) return;
  g_base = static_cast<Node*>(heap::allocate(SLOTS * sizeof(Node)));
  g_top = g_base;
  g_end = g_base + SLOTS;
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

void enter(Node ref) {
  ensure();
  *g_top++ = ref;
  if (g_top == g_end) {
    g_top = g_base;
    fire(err::internal_too_deep);
  }
}

void leave() {
  if (g_top && g_top > g_base) g_top--;
}

void leave_n(uint32_t n) {
  if (!g_top) return;
  g_top = (static_cast<uint32_t>(g_top - g_base) < n) ? g_base : g_top - n;
}

void clear() { g_top = g_base; }

bool holds(Node ref) {
  for (Node* p = g_base; p && p < g_top; p++)
    if (*p == ref) return true;
  return false;
}

void relocate() {
  if (g_base) collector::relocate_pointers(g_base, g_top);
}

uint32_t depth() { return g_base ? static_cast<uint32_t>(g_top - g_base) : 0; }

bool holds_value(const Cell* value) { return holds(reference_of(value)); }

}  // namespace vyn::cycle_stack

#include "datatypes/pair.h"

#include <cstdio>

#include "datatypes/point.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/memory.h"

namespace vyn::pair {

Cell* make_at(Cell* c, int32_t x, int32_t y) {
  c->set_type(T_PAIR);
  c->w1 = 0;
  c->w2 = static_cast<uint32_t>(x);
  c->w3 = static_cast<uint32_t>(y);
  return c;
}

Cell* make_in(Cell* block, int32_t x, int32_t y) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y);
}

Cell* push(int32_t x, int32_t y) {
  Cell* c = stack::push_cell();
  c->header = T_PAIR;
  return make_at(c, x, y);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%dx%d", x_of(value), y_of(value));
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  return part - n;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (b->is(T_POINT2D)) {
    Cell p = *a;
    point2D::make_at(&p, static_cast<float>(x_of(a)), static_cast<float>(y_of(a)));
    return point2D::compare(&p, b, op);
  }
  if (!b->is(T_PAIR)) return -2;
  int32_t ax = x_of(a), bx = x_of(b);
  if (ax != bx) return ax < bx ? -1 : 1;
  int32_t ay = y_of(a), by = y_of(b);
  return ay == by ? 0 : (ay < by ? -1 : 1);
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_PAIR, 0, "pair!", s);
}

}  // namespace vyn::pair

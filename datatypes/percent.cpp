/*
 * Stores a fraction as a float64 in a cell and writes it as text multiplied by 100, leaving
 * arithmetic, comparison and conversion to the float! actions it inherits. Cells come from the
 * stack or a block's tail, have their header reset, and are then filled by the two make_at
 * functions. Mold and form give the same text.
 */
#include "datatypes/percent.h"

#include <string>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"

namespace vyn::percent {

// The flag bits are kept (a loaded value keeps its new-line mark).
Cell* make_at(Cell* c, uint32_t high, uint32_t low) {
  *c = Cell{(c->header & ~HDR_TYPE_MASK) | T_PERCENT, 0, low, high};
  return c;
}

// Clears the payload first, then stores the double over words 2 and 3.
Cell* make_at_float(Cell* c, double fraction) {
  *c = Cell{(c->header & ~HDR_TYPE_MASK) | T_PERCENT, 0, 0, 0};
  c->set_f(fraction);
  return c;
}

namespace {
// Resets flags as well as type. The make_at functions keep the flag bits they find, so a new cell
// must pass through here first or it could carry stale marks.
Cell* fresh(Cell* c) {
  c->header = T_PERCENT;
  return c;
}
}  // namespace

Cell* push(uint32_t high, uint32_t low) { return make_at(fresh(stack::push_cell()), high, low); }

Cell* push_float(double fraction) { return make_at_float(fresh(stack::push_cell()), fraction); }

Cell* make_in(Cell* block, double fraction) {
  return make_at_float(fresh(memory::alloc_tail_cell(block->node())), fraction);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  std::string text;
  // Scaling happens only for the text: a stored 0.5 is printed from 50.0.
  float_text::print(get(value) * 100.0, float_text::mode_percent, text);
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  // Charges the full text length without cutting the text, so the result may be negative.
  return part - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

void init() {
  // Everything but the text is float!'s (registered before).
  ActionSlots s;
  for (Action a : {A_MAKE, A_RANDOM, A_TO, A_COMPARE, A_ABSOLUTE, A_ADD, A_DIVIDE, A_MULTIPLY,
                   A_NEGATE, A_POWER, A_REMAINDER, A_ROUND, A_SUBTRACT, A_EVEN_Q, A_ODD_Q})
    s.inherit(a);
  s.set(A_FORM, static_cast<FormFn>(form)).set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_PERCENT, T_FLOAT, "percent!", s);
}

}  // namespace vyn::percent

/*
 * Gives ref! its own loading and molding, through the delimited code with T_REF as the type, and
 * takes most other actions from string!.
 */
#include "datatypes/ref.h"

#include "datatypes/delimited.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"

namespace vyn::ref {

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) { return delimited::make_at(c, capacity, unit, T_REF); }

Cell* load(const char* utf8, int32_t size, Cell* dst) { return delimited::load(utf8, size, dst, T_REF); }

Cell* push(const Cell* value) { return stack::push(value); }

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // The prefix is @ and the closing mark is empty. Of the options only the part budget has an
  // effect here.
  return delimited::write(value, buffer, "@", "", part);
}

// Goes straight to string!, so the @ that mold adds is not added here.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { return string::form(value, buffer, arg, part); }

// No append, put or path: a ref! names something and is not built up.
void init() {
  ActionSlots s;
  for (Action a : {A_MAKE, A_REFLECT, A_TO, A_COMPARE, A_AT, A_BACK, A_CHANGE, A_CLEAR, A_COPY, A_FIND, A_HEAD,
                   A_HEAD_Q, A_INDEX_Q, A_INSERT, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE,
                   A_REVERSE, A_SELECT, A_SKIP, A_SWAP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY})
    s.inherit(a);
  s.inherit(A_FORM);
  s.set(A_MOLD, static_cast<MoldFn>(mold));
  // T_STRING is the base from which the slots marked above are inherited.
  datatype::register_type(T_REF, T_STRING, "ref!", s);
}

}  // namespace vyn::ref

#include "engine/actions.h"

#include "datatypes/errors.h"
#include "datatypes/word.h"
#include "engine/stack.h"
#include "runtime/collector.h"

namespace vyn::actions {

ActionSlot get_action(uint8_t type, Action a) {
  ActionSlot s = datatype::slot(type, a);
  if (!s) {
    Root call, dt, argw;
    stack::get_call(call);
    make_datatype(dt, type);
    make_none(argw);
    fire(err::script_expect_arg, call, dt, argw);
  }
  return s;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  auto fn = reinterpret_cast<FormFn>(get_action(value->type(), A_FORM));
  return fn(value, buffer, arg, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  auto fn = reinterpret_cast<MoldFn>(get_action(value->type(), A_MOLD));
  return fn(value, buffer, only, all, flat, arg, part, indent);
}

int32_t compare_values(Cell* a, Cell* b, int32_t op) {
  auto fn = reinterpret_cast<CompareFn>(get_action(a->type(), A_COMPARE));
  if (a->type() == T_LOGIC && b->type() == T_LOGIC) return static_cast<int32_t>(a->w1) - static_cast<int32_t>(b->w1);
  return fn(a, b, op);
}

bool compare(Cell* a, Cell* b, int32_t op) {
  auto fn = reinterpret_cast<CompareFn>(get_action(a->type(), A_COMPARE));
  int32_t r = fn(a, b, op);
  if (r == -2) {
    switch (op) {
      case C_EQUAL: case C_STRICT_EQUAL: case C_SAME: case C_WORD_CASE: case C_WORD: case C_FIND:
        return false;
      case C_NOT_EQUAL:
        return true;
      default:
        fire(err::script_invalid_compare, a, b);
    }
  }
  switch (op) {
    case C_NOT_EQUAL: return r != 0;
    case C_LESSER: return r < 0;
    case C_LESSER_EQUAL: return r <= 0;
    case C_GREATER: return r > 0;
    case C_GREATER_EQUAL: return r >= 0;
    default: return r == 0;
  }
}

}  // namespace vyn::actions

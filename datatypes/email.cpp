#include "datatypes/email.h"

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"

namespace vyn::email {

namespace {
inline int32_t budget_minus(int32_t part, int64_t n) {
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}
}  // namespace

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(T_EMAIL);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(T_EMAIL);
  return c;
}

Cell* push(const Cell* value) { return stack::push(value); }

// The stored text unchanged, no escapes.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  string::concatenate(buffer, value, -1, 0, true, string::Concat::append);
  return budget_minus(part, static_cast<int64_t>(string::rs_length(value)) + 0);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return string::form(value, buffer, arg, part);
}

void init() {
  ActionSlots s;
  for (Action a : {A_MAKE, A_REFLECT, A_TO, A_COMPARE, A_AT, A_BACK, A_CHANGE, A_CLEAR, A_COPY, A_FIND, A_HEAD,
                   A_HEAD_Q, A_INDEX_Q, A_INSERT, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE,
                   A_REVERSE, A_SELECT, A_SKIP, A_SWAP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY,
                   A_APPEND, A_PUT})
    s.inherit(a);
  s.inherit(A_FORM);
  s.set(A_MOLD, static_cast<MoldFn>(mold));
  datatype::register_type(T_EMAIL, T_STRING, "email!", s);
}

}  // namespace vyn::email

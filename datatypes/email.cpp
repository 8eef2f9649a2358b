#include "datatypes/email.h"

#include <algorithm>

#include "datatypes/delimited.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace vyn::email {

namespace {

// The characters a `user` or `host` element stands for: before the first
// "@" from the head, or after it (none when the text has no "@").
struct Span {
  int32_t from, count;
};

Span span_of(Cell* email, bool user) {
  int32_t len = string::rs_length(email);
  int32_t at = string::rs_find_char(email, '@');
  if (at < 0) at = len;
  if (user) return {0, at};
  int32_t from = std::min(at + 1, len);
  return {from, len - from};
}

[[noreturn]] void fire_invalid_path(const Cell* path, const Cell* element) {
  Root p, el(*element);
  if (path) p.cell = *path;
  else make_none(p);
  fire(err::script_invalid_path, p, el);
}

}  // namespace

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit) { return delimited::make_at(c, capacity, unit, T_EMAIL); }

Cell* load(const char* utf8, int32_t size, Cell* dst) { return delimited::load(utf8, size, dst, T_EMAIL); }

Cell* push(const Cell* value) { return stack::push(value); }

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return delimited::write(value, buffer, "", "", part);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { return string::form(value, buffer, arg, part); }

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  if (element->is(T_INTEGER))
    return string::eval_path(parent, element, value, path, gparent, p_item, index, case_, get, tail, evt);
  uint32_t s = element->is(T_WORD) ? symbol::resolve(element->w2) : 0;
  bool user = s && s == symbol::resolve(sym::user);
  if (!user && !(s && s == symbol::resolve(sym::host))) fire_invalid_path(path, element);
  // Without an "@" the host would be glued onto the user part and read back
  // empty; the separator comes first so that the new host stays a host.
  if (value && !user && string::rs_find_char(parent, '@') < 0) string::append_char(parent, '@');
  Span part = span_of(parent, user);
  Root src(*parent);
  src->set_head(std::max(src->head(), 0) + part.from);
  if (value) {
    // In place, so every reference to this email! sees the new part.
    string::change(src, value, part.count, false, 1);
    return value;
  }
  Cell* out = string::rs_make_at(stack::push_cell(), static_cast<uint32_t>(part.count));
  string::concatenate(out, src, part.count, 0, false, string::Concat::append);
  return out;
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
  s.set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path));
  datatype::register_type(T_EMAIL, T_STRING, "email!", s);
}

}  // namespace vyn::email

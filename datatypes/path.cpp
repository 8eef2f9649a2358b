// paren! and the path datatypes as values. Their storage and editing are
// block!'s; what differs is how they are made, formed and molded.
#include "datatypes/path.h"

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn {

namespace {

// Pops the entry that walk pushed with cycle_stack::enter when the scope ends, also when an
// exception unwinds through it. An entry left behind would make a later walk of the same path look
// like a cycle. It is declared after the Root in walk, so it runs first, while the path is still
// rooted.
struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

// Counts cells from the start of the storage, not from the cell's head, so loops that compare
// against it must start at the head index.
inline int32_t blen(const Cell* b) { return static_cast<int32_t>(memory::buffer(b->node())->used / sizeof(Cell)); }

// Retags the caller's own cell before the push. Assigning the whole header drops the flag bits,
// where set_type would keep them.
Cell* push_typed(Cell* c, uint8_t type) {
  c->header = type;
  return stack::push(c);
}

// Form (mold false) or mold of the elements with "/" between them.
int32_t walk(Cell* value, Cell* buffer, bool mold, bool only, bool all, bool flat, Cell* arg, int32_t part) {
  // Must come before enter below: once this path is on the cycle stack, the test would find the
  // path itself and write the marker for a value that isn't cyclic.
  if (cycle_stack::emit_marker(value, buffer, &part, mold)) return part;
  // A path writes nothing of its own before its first element: without
  // this check a path nested in paths would descend with the budget spent.
  if (arg && part < 1) return part;
  // Works on a rooted copy of the cell, so the series stays reachable while elements are being
  // written, whatever happens to the cell the caller passed.
  Root p(*value);
  cycle_stack::enter(p->node());
  CycleGuard guard;
  int32_t h = p->head() < 0 ? 0 : p->head();
  // The length is read again on each pass and the cells are fetched anew through the node, so no
  // pointer into the storage is held across the element calls. With the head at 1, a/b/c gives
  // b/c, and the i > h test keeps a slash from leading it.
  for (int32_t i = h; i < blen(p); i++) {
    if (i > h) {
      string::append_char(buffer, '/');
      part--;
    }
    // The element is copied out and rooted before its own action runs, since a pointer into the
    // series would dangle if the storage moved.
    Root v(memory::cells(p->node())[i]);
    part = mold ? actions::mold(v, buffer, only, all, flat, arg, part, 0) : actions::form(v, buffer, arg, part);
    // The budget ends the loop only when arg is given; otherwise part is merely counted down. The
    // test follows a whole element, so the result can be negative: with 2 left, a three-character
    // element that subtracts its length returns -1.
    if (arg && part < 1) break;
  }
  return part;
}

}  // namespace

namespace path {

Cell* push(Cell* c) { return push_typed(c, T_PATH); }

Cell* make_at(Cell* c, int32_t capacity) {
  block::make_at(c, capacity);
  c->set_type(T_PATH);
  return c;
}

// Serves the four path types: the result is built as a path! or a cloned block and takes its final
// type from the type argument at the end. A number gives an empty path of that capacity, a
// block-like value gives a clone, and other types raise an error.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t st = given->type();
  Cell* out;
  if (st == T_INTEGER || st == T_FLOAT || st == T_PERCENT) {
    // Truncated toward zero; anything out of the int32 range is no capacity
    // the memory manager could give anyway.
    int32_t cap;
    if (st == T_INTEGER) {
      cap = given->i2();
    } else {
      double d = given->f();
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. The check has to precede the cast, which is undefined for a double outside
      // the int32 range; 3.9 becomes 3.
      if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire(err::script_out_of_range, given);
      cap = static_cast<int32_t>(d);
    }
    out = make_at(stack::push_cell(), cap);
  } else if (is_any_block(st)) {
    out = block::clone(given, false, false);
  } else {
    fire_bad_make_arg(static_cast<uint8_t>(type), given);
  }
  // Replaces the type left by make_at or clone and clears the flags in one step. The cell already
  // sits on the stack, so nothing needs to be pushed again.
  out->header = static_cast<uint8_t>(type);
  return out;
}

// Converts through block! and retags the result. A map, object or typeset skips block::to and
// becomes the single element of a new path, so converting a map gives a path of length 1 that
// holds the map itself.
Cell* to(Cell* proto, Cell* given, int32_t type) {
  uint8_t st = given->type();
  Cell* out;
  if (st == T_MAP || st == T_OBJECT || st == T_TYPESET) {
    out = block::make_at(stack::push_cell(), 1);
    block::append_cell(out, given);
  } else {
    out = block::to(proto, given, T_BLOCK);
  }
  out->header = static_cast<uint8_t>(type);
  return out;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return walk(value, buffer, false, false, false, false, arg, part);
}

// The indent is dropped here: a path is written on one line, and walk passes 0 to its elements.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return walk(value, buffer, true, only, all, flat, arg, part);
}

Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types) {
  return block::copy(value, target, part, deep, types);
}

void init() {
  // paren! makes, forms, compares, searches and edits as block!.
  ActionSlots p;
  p.set(A_MOLD, static_cast<MoldFn>(paren::mold)).inherit_all();
  // Slots are indexed from 0 while action numbers start at 1, hence the - 1. The null is stored
  // after inherit_all, which would otherwise mark the slot as inherited from block!.
  p.slots[A_TRIM - 1] = nullptr;
  datatype::register_type(T_PAREN, T_BLOCK, "paren!", p);

  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .inherit_all();
  a.slots[A_RANDOM - 1] = a.slots[A_SORT - 1] = a.slots[A_TRIM - 1] = nullptr;
  datatype::register_type(T_PATH, T_BLOCK, "path!", a);

  struct Kind {
    uint8_t id;
    const char* name;
    MoldFn mold;
  };
  const Kind kinds[] = {{T_LIT_PATH, "lit-path!", lit_path::mold},
                        {T_SET_PATH, "set-path!", set_path::mold},
                        {T_GET_PATH, "get-path!", get_path::mold}};
  // These types have path! as parent and differ from it only in mold, so path! has to be
  // registered first. Their make and to are path!'s, which is why those functions take the result
  // type as an argument. The three slots path! removes are cleared here as well, again after
  // inherit_all.
  for (const Kind& k : kinds) {
    ActionSlots s;
    s.set(A_MOLD, k.mold).inherit_all();
    s.slots[A_RANDOM - 1] = s.slots[A_SORT - 1] = s.slots[A_TRIM - 1] = nullptr;
    datatype::register_type(k.id, T_PATH, k.name, s);
  }
}

}  // namespace path

namespace lit_path {
Cell* push(Cell* c) { return push_typed(c, T_LIT_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // The quote is written and charged before the path's own cycle and budget checks, so it appears
  // even if no element follows. Form is inherited from path! and has no mark.
  string::append_char(buffer, '\'');
  return path::mold(value, buffer, only, all, flat, arg, part - 1, indent);
}
}  // namespace lit_path

namespace set_path {
Cell* push(Cell* c) { return push_typed(c, T_SET_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  part = path::mold(value, buffer, only, all, flat, arg, part, indent);
  // The colon is added even when the path used up the budget, so the returned part can fall
  // further below zero: -2 becomes -3.
  string::append_char(buffer, ':');
  return part - 1;
}
}  // namespace set_path

namespace get_path {
Cell* push(Cell* c) { return push_typed(c, T_GET_PATH); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  string::append_char(buffer, ':');
  return path::mold(value, buffer, only, all, flat, arg, part - 1, indent);
}
}  // namespace get_path

namespace paren {
Cell* push(Cell* c) { return push_typed(c, T_PAREN); }
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // Checked before the opening bracket, so a paren met again inside itself gives just the marker,
  // with no brackets around it.
  if (cycle_stack::emit_marker(value, buffer, &part, true)) return part;
  if (!only) {
    string::append_char(buffer, '(');
    part--;
  }
  part = block::mold_each(value, buffer, only, all, flat, arg, part, indent);
  // The closing bracket doesn't depend on the remaining budget; it pairs with the opening one
  // whenever only is false.
  if (!only) {
    string::append_char(buffer, ')');
    part--;
  }
  return part;
}
}  // namespace paren

}  // namespace vyn

#include "engine/path_eval.h"

#include <cstring>

#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/memory.h"
#include "runtime/system.h"

namespace vyn::path {

namespace {

using trace::fire_event;

[[gnu::always_inline]] inline bool is_callable(uint8_t t) {
  return t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE;
}

inline bool is_plain_word(uint8_t t) {
  return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD;
}

// Paths hold cells: no division by a runtime unit on every step.
inline int32_t path_length(const Cell* path) {
  return static_cast<int32_t>(memory::buffer(path->w2)->used / sizeof(Cell));
}

// Where the current value of a walk lives, so that it can be read again
// after a paren step has run code: the code may have replaced the value in
// its series or object, or reassigned the head word.
enum Where : uint8_t {
  W_HEAD,     // the head word's value: looked up again
  W_SERIES,   // a cell of the parent's series, by index
  W_CONTEXT,  // a value slot of the parent object's context, by index
  W_COPY      // nowhere else: the copy held by the walk
};

struct Location {
  Where where;
  uint32_t index;
};

inline bool within(const void* p, const void* lo, const void* hi) {
  auto a = reinterpret_cast<uintptr_t>(p);
  return a >= reinterpret_cast<uintptr_t>(lo) && a < reinterpret_cast<uintptr_t>(hi);
}

// The index of `c` in a buffer of cells, or -1 when it lies outside.
inline int64_t cell_index(const SeriesBuffer* b, const Cell* c) {
  auto* buf = const_cast<SeriesBuffer*>(b);
  if (buf->unit() != sizeof(Cell) || !within(c, buf->cells(), buf->cell_tail())) return -1;
  uintptr_t off = reinterpret_cast<uintptr_t>(c) - reinterpret_cast<uintptr_t>(buf->cells());
  return off % sizeof(Cell) == 0 ? static_cast<int64_t>(off / sizeof(Cell)) : -1;
}

// Where the value `r` that a step selected from `owner` with `element`
// lives. Must run before anything allocates (r is the slot's answer). The
// block step answers copies, so an integer or word element is resolved
// here again to the cell it reads.
Location locate(Cell* owner, Cell* element, const Cell* r, bool case_) {
  uint8_t t = owner->type();
  if (is_any_block(t) || t == T_MAP) {
    SeriesBuffer* b = memory::buffer(owner->w2);
    int64_t i = cell_index(b, r);
    if (i < 0 && t != T_MAP && b->unit() == sizeof(Cell)) {
      if (element->is(T_INTEGER) && element->i2() != 0) {
        int32_t n = element->i2();
        int64_t p = static_cast<int64_t>(owner->head() < 0 ? 0 : owner->head()) + n - (n > 0 ? 1 : 0);
        if (p >= 0 && p < static_cast<int64_t>(b->length())) i = p;
      } else if (element->is(T_WORD) && t != T_HASH) {
        i = cell_index(b, block::find_word(owner, element, case_));
      }
    }
    if (i >= 0) return {W_SERIES, static_cast<uint32_t>(i)};
    return {W_COPY, 0};
  }
  if (t == T_OBJECT || t == T_ERROR || t == T_PORT) {
    const Cell* cc = context::cell_of(owner->w1);
    if (!(cc->header & CTX_ON_STACK) && cc->w2) {
      int64_t i = cell_index(memory::buffer(cc->w2), r);
      if (i >= 0) return {W_CONTEXT, static_cast<uint32_t>(i)};
    }
  }
  return {W_COPY, 0};
}

// The parent of the head's value: the owner of the head word's context
// when that is neither the global context nor an object's.
void first_parent(const Cell* head, Cell* out) {
  make_none(out);
  Node ctx = head->w1;
  if (!ctx || ctx == context::global) return;
  const Cell* owner = context::cell_of(ctx) + 1;
  if (owner->type() != T_OBJECT && owner->type() != T_UNSET) *out = *owner;
}

// The head word's value (the word is in the stable cell `el`) into `cur`.
void head_value(Cell* path, Cell* el, Cell* cur) {
  if (el->type() != T_WORD) fire(err::script_word_first, path);
  *cur = *context::get(el);
}

// After a paren step: the current value read again from where it lives.
void refetch(Cell* path, int32_t h, Location loc, Cell* cur, Cell* parent, Cell* scratch) {
  switch (loc.where) {
    case W_HEAD:
      // The paren may have changed the path itself.
      if (h >= path_length(path)) fire(err::script_empty_path);
      *scratch = memory::cells(path->w2)[h];
      head_value(path, scratch, cur);
      first_parent(scratch, parent);
      return;
    case W_SERIES: {
      SeriesBuffer* b = memory::buffer(parent->w2);
      if (b->unit() == sizeof(Cell) && loc.index < b->length()) *cur = b->cells()[loc.index];
      // A map entry the paren removed reads as none, as the map's step gives.
      if (cur->type() == T_EMPTY) make_none(cur);
      return;
    }
    case W_CONTEXT: {
      const Cell* cc = context::cell_of(parent->w1);
      if (cc->header & CTX_ON_STACK || !cc->w2) return;
      SeriesBuffer* b = memory::buffer(cc->w2);
      if (loc.index < b->length()) *cur = b->cells()[loc.index];
      return;
    }
    case W_COPY:
      return;
  }
}

// Values held inside their cell (a pair's x, a tuple's byte, a point's
// coordinate): a set-path changes the walk's copy, which goes back to where
// the value lives.
inline bool in_cell_q(uint8_t t) { return t == T_PAIR || t == T_TUPLE || t == T_POINT2D || t == T_POINT3D; }

void write_back(Cell* path, int32_t h, Location loc, const Cell* cur, const Cell* parent) {
  switch (loc.where) {
    case W_HEAD: {
      if (h >= path_length(path)) return;
      Cell head = memory::cells(path->w2)[h];
      if (head.type() != T_WORD) return;
      *context::get(&head) = *cur;
      return;
    }
    case W_SERIES: {
      SeriesBuffer* b = memory::buffer(parent->w2);
      if (b->unit() == sizeof(Cell) && loc.index < b->length()) b->cells()[loc.index] = *cur;
      return;
    }
    case W_CONTEXT: {
      const Cell* cc = context::cell_of(parent->w1);
      if (cc->header & CTX_ON_STACK || !cc->w2) return;
      SeriesBuffer* b = memory::buffer(cc->w2);
      if (loc.index < b->length()) b->cells()[loc.index] = *cur;
      return;
    }
    case W_COPY:
      return;
  }
}

// The last step of a set-path of three or more elements tells the
// datatype that the change is a deep one of its owner: a series, or an
// object with handlers that has a field for the previous element.
bool notify_q(const Cell* parent, const Cell* prev) {
  uint8_t t = parent->type();
  if (t == T_BLOCK || t == T_PAREN || t == T_HASH || is_any_path(t)) return true;
  if (t != T_OBJECT || !parent->w3 || !is_plain_word(prev->type())) return false;
  return context::find_word(parent->w1, prev->w2, true) >= 0;
}

// Values whose payload lives in the cell (a time, a pair, a date...): a
// set-path that changes one of their fields changes the walk's own copy.
inline bool in_cell_value(uint8_t t) {
  switch (t) {
    case T_INTEGER: case T_FLOAT: case T_PERCENT: case T_CHAR: case T_PAIR: case T_TUPLE: case T_TIME:
    case T_DATE: case T_MONEY: case T_POINT2D: case T_POINT3D:
      return true;
    default:
      return false;
  }
}

// Stores a value changed by the last step of a set-path back where the walk
// took it from: the head word, or the previous element of the parent (set
// through the parent's own path step, so an object hears of the change).
void store_back(Cell* path, Cell* cur, Cell* parent, Cell* prev, int32_t step, bool case_) {
  if (step == 0) {
    context::set(prev, cur);
    return;
  }
  actions::eval_path(parent, prev, cur, path, nullptr, nullptr, step - 1, case_, false, false, false);
}

// The value of a word (a path's head, a get-word key) as context::get
// reads it, in place (valid until the next allocation), or null when the
// word is not bound to a slot the quick steps below can read.
[[gnu::always_inline]] inline const Cell* head_in_place(const Cell* head) {
  const Cell* v = context::value_slot(head);
  return v ? v : context::self_in_place(head);
}

// The slot of the field named `sym` in an object context, or -1 (out of
// line: the quick path below stays a leaf).
[[gnu::noinline, gnu::cold]] int32_t slot_by_lookup(Node ctx, uint32_t sym) {
  int32_t pos = context::find_word(ctx, sym, true);
  return pos < 0 ? -1 : static_cast<int32_t>(context::word_cell_at(ctx, pos)->w3);
}

// The field slot that the word `el` names in the object context `ctx`, or
// -1: the element's binding, else the key at its slot index (a path run on
// another object made from the same body block finds the same key there),
// else a lookup. The element keeps the binding, as the general walk's
// does. Nothing here allocates.
[[gnu::always_inline]] inline int32_t field_slot(Cell* el, Node ctx, const Cell* cc, uint32_t count) {
  uint32_t slot = el->w3;
  if (el->w1 != ctx) {
    SeriesBuffer* kb = memory::buffer(context::words_of_cell(cc));
    if (slot < kb->used / sizeof(Cell) && kb->cells()[slot].w2 == el->w2) {
      slot = kb->cells()[slot].w3;
    } else {
      int32_t found = slot_by_lookup(ctx, el->w2);
      if (found < 0) return -1;
      slot = static_cast<uint32_t>(found);
    }
    el->w1 = ctx;
    el->w3 = slot;
  }
  return slot < count ? static_cast<int32_t>(slot) : -1;
}

// Delivers the value a quick path found, as the general walk does; into
// `out` instead for a caller that reads it (nothing pushed).
[[gnu::always_inline]] inline void deliver(const Cell& value, bool sub, Cell* out) {
  if (out) *out = value;
  else if (sub) *stack::push_cell() = value;
  else stack::set_result_only(&value);
}

// The character a read of a string by an integer in range gives, as pick
// gives it, delivered; false for anything else.
[[gnu::noinline]] bool string_char(const Cell* s, const Cell* index, bool sub, Cell* out) {
  if (index->type() != T_INTEGER || index->i2() < 1) return false;
  SeriesBuffer* b = memory::buffer(s->node());
  const int64_t p = static_cast<int64_t>(s->head()) + index->i2() - 1;
  if (p < 0 || p >= b->length()) return false;
  Cell c;
  make_char(&c, string::get_char(b->data() + (p << b->shift()), b->unit()));
  deliver(c, sub, out);
  return true;
}

// The common `word/field/...` through objects and `word/index/...` through
// blocks, read or set: `el` is the head word, `v` its value, `last` the
// path's last element. Each value on the way an object (the element a word
// naming one of its fields) or a block (the element an integer in range, a
// get-word holding one or a pure paren computing one: the cell pick and
// poke reach) or, last and read, a string (its character), none with
// handlers or an owner to tell when the path sets.
// None of the general walk's bookkeeping (work cells, re-reads after a
// paren, events) is needed, and nothing here allocates. Answers false for
// anything else (errors, missing fields, indexes out of range, handlers,
// calls included), which the general walk then does from the start; what
// may have changed by then is the elements' bindings, which that walk
// gives them too.
// `set_value`: the value a set-path assigns (null for a read); `quiet`: the
// value is not delivered (the caller holds it already); `out`: the cell a
// value is delivered into instead of the stack.
[[gnu::always_inline]] inline bool quick_steps(Cell* el, Cell* const last, const Cell* v, const Cell* set_value,
                                               bool get, bool sub, bool quiet = false, Cell* out = nullptr) {
  const bool set = set_value != nullptr;
  for (;;) {
    el++;
    Cell* target;
    Cell* key = nullptr;  // the object's key of a field set, marked changed
    if (v->type() == T_OBJECT) {
      if (el->type() != T_WORD || (set && v->w3)) return false;
      Node ctx = v->w1;
      const Cell* cc = context::cell_of(ctx);
      if ((cc->header & (CTX_KIND_MASK | CTX_ON_STACK)) != (static_cast<uint32_t>(CTX_OBJECT) << CTX_KIND_SHIFT))
        return false;
      SeriesBuffer* vb = memory::buffer(cc->w2);
      int32_t slot = field_slot(el, ctx, cc, vb->used / sizeof(Cell));
      if (slot < 0) return false;
      target = vb->cells() + slot;
      // An object's key sits at its slot.
      if (set && el == last) key = memory::cells(context::words_of_cell(cc)) + slot;
    } else if (v->type() == T_BLOCK || v->type() == T_STRING) {
      const Cell* index = el;
      Cell computed;
      if (el->type() == T_GET_WORD) {
        index = head_in_place(el);
      } else if (el->type() == T_PAREN) {
        // A pure index (b/(i + 1)) is computed here; the walk computes any
        // other, and a pure one again, to no effect.
        index = interpreter::pure_block(el, &computed) ? &computed : nullptr;
      }
      if (!index) return false;
      if (v->type() == T_STRING) return el == last && !set && string_char(v, index, sub, out);
      target = actions::block_element(v, index);
      if (!target || (set && el == last && (memory::buffer(v->node())->flags & SB_OWNED))) return false;
    } else {
      return false;
    }
    if (el < last) {
      v = target;
      continue;
    }
    if (set) {
      const Cell value = *set_value;
      if (key) key->header |= HDR_CHANGED;
      *target = value;
      if (!quiet) deliver(value, sub, out);
    } else {
      if (target->type() == T_UNSET || target->type() == T_EMPTY) return false;
      if (!get && is_callable(target->type())) return false;
      deliver(*target, sub, out);
    }
    return true;
  }
}

// The key a map's path element names (`key`, `:word`) into `key`: false
// for a paren or an unset get-word, which the general walk reads (and
// reports).
[[gnu::always_inline]] inline bool map_key_of(const Cell* element, Cell* key) {
  *key = *element;
  const uint8_t kt = key->type();
  if (kt == T_GET_WORD) {
    const Cell* v = head_in_place(key);
    if (!v || v->type() == T_UNSET) return false;
    *key = *v;
    return true;
  }
  return kt != T_PAREN && kt != T_UNSET;
}

// The common `word/key` and `word/:key` of the map `m`, read or set: one
// step of the map's own, none of the walk's bookkeeping. Answers false,
// having changed nothing, when the general walk must run (a paren or an
// unset get-word for the key, a function found).
[[gnu::always_inline]] inline bool map_key(Cell* path, const Cell* m, const Cell* element, bool set, bool get, bool sub,
                               bool case_, Cell* out) {
  Cell key;
  if (!map_key_of(element, &key)) return false;
  Cell* saved = stack::top;
  Cell value;
  if (set) {
    // A write may allocate: the map and the key are held where a collection sees them.
    Root mc(*m), k(key);
    value = *map::eval_path(mc, k, stack::arguments, path, nullptr, nullptr, 0, case_, false, true, false);
  } else {
    // A read allocates nothing, and a missing key's none is pushed nowhere:
    // a pure expression keeps its operands in the cells above the top.
    Cell mc = *m;
    const Cell* found = map::value_of(&mc, &key, case_);
    if (found) value = *found;
    else make_none(&value);
  }
  stack::top = saved;
  if (!set && !get && is_callable(value.type())) return false;
  deliver(value, sub, out);
  return true;
}

// The common paths, without tracing: a word holding an object or a block
// followed by the elements quick_steps takes, or a word holding a map
// followed by one key. Answers false when the general walk must run.
[[gnu::always_inline]] inline bool quick(Cell* path, int32_t h, bool set, bool get, bool sub, bool case_,
                                         Cell* out = nullptr) {
  SeriesBuffer* pb = memory::buffer(path->w2);
  Cell* el = pb->cells() + h;
  Cell* const last = pb->cell_tail() - 1;
  if (el >= last || el->type() != T_WORD) return false;
  const Cell* v = head_in_place(el);
  if (!v) return false;
  if (v->type() != T_MAP) return quick_steps(el, last, v, set ? stack::arguments : nullptr, get, sub, false, out);
  return el + 1 == last && map_key(path, v, last, set, get, sub, case_, out);
}

// The general walk (out of line: the common case above pays for none of
// its frame).
[[gnu::noinline]] int32_t walk(Cell* path, const Cell* block, int32_t pos, int32_t end, bool set, bool get,
                               bool sub, bool case_, int32_t h) {
  Cell* const start = stack::top;
  Cell* const set_value = set ? stack::arguments : nullptr;
  if (h >= path_length(path)) fire(err::script_empty_path);

  // The walk's cells, above the caller's: the current value (delivered
  // from this cell), its parent, the previous element and the element.
  Cell* cur = make_none(stack::push_cell());
  Cell* parent = make_none(stack::push_cell());
  Cell* prev = make_none(stack::push_cell());
  Cell* el = make_none(stack::push_cell());
  Cell* const work = stack::top;

  fire_event(trace::E_ENTER, path, h, nullptr, nullptr);
  *el = memory::cells(path->w2)[h];
  fire_event(trace::E_FETCH, path, h, nullptr, el);
  head_value(path, el, cur);

  if (is_callable(cur->type())) {
    if (set) fire(err::script_invalid_path_set, path);
    if (get) fire(err::script_invalid_path_get, path);
    pos = interpreter::call_with_refinements(cur, block, pos, end, true, path, h + 1, el, 0, false);
    if (exit_pending()) return pos;
    *cur = *(stack::top - 1);
  } else {
    if (cur->type() == T_UNSET) fire(err::script_unset_path, path, el);
    fire_event(trace::E_PUSH, path, h, nullptr, cur);
    first_parent(el, parent);
    *prev = *el;
    Location loc{W_HEAD, 0};

    for (int32_t step = 0;; step++) {
      int32_t i = h + 1 + step;
      if (i >= path_length(path)) break;
      *el = memory::cells(path->w2)[i];
      fire_event(trace::E_FETCH, path, i, nullptr, el);
      bool from_path = false;
      switch (el->type()) {
        case T_GET_WORD: {
          const Cell* v = context::get(el);
          if (v->type() == T_UNSET) fire(err::script_invalid_path, path, el);
          *el = *v;
          break;
        }
        case T_PAREN: {
          interpreter::eval_block(el, false);
          if (exit_pending()) return pos;
          const Cell* v = stack::top - 1;
          if (v->type() == T_UNSET) fire(err::script_invalid_path, path, el);
          *el = *v;
          stack::top = work;
          refetch(path, h, loc, cur, parent, prev);
          break;
        }
        case T_UNSET:
          fire(err::script_invalid_path, path, el);
        default:
          from_path = true;
          break;
      }
      fire_event(trace::E_PUSH, path, i, nullptr, el);

      int32_t len = path_length(path);
      bool last = i + 1 >= len;
      bool notify = set && last && step >= 1 && notify_q(parent, prev);
      Cell* value = set && last ? set_value : nullptr;
      uint32_t bound_ctx = el->w1, bound_index = el->w3;
      // A value held in its cell is told nothing: the owner hears of the
      // change once the value is back in place.
      bool in_cell = value && in_cell_q(cur->type());
      Cell old = *cur;
      Cell* r = actions::eval_path(cur, el, value, path, parent, prev, step, case_, get, last, notify && !in_cell);
      if (exit_pending()) return pos;
      if (in_cell) {
        write_back(path, h, loc, cur, parent);
        if (notify) {
          Cell changed = *cur;
          pair::report_set(parent, prev, &old, &changed, value, pair::coordinate_index(el, 12));
          if (exit_pending()) return pos;
          r = value;
        }
      }
      // Before anything allocates: the answer is only valid until then. The
      // value a set-path's last step changes needs its place too.
      Location next{W_COPY, 0};
      if (!last && i + 1 < path_length(path) &&
          (memory::cells(path->w2)[i + 1].is(T_PAREN) || (set && i + 2 == path_length(path))))
        next = locate(cur, el, r, case_);
      Cell result = *r;
      stack::top = work;
      // The other values held in their cell (times, dates ...) go back through
      // the parent's own path step.
      if (value && !in_cell && in_cell_value(cur->type()) && std::memcmp(&old, cur, sizeof(Cell)) != 0) {
        store_back(path, cur, parent, prev, step, case_);
        if (exit_pending()) return pos;
        stack::top = work;
      }

      // An object binds the element to its context; the path keeps the
      // binding so that its next run skips the lookup.
      if (from_path && is_plain_word(el->type()) && (el->w1 != bound_ctx || el->w3 != bound_index) &&
          i < path_length(path)) {
        Cell* pc = memory::cells(path->w2) + i;
        if (pc->type() == el->type() && pc->w2 == el->w2) {
          pc->w1 = el->w1;
          pc->w3 = el->w3;
        }
      }

      *parent = *cur;
      *prev = *el;
      *cur = result;
      loc = next;

      if (!get && !set && is_callable(cur->type())) {
        // The remaining elements are the refinements of the call.
        pos = interpreter::call_with_refinements(cur, block, pos, end, true, path, i + 1, prev, 0, false);
        if (exit_pending()) return pos;
        *cur = *(stack::top - 1);
        break;
      }
    }
  }

  fire_event(trace::E_EXIT, path, path_length(path), nullptr, cur);
  if (sub) {
    stack::top = start + 1;  // the value is in the walk's first cell
  } else {
    stack::top = start;
    stack::set_result_only(cur);
  }
  return pos;
}

}  // namespace

int32_t eval_path(Cell* path, const Cell* block, int32_t pos, int32_t end, bool set, bool get, bool sub,
                  bool case_, Cell* record) {
  (void)record;  // no caller keeps the location of a paren step
  int32_t h = path->head() < 0 ? 0 : path->head();
  if (!trace::tracing && quick(path, h, set, get, sub, case_)) return pos;
  return walk(path, block, pos, end, set, get, sub, case_, h);
}

bool read_quick(Cell* path, bool get) {
  return !trace::tracing && quick(path, path->head() < 0 ? 0 : path->head(), false, get, true, false);
}

bool read_into(Cell* path, Cell* out) {
  return !trace::tracing && quick(path, path->head() < 0 ? 0 : path->head(), false, false, true, false, out);
}

int32_t set_field_quick(Cell* path, const Cell* value) {
  if (trace::tracing) return 0;
  SeriesBuffer* pb = memory::buffer(path->w2);
  Cell* el = pb->cells() + (path->head() < 0 ? 0 : path->head());
  Cell* const last = pb->cell_tail() - 1;
  if (el >= last || el->type() != T_WORD) return 0;
  const Cell* v = head_in_place(el);
  if (!v) return 0;
  if (v->type() != T_MAP) return quick_steps(el, last, v, value, false, false, true) ? 1 : 0;
  // A map and one key after it, as map_key reads the key; the write itself
  // where it raises nothing.
  Cell key;
  if (el + 1 != last || value->type() == T_UNSET || !map_key_of(last, &key)) return 0;
  Cell m = *v;
  return map::set_in_place(&m, &key, value);
}

const Cell* method_of(Cell* path, int32_t* at, const Cell* head) {
  SeriesBuffer* pb = memory::buffer(path->w2);
  Cell* const first = pb->cells();
  Cell* el = first + (path->head() < 0 ? 0 : path->head());
  Cell* const last = pb->cell_tail() - 1;
  if (el >= last || el->type() != T_WORD) return nullptr;
  const Cell* v = head ? head : head_in_place(el);
  while (v && v->type() == T_OBJECT && el < last) {
    el++;
    if (el->type() != T_WORD) return nullptr;
    const Node ctx = v->w1;
    const Cell* cc = context::cell_of(ctx);
    // An object's fields, or the global context's words (system/words/...).
    const uint32_t kind = cc->header & (CTX_KIND_MASK | CTX_ON_STACK);
    if (kind != (static_cast<uint32_t>(CTX_OBJECT) << CTX_KIND_SHIFT) &&
        kind != (static_cast<uint32_t>(CTX_GLOBAL) << CTX_KIND_SHIFT))
      return nullptr;
    SeriesBuffer* vb = memory::buffer(cc->w2);
    const int32_t slot = field_slot(el, ctx, cc, vb->used / sizeof(Cell));
    if (slot < 0) return nullptr;
    v = vb->cells() + slot;
    if (v->type() == T_NATIVE || v->type() == T_ACTION || v->type() == T_FUNCTION) {
      *at = static_cast<int32_t>(el - first);
      return v;
    }
  }
  return nullptr;
}

}  // namespace vyn::path

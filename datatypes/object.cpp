// object!: fields, change handlers, construction, copying and the object
// actions.
#include "datatypes/object.h"

#include <algorithm>
#include <cstring>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/function.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "datatypes/dispatch.h"
#include "datatypes/eval_hooks.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"

namespace vyn {

namespace object {

namespace {

int32_t g_class_counter = FIRST_CLASS_ID_BASE;

Cell g_none{T_NONE, 0, 0, 0};    // answered by lookups that find nothing
Cell g_unset{T_UNSET, 0, 0, 0};  // a get-path's missing last field

struct CycleGuard {
  uint32_t n;
  ~CycleGuard() { cycle_stack::leave_n(n); }
};

inline bool is_object_type(uint8_t t) { return t == T_OBJECT || t == T_ERROR || t == T_PORT; }
inline bool same_symbol(uint32_t a, uint32_t b) { return symbol::resolve(a) == symbol::resolve(b); }

inline Node values_node(Node ctx) { return context::cell_of(ctx)->w2; }
inline Cell* values_of(Node ctx) { return memory::cells(values_node(ctx)); }
inline uint32_t values_length(Node ctx) { return memory::buffer(values_node(ctx))->length(); }

// Value i of an object context, or null past the values' tail. Valid until
// the next allocation.
inline Cell* value_at(Node ctx, uint32_t i) { return i < values_length(ctx) ? values_of(ctx) + i : nullptr; }

// A copy of value i (unset when the slot is missing or empty).
void read_value(Node ctx, uint32_t i, Cell* out) {
  Cell* v = value_at(ctx, i);
  if (!v || v->type() == T_EMPTY) make_unset(out);
  else *out = *v;
}

// Key word i as a plain word! bound to its context.
void word_at(Node ctx, uint32_t i, Cell* out) {
  *out = *context::word_cell_at(ctx, static_cast<int32_t>(i));
  out->header = T_WORD;
}

bool is_handler_symbol(uint32_t sym) {
  return same_symbol(sym, sym::on_change) || same_symbol(sym, sym::on_deep_change);
}

// The series copied when an object is duplicated deeply.
bool copied_deep(uint8_t t) {
  switch (t) {
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
      return true;
    default:
      return false;
  }
}

// The series a prototype's fields hand over as private copies.
bool copied_from_prototype(uint8_t t) {
  return is_any_block(t) || is_any_string(t) || t == T_BINARY || t == T_VECTOR || t == T_IMAGE;
}

// A deep copy of `value` through the copy action, into `out` (stable).
void deep_copy(Cell* value, Cell* out) {
  Cell* mark = stack::top;
  Cell* r = actions::copy(value, nullptr, true, nullptr);
  Cell c = *r;
  stack::top = mark;
  c.header = (c.header & ~HDR_NEW_LINE) | (value->header & HDR_NEW_LINE);
  *out = c;
}

// Events record halves.
inline int32_t event_index(Node events, int32_t slot) {
  return static_cast<int32_t>(memory::cells(events)[slot].w2) >> 16;
}
inline uint32_t event_x(int32_t index, int32_t count) {
  return (static_cast<uint32_t>(index) << 16) | (static_cast<uint32_t>(count) & 0xFFFF);
}

// The handler's local slot count, recomputed when the handler's spec is not
// the one the record was made for.
int32_t handler_locals(Node events, int32_t slot, const Cell* fn) {
  Cell* c = memory::cells(events) + slot;
  const Node args = function::arguments_of(fn);
  if (c->w3 != args) {
    int32_t count = function::count_locals(args, 0, false);
    c = memory::cells(events) + slot;
    c->w2 = event_x(static_cast<int32_t>(c->w2) >> 16, count);
    c->w3 = args;
  }
  return static_cast<int32_t>(memory::cells(events)[slot].w2 & 0xFFFF);
}

// Runs a handler whose frame (opened with open_function_frame) holds its
// pushed arguments: adds the locals, and pads the frame to the handler's
// context size, so a handler whose spec does not fit the call never reads
// past its frame.
void run_handler(Cell* fn, int32_t locals, Node obj_ctx, const Cell* name, uint32_t kind) {
  if (locals > 0) function::init_locals(locals);
  uint32_t need = context::word_count(fn->w1);
  while (static_cast<uint32_t>(stack::top - stack::arguments) < need) make_none(stack::push_cell());
  eval_hooks::call_function(fn, obj_ctx, name, kind);
  if (exit_pending()) return;
  stack::close_frame();
}

// Raises invalid-path or unset-path with the path (none when absent) and the element.
[[noreturn]] void fire_path(uint16_t code, const Cell* path, const Cell* element) {
  Root p, el(*element);
  if (path) p.cell = *path; else make_none(p);
  fire(code, p, el);
}

[[noreturn]] void fire_with_type(uint16_t code, const Cell* value) {
  Root dt;
  make_datatype(dt, value->type());
  fire(code, dt);
}

// Re-makes the function! held in field i of an object context.
void rebind_field(Node ctx_in, uint32_t i) {
  NodeRoot ctx(ctx_in);
  Root fn(*value_at(ctx, i));
  rebind_function(fn, ctx);
  Cell* slot = value_at(ctx, i);
  if (slot) *slot = fn.cell;
}

int32_t append_text(Cell* buffer, const char* text, int32_t budget) {
  string::append_cstring(buffer, text);
  return budget - static_cast<int32_t>(std::strlen(text));
}

int32_t append_spaces(Cell* buffer, int32_t n, int32_t budget) {
  for (int32_t i = 0; i < n; i++) string::append_char(buffer, ' ');
  return budget - n;
}

// The set-words of a block: the fields a new object starts with.
uint32_t count_set_words(const Cell* block) {
  SeriesBuffer* b = memory::buffer(block->node());
  const Cell* c = b->cells();
  uint32_t n = 0;
  for (uint32_t i = block->head() < 0 ? 0 : static_cast<uint32_t>(block->head()), len = b->used / sizeof(Cell); i < len;
       i++)
    n += c[i].is(T_SET_WORD);
  return n;
}

// The set-words of a body block naming no key of a small context by their
// exact symbol: the keys making from a prototype is likely to add (a case
// variant or a repeat counts as one more).
uint32_t new_set_words(Node ctx, const Cell* body) {
  const Cell* cc = context::cell_of(ctx);
  if (!(cc->header & CTX_SMALL)) return 0;
  SeriesBuffer* kb = memory::buffer(cc->w1);
  const Cell* k = kb->cells();
  const uint32_t n = kb->used / sizeof(Cell);
  SeriesBuffer* b = memory::buffer(body->node());
  const Cell* c = b->cells();
  uint32_t count = 0;
  for (uint32_t i = body->head() < 0 ? 0 : static_cast<uint32_t>(body->head()), len = b->used / sizeof(Cell); i < len;
       i++) {
    if (!c[i].is(T_SET_WORD)) continue;
    uint32_t j = 0;
    while (j < n && k[j].w2 != c[i].w2) j++;
    count += j == n;
  }
  return count;
}

inline bool literal_q(uint8_t t) { return t != T_EMPTY && evaluates_to_itself(t); }

// A word's value that evaluating the word gives as it stands: no call, no
// error.
inline bool plain_value_q(uint8_t t) {
  return t != T_UNSET && t != T_EMPTY && t != T_OP && t != T_NATIVE && t != T_ACTION && t != T_FUNCTION &&
         t != T_ROUTINE;
}

// The leading fields of a bound body block whose values are literals or
// words holding plain values (`a: 1 b: "x" c: n`, each followed by the next
// set-word or the end, so no infix operator can take it) are set in place,
// in order, as evaluating them would: the object has no handlers to tell
// yet, and the changed marks and new-line flags are cleared after the body
// ran anyway. Answers the position where evaluation must take over (the
// body's length when nothing is left).
int32_t set_literal_fields(const Cell* body, Node ctx) {
  int32_t i = body->head() < 0 ? 0 : body->head();
  if (eval_hooks::tracing && *eval_hooks::tracing) return i;  // every step is reported
  if (context::cell_of(ctx)[1].w3) return i;
  // Nothing below allocates: the buffers stay put.
  SeriesBuffer* b = memory::buffer(body->node());
  const Cell* c = b->cells();
  const int32_t len = static_cast<int32_t>(b->used / sizeof(Cell));
  SeriesBuffer* vb = memory::buffer(values_node(ctx));
  const uint32_t count = vb->used / sizeof(Cell);
  while (i < len) {
    int32_t j = i;
    while (j < len && c[j].is(T_SET_WORD)) j++;
    if (j == i || j >= len || (j + 1 < len && !c[j + 1].is(T_SET_WORD))) break;
    const Cell* v = c + j;
    if (!literal_q(v->type())) {
      // A word's value is read where it is now: an earlier field set here
      // reads as the evaluator would find it.
      if (!v->is(T_WORD)) break;
      v = context::value_slot(v);
      if (!v || !plain_value_q(v->type())) break;
    }
    for (int32_t k = i; k < j; k++)
      if (c[k].w1 != ctx || c[k].w3 >= count) return i;
    Cell value = *v;
    value.header &= ~HDR_NEW_LINE;
    for (int32_t k = i; k < j; k++) vb->cells()[c[k].w3] = value;
    i = j + 1;
  }
  return i;
}

int32_t mold_value(Cell* v, Cell* buffer, bool all, bool flat, Cell* arg, int32_t budget, int32_t level) {
  if (!datatype::slot(v->type(), A_MOLD)) return append_text(buffer, datatype::name_of(v->type()), budget);
  return actions::mold(v, buffer, false, all, flat, arg, budget, level);
}

}  // namespace

int32_t next_class_id() { return ++g_class_counter; }

// ---------------------------------------------------------------------------
// Field routines

Cell* get_field(Cell* obj, const Cell* word) {
  int32_t pos = context::find_field(obj, word);
  if (pos >= 0) {
    int32_t slot = static_cast<int32_t>(context::word_cell_at(obj->w1, pos)->w3);
    if (Cell* v = value_at(obj->w1, static_cast<uint32_t>(slot))) return v;
  }
  g_none = Cell{T_NONE, 0, 0, 0};
  return &g_none;
}

Cell* get_values(Cell* obj) { return values_of(obj->w1); }

void clear_new_lines(Node buffer) {
  SeriesBuffer* b = memory::buffer(buffer);
  for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++) c->header &= ~HDR_NEW_LINE;
}

void clear_changed(Node ctx) {
  SeriesBuffer* b = context::words_buffer(ctx);
  for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++) c->header &= ~HDR_CHANGED;
}

bool word_of_class_q(const Cell* word, int32_t class_id) {
  Node ctx = word->w1;
  int32_t i = static_cast<int32_t>(word->w3);
  if (!ctx || i < 0) return false;
  Cell* cc = context::cell_of(ctx);
  const Cell* v;
  if (cc->header & CTX_ON_STACK) {
    if (!cc->w2) return false;
    v = stack::at(cc->w2 - 1 + static_cast<uint32_t>(i));
  } else {
    if (static_cast<uint32_t>(i) >= memory::buffer(cc->w2)->length()) return false;
    v = memory::cells(cc->w2) + i;
  }
  return v->is(T_OBJECT) && static_cast<int32_t>(v->w2) == class_id;
}

bool slot_of_class_q(Node ctx, int32_t i, int32_t class_id) {
  if (i < 0) return false;
  const Cell* v = value_at(ctx, static_cast<uint32_t>(i));
  return v && v->is(T_OBJECT) && static_cast<int32_t>(v->w2) == class_id;
}

void set_many(Cell* obj_in, Cell* value_in, bool any, bool only, bool some) {
  Root obj(*obj_in), val(*value_in);
  const uint32_t n = context::word_count(obj->w1);
  const bool per_field = !only && (val->is(T_BLOCK) || val->is(T_OBJECT));

  // The value field i receives; false when the field is left alone.
  auto source = [&](uint32_t i, Cell* out) -> bool {
    if (val->is(T_BLOCK)) {
      int32_t at = (val->head() < 0 ? 0 : val->head()) + static_cast<int32_t>(i);
      if (at < static_cast<int32_t>(memory::buffer(val->node())->length())) *out = memory::cells(val->node())[at];
      else make_none(out);
      out->header &= ~HDR_NEW_LINE;
      return true;
    }
    uint32_t sym = context::word_cell_at(obj->w1, static_cast<int32_t>(i))->w2;
    int32_t pos = context::find_word(val->w1, sym, true);
    if (pos < 0) return false;
    read_value(val->w1, context::word_cell_at(val->w1, pos)->w3, out);
    return true;
  };

  // Nothing is written when a value is missing.
  if (per_field && !some && !any) {
    int32_t avail = val->is(T_BLOCK) ? block::rs_length(val) : static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n && static_cast<int32_t>(i) < avail; i++) {
      Root v;
      if (source(i, v) && v->is(T_UNSET)) {
        Root w;
        word_at(obj->w1, i, w);
        fire(err::script_need_value, w);
      }
    }
  }

  for (uint32_t i = 0; i < n; i++) {
    Root v;
    if (per_field) {
      if (!source(i, v)) continue;
      if (some && v->is(T_NONE)) continue;
    } else {
      v.cell = val.cell;
    }
    Root w;
    word_at(obj->w1, i, w);
    context::word_cell_at(obj->w1, static_cast<int32_t>(i))->header |= HDR_CHANGED;
    bool events = obj->w3 != 0;
    if (events && is_handler_symbol(w->w2)) continue;
    Cell* slot = value_at(obj->w1, i);
    if (!slot) continue;
    Root old(*slot);
    *slot = v.cell;
    if (events) {
      fire_on_change(obj, w, old, v);
      if (exit_pending()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Events

Node make_events(Node spec1, Node spec2, int32_t index1, int32_t count1, int32_t index2, int32_t count2) {
  Node n = memory::make_cells(2);
  SeriesBuffer* b = memory::buffer(n);
  b->set_length(2);
  b->cells()[0] = Cell{T_PAIR, 0, event_x(index1, count1), spec1};
  b->cells()[1] = Cell{T_PAIR, 0, event_x(index2, count2), spec2};
  return n;
}

namespace {

// Whether the context may hold a handler field. A small key block is
// scanned (cheaper than the two lookups that miss for nearly every object);
// a larger one answers true and the lookups decide.
bool may_hold_handlers(Node ctx) {
  const Cell* cc = context::cell_of(ctx);
  // Only a small context's keys are scanned: its key block is its w1.
  if (!(cc->header & CTX_SMALL)) return true;
  SeriesBuffer* keys = memory::buffer(cc->w1);
  uint32_t n = keys->used / sizeof(Cell);
  if (n > 8) return true;
  // The handler symbols' canonical ids, once they exist (ids never change).
  static uint32_t a = 0, b = 0;
  if (!a || !b) {
    if (!sym::on_change || !sym::on_deep_change) return true;
    a = symbol::resolve(sym::on_change);
    b = symbol::resolve(sym::on_deep_change);
  }
  const Cell* k = keys->cells();
  // Canonical keys compare as they stand.
  if (context::cell_of(ctx)->header & CTX_CANON_KEYS) {
    for (uint32_t i = 0; i < n; i++)
      if (k[i].w2 == a || k[i].w2 == b) return true;
    return false;
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t s = symbol::resolve(k[i].w2);  // allocates nothing
    if (s == a || s == b) return true;
  }
  return false;
}

}  // namespace

Node find_events(Node ctx_in) {
  if (!may_hold_handlers(ctx_in)) return 0;
  NodeRoot ctx(ctx_in);
  int32_t index[2] = {context::find_word(ctx, sym::on_change, true),
                      context::find_word(ctx, sym::on_deep_change, true)};
  if (index[0] < 0 && index[1] < 0) return 0;
  int32_t count[2] = {0, 0};
  Node spec[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    if (index[k] < 0) continue;
    index[k] = static_cast<int32_t>(context::word_cell_at(ctx, index[k])->w3);
    Root v;
    read_value(ctx, static_cast<uint32_t>(index[k]), v);
    if (!v->is(T_FUNCTION) && !v->is(T_ROUTINE)) {
      Root w, dt;
      word_at(ctx, static_cast<uint32_t>(index[k]), w);
      make_datatype(dt, v->type());
      fire(err::script_bad_field_set, w, dt);
    }
    count[k] = function::count_locals(v->w2, 0, false);
    spec[k] = v->w2;
  }
  return make_events(spec[0], spec[1], index[0], count[0], index[1], count[1]);
}

bool has_on_deep_q(const Cell* obj) { return obj->w3 && event_index(obj->w3, EV_ON_DEEP_CHANGE) != -1; }

void fire_on_change(Cell* obj_in, Cell* word_in, Cell* old_in, Cell* new_in) {
  // Callers test for a record, but a change reported for an object without
  // one has nothing to call.
  if (!is_object_type(obj_in->type()) || !obj_in->w3) return;
  Node events = obj_in->w3;
  int32_t index = event_index(events, EV_ON_CHANGE);
  if (index < 0) return;
  Root obj(*obj_in), word(*word_in), old_value(*old_in), new_value(*new_in), fn;
  read_value(obj->w1, static_cast<uint32_t>(index), fn);
  if (!fn->is(T_FUNCTION)) fire(err::script_invalid_obj_evt, fn);
  int32_t locals = handler_locals(obj->w3, EV_ON_CHANGE, fn);
  word->header = T_WORD;
  if (word->w1 != obj->w1) context::bind_word(obj->w1, word);

  stack::open_function_frame(&words::on_change, fn->w1);
  stack::push(word);
  stack::push(old_value);
  stack::push(new_value);
  run_handler(fn, locals, obj->w1, &words::on_change, eval_hooks::CB_CHANGE);
}

void fire_on_deep_change(Cell* owner_in, Cell* word_in, Cell* target_in, Cell* action_in, Cell* new_in,
                         int32_t index, int32_t part) {
  if (!is_object_type(owner_in->type()) || !owner_in->w3) fire(err::script_invalid_obj_evt, owner_in);
  int32_t field = event_index(owner_in->w3, EV_ON_DEEP_CHANGE);
  if (field < 0) return;
  Root owner(*owner_in), word(*word_in), target(*target_in), action(*action_in), new_value, fn;
  if (new_in) new_value.cell = *new_in; else make_none(new_value);
  read_value(owner->w1, static_cast<uint32_t>(field), fn);
  if (!fn->is(T_FUNCTION)) return;
  int32_t locals = handler_locals(owner->w3, EV_ON_DEEP_CHANGE, fn);

  stack::open_function_frame(&words::on_deep_change, fn->w1);
  stack::push(owner);
  stack::push(word);
  stack::push(target);
  stack::push(action);
  stack::push(new_value);
  make_integer(stack::push_cell(), index);
  make_integer(stack::push_cell(), part);
  run_handler(fn, locals, owner->w1, &words::on_deep_change, eval_hooks::CB_DEEP_CHANGE);
}

void fire_on_set(Cell* obj, Cell* word) {
  Root old_value(*(stack::top - 1)), new_value(*(stack::top - 2));
  fire_on_change(obj, word, old_value, new_value);
}

void fire_on_set_ctx(Node ctx, Cell* word) {
  Root obj(context::cell_of(ctx)[1]);
  fire_on_set(obj, word);
}

void fire_on_set_word(Cell* holder, Cell* word) {
  Root obj(*context::get(holder));
  fire_on_set(obj, word);
}

// ---------------------------------------------------------------------------
// Construction and copying

Cell* make_at(Cell* c, uint32_t room) {
  Node ctx = context::create(room, false, true, nullptr, CTX_OBJECT);
  *c = Cell{T_OBJECT, ctx, 0, 0};
  context::cell_of(ctx)[1] = *c;
  return c;
}

Cell* push(Node ctx_in, int32_t class_id) {
  NodeRoot ctx(ctx_in);
  uint32_t words = context::word_count(ctx);
  SeriesBuffer* b = memory::buffer(values_node(ctx));
  if (b->length() == 0) {
    b->set_length(std::min(words, b->capacity()));
    while (values_length(ctx) < words) memory::alloc_tail_cell(values_node(ctx));
  }
  Cell* obj = stack::push_cell();
  *obj = Cell{T_OBJECT, ctx, static_cast<uint32_t>(class_id), 0};
  context::cell_of(ctx)[1] = *obj;
  return obj;
}

Node attach_events(Node ctx_in, int32_t on_change_index, int32_t on_change_count, int32_t on_deep_index,
                   int32_t on_deep_count) {
  NodeRoot ctx(ctx_in);
  Cell* obj = stack::top - 1;
  obj->w3 = make_events(0, 0, on_change_index, on_change_count, on_deep_index, on_deep_count);
  if (on_deep_index != -1) ownership::bind_owner(obj, obj, nullptr);
  context::cell_of(ctx)[1] = *obj;
  return obj->w3;
}

Cell* push_with_events(Node ctx, Node events, int32_t class_id) {
  Cell* obj = stack::push_cell();
  *obj = Cell{T_OBJECT, ctx, static_cast<uint32_t>(class_id), events};
  return obj;
}

void attach_owner(Cell* obj, Node ctx_in) {
  // Nearly every object has no handler field: nothing to find or to own.
  if (!may_hold_handlers(ctx_in)) {
    obj->w3 = 0;
    context::cell_of(ctx_in)[1] = *obj;
    return;
  }
  NodeRoot ctx(ctx_in);
  Node events = find_events(ctx);
  obj->w3 = events;
  if (has_on_deep_q(obj)) ownership::bind_owner(obj, obj, nullptr);
  context::cell_of(ctx)[1] = *obj;
}

void rebind_function(Cell* fn, Node obj_ctx_in) {
  NodeRoot obj_ctx(obj_ctx_in);
  Root old_fn(*fn);
  Root body(memory::cells(old_fn->w3)[function::X_BODY]);
  if (!body->is(T_BLOCK)) fire(err::script_bad_func_def, old_fn);
  Root args(Cell{T_BLOCK, 0, function::arguments_of(old_fn), 0});
  Root probe(*old_fn);
  NodeRoot fn_ctx(context::clone(probe, CTX_FUNCTION));
  Cell* mark = stack::top;
  function::push(args, body, fn_ctx, 0, 0, old_fn->header & ~HDR_TYPE_MASK);
  Root made(*(stack::top - 1));
  stack::top = mark;
  // The body copy made by push: its words now refer to the new object,
  // then to the new function's own context.
  Root copy(memory::cells(made->w3)[function::X_BODY]);
  context::bind(copy, obj_ctx, true);
  context::bind(copy, made->w1, false);
  *fn = made.cell;
}

void copy_series_fields(Node proto_in, Node target_in, bool copy_others) {
  uint32_t n = context::word_count(proto_in);
  if (!copy_others) {
    // Most prototypes hold no series: then there is nothing to copy.
    const uint32_t have = std::min(n, values_length(proto_in));
    const Cell* v = values_of(proto_in);
    uint32_t i = 0;
    while (i < have && !copied_from_prototype(v[i].type())) i++;
    if (i == have) return;
  }
  NodeRoot proto(proto_in), target(target_in);
  for (uint32_t i = 0; i < n; i++) {
    const Cell* pv = value_at(proto, i);
    if (!pv || !value_at(target, i)) break;
    // Only series are copied: the rest need no guard unless they are written.
    const bool series = copied_from_prototype(pv->type());
    if (!series && !copy_others) continue;
    Root v(*pv);
    if (series) {
      Root c;
      deep_copy(v, c);
      if (is_any_block(c->type())) context::bind(c, target, true);
      if (Cell* slot = value_at(target, i)) *slot = c.cell;
    } else if (copy_others) {
      *value_at(target, i) = v.cell;
    }
  }
}

bool merge_spec(Node target_in, Node source_in) {
  NodeRoot target(target_in), source(source_in);
  uint32_t before = context::word_count(target);
  uint32_t n = context::word_count(source);
  for (uint32_t i = 0; i < n; i++) {
    Root w, v;
    word_at(source, i, w);
    read_value(source, context::word_cell_at(source, static_cast<int32_t>(i))->w3, v);
    context::set_or_add(target, w, v);
  }
  uint32_t m = context::word_count(target);
  for (uint32_t i = 0; i < m; i++) {
    Cell* slot = value_at(target, i);
    if (!slot) break;
    uint8_t t = slot->type();
    if (copied_from_prototype(t)) {
      Root v(*slot), c;
      deep_copy(v, c);
      if (Cell* s = value_at(target, i)) *s = c.cell;
    } else if (t == T_FUNCTION) {
      rebind_field(target, i);
    }
  }
  return context::word_count(target) > before;
}

namespace {

// duplicate, with room made for `room` more keys. `series_later`: the
// caller copies the series fields itself (copy_series_fields), so a deep
// copy leaves them as they are rather than copy them to be thrown away.
Cell* copy_object(Cell* src_in, Cell* target, bool deep, Cell* types_in, bool new_events, uint32_t room,
                  bool series_later) {
  Root src(*src_in), types;
  bool typed = types_in && (types_in->is(T_DATATYPE) || types_in->is(T_TYPESET));
  if (typed) types.cell = *types_in;
  if (deep && typed && cycle_stack::holds(src->w1)) {
    cycle_stack::clear();
    fire(err::internal_no_cycle);
  }

  // The copy gets its own key block: the keys carry the binding to their
  // context and the changed marks, and words added to one object must not
  // appear in the other.
  Root probe(*src);
  NodeRoot ctx(context::clone(probe, CTX_OBJECT, room));
  *target = Cell{src->type(), ctx, src->w2, new_events ? 0u : src->w3};
  context::cell_of(ctx)[1] = *target;

  uint32_t n = context::word_count(ctx);
  if (n > 0) {
    uint32_t have = std::min(n, values_length(src->w1));
    SeriesBuffer* b = memory::buffer(values_node(ctx));
    std::memcpy(b->cells(), values_of(src->w1), have * sizeof(Cell));
    for (uint32_t i = have; i < n; i++) make_unset(b->cells() + i);
    b->set_length(n);

    if (deep && !typed) {
      for (uint32_t i = 0; i < n; i++) {
        uint8_t t = value_at(ctx, i)->type();
        if (copied_deep(t)) {
          if (series_later) continue;
          Root v(*value_at(ctx, i)), c;
          deep_copy(v, c);
          *value_at(ctx, i) = c.cell;
        } else if (t == T_FUNCTION) {
          rebind_field(ctx, i);
        }
      }
    } else {
      for (uint32_t i = 0; i < n; i++)
        if (value_at(ctx, i)->is(T_FUNCTION)) rebind_field(ctx, i);
      if (typed) {
        uint32_t entered = 0;
        if (deep) {
          cycle_stack::enter(src->w1);
          entered = 1;
        }
        CycleGuard guard{entered};
        Root values(Cell{T_BLOCK, 0, values_node(ctx), 0});
        block::copy_nested(values, 0, static_cast<int32_t>(n), 1, deep, types);
      }
    }
  }
  if (new_events) attach_owner(target, ctx);
  return target;
}

}  // namespace

Cell* duplicate(Cell* src, Cell* target, bool deep, Cell* types, bool new_events) {
  return copy_object(src, target, deep, types, new_events, 0, false);
}

bool construct_fields(Node ctx_in, Cell* spec_in, bool only) {
  NodeRoot ctx(ctx_in);
  Root spec(*spec_in);
  uint32_t before = context::word_count(ctx);
  for (int32_t i = spec->head() < 0 ? 0 : spec->head();; i++) {
    int32_t len = static_cast<int32_t>(memory::buffer(spec->node())->length());
    if (i >= len) break;
    if (!memory::cells(spec->node())[i].is(T_SET_WORD)) continue;
    Root w(memory::cells(spec->node())[i]), v;
    int32_t j = i + 1;
    while (j < len && memory::cells(spec->node())[j].is(T_SET_WORD)) j++;
    if (j < len) v.cell = memory::cells(spec->node())[j];
    else make_none(v);
    if (!only && v->is(T_WORD)) {
      uint32_t s = v->w2;
      if (same_symbol(s, sym::true_) || same_symbol(s, sym::yes) || same_symbol(s, sym::on)) make_logic(v, true);
      else if (same_symbol(s, sym::false_) || same_symbol(s, sym::no) || same_symbol(s, sym::off)) make_logic(v, false);
      else if (same_symbol(s, sym::none)) make_none(v);
    }
    int32_t slot = context::add_word(ctx, w);
    if (Cell* c = value_at(ctx, static_cast<uint32_t>(slot))) *c = v.cell;
  }
  return context::word_count(ctx) > before;
}

Cell* construct(Cell* fields_in, Cell* proto_in, bool only) {
  Root fields(*fields_in), proto;
  bool with = proto_in && is_object_type(proto_in->type());
  if (with) proto.cell = *proto_in;
  Cell* out = make_unset(stack::push_cell());
  // The context has room for the block's fields from the start (four when
  // the block is too short to hold more).
  if (with) {
    copy_object(proto, out, true, nullptr, true, new_set_words(proto->w1, fields), false);
  } else {
    const int32_t cells = block::rs_length(fields);
    make_at(out, cells <= 8 ? 4 : std::max(4u, count_set_words(fields)));
    out->w2 = static_cast<uint32_t>(next_class_id());
    context::cell_of(out->w1)[1] = *out;
  }
  construct_fields(out->w1, fields, only);
  return out;
}

// ---------------------------------------------------------------------------
// Actions

Cell* make(Cell* proto_in, Cell* body_in, int32_t) {
  Root proto(*proto_in), body(*body_in);
  bool from_object = is_object_type(proto->type());
  Cell* out = make_unset(stack::push_cell());
  // A new object from a block takes its keys and its binding in one go.
  bool fresh = !from_object && body->is(T_BLOCK);
  if (from_object) {
    // The copy has room for the body's new keys, and its series fields are
    // copied from the prototype once the body is bound.
    const bool block = body->is(T_BLOCK);
    copy_object(proto, out, true, nullptr, false, block ? new_set_words(proto->w1, body) : 0, block);
  } else if (fresh) {
    Node ctx = context::create_bound(body, true, CTX_OBJECT);
    *out = Cell{T_OBJECT, ctx, 0, 0};
    context::cell_of(ctx)[1] = *out;
  } else {
    make_at(out, 4);
  }

  // A prototype that is no object (the datatype) has no class to hand on.
  if (body->is(T_OBJECT)) {
    bool added = merge_spec(out->w1, body->w1);
    out->w2 = (from_object && !added) ? proto->w2 : static_cast<uint32_t>(next_class_id());
    attach_owner(out, out->w1);
    return out;
  }
  if (!body->is(T_BLOCK)) fire(err::syntax_malconstruct, body);

  bool added = false;
  if (!fresh) {
    added = context::collect_bound(out->w1, body, true);
  }
  if (from_object) copy_series_fields(proto->w1, out->w1, false);
  int32_t rest = set_literal_fields(body, out->w1);
  if (rest < static_cast<int32_t>(memory::buffer(body->node())->length())) {
    // What is left is evaluated from where the literals end, as if the
    // evaluator had come that far.
    body->set_head(rest);
    Cell* mark = stack::top;
    eval_hooks::eval_block(body, false);
    // The frame's result slot now belongs to the exit's target: leave it alone.
    if (exit_pending()) return stack::arguments;
    stack::top = mark;
    fresh = false;
  }
  // New keys carry no changed mark, and the literal fields were set without
  // new-line flags: only what was evaluated or copied has marks to clear.
  if (!fresh) {
    clear_changed(out->w1);
    clear_new_lines(values_node(out->w1));
  }
  out->w2 = (from_object && !added) ? proto->w2 : static_cast<uint32_t>(next_class_id());
  attach_owner(out, out->w1);
  return out;
}

Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types) {
  if (part) fire(err::script_invalid_refine_arg, &refs::part, part);
  return duplicate(value, target, deep, types, true);
}

Cell* reflect(Cell* value, int32_t field) {
  Root obj(*value);
  uint32_t f = symbol::resolve(static_cast<uint32_t>(field));
  auto is = [f](uint32_t s) { return s && f == symbol::resolve(s); };
  uint32_t n = context::word_count(obj->w1);

  if (is(sym::words) || is(sym::values)) {
    Cell* out = stack::push_cell();
    *out = Cell{T_BLOCK, 0, 0, 0};
    bool words = is(sym::words);
    out->w2 = memory::copy_series(words ? context::words_node(obj->w1) : values_node(obj->w1));
    if (words) {
      SeriesBuffer* b = memory::buffer(out->w2);
      for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++) c->header &= ~HDR_CHANGED;
    }
    return out;
  }
  if (is(sym::body)) {
    Cell* out = block::make_at(stack::push_cell(), static_cast<int32_t>(2 * n));
    for (uint32_t i = 0; i < n; i++) {
      Root w, v;
      word_at(obj->w1, i, w);
      w->header = T_SET_WORD | HDR_NEW_LINE;
      read_value(obj->w1, i, v);
      if (v->is(T_WORD)) v->set_type(T_LIT_WORD);
      else if (v->is(T_PATH)) v->set_type(T_LIT_PATH);
      *memory::alloc_tail_cell(out->w2) = w.cell;
      *memory::alloc_tail_cell(out->w2) = v.cell;
    }
    return out;
  }
  if (is(sym::changed)) {
    Cell* out = block::make_at(stack::push_cell(), 4);
    for (uint32_t i = 0; i < n; i++) {
      if (!(context::word_cell_at(obj->w1, static_cast<int32_t>(i))->header & HDR_CHANGED)) continue;
      Root w;
      word_at(obj->w1, i, w);
      *memory::alloc_tail_cell(out->w2) = w.cell;
    }
    return out;
  }
  if (is(sym::class_)) return make_integer(stack::push_cell(), static_cast<int32_t>(obj->w2));
  if (is(sym::owner)) return make_logic(stack::push_cell(), (context::cell_of(obj->w1)->header & CTX_OWNS) != 0);
  if (is(sym::events_q)) return make_logic(stack::push_cell(), obj->w3 != 0);
  fire(err::internal_not_done);
}

int32_t serialize(Cell* obj_in, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t budget,
                  bool indent, int32_t level, bool mold_) {
  Root obj(*obj_in);
  const uint32_t n = context::word_count(obj->w1);
  if (n == 0) return budget;
  auto shown = [&](uint32_t i) {
    return all || !is_handler_symbol(context::word_cell_at(obj->w1, static_cast<int32_t>(i))->w2);
  };
  const char* separator;
  if (flat) {
    separator = " ";
    indent = false;
  } else {
    separator = "\n";
    if (mold_ && !only) budget = append_text(buffer, "\n", budget);
    if (mold_ && only) indent = false;
  }
  // No separator follows the last field written (a hidden handler may come last).
  int32_t last = static_cast<int32_t>(n) - 1;
  while (last >= 0 && !shown(static_cast<uint32_t>(last))) last--;

  cycle_stack::enter(obj->w1);
  CycleGuard guard{1};
  for (uint32_t i = 0; i < n && budget > 0; i++) {
    if (!shown(i)) continue;
    if (indent) budget = append_spaces(buffer, 4 * level, budget);
    Root w, v;
    word_at(obj->w1, i, w);
    budget = actions::mold(w, buffer, false, false, false, arg, budget, 0);
    budget = append_text(buffer, ": ", budget);
    read_value(obj->w1, i, v);
    if (v->is(T_WORD)) budget = append_text(buffer, "'", budget);
    budget = mold_value(v, buffer, all, flat, arg, budget, level);
    if (indent || static_cast<int32_t>(i) != last) budget = append_text(buffer, separator, budget);
  }
  return budget;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  if (cycle_stack::emit_marker(value, buffer, &part, false)) return part;
  return serialize(value, buffer, false, false, false, arg, part, false, 0, false);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  if (cycle_stack::emit_marker(value, buffer, &part, true)) return part;
  Root obj(*value);
  if (!only) part = append_text(buffer, "make object! [", part);
  part = serialize(obj, buffer, only, all, flat, arg, part, true, indent + 1, true);
  // The closing bracket lines up with the field lines' parent; an object
  // without fields stays "make object! []".
  if (!flat && indent >= 1 && context::word_count(obj->w1) > 0) part = append_spaces(buffer, 4 * indent, part);
  if (!only) part = append_text(buffer, "]", part);
  return part;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool get,
                bool tail, bool) {
  uint8_t t = element->type();
  if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD)
    fire_path(err::script_invalid_path, path, element);
  Node ctx = parent->w1;
  // Values are cells: their count without dividing by the buffer's unit.
  // Nothing below allocates before the set branch's roots.
  SeriesBuffer* vb = memory::buffer(values_node(ctx));
  uint32_t count = vb->used / sizeof(Cell);
  uint32_t slot = element->w3;
  // The element keeps the binding: the next run of the same path skips the lookup.
  if (element->w1 != ctx || slot >= count) slot = static_cast<uint32_t>(context::bind_word(ctx, element));
  if (slot < count) {
    if (!value) {
      Cell* v = vb->cells() + slot;
      if (v->type() != T_UNSET && v->type() != T_EMPTY) return v;
    } else if (!parent->w3 && context::kind_of(ctx) == CTX_OBJECT) {
      // No handlers to tell: the field is written in place and marked as
      // changed, as set_in would.
      context::word_cell_at(ctx, static_cast<int32_t>(slot))->header |= HDR_CHANGED;
      vb->cells()[slot] = *value;
      return value;
    } else {
      Root obj(*parent), w, new_value(*value), old_value(values_of(ctx)[slot]);
      if (t == T_WORD) w.cell = *element;
      else word_at(ctx, static_cast<uint32_t>(slot), w);
      w->w1 = obj->w1;
      w->w3 = static_cast<uint32_t>(slot);
      context::set_in(w, new_value, obj->w1, false);
      if (obj->w3) fire_on_change(obj, w, old_value, new_value);
      return value;
    }
  }
  if (get && tail) {
    g_unset = Cell{T_UNSET, 0, 0, 0};
    return &g_unset;
  }
  fire_path(tail ? err::script_invalid_path : err::script_unset_path, path, element);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (b->type() != a->type()) return -2;  // object! and port! share this slot
  if (a->w1 == b->w1) return 0;
  if (op == C_SAME) return -1;
  if (cycle_stack::holds(a->w1)) return cycle_stack::holds(b->w1) ? 0 : -1;
  uint32_t na = context::word_count(a->w1), nb = context::word_count(b->w1);
  if (na != nb) return na > nb ? 1 : -1;
  if (na == 0) return 0;

  Root x(*a), y(*b);
  cycle_stack::enter(x->w1);
  CycleGuard gx{1};
  cycle_stack::enter(y->w1);
  CycleGuard gy{1};
  auto number = [](uint8_t t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; };
  int32_t r = 0;
  for (uint32_t i = 0; i < na && r == 0; i++) {
    if (i >= context::word_count(x->w1) || i >= context::word_count(y->w1)) break;
    uint32_t sa = symbol::resolve(context::word_cell_at(x->w1, static_cast<int32_t>(i))->w2);
    uint32_t sb = symbol::resolve(context::word_cell_at(y->w1, static_cast<int32_t>(i))->w2);
    if (sa != sb) {
      r = sa < sb ? -1 : 1;
      break;
    }
    Root va, vb;
    read_value(x->w1, i, va);
    read_value(y->w1, i, vb);
    uint8_t ta = va->type(), tb = vb->type();
    if (ta != tb && !(is_any_word(ta) && is_any_word(tb)) && !(number(ta) && number(tb))) {
      r = ta < tb ? -1 : 1;
      break;
    }
    if (datatype::slot(ta, A_COMPARE)) {
      r = actions::compare_values(va, vb, op);
    } else {
      // No compare slot for this datatype: equal payloads are equal.
      int c = std::memcmp(&va->w1, &vb->w1, 12);
      r = c == 0 ? 0 : (c < 0 ? -1 : 1);
    }
  }
  return r;
}

Cell* select(Cell* obj, Cell* key, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool) {
  uint8_t t = key->type();
  if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD) fire_with_type(err::script_invalid_type, key);
  return get_field(obj, key);
}

Cell* put(Cell* obj, Cell* key, Cell* value, bool case_) {
  if (!key->is(T_WORD)) fire_with_type(err::script_invalid_key_type, key);
  eval_path(obj, key, value, nullptr, nullptr, nullptr, -1, case_, false, true, false);
  return value;
}

Cell* modify(Cell* obj_in, Cell* field, Cell* value_in, bool) {
  if (!is_any_word(field->type())) return value_in;
  uint32_t f = symbol::resolve(field->w2);
  Root obj(*obj_in), value(*value_in);
  if (f == symbol::resolve(sym::changed)) {
    if (!value->is(T_NONE)) fire(err::script_invalid_arg, value);
    clear_changed(obj->w1);
  } else if (f == symbol::resolve(sym::owner)) {
    ownership::bind_owner(obj, obj, nullptr);
  } else if (f == symbol::resolve(sym::owned)) {
    if (value->is(T_NONE)) {
      ownership::unbind(obj);
    } else if (value->is(T_BLOCK)) {
      int32_t h = value->head() < 0 ? 0 : value->head();
      int32_t len = static_cast<int32_t>(memory::buffer(value->node())->length());
      if (h < len) {
        Root owner(memory::cells(value->node())[h]), word;
        if (h + 1 < len) word.cell = memory::cells(value->node())[h + 1];
        // Only an object can be told about changes.
        if (is_object_type(owner->type()))
          ownership::bind_owner(obj, owner, is_any_word(word->type()) ? word.get() : nullptr);
      }
    }
  }
  return value_in;
}

void init() {
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_REFLECT, static_cast<ReflectFn>(reflect))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_PUT, static_cast<PutFn>(put))
      .set(A_SELECT, static_cast<SelectFn>(select))
      .set(A_MODIFY, static_cast<ModifyFn>(modify));
  datatype::register_type(T_OBJECT, 0, "object!", s);
  context::change_hook = fire_on_change;
  ownership::deep_change_hook = fire_on_deep_change;
}

}  // namespace object

// ---------------------------------------------------------------------------
// Field lookups

namespace context {

int32_t find_field(const Cell* obj, const Cell* word) { return find_word(obj->w1, word->w2, true); }

Cell* get_word(Node ctx, int32_t i) { return word_cell_at(ctx, i); }

Cell* first_word(const Cell* obj) { return word_cell_at(obj->w1, 0); }

Cell* find_slot_word(const Cell* obj, const Cell* slot) {
  Node ctx = obj->w1;
  Cell* base = memory::cells(cell_of(ctx)->w2);
  uint32_t len = memory::buffer(cell_of(ctx)->w2)->length();
  if (slot < base || slot >= base + len) return nullptr;
  int32_t i = static_cast<int32_t>(slot - base);
  return i < static_cast<int32_t>(word_count(ctx)) ? word_cell_at(ctx, i) : nullptr;
}

int32_t length(const Cell* obj) { return static_cast<int32_t>(word_count(obj->w1)); }

}  // namespace context

}  // namespace vyn

#include "engine/compiled.h"

#include <cmath>
#include <cstring>

#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "datatypes/object.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"

namespace vyn {

namespace compiled {

Cell* literal_cells = nullptr;

namespace {

Node g_literals = 0;

// The store, made on first use: a fixed buffer (never moved by the
// collector) that the root block refers to, so its values are marked.
SeriesBuffer* literal_buffer() {
  if (!g_literals) {
    g_literals = memory::make_fixed_series(LITERAL_ROOM, sizeof(Cell));
    collector::register_global(&g_literals);
    root_block::append_series(T_BLOCK, g_literals);
    literal_cells = memory::cells(g_literals);
  }
  return memory::buffer(g_literals);
}

[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
  Root r1(a1 ? *a1 : Cell{T_UNSET, 0, 0, 0});
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  Root r3(a3 ? *a3 : Cell{T_UNSET, 0, 0, 0});
  fire(code, a1 ? r1.get() : nullptr, a2 ? r2.get() : nullptr, a3 ? r3.get() : nullptr);
}

[[noreturn]] void fire_expect_arg(int32_t position, uint8_t type) {
  // Both lookups start from the same frame: the where marker is read once.
  stack::Frame* where = stack::where;
  Root name, word, dt;
  stack::get_call(name);
  stack::where = where;
  error::argument_word(position, word);
  make_datatype(dt, type);
  fire(err::script_expect_arg, name, dt, word);
}

// Word i of a context's key block, for errors (i is in range).
[[noreturn]] void fire_with_word(uint16_t code, Node ctx, int32_t i) {
  Root w(*context::word_cell_at(ctx, i));
  fire(code, w);
}

void check_index(Node ctx, int32_t i) {
  if (i < 0 || static_cast<uint32_t>(i) >= context::word_count(ctx)) {
    Root n;
    make_integer(n, i);
    fire(err::script_invalid_arg, n);
  }
}

// Slot i of a context: the frame cell of a running function context, else
// the value cell of word i's slot. Valid until the next allocation.
Cell* slot_at(Node ctx, int32_t i) {
  check_index(ctx, i);
  Cell* cc = context::cell_of(ctx);
  if (cc->header & CTX_ON_STACK) {
    if (!cc->w2) fire_with_word(err::script_not_defined, ctx, i);
    return stack::at(cc->w2 - 1 + static_cast<uint32_t>(i));
  }
  uint32_t slot = context::word_cell_at(ctx, i)->w3;
  SeriesBuffer* b = memory::buffer(cc->w2);
  // A global word entered without a value slot has nowhere to be written.
  if (slot >= b->length()) fire_with_word(err::script_not_defined, ctx, i);
  return b->cells() + slot;
}

inline Cell* last_value() { return stack::last_cell(); }

}  // namespace

int32_t add_literal(const Cell* value) {
  Cell v = *value;  // read before the store is made (which allocates)
  Root keep(v);
  SeriesBuffer* b = literal_buffer();
  if (b->used + sizeof(Cell) > b->size) fire(err::internal_limit_hit);
  int32_t index = static_cast<int32_t>(b->used / sizeof(Cell));
  literal_cells[index] = keep.cell;
  b->used += sizeof(Cell);
  return index;
}

int32_t load_literals(const char* text) {
  literal_buffer();
  Root values;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), values);
  int32_t first = literal_count();
  int32_t n = static_cast<int32_t>(memory::buffer(values->node())->length());
  SeriesBuffer* b = memory::buffer(g_literals);
  if (b->used + static_cast<uint32_t>(n) * sizeof(Cell) > b->size) fire(err::internal_limit_hit);
  // Nothing below allocates: the scanned cells are copied straight in.
  std::memcpy(literal_cells + first, memory::cells(values->node()), static_cast<size_t>(n) * sizeof(Cell));
  b->used += static_cast<uint32_t>(n) * sizeof(Cell);
  return first;
}

int32_t literal_count() { return g_literals ? static_cast<int32_t>(memory::buffer(g_literals)->used / sizeof(Cell)) : 0; }

// ---------------------------------------------------------------------------
// Argument checks

Cell* check_arg(const Cell* ts, int32_t position, Cell* value) {
  if (!typeset::has(ts, value->type())) fire_expect_arg(position, value->type());
  return value;
}

void check_arg_at(int32_t stack_index, const Cell* ts, int32_t position) {
  if (stack_index == -1) return;
  check_arg(ts, position, stack::arguments + stack_index);
}

Cell* check_arg_if(const Cell* flag, const Cell* ts, int32_t position, Cell* value) {
  if (flag->w1) check_arg(ts, position, value);
  return value;
}

Cell* check_arg_set(int32_t position, Cell* value) {
  if (value->type() == T_UNSET) fire_expect_arg(position, T_UNSET);
  return value;
}

// ---------------------------------------------------------------------------
// Words and context slots

Cell* get_word(Cell* word) {
  Cell* v = context::get(word);
  if (v->type() == T_UNSET) fire_copy(err::script_no_value, word);
  return v;
}

void set_word_keep(Cell* word) {
  Cell* v = last_value();
  if (v->type() == T_UNSET) fire_copy(err::script_need_value, word);
  context::set(word, v);
}

void set_word(Cell* word) {
  set_word_keep(word);
  stack::reset();
}

Cell* set_context_value_keep(Node ctx, int32_t i) {
  NodeRoot c(ctx);
  const Cell* v = last_value();
  check_index(c, i);
  if (v->type() == T_UNSET) fire_with_word(err::script_need_value, c, i);
  Cell* slot = slot_at(c, i);
  *slot = *v;
  return slot;
}

void set_context_value(Node ctx, int32_t i) {
  set_context_value_keep(ctx, i);
  stack::reset();
}

void set_field(Node ctx, int32_t i) {
  Cell* slot = slot_at(ctx, i);
  *slot = *last_value();
  if (context::kind_of(ctx) == CTX_OBJECT) context::word_cell_at(ctx, i)->header |= HDR_CHANGED;
  stack::reset();
}

Cell* context_value(Node ctx, int32_t i) { return slot_at(ctx, i); }

// ---------------------------------------------------------------------------
// Frames and library calls

void set_refinement(const Cell* value, int32_t stack_index, int32_t count) {
  Cell* flag = stack::arguments + stack_index;
  if (is_truthy(value)) {
    // A flag cell that is not a logic! yet (a frame being filled) becomes one.
    make_logic(flag, true);
    return;
  }
  for (int32_t k = 1; k <= count; k++) make_none(flag + k);
}

void call_with_refinements(int32_t n, bool native, int32_t refinement_count,
                           std::span<const RefinementUse> uses) {
  constexpr int32_t room = interpreter::MAX_NATIVE_REFS;
  if (refinement_count < 0 || refinement_count > room) fire(err::internal_limit_hit);
  int32_t refs[room];
  for (int32_t i = 0; i < refinement_count; i++) refs[i] = -1;
  // Every decision first: a value may lie among the cells that become none.
  bool used[room];
  size_t k = 0;
  for (const RefinementUse& u : uses) {
    if (u.position < 0 || u.position >= refinement_count || k >= static_cast<size_t>(room))
      fire(err::internal_limit_hit);
    used[k++] = is_truthy(u.value);
  }
  k = 0;
  for (const RefinementUse& u : uses) {
    if (used[k++]) {
      refs[u.position] = u.stack_index;
    } else {
      for (int32_t a = 0; a < u.count; a++) make_none(stack::arguments + u.stack_index + a);
    }
  }
  if (native) {
    natives::Entry entry = n >= 1 && n <= static_cast<int32_t>(natives::TABLE_ROOM) ? natives::table[n] : nullptr;
    if (!entry) fire(err::internal_not_done);
    entry(true, refs);
  } else {
    actions::Entry entry = n >= 1 && n <= ACTION_COUNT ? actions::table[n] : nullptr;
    if (!entry) fire(err::internal_not_done);
    entry(refs);
  }
}

namespace {

inline bool is_word_kind(uint8_t t) { return t >= T_WORD && t <= T_LIT_WORD; }

// Holders whose deep change a set-path reports to their owner.
inline bool series_holder(uint8_t t) { return t == T_BLOCK || t == T_PAREN || t == T_HASH || is_any_path(t); }

}  // namespace

void eval_path(bool set, const Cell* path, const Cell* head, std::span<const Cell> elements) {
  Cell* const start = stack::top;
  Cell* const set_value = set ? stack::arguments : nullptr;
  const size_t n = elements.size();
  // The walk's cells: the current value, its holder, the previous element,
  // the element, the path, and the field word a handler is told of.
  Cell* cur = stack::push(head);
  Cell* holder = make_none(stack::push_cell());
  Cell* prev = stack::push(head);
  Cell* el = make_none(stack::push_cell());
  Cell* p = stack::push(path);
  Cell* field = make_none(stack::push_cell());
  Cell* const work = stack::top;

  if (head->type() == T_WORD) {
    *cur = *context::get(cur);
    // A function's or other non-object owner holds the head's value.
    Node ctx = head->w1;
    if (ctx && ctx != context::global) {
      const Cell* owner = context::cell_of(ctx) + 1;
      if (owner->type() != T_OBJECT && owner->type() != T_UNSET) *holder = *owner;
    }
  }

  for (size_t i = 0; i < n; i++) {
    *el = elements[i];
    const bool last = i + 1 == n;
    bool notify = false;
    if (set && last && n >= 2) {
      if (holder->type() == T_OBJECT) {
        if (holder->w3) {
          if (field->type() == T_WORD) *prev = *field;
          notify = is_word_kind(prev->type()) && context::find_word(holder->w1, prev->w2, true) >= 0;
        }
      } else {
        notify = series_holder(holder->type());
      }
    }
    Cell* r = actions::eval_path(cur, el, last ? set_value : nullptr, p, holder, prev, static_cast<int32_t>(i),
                                 false, false, last, notify);
    if (exit_pending()) return;
    // Before anything allocates: the answer may be the slot of an object
    // field, whose word a set at the next (last) element names to handlers.
    make_none(field);
    if (set && i + 2 == n && cur->type() == T_OBJECT && cur->w3 && !is_word_kind(el->type())) {
      if (Cell* w = context::find_slot_word(cur, r)) *field = *w;
    }
    Cell answer = *r;
    stack::top = work;
    *holder = *cur;
    *prev = *el;
    *cur = answer;
  }

  Cell value = *cur;
  stack::top = start;
  stack::set_last(&value);
}

Cell* select_case(bool push, bool to_block) {
  Root value(stack::arguments[0]);
  Root cases(stack::arguments[1]);
  Root candidate;
  Cell answer{T_NONE, 0, 0, 0};
  const uint8_t t = value->type();
  if (t != T_BLOCK && cases->type() == T_BLOCK) {
    const int32_t step = push ? 1 : 2;
    // The length is read at every step: a compare action may run code.
    auto length = [&] { return static_cast<int32_t>(memory::buffer(cases->node())->length()); };
    for (int32_t i = cases->head() < 0 ? 0 : cases->head(); i < length(); i += step) {
      const Cell* c = memory::cells(cases->node()) + i;
      if (c->type() != t) continue;
      candidate.cell = *c;
      // Two integers are equal exactly when their values are, as their
      // compare action answers; other values go to it.
      if (t == T_INTEGER ? c->w2 != value->w2 : actions::compare_values(value, candidate, C_EQUAL) != 0) continue;
      int32_t len = length();
      if (to_block) {
        for (int32_t j = i + 1; j < len; j++) {
          const Cell* b = memory::cells(cases->node()) + j;
          if (b->type() == T_BLOCK) {
            answer = *b;
            break;
          }
        }
      } else {
        answer = i + 1 < len ? memory::cells(cases->node())[i + 1] : candidate.cell;
      }
      break;
    }
  }
  if (push) return stack::push(&answer);
  stack::set_last(&answer);
  return stack::arguments;
}

void call_library(const char* holder, const char* name, const Cell* args, uint32_t count, Cell* out) {
  Root fn, word;
  word::load(name, word);
  if (holder) {
    Root h;
    word::load(holder, h);
    Cell* obj = context::get(h);
    if (obj->type() != T_OBJECT) fire(err::script_no_value, h);
    Cell* slot = context::value_slot(word->w2, obj->w1);
    if (!slot || slot->type() != T_FUNCTION) fire(err::script_no_value, word);
    fn.cell = *slot;
  } else {
    Cell* v = context::get(word);
    if (v->type() != T_FUNCTION) fire(err::script_no_value, word);
    fn.cell = *v;
  }
  interpreter::apply_values(fn, args, count, out, word);
}

}  // namespace compiled

// ---------------------------------------------------------------------------

namespace value {

namespace {
Cell g_none{T_NONE, 0, 0, 0};
}  // namespace

Cell* load_from_string(Cell* text, Cell* target) {
  Root src(*text);
  int32_t consumed = 0;
  lexer::Options o;
  o.consumed = &consumed;
  lexer::scan_value(target, src, -1, o);
  if (consumed < string::rs_length(src)) {
    g_none = Cell{T_NONE, 0, 0, 0};
    return &g_none;
  }
  if (target->type() != T_BLOCK) return target;  // nothing was made
  SeriesBuffer* b = memory::buffer(target->node());
  if (b->length() == 0) return make_unset(target);
  return b->cells();
}

Cell* load_into_result(Cell* text) { return load_from_string(text, stack::arguments); }

int32_t to_int32(const Cell* v) {
  switch (v->type()) {
    case T_INTEGER:
      return v->i2();
    case T_FLOAT: {
      double d = v->f();
      if (!(d <= 2147483647.0 && d >= -2147483648.0)) {
        Root r(*v);
        fire(err::script_out_of_range, r);
      }
      return static_cast<int32_t>(std::trunc(d));
    }
    default: {
      Root r(*v);
      fire(err::script_invalid_arg, r);
    }
  }
}

}  // namespace value

namespace mold {

int32_t indent(Cell* buffer, int32_t level, int32_t budget) {
  for (int32_t i = 0; i < 4 * level; i++) string::append_char(buffer, ' ');
  return level > 0 ? budget - 4 * level : budget;
}

}  // namespace mold

namespace buffer {

uint8_t* fill_by_doubling(uint8_t* address, size_t unit, size_t count) {
  size_t total = unit * count;
  if (total == 0) return address;
  size_t filled = unit;
  while (filled * 2 <= total) {
    std::memcpy(address + filled, address, filled);
    filled *= 2;
  }
  if (filled < total) std::memcpy(address + filled, address, total - filled);
  return address + total;
}

}  // namespace buffer

}  // namespace vyn

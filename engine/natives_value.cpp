// Word and value natives: get, set, print, prin, the comparisons, same?,
// not, type?, reduce, compose, stats, bind and in.
#include <cstdint>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "engine/path_eval.h"
#include "engine/trace.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/system.h"

namespace vyn::natives {

// Whether the last console output ended with a line feed (print: yes,
// prin: no); the console reads it to start its prompt on a fresh line.
bool last_lf_q = true;

void print_value(bool check, bool newline);
bool same_values_q(const Cell* a, const Cell* b);
bool compose_block(Cell* block, bool deep, bool only, Cell* target, bool into);
void register_value();

namespace {

inline Cell* arg(int32_t i) { return stack::arguments + i; }
inline bool present(int32_t ref) { return ref >= 0; }
inline int32_t length_of(const Cell* series) {
  return static_cast<int32_t>(memory::buffer(series->node())->length());
}

// ---------------------------------------------------------------------------
// Adding values to a target block

// A block values are added to: appended while it was at its tail, else
// inserted at its position, which moves past each value. A hash! always
// goes through insertion, which keeps its table in step.
struct Target {
  Cell* cell;  // stable
  int32_t start;
  int32_t start_length;
  bool insert;
  bool hashed;
};

Target open_target(Cell* cell) {
  int32_t len = length_of(cell);
  if (cell->head() > len) cell->set_head(len);
  if (cell->head() < 0) cell->set_head(0);
  Target t{cell, cell->head(), len, cell->head() < len, cell->type() == T_HASH};
  return t;
}

inline void add(Target& t, const Cell* v) {
  if (t.insert || t.hashed) block::insert_cell(t.cell, v, true, false);
  else block::append_cell(t.cell, v);
}

// The target as a result: at its old position when the values were
// appended (showing them), after them when they were inserted. An owner of
// an appended-to block hears of it once.
void close_target(Target& t) {
  if (t.insert) return;
  t.cell->set_head(t.start);
  int32_t added = length_of(t.cell) - t.start_length;
  if (added > 0 && (memory::buffer(t.cell->node())->flags & SB_OWNED))
    ownership::check(t.cell, sym::insert, nullptr, t.start_length, added);
}

// Evaluates the expressions of `src` (stable), adding each value, its
// new-line mark cleared, to the target. False when a non-local exit is
// pending (the stacks then belong to its catcher).
bool reduce_into(Cell* src, Target& target) {
  stack::open_native_frame(&words::body_frame);
  int32_t pos = src->head() < 0 ? 0 : src->head();
  for (;;) {
    int32_t len = length_of(src);
    if (pos >= len) break;
    Cell* at = stack::top;
    if (const Cell* v = interpreter::plain_next(src, pos, len)) {
      stack::push(v);
      pos++;
    } else {
      pos = interpreter::eval_next(src, pos, len, true);
      if (exit_pending()) return false;
    }
    // The value is added from where it was pushed: the stack holds it for
    // the collector while the target grows.
    stack::top = at + 1;
    at->header &= ~HDR_NEW_LINE;
    if (target.insert || target.hashed) {
      add(target, at);
    } else {
      Cell* c = memory::alloc_tail_cell(target.cell->node());
      *c = *at;
    }
    stack::top = at;
  }
  stack::close_frame();
  return true;
}

// A value that is not a block, evaluated as one expression into `out`
// (stable): a function is taken as it is, a word gives its value, anything
// else is evaluated as it would be in a block. False when an exit is pending.
bool reduce_one(Cell* value, Cell* out) {
  uint8_t t = value->type();
  if (t == T_NATIVE || t == T_ACTION || t == T_OP || t == T_FUNCTION || t == T_ROUTINE) {
    *out = *value;
    return true;
  }
  if (t == T_WORD) {
    Root w(*value);
    Cell* v = context::get(w);
    if (v->type() == T_UNSET) fire(err::script_no_value, w);
    *out = *v;
    return true;
  }
  if (!(is_any_word(t) || is_any_path(t) || t == T_PAREN)) {
    *out = *value;
    return true;
  }
  Root code;
  block::make_at(code, 1);
  block::append_cell(code, value);
  Cell* at = stack::top;
  interpreter::eval_next(code, 0, 1, true);
  if (exit_pending()) return false;
  *out = *at;
  stack::top = at;
  return true;
}

// Evaluates a paren (stable) into `out`. False when an exit is pending.
bool eval_paren(Cell* paren, Cell* out) {
  Cell* at = stack::top;
  stack::open_call_frame(&words::body_frame);
  interpreter::eval_block(paren, true);
  if (exit_pending()) return false;
  stack::unwind();
  *out = *at;
  stack::top = at;
  return true;
}

// The value of a paren holding one word whose value evaluates to itself
// (nothing to call, nothing to raise), read in place; null when the paren
// must be evaluated. Valid until the next allocation.
[[gnu::always_inline]] inline const Cell* paren_word_value(const Cell* paren) {
  if (trace::tracing) return nullptr;
  int32_t h = paren->head() < 0 ? 0 : paren->head();
  if (length_of(paren) - h != 1) return nullptr;
  const Cell* w = memory::cells(paren->node()) + h;
  if (!w->is(T_WORD)) return nullptr;
  const Cell* v = context::value_slot(w);
  if (!v) return nullptr;
  switch (v->type()) {
    case T_UNSET: case T_NATIVE: case T_ACTION: case T_OP: case T_FUNCTION: case T_ROUTINE:
      return nullptr;
    default:
      return v;
  }
}

[[noreturn, gnu::noinline]] void refuse_non_block(const Cell* value) {
  Root expected, got;
  make_datatype(expected, T_BLOCK);
  make_datatype(got, value->type());
  fire(err::script_expect_val, expected, got);
}

// Composing onto the tail of a block writes the values there in place: the
// room a value needs is mostly there already (a new block is made as long
// as its source), so a value costs a test and a copy, with no guard of its
// own and no call.

// A copy of `v` past the tail of `out` (stable). The copy is taken before
// the block grows, so `v` may lie in any buffer.
[[gnu::noinline]] void put_grown(Cell* out, Cell v) {
  Root keep(v);
  SeriesBuffer* b = block::reserve_tail(out, 1);
  *b->cell_tail() = keep.cell;
  b->used += sizeof(Cell);
}

inline void put(Cell* out, const Cell& v) {
  SeriesBuffer* b = memory::buffer(out->node());
  if (b->used + sizeof(Cell) > b->size) [[unlikely]] {
    put_grown(out, v);
    return;
  }
  *b->cell_tail() = v;
  b->used += sizeof(Cell);
}

bool compose_appending(Cell* blk, bool deep, bool only, Cell* out);

// Whether the running compose has put in a series of values it did not make
// (a block from a paren, a path of the source...), which others may hold
// and a func binding the body in place would bind too: compose_n keeps each
// call's apart from those its parens run.
bool g_foreign_put = false;
// The any-block datatypes as bits, for a run of cells copied at once.
constexpr uint64_t k_any_blocks = [] {
  static_assert(T_MAX < 64);
  uint64_t m = 0;
  for (uint32_t t = 0; t < 64; t++)
    if (is_any_block(static_cast<uint8_t>(t))) m |= uint64_t{1} << t;
  return m;
}();

inline void note_put(uint8_t t) {
  if (is_any_block(t)) g_foreign_put = true;
}
// The same for the cells `n` cells from `c` spliced in.
inline void note_spliced(const Cell* c, int32_t n) {
  for (int32_t i = 0; i < n && !g_foreign_put; i++) note_put(c[i].type());
}

// A copy of the nested block `v` (stable) composed in turn, under the
// nested cell's header; false when an exit is pending.
inline bool compose_nested(Cell* v, bool only, Cell* nested) {
  block::make_at(nested, length_of(v) - (v->head() < 0 ? 0 : v->head()));
  if (!compose_appending(v, true, only, nested)) return false;
  nested->header = (v->header & ~HDR_TYPE_MASK) | T_BLOCK;
  return true;
}

// The cells of `blk` (stable, a block!) from its head composed onto the tail
// of `out` (stable). Parens may change either block: lengths are read again
// after each one.
bool compose_appending(Cell* blk, bool deep, bool only, Cell* out) {
  // The cells that stop a run (a paren, with deep a block too) as one range
  // of datatypes, tested by one comparison.
  static_assert(T_PAREN == T_BLOCK + 1);
  const uint32_t first = deep ? T_BLOCK : T_PAREN, span = T_PAREN - first;
  // The nested block or paren at hand and its value, two cells pushed at the
  // first one that makes a value or runs code (a block that has none pays
  // for none). They go on a normal return; an error or a pending exit
  // leaves the stack to its catcher.
  Cell* held = nullptr;
  int32_t i = blk->head() < 0 ? 0 : blk->head();
  for (;; i++) {
    SeriesBuffer* sb = memory::buffer(blk->node());
    const int32_t len = static_cast<int32_t>(sb->used / sizeof(Cell));
    if (i >= len) break;
    // Values taken as they are go over in runs, copied as they are met:
    // with room made first for all that is left, nothing allocates
    // meanwhile, so neither block moves.
    SeriesBuffer* ob = memory::buffer(out->node());
    if (ob->used + static_cast<uint32_t>(len - i) * sizeof(Cell) > ob->size) {
      ob = block::reserve_tail(out, len - i);
      sb = memory::buffer(blk->node());
    }
    const Cell* c = sb->cells() + i;
    const Cell* const end = sb->cells() + len;
    Cell* d = ob->cell_tail();
    uint64_t seen = 0;
    while (c < end && static_cast<uint32_t>(c->type()) - first > span) {
      seen |= uint64_t{1} << c->type();
      *d++ = *c++;
    }
    if (seen & k_any_blocks) g_foreign_put = true;
    ob->used = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(d) - ob->data());
    if (c == end) break;
    i = static_cast<int32_t>(c - sb->cells());
    const Cell* quick = nullptr;
    if (c->type() == T_PAREN) {
      if (c->head() >= length_of(c)) continue;
      // A word's plain value goes in as it is read (its room was made
      // above): nothing allocates, so nothing needs guarding.
      quick = paren_word_value(c);
      if (quick && (quick->type() != T_BLOCK || only)) {
        note_put(quick->type());
        *d = *quick;
        ob->used += sizeof(Cell);
        continue;
      }
    }
    if (!held) {
      held = make_none(stack::push_cell());
      make_none(stack::push_cell());
    }
    Cell* v = held;
    Cell* r = held + 1;
    *v = *c;
    if (v->type() == T_BLOCK) {
      if (!compose_nested(v, only, r)) return false;
      put(out, *r);
      continue;
    }
    if (quick) *r = *quick;
    else if (!eval_paren(v, r)) return false;
    if (r->type() == T_UNSET) continue;
    if (r->type() != T_BLOCK || only) {
      note_put(r->type());
      put(out, *r);
      continue;
    }
    int32_t from = r->head() < 0 ? 0 : r->head();
    if (from < length_of(r)) note_spliced(memory::cells(r->node()) + from, length_of(r) - from);
    if (r->node() != out->node()) {
      block::append_part(out, r, from, length_of(r) - from);
      continue;
    }
    // A block spliced into itself gives the values it held before: read as
    // it grows, it would never end.
    for (int32_t k = from, n = length_of(r); k < n; k++) put(out, memory::cells(r->node())[k]);
  }
  if (held) stack::top = held;
  return true;
}

// The same at a target's position, or into a hash!: each value inserted,
// which moves the position past it (and keeps a hash! searchable).
[[gnu::noinline]] bool compose_inserting(Cell* blk, bool deep, bool only, Target& target) {
  for (int32_t i = blk->head() < 0 ? 0 : blk->head(); i < length_of(blk); i++) {
    Root v(memory::cells(blk->node())[i]);
    switch (v->type()) {
      case T_BLOCK: {
        if (!deep) break;
        Root nested;
        if (!compose_nested(v, only, nested)) return false;
        v.cell = nested.cell;
        break;
      }
      case T_PAREN: {
        if (v->head() >= length_of(v)) continue;
        Root r;
        if (const Cell* quick = paren_word_value(v)) r.cell = *quick;
        else if (!eval_paren(v, r)) return false;
        if (r->type() == T_UNSET) continue;
        if (r->type() == T_BLOCK && !only) {
          // The target spliced into itself: its values as they were, which
          // the insertions would otherwise shift and add to without end.
          if (r->node() == target.cell->node()) {
            Cell* top = stack::top;
            r.cell = *block::clone(r, false, false);
            stack::top = top;
          }
          int32_t from = r->head() < 0 ? 0 : r->head();
          for (int32_t k = from; k < length_of(r); k++) {
            Cell e = memory::cells(r->node())[k];
            add(target, &e);
          }
          continue;
        }
        v.cell = r.cell;
        break;
      }
      default:
        break;
    }
    add(target, v);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Native entries

// get word [any-word! any-path! object!] /any /case
void get_n(bool check, const int32_t* refs) {
  if (check) check_arguments(N_GET, refs);
  uint8_t t = arg(0)->type();
  if (is_any_path(t)) {
    Root p(*arg(0));
    p->header = (p->header & ~HDR_TYPE_MASK) | T_PATH;
    p->w3 = 0;
    path::eval_path(p, nullptr, 0, 0, false, true, false, present(refs[1]));
    return;
  }
  if (t == T_OBJECT) {
    Cell* saved = stack::top;
    Cell* r = actions::reflect(arg(0), static_cast<int32_t>(sym::values));
    *stack::arguments = *r;
    stack::top = saved;
    return;
  }
  Root w(*arg(0));
  if (present(refs[0]) && w->w1) {
    // A word entered in its context without a value slot has no value yet.
    Cell* cc = context::cell_of(w->w1);
    int32_t idx = static_cast<int32_t>(w->w3);
    if (!(cc->header & CTX_ON_STACK) && idx >= static_cast<int32_t>(memory::buffer(cc->w2)->length())) {
      make_unset(stack::arguments);
      return;
    }
  }
  Cell* v = context::get(w);
  if (v->type() == T_UNSET && !present(refs[0])) fire(err::script_no_value, w);
  *stack::arguments = *v;
}

// set word [any-word! block! object! any-path!] value [any-type!] /any /case /only /some
void set_n(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SET, refs);
  bool any = present(refs[0]), case_ = present(refs[1]), only = present(refs[2]), some = present(refs[3]);
  Root target(*arg(0)), value(*arg(1));
  if (value->type() == T_UNSET && !any) fire(err::script_need_value, target);
  uint8_t t = target->type();
  if (is_any_path(t)) {
    *stack::arguments = value.cell;
    stack::top = stack::arguments + 1;
    target->header = (target->header & ~HDR_TYPE_MASK) | T_SET_PATH;
    path::eval_path(target, nullptr, 0, 0, true, false, true, case_);
    if (exit_pending()) return;
  } else if (t == T_OBJECT) {
    object::set_many(target, value, any, only, some);
  } else if (t == T_BLOCK) {
    int32_t n = length_of(target) - (target->head() < 0 ? 0 : target->head());
    stack::open_native_frame(&words::anon_frame);
    set_words_from_series(target, value, n < 0 ? 0 : n, any, only, some);
    stack::close_frame();
  } else {
    context::set(target, value);
  }
  *stack::arguments = value.cell;
  stack::top = stack::arguments + 1;
}

void print_n(bool check, const int32_t*) { print_value(check, true); }
void prin_n(bool check, const int32_t*) { print_value(check, false); }

void equal_n(bool, const int32_t*) { actions::compare_logic(C_EQUAL); }
void not_equal_n(bool, const int32_t*) { actions::compare_logic(C_NOT_EQUAL); }
void strict_equal_n(bool, const int32_t*) { actions::compare_logic(C_STRICT_EQUAL); }
void lesser_n(bool, const int32_t*) { actions::compare_logic(C_LESSER); }
void greater_n(bool, const int32_t*) { actions::compare_logic(C_GREATER); }
void lesser_or_equal_n(bool, const int32_t*) { actions::compare_logic(C_LESSER_EQUAL); }
void greater_or_equal_n(bool, const int32_t*) { actions::compare_logic(C_GREATER_EQUAL); }

void same_n(bool, const int32_t*) { make_logic(stack::arguments, same_values_q(arg(0), arg(1))); }

void not_n(bool, const int32_t*) { make_logic(stack::arguments, !is_truthy(arg(0))); }

// type? value /word
void type_n(bool, const int32_t* refs) {
  uint8_t t = arg(0)->type();
  if (present(refs[0])) {
    Cell w = datatype::entries[t].word;
    if (w.type() == T_EMPTY) word::load(datatype::name_of(t), &w);
    *stack::arguments = w;
  } else {
    make_datatype(stack::arguments, t);
  }
}

// reduce value [any-type!] /into out [any-block!]
void reduce_n(bool check, const int32_t* refs) {
  bool into = present(refs[0]);
  if (check) check_arguments(N_REDUCE, refs);
  Root src(*arg(0)), out;
  if (into) {
    out.cell = *arg(refs[0]);
  } else if (src->type() == T_BLOCK) {
    int32_t n = length_of(src) - (src->head() < 0 ? 0 : src->head());
    block::make_at(out, n);
  }
  if (src->type() == T_BLOCK) {
    Target t = open_target(out);
    if (!reduce_into(src, t)) return;
    close_target(t);
    *stack::arguments = out.cell;
    return;
  }
  Root v;
  if (!reduce_one(src, v)) return;
  if (!into) {
    *stack::arguments = v.cell;
    return;
  }
  Target t = open_target(out);
  add(t, v);
  close_target(t);
  *stack::arguments = out.cell;
}

// Keeps what one compose puts in apart from the composes its parens run;
// the caller's note is back in place when this one ends, also by an error.
class ForeignNote {
 public:
  ForeignNote() : saved_(g_foreign_put) { g_foreign_put = false; }
  ~ForeignNote() { g_foreign_put = saved_; }
  ForeignNote(const ForeignNote&) = delete;
  ForeignNote& operator=(const ForeignNote&) = delete;
  bool clean() const { return !g_foreign_put; }

 private:
  bool saved_;
};

}  // namespace

Composed composed{0, 0, 0, 0};

bool own_composed(Node code, int32_t end, const Cell* body) {
  const Composed made = composed;
  composed.node = 0;
  if (!made.node || body->type() != T_BLOCK || body->node() != made.node || body->head() != 0 ||
      made.cycle != collector::stats.cycles || made.frame != stack::index_of(body) + 1 || end < 2 ||
      static_cast<uint32_t>(end) > memory::buffer(code)->length())
    return false;
  // The code ends in the call of compose on a block written in place: no
  // operator took the composed block on its way (an operator's call clears
  // the record), and the compose that made it ran in the place of func's
  // argument, not inside another function called by that name.
  const Cell* c = memory::cells(code) + end - 2;
  if (c[1].type() != T_BLOCK) return false;
  Cell head = c[0];
  if (head.type() == T_PATH) {
    if (memory::buffer(head.node())->length() <= static_cast<uint32_t>(head.head())) return false;
    head = memory::cells(head.node())[head.head()];
  }
  if (head.type() != T_WORD) return false;
  const Cell* v = context::value_slot(&head);
  if (!v || v->type() != T_NATIVE || v->w1 != N_COMPOSE) return false;
  // Every block inside is one the compose made: none came from a paren or
  // over from the source as it stood, which others may hold.
  return made.clean;
}

namespace {

// compose value [block!] /deep /only /into out [any-block!]
void compose_n(bool check, const int32_t* refs) {
  bool into = present(refs[2]);
  if (check) check_arguments(N_COMPOSE, refs);
  ForeignNote foreign;
  // The source is read where it lies: the argument stack holds it.
  Root out;
  if (into) out.cell = *arg(refs[2]);
  if (!compose_block(arg(0), present(refs[0]), present(refs[1]), out, into)) return;
  *stack::arguments = out.cell;
  composed = into || !out->is(T_BLOCK)
                 ? Composed{0, 0, 0, 0}
                 : Composed{out->node(), stack::index_of(stack::arguments), foreign.clean(), collector::stats.cycles};
}

// stats /show /info
void stats_n(bool, const int32_t* refs) {
  bool show = present(refs[0]);
  if (!show && !present(refs[1])) {
    memory::make_size(stack::arguments, memory::stats(nullptr, memory::STATS_IN_USE));
    return;
  }
  Root report;
  block::make_at(report, 5);
  memory::stats(report, show ? memory::STATS_SHOW : memory::STATS_REPORT);
  if (!show) {
    *stack::arguments = report.cell;
    return;
  }
  // The printing belongs to the library's show-memory-stats.
  Root name, out;
  word::load("show-memory-stats", name);
  Root fn(*context::get(name));
  if (fn->type() == T_UNSET) fire(err::script_no_value, name);
  interpreter::apply_values(fn, report, 1, out, name);
  if (exit_pending()) return;
  make_unset(stack::arguments);
}

// bind word [block! any-word!] context [any-word! any-object! function!] /copy
void bind_n(bool check, const int32_t* refs) {
  if (check) check_arguments(N_BIND, refs);
  Root target(*arg(0)), source(*arg(1));
  Node ctx = source->w1;
  // An unbound word names no context to bind to.
  if (!ctx) fire(err::script_not_in_context, source);
  NodeRoot c(ctx);
  if (target->type() == T_BLOCK) {
    bool self = source->type() == T_OBJECT;
    if (present(refs[0])) {
      Cell* saved = stack::top;
      target.cell = *block::clone(target, true, true);
      stack::top = saved;
    }
    context::bind(target, c, self);
    *stack::arguments = target.cell;
    return;
  }
  int32_t index = context::find_word(c, target->w2, false);
  if (index >= 0) {
    target->w1 = c;
    target->w3 = context::word_cell_at(c, index)->w3;
  }
  *stack::arguments = target.cell;
}

// in object [any-object! any-function!] word [any-word! refinement!]
void in_n(bool check, const int32_t* refs) {
  if (check) check_arguments(N_IN, refs);
  Cell* o = arg(0);
  uint8_t t = o->type();
  Node ctx = (t == T_NATIVE || t == T_ACTION || t == T_OP) ? native::spec_context(o) : o->w1;
  uint8_t wt = arg(1)->type();
  if (!(is_any_word(wt) && wt != T_ISSUE)) return;  // the first argument stays the result
  Root w(*arg(1));
  if (!ctx || context::bind_word(ctx, w) < 0) {
    make_none(stack::arguments);
    return;
  }
  if (wt == T_REFINEMENT) w->header = (w->header & ~HDR_TYPE_MASK) | T_WORD;
  *stack::arguments = w.cell;
}

const Definition k_value_natives[] = {
    {N_GET, "get",
     R"~(["Gives the value of a word, the value at the end of a path, or the values of an object"
         word [any-word! any-path! object!] "Word, path or object"
         /any "An unset value is given, not refused"
         /case "Case-sensitive key lookups in a path"
         return: [any-type!]])~",
     get_n},
    {N_SET, "set",
     R"~(["Sets a word, a path, a block of words or the fields of an object to a value"
         word [any-word! block! object! any-path!] "Word, path, block of words or object"
         value [any-type!] "The value; a block gives one value to each word or field"
         /any "An unset value is set, not refused"
         /case "Case-sensitive key lookups in a path"
         /only "Each word or field gets the value itself, even a block"
         /some "A none value leaves its word or field unchanged"
         return: [any-type!]])~",
     set_n},
    {N_PRINT, "print",
     R"~(["Writes a value to the console, then a line feed"
         value [any-type!] "A block is reduced first; its values are separated by spaces"])~",
     print_n},
    {N_PRIN, "prin",
     R"~(["Writes a value to the console, without a line feed"
         value [any-type!] "A block is reduced first; its values are separated by spaces"])~",
     prin_n},
    {N_EQUAL_Q, "equal?",
     R"~(["True when the two values are equal"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     equal_n},
    {N_NOT_EQUAL_Q, "not-equal?",
     R"~(["True when the two values are not equal"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     not_equal_n},
    {N_STRICT_EQUAL_Q, "strict-equal?",
     R"~(["True when the two values are equal and of the same datatype, case included"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     strict_equal_n},
    {N_LESSER_Q, "lesser?",
     R"~(["True when the first value is less than the second"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     lesser_n},
    {N_GREATER_Q, "greater?",
     R"~(["True when the first value is greater than the second"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     greater_n},
    {N_LESSER_OR_EQUAL_Q, "lesser-or-equal?",
     R"~(["True when the first value is less than or equal to the second"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     lesser_or_equal_n},
    {N_GREATER_OR_EQUAL_Q, "greater-or-equal?",
     R"~(["True when the first value is greater than or equal to the second"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     greater_or_equal_n},
    {N_SAME_Q, "same?",
     R"~(["True when the two values are the same value (the same series at the same position)"
         value1 [any-type!] value2 [any-type!] return: [logic!]])~",
     same_n},
    {N_NOT, "not",
     R"~(["The logical complement: true for none and false, false for any other value"
         value [any-type!] return: [logic!]])~",
     not_n},
    {N_TYPE_Q, "type?",
     R"~(["Gives the datatype of a value"
         value [any-type!]
         /word "The datatype's word instead"
         return: [datatype! word!]])~",
     type_n},
    {N_REDUCE, "reduce",
     R"~(["Evaluates the expressions of a block and gives a block of their values"
         value [any-type!] "A block; another value is evaluated as one expression"
         /into "Puts the values into a given block"
           out [any-block!] "Appended to at its tail, else inserted into at its position"])~",
     reduce_n},
    {N_COMPOSE, "compose",
     R"~(["Copies a block, putting the values of its parens in their places"
         value [block!]
         /deep "Also in the nested blocks"
         /only "A block from a paren goes in as one value, not spliced"
         /into "Puts the values into a given block"
           out [any-block!] "Appended to at its tail, else inserted into at its position"])~",
     compose_n},
    {N_STATS, "stats",
     R"~(["Gives the number of bytes of memory in use"
         /show "Prints the memory statistics"
         /info "Gives the memory statistics as a block"])~",
     stats_n},
    {N_BIND, "bind",
     R"~(["Binds the words of a block, or a word, to a context"
         word [block! any-word!] "A block (bound in place) or a word"
         context [any-word! any-object! function!] "A word of the context, an object or a function"
         /copy "Binds a deep copy of the block"])~",
     bind_n},
    {N_IN, "in",
     R"~(["Gives the word bound to a context, or none when the context lacks it"
         object [any-object! any-function!]
         word [any-word! refinement!]])~",
     in_n},
};

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines

void print_value(bool check, bool newline) {
  Cell* base = stack::arguments;
  if (base->type() == T_BLOCK) {
    Root fallback;
    Cell* buf = print_buffer;
    if (!buf) {
      block::make_at(fallback, 32);
      buf = fallback;
    }
    int32_t saved_head = buf->head();
    int32_t saved_tail = length_of(buf);
    // Whatever happens (an error, break, throw ...), the buffer is cut back
    // to what nested prints around this one expect.
    auto restore = [&] {
      memory::buffer(buf->node())->set_length(static_cast<uint32_t>(saved_tail));
      buf->set_head(saved_head);
    };
    buf->set_head(saved_tail);
    try {
      Root src(*base);
      Target t = open_target(buf);
      if (!reduce_into(src, t)) {
        restore();
        return;
      }
      Root values(*buf);
      values->set_head(saved_tail);
      Cell* text = actions::form_value(values);
      print_hooks::emit(text, newline);
    } catch (...) {
      restore();
      throw;
    }
    restore();
  } else if (base->type() == T_STRING) {
    int32_t len = length_of(base);
    if (base->head() > len) base->set_head(len);
    print_hooks::emit(base, newline);
  } else {
    Cell* text = actions::form_value(base);
    print_hooks::emit(text, newline);
  }
  last_lf_q = newline;
  make_unset(base);
  stack::top = base + 1;
}

bool same_values_q(const Cell* a, const Cell* b) {
  uint8_t t = a->type();
  if (t != b->type()) return false;
  switch (t) {
    case T_DATATYPE:
    case T_LOGIC:
    case T_OBJECT:
      return a->w1 == b->w1;
    case T_CHAR:
    case T_INTEGER:
    case T_BITSET:
      return a->w2 == b->w2;
    case T_BLOCK: case T_PAREN: case T_HASH: case T_PATH: case T_LIT_PATH: case T_SET_PATH:
    case T_GET_PATH: case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
    case T_BINARY: case T_VECTOR: case T_IMAGE:
      return a->w2 == b->w2 && a->w1 == b->w1;
    case T_FLOAT:
    case T_PERCENT:
    case T_PAIR:
    case T_TIME:
      return a->w2 == b->w2 && a->w3 == b->w3;
    case T_TUPLE: {
      if (tuple::length(a) != tuple::length(b)) return false;
      Cell x = *a, y = *b;
      return tuple::compare(&x, &y, C_SAME) == 0;
    }
    case T_NONE:
    case T_UNSET:
      return true;
    case T_MONEY: {
      Cell x = *a, y = *b;
      return money::compare(&x, &y, C_SAME) == 0;
    }
    case T_NATIVE:
    case T_ACTION:
    case T_POINT2D:
      return a->w1 == b->w1 && a->w2 == b->w2;
    case T_OP:
      return a->w2 == b->w2 && a->w3 == b->w3;
    default:
      return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
  }
}

bool compose_block(Cell* blk, bool deep, bool only, Cell* target, bool into) {
  if (blk->type() != T_BLOCK) refuse_non_block(blk);
  if (!into) {
    // A new block: at its head, and nobody else's yet.
    block::make_at(target, length_of(blk) - (blk->head() < 0 ? 0 : blk->head()));
    return compose_appending(blk, deep, only, target);
  }
  // Composed into itself, the block is read as it stood (the values added
  // would otherwise be met again, without end): from a copy, which the
  // stack holds until the native returns.
  if (blk->node() == target->node()) blk = block::clone(blk, false, false);
  Target t = open_target(target);
  bool done = t.insert || t.hashed ? compose_inserting(blk, deep, only, t)
                                   : compose_appending(blk, deep, only, t.cell);
  if (!done) return false;
  close_target(t);
  return true;
}

void register_value() {
  for (const Definition& d : k_value_natives) define_checked(d);
}

}  // namespace vyn::natives

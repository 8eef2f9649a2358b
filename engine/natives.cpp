/*
 * Keeps the table of numbered natives, turns their spec texts into callable values bound to global
 * words, and supplies the shared cores of the loop and numeric natives. define only records a
 * native until bind_words has run; from then on it binds the word at once. Specs are scanned from
 * source text by the lexer, both for builtins and for routines. The loop steppers find the series
 * two slots below stack::arguments and the word or words one slot below, while the numeric cores
 * take their operands from stack::arguments upwards and leave the result in its first slot.
 */
#include "engine/natives.h"

#include <cmath>
#include <cstring>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives_control.h"
#include "engine/parse.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"

namespace vyn::natives {

// Indexed by native number, which starts at 1: define refuses 0, so that slot stays null.
Entry table[TABLE_ROOM + 1] = {};
Cell* print_buffer = nullptr;
// Both hooks start out null, and foreach_next_block raises internal_not_done if it meets a map or
// an image before the matching one is set.
bool (*map_foreach_step)(Cell* words, Cell* map, int32_t n) = nullptr;
void (*image_foreach_next)(Cell* words, Cell* image, int32_t n) = nullptr;

namespace {

// Full definitions, kept by number so that bind_words can still find each word and spec after
// registration.
Definition g_defined[TABLE_ROOM + 1] = {};
bool g_ready = false;

constexpr double PI = 3.141592653589793;

[[noreturn]] void fire_copy(uint16_t code, const Cell* a) {
  Root r(*a);
  fire(code, r);
}

[[noreturn]] void fire_type_limit(uint8_t type) {
  Root dt;
  make_datatype(dt, type);
  fire(err::script_type_limit, dt);
}

// The datatype words: every registered datatype but the abstract series!
// and the internal symbol! and context! (series! is the name of a typeset).
void bind_datatype_words() {
  for (uint32_t id = 1; id <= datatype::top_id; id++) {
    if (!datatype::entries[id].name || id == T_SERIES || id == T_SYMBOL || id == T_CONTEXT) continue;
    uint32_t sym = symbol::make(datatype::entries[id].name);
    Cell* slot = context::global_slot(sym);
    // A word that already holds a value keeps it; only a missing or unset slot receives the
    // datatype.
    if (slot && slot->type() != T_UNSET) continue;
    Cell dt;
    make_datatype(&dt, static_cast<uint8_t>(id));
    context::set_global(sym, &dt);
  }
}

inline bool block_like(uint8_t t) { return is_any_block(t) || t == T_MAP; }

inline bool settable_word(uint8_t t) {
  return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD;
}

// The element of a series at head + i through pick (none past the tail),
// into `out` (stable).
void pick_element(Cell* series, int32_t i, Cell* out) {
  // The pick result is copied to out before the stack top goes back, as its slot may be reused
  // afterwards. Pick counts from 1, so i = 0 asks for element 1.
  Cell* saved = stack::top;
  Root index;
  make_integer(index, i + 1);
  Cell* r = actions::pick(series, index);
  *out = *r;
  stack::top = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Table

void define(const Definition& d) {
  if (d.number < 1 || d.number > TABLE_ROOM) runtime_error(rterr::assertion, "native number out of range");
  table[d.number] = d.entry;
  g_defined[d.number] = d;
  // Before bind_words has run, the definition is only stored. A later one is bound here, since no
  // further pass would pick it up.
  if (g_ready && d.word && d.spec) bind_builtin(T_NATIVE, d.number, d.word, d.spec);
}

void bind_builtin(uint8_t type, int32_t index, const char* word, const char* spec_block) {
  Cell* saved = stack::top;
  Root scanned;
  lexer::transcode(reinterpret_cast<const uint8_t*>(spec_block), std::strlen(spec_block), scanned);
  // The text is one spec block: take it out of the block of scanned values.
  Root blk(scanned.cell);
  // Scanning "[a b]" gives a block whose single value is the block [a b], and that inner block is
  // the spec. Text that scans to anything else is used as scanned.
  if (scanned->type() == T_BLOCK && memory::buffer(scanned->w2)->length() == 1 &&
      memory::cells(scanned->w2)[0].type() == T_BLOCK)
    blk.cell = memory::cells(scanned->w2)[0];
  Root value(*native::push(type, blk, index, true));
  context::set_global(symbol::make(word), value);
  stack::top = saved;
}

namespace {
// Index 0 and negative numbers are refused before either table is read, and each table is checked
// against its own upper bound.
bool entry_present(uint8_t type, int32_t index) {
  if (index < 1) return false;
  if (type == T_NATIVE) return index <= static_cast<int32_t>(TABLE_ROOM) && table[index] != nullptr;
  return index <= ACTION_COUNT && actions::table[index] != nullptr;
}
}  // namespace

// Native words are not bound here: the registrations come first, and bind_words does the binding
// as a separate, later step. The datatype words follow the registrations and give way to any
// global already set.
void init() {
  native::entry_present = entry_present;
  register_control();
  register_flow();
  register_value();
  register_system();
  register_math();
  register_language();
  parse::register_native();
  register_language_map();
  bind_datatype_words();
  // Created once and then held by the root block, so a repeated init keeps the same buffer.
  if (!print_buffer) {
    Root b;
    block::make_at(b, 32);
    print_buffer = root_block::append(b);
  }
}

// The cell is returned by value after the stack has been put back, so nothing here keeps it rooted
// any longer. Callers place it in a Root before doing anything else.
Cell make_routine(const std::string& spec, routine::Body body, int32_t return_type,
                  bool cell_interface) {
  Cell* saved = stack::top;
  Root blk;
  lexer::transcode(reinterpret_cast<const uint8_t*>(spec.data()), spec.size(), blk);
  Cell value = *routine::push(blk, nullptr, body, return_type, cell_interface);
  stack::top = saved;
  return value;
}

void bind_routine(const char* word, const std::string& spec, routine::Body body,
                  int32_t return_type, bool cell_interface) {
  Root value(make_routine(spec, body, return_type, cell_interface));
  context::set_global(symbol::make(word), value);
}

// Evaluates the assignment as code, so the field is reached by the normal set-path rules. The path
// text must scan to exactly one value, because the patching below counts positions from it.
void set_routine_field(const char* set_path, const std::string& spec, routine::Body body,
                       int32_t return_type, bool cell_interface) {
  Cell* saved = stack::top;
  // The routine is picked out of a block: a routine! met in code is called.
  std::string text = std::string(set_path) + " pick [none] 1";
  // The scanned code holds the set-path at 0, pick at 1, [none] at 2 and the integer 1 at 3.
  // Offset 2 therefore reaches the inner block, whose none is replaced by the routine before
  // evaluation.
  Root code;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), code);
  Root value(make_routine(spec, body, return_type, cell_interface));
  *block::rs_head(block::rs_head(code) + 2) = *value;
  interpreter::eval_block(code, false);
  stack::top = saved;
}

namespace {
// Only the pointer to the file name is stored, so the text must live as long as this table.
struct LibraryStepEntry {
  const char* file;
  LibraryStep step;
};
constexpr int MAX_LIBRARY_STEPS = 64;
LibraryStepEntry g_library_steps[MAX_LIBRARY_STEPS];
int g_library_step_count = 0;
}  // namespace

// Steps are added in call order and never removed; registering one more than the table holds
// raises internal_limit_hit.
void after_library(const char* file, LibraryStep step) {
  if (g_library_step_count == MAX_LIBRARY_STEPS) fire(err::internal_limit_hit);
  g_library_steps[g_library_step_count++] = {file, step};
}

// Runs every step whose file name matches exactly, in the order of registration; a name without
// steps does nothing.
void run_library_steps(const char* file) {
  for (int i = 0; i < g_library_step_count; i++)
    if (std::strcmp(g_library_steps[i].file, file) == 0) g_library_steps[i].step();
}

void bind_words() {
  g_ready = true;
  for (uint32_t n = 1; n <= TABLE_ROOM; n++)
    if (g_defined[n].word && g_defined[n].spec) bind_builtin(T_NATIVE, n, g_defined[n].word, g_defined[n].spec);
}

// ---------------------------------------------------------------------------
// Loop steppers

bool loop_series_next_q(const Cell* series) {
  // An image is measured in pixels, from the two 16-bit sizes packed in w3, and not by its buffer
  // length. A 4 by 3 image has 12 positions, so heads 0 to 11 still have an element.
  if (series->type() == T_IMAGE)
    return series->head() < static_cast<int32_t>((series->w3 & 0xFFFFu) * (series->w3 >> 16));
  return series->head() < static_cast<int32_t>(memory::buffer(series->node())->length());
}

namespace {
// A series type whose pick is the series one: its element at the head is
// what pick 1 gives, without the action's dispatch.
inline bool picks_as_series(uint8_t t) { return datatype::slot(t, A_PICK) == datatype::slot(T_SERIES, A_PICK); }
}  // namespace

// Tells a caller how elements may be read directly. Types other than block! qualify only while
// their pick is the plain series one; a type with its own pick gives OTHER and must go through the
// action.
Walk foreach_walk(const Cell* series) {
  uint8_t t = series->type();
  if (t == T_BLOCK) return Walk::CELLS;
  if (!picks_as_series(t)) return Walk::OTHER;
  if (is_any_block(t)) return Walk::CELLS;
  if (is_any_string(t)) return Walk::CHARS;
  return t == T_BINARY ? Walk::BYTES : Walk::OTHER;
}

// Sets the word to the element at the head, then moves the head on by one, so during the body the
// series already stands past the current element. remove_each_next counts on this. At the tail it
// returns false and changes nothing.
bool foreach_next() {
  Cell* s = stack::arguments - 2;
  Cell* word = stack::arguments - 1;
  if (!loop_series_next_q(s)) return false;
  if (s->type() == T_BLOCK) {
    // Nothing allocates between the read and the write.
    Cell e = memory::cells(s->node())[s->head()];
    // When the word cannot be set in place, this falls through to the general path, which roots
    // the value first; the head has not moved yet, so no element is skipped.
    if (set_in_place(word, &e)) {
      s->set_head(s->head() + 1);
      return true;
    }
  }
  Root v;
  if (s->type() == T_BLOCK) {
    v.cell = memory::cells(s->node())[s->head()];
  } else if (picks_as_series(s->type())) {
    Cell* saved = stack::top;
    v.cell = *series::pick(s, 1, nullptr);
    stack::top = saved;
  } else {
    pick_element(s, 0, v);
  }
  set_loop_word(word, v);
  s = stack::arguments - 2;
  s->set_head(s->head() + 1);
  return true;
}

// Takes n elements per round. With 5 elements and n = 2 the heads are 0, 2 and 4; the last round
// sets the second word to none and leaves the head at 6, where the next test ends the loop.
bool foreach_next_block(int32_t n) {
  Cell* s = stack::arguments - 2;
  Cell* words = stack::arguments - 1;
  bool more = n >= 1 && loop_series_next_q(s);
  if (more) {
    uint8_t t = s->type();
    if (is_any_string(t) || t == T_BINARY || t == T_VECTOR) {
      set_words_from_string(words, s, n);
    } else if (t == T_MAP) {
      if (n != 2) fire_copy(err::script_invalid_arg, words);
      if (!map_foreach_step) fire(err::internal_not_done);
      // The map's own stepper decides whether this round had a pair, so its answer replaces the
      // earlier head test.
      more = map_foreach_step(words, s, n);
    } else if (t == T_IMAGE) {
      if (!image_foreach_next) fire(err::internal_not_done);
      image_foreach_next(words, s, n);
    } else {
      set_words_from_series(words, s, n, true, false, false);
    }
  }
  s = stack::arguments - 2;
  // The head moves by n even when the loop is over or the group was incomplete, so it can end up
  // past the tail.
  s->set_head(s->head() + n);
  return more;
}

// Spreads a block-like value over the words, one element each, with none once the elements run
// out. With single, or for a value that is not block-like, every word gets the whole value.
void set_words_from_series(Cell* words, Cell* value, int32_t n, bool unset_allowed, bool single,
                           bool skip_none) {
  Root ws(*words), val(*value);
  if (val->type() == T_MAP && !single) {
    // A map's block still holds the cells of removed entries: its live
    // pairs stand in for it.
    Cell* saved = stack::top;
    val.cell = *map::pairs(val);
    stack::top = saved;
  }
  int32_t whead = ws->head() < 0 ? 0 : ws->head();
  int32_t wlen = static_cast<int32_t>(memory::buffer(ws->w2)->length()) - whead;
  // Never goes beyond the words that exist: 3 words with the head at 1 leave 2, so n = 5 becomes
  // 2. A head past the tail gives 0.
  if (n > wlen) n = wlen < 0 ? 0 : wlen;
  bool blocky = block_like(val->type()) && !single;
  auto word_at = [&](int32_t i) { return memory::cells(ws->w2)[whead + i]; };
  auto value_at = [&](int32_t i, Cell* out) {
    int32_t k = val->head() + i;
    if (val->head() >= 0 && k < static_cast<int32_t>(memory::buffer(val->w2)->length()))
      *out = memory::cells(val->w2)[k];
    else
      make_none(out);
  };
  // Every word is checked before any is set.
  for (int32_t i = 0; i < n; i++) {
    Cell w = word_at(i);
    if (!settable_word(w.type())) fire_copy(err::script_invalid_arg, &w);
    // Only block-like values are tested for unset elements, and only if the caller forbids them;
    // the error names the word that would have been set.
    if (blocky && !unset_allowed) {
      Cell v;
      value_at(i, &v);
      if (v.type() == T_UNSET) fire_copy(err::script_need_value, &w);
    }
  }
  for (int32_t i = 0; i < n; i++) {
    Root w(word_at(i)), v;
    if (blocky) value_at(i, v);
    else v.cell = val.cell;
    // With skip_none the word keeps its former value instead of becoming none.
    if (skip_none && v->type() == T_NONE) continue;
    context::set(w, v);
  }
}

// Elements go through pick, so each word gets a value of the kind the series yields. Unlike in
// set_words_from_series, a word is checked just before it is set, so an error leaves the earlier
// words changed.
void set_words_from_string(Cell* words, Cell* series, int32_t n) {
  Root ws(*words), s(*series);
  int32_t whead = ws->head() < 0 ? 0 : ws->head();
  int32_t wlen = static_cast<int32_t>(memory::buffer(ws->w2)->length()) - whead;
  if (n > wlen) n = wlen < 0 ? 0 : wlen;
  for (int32_t i = 0; i < n; i++) {
    Root w(memory::cells(ws->w2)[whead + i]), v;
    if (!settable_word(w->type())) fire_copy(err::script_invalid_arg, w);
    if (s->head() + i < static_cast<int32_t>(memory::buffer(s->w2)->length())) pick_element(s, i, v);
    else make_none(v);
    context::set(w, v);
  }
}

// Runs after the body, with its result at stack::arguments; a false or none result keeps the
// elements.
void remove_each_next(int32_t n) {
  if (!is_truthy(stack::arguments)) return;
  Cell* saved = stack::top;
  Cell* s = stack::arguments - 2;
  // The stepper has already moved past the group, so the head goes back by n before removal: from
  // 6 with n = 2 to 4. The elements that follow then slide to the head and are visited next.
  int32_t head = s->head() - n;
  s->set_head(head < 0 ? 0 : head);
  // A single element needs no part argument; for larger groups it is expected in the slot three
  // below stack::arguments.
  Cell* part = n > 1 ? stack::arguments - 3 : nullptr;
  Cell* r = actions::remove(s, part, nullptr);
  s = stack::arguments - 2;
  if (r != s) *s = *r;
  stack::top = saved;
}

// Returns true when the series held by the word is at or past its tail. The optional step moves
// that series itself, so any change the body made to the word's position counts.
bool forall_loop(bool step) {
  Cell* v = context::get(stack::arguments - 1);
  if (step) v->set_head(v->head() + 1);
  return v->head() >= static_cast<int32_t>(memory::buffer(v->node())->length());
}

// Gives the word back the series saved two slots below the arguments, while forall_end works the
// other way and copies the word's position into that saved series.
void forall_next() { context::set(stack::arguments - 1, stack::arguments - 2); }

void forall_end() {
  Cell* v = context::get(stack::arguments - 1);
  (stack::arguments - 2)->set_head(v->head());
}

void repeat_init(Cell* count) {
  if (count->type() != T_FLOAT) return;
  // Truncation goes towards zero: 3.9 counts as 3 and -2.7 as -2.
  double d = std::trunc(count->f());
  // A count outside 32 bits has no integer to become.
  if (integer::float_out_of_range_q(d)) fire_type_limit(T_INTEGER);
  make_integer(count, static_cast<int32_t>(d));
}

void loop_init() { repeat_init(stack::arguments); }

void repeat_set(Cell* word) {
  Cell* v = context::get(word);
  // A body that gave the counter another type has not left a count to step.
  if (v->type() != T_INTEGER) fire_copy(err::script_invalid_arg, v);
  v->w2 += 1;
  // The counter was raised in place above; for a word in an object the new value is also set
  // through context::set, from a rooted copy.
  if (word->w1 && context::kind_of(word->w1) == CTX_OBJECT) {
    Root val(*v);
    context::set(word, val);
  }
}

// ---------------------------------------------------------------------------
// Numeric cores

double number_to_float(const Cell* c) {
  switch (c->type()) {
    case T_INTEGER: return static_cast<double>(c->i2());
    case T_FLOAT:
    case T_PERCENT: return c->f();
    default: return 0.0;
  }
}

// An integer is converted, while a percent already stores a double and only changes its type.
// Other types are returned as they are.
Cell* float_result() {
  Cell* r = stack::arguments;
  if (r->type() == T_INTEGER) make_float(r, static_cast<double>(r->i2()));
  else if (r->type() == T_PERCENT) r->set_type(T_FLOAT);
  return r;
}

// Folds the angle into a small range before converting, where kind is 0 for tangent, 1 for cosine
// and 2 for sine. Tangent repeats every 180 degrees, so 135 becomes -45; sine mirrors around 90,
// so 150 becomes 30 and 180 becomes exactly 0. Cosine stays within -180 to 180, so 270 becomes
// -90.
double angle_to_radians(double degrees, int32_t kind) {
  double a = std::fmod(degrees, 360.0);
  if (a > 180.0 || a < -180.0) a += a < 0 ? 360.0 : -360.0;
  if (a > 90.0 || a < -90.0) {
    if (kind == 0) a += a < 0 ? 180.0 : -180.0;
    else if (kind == 2) a = a > 0 ? 180.0 - a : -180.0 - a;
  }
  return a * PI / 180.0;
}

void trig_degrees(int32_t radians_ref, int32_t kind) {
  // A reference of 0 or more means the angle is already in radians, and the argument stays
  // untouched, even if it is an integer.
  if (radians_ref >= 0) return;
  Cell* r = stack::arguments;
  make_float(r, angle_to_radians(number_to_float(r), kind));
}

void arc_trig(int32_t radians_ref, int32_t kind) {
  Cell* r = stack::arguments;
  double v = number_to_float(r);
  double a;
  switch (kind) {
    case 2: a = std::asin(v); break;
    case 1: a = std::acos(v); break;
    case 0: a = std::atan(v); break;
    default: runtime_error(rterr::no_switch);
  }
  // Results are in degrees unless radians were asked for: the arc sine of 1 comes out as 90. Input
  // outside the function's domain gives NaN, which passes through unchanged.
  if (radians_ref < 0) a = a * 180.0 / PI;
  make_float(r, a);
}

int32_t max_min_int_arg(const Cell* c) {
  if (c->type() == T_INTEGER) return c->i2();
  double d = std::trunc(c->f());
  if (integer::float_out_of_range_q(d)) fire_type_limit(T_INTEGER);
  return static_cast<int32_t>(d);
}

namespace {

inline bool nan_number(const Cell* c) {
  return (c->type() == T_FLOAT || c->type() == T_PERCENT) && std::isnan(c->f());
}
inline bool plain_number(uint8_t t) { return t == T_FLOAT || t == T_PERCENT || t == T_INTEGER; }
inline bool compound(uint8_t t) { return t == T_PAIR || t == T_POINT2D || t == T_POINT3D || t == T_TUPLE; }

template <typename T>
inline T pick_better(T target, T other, bool is_max) {
  // On a tie the target stays. A comparison with NaN is false, so a NaN target stays too.
  return (is_max ? other > target : other < target) ? other : target;
}

// A NaN in the other component wins.
inline float pick_better_f(float target, float other, bool is_max) {
  // Without this test a NaN in other would lose every comparison and vanish; together with
  // pick_better, NaN wins from either side.
  if (std::isnan(other)) return other;
  return pick_better(target, other, is_max);
}

void points_max_min(Cell* t, const float* o, int32_t dims, bool is_max) {
  float c[3];
  for (int i = 0; i < dims; i++) c[i] = pick_better_f(point_coord(t, i), o[i], is_max);
  if (dims == 2) point2D::make_at(t, c[0], c[1]);
  else point3D::make_at(t, c[0], c[1], c[2]);
}

}  // namespace

void max_min(bool is_max) {
  Cell* a = stack::arguments;
  Cell* b = stack::arguments + 1;
  // For two plain numbers NaN is the result whichever side it is on, and whether max or min is
  // wanted.
  if (nan_number(a) && plain_number(b->type())) return;
  if (nan_number(b) && plain_number(a->type())) {
    *a = *b;
    return;
  }
  // Runs a second time only when a pair meets a float too large for an integer. For 10x20 and 1e10
  // the float becomes a point with both coordinates 1e10, and the next pass compares pair and
  // point.
  for (;;) {
    Cell* t = a;
    Cell* o = b;
    // Puts the compound value in the target role so that the branches below need only one order. A
    // percent does not cause the swap.
    if (compound(b->type()) && (a->type() == T_INTEGER || a->type() == T_FLOAT)) {
      t = b;
      o = a;
    }
    uint8_t tt = t->type(), ot = o->type();
    bool done = true;
    if (tt == T_PAIR && ot == T_PAIR) {
      pair::make_at(t, pick_better(pair::x_of(t), pair::x_of(o), is_max),
                    pick_better(pair::y_of(t), pair::y_of(o), is_max));
    } else if (tt == T_PAIR && ot == T_POINT2D) {
      point2D::make_at(t, static_cast<float>(pair::x_of(t)), static_cast<float>(pair::y_of(t)));
      float oc[2] = {point_coord(o, 0), point_coord(o, 1)};
      points_max_min(t, oc, 2, is_max);
    } else if (tt == T_PAIR && (ot == T_INTEGER || ot == T_FLOAT)) {
      if (ot == T_FLOAT && integer::float_out_of_range_q(o)) {
        float f = static_cast<float>(o->f());
        point2D::make_at(o, f, f);
        done = false;  // again, now as points
      } else {
        int32_t s = max_min_int_arg(o);
        pair::make_at(t, pick_better(pair::x_of(t), s, is_max), pick_better(pair::y_of(t), s, is_max));
      }
    } else if ((tt == T_POINT2D && ot == T_POINT2D) || (tt == T_POINT3D && ot == T_POINT3D)) {
      float oc[3] = {point_coord(o, 0), point_coord(o, 1), point_coord(o, 2)};
      points_max_min(t, oc, tt == T_POINT2D ? 2 : 3, is_max);
    } else if (tt == T_POINT2D && ot == T_PAIR) {
      float oc[2] = {static_cast<float>(pair::x_of(o)), static_cast<float>(pair::y_of(o))};
      points_max_min(t, oc, 2, is_max);
    } else if ((tt == T_POINT2D || tt == T_POINT3D) && (ot == T_INTEGER || ot == T_FLOAT)) {
      float s = ot == T_INTEGER ? static_cast<float>(o->i2()) : static_cast<float>(o->f());
      float oc[3] = {s, s, s};
      points_max_min(t, oc, tt == T_POINT2D ? 2 : 3, is_max);
    } else if (tt == T_TUPLE && ot == T_TUPLE && tuple::length(t) == tuple::length(o)) {
      for (int32_t i = 0, n = tuple::length(t); i < n; i++)
        tuple::set_byte(t, i, pick_better(tuple::byte_at(t, i), tuple::byte_at(o, i), is_max));
    } else if (tt == T_TUPLE && (ot == T_INTEGER || ot == T_FLOAT)) {
      // The number is cut to an integer and then clamped to a byte, so 300 acts as 255 and -5 as
      // 0. A float beyond the integer range raises an error first.
      int32_t s = max_min_int_arg(o);
      uint8_t v = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      for (int32_t i = 0, n = tuple::length(t); i < n; i++)
        tuple::set_byte(t, i, pick_better(tuple::byte_at(t, i), v, is_max));
    } else {
      // Anything else: the generic ordering decides (equal values: max keeps
      // the first, min gives the second).
      bool lesser = actions::compare(t, o, C_LESSER);
      Cell r = (is_max ? lesser : !lesser) ? *o : *t;
      *a = r;
      return;
    }
    if (done) {
      // After a swap the result was built in the second slot, but callers read it from the first.
      if (t != a) *a = *t;
      return;
    }
  }
}

}  // namespace vyn::natives

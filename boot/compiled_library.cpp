// Library functions compiled to C++. A call of one, with tracing off, runs
// its compiled body instead of walking its body block (which stays the
// function's, for reflection and for traced calls). Each body does what its
// Vyn source does, through the same natives and actions, and opens the
// frames and code positions those calls would have, so that its errors
// read as the walked body's do.
#include "boot/compiled_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/dispatch.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "engine/actions.h"
#include "engine/compiled.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "runtime/context.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::boot {

namespace {

// A call a compiled body makes as its source does: the callee's word, as
// the body writes it (the call's frame takes its name), and the callee.
// Both in the literal store, which never moves.
struct Call {
  int32_t word = -1;
  int32_t callee = -1;
};

// The natives and actions the compiled bodies reach, taken from the words
// of their bodies.
Call g_reduce, g_append, g_pick, g_length, g_insert;
// The entries' refinement positions of reduce/into and insert/only.
int32_t g_reduce_into[interpreter::MAX_NATIVE_REFS];
int32_t g_insert_only[interpreter::MAX_NATIVE_REFS];
// repend's branches in its body (from the head): the one that inserts, the
// one that reduces into the series.
int32_t g_repend_insert_at = 0, g_repend_into_at = 0;
// rejoin's second statement (the append) in its body, from the head.
int32_t g_rejoin_append_at = 0;

// A series' head index, a negative one counted as 0.
inline int32_t head_of(const Cell* s) { return s->head() < 0 ? 0 : s->head(); }
// The first value of a path (its head word, for a call with refinements).
inline const Cell* path_head(const Cell* path) { return memory::cells(path->node()) + head_of(path); }

// Runs `entry` on a frame named by the call's word, its arguments pushed by
// `push`, as the evaluator calls a callee whose arguments it has checked.
// Its value into `out`; false when an exit is pending (the stacks are the
// catcher's by then).
template <typename Push, typename Entry>
bool call_with(const Call& c, Cell* out, Push push, Entry entry) {
  Cell* const base = stack::top;
  stack::push(compiled::literal(c.callee));
  stack::open_call_frame(compiled::literal(c.word));
  push();
  entry();
  if (exit_pending()) return false;
  *out = *stack::arguments;
  stack::close_frame();
  stack::top = base;
  return true;
}

// call_with of the `n` cells at `args` (stable).
template <typename Entry>
bool call(const Call& c, const Cell* args, int32_t n, Cell* out, Entry entry) {
  return call_with(c, out, [&] { for (int32_t i = 0; i < n; i++) stack::push(args + i); }, entry);
}

// The body's code scope, as walking its first statement would open it.
// No root for the body: the function's extras hold it, and the caller holds
// the function for the whole call.
struct BodyScope {
  interpreter::CodeScope scope;
  Cell body;
  int32_t head;
  explicit BodyScope(const Cell* fn) : body(memory::cells(fn->w3)[function::X_BODY]) {
    head = head_of(&body);
    interpreter::code_block = &body;
    interpreter::code_pos = head;
  }
};

// The body's statement at `at` (from the head), its last, walked as written
// into the result slot: for what its compiled body leaves to the evaluator.
void walk_from(const BodyScope& scope, int32_t at) {
  interpreter::code_pos = scope.head + at;
  interpreter::eval_expression(&scope.body, scope.head + at,
                               static_cast<int32_t>(memory::buffer(scope.body.node())->length()), false, false, false);
}

// The whole body walked as a call would walk it, its value into the result
// slot: for what its compiled body leaves to the evaluator before doing
// anything.
void walk_body(const BodyScope& scope) { interpreter::eval_block(&scope.body, true); }

// rejoin block: the block reduced; an empty result is the answer, else the
// rest is appended to a copy of the first value, or to its form when it is
// no series.
void rejoin_body(const Cell* fn) {
  Cell* const frame = stack::arguments;  // block, then the result
  BodyScope scope(fn);
  // block: reduce block
  if (!call(g_reduce, frame, 1, frame, [] { natives::table[natives::N_REDUCE](false, interpreter::no_refs); }))
    return;
  stack::top = frame + 1;
  SeriesBuffer* b = memory::buffer(frame->node());
  // A new block, at its head.
  if (b->length() == 0) return;
  const uint8_t t = b->cells()[0].type();
  interpreter::code_pos = scope.head + g_rejoin_append_at;
  if (t == T_BLOCK || is_any_string(t) || !is_series_type(t)) {
    // Neither the copy of such a series nor the form of another value can
    // raise, and appending to a string or a block cannot: no frames needed
    // but append's own, which its entry may look at.
    Cell* args = stack::push(b->cells());
    *args = (t == T_BLOCK || is_any_string(t)) ? *actions::copy(args, nullptr, false, nullptr)
                                                : *actions::form_value(args);
    stack::top = args + 1;
    Cell* rest = stack::push(frame);
    rest->set_head(1);
    call(g_append, args, 2, frame, [] { actions::table[A_APPEND](interpreter::no_refs); });
    if (exit_pending()) return;
    stack::top = frame + 1;
    return;
  }
  // Any other series (a binary, a vector, an image, a path ...) may refuse
  // what is appended to it: the statement is walked as written, for its
  // error to read as the walked body's.
  walk_from(scope, g_rejoin_append_at);
}

// repend series value /only: the value reduced and appended to the series
// (reduced into a block at its tail, inserted as one value elsewhere), the
// series at its head the answer. A series that may refuse the value (a
// binary, a vector, an image ...) walks the body.
void repend_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;  // series, value, /only
  const uint8_t t = frame[0].type();
  const bool only = is_truthy(frame + 2);
  // The code position of the branch that runs, as either would open it.
  interpreter::CodeScope branch_scope;
  Cell branch;
  if (only || !is_any_block(t)) {
    if (!is_any_string(t)) return walk_body(scope);
    branch = memory::cells(scope.body.node())[scope.head + g_repend_insert_at];
    interpreter::code_block = &branch;
    interpreter::code_pos = head_of(&branch);
    // insert/only tail series reduce :value
    Cell* args = stack::push(frame);
    args->set_head(static_cast<int32_t>(memory::buffer(args->node())->length()));
    Cell* reduced = make_none(stack::push_cell());
    if (!call(g_reduce, frame + 1, 1, reduced, [] { natives::table[natives::N_REDUCE](false, interpreter::no_refs); }))
      return;
    if (!call(g_insert, args, 2, args, [] { actions::table[A_INSERT](g_insert_only); })) return;
  } else {
    branch = memory::cells(scope.body.node())[scope.head + g_repend_into_at];
    interpreter::code_block = &branch;
    interpreter::code_pos = head_of(&branch);
    // reduce/into :value tail series
    Cell* args = stack::push(frame + 1);
    Cell* tail = stack::push(frame);
    tail->set_head(static_cast<int32_t>(memory::buffer(tail->node())->length()));
    if (!call(g_reduce, args, 2, args, [] { natives::table[natives::N_REDUCE](false, g_reduce_into); })) return;
  }
  // head series
  frame->set_head(0);
  stack::top = frame + 1;
}

// A text of one byte a character from its head, or null when the cell is
// none (a symbol!, a wider text, a head past its tail).
std::string_view byte_text(const Cell* c) {
  if (!is_any_string(c->type()) || !string::sortable_byte_text(c)) return {};
  SeriesBuffer* b = memory::buffer(c->node());
  return {reinterpret_cast<const char*>(b->data()) + c->head(), b->used - static_cast<uint32_t>(c->head())};
}

// A character that case folding neither reaches nor changes: an ASCII one
// that is no letter (a separator, a digit, punctuation).
inline bool unfolded(int32_t cp) { return cp >= 0 && cp < 0x80 && !((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'); }

// split series dlm: a text of one byte a character cut at a character or a
// text of such unfolded characters, which the body's rule matches byte for
// byte: the pieces as the rule keeps them (the rest after the last match, or
// an empty text when a match ends the series). Anything else walks the body.
void split_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;  // series, dlm, /local s num
  if (frame[0].type() != T_STRING || byte_text(frame).data() == nullptr) return walk_body(scope);
  std::string sep;
  if (frame[1].type() == T_CHAR) {
    if (!unfolded(static_cast<int32_t>(frame[1].w2))) return walk_body(scope);
    sep.push_back(static_cast<char>(frame[1].w2));
  } else if (frame[1].type() == T_STRING) {
    sep = byte_text(frame + 1);
    if (sep.empty()) return walk_body(scope);
    for (char c : sep)
      if (!unfolded(static_cast<unsigned char>(c))) return walk_body(scope);
  } else {
    return walk_body(scope);
  }
  Cell* out = block::make_at(stack::push_cell(), 16);
  // The series as byte_text gives it, without its tests again: read anew
  // each time, as making a piece may move the buffer.
  const auto series_text = [frame] {
    SeriesBuffer* b = memory::buffer(frame[0].node());
    return std::string_view(reinterpret_cast<const char*>(b->data()) + frame[0].head(), b->used - frame[0].head());
  };
  size_t pos = 0;  // from the series' head
  for (;;) {
    const std::string_view text = series_text();
    const size_t at = text.find(sep, pos);
    const bool found = at != std::string_view::npos;
    const size_t end = found ? at : text.size();
    const size_t n = end - pos;
    Cell* piece = string::make_at_unit(stack::push_cell(), static_cast<uint32_t>(n > 0 ? n : 1), 1);
    if (n > 0) std::memcpy(memory::buffer(piece->node())->data(), series_text().data() + pos, n);
    memory::buffer(piece->node())->used = static_cast<uint32_t>(n);
    block::append_cell(out, piece);
    stack::top = piece;
    // At the end the rule keeps an empty text and stops; with no match after
    // the piece its skip fails and the loop ends.
    if (!found) break;
    pos = end + sep.size();
  }
  *frame = *out;
  stack::top = frame + 1;
}

inline bool ascii(std::string_view t) {
  for (unsigned char c : t)
    if (c >= 0x80) return false;
  return true;
}
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first place of `pattern` in `text` from `from`, or -1; with `folded`
// (both ASCII) letters match either case.
int32_t find_text(std::string_view text, int32_t from, std::string_view pattern, bool folded) {
  if (!folded) {
    const size_t at = text.find(pattern, static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
  }
  const char first = lower(pattern[0]);
  for (size_t i = static_cast<size_t>(from); i + pattern.size() <= text.size(); i++) {
    if (lower(text[i]) != first) continue;
    size_t k = 1;
    while (k < pattern.size() && lower(text[i + k]) == lower(pattern[k])) k++;
    if (k == pattern.size()) return static_cast<int32_t>(i);
  }
  return -1;
}

// replace series pattern value /all /deep /case: in a string! of one byte a
// character that no owner watches, a text or ASCII character replaced by a
// text or ASCII character, each match found as find finds it (letters of
// either case unless /case, when the texts are ASCII) and changed as
// change/part changes it. Anything else walks the body.
void replace_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;  // series, pattern, value, /all, /deep, /case, locals
  const bool all = is_truthy(frame + 3), case_ = is_truthy(frame + 5);
  if (frame[0].type() != T_STRING || byte_text(frame).data() == nullptr ||
      (memory::buffer(frame[0].node())->flags & SB_OWNED))
    return walk_body(scope);
  std::string pattern;
  if (frame[1].type() == T_STRING) pattern = byte_text(frame + 1);
  else if (frame[1].type() == T_CHAR && frame[1].w2 < 0x80) pattern.push_back(static_cast<char>(frame[1].w2));
  if (pattern.empty()) return walk_body(scope);
  const bool text_value = frame[2].type() == T_STRING && byte_text(frame + 2).data() != nullptr &&
                          frame[2].node() != frame[0].node();
  if (!text_value && !(frame[2].type() == T_CHAR && frame[2].w2 < 0x80)) return walk_body(scope);
  const bool folded = !case_ && std::any_of(pattern.begin(), pattern.end(), [](char c) { return !unfolded(static_cast<unsigned char>(c)); });
  if (folded && (!ascii(pattern) || !ascii(byte_text(frame)))) return walk_body(scope);
  Cell* at = stack::push(frame);
  Cell* value = stack::push(frame + 2);
  Cell* part = make_integer(stack::push_cell(), static_cast<int32_t>(pattern.size()));
  int32_t from = 0;  // from the series' head
  for (;;) {
    const std::string_view text = byte_text(frame);
    const int32_t found = find_text(text, from, pattern, folded);
    if (found < 0) break;
    at->set_head(frame[0].head() + found);
    const Cell* next = actions::change(at, value, part, false, nullptr);
    from = next->head() - frame[0].head();
    if (!all) break;
  }
  stack::top = frame + 1;
}

// pick s n as the evaluator takes it: a block's element in place, else the
// action in its frame. The value into `out`; false when an exit is pending.
bool pick(const Cell* s, int32_t n, Cell* out) {
  Cell* args = stack::push(s);
  make_integer(stack::push_cell(), n);
  if (const Cell* e = actions::block_element(args, args + 1)) {
    *out = *e;
  } else if (!call(g_pick, args, 2, out, [] { actions::table[A_PICK](interpreter::no_refs); })) {
    return false;
  }
  stack::top = args;
  return true;
}

// first s ... fifth s: pick s n.
template <int32_t N>
void pick_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  if (!pick(frame, N, frame)) return;
  stack::top = frame + 1;
}

// length? s as the evaluator takes it: a block's or string's length from
// its head at once, else the action in its frame. False when an exit is
// pending.
bool length(const Cell* s, Cell* out) {
  int32_t n;
  if (actions::series_length(s, &n)) {
    make_integer(out, n);
    return true;
  }
  Cell* args = stack::push(s);
  if (!call(g_length, args, 1, out, [] { actions::table[A_LENGTH_Q](interpreter::no_refs); })) return false;
  stack::top = args;
  return true;
}

// last s: pick s length? s.
void last_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  Cell* n = make_none(stack::push_cell());
  if (!length(frame, n)) return;
  // pick raises its own error for a length that is no number.
  if (n->type() != T_INTEGER) return walk_from(scope, 0);
  if (!pick(frame, n->i2(), frame)) return;
  stack::top = frame + 1;
}

// empty? data: true for none, else whether its length is zero.
void empty_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  if (frame->type() != T_NONE) {
    Cell* n = make_none(stack::push_cell());
    if (!length(frame, n)) return;
    // zero? raises its own error for a length that is no number.
    if (n->type() != T_INTEGER) return walk_from(scope, 0);
    make_logic(frame, n->i2() == 0);
  } else {
    make_logic(frame, true);
  }
  stack::top = frame + 1;
}

// A body that is one call of a native or an action with no quoted
// argument, its arguments the function's own or constants: to string!
// :value, square-root number, reflect :value 'spec, cosine/radians angle.
// Its arguments' types were found at start-up to be ones the callee takes.
constexpr int32_t RECIPE_ROOM = 96;
constexpr int32_t RECIPE_ARGS = 4;
struct Recipe {
  Call call;
  bool native;
  int32_t argc;
  int32_t args[RECIPE_ARGS];  // a frame cell, or -1 - k for literal k
  int32_t refs[interpreter::MAX_NATIVE_REFS];
};
Recipe g_recipes[RECIPE_ROOM];
int32_t g_recipe_count = 0;

void run_recipe(const Recipe& r, const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  const auto push = [&] {
    for (int32_t i = 0; i < r.argc; i++) stack::push(r.args[i] >= 0 ? frame + r.args[i] : compiled::literal(-1 - r.args[i]));
  };
  const auto entry = [&] {
    const uint32_t n = compiled::literal(r.call.callee)->w1;
    if (r.native) natives::table[n](false, r.refs);
    else actions::table[n](r.refs);
  };
  if (!call_with(r.call, frame, push, entry)) return;
  stack::top = frame + 1;
}

template <int32_t I>
void recipe_body(const Cell* fn) {
  run_recipe(g_recipes[I], fn);
}

template <int32_t... I>
constexpr std::array<function::CompiledBody, sizeof...(I)> recipe_bodies(std::integer_sequence<int32_t, I...>) {
  return {recipe_body<I>...};
}
constexpr auto k_recipe_bodies = recipe_bodies(std::make_integer_sequence<int32_t, RECIPE_ROOM>());

// mod a b for two integers, each step as the body takes it: false when a
// step would raise (a zero divisor, an overflow) or give a float (an integer
// sum past the integer range), which the walked body does on its own.
inline bool fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool integer_mod(int64_t a, int64_t b, int64_t* out) {
  if (b == 0 || (b == -1 && a == INT32_MIN)) return false;
  int64_t r = a % b;  // remainder: the sign of a
  if (r < 0 && !fits(r += b)) return false;
  const int64_t m = a < 0 ? -a : a;
  const int64_t mr = m + r, mb = m + b;
  if (!fits(m) || !fits(mr) || !fits(mb)) return false;
  // A remainder that rounding made equal to b: never for integers, but the
  // body's test is kept to the letter.
  if (mr == mb) {
    const int64_t twice = r + r, over = twice - b;
    if (!fits(twice) || !fits(over)) return false;
    if (over > 0 && !fits(r -= b)) return false;
  }
  *out = r;
  return true;
}

// mod a b: a nonnegative remainder; two integers here, the rest walked.
void mod_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  int64_t r;
  if (frame[0].type() != T_INTEGER || frame[1].type() != T_INTEGER ||
      !integer_mod(frame[0].i2(), frame[1].i2(), &r))
    return walk_body(scope);
  make_integer(frame, static_cast<int32_t>(r));
  stack::top = frame + 1;
}

// modulo a b: mod a absolute b, a remainder equal to zero by either test
// giving 0; two integers here, the rest walked.
void modulo_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  int64_t r;
  if (frame[0].type() != T_INTEGER || frame[1].type() != T_INTEGER || frame[1].i2() == INT32_MIN) return walk_body(scope);
  const int64_t a = frame[0].i2(), b = frame[1].i2();
  if (!integer_mod(a, b < 0 ? -b : b, &r) || !fits(a - r) || !fits(r + b)) return walk_body(scope);
  make_integer(frame, a - r == a || r + b == b ? 0 : static_cast<int32_t>(r));
  stack::top = frame + 1;
}

// The first word spelt `name` in the block, or head of a path, its nested
// blocks searched in turn (null when there is none).
const Cell* word_in(const Cell* block, uint32_t sym) {
  SeriesBuffer* b = memory::buffer(block->node());
  for (int32_t i = head_of(block); i < static_cast<int32_t>(b->length()); i++) {
    const Cell* c = b->cells() + i;
    if (c->type() == T_WORD && symbol::resolve(c->w2) == sym) return c;
    // A call with refinements: the path's head.
    if (c->type() == T_PATH) {
      const Cell* h = path_head(c);
      if (h->type() == T_WORD && symbol::resolve(h->w2) == sym) return h;
    }
    if (c->type() == T_BLOCK)
      if (const Cell* w = word_in(c, sym)) return w;
  }
  return nullptr;
}

// The place among the body's own values (from its head) of the first one
// that `is` holds for, or -1.
template <typename Is>
int32_t place_of(const Cell* body, Is is) {
  const int32_t head = head_of(body);
  for (int32_t i = head; i < static_cast<int32_t>(memory::buffer(body->node())->length()); i++)
    if (is(memory::buffer(body->node())->cells()[i])) return i - head;
  return -1;
}

// The place of the first word spelt `name` among the body's own values, or -1.
int32_t word_at(const Cell* body, const char* name) {
  const uint32_t sym = symbol::resolve(symbol::make(name));
  return place_of(body, [&](const Cell& c) { return c.type() == T_WORD && symbol::resolve(c.w2) == sym; });
}

// The call made by the first word spelt `name` in the body, its nested
// blocks included, kept in the literal store; false when there is no such
// word or it holds no native or action.
bool take_call(const Cell* body, const char* name, Call* out) {
  const Cell* w = word_in(body, symbol::resolve(symbol::make(name)));
  if (!w) return false;
  Cell word = *w;
  const Cell* v = context::global_slot(word.w2);
  if (!v || (v->type() != T_NATIVE && v->type() != T_ACTION)) return false;
  Cell callee = *v;
  out->word = compiled::add_literal(&word);
  out->callee = compiled::add_literal(&callee);
  return true;
}

// The global function `name` with a body of the shape its compiled body
// expects (the words it finds there): the body registered for it. A library
// that no longer has that shape keeps its walked body.
bool compile(const char* name, function::CompiledBody compiled, bool (*shape)(const Cell* body),
             function::CompiledShortcut shortcut = function::CS_NONE) {
  Cell* fn = context::global_slot(symbol::make(name));
  if (!fn || fn->type() != T_FUNCTION) return false;
  const Cell body = memory::cells(fn->w3)[function::X_BODY];
  if (body.type() != T_BLOCK || !shape(&body)) return false;
  const int32_t index = function::register_compiled(compiled, shortcut);
  fn = context::global_slot(symbol::make(name));
  function::set_compiled(fn, index);
  return true;
}

bool rejoin_shape(const Cell* body) {
  g_rejoin_append_at = word_at(body, "append");
  return g_rejoin_append_at >= 0 && take_call(body, "reduce", &g_reduce) && take_call(body, "append", &g_append);
}
bool pick_shape(const Cell* body) { return take_call(body, "pick", &g_pick); }
bool last_shape(const Cell* body) { return pick_shape(body) && take_call(body, "length?", &g_length); }
bool empty_shape(const Cell* body) { return take_call(body, "length?", &g_length); }

// The cells of a callable's argument cache that stand for its frame's
// cells, in frame order (its return type left out).
std::vector<Cell> frame_entries(const Cell* callable) {
  Root c(*callable);
  const Node cache = interpreter::arg_cache(c);
  std::vector<Cell> out;
  SeriesBuffer* b = memory::buffer(cache);
  for (uint32_t i = 0; i < b->length(); i++) {
    const Cell& e = b->cells()[i];
    if (e.type() == T_REFINEMENT || (e.type() == T_TYPESET && typeset::arg_kind(&e) != typeset::KIND_RETURN))
      out.push_back(e);
  }
  return out;
}

// The datatypes a value can have (any-type!), while the library's functions
// are looked through.
Cell g_any_type;

// Whether every datatype of `a` that a value can have is one of `b`: an
// argument without types takes internal ones all the same.
bool within(const Cell* a, const Cell* b) {
  for (uint8_t t = 1; t <= T_MAX; t++)
    if (typeset::has(&g_any_type, t) && typeset::has(a, t) && !typeset::has(b, t)) return false;
  return true;
}

// The recipe of the function `fn`'s body when it is one such call; false
// when it is not.
bool one_call_shape(const Cell* fn, const Cell* body, Recipe* r) {
  SeriesBuffer* b = memory::buffer(body->node());
  const int32_t head = head_of(body);
  const int32_t n = static_cast<int32_t>(b->length()) - head - 1;
  if (n < 0 || n > RECIPE_ARGS) return false;
  std::vector<Cell> cells(b->cells() + head, b->cells() + head + 1 + n);
  // The callee, named by a word or by a path of its word and refinements.
  Cell word = cells[0];
  std::vector<Cell> refinements;
  if (word.type() == T_PATH) {
    SeriesBuffer* pb = memory::buffer(word.node());
    const int32_t ph = head_of(&word);
    refinements.assign(pb->cells() + ph + 1, pb->cells() + pb->length());
    word = pb->cells()[ph];
  }
  if (word.type() != T_WORD || word.w1 != context::global) return false;
  const Cell* v = context::global_slot(word.w2);
  if (!v || (v->type() != T_NATIVE && v->type() != T_ACTION)) return false;
  const Cell callee = *v;
  const std::vector<Cell> want = frame_entries(&callee);
  const std::vector<Cell> own = frame_entries(fn);
  // Its arguments: plain words, as many as the body gives.
  int32_t argc = 0;
  while (argc < static_cast<int32_t>(want.size()) && want[argc].type() == T_TYPESET) {
    if (typeset::arg_kind(&want[argc]) != typeset::KIND_WORD) return false;
    argc++;
  }
  if (argc != n) return false;
  // Refinements without arguments, each named once.
  for (int32_t i = 0; i < interpreter::MAX_NATIVE_REFS; i++) r->refs[i] = -1;
  for (const Cell& w : refinements) {
    if (w.type() != T_WORD) return false;
    bool found = false;
    for (size_t k = argc; k < want.size() && !found; k++) {
      const Cell& e = want[k];
      if (e.type() != T_REFINEMENT || symbol::resolve(e.w2) != symbol::resolve(w.w2)) continue;
      const bool takes = k + 1 < want.size() && want[k + 1].type() == T_TYPESET;
      const int32_t ord = static_cast<int32_t>(e.w3);
      if (takes || ord < 1 || ord > interpreter::MAX_NATIVE_REFS || r->refs[ord - 1] >= 0) return false;
      r->refs[ord - 1] = argc;
      found = true;
    }
    if (!found) return false;
  }
  // Each argument: the function's own (a get-word, or a word whose value
  // can be neither a function, which the word would call, nor unset), a
  // datatype's word, a lit-word or a number or a character.
  r->argc = argc;
  for (int32_t i = 0; i < argc; i++) {
    const Cell& a = cells[1 + i];
    const Cell* takes = &want[i];
    if ((a.type() == T_WORD || a.type() == T_GET_WORD) && a.w1 == fn->w1) {
      const int32_t at = static_cast<int32_t>(a.w3);
      if (at < 0 || at >= static_cast<int32_t>(own.size()) || own[at].type() != T_TYPESET) return false;
      const Cell* ts = &own[at];
      if (a.type() == T_WORD && (typeset::has(ts, T_UNSET) || typeset::has(ts, T_FUNCTION) ||
                                 typeset::has(ts, T_NATIVE) || typeset::has(ts, T_ACTION) ||
                                 typeset::has(ts, T_OP) || typeset::has(ts, T_ROUTINE)))
        return false;
      if (!within(ts, takes)) return false;
      r->args[i] = at;
      continue;
    }
    Cell value = a;
    if (a.type() == T_WORD && a.w1 == context::global) {
      const Cell* d = context::global_slot(a.w2);
      if (!d || d->type() != T_DATATYPE) return false;
      value = *d;
    } else if (a.type() == T_LIT_WORD) {
      value.set_type(T_WORD);
    } else if (a.type() != T_INTEGER && a.type() != T_FLOAT && a.type() != T_CHAR) {
      return false;
    }
    if (!typeset::has(takes, value.type())) return false;
    r->args[i] = -1 - compiled::add_literal(&value);
  }
  r->native = callee.type() == T_NATIVE;
  r->call.word = compiled::add_literal(&word);
  r->call.callee = compiled::add_literal(&callee);
  return true;
}

// Every global function the library made whose body is one call of a native
// or an action (and that has no compiled body yet).
void compile_one_call_functions() {
  const Cell* any = context::global_slot(symbol::make("any-type!"));
  if (!any || any->type() != T_TYPESET) return;
  g_any_type = *any;
  for (uint32_t i = 0; i < memory::buffer(context::global_values)->length() && g_recipe_count < RECIPE_ROOM; i++) {
    const Cell* slot = memory::cells(context::global_values) + i;
    if (slot->type() != T_FUNCTION || (slot->header & function::FLAG_COMPILED)) continue;
    Root fn(*slot);
    const Cell body = memory::cells(fn->w3)[function::X_BODY];
    if (body.type() != T_BLOCK || !one_call_shape(fn, &body, &g_recipes[g_recipe_count])) continue;
    const int32_t index = function::register_compiled(k_recipe_bodies[g_recipe_count++]);
    function::set_compiled(memory::cells(context::global_values) + i, index);
  }
}

void compile_core_functions() {
  // A block's value picked in place, as pick's entry does first, is what
  // these give for a block: the evaluator takes it without their call.
  compile("first", pick_body<1>, pick_shape, function::CS_PICK_1);
  compile("second", pick_body<2>, pick_shape, function::CS_PICK_2);
  compile("third", pick_body<3>, pick_shape, function::CS_PICK_3);
  compile("fourth", pick_body<4>, pick_shape, function::CS_PICK_4);
  compile("fifth", pick_body<5>, pick_shape, function::CS_PICK_5);
  compile("last", last_body, last_shape, function::CS_LAST);
  compile("empty?", empty_body, empty_shape, function::CS_EMPTY);
}
// The entry's position of refinement `name` of the callee, given as its
// entries take it when used (the frame index of its first argument); false
// when it has none of that name.
bool refinement_use(const Call& c, const char* name, int32_t* refs) {
  const std::vector<Cell> want = frame_entries(compiled::literal(c.callee));
  const uint32_t sym = symbol::resolve(symbol::make(name));
  int32_t mandatory = 0;
  while (mandatory < static_cast<int32_t>(want.size()) && want[mandatory].type() == T_TYPESET) mandatory++;
  for (int32_t i = 0; i < interpreter::MAX_NATIVE_REFS; i++) refs[i] = -1;
  for (size_t k = mandatory; k < want.size(); k++) {
    const int32_t ord = static_cast<int32_t>(want[k].w3);
    if (want[k].type() != T_REFINEMENT || symbol::resolve(want[k].w2) != sym) continue;
    if (ord < 1 || ord > interpreter::MAX_NATIVE_REFS) return false;
    refs[ord - 1] = mandatory;
    return true;
  }
  return false;
}

// The place among the body's own values (from its head) of the first block
// that begins with a call of `name` (its word, or a path of it), or -1.
int32_t block_starting(const Cell* body, const char* name) {
  const uint32_t sym = symbol::resolve(symbol::make(name));
  return place_of(body, [&](const Cell& c) {
    if (c.type() != T_BLOCK) return false;
    SeriesBuffer* cb = memory::buffer(c.node());
    const int32_t ch = head_of(&c);
    if (ch >= static_cast<int32_t>(cb->length())) return false;
    Cell first = cb->cells()[ch];
    if (first.type() == T_PATH) first = *path_head(&first);
    return first.type() == T_WORD && symbol::resolve(first.w2) == sym;
  });
}

bool repend_shape(const Cell* body) {
  g_repend_insert_at = block_starting(body, "insert");
  g_repend_into_at = block_starting(body, "reduce");
  return g_repend_insert_at >= 0 && g_repend_into_at >= 0 && take_call(body, "reduce", &g_reduce) &&
         take_call(body, "insert", &g_insert) &&
         refinement_use(g_reduce, "into", g_reduce_into) && refinement_use(g_insert, "only", g_insert_only);
}

bool mod_shape(const Cell* body) { return word_at(body, "%") >= 0 && word_at(body, "absolute") >= 0; }
bool modulo_shape(const Cell* body) { return word_at(body, "mod") >= 0 && word_at(body, "absolute") >= 0; }

// Before library/operators.vyn makes // of modulo, which its op keeps.
void compile_math_functions() {
  compile("mod", mod_body, mod_shape);
  compile("modulo", modulo_body, modulo_shape);
}

// collect body /into collected: the function keep made (its body compiled
// too), the buffer made, the body's words keep and collected rebound to the
// call as the body's parse rule rebinds them, the body done, the buffer the
// answer. A body the rule would not walk through as here (a word of another
// kind to rebind, a nesting past 32, a hash! or a watched block to change)
// walks the collect body.
struct CollectShape {
  Call func, run;            // func and do
  int32_t keep_spec = -1, keep_body = -1, rule = -1;  // literals
  int32_t keep_at = 0, do_at = 0, result_at = 0;      // statements, from the head
  // Frame cells: the arguments, refinement and locals.
  int32_t body = 0, into = 0, collected = 0, keep = 0, rule_local = 0, pos = 0;
  uint32_t keep_sym = 0, collected_sym = 0;  // canonical symbols
  int32_t keep_index = 0;                    // keep's compiled body
  // In keep's body: the branch that appends without /only, and the place of
  // its word collected.
  int32_t branch_at = 0, collected_at = 0;
};
CollectShape g_collect;
Call g_keep_append;
int32_t g_append_only[interpreter::MAX_NATIVE_REFS];

// The words spelt keep or collected in `series` (nested any-blocks
// included), which the parse rule rebinds: rebound to `ctx` as bind rebinds
// a word (a spelling the context does not hold exactly stays as it is), or
// only looked for with no context. False, nothing changed, when the rule
// would do anything this does not.
bool collect_words(const Cell* series, int32_t depth, Node ctx) {
  if (depth > 32) return false;
  SeriesBuffer* b = memory::buffer(series->node());
  const int32_t n = static_cast<int32_t>(b->length());
  for (int32_t i = head_of(series); i < n; i++) {
    Cell* c = b->cells() + i;
    const uint8_t t = c->type();
    if (is_any_word(t)) {
      const uint32_t sym = symbol::resolve(c->w2);
      if (sym != g_collect.keep_sym && sym != g_collect.collected_sym) continue;
      if ((t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD) || series->type() == T_HASH ||
          (b->flags & SB_OWNED))
        return false;
      if (!ctx) continue;
      const int32_t index = context::find_word(ctx, c->w2, false);
      if (index < 0) continue;
      c->w1 = ctx;
      c->w3 = context::word_cell_at(ctx, index)->w3;
    } else if (is_any_block(t) && !collect_words(c, depth + 1, ctx)) {
      return false;
    }
  }
  return true;
}

void collect_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  const CollectShape& k = g_collect;
  // The rule's walk is looked at first: nothing else is done otherwise.
  if (frame[k.body].type() != T_BLOCK || !collect_words(frame + k.body, 0, 0)) return walk_body(scope);
  // keep: func [v /only] [...]
  interpreter::code_pos = scope.head + k.keep_at;
  Cell* keep = make_none(stack::push_cell());
  const Cell* keep_args[2] = {compiled::literal(k.keep_spec), compiled::literal(k.keep_body)};
  if (!call_with(k.func, keep, [&] { for (const Cell* a : keep_args) stack::push(a); },
                 [] { natives::table[natives::N_FUNC](false, interpreter::no_refs); }))
    return;
  function::set_compiled(keep, k.keep_index);
  frame[k.keep] = *keep;
  stack::top = keep;
  // unless into [collected: make block! 16]
  if (!is_truthy(frame + k.into)) block::make_at(frame + k.collected, 16);
  frame[k.rule_local] = *compiled::literal(k.rule);
  // parse body rule: nothing allocates from the look above to here.
  collect_words(frame + k.body, 0, fn->w1);
  frame[k.pos] = frame[k.body];
  frame[k.pos].set_head(static_cast<int32_t>(memory::buffer(frame[k.body].node())->length()));
  // do body
  interpreter::code_pos = scope.head + k.do_at;
  Cell* done = make_none(stack::push_cell());
  if (!call_with(k.run, done, [&] { stack::push(frame + k.body); },
                 [] { natives::table[natives::N_DO](false, interpreter::no_refs); }))
    return;
  stack::top = done;
  // either into [collected] [head collected]
  Cell result = frame[k.collected];
  if (!is_truthy(frame + k.into)) {
    if (!is_series_type(result.type())) return walk_from(scope, k.result_at);
    result.set_head(0);
  }
  *frame = result;
  stack::top = frame + 1;
}

// keep v /only: v appended to the collecting call's block (as one value
// with /only), v the answer. A buffer of another kind, or no call to
// collect for, walks the body.
void keep_compiled(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;  // v, /only
  const CollectShape& k = g_collect;
  SeriesBuffer* b = memory::buffer(scope.body.node());
  if (frame[0].type() == T_UNSET || scope.head + k.branch_at >= static_cast<int32_t>(b->length()))
    return walk_body(scope);
  const Cell branch = b->cells()[scope.head + k.branch_at];
  if (branch.type() != T_BLOCK) return walk_body(scope);
  SeriesBuffer* bb = memory::buffer(branch.node());
  const int32_t at = head_of(&branch) + k.collected_at;
  if (at >= static_cast<int32_t>(bb->length())) return walk_body(scope);
  const Cell* word = bb->cells() + at;
  if (word->type() != T_WORD || symbol::resolve(word->w2) != k.collected_sym) return walk_body(scope);
  const Cell* buffer = context::value_slot(word);
  if (!buffer || buffer->type() != T_BLOCK) return walk_body(scope);
  const int32_t* refs = is_truthy(frame + 1) ? g_append_only : interpreter::no_refs;
  // The buffer's slot is read into the call's frame before anything allocates.
  Cell* out = make_none(stack::push_cell());
  if (!call_with(g_keep_append, out, [&] { stack::push(buffer); stack::push(frame); },
                 [refs] { actions::table[A_APPEND](refs); }))
    return;
  stack::top = frame + 1;
}

// The index in `fn`'s frame of its word spelt `name`, or -1.
int32_t frame_index(const Cell* fn, const char* name) {
  return context::find_word(fn->w1, symbol::make(name), false);
}

bool collect_shape(const Cell* body) {
  CollectShape& k = g_collect;
  const Cell* fn = context::global_slot(symbol::make("collect"));
  if (!fn || fn->type() != T_FUNCTION) return false;
  k.body = frame_index(fn, "body");
  k.into = frame_index(fn, "into");
  k.collected = frame_index(fn, "collected");
  k.keep = frame_index(fn, "keep");
  k.rule_local = frame_index(fn, "rule");
  k.pos = frame_index(fn, "pos");
  if (k.body < 0 || k.into < 0 || k.collected < 0 || k.keep < 0 || k.rule_local < 0 || k.pos < 0) return false;
  k.keep_sym = symbol::resolve(symbol::make("keep"));
  k.collected_sym = symbol::resolve(symbol::make("collected"));
  // keep: func [spec] [body], rule: [...], do body, either ...
  const uint32_t set_rule = symbol::resolve(symbol::make("rule"));
  k.keep_at = place_of(body, [&](const Cell& c) { return c.type() == T_SET_WORD && symbol::resolve(c.w2) == k.keep_sym; });
  const int32_t rule_at =
      place_of(body, [&](const Cell& c) { return c.type() == T_SET_WORD && symbol::resolve(c.w2) == set_rule; });
  k.do_at = word_at(body, "do");
  k.result_at = word_at(body, "either");
  if (k.keep_at < 0 || rule_at < 0 || k.do_at < 0 || k.result_at < k.do_at) return false;
  SeriesBuffer* b = memory::buffer(body->node());
  const Cell* c = b->cells() + head_of(body);
  const int32_t len = static_cast<int32_t>(b->length()) - head_of(body);
  if (k.keep_at + 3 >= len || c[k.keep_at + 2].type() != T_BLOCK || c[k.keep_at + 3].type() != T_BLOCK ||
      rule_at + 1 >= len || c[rule_at + 1].type() != T_BLOCK)
    return false;
  const Cell keep_spec = c[k.keep_at + 2], keep_body = c[k.keep_at + 3], rule = c[rule_at + 1];
  if (!take_call(body, "func", &k.func) || !take_call(body, "do", &k.run)) return false;
  if (!take_call(&keep_body, "append", &g_keep_append) || !refinement_use(g_keep_append, "only", g_append_only))
    return false;
  // keep's body: the branch [append collected :v] and its word collected.
  k.branch_at = block_starting(&keep_body, "append");
  if (k.branch_at < 0) return false;
  const Cell branch = memory::cells(keep_body.node())[head_of(&keep_body) + k.branch_at];
  k.collected_at = place_of(&branch, [&](const Cell& w) {
    return w.type() == T_WORD && symbol::resolve(w.w2) == k.collected_sym;
  });
  if (k.collected_at < 0) return false;
  k.keep_spec = compiled::add_literal(&keep_spec);
  k.keep_body = compiled::add_literal(&keep_body);
  k.rule = compiled::add_literal(&rule);
  k.keep_index = function::register_compiled(keep_compiled);
  return true;
}

// sum values: a block's integers added as integers while the sum stays in
// range, or its floats added in order from 0.0, as result + value adds them;
// the locals left as the walk leaves them. Anything else (other values, a
// mix, an integer sum out of range, a vector) walks the body.
int32_t g_sum_result = -1, g_sum_value = -1;
void sum_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;  // values, /local result value
  const uint8_t vt = frame[0].type();
  if (vt != T_BLOCK && vt != T_PAREN && vt != T_HASH) return walk_body(scope);
  SeriesBuffer* b = memory::buffer(frame[0].node());
  const int32_t n = static_cast<int32_t>(b->length());
  const int32_t from = head_of(frame);
  const Cell* c = b->cells();
  Cell result;
  if (from >= n) {
    make_integer(&result, 0);
  } else if (c[from].type() == T_INTEGER) {
    int32_t total = 0;
    for (int32_t i = from; i < n; i++)
      if (c[i].type() != T_INTEGER || __builtin_add_overflow(total, c[i].i2(), &total)) return walk_body(scope);
    make_integer(&result, total);
  } else if (c[from].type() == T_FLOAT) {
    double total = 0.0;
    for (int32_t i = from; i < n; i++) {
      if (c[i].type() != T_FLOAT) return walk_body(scope);
      total += c[i].f();
    }
    make_float(&result, total);
  } else {
    return walk_body(scope);
  }
  frame[g_sum_result] = result;
  if (from < n) frame[g_sum_value] = c[n - 1];
  *frame = result;
  stack::top = frame + 1;
}

bool sum_shape(const Cell* body) {
  const Cell* fn = context::global_slot(symbol::make("sum"));
  if (!fn || fn->type() != T_FUNCTION) return false;
  g_sum_result = frame_index(fn, "result");
  g_sum_value = frame_index(fn, "value");
  return g_sum_result > 0 && g_sum_value > 0 && word_at(body, "foreach") >= 0;
}

// extract series width: every width-th value of a block from its head, in a
// new block; the locals left as the walk leaves them. /index, /into and any
// other series walk the body.
struct ExtractShape {
  int32_t series = -1, width = -1, index = -1, into = -1, output = -1;
};
ExtractShape g_extract;
void extract_body(const Cell* fn) {
  BodyScope scope(fn);
  Cell* const frame = stack::arguments;
  const ExtractShape& k = g_extract;
  if (frame[k.series].type() != T_BLOCK || is_truthy(frame + k.index) || is_truthy(frame + k.into))
    return walk_body(scope);
  const int32_t width = frame[k.width].i2() < 1 ? 1 : frame[k.width].i2();
  make_integer(frame + k.width, width);
  Cell* series = frame + k.series;
  const int32_t len = static_cast<int32_t>(memory::buffer(series->node())->length());
  const int32_t from = head_of(series);
  Cell* out = block::make_at(frame + k.output, from < len ? (len - from + width - 1) / width : 0);
  for (int32_t i = from; i < len; i += width) {
    // Held while appending: a collection may move the block and renumber nodes.
    Cell* v = stack::push(memory::cells(series->node()) + i);
    block::append_cell(out, v);
    stack::top = v;
  }
  // The series at its tail, as the loop's skips leave it (a head past the
  // tail stays where it is).
  series->set_head(from > len ? from : len);
  *frame = *out;
  stack::top = frame + 1;
}

bool extract_shape(const Cell* body) {
  const Cell* fn = context::global_slot(symbol::make("extract"));
  if (!fn || fn->type() != T_FUNCTION) return false;
  ExtractShape& k = g_extract;
  k.series = frame_index(fn, "series");
  k.width = frame_index(fn, "width");
  k.index = frame_index(fn, "index");
  k.into = frame_index(fn, "into");
  k.output = frame_index(fn, "output");
  return k.series == 0 && k.width > 0 && k.index > 0 && k.into > 0 && k.output > 0 && word_at(body, "while") >= 0;
}

bool split_shape(const Cell* body) { return word_at(body, "parse") >= 0; }
bool replace_shape(const Cell* body) { return word_at(body, "either") >= 0; }

void compile_series_functions() {
  compile("rejoin", rejoin_body, rejoin_shape);
  compile("split", split_body, split_shape);
  compile("replace", replace_body, replace_shape);
  compile("repend", repend_body, repend_shape);
  compile("collect", collect_body, collect_shape);
  compile("sum", sum_body, sum_shape);
  compile("extract", extract_body, extract_shape);
}

}  // namespace

void define_compiled_library() {
  natives::after_library("core", compile_core_functions);
  natives::after_library("console", compile_one_call_functions);
  natives::after_library("series", compile_series_functions);
  natives::after_library("math", compile_math_functions);
}

}  // namespace vyn::boot

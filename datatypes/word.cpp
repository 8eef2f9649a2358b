/*
 * Gives words their behaviour: reading and setting values through a word's binding, converting
 * other values to words, writing them as text and comparing them. A word cell carries its context
 * in w1, its symbol in w2 and its index in that context in w3. Values travel over the argument
 * stack: getters push or set the frame's result, setters take the top cell or the frame's second
 * argument. init registers word! and then four types derived from it, which share its conversion,
 * form and comparison and differ in the sign their mold adds through mold_with.
 */
#include "datatypes/word.h"

#include <string>

#include "datatypes/eval_hooks.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::word {

// Null until a classifier is installed; converting an issue or refinement to a word goes through
// it, and lexical_class raises an internal error while it is unset.
LexicalClassFn lexical_class_fn = nullptr;

namespace {

// The value cell of key i, or null while a function context has no values.
Cell* value_cell(Node ctx, int32_t i) {
  // For a context on the stack, w2 is the position of its first value plus one, so that zero can
  // mean it has no values: w2 = 8 and i = 2 give stack position 9. Otherwise w2 is the node of the
  // series holding the values.
  Cell* c = context::cell_of(ctx);
  if (c->header & CTX_ON_STACK) return c->w2 ? stack::at(c->w2 - 1 + static_cast<uint32_t>(i)) : nullptr;
  return memory::cells(c->w2) + i;
}

void fire_not_defined(Node ctx, int32_t i) {
  Root w(*context::word_cell_at(ctx, i));
  fire(err::script_not_defined, w);
}

// Appends the word's spelling; answers the characters it stands for.
int32_t append_text(const Cell* value, Cell* buffer) {
  std::string_view v = symbol::text(value->w2);
  // ORs all bytes together, so one test of the top bit tells whether any byte is outside ASCII.
  uint8_t high = 0;
  for (char c : v) high |= static_cast<uint8_t>(c);
  // ASCII is one character a byte: appended as it stands (append_bytes
  // copies the text first when the buffer must move).
  if (!(high & 0x80)) [[likely]] {
    string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(v.data()), static_cast<int32_t>(v.size()));
    return static_cast<int32_t>(v.size());
  }
  std::string t(v);  // appending may move the symbol's text
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
  const uint8_t* e = p + t.size();
  int32_t n = 0;
  while (p < e) {
    int32_t cp;
    p = unicode::fast_decode_utf8_char(p, &cp);
    string::append_char(buffer, cp);
    n++;
  }
  return n;
}

// A prefix or suffix of 0 means none. Callers pass exactly one of the two, which is the 1 taken
// off the result besides the spelling: foo: with part 10 leaves 10 - 3 - 1 = 6.
int32_t mold_with(Cell* value, Cell* buffer, int32_t part, int32_t prefix, int32_t suffix) {
  if (prefix) string::append_char(buffer, prefix);
  int32_t n = append_text(value, buffer);
  if (suffix) string::append_char(buffer, suffix);
  return part - n - 1;
}


}  // namespace







Cell* push_symbol(uint32_t sym) {
  Root w;
  make_at(sym, w);
  return stack::push(w);
}

Cell* push(const Cell* w) { return stack::push(w); }

// Retypes only the pushed copy; the word it came from, often the context's own word cell, keeps
// its type.
Cell* push_typed(const Cell* w, uint8_t type) {
  Cell* c = stack::push(w);
  c->set_type(type);
  return c;
}

// An unset value is an error naming the word; get_word::get is the variant that lets unset
// through.
Cell* get(Cell* w) {
  Cell* v = stack::push(context::get(w));
  if (v->type() == T_UNSET) fire(err::script_no_value, w);
  return v;
}


// Answers the context's own word cell, not the value and not a copy, so writing to it changes the
// context.
Cell* get_indexed(Node ctx, int32_t i) { return context::word_cell_at(ctx, i); }

Cell* push_indexed(Node ctx, int32_t i, uint8_t type) { return push_typed(context::word_cell_at(ctx, i), type); }

// Takes w2 as a series node without testing CTX_ON_STACK, so the context must not keep its values
// on the stack; value_cell handles both kinds.
Cell* get_in(Node ctx, int32_t i) { return memory::cells(context::cell_of(ctx)->w2) + i; }

Cell* push_value_at(Node ctx, int32_t i) {
  Cell* v = value_cell(ctx, i);
  if (!v) fire_not_defined(ctx, i);
  return stack::push(v);
}

// Stores the top stack cell and leaves it there. In an object, the word cell is also flagged as
// changed.
void set_value_at(Node ctx, int32_t i) {
  Cell* slot = value_cell(ctx, i);
  if (!slot) fire_not_defined(ctx, i);
  *slot = *stack::last_cell();
  if (context::kind_of(ctx) == CTX_OBJECT) context::word_cell_at(ctx, i)->header |= HDR_CHANGED;
}

void replace_value_at(Node ctx, int32_t i) {
  Cell* slot = value_cell(ctx, i);
  if (!slot) fire_not_defined(ctx, i);
  // Taken before the push, which makes the old value the new top. On return the old value is on
  // top with the new one just below it.
  Cell* fresh = stack::last_cell();
  stack::push(slot);
  *slot = *fresh;
  if (context::kind_of(ctx) == CTX_OBJECT) context::word_cell_at(ctx, i)->header |= HDR_CHANGED;
}

void set_checked() {
  Cell* w = stack::arguments;
  Cell* v = stack::arguments + 1;
  // Checked before the context is touched, so a refused unset leaves the word's old value in
  // place.
  if (v->type() == T_UNSET) fire(err::script_need_value, w);
  frame_set();
}

void frame_set() {
  Cell* w = stack::arguments;
  Cell* v = stack::arguments + 1;
  context::set(w, v);
  stack::set_result_only(v);
}

void frame_get() {
  Cell* w = stack::arguments;
  stack::set_result_only(context::get(w));
}

// Looks up by symbol alone; the word's own context and index play no part.
Cell* get_symbol(const Cell* w) { return symbol::get(w->w2); }

Cell* push_text(const Cell* w) {
  Node s = symbol::make_string(w->w2);
  Cell c;
  make_series_cell(&c, T_STRING, s);
  return stack::push(&c);
}

uint8_t lexical_class(const Cell* w) {
  if (!lexical_class_fn) fire(err::internal_not_done);
  return lexical_class_fn(w);
}

namespace {

// The text (a string! from its head, or a char!) must load as exactly one
// any-word; that word is the answer, retyped by the caller.
void from_text(Cell* out, const Cell* given) {
  Root text(*given), loaded;
  if (text->is(T_CHAR)) {
    // The code must be read first, because the next call overwrites this cell with an empty
    // string. The unit is the narrowest of three choices: code 65 takes 1 byte, 0xE9 takes 2,
    // 0x1F600 takes 4.
    int32_t cp = text->i2();
    string::make_at_unit(text, 1, cp < 0x80 ? 1 : (cp < 0x10000 ? 2 : 4));
    string::append_char(text, cp);
  }
  Cell* first = eval_hooks::load_from_string(text, loaded);
  // The length test refuses text such as "a b", which loads as two values, and the type test
  // refuses "12", which loads as one value that is no word.
  bool one_word = loaded->is(T_BLOCK) && first != nullptr && memory::buffer(loaded->node())->length() == 1 &&
                  is_any_word(first->type());
  if (!one_word) fire(err::script_invalid_chars);
  *out = *first;
}

}  // namespace

// Words of the four plain kinds keep their binding through the copy, so converting a: to a word
// still reaches the same value.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t t = given->type();
  switch (t) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD:
      *proto = *given;
      break;
    case T_ISSUE: case T_REFINEMENT: {
      // An issue or refinement can have a spelling that no word could have; those are refused
      // before proto is written.
      uint8_t cls = lexical_class(given);
      if (cls != T_WORD && cls != T_SET_WORD && cls != T_GET_WORD && cls != T_LIT_WORD) fire_bad_to_arg(static_cast<uint8_t>(type), given);
      *proto = *given;
      // When the global context knows the symbol, the result is bound there, taking its index from
      // that context's word cell. Otherwise the binding fields copied from the given value stay.
      int32_t pos = context::find_word(context::global, proto->w2, true);
      if (pos >= 0) {
        proto->w1 = context::global;
        proto->w3 = context::word_cell_at(context::global, pos)->w3;
      }
      break;
    }
    case T_STRING: case T_CHAR:
      from_text(proto, given);
      break;
    case T_DATATYPE:
      make_at(symbol::make(datatype::name_of(static_cast<uint8_t>(given->w1))), proto);
      break;
    case T_LOGIC:
      make_at(given->w1 ? sym::true_ : sym::false_, proto);
      break;
    default:
      fire_bad_to_arg(static_cast<uint8_t>(type), given);
  }
  // Replaces the whole header, not just the type, so flags copied along, such as HDR_CHANGED, are
  // dropped.
  proto->header = static_cast<uint32_t>(type);
  return proto;
}

// The spelling is appended whole even when it exceeds part; the result then goes negative, as -1
// for foo with part 2.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { return part - append_text(value, buffer); }

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint8_t ta = a->type(), tb = b->type();
  // -2 means the two cannot be compared. An issue on the right is accepted only against another
  // issue.
  if (!is_any_word(tb) || (tb == T_ISSUE && ta != T_ISSUE)) return -2;
  // Compares resolved symbols, so different spellings that resolve to one symbol match, while the
  // strict cases below compare the symbol ids themselves.
  auto same_canon = [&] { return symbol::resolve(a->w2) == symbol::resolve(b->w2); };
  auto word_pair = [&] {
    return (ta == T_WORD && tb == T_LIT_WORD) || (ta == T_LIT_WORD && tb == T_WORD);
  };
  switch (op) {
    // Types are ignored here, so a and a: count as equal. The two C_WORD cases also want equal
    // types, except that a word and a lit-word may pair up.
    case C_EQUAL: case C_NOT_EQUAL: case C_FIND:
      return same_canon() ? 0 : 1;
    case C_STRICT_EQUAL:
      return ta == tb && a->w2 == b->w2 ? 0 : 1;
    case C_SAME:
      // Besides symbol and type, the context must match: equal words bound to different contexts
      // are not the same.
      return a->w2 == b->w2 && a->w1 == b->w1 && ta == tb ? 0 : 1;
    case C_WORD_CASE:
      return (word_pair() || ta == tb) && a->w2 == b->w2 ? 0 : 1;
    case C_WORD:
      return (word_pair() || ta == tb) && same_canon() ? 0 : 1;
    default:
      return symbol::compare_texts(a->w2, b->w2, op);
  }
}

void index_q() {
  Cell* w = stack::arguments;
  // The stored index counts from zero and -1 marks a word without one, so 0 answers 1 and -1
  // answers none.
  int32_t index = static_cast<int32_t>(w->w3);
  if (index == -1) make_none(w);
  else make_integer(w, index + 1);
}

void init() {
  ActionSlots w;
  w.set(A_MAKE, make).set(A_TO, make).set(A_FORM, form).set(A_MOLD, mold).set(A_COMPARE, compare)
      .set(A_INDEX_Q, index_q);
  datatype::register_type(T_WORD, T_SYMBOL, "word!", w);

  auto derived = [](uint8_t id, const char* name, MoldFn mold_fn, bool has_index) {
    ActionSlots s;
    s.inherit(A_MAKE).inherit(A_TO).inherit(A_FORM).inherit(A_COMPARE).set(A_MOLD, mold_fn);
    if (has_index) s.inherit(A_INDEX_Q);
    datatype::register_type(id, T_WORD, name, s);
  };
  derived(T_SET_WORD, "set-word!", set_word::mold, true);
  derived(T_LIT_WORD, "lit-word!", lit_word::mold, true);
  derived(T_GET_WORD, "get-word!", get_word::mold, true);
  // Refinements get no index action, unlike the three types above.
  derived(T_REFINEMENT, "refinement!", refinement::mold, false);
}

}  // namespace vyn::word

namespace vyn {

int32_t set_word::mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                       int32_t indent) {
  return word::mold_with(value, buffer, part, 0, ':');
}

int32_t lit_word::mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                       int32_t indent) {
  return word::mold_with(value, buffer, part, '\'', 0);
}

int32_t get_word::mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                       int32_t indent) {
  return word::mold_with(value, buffer, part, ':', 0);
}

int32_t refinement::mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                         int32_t indent) {
  return word::mold_with(value, buffer, part, '/', 0);
}

Cell* get_word::get(Cell* w) { return stack::push(context::get(w)); }

}  // namespace vyn

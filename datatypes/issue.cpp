/*
 * Builds and converts issue cells, which are word cells tagged T_ISSUE: text is interned as a
 * symbol and bound to the global context with its slot still unresolved. Words, strings and
 * characters are converted here, and other types go through word!'s conversion. Molding puts a #
 * before the word's text, and comparison passes to word! once the second value is known to be an
 * issue.
 */
#include "datatypes/issue.h"

#include "runtime/context.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::issue {

namespace {

constexpr uint32_t UNRESOLVED = 0xFFFFFFFFu;

Cell* make_global(Cell* c, uint32_t sym, uint8_t type) {
  *c = Cell{type, context::global, sym, UNRESOLVED};
  return c;
}

}  // namespace

Cell* load_at(Cell* c, const char* text) { return make_global(c, symbol::make(text), T_ISSUE); }

Cell* load_in(const char* text, Node block) {
  // The root keeps the block reachable while symbol::make runs, since interning may allocate
  // before the tail cell is added.
  NodeRoot b(block);
  uint32_t sym = symbol::make(text);
  return make_global(memory::alloc_tail_cell(b), sym, T_ISSUE);
}

Cell* load(const char* text) {
  Cell c;
  load_at(&c, text);
  return system.booting ? root_block::append(&c) : stack::push(&c);
}

Cell* push(const Cell* word) { return word::push_typed(word, T_ISSUE); }

Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t t = given->type();
  if (is_any_word(t)) {
    *proto = *given;
    // Replacing the whole header drops the copied flag bits, while the binding, symbol and index
    // stay.
    proto->header = static_cast<uint32_t>(type);
    return proto;
  }
  if (t == T_STRING) return make_global(proto, symbol::make_from_string(given), static_cast<uint8_t>(type));
  if (t == T_CHAR) {
    uint8_t utf8[4];
    int32_t n = unicode::encode_utf8_char(given->i2(), utf8);
    // The encoded bytes have no NUL, so their count is passed along.
    uint32_t sym = symbol::intern(reinterpret_cast<const char*>(utf8), static_cast<uint32_t>(n));
    return make_global(proto, sym, static_cast<uint8_t>(type));
  }
  word::make(proto, given, type);
  proto->set_type(static_cast<uint8_t>(type));
  return proto;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  string::append_char(buffer, '#');
  // The # has used one character of the limit, so a part of 10 leaves 9 for the word.
  return word::form(value, buffer, arg, part - 1);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_ISSUE)) return -2;
  return word::compare(a, b, op);
}

void init() {
  ActionSlots s;
  s.set(A_MAKE, make).set(A_TO, make).inherit(A_FORM).set(A_MOLD, mold).set(A_COMPARE, compare);
  datatype::register_type(T_ISSUE, T_WORD, "issue!", s);
}

}  // namespace vyn::issue

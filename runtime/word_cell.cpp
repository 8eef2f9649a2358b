/*
 * Turns text into word-like cells: the text is interned to a symbol, and for words the global
 * context then supplies the binding stored in the cell. Refinements and issues skip that lookup
 * and carry index -1. During boot, loaded words and issues also go into the root block.
 */
#include "runtime/word_cell.h"

#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::word {

bool words_ready() { return context::global != 0; }

void load_typed(const char* text, uint8_t type, Cell* out) {
  uint32_t s = symbol::make(text);
  context::add_global(s, true, true, out);
  // Retyped before the append, so the boot-time root block entry gets the requested type.
  out->set_type(type);
  if (system.booting) root_block::append(out);
}

void load(const char* text, Cell* out) { load_typed(text, T_WORD, out); }

Cell* load_in(const char* text, Node block_node, uint8_t type) {
  NodeRoot block(block_node);  // interning may allocate and renumber nodes
  uint32_t sym = symbol::make(text);
  Cell* c = make_in(sym, block);
  c->set_type(type);
  return c;
}

Cell* make_at(uint32_t sym, Cell* c) {
  Cell w;
  context::add_global(sym, true, false, &w);
  *c = Cell{T_WORD, w.w1, sym, w.w3};
  return c;
}

Cell* make_in(uint32_t sym, Node block) {
  NodeRoot b(block);
  Root w;
  make_at(sym, w);
  // Taken only after binding is done, so no interning or context growth runs while c points into
  // the block.
  Cell* c = memory::alloc_tail_cell(b);
  *c = w.cell;
  return c;
}

void refinement_load_unbound(const char* text, Cell* out) {
  // Context 0 marks it unbound; the append happens outside boot too.
  Cell r{T_REFINEMENT, 0, symbol::make(text), static_cast<uint32_t>(-1)};
  *out = *root_block::append(&r);
}

void issue_load(const char* text, Cell* out) {
  uint32_t s = symbol::make(text);
  *out = Cell{T_ISSUE, context::global, s, 0xFFFFFFFFu};
  if (system.booting) root_block::append(out);
}

}  // namespace vyn::word

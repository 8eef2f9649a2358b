// Actions: the 62 entries the interpreter calls for an action! value. Each
// reads its arguments from the current frame and calls the typed dispatcher
// of datatypes/dispatch.h, which finds the datatype's implementation.
#pragma once
#include <cstdint>

#include "datatypes/dispatch.h"
#include "runtime/memory.h"

namespace vyn::actions {

// An action's entry: its arguments are the cells of the current frame from
// stack::arguments on (mandatory arguments, then those of the refinements
// used); `refs` holds one int32 per refinement of its spec, in spec order:
// -1 when absent, else the index (counted from stack::arguments) of the
// refinement's first argument. The result is left in the frame's first cell.
using Entry = void (*)(const int32_t* refs);
extern Entry table[ACTION_COUNT + 1];  // action n at table[n]; 8 (set-path) is empty

// Fills the table. Runs once at start-up, after the datatypes.
void init();
// Binds the action words to action! values made from their specs (the lexer
// scans them). Runs once at start-up, when the lexer exists.
void bind_words();

// The cell pick and poke reach in a block! by an integer index from its
// head, or null for anything the datatype must handle (another series or
// index type, an index out of range).
inline Cell* block_element(const Cell* s, const Cell* index) {
  if (!s->is(T_BLOCK) || !index->is(T_INTEGER) || index->i2() < 1) return nullptr;
  SeriesBuffer* b = memory::buffer(s->node());
  int64_t p = static_cast<int64_t>(s->head()) + index->i2() - 1;
  return p >= 0 && p < static_cast<int64_t>(b->used / sizeof(Cell)) ? b->cells() + p : nullptr;
}

// length? of a block or string as its entry reads it: the count from the
// head, 0 for a head past the tail. False for anything else.
inline bool series_length(const Cell* s, int32_t* out) {
  if (!s->is(T_BLOCK) && !s->is(T_STRING)) return false;
  const int32_t len = static_cast<int32_t>(memory::buffer(s->node())->length());
  const int32_t h = s->head();
  *out = h < 0 ? len : h > len ? 0 : len - h;
  return true;
}

// poke's write in place: false, having changed nothing, when the datatype
// must do it (a block with an owner tells it of the change).
inline bool poke_in_place(Cell* s, const Cell* index, const Cell* value) {
  Cell* e = block_element(s, index);
  if (!e || (memory::buffer(s->node())->flags & SB_OWNED)) return false;
  *e = *value;
  return true;
}

// append's write of one value at the tail of a block, as its entry makes
// it: 1 done, `s` at its head as append gives it back; 0, having changed
// nothing, when the datatype must do it (another series, a value spliced
// in, an owner to tell of the change); -1 when the block has no room left,
// which growing it takes an allocation to make.
inline int append_in_place(Cell* s, const Cell* value) {
  if (!s->is(T_BLOCK) || is_any_block(value->type())) return 0;
  SeriesBuffer* b = memory::buffer(s->node());
  if (b->flags & SB_OWNED) return 0;
  if (b->used + sizeof(Cell) > b->size) return -1;
  b->cells()[b->used / sizeof(Cell)] = *value;
  b->used += sizeof(Cell);
  s->set_head(0);
  return 1;
}

}  // namespace vyn::actions

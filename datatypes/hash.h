// hash!: a block with a hash index. The cell is a block! cell of type 36
// whose word 3 holds the node of a kind-0 hash table (runtime/hash_table.h)
// over the block's cells; find, select and the set operations answer
// through it, and every block and series action keeps it in step with the
// cells (block.cpp, series.cpp: the T_HASH branches). This module has only
// what differs from block!: make, to, mold, copy and sort, which build or
// copy the index after the block code ran.
//
// It also installs the key equality of every value table (hash! and map!):
// the datatypes' compare action, with the collector paused for the call.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::hash {

// Builds a fresh index over the block in `c` (a stable cell) and types it
// hash!. The cells before the head are not part of the index.
Cell* index_block(Cell* c);

// Whether `stored` equals `value` under a comparison code: the compare
// action of stored's datatype (identity when it has none). Installed as the
// hash tables' equality.
bool keys_equal(const Cell* stored, const Cell* value, int32_t op);

// Actions (registry.h signatures). make and to push their result.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable);

void init();  // registers hash! (after block!) and installs keys_equal

}  // namespace vyn::hash

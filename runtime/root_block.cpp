/*
 * Keeps one fixed-size block of cells and registers its node with the collector as a global; init
 * must run before append.
 */
#include "runtime/root_block.h"

#include "runtime/errors.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::root_block {

Node node = 0;

void init() {
  node = memory::make_fixed_series(CELLS, 16);
  collector::register_global(&node);
}

Cell* append(const Cell* v) {
  SeriesBuffer* b = memory::buffer(node);
  // The root block never grows: its buffer is fixed.
  if (b->used + sizeof(Cell) > b->size) fire(err::internal_limit_hit);
  // The tail address is taken before used grows, while it still marks the free slot.
  Cell* c = b->cell_tail();
  *c = *v;
  b->used += sizeof(Cell);
  return c;
}

Cell* append_series(uint8_t type, Node n) {
  Cell c;
  make_series_cell(&c, type, n);
  return append(&c);
}

}  // namespace vyn::root_block

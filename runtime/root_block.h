// The root block: a fixed block whose cells the collector always keeps.
#pragma once
#include "runtime/cell.h"

namespace vyn::root_block {
constexpr uint32_t CELLS = 8765;
extern Node node;
void init();
Cell* append(const Cell* v);                  // copies v to the tail
Cell* append_series(uint8_t type, Node n);    // a series cell at the tail
}  // namespace vyn::root_block

// Series ownership: which series stored in object fields report in-place
// changes to their owner's on-deep-change* handler.
#pragma once
#include "datatypes/cell.h"

namespace vyn::ownership {
extern Node table;
void init();
void bind(Cell* value, const Cell* owner, const Cell* word);
void unbind(Cell* value);
bool owned_q(const Cell* series);
// Reports a change of an owned series (before: action word; after: its past form).
bool check(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index, int32_t part);
void sweep();
}  // namespace vyn::ownership

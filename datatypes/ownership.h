// Series ownership: which series stored in object fields report in-place
// changes to their owner's on-deep-change* handler.
//
// The table maps the node of an owned series (an object's context node for
// an object) to a record of three cells: the value as it was bound, the
// owner object and the field word. Owned series carry a marker (buffer flag
// SB_OWNED; header bit 16 of the cell for image!) so that binding and
// unbinding stop early.
#pragma once
#include "runtime/cell.h"

namespace vyn::ownership {

extern Node table;
void init();
// Marks the value (and, for blocks, what it contains) as owned by the
// owner's field `word` (null: none).
void bind(Cell* value, const Cell* owner, const Cell* word);
// bind, then flags the owner's context as an owner.
void bind_owner(Cell* value, const Cell* owner, const Cell* word);
void unbind(Cell* value);
void unbind_range(const Cell* block, int32_t index, int32_t count);
bool owned_q(const Cell* series);
// The owner and field word recorded for a node; false when it has none.
bool owner_record(Node node, Cell* owner_out, Cell* word_out);
// Reports a change of an owned series (before: action word; after: its past
// form). True when the series has an owner with an events record.
bool check(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index, int32_t part);
// The collector's sweep: drops the records whose owner died.
void sweep();

// Calls the owner's on-deep-change* handler (the object code installs it;
// null until then): owner, field word, series, action word, new value (none
// when absent), index, part.
extern void (*deep_change_hook)(Cell* owner, Cell* word, Cell* series, Cell* action, Cell* value,
                                int32_t index, int32_t part);

}  // namespace vyn::ownership

// Actions: the 62 entries the interpreter calls for an action! value. Each
// reads its arguments from the current frame and calls the typed dispatcher
// of datatypes/dispatch.h, which finds the datatype's implementation.
#pragma once
#include <cstdint>

#include "datatypes/dispatch.h"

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

}  // namespace vyn::actions

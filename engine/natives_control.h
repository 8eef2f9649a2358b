// The control natives (conditionals, loops, function constructors, do) and
// the flow and construction natives (try, catch, the exits, construct, the
// case changers and the small value builders).
#pragma once
#include <cstdint>

#include "engine/natives.h"
#include "runtime/context.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace vyn::natives {

// Registration of each group's entries and specs (natives::define).
void register_control();  // natives 1-20
void register_flow();     // natives 68-82
void register_system();   // the system natives (natives_system.cpp)

// Defines a native and remembers its word, so that a call with the check
// flag set can find the native's spec again.
void define_checked(const Definition& d);

// Tests the arguments of the running native `n` against the typesets of
// its spec (fixed arguments, then the arguments of the refinements present);
// script expect-arg on a mismatch. Called by entries whose check flag is set.
void check_arguments(Number n, const int32_t* refs);

// Sets a loop word. A word already given its slot in a plain context is
// written in place (the common case, once per pass); objects go through
// context::set so that their change handling runs. `v` must be stable.
using context::set_in_place;
inline void set_loop_word(Cell* w, const Cell* v) {
  if (!set_in_place(w, v)) context::set(w, v);
}

}  // namespace vyn::natives

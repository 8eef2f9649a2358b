// Interpreter tracing: the events the interpreter, the path evaluator and
// the exit natives report to the callback that `do/trace` installs.
//
// The fire points call trace::fire_event, which does nothing unless
// `tracing` is set, so the cost on the normal path is one flag test.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"

namespace vyn::trace {

enum Event : uint32_t {
  E_INIT = 0x1, E_END = 0x2, E_PROLOG = 0x4, E_EPILOG = 0x8, E_ENTER = 0x10, E_EXIT = 0x20,
  E_OPEN = 0x40, E_RETURN = 0x80, E_FETCH = 0x100, E_PUSH = 0x200, E_SET = 0x400, E_CALL = 0x800,
  E_ERROR = 0x1000, E_THROW = 0x2000, E_CATCH = 0x4000, E_EXPR = 0x8000,
  E_ALL = 0x1FFFF
};

extern bool trace_run;  // a trace run is active (do/trace)
extern bool tracing;    // events are reported now

// Reports one event to the trace callback. `block` may be null; `pos` is the
// index of the position in it (-1 when there is none); `ref` and `value` may
// be null. Cells must be stable.
void report(Event e, const Cell* block, int32_t pos, const Cell* ref, const Cell* value);

inline void fire_event(Event e, const Cell* block, int32_t pos, const Cell* ref, const Cell* value) {
  if (tracing) [[unlikely]] report(e, block, pos, ref, value);
}

// Whether a call made for a callback of the given kind (1 lexer, 2 parse,
// 4 sort, 8 on-change*, 16 on-deep-change*, 32 port actor) is traced.
bool callback_traced(uint32_t kind);

}  // namespace vyn::trace

// Interpreter tracing: the events the interpreter, the path evaluator, the
// error raiser and the exit natives report to the callback that `do/trace`
// installs.
//
// The fire points call trace::fire_event, which does nothing unless
// `tracing` is set, so the cost on the normal path is one flag test.
//
// The callback is a function! taking
//   event [word!] code [any-block! none!] offset [integer!] value [any-type!]
//   ref [any-type!] frame [pair!]
// called in a function frame named <interp-callback> with tracing off. When
// the first value of its body is a block of event words, only those events
// reach it. `frame` is the pair (frame base x argument-stack top) as cell
// indexes at the moment of the event.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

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
// absolute index of the position in the block's series (-1 when there is
// none); `ref` and `value` may be null. The cells are copied before anything
// allocates, so they only need to be valid at the call.
//
// The callback runs behind a barrier: a break, continue or throw in it that
// would leave it becomes the matching throw error. An error raised by the
// callback (or made so) goes on to the caller's try with tracing left off;
// otherwise tracing is on again and both stacks are as they were.
void report(Event e, const Cell* block, int32_t pos, const Cell* ref, const Cell* value);

inline void fire_event(Event e, const Cell* block, int32_t pos, const Cell* ref, const Cell* value) {
  if (tracing) [[unlikely]] report(e, block, pos, ref, value);
}

// A trace run (do/trace). start installs the callback (a function!), turns
// tracing on and reports init; stop reports end (when tracing is on) and
// turns tracing off. Both end the run when the callback raises an error, so
// that a failed run never leaves trace_run set. A caller that abandons a run
// on an error of its own clears trace_run and tracing itself (or calls
// abandon()).
void start(const Cell* callback);
void stop();
void abandon();  // ends the run without an end event

// The events the callback asks for: when the first value of its body is a
// block, the bits of the event words in it; otherwise every event.
uint32_t trace_mask(const Cell* callback);

// Whether a call made for a callback of the given kind (1 lexer, 2 parse,
// 4 sort, 8 on-change*, 16 on-deep-change*, 32 port actor) is traced: its
// bit in system/state/callbacks/bits (none of them while that field is not
// there).
bool callback_traced(uint32_t kind);

}  // namespace vyn::trace

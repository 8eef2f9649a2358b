// The argument stack (a flat array of cells holding the arguments and
// results of every call) and the call stack (fixed five-word frames), with
// the non-local exits that unwind them.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/system.h"

namespace vyn::stack {

constexpr uint32_t ARG_CELLS = 100000;  // deep enough for 5,000-level recursion
constexpr uint32_t GUARD_CELLS = 64;   // room to build the overflow error
constexpr uint32_t MAX_FRAMES = 40000;
constexpr uint32_t GUARD_FRAMES = 16;

enum FrameKind : uint32_t {
  FK_FUNCTION = 1, FK_NATIVE = 2, FK_TRY = 4, FK_BARRIER = 5, FK_CATCH = 6, FK_EVAL = 7,
  FK_LOOP = 8, FK_9 = 9
};
constexpr uint32_t RETURN_TARGET = 1u << 28;
constexpr uint32_t KEEP_STACK = 1u << 29;  // a try frame whose error takes its call stack when raised
constexpr uint32_t INTERPRETED = 1u << 31;

struct Frame {
  uint32_t header;        // symbol << 8 | kind << 24 | flags
  uint32_t saved_base;    // the caller's arguments base (cell index)
  Node word_ctx;          // context of the word the call was made by
  Node fn_ctx;            // function context restored on close, or 0
  uint32_t saved_values;  // that context's values reference
  uint32_t kind() const { return (header >> 24) & 0xF; }
  uint32_t symbol() const { return (header >> 8) & 0xFFFF; }
};
static_assert(sizeof(Frame) == 20);

extern Cell* bottom;
extern Cell* top;
extern Cell* arguments;
extern Cell* limit;      // the end of the usable cells (the guard zone lies above)
extern Frame* frames;    // first frame
extern Frame* ftop;      // next free frame
extern Frame* flimit;
extern Frame* where;     // where marker, null when unset

void init();
[[noreturn]] void overflow();
[[noreturn]] void frame_overflow();

inline uint32_t index_of(const Cell* c) { return static_cast<uint32_t>(c - bottom); }
inline Cell* at(uint32_t i) { return bottom + i; }

inline Cell* push_cell() {
  if (top >= limit) overflow();
  return top++;
}
inline Cell* push(const Cell* v) {
  Cell* c = push_cell();
  *c = *v;
  return c;
}
inline void pop(uint32_t n) { top = (static_cast<uint32_t>(top - bottom) < n) ? bottom : top - n; }
inline Cell* reset() { top = arguments; return arguments; }
inline Cell* keep() { top = arguments + 1; return arguments; }
inline void set_last(const Cell* v) { *arguments = *v; }
inline void set_result_only(const Cell* v) { top = arguments + 1; *arguments = *v; }
inline Cell* last_cell() { return top > bottom ? top - 1 : bottom; }
inline uint8_t top_type() { return last_cell()->type(); }
inline Frame* top_frame() { return ftop > frames ? ftop - 1 : nullptr; }
inline bool empty_frames() { return ftop == frames; }
inline uint32_t depth() { return static_cast<uint32_t>(ftop - frames); }
inline Cell* result_slot() { return arguments; }
void set_frame_top(Frame* f);
// Removes the cell below the last one (the last takes its place).
void drop_below_last();
// Is the last cell a function! or routine!? (False on an empty stack.)
bool top_is_function_q();
// Gives the frame below the where marker (the top frame when the marker is
// unset) the name of `word`, its symbol and context; anything but a word!
// leaves the frame as it is.
void set_call_name(const Cell* word);

bool eval_q(Frame* from, bool one_frame);
void adjust_post_try();
void set_return_target(bool flag);
void mark_interpreted();
Frame* claim_caller_return();
void clear_return_target(Frame* f);

// Openers: `word` names the call (its symbol and context go into the frame).
Frame* open_frame(const Cell* word, uint32_t bits);
inline Frame* open_function_frame_bits(const Cell* w) { return open_frame(w, FK_FUNCTION << 24); }
Frame* open_function_frame(const Cell* word, Node fn_ctx);
inline Frame* open_refinement_frame(const Cell* w) { return open_frame(w, (FK_FUNCTION << 24) | INTERPRETED); }
inline Frame* open_native_frame(const Cell* w) { return open_frame(w, FK_NATIVE << 24); }
inline Frame* open_call_frame(const Cell* w) { return open_frame(w, (FK_NATIVE << 24) | INTERPRETED); }
Frame* open_entry_frame(const Cell* word, Node fn_ctx);
inline Frame* open_try_frame(const Cell* w) { return open_frame(w, FK_TRY << 24); }
inline Frame* open_barrier_frame(const Cell* w) { return open_frame(w, FK_BARRIER << 24); }
inline Frame* open_catch_frame(const Cell* w) { return open_frame(w, FK_CATCH << 24); }
inline Frame* open_eval_frame(const Cell* w) { return open_frame(w, (FK_EVAL << 24) | INTERPRETED); }
inline Frame* open_loop_frame(const Cell* w) { return open_frame(w, FK_LOOP << 24); }
inline Frame* open_frame_9(const Cell* w) { return open_frame(w, FK_9 << 24); }

// Closers.
void close_frame();
// Pops the top frame as close_frame does, but keeps the cells pushed in it
// less the newest one.
void close_frame_drop();
void unwind();
void unwind_last();
void unwind_drop();
void unwind_function();
void unwind_function_last();
void unwind_function_drop();
Frame* unwind_to_kind(uint32_t kind, bool keep_base);
inline Frame* unwind_to_loop(bool keep_base) { return unwind_to_kind(FK_LOOP, keep_base); }
void unwind_to_kind_last(uint32_t kind);

// Throwers. throw_error never returns; the others leave the stacks at their
// target, record the exit code in system.thrown and return (see system.h).
// A caught error is the only cell above the try frame's own base (the
// stack top is just above it), whatever depth it was raised at.
[[noreturn]] void throw_error(Cell* error);
// Installed by error! at start-up: the first completes an error on its way
// to a catch point (its where field and stack position), the second prints
// an error that nothing catches before the process ends.
extern void (*error_prepare_hook)(Cell* error);
extern void (*error_print_hook)(Cell* error);
void break_(bool with_value, bool is_continue);
void return_(bool with_value, bool from_top);
// return of the value `v` from the top, with no frame of return's own: as
// return_ gives it, when a function's frame lies below with no barrier
// between; false, with nothing changed, when it would raise an error.
bool return_value(const Cell* v);
void throw_(uint32_t code);

// Runs `body`; answers the exit code it ended with when that code is
// covered by `filter` (the code stays in system.thrown for the handler to
// consume), 0 when it ended normally. Other codes pass on.
// Puts the overflow guard zones back once the stacks are below their limits
// (catch points call it after receiving an error).
void restore_guards();

template <typename F>
uint32_t catch_exits(uint32_t filter, F&& body) {
  try {
    body();
  } catch (const Unwind& u) {
    if (u.code > filter) throw;
    system.thrown = u.code;
    restore_guards();
  }
  uint32_t c = system.thrown;
  return (c && c <= filter) ? c : 0;
}

// Back-traces.
void get_call(Cell* out_word);
void collect_calls(Cell* block);
void collect_function_calls(int32_t level, Cell* block, Frame* limit_frame);
void mark_frames();

}  // namespace vyn::stack

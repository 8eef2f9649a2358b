// The C++ side of library code: the runtime entry points that code written
// in C++ against the value model uses (natives called with the check flag,
// library routines, start-up code) to reach constants, check arguments,
// read and write words and context slots, fill function frames, call the
// Vyn library, and turn text into values.
//
// Frame conventions (see engine/stack.h): the current frame's cells start
// at stack::arguments (its first cell is the result slot); "the last value"
// is the cell just below stack::top.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/cell.h"

namespace vyn {

namespace compiled {

// ---- The literal store: constants made once (from Vyn text, or copied in)
// and reached by index for the whole run. The store is a fixed block that
// never moves, referenced from the root block so the collector keeps its
// values; literal i is one addition away.
extern Cell* literal_cells;
inline Cell* literal(int32_t i) { return literal_cells + i; }
inline Node literal_node(int32_t i) { return literal_cells[i].w1; }  // an object's or function's context
constexpr int32_t LITERAL_ROOM = 4096;
// Appends a copy of the value; answers its index. Internal limit-hit when
// the store is full.
int32_t add_literal(const Cell* value);
// Scans the text and appends its top-level values in order; answers the
// index of the first (the count when the text holds none).
int32_t load_literals(const char* text);
int32_t literal_count();

// ---- Argument checks. `position` is the argument's 0-based position in the
// running function's spec; a failure raises script expect-arg with the
// running function's name, the value's datatype and that argument's word.
// The typeset is a typeset! cell. Each answers the value checked.
Cell* check_arg(const Cell* typeset, int32_t position, Cell* value);
// The argument at frame base + stack_index; -1 (absent) is not checked.
void check_arg_at(int32_t stack_index, const Cell* typeset, int32_t position);
// Checks only when the refinement flag (a logic! cell) is set.
Cell* check_arg_if(const Cell* flag, const Cell* typeset, int32_t position, Cell* value);
// An unset value is refused (with unset! as its datatype).
Cell* check_arg_set(int32_t position, Cell* value);

// ---- Words and context slots (word cells must be stable).
// The word's value; script no-value when it is unset. Valid until the next
// allocation.
Cell* get_word(Cell* word);
// Sets the word to the last value (object change events fired); script
// need-value for an unset value. set_word then empties the frame (top back
// to the frame base); set_word_keep leaves the stack as it is.
void set_word(Cell* word);
void set_word_keep(Cell* word);
// Copies the last value into slot i of the context (the frame's cell while
// a function context runs); no changed mark, no events; script need-value
// with word i for an unset value, script not-defined with word i when a
// function context is not running. The keep form leaves the stack and
// answers the slot (valid until the next allocation).
void set_context_value(Node ctx, int32_t i);
Cell* set_context_value_keep(Node ctx, int32_t i);
// Copies the last value into slot i without any check; an object's word i
// gets the changed mark; no events. Then empties the frame.
void set_field(Node ctx, int32_t i);
// Slot i of the context (valid until the next allocation); script
// not-defined with word i when a function context is not running.
Cell* context_value(Node ctx, int32_t i);

// ---- Function frames built by hand (the layout of engine/interpreter.h:
// each refinement a logic! flag followed by its arguments). A truthy value
// sets the flag at frame base + stack_index; otherwise the `count`
// argument cells after it become none.
void set_refinement(const Cell* value, int32_t stack_index, int32_t count);

// ---- Calling a native or action whose refinements are decided at run
// time. The caller has opened the call's frame and pushed the mandatory
// arguments and, at their stack indexes, the arguments of every refinement
// the call site names. A used refinement passes its stack index to the
// entry; an unused one gets none in its `count` argument cells. Each
// `value` is read (truth rule, unset counts as true) before any cell is
// written.
struct RefinementUse {
  const Cell* value;    // decides whether the refinement is used
  int32_t position;     // 0-based among the callable's refinements
  int32_t stack_index;  // frame index of its first argument
  int32_t count;        // its argument count
};
// Calls entry n (from 1) of the natives table (native set; the native
// checks its arguments' types) or of the actions table, with
// `refinement_count` refinement positions. An empty or out-of-range entry
// is internal not-done; a position outside the refinements, or more
// refinements than an entry takes, internal limit-hit. The entry leaves
// its result in the frame's result slot.
void call_with_refinements(int32_t n, bool native, int32_t refinement_count,
                           std::span<const RefinementUse> uses);

// ---- A path whose elements the caller has already evaluated (get-words
// and parens replaced by their values). `head` (a word! is looked up, any
// other value used as it is) and `elements` are selected through step by
// step with each value's eval-path action; `path` is the path value itself,
// for errors. With `set` the frame's first cell is assigned at the last
// element, telling an object with change handlers (or a series holder) of
// the deep change when the path has three or more parts. The final value
// goes into the frame's result slot. All cells must be stable (argument
// stack or literal store); nothing is pushed that outlives the call. When
// an exit is pending afterwards (a change handler ended in one) the caller
// must return at once.
void eval_path(bool set, const Cell* path, const Cell* head, std::span<const Cell> elements);

// ---- Case lists: the frame's first cell is the value looked for, its
// second a block. A block! value never matches. The block is walked from
// its head one cell at a time with `push`, two at a time (key, value)
// without; a cell matches when it has the value's datatype and compares
// equal (case-insensitive for text). With `to_block` the answer is the
// first block! after the match (none when there is none); without it the
// cell after the match, or the match itself when it is the last cell. No
// match: none. With `push` the answer is pushed, else it goes into the
// result slot. Answers the answer's cell (valid until the next allocation).
Cell* select_case(bool push, bool to_block);

// ---- Calling the Vyn library: the function `name` (in the object that the
// global word `holder` refers to, or global when holder is null) is called
// in a function frame named by its word, with `count` arguments (missing
// ones are none, refinements off). The result goes into `out` (stable). A
// missing function is script no-value. As with interpreter::apply_values,
// when an exit is still pending afterwards `out` is left as it was and the
// caller must return at once.
void call_library(const char* holder, const char* name, const Cell* args, uint32_t count, Cell* out);

}  // namespace compiled

namespace value {
// Scans the string (from its head) into a block stored in `target`
// (stable). The answer: the shared none when the scan stopped before the
// end of the text; `target` made unset when the text holds no value;
// otherwise the block's first value (valid until the next allocation).
Cell* load_from_string(Cell* text, Cell* target);
// The same with the current frame's result slot as the target.
Cell* load_into_result(Cell* text);
// An integer! gives its value; a float! its value truncated toward zero,
// script out-of-range with the value above 2147483647.0, below
// -2147483648.0 or NaN. Any other value is script invalid-arg.
int32_t to_int32(const Cell* value);
}  // namespace value

namespace mold {
// Appends four spaces per level to the string! buffer; answers the budget
// less four per level.
int32_t indent(Cell* buffer, int32_t level, int32_t budget);
}  // namespace mold

namespace buffer {
// Repeats the first `unit` bytes at `address` until `count` units are
// filled, doubling the copied span each time; answers the address past the
// filled area. The area must be writable for count * unit bytes.
uint8_t* fill_by_doubling(uint8_t* address, size_t unit, size_t count);
}  // namespace buffer

}  // namespace vyn

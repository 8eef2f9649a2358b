// The interpreter: evaluates blocks expression by expression.
//
// Code positions are (block node, index) pairs, never cell addresses: code
// that changes the block being run, or a collection that moves it, cannot
// leave the interpreter pointing at freed memory.
//
// Non-local exits: after any call that evaluates, check exit_pending()
// (runtime/system.h); while it is set, return at once without touching the
// stacks (the thrower already moved them to the target frame).
//
// Block cells passed in (`block`, `path`, `callable`, `body`) must be stable
// (argument stack, Root, registered global): evaluation allocates, and a
// collection moves buffers and may renumber nodes. Positions are indexes in
// the block's series; `end` is an index too (it is bounded by the block's
// live length at every step, so a block that shrinks while it runs is safe).
#pragma once
#include <cstdint>

#include "datatypes/eval_hooks.h"
#include "platform/terminal.h"
#include "runtime/cell.h"

namespace vyn::interpreter {

// The block being evaluated (a stable cell, as every block handed to the
// evaluator is) and the index of the expression being evaluated in it:
// errors take `near` from them. No block: null.
extern const Cell* code_block;
extern int32_t code_pos;
// Keeps the evaluation position of the enclosing code and puts it back when
// the scope ends, also when an error unwinds through it (the error has
// taken its `near` by then).
class CodeScope {
 public:
  CodeScope() : block_(code_block), pos_(code_pos) {}
  ~CodeScope() {
    code_block = block_;
    code_pos = pos_;
  }
  CodeScope(const CodeScope&) = delete;
  CodeScope& operator=(const CodeScope&) = delete;

 private:
  const Cell* block_;
  int32_t pos_;
};

// Run when an interrupt (platform::terminal::interrupted) is seen at the
// start of a block's evaluation; installed by the console, whose hook raises
// its halt request. Every loop pass and function call evaluates a block, so
// a running evaluation sees the interrupt at its next step.
extern void (*halt_hook)();
// Runs the hook when an interrupt is waiting; answers whether an exit is
// now pending (the caller returns at once). Loops that run their body
// without eval_block call it once per pass.
bool take_interrupt();
inline bool poll_interrupt() {
  if (platform::terminal::interrupted) [[unlikely]] return take_interrupt();
  return false;
}

// Where the running call of func was written, for a native that can take
// its body block as its own when the code shows that nothing else can hold
// it: the code block's series and the position after the call's last
// argument. Set by the word call just before the entry runs (code 0 when
// the call came another way); the entry reads and clears it first thing.
struct CallSite {
  Node code;
  int32_t end;
};
extern CallSite call_site;
inline CallSite take_call_site() {
  const CallSite s = call_site;
  call_site.code = 0;
  return s;
}

// Call flags of apply (0 for every other call).
constexpr uint32_t APPLY_ALL = 1;     // every argument and refinement given in order, refinements as logic
constexpr uint32_t APPLY_REFS = 2;    // mandatory arguments, then refinement! values each followed by its truth
constexpr uint32_t APPLY_SAFER = 4;   // every argument is a single value; inactive arguments are skipped

// Refinements a native or action can have (find has the most: 11).
constexpr int32_t MAX_NATIVE_REFS = 32;
// The refinement positions an entry is given for a call that names none (an
// entry may test for this very array to take its plain path at once).
inline constexpr int32_t no_refs[MAX_NATIVE_REFS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Callback kinds of call_function.
using eval_hooks::CallbackKind;
using enum eval_hooks::CallbackKind;

// Evaluates every expression of `block` (from its head) in an eval frame;
// the result is left pushed, or copied into the caller's result slot.
void eval_block(const Cell* block, bool into_caller);

// A pass of a loop body: eval_block(block, true) less the steps that a
// loop takes once for all its passes. The loop checks the native stack
// (check_stack_room) before its first pass, as every pass starts at the
// same depth, and gives a traced pass to eval_block (tracing is off here).
// The top must be at the caller's result slot (the loop resets the stack
// before each pass): the value lands there.
void eval_pass(const Cell* block);
// eval_pass for a body that began with a set-word or a set-path when the
// loop took it (starts_with_set): a pure value set first (a counter's step,
// a running total, a flag set by index) is set without the expression loop,
// and the pure sets after it (after a set-path, of either kind). Any other
// body is run as eval_pass runs it, so a body changed meanwhile is still run
// right; the answer is then false, and the loop need not try again.
bool eval_pass_set(const Cell* block);
// The same for a block whose first expression is a call of a builtin with a
// shortcut (starts_with_shortcut: if, either, pick, poke, the number
// operations...): the shortcut tried first without a round of the
// expression loop. The answer is false when it no longer is one, so that
// later passes need not look again.
bool starts_with_shortcut(const Cell* block);
bool eval_pass_shortcut(const Cell* block);
// Whether the block's first value from its head is a set-word or set-path.
bool starts_with_set(const Cell* block);

// A loop body read once into steps, the passes after that run
// through them (see interpreter.cpp). Made by a pass that runs as eval_pass
// does and notes where each statement begins and ends (eval_pass_learning):
// null when no statement is worth one, and then `*later` set when a read
// may find more once an operator or function in the block has been called. eval_passes_program runs passes as eval_pass
// would; false when the program no longer fits the block (the pass ran
// right all the same), and the loop drops it. Programs hold no value.
// A block read by an earlier loop has its program, or is known to have
// none, at once (known_block_program, null when it has none or is not
// known). A loop frees the program it ran when it ends, and drops one the
// block no longer fits.
struct BlockProgram;
BlockProgram* eval_pass_learning(const Cell* block, bool* later);
// A loop's step to its next pass (the native's own, with the state it
// points to): false when the loop ends.
using NextPass = bool (*)(void* loop);
// How eval_passes_program left the loop: after a pass, the step to the next
// one still to take (PASS); having taken it, the pass still to run
// (STEPPED); or ended by the step (ENDED).
enum class PassesEnd { PASS, STEPPED, ENDED };
// A pass by the program, then for as long as each pass runs whole by it
// (no statement walked), the loop's step to the next pass and that pass, without a return to the loop between them: the passes, the values
// and the errors are the loop's own. `*end` tells where it stopped.
// `noting` (or null) is the same step for a loop whose step writes no more
// than the loop's words in place, and sets context::callable_replaced when
// it does anything else or writes over a value that holds code.
bool eval_passes_program(BlockProgram* program, const Cell* block, NextPass next, NextPass noting, void* loop,
                         PassesEnd* end);
BlockProgram* known_block_program(const Cell* block, bool* none);
void free_block_program(BlockProgram* program);
void drop_block_program(BlockProgram* program);

// Evaluates one expression of `block` starting at index `pos` (up to
// `end`); returns the index after it. The value is pushed when `sub` is set,
// else it goes into the result slot (cells the caller pushed above the slot
// stay as they were). no_infix: no operator look-ahead (right operands).
// functions_as_values: a function value met literally is delivered, not called.
int32_t eval_expression(const Cell* block, int32_t pos, int32_t end, bool no_infix, bool sub,
                        bool functions_as_values);

// The value of a block (from its head) that is one expression of plain
// values and operators that take numbers without a call, into `out`:
// nothing is called, nothing can raise or allocate. False otherwise (then
// the block is evaluated as usual), and always while tracing.
bool pure_block(const Cell* block, Cell* out);

// The value of the expression at `pos` of `block` (before `end`) when it is
// a literal or a word holding a plain value with no operator after it:
// what eval_next would push, with nothing evaluated that could raise or run
// code. Null otherwise, and while tracing. Valid until the next allocation.
const Cell* plain_next(const Cell* block, int32_t pos, int32_t end);

// One expression in a `<body>` call frame; with `sub` the value is left
// pushed, else copied into the caller's result slot. Returns the index after it.
int32_t eval_next(const Cell* block, int32_t pos, int32_t end, bool sub);

// do/next support: evaluates the expression at the block's head into the
// caller's result slot; returns the index after it (at the tail: the head
// index, with an unset result).
int32_t eval_next_position(const Cell* block);

// Calls a native!, action!, function! or routine! whose arguments follow at
// `pos` in `block` (block may be null: no position). Refinements come from
// `path` (its elements from absolute index `path_next` on), or from the
// block in the APPLY_REFS mode. `name` (may be null) names the call; without
// it the cell before the position (or the path) does. With `infix` the left
// operand already lies at the argument-stack top. `sub`: the result is
// pushed (in the place of the callable), else copied into the result slot.
// Returns the position after the arguments.
int32_t call_with_refinements(const Cell* callable, const Cell* block, int32_t pos, int32_t end, bool sub,
                              const Cell* path, int32_t path_next, const Cell* name, uint32_t flags,
                              bool infix);

// Fetches the arguments of `callable` (stable) into the current frame
// (refinement flags, their arguments and the locals of a function included);
// for a native! or action! it also calls the entry. Returns the position
// after the arguments.
int32_t invoke(Cell* callable, const Cell* block, int32_t pos, int32_t end, const Cell* path,
               int32_t path_next, const Cell* name, uint32_t flags, bool infix);

// Runs a function whose arguments (and locals) are already in the current
// frame. Callback kinds: 0 interpreter, 1 lexer, 2 parse, 4 sort, 8
// on-change*, 16 on-deep-change*, 32 port actor. A return or exit ends here;
// other exits stay pending for the caller.
void call_function(const Cell* function, Node object_ctx, const Cell* name, uint32_t callback_kind);
void run_function_body(const Cell* function, const Cell* body, const Cell* name);

// Calls a routine! whose arguments are in the current frame.
void call_routine(const Cell* routine);

// The argument cache of a callable (built on first use): the node of its block.
Node arg_cache(const Cell* callable);
// Builds a new argument cache from the callable's spec (not stored).
Node build_arg_cache(const Cell* callable);

// After `pushed` arguments in the current frame, pushes what the callable's
// frame still needs: none for missing arguments, false for each refinement
// and none for its arguments, then the /local flag and the locals.
void complete_frame(const Cell* callable, uint32_t pushed);

// Calls a callable (native!, action!, function!, routine!, op!) with the
// given argument cells (stable; refinements absent) in a frame of its own,
// named by `name` (a word!, or null for <anon>). Missing arguments are none,
// extra ones are ignored; a native gets the check flag (it tests its
// arguments), a function gets them unchecked, as callbacks do. Leaves the
// result in `out` (stable). When an exit is still pending afterwards (break,
// continue, throw out of a callback), `out` is left as it was and the caller
// must return at once.
void apply_values(const Cell* callable, const Cell* args, uint32_t count, Cell* out,
                  const Cell* name = nullptr, uint32_t callback_kind = CB_INTERPRETER);

// Pushes false for every refinement of a spec and none for every argument
// word after the first refinement.
void push_refinement_defaults(const Cell* callable);
// Prints "eval: " and the molded value on one line.
void print_eval(const Cell* value);

bool tracing();
// Raises internal stack-overflow when the machine stack is nearly used up;
// for engine code that recurses on its own (parse rules).
void check_stack_room();
void init();

}  // namespace vyn::interpreter

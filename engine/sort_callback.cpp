#include "engine/sort_callback.h"

#include "datatypes/block_search.h"
#include "engine/interpreter.h"
#include "runtime/context.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::sort_callback {

namespace {

// function, first and second are stable. The answer is the popped result
// cell just above the stack top, or nullptr while an exit is pending (the
// thrower has already moved the stacks to its target).
Cell* call_compare(Cell* function, Cell* first, Cell* second) {
  stack::open_function_frame(&words::compare_callback, function->w1);
  stack::push(first);
  stack::push(second);
  // Refinements off, their arguments and the locals none; a function of one
  // argument sees only the first value.
  interpreter::complete_frame(function, 2);
  interpreter::call_function(function, context::global, &words::compare_callback, eval_hooks::CB_SORT);
  if (exit_pending()) return nullptr;
  stack::unwind_function();
  return --stack::top;  // the result, popped
}

}  // namespace

void init() { block::call_compare_hook = call_compare; }

}  // namespace vyn::sort_callback

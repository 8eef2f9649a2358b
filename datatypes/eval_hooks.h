// Evaluation hooks: the few places where a datatype must run Vyn code (an
// object's spec block, an on-change* handler) or load text (a word or a
// percent! made from a string) reach the engine through these pointers,
// which the engine installs at start-up. The datatypes
// floor stands below the interpreter and never includes it.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::eval_hooks {

// Callback kinds of call_function.
enum CallbackKind : uint32_t {
  CB_INTERPRETER = 0, CB_LEXER = 1, CB_PARSE = 2, CB_SORT = 4, CB_CHANGE = 8, CB_DEEP_CHANGE = 16,
  CB_PORT = 32
};

// Evaluates every expression of `block` (from its head) in an eval frame;
// the result is left pushed, or copied into the caller's result slot.
extern void (*eval_block)(const Cell* block, bool into_caller);

// Calls `function` on the frame its caller opened and filled (see
// interpreter::call_function).
extern void (*call_function)(const Cell* function, Node object_ctx, const Cell* name, uint32_t callback_kind);

// Scans a string! (from its head) into a block stored in `target` (stable):
// the lexer's value loader (see value::load_from_string), for datatypes
// made from text.
extern Cell* (*load_from_string)(Cell* text, Cell* target);

// The engine's "trace events are reported now" flag: a datatype that sets
// values without the evaluator (object!'s literal fields) leaves that to the
// evaluator while events are reported. Null until the engine installs it.
extern const bool* tracing;

}  // namespace vyn::eval_hooks

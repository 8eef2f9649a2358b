/*
 * Holds the evaluation hook pointers, null from static initialisation, so installation must
 * precede any call.
 */
#include "datatypes/eval_hooks.h"

namespace vyn::eval_hooks {

void (*eval_block)(const Cell* block, bool into_caller) = nullptr;
void (*call_function)(const Cell* function, Node object_ctx, const Cell* name, uint32_t callback_kind) = nullptr;
Cell* (*load_from_string)(Cell* text, Cell* target) = nullptr;
// Const applies to the flag, not the pointer, which stays assignable.
const bool* tracing = nullptr;

}  // namespace vyn::eval_hooks

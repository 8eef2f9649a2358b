// PARSE: the grammar dialect. `parse` walks a block of rules over a block,
// string or binary input, matching, repeating, copying, collecting and
// changing the input as the rules say.
//
// The rule interpreter runs the rule block in place: nothing is compiled or
// cached, so a rule block costs no allocation per run beyond what its actions
// and its copy/collect/keep commands make. Every position is an index into a
// rooted series cell (the input's head is the parse position), so actions
// that modify the input or the rules leave the engine on valid indexes.
//
// Nesting (sub-rules, commands waiting for their argument, into levels) is
// counted; past the limit the parse raises script parse-stack instead of
// exhausting the machine stack. A parse started from a paren action or a
// trace callback has its own state: runs never share anything.
//
// Non-local exits thrown from actions or the trace callback (break,
// continue, return, exit, throw) end the parse at once and stay pending for
// the caller, like an error does.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::parse {

// Registers the `parse` native. Called from natives::init.
void register_native();

// Whether `code_point` (a character, or a byte of binary input) is a member
// of the bitset! `bitset`. Every bitset rule goes through this one function.
bool bitset_has(const Cell* bitset, int32_t code_point);

}  // namespace vyn::parse

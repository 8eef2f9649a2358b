// Path evaluation: selection through series and objects element by element,
// set-paths, get-paths, and calls with refinements (`append/only`).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::path {

// Evaluates `path` (a path!, get-path! or set-path! cell, stable) found at
// index `pos` - 1 of `block`; the arguments of a function called through the
// path follow at `pos` (up to `end`). `block` may be null (the path is
// evaluated on its own; pos and end are then ignored).
//   set: a set-path; the value to assign is the current frame's first cell.
//   get: a get-path (no function is called).
//   sub: the result is pushed; otherwise it goes into the result slot.
//   case_: case-sensitive key lookup.
//   record: reserved (the path slot record of a paren step), null.
// Answers the position after the path and the arguments of any function
// called through it.
int32_t eval_path(Cell* path, const Cell* block, int32_t pos, int32_t end, bool set, bool get, bool sub,
                  bool case_, Cell* record = nullptr);

// The common paths read on their own: a word holding an object followed by
// words naming fields, a word holding a block followed by indexes in range
// (integers, get-words holding them, pure parens), objects and blocks
// mixed, a string's character by an index last, a word holding a map
// followed by one key, with tracing off and no function met. Pushes the value and answers true;
// answers false, having pushed nothing, when eval_path must run. Nothing
// here allocates: `path` may be a cell in a series buffer.
bool read_quick(Cell* path, bool get);
// read_quick of a path that is no get-path, its value into `out` (nothing
// pushed).
bool read_into(Cell* path, Cell* out);

// A set-path of words through objects with no change handling, of
// integers into a block with no owner, or of a map and one key
// (map::set_in_place), with tracing off: the field, element or key is set
// to `value` (a plain value) and 1 answered; 0, having set nothing, when
// eval_path must run; -1 when it must run this time (a map at its size
// limit). Nothing here raises, delivers a value or moves a series: a map's
// new key is made with collections held off.
int32_t set_field_quick(Cell* path, const Cell* value);

// The callable a path of words through objects leads to (obj/method,
// obj/part/method/refinement): the first field on the way that holds a
// native, action or function, its element's index into `*at`; null when
// the path is no such path. Nothing here allocates or raises: the value is
// valid until the next allocation. The elements are bound to their objects
// as eval_path binds them. `head`: the head word's value, when the caller
// has just read it.
const Cell* method_of(Cell* path, int32_t* at, const Cell* head = nullptr);

}  // namespace vyn::path

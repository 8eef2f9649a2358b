// native!, action! and op!: the built-in callables and the infix form of a
// two-argument callable.
//
// native! / action! cell: w1 the 1-based index in the natives table
// (natives::table) or the actions table, w2 the spec block node, w3 the
// node of a two-cell block [context! cell built from the spec, none (made
// at run time) or unset (made at start-up)]; the interpreter keeps the
// argument cache of the value in that block's second cell.
//
// op! cell: type 23 in bits 0-7, the source datatype (21, 22, 24 or 29) in
// bits 16-23; w1-w3 copied from the source. An op! of a function! or
// routine! also leaves a copy of the source in cell 4 of its extra block.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {

namespace native {
constexpr uint32_t TABLE_ROOM = 120;
// The spec-context block (w3): cell 1 the context! cell, cell 2 none/unset
// (the argument cache once the value has been called).
constexpr int32_t EXTRA_CELLS = 2;

// Whether the natives table (T_NATIVE) or the actions table (T_ACTION) has an
// entry at `index`. The engine owns both tables and installs this at start-up.
extern bool (*entry_present)(uint8_t type, int32_t index);

// Makes a native! (type T_NATIVE) or action! (T_ACTION) cell from a spec
// block cell and a table index, pushed on the argument stack. `boot` marks
// start-up values (cell 2 of the extra block unset rather than none).
// No checks: callers give a valid index.
Cell* push(uint8_t type, const Cell* spec, int32_t index, bool boot);
// The node of the spec context of a native!, action! or op! of either
// (0 when the spec has no words, so nothing can be bound to it); for an op!
// of a function! or routine!, that callable's context.
Node spec_context(const Cell* v);
// mold of native! and action! ("make native! [" / "make action! [").
int32_t mold_builtin(const char* opening, Cell* value, Cell* buffer, bool all, bool flat, Cell* arg,
                     int32_t part, int32_t indent);

// Action slots (also used by action! and op! through inheritance).
Cell* make(Cell* proto, Cell* given, int32_t type);  // make native! [spec index]
Cell* reflect(Cell* value, int32_t field);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers native! (21)
}  // namespace native

namespace action {
Cell* make(Cell* proto, Cell* given, int32_t type);  // make action! [spec index]
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers action! (22)
}  // namespace action

namespace op {
constexpr uint32_t SOURCE_SHIFT = 16;
inline uint8_t source_type(const Cell* c) { return static_cast<uint8_t>(c->header >> SOURCE_SHIFT); }

// Whether a spec can be used infix: exactly two leading arguments.
bool spec_ok(Node spec);
Cell* make(Cell* proto, Cell* given, int32_t type);  // make op! :callable
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers op! (23)
}  // namespace op

}  // namespace vyn

// error! values: an object of ten fields naming an entry of the catalogue.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"
#include "datatypes/errors.h"

namespace vyn::error {

enum Field : uint32_t { F_CODE, F_TYPE, F_ID, F_ARG1, F_ARG2, F_ARG3, F_NEAR, F_WHERE, F_STACK, F_FILES };

// A new error pushed on the argument stack.
Cell* create(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3);
Cell* field(const Cell* error, Field f);   // valid until the next allocation
void set_where(Cell* error, const Cell* where);
uint16_t code_of(const Cell* error);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// Forms the error and writes it with a line feed to standard output.
void print(Cell* error);
void init();

}  // namespace vyn::error

namespace vyn::cycle_stack {
void enter(Node ref);
void leave();
void leave_n(uint32_t n);
void clear();
bool holds(Node ref);
void relocate();
bool emit_marker(const Cell* value, Cell* buffer, int32_t* part, bool mold);
uint32_t depth();
}  // namespace vyn::cycle_stack

namespace vyn::error {
void register_type();  // error! in the datatype registry (init builds the prototype)
}  // namespace vyn::error

// error! values: an object of ten fields naming an entry of the catalogue.
//
// Cell: type T_ERROR, w1 the node of its context (a copy of the prototype
// built by init()), w2 class id 1, w3 0 (no events record).
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"

namespace vyn::error {

enum Field : uint32_t { F_CODE, F_TYPE, F_ID, F_ARG1, F_ARG2, F_ARG3, F_NEAR, F_WHERE, F_STACK, F_FILES };
constexpr uint32_t FIELD_COUNT = 10;
constexpr uint32_t CLASS_ID = 1;

// A new error pushed on the argument stack. An unknown code gives internal
// invalid-error with the code as its argument.
Cell* create(uint16_t code, const Cell* arg1, const Cell* arg2, const Cell* arg3);
// make error! from an integer! code, a [category id] block or a string! (a
// user error). The result goes into `out`, which must be a stable cell.
void make(const Cell* given, Cell* out);
Cell* field(const Cell* error, Field f);   // valid until the next allocation
void set_where(Cell* error, const Cell* where);
uint16_t code_of(const Cell* error);
uint32_t get_type(const Cell* error);      // symbol of the type word, 0 when not a word
uint32_t get_id(const Cell* error);        // symbol of the id word, 0 when not a word
constexpr uint32_t stack_index() { return F_STACK; }
// The word naming argument n (0-based) of the running function, or <anon>.
void argument_word(int32_t n, Cell* out);
// Turns an integer! stack position into the block of call words. Called
// while the error is raised when its catcher's frame has stack::KEEP_STACK
// (the calls above the catcher are still there), else by the catcher.
void capture_stack(Cell* error);

// Action slots.
Cell* make_action(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
// The path step: the field `stack` is refused; the rest is object!'s step
// (field by name until object! is registered). A read answers the field's
// cell, valid until the next allocation.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);

// Forms the error and writes it with a line feed to standard output.
void print(Cell* error);
void init();
bool ready();  // init() has built the prototype
// New errors copy this object context from now on (system/standard/error);
// one whose words are not the ten error fields in order is ignored.
void set_prototype(Node ctx);

// Called by fire() with the new error while tracing is on (the interpreter
// installs it); null while nothing traces.
extern void (*trace_hook)(Cell* error);
// The interpreter's current-code cell, copied into `near`; null until the
// interpreter exists (near stays none).
extern const Cell* (*current_code_hook)();

}  // namespace vyn::error

namespace vyn {
// script bad-make-arg: "cannot MAKE" type "from:" the value.
[[noreturn]] void fire_bad_make_arg(uint8_t type, const Cell* given);
// script bad-to-arg: "cannot convert" type "from:" the value.
[[noreturn]] void fire_bad_to_arg(uint8_t type, const Cell* given);
// An error whose one argument is the datatype! of `type`.
[[noreturn]] void fire_with_datatype(uint16_t code, uint8_t type);
}  // namespace vyn

namespace vyn::cycle_stack {
// Writes the marker of a value the walkers are already inside of ("[...]",
// "make object! [...]") and charges it to *part; false when not inside.
bool emit_marker(const Cell* value, Cell* buffer, int32_t* part, bool mold);
}  // namespace vyn::cycle_stack

namespace vyn::stack {
// Forms the names of the function calls below the frame at `position` (an
// integer!, a frame count): every named call when level > 1, else those
// whose word holds a function!. Answers the budget left.
int32_t form_calls(int32_t level, const Cell* position, Cell* buffer, int32_t budget);
}  // namespace vyn::stack

namespace vyn::error {
void register_type();  // error! in the datatype registry (init builds the prototype)
}  // namespace vyn::error

// function! and routine!.
//
// function! cell: header type 24, 400h the trace attribute, 200h the
// no-trace attribute; w1 the function context node (kind 1, values on the
// stack while it runs), w2 the spec block node (head 0), w3 the node of the
// five-cell extra block:
//   [0] body: a private deep copy of the body, or none
//   [1] argument cache: unset until the interpreter builds it
//   [2] compiled body: integer!, or unset (interpreted)
//   [3] op back reference: a copy of the function once an op! is made of it
//   [4] extra value: integer!, or unset; for a function! its own argument
//       block once reflection has handed it out (see arguments_of)
// The context's owner cell holds a copy of the function! value.
//
// routine! cell: header type 29, bits 25-29 the number of word! values of
// the spec, 8000h the cell interface; w1 the context node (owner not set),
// w2 the spec node, w3 the five-cell extra block [body or none, argument
// cache, integer! index of the C++ body (routine::body_at), unset,
// integer! return type (4 logic!, 11 integer!, 12 float!, -1 nothing)].
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyn::context::detail {
struct FewKeys;
}

namespace vyn {

namespace function {
constexpr uint32_t FLAG_NO_TRACE = 0x200;
constexpr uint32_t FLAG_TRACE = 0x400;
// A function whose extras hold a compiled body (its index in X_COMPILED):
// with tracing off a call runs that instead of walking the body block, which
// stays the function's for reflection and traced calls. The flag lets the
// interpreter's common call path tell such a function by the header test it
// makes anyway.
constexpr uint32_t FLAG_COMPILED = 0x800;
enum ExtraCell : int32_t { X_BODY = 0, X_ARG_CACHE = 1, X_COMPILED = 2, X_OP_BACK = 3, X_EXTRA = 4 };
constexpr int32_t EXTRA_CELLS = 5;

// The argument block of a function! or routine!. Functions made alike from
// one argument block may share the copy they were made with (w2), which is
// why no one is given it: reflection hands out a copy of a function's own
// (kept in its extras, and read from there on), so that a change made
// through it reaches that function alone.
inline Node arguments_of(const Cell* fn) {
  if (fn->type() == T_FUNCTION) {
    const Cell& own = memory::cells(fn->w3)[X_EXTRA];
    if (own.type() == T_BLOCK) return own.node();
  }
  return fn->w2;
}

// The body of `fn` (a function!, routine! or an op! made from one) is
// handed out, and whoever holds it may change it: what the interpreter read
// from it once and kept (in the compiled-body cell of a function without a
// library body) goes, and is not made again.
void body_handed_out(const Cell* fn);

// Pushes a new function! value on the argument stack and answers its
// context node. spec/body must be stable cells; body may be null (the body
// cell becomes none). ctx 0: the context is built from the spec and the
// body copy bound to it. address/extra 0: unset. The function keeps a copy
// of the argument block, unless `own_arguments` tells that the caller made
// that block for it and holds it nowhere else: then the block itself is
// kept (its nested blocks are copied still). `names`: the argument block's
// names as validate_spec gathered them, for a context built here (null:
// read from the block). `own_body`: the body block (at its head, holding
// only blocks of its own) is no one else's, and is bound in place rather
// than copied, when the context is built here. `shared_arguments` (not 0): the
// copy of the argument block another function made alike was made with,
// taken as it is.
Node push(const Cell* spec, const Cell* body, Node ctx, int32_t address, int32_t extra,
          uint32_t flags, bool own_arguments = false, const context::detail::FewKeys* names = nullptr,
          bool own_body = false, Node shared_arguments = 0);
// Checks a spec; answers the header flags (0, 200h, 400h). Raises script
// bad-func-def (with the whole spec), invalid-type-spec, no-value or dup-vars.
// With `names`, the block's names (arguments, refinements, locals) are
// given there in their order when they are few enough to be a context's
// keys without a symbol table; else names->n is past that limit.
uint32_t validate_spec(const Cell* spec, context::detail::FewKeys* names = nullptr);
// validate_spec, then push of a copy of the argument block: func's way. An
// argument block functions are made from again and again (func in a loop, a
// function that makes functions) is checked once while its cells stay as
// they were, and the functions made from it share the argument cache the
// first one built.
Node push_checked(const Cell* args, const Cell* body, bool own_body = false);
// The argument cache of the function `fn` has just been built: for a
// function! with no compiled body, another function whose argument block
// holds the same cells, read the same way, may take it (remembered_cache).
void note_cache(const Cell* fn);
// A cache noted for a function whose argument block held the cells that the
// argument block of `fn` (a function! with no compiled body, its cache not
// built yet) holds now (made by push_checked from the same block, as a
// rule), its type words holding what they held then: that cache's cell (the
// argument-cache cell in the extras) into `out`. Allocates nothing.
bool remembered_cache(const Cell* fn, Cell* out);
// The `function` native's automatic locals: changes `spec` in place (pass a
// copy); answers the collected words' block, left on the argument stack.
Cell* collect_locals(Cell* spec, const Cell* body);
// 1 + the words after a /local at or after `start`; 0 without one (-1 when
// `required`).
int32_t count_locals(Node spec, int32_t start, bool required);
// Pushes the /local flag (false) and n - 1 none cells.
void init_locals(int32_t n);

// A compiled body runs in the function's frame (its context's words read
// the frame: argument i is stack::arguments + i) and leaves its value in the
// frame's first cell. `fn` is the function called, held by the caller for
// the whole call. After any call that evaluates it returns at once while an
// exit is pending, as natives do.
using CompiledBody = void (*)(const Cell* fn);
constexpr uint32_t COMPILED_ROOM = 128;
// What a compiled body computes when, for some of the values it takes, a
// step of the evaluator's own computes the same: the n-th value of a block
// (first ... fifth), its last value, whether a block or string is empty.
enum CompiledShortcut : int32_t { CS_NONE = 0, CS_PICK_1, CS_PICK_2, CS_PICK_3, CS_PICK_4, CS_PICK_5, CS_LAST, CS_EMPTY };
// Registers a body (once for the same body); answers its 1-based index.
// Raises internal limit-hit when the table is full.
int32_t register_compiled(CompiledBody body, CompiledShortcut shortcut = CS_NONE);
CompiledBody compiled_at(int32_t index);  // null for an index with no body
CompiledShortcut compiled_shortcut(int32_t index);
// Gives the function `fn` (its cell is changed: pass the cell its word
// holds) the compiled body registered at `index`.
void set_compiled(Cell* fn, int32_t index);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make function! [spec body]
Cell* reflect(Cell* value, int32_t field);         // spec, body, words (pushed)
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers function! (24)
}  // namespace function

namespace routine {
constexpr uint32_t FLAG_CELL_INTERFACE = 0x8000;
constexpr uint32_t ARITY_SHIFT = 25;
constexpr uint32_t ARITY_MASK = 0x3E000000u;
constexpr uint32_t MAX_ARITY = 31;

// The C++ side of a routine's compiled body. `args` are the routine's
// argument cells in spec order (the current frame, stable for the call).
// The answer becomes the result for return types 4, 11 and 12 and with the
// cell interface; for return type -1 it is ignored.
using Body = Cell (*)(Cell* args);
constexpr uint32_t BODY_ROOM = 256;
// Registers a body (the same body registered twice keeps one index);
// answers its 1-based index. Raises internal limit-hit when the table is full.
int32_t register_body(Body fn);
Body body_at(int32_t index);  // null for an index with no body
// A body that answers whether its one argument is of one datatype: that
// datatype, which the evaluator then tests in place; 0 for any other body.
void set_type_test(int32_t index, uint8_t type);
uint8_t type_test(int32_t index);
// The same for a body that tests its argument against the typeset a global
// word holds when it is called (series?, number? ...): the word's slot in the
// global context. Such tests are numbered from 1 in the order given (0:
// none); at most TYPESET_TESTS.
constexpr int32_t TYPESET_TESTS = 24;
void set_typeset_test(int32_t index, uint32_t slot);
int32_t typeset_test(int32_t index);
uint32_t typeset_test_slot(int32_t test);

// Pushes a new routine! value. The spec is neither copied nor checked
// beyond its word count (more than 31 word! values raise script
// bad-func-def); the body (may be null) is kept for reflection only.
Cell* push(const Cell* spec, const Cell* body, Body fn, int32_t return_type, bool cell_interface);
inline uint32_t get_arity(const Cell* c) { return (c->header & ARITY_MASK) >> ARITY_SHIFT; }
void set_arity(Cell* c);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void init();  // registers routine! (29)
}  // namespace routine

}  // namespace vyn

// Placeholder definitions; the module is being written.
#include "datatypes/context.h"

#include "datatypes/errors.h"
#include "runtime/system.h"

using namespace vyn;

// fire does not return, so the functions that call it need no return statement even where they
// declare a result. They raise before reading an argument, and a caller gets an error to handle
// rather than a value to test.
int32_t vyn::context::find_word(Node ctx, uint32_t sym, bool case_insensitive) { fire(vyn::err::internal_not_done); }
// The error leaves before index is written, so the caller's variable keeps what it held.
int32_t vyn::context::add(Node ctx, uint32_t sym, bool case_insensitive, int32_t* index) { fire(vyn::err::internal_not_done); }
int32_t vyn::context::add_word(Node ctx, const Cell* word) { fire(vyn::err::internal_not_done); }
void vyn::context::set_or_add(Node ctx, const Cell* word, const Cell* value) { fire(vyn::err::internal_not_done); }
bool vyn::context::add_if_absent(Node ctx, const Cell* word, const Cell* value) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::word_cell_at(Node ctx, int32_t index) { fire(vyn::err::internal_not_done); }
Node vyn::context::words_node(Node ctx) { fire(vyn::err::internal_not_done); }
uint32_t vyn::context::word_count(Node ctx) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::value_slot(uint32_t sym, Node ctx) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::global_slot(uint32_t sym) { fire(vyn::err::internal_not_done); }
void vyn::context::set_global(uint32_t sym, const Cell* value) { fire(vyn::err::internal_not_done); }
// out_word is likewise left untouched, here and in the other functions that take one.
void vyn::context::add_global(uint32_t sym, bool case_insensitive, bool keep_variant, Cell* out_word) { fire(vyn::err::internal_not_done); }
void vyn::context::add_global_word(uint32_t sym, Cell* out_word) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::set_in(Cell* word, const Cell* value, Node ctx, bool fire_event) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::set(Cell* word, const Cell* value) { fire(vyn::err::internal_not_done); }
void vyn::context::set_integer(Cell* word, int32_t n) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::get_checked(Cell* word, Node ctx) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::get(Cell* word) { fire(vyn::err::internal_not_done); }
Node vyn::context::create(uint32_t slots, bool on_stack, bool self, const Cell* words, ContextKind kind) { fire(vyn::err::internal_not_done); }
Node vyn::context::clone(Cell* value, ContextKind kind) { fire(vyn::err::internal_not_done); }
Node vyn::context::from_spec(const Cell* spec, bool on_stack, bool self, ContextKind kind) { fire(vyn::err::internal_not_done); }
int32_t vyn::context::bind_word(Node ctx, Cell* word) { fire(vyn::err::internal_not_done); }
Cell* vyn::context::bind(Cell* block, Node ctx, bool self) { fire(vyn::err::internal_not_done); }
bool vyn::context::collect_set_words(Node ctx, Cell* block) { fire(vyn::err::internal_not_done); }
void vyn::context::get_or_global(Node ctx, uint32_t sym, Cell* out_word) { fire(vyn::err::internal_not_done); }
// Unlike the functions above, init and register_type return normally and change nothing, so
// start-up code can call them in either order without raising an error. global still holds its
// initial value afterwards.
void vyn::context::init() {}
void vyn::context::register_type() {}
// A constant initialiser, so this reads 0 even from dynamic initialisers that run before main.
// cell_of passes its node to memory::cells without testing it, so code that uses global must allow
// for the 0.
Node vyn::context::global = 0;

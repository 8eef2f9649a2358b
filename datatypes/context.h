// Contexts: words to value slots. A context node holds two cells: the
// context! cell (w1 symbol table, w2 values block node, or for a function
// context running its call the argument-stack reference + 1, 0 when not
// running) and the owner cell.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"

namespace vyn {

constexpr uint32_t CTX_KIND_SHIFT = 11;
constexpr uint32_t CTX_KIND_MASK = 3u << CTX_KIND_SHIFT;
constexpr uint32_t CTX_ON_STACK = 1u << 22;
constexpr uint32_t CTX_SELF = 1u << 24;
constexpr uint32_t CTX_OWNS = 1u << 16;
enum ContextKind : uint32_t { CTX_GLOBAL = 0, CTX_FUNCTION = 1, CTX_OBJECT = 2 };

namespace context {

extern Node global;  // the global context's node

inline Cell* cell_of(Node ctx);            // the context! cell
int32_t find_word(Node ctx, uint32_t sym, bool case_insensitive);
int32_t add(Node ctx, uint32_t sym, bool case_insensitive, int32_t* index);
int32_t add_word(Node ctx, const Cell* word);
void set_or_add(Node ctx, const Cell* word, const Cell* value);
bool add_if_absent(Node ctx, const Cell* word, const Cell* value);
Cell* word_cell_at(Node ctx, int32_t index);     // valid until the next allocation
Node words_node(Node ctx);
uint32_t word_count(Node ctx);
Cell* value_slot(uint32_t sym, Node ctx);        // case-insensitive; valid until the next allocation
Cell* global_slot(uint32_t sym);
void set_global(uint32_t sym, const Cell* value);
void add_global(uint32_t sym, bool case_insensitive, bool keep_variant, Cell* out_word);
void add_global_word(uint32_t sym, Cell* out_word);
Cell* set_in(Cell* word, const Cell* value, Node ctx, bool fire_event);
Cell* set(Cell* word, const Cell* value);
void set_integer(Cell* word, int32_t n);
Cell* get_checked(Cell* word, Node ctx);  // valid until the next allocation
Cell* get(Cell* word);
Node create(uint32_t slots, bool on_stack, bool self, const Cell* words, ContextKind kind);
Node clone(Cell* value, ContextKind kind);
Node from_spec(const Cell* spec, bool on_stack, bool self, ContextKind kind);
int32_t bind_word(Node ctx, Cell* word);
Cell* bind(Cell* block, Node ctx, bool self);
bool collect_set_words(Node ctx, Cell* block);
void get_or_global(Node ctx, uint32_t sym, Cell* out_word);
void init();

}  // namespace context
}  // namespace vyn

#include "runtime/memory.h"
inline vyn::Cell* vyn::context::cell_of(Node ctx) { return memory::cells(ctx); }

namespace vyn::context {
void register_type();  // context! in the datatype registry
}  // namespace vyn::context

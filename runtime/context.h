// Contexts: words to value slots. A context node holds two cells: the
// context! cell (w1 symbol table, w2 values block node, or for a function
// context running its call the argument-stack reference + 1, 0 when not
// running) and the owner cell (the object! or function! the context belongs
// to; unset! for the global context and bare contexts).
//
// The key block of the symbol table holds one word! cell per word, in the
// order added: w1 this context, w2 the symbol, w3 the word's slot index. The
// slot index is the word's own position, except for a case variant in the
// global context, which shares the slot of the first spelling.
//
// "index" below is a position in the key block; slot indexes come from the
// key word's w3 (the same number outside the global context).
//
// A small context (CTX_SMALL, at most SMALL_WORDS words) has no symbol
// table: w1 is the key block itself and lookups scan it. Most objects and
// functions have a handful of words, and a table costs three more series
// per context; the context takes a table when it outgrows the limit.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {

struct SeriesBuffer;

constexpr uint32_t CTX_KIND_SHIFT = 11;
constexpr uint32_t CTX_KIND_MASK = 3u << CTX_KIND_SHIFT;
constexpr uint32_t CTX_ON_STACK = 1u << 22;
constexpr uint32_t CTX_SELF = 1u << 24;
constexpr uint32_t CTX_SMALL = 1u << 25;
// Every key of a small context is its symbol's canonical spelling: a lookup
// ignoring case compares ids alone.
constexpr uint32_t CTX_CANON_KEYS = 1u << 26;
constexpr uint32_t CTX_OWNS = 1u << 16;
enum ContextKind : uint32_t { CTX_GLOBAL = 0, CTX_FUNCTION = 1, CTX_OBJECT = 2 };

namespace context {

extern Node global;         // the global context's node
// The function context of the innermost call running, and its values' first
// cell, while they are known to be where its words read them: the
// evaluator's pure expressions read that function's words here with no walk
// through its context's cell. A call sets it; anything else that changes
// where a function context's values live, and every collection (nodes may
// move), forgets it.
constexpr Node NO_RUN_CONTEXT = ~Node{0};
extern Node run_ctx;
extern Cell* run_base;
// Set where a word's value that holds code may have been replaced, or a
// loop's step may have done more than write its words in place: the
// evaluator's steps that read such a word unchecked check it again.
extern bool callable_replaced;
[[gnu::always_inline]] inline bool holds_code(uint8_t t) {
  static_assert(T_MAX < 64);
  constexpr uint64_t code = uint64_t{1} << T_NATIVE | uint64_t{1} << T_ACTION | uint64_t{1} << T_OP |
                            uint64_t{1} << T_FUNCTION | uint64_t{1} << T_ROUTINE;
  return (code >> t) & 1;
}
inline void forget_run_context() { run_ctx = NO_RUN_CONTEXT; }
extern Node global_values;  // its values block (the node never changes; its buffer may move)

// Called when a field of an object with an events record is set with events
// on: (owner object, word, old value, new value). Installed by object!.
using ChangeHook = void (*)(Cell* owner, Cell* word, Cell* old_value, Cell* new_value);
extern ChangeHook change_hook;

inline Cell* cell_of(Node ctx);            // the context! cell
inline ContextKind kind_of(Node ctx);
int32_t find_word(Node ctx, uint32_t sym, bool case_insensitive);  // index or -1
// find_word ignoring case for a context whose keys are unique ignoring case
// (an argument context): a key spelt as `sym` is then the one, and is
// looked for first, without reading each key's canonical id.
int32_t find_key(Node ctx, uint32_t sym);
bool is_self(uint32_t sym);  // the symbol self, in any case
// The object a `self` word bound to an object's context stands for (the
// context's owner cell), or null for any other word. Valid until the next
// allocation.
const Cell* self_in_place(const Cell* word);
// The existing index, or -1 after adding the symbol (a word cell bound to the
// context; its index goes to *index). No value slot is made.
int32_t add(Node ctx, uint32_t sym, bool case_insensitive, int32_t* index);
// Slot index of the word's symbol (case-insensitive), added with an unset
// slot (unless the values live on the stack) when absent.
int32_t add_word(Node ctx, const Cell* word);
void set_or_add(Node ctx, const Cell* word, const Cell* value);
bool add_if_absent(Node ctx, const Cell* word, const Cell* value);  // true when added
Cell* word_cell_at(Node ctx, int32_t index);     // valid until the next allocation
Node words_node(Node ctx);
SeriesBuffer* words_buffer(Node ctx);            // valid until the next allocation
uint32_t word_count(Node ctx);
// The symbol's value cell (case-insensitive), in the global context when
// ctx's values live on the stack; null when absent. Valid until the next allocation.
Cell* value_slot(uint32_t sym, Node ctx);
Cell* global_slot(uint32_t sym);
void set_global(uint32_t sym, const Cell* value);
void add_global(uint32_t sym, bool case_insensitive, bool keep_variant, Cell* out_word);
void add_global_word(uint32_t sym, Cell* out_word);  // exact lookup; kept in the root block while booting
// Word and value cells passed in must be stable (argument stack, root guards).
Cell* set_in(Cell* word, const Cell* value, Node ctx, bool fire_event);
Cell* set(Cell* word, const Cell* value);
void set_integer(Cell* word, int32_t n);
Cell* get_checked(Cell* word, Node ctx);  // valid until the next allocation
Cell* get(Cell* word);
Node create(uint32_t slots, bool on_stack, bool self, const Cell* words, ContextKind kind);
// `room`: keys the copy is to take besides the source's, made room for now
// (a small copy takes room only up to its limit).
Node clone(Cell* value, ContextKind kind, uint32_t room = 0);
// A context with a key for each word of an argument block (its doc strings
// and type blocks take none).
Node from_arguments(const Cell* args, bool on_stack, bool self, ContextKind kind);
// The most words a context keeps without a symbol table. A scan of this many
// keys costs about what a hashed probe does; past it the table pays.
constexpr uint32_t SMALL_WORDS = 8;

namespace detail {
// The keys of a context without a symbol table, copied aside for a run of
// lookups: their symbols, slots and canonical ids, and a mask of the ids'
// low bits that turns most words that are no key away after one test.
// Nothing in it points into a series, so it holds across allocations.
struct FewKeys {
  uint32_t n;
  uint64_t mask;
  uint32_t sym[SMALL_WORDS];
  uint32_t slot[SMALL_WORDS];
  uint32_t canon[SMALL_WORDS];
  uint32_t self_canon;  // 0 when self is bound as an ordinary word

  // The canonical id of a symbol, read from the symbol table's cells.
  static uint32_t canonical(const Cell* syms, uint32_t id) {
    if (id == 0) return 0;
    int32_t a = static_cast<int32_t>(syms[id - 1].w1);
    return a >= 1 ? static_cast<uint32_t>(a) : id;
  }
  static uint64_t bit(uint32_t c) { return uint64_t{1} << (c & 63); }
  void add(uint32_t key_sym, uint32_t key_slot, uint32_t c) {
    sym[n] = key_sym;
    slot[n] = key_slot;
    canon[n] = c;
    mask |= bit(c);
    n++;
  }
  void take(const Cell* syms, const Cell* k, uint32_t count) {
    n = 0;
    mask = 0;
    for (uint32_t i = 0; i < count; i++) add(k[i].w2, k[i].w3, canonical(syms, k[i].w2));
  }
  // The position of the key with the canonical id c, or -1.
  int32_t find(uint32_t c) const {
    if (!(mask & bit(c))) return -1;
    for (uint32_t i = 0; i < n; i++)
      if (canon[i] == c) return static_cast<int32_t>(i);
    return -1;
  }
};
}  // namespace detail

// A function's context with no symbol table, its values on the stack, whose
// keys are `keys` in their order (unique ignoring case, slots their
// positions): what from_arguments makes of the argument block they were
// read from, without reading it again.
Node from_keys(const detail::FewKeys& keys, ContextKind kind);

// Binds words to one context as bind does, one word at a time: the keys of
// a small context are read once, when the binder is made. Binding
// allocates nothing; the binder holds across allocations while the context
// gains no key, `ctx` being a node the collector keeps current (a NodeRoot's,
// or a local when nothing allocates meanwhile).
class WordBinder {
 public:
  WordBinder(const Node& ctx, bool self);
  // The binder of a small context still to be made, whose keys are to be
  // the `count` symbols, each once ignoring case, in their order.
  WordBinder(const Node& ctx, bool self, const uint32_t* syms, uint32_t count);
  // The binder of a context made by from_keys of these keys.
  WordBinder(const Node& ctx, const detail::FewKeys& keys);
  // A word-family cell: bound when the context has its name, else left as it was.
  void bind(Cell* word) const;

 private:
  void bind_any(Cell* word) const;  // a context with a symbol table
  // The symbol table's cells, read again after a collection may have moved them.
  const Cell* read_symbols() const;
  // These keep the binder's keys in step with the keys they give the context.
  friend Node create_bound(Cell* block, bool self, ContextKind kind);
  friend bool collect_bound(Node ctx, Cell* block, bool self);

  const Node& ctx_;
  bool self_;
  bool few_;
  // A context with a symbol table and not many keys: the low bits of its
  // keys' canonical ids, which turn most words that are no key away before
  // the table is probed (all ones when the keys are too many to tell).
  uint64_t many_mask_ = ~uint64_t{0};
  detail::FewKeys keys_;
  mutable const Cell* syms_ = nullptr;
  mutable uint32_t syms_cycle_ = 0;
};

int32_t bind_word(Node ctx, Cell* word);  // slot index or -1 (word left as it was)
Cell* bind(Cell* block, Node ctx, bool self);
bool collect_set_words(Node ctx, Cell* block);
// A new context holding the block's set-words, each once ignoring case with
// an unset value, and the block bound to it: what create (sized for the
// set-words), collect_set_words and bind do one after another, with the
// set-words read once and the keys taken from that reading.
Node create_bound(Cell* block, bool self, ContextKind kind);
// collect_set_words, then bind: a small context's keys are read once for both.
bool collect_bound(Node ctx, Cell* block, bool self);
// The word of the symbol in ctx (exact symbol; ctx may be 0), else the
// global word of the symbol, made when absent.
void get_or_global(Node ctx, uint32_t sym, Cell* out_word);
void init();

}  // namespace context
}  // namespace vyn

#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
inline vyn::Cell* vyn::context::cell_of(Node ctx) { return memory::cells(ctx); }

namespace vyn::context {
inline void WordBinder::bind(Cell* c) const {
  const uint8_t t = c->type();
  if (!few_) {
    bind_any(c);
    return;
  }
  // As bind_word does: the key at the word's slot index first, then the
  // lookup ignoring case.
  const detail::FewKeys& few = keys_;
  uint32_t hint = c->w3;
  if (hint < few.n && few.sym[hint] == c->w2 &&
      !(t == T_WORD && few.self_canon && few.canon[hint] == few.self_canon)) {
    c->w1 = ctx_;
    c->w3 = few.slot[hint];
    return;
  }
  uint32_t canon = detail::FewKeys::canonical(syms_cycle_ == collector::stats.cycles ? syms_ : read_symbols(), c->w2);
  if (few.self_canon && t == T_WORD && canon == few.self_canon) {
    c->w1 = ctx_;
    c->w3 = static_cast<uint32_t>(-1);
    return;
  }
  int32_t pos = few.find(canon);
  if (pos >= 0) {
    c->w1 = ctx_;
    c->w3 = few.slot[pos];
  }
}
}  // namespace vyn::context

inline vyn::ContextKind vyn::context::kind_of(Node ctx) {
  return static_cast<ContextKind>((cell_of(ctx)->header & CTX_KIND_MASK) >> CTX_KIND_SHIFT);
}

namespace vyn::context {
// The key block of a context! cell (or a copy of one).
inline Node words_of_cell(const Cell* context_cell) {
  return (context_cell->header & CTX_SMALL) ? context_cell->w1 : hash_table::block_of(context_cell->w1);
}

// Whether setting a field of the object context whose context! cell is `cc`
// runs its change handling (its owner has an events record).
inline bool tells_changes(const Cell* cc) {
  const Cell* owner = cc + 1;
  return change_hook && owner->type() == T_OBJECT && owner->w3 != 0;
}

// value_slot (below) for a word bound to a context other than the global
// one.
inline Cell* local_value_slot(const Cell* w) {
  Node ctx = w->w1;
  int32_t idx = static_cast<int32_t>(w->w3);
  if (!ctx || idx < 0) return nullptr;
  Cell* cc = cell_of(ctx);
  if (cc->header & CTX_ON_STACK) return cc->w2 ? stack::at(cc->w2 - 1 + static_cast<uint32_t>(idx)) : nullptr;
  SeriesBuffer* b = memory::buffer(cc->w2);
  return static_cast<uint32_t>(idx) < b->used / sizeof(Cell) ? b->cells() + idx : nullptr;
}

// The value cell of a bound word with a slot, read straight from its
// context; null when the context lookup must decide (unbound, no slot, or a
// function context outside its call). Valid until the next allocation.
inline Cell* value_slot(const Cell* w) {
  Node ctx = w->w1;
  int32_t idx = static_cast<int32_t>(w->w3);
  // Most words read are global: their values block is known without the
  // context cell (a word with no slot has an index no block reaches).
  if (ctx == global) {
    SeriesBuffer* b = memory::hot_buffer;
    return static_cast<uint32_t>(idx) < b->used / sizeof(Cell) ? b->cells() + idx : nullptr;
  }
  return local_value_slot(w);
}

// The key of the field at `idx` of the object context whose context! cell
// is `cc`, which a set in place marks changed: a small object with no change
// handling only (null otherwise, when set must do it).
[[gnu::always_inline]] inline Cell* settable_key(const Cell* cc, int32_t idx) {
  if (!(cc->header & CTX_SMALL) || tells_changes(cc)) return nullptr;
  SeriesBuffer* keys = memory::buffer(cc->w1);
  return static_cast<uint32_t>(idx) < keys->used / sizeof(Cell) ? keys->cells() + idx : nullptr;
}

// The cell set_in_place writes a word's value into: its value cell
// (value_slot), but for a field of an object other than a small one with no
// change handling; that one's key (into `*key`, else null) a set marks
// changed. Null when set must do it. Valid until the next allocation.
inline Cell* settable_slot(const Cell* w, Cell** key) {
  *key = nullptr;
  Cell* slot = value_slot(w);
  if (slot && w->w1 != global && kind_of(w->w1) == CTX_OBJECT &&
      !(*key = settable_key(cell_of(w->w1), static_cast<int32_t>(w->w3))))
    return nullptr;
  return slot;
}

// Writes a word's value in place where settable_slot finds its cell (an
// object's key marked changed, as set marks it); false when set must do it.
// Its own steps, not settable_slot's: sets are the commonest statements,
// and the key's out-parameter costs them.
// With Noting, a value that holds code (an operator, a builtin, a function)
// written over sets callable_replaced.
template <bool Noting>
[[gnu::always_inline]] inline void note_replaced(const Cell* slot) {
  if constexpr (Noting) {
    if (holds_code(slot->type())) callable_replaced = true;
  }
}
template <bool Noting = false>
[[gnu::always_inline]] inline bool set_in_place(const Cell* w, const Cell* v) {
  Node ctx = w->w1;
  int32_t idx = static_cast<int32_t>(w->w3);
  if (ctx == global) {
    SeriesBuffer* b = memory::hot_buffer;
    if (static_cast<uint32_t>(idx) >= b->used / sizeof(Cell)) return false;
    note_replaced<Noting>(b->cells() + idx);
    b->cells()[idx] = *v;
    return true;
  }
  if (!ctx || idx < 0) return false;
  // A word of the function running: its value where its reads find it.
  if (ctx == run_ctx) {
    note_replaced<Noting>(run_base + idx);
    run_base[idx] = *v;
    return true;
  }
  Cell* cc = cell_of(ctx);
  if (cc->header & CTX_ON_STACK) {
    if (!cc->w2) return false;
    Cell* slot = stack::at(cc->w2 - 1 + static_cast<uint32_t>(idx));
    note_replaced<Noting>(slot);
    *slot = *v;
    return true;
  }
  SeriesBuffer* b = memory::buffer(cc->w2);
  if (static_cast<uint32_t>(idx) >= b->used / sizeof(Cell)) return false;
  if (kind_of(ctx) == CTX_OBJECT) {
    Cell* key = settable_key(cc, idx);
    if (!key) return false;
    key->header |= HDR_CHANGED;
  }
  note_replaced<Noting>(b->cells() + idx);
  b->cells()[idx] = *v;
  return true;
}
}  // namespace vyn::context

namespace vyn::context {
void register_type();  // context! in the datatype registry
}  // namespace vyn::context

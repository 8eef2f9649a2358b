#include "runtime/context.h"

#include <algorithm>
#include <cstring>

#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "runtime/system.h"

namespace vyn::context {

Node global = 0;
Node global_values = 0;
Node run_ctx = NO_RUN_CONTEXT;
Cell* run_base = nullptr;
bool callable_replaced = false;
ChangeHook change_hook = nullptr;

namespace {

constexpr uint32_t GLOBAL_SLOTS = 4000;

inline Node table_of(Node ctx) { return cell_of(ctx)->w1; }  // the key block itself when small
inline bool small(Node ctx) { return (cell_of(ctx)->header & CTX_SMALL) != 0; }
inline bool on_stack(Node ctx) { return (cell_of(ctx)->header & CTX_ON_STACK) != 0; }
inline Node values_of(Node ctx) { return cell_of(ctx)->w2; }

// The slot index held by the key word at a position.
inline int32_t slot_index(Node ctx, int32_t pos) { return static_cast<int32_t>(word_cell_at(ctx, pos)->w3); }

// The value cell of a slot, or null when the values live on the stack and
// the function is not running. Valid until the next allocation.
Cell* slot_at(Node ctx, int32_t index) {
  Cell* c = cell_of(ctx);
  if (c->header & CTX_ON_STACK) return c->w2 ? stack::at(c->w2 - 1 + static_cast<uint32_t>(index)) : nullptr;
  return memory::cells(c->w2) + index;
}

// Gives a word without a slot index the one of its exact symbol in ctx,
// adding the word when ctx lacks it.
void resolve_for_set(Cell* word, NodeRoot& ctx) {
  if (static_cast<int32_t>(word->w3) != -1) return;
  int32_t pos = find_word(ctx, word->w2, false);
  word->w3 = static_cast<uint32_t>(pos >= 0 ? slot_index(ctx, pos) : add_word(ctx, word));
}

// The position of the symbol in a small context's key block, or -1. The
// canonical ids are read in place from the symbol table (as
// symbol::resolve would); nothing here allocates.
int32_t scan(const Cell* cc, uint32_t sym, bool case_insensitive) {
  SeriesBuffer* b = memory::buffer(cc->w1);
  const Cell* w = b->cells();
  uint32_t n = b->used / sizeof(Cell);
  if (!case_insensitive || !symbol::table) {
    for (uint32_t i = 0; i < n; i++)
      if (w[i].w2 == sym || (case_insensitive && symbol::resolve(w[i].w2) == symbol::resolve(sym)))
        return static_cast<int32_t>(i);
    return -1;
  }
  const Cell* syms = memory::cells(hash_table::block_of(symbol::table));
  auto canonical = [syms](uint32_t id) -> uint32_t {
    if (id == 0) return 0;
    int32_t a = static_cast<int32_t>(syms[id - 1].w1);
    return a >= 1 ? static_cast<uint32_t>(a) : id;
  };
  uint32_t canon = canonical(sym);
  if (cc->header & CTX_CANON_KEYS) {
    // A key equal to sym is canonical, so sym is canon.
    for (uint32_t i = 0; i < n; i++)
      if (w[i].w2 == canon) return static_cast<int32_t>(i);
    return -1;
  }
  for (uint32_t i = 0; i < n; i++)
    if (w[i].w2 == sym || canonical(w[i].w2) == canon) return static_cast<int32_t>(i);
  return -1;
}

// Keeps CTX_CANON_KEYS true of a small context that takes the key `sym`.
inline void note_key(Cell* cc, uint32_t sym) {
  if (!symbol::table || symbol::resolve(sym) != sym) cc->header &= ~CTX_CANON_KEYS;
}

// A small context that outgrew the limit takes a symbol table over its key
// block.
void promote(Node ctx_in) {
  NodeRoot c(ctx_in);
  Cell keys{T_BLOCK, 0, table_of(c), 0};
  Node table = hash_table::init(word_count(c), &keys, hash_table::SYMBOLS, 0);
  Cell* cc = cell_of(c);
  cc->w1 = table;
  cc->header &= ~(CTX_SMALL | CTX_CANON_KEYS);
}

}  // namespace

bool is_self(uint32_t s) {
  if (!sym::self) return false;
  if (s == sym::self) return true;
  static uint32_t self_canon = 0;  // symbols are never renumbered
  if (!self_canon) self_canon = symbol::resolve(sym::self);
  return symbol::resolve(s) == self_canon;
}

const Cell* self_in_place(const Cell* w) {
  return w->w1 && w->w3 == ~0u && is_self(w->w2) ? cell_of(w->w1) + 1 : nullptr;
}

int32_t find_word(Node ctx, uint32_t sym, bool case_insensitive) {
  if (small(ctx)) return scan(cell_of(ctx), sym, case_insensitive);
  int32_t out = -1;
  return hash_table::find_or_add_symbol(table_of(ctx), sym, case_insensitive, 0, &out);
}

namespace {
// Keys found in argument contexts with a symbol table (natives with many
// refinements, as find and select have), by context and symbol. A key
// keeps its place once added, so an entry holds until a collection, which
// may renumber the context's node or give it to another.
struct KeyMemo {
  Node ctx;
  uint32_t sym;
  int32_t index;
  uint32_t cycle;  // the collection count when entered, plus one
};
KeyMemo g_key_memo[64];
}  // namespace

int32_t find_key(Node ctx, uint32_t sym) {
  if (small(ctx)) {
    SeriesBuffer* b = memory::buffer(cell_of(ctx)->w1);
    const Cell* w = b->cells();
    for (uint32_t i = 0, n = b->used / sizeof(Cell); i < n; i++)
      if (w[i].w2 == sym) return static_cast<int32_t>(i);
    return find_word(ctx, sym, true);
  }
  KeyMemo& m = g_key_memo[(ctx * 31u + sym) & 63u];
  const uint32_t cycle = collector::stats.cycles + 1;
  if (m.ctx == ctx && m.sym == sym && m.cycle == cycle) return m.index;
  const int32_t index = find_word(ctx, sym, true);
  if (index >= 0) m = KeyMemo{ctx, sym, index, cycle};
  return index;
}

int32_t add(Node ctx, uint32_t sym, bool case_insensitive, int32_t* index) {
  if (small(ctx)) {
    int32_t found = scan(cell_of(ctx), sym, case_insensitive);
    if (found >= 0) {
      if (index) *index = found;
      return found;
    }
    if (word_count(ctx) < SMALL_WORDS) {
      NodeRoot c(ctx);
      memory::alloc_tail_cell(table_of(c));
      SeriesBuffer* b = memory::buffer(table_of(c));
      uint32_t i = b->used / sizeof(Cell) - 1;
      b->cells()[i] = Cell{T_WORD, c.node, sym, i};
      note_key(cell_of(c), sym);
      if (index) *index = static_cast<int32_t>(i);
      return -1;
    }
    NodeRoot c(ctx);
    promote(c);
    ctx = c.node;
  }
  return hash_table::find_or_add_symbol(table_of(ctx), sym, case_insensitive, ctx, index);
}

int32_t add_word(Node ctx, const Cell* word) {
  const uint32_t sym = word->w2;
  Cell* cc = cell_of(ctx);
  if ((cc->header & (CTX_SMALL | CTX_ON_STACK)) == CTX_SMALL) {
    // A small context with room for the key and its value (a context sized
    // for its words) takes the word without allocating.
    int32_t found = scan(cc, sym, true);
    if (found >= 0) return slot_index(ctx, found);
    SeriesBuffer* kb = memory::buffer(cc->w1);
    SeriesBuffer* vb = memory::buffer(cc->w2);
    uint32_t n = kb->used / sizeof(Cell);
    if (n < SMALL_WORDS && kb->used + sizeof(Cell) <= kb->size && vb->used + sizeof(Cell) <= vb->size) {
      kb->cells()[n] = Cell{T_WORD, ctx, sym, n};
      kb->used += sizeof(Cell);
      note_key(cc, sym);
      vb->cells()[vb->used / sizeof(Cell)] = Cell{T_UNSET, 0, 0, 0};
      vb->used += sizeof(Cell);
      return static_cast<int32_t>(n);
    }
  }
  NodeRoot c(ctx);
  int32_t i = -1;
  int32_t found = add(c, word->w2, true, &i);
  if (found >= 0) return slot_index(c, found);
  if (!on_stack(c)) memory::alloc_tail_cell(values_of(c));
  return i;
}

void set_or_add(Node ctx, const Cell* word, const Cell* value) {
  NodeRoot c(ctx);
  int32_t pos = find_word(c, word->w2, true);
  if (pos >= 0) {
    Cell* slot = slot_at(c, slot_index(c, pos));
    if (!slot) fire(err::script_not_defined, word);
    *slot = *value;
    return;
  }
  int32_t i = -1;
  add(c, word->w2, true, &i);
  // A call's values have a fixed frame on the stack: the word gets no slot.
  if (!on_stack(c)) *memory::alloc_tail_cell(values_of(c)) = *value;
}

bool add_if_absent(Node ctx, const Cell* word, const Cell* value) {
  NodeRoot c(ctx);
  if (find_word(c, word->w2, true) >= 0) return false;
  set_or_add(c, word, value);
  return true;
}

Cell* word_cell_at(Node ctx, int32_t index) { return memory::cells(words_node(ctx)) + index; }

Node words_node(Node ctx) { return small(ctx) ? table_of(ctx) : hash_table::block_of(table_of(ctx)); }

SeriesBuffer* words_buffer(Node ctx) { return memory::buffer(words_node(ctx)); }

uint32_t word_count(Node ctx) { return words_buffer(ctx)->used / sizeof(Cell); }

Cell* value_slot(uint32_t sym, Node ctx) {
  if (on_stack(ctx)) ctx = global;
  int32_t pos = find_word(ctx, sym, true);
  if (pos < 0) return nullptr;
  return memory::cells(values_of(ctx)) + slot_index(ctx, pos);
}

Cell* global_slot(uint32_t sym) { return value_slot(sym, global); }

void set_global(uint32_t sym, const Cell* value) {
  int32_t pos = find_word(global, sym, false);
  int32_t index;
  if (pos >= 0) {
    index = slot_index(global, pos);
  } else {
    Root w;
    add_global_word(sym, w);
    index = static_cast<int32_t>(w->w3);
  }
  memory::cells(values_of(global))[index] = *value;
}

void add_global(uint32_t sym, bool case_insensitive, bool keep_variant, Cell* out_word) {
  int32_t i = -1;
  int32_t found = add(global, sym, case_insensitive, &i);
  if (found >= 0) {
    Cell w = *word_cell_at(global, found);
    // A case variant answers with its own spelling and the shared slot.
    if (case_insensitive && keep_variant) w.w2 = sym;
    *out_word = w;
    return;
  }
  // Every spelling of a word shares the slot of the first spelling entered,
  // whichever order the spellings come in; the new entry's own slot stays unset.
  int32_t first = find_word(global, sym, true);
  if (first >= 0 && first != i) word_cell_at(global, i)->w3 = word_cell_at(global, first)->w3;
  memory::alloc_tail_cell(values_of(global));
  *out_word = *word_cell_at(global, i);
}

void add_global_word(uint32_t sym, Cell* out_word) {
  add_global(sym, false, false, out_word);
  if (system.booting) root_block::append(out_word);
}

namespace {

// set_in's word of an object with an events record: the handler hears of
// the change once the value is in.
[[gnu::noinline]] Cell* set_telling(Cell* word, const Cell* value, Node ctx_in, int32_t index) {
  NodeRoot c(ctx_in);
  Cell* slot = memory::cells(values_of(c)) + index;
  Cell* saved_top = stack::top;
  Cell* old = stack::push(slot);
  Root own(cell_of(c)[1]);
  *slot = *value;
  change_hook(own, word, old, const_cast<Cell*>(value));
  stack::top = saved_top;
  return memory::cells(values_of(c)) + index;
}

}  // namespace

Cell* set_in(Cell* word, const Cell* value, Node ctx, bool fire_event) {
  if (static_cast<int32_t>(word->w3) == -1) [[unlikely]] {
    NodeRoot c(ctx);
    resolve_for_set(word, c);
    ctx = c.node;
  }
  int32_t index = static_cast<int32_t>(word->w3);
  Cell* cc = cell_of(ctx);
  const uint32_t hdr = cc->header;
  if (hdr & CTX_ON_STACK) {
    if (!cc->w2) fire(err::script_not_defined, word);
    Cell* slot = stack::at(cc->w2 - 1 + static_cast<uint32_t>(index));
    *slot = *value;
    return slot;
  }
  Cell* slot = memory::cells(cc->w2) + index;
  if ((hdr & CTX_KIND_MASK) == (static_cast<uint32_t>(CTX_OBJECT) << CTX_KIND_SHIFT)) {
    memory::cells(words_of_cell(cc))[index].header |= HDR_CHANGED;
    if (fire_event && tells_changes(cc))
      return set_telling(word, value, ctx, index);
  }
  *slot = *value;
  return slot;
}

Cell* set(Cell* word, const Cell* value) {
  if (!word->w1) fire(err::script_not_defined, word);
  return set_in(word, value, word->w1, true);
}

void set_integer(Cell* word, int32_t n) {
  if (!word->w1) fire(err::script_not_defined, word);
  NodeRoot c(word->w1);
  resolve_for_set(word, c);
  Cell* slot = slot_at(c, static_cast<int32_t>(word->w3));
  if (!slot) fire(err::script_not_defined, word);
  make_integer(slot, n);
}

Cell* get_checked(Cell* word, Node ctx) {
  int32_t index = static_cast<int32_t>(word->w3);
  if (index == -1 || !ctx) {
    if (ctx && is_self(word->w2)) return cell_of(ctx) + 1;
    fire(err::script_no_value, word);
  }
  Cell* cc = cell_of(ctx);
  if (cc->header & CTX_ON_STACK) {
    if (!cc->w2) fire(err::script_not_in_context, word);
    return stack::at(cc->w2 - 1 + static_cast<uint32_t>(index));
  }
  SeriesBuffer* b = memory::buffer(cc->w2);
  // A word entered without a value slot has nothing to read.
  if (static_cast<uint32_t>(index) >= b->used / sizeof(Cell)) fire(err::script_no_value, word);
  return b->cells() + index;
}

Cell* get(Cell* word) { return get_checked(word, word->w1); }

Node create(uint32_t slots, bool on_stack, bool self, const Cell* words, ContextKind kind) {
  if (slots == 0) slots = 1;
  NodeRoot n(memory::make_unset_cells(2));
  memory::buffer(n)->set_length(2);
  const Cell* block = (words && is_any_block(words->type())) ? words : nullptr;
  bool few = !block && kind != CTX_GLOBAL && slots <= SMALL_WORDS;
  Node table = few ? memory::make_cells(slots) : hash_table::init(slots, block, hash_table::SYMBOLS, 0);
  // Typed before the values are made, so a collection meanwhile keeps the table.
  Cell* c = cell_of(n);
  *c = Cell{T_CONTEXT | (static_cast<uint32_t>(kind) << CTX_KIND_SHIFT) | (self ? CTX_SELF : 0u) | CTX_ON_STACK |
                (few ? CTX_SMALL | CTX_CANON_KEYS : 0u),
            table, 0, 0};
  if (!on_stack) {
    Node values = memory::make_unset_cells(slots);
    c = cell_of(n);
    c->w2 = values;
    c->header &= ~CTX_ON_STACK;
  }
  return n;
}

namespace {

// A copy of a key block with room for `count` cells, as copy_series would
// make it but for its size.
Node copy_with_room(Node keys_in, uint32_t count) {
  NodeRoot keys(keys_in);
  Node n = memory::make_cells(count);
  SeriesBuffer* s = memory::buffer(keys);
  SeriesBuffer* d = memory::buffer(n);
  d->flags = (s->flags & ~(SB_BIG | SB_MARK | SB_FIXED)) | (d->flags & SB_BIG) | SB_IN_USE;
  std::memcpy(d->data(), s->data(), s->used);
  d->used = s->used;
  return n;
}

}  // namespace

Node clone(Cell* value, ContextKind kind, uint32_t room) {
  NodeRoot src(value->w1);
  Cell* sc = cell_of(src);
  bool st = (sc->header & CTX_ON_STACK) != 0;
  bool self = (sc->header & CTX_SELF) != 0;
  bool few = (sc->header & CTX_SMALL) != 0;
  uint32_t canon = sc->header & CTX_CANON_KEYS;
  uint32_t n = word_count(src);
  if (few) room = n >= SMALL_WORDS ? 0 : std::min(room, SMALL_WORDS - n);
  // The copy's context is made here rather than by create: its key block
  // and table are copies of the source's, and a fresh table would go to waste.
  NodeRoot dst(memory::make_unset_cells(2));
  memory::buffer(dst)->set_length(2);
  NodeRoot keys(few && room ? copy_with_room(words_node(src), n + room) : memory::copy_series(words_node(src)));
  Node table = few ? keys.node : hash_table::copy(table_of(src), keys);
  *cell_of(dst) = Cell{T_CONTEXT | (static_cast<uint32_t>(kind) << CTX_KIND_SHIFT) | (self ? CTX_SELF : 0u) |
                           CTX_ON_STACK | (few ? CTX_SMALL | canon : 0u),
                       table, 0, 0};
  if (!st) {
    Node values = memory::make_unset_cells(n + room ? n + room : 1);
    Cell* c = cell_of(dst);
    c->w2 = values;
    c->header &= ~CTX_ON_STACK;
  }
  SeriesBuffer* b = memory::buffer(keys);
  for (Cell *w = b->cells(), *e = b->cell_tail(); w < e; w++) w->w1 = dst;
  value->w1 = dst;
  return dst;
}

namespace {

// The cells of an argument block that name a context word.
inline bool names_word(uint8_t t) { return t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT; }

// The keys of the new small context c from the argument block's cells
// head..len, each name once ignoring case, as add would enter them.
void take_small_keys(Node c, const Cell* sp, int32_t head, int32_t len) {
  SeriesBuffer* kb = memory::buffer(table_of(c));
  const Cell* arg_cells = memory::cells(sp->node());
  uint32_t canon[SMALL_WORDS];
  uint32_t n = 0;
  bool all_canonical = true;
  for (int32_t i = head; i < len; i++) {
    const Cell& w = arg_cells[i];
    if (!names_word(w.type())) continue;
    uint32_t k = symbol::resolve(w.w2);
    bool taken = false;
    for (uint32_t j = 0; j < n && !taken; j++) taken = canon[j] == k;
    if (taken) continue;
    canon[n] = k;
    kb->cells()[n] = Cell{T_WORD, c, w.w2, n};
    if (k != w.w2) all_canonical = false;
    n++;
  }
  kb->used = n * sizeof(Cell);
  if (!all_canonical) cell_of(c)->header &= ~CTX_CANON_KEYS;
}

// The most names (or set-words) context_over_names takes: its search for
// repeats grows with the square of their number, a symbol table's entries
// one by one do not.
constexpr uint32_t LARGE_WORDS = 64;

// A context of `slots` slots whose keys are the names in cells [from, len)
// of `src` (stable) that `takes` accepts by datatype, each once ignoring
// case, at most LARGE_WORDS of them: the keys go into a key block the
// symbol table is made over at once, instead of entering the table one by
// one. The values, when the context has its own, are made unset.
template <typename Takes>
[[gnu::noinline]] Node context_over_names(const Cell* src, int32_t from, int32_t len, Takes takes, uint32_t slots,
                                          bool on_stack, bool self, ContextKind kind) {
  uint32_t sym[LARGE_WORDS];
  uint32_t canon[LARGE_WORDS];
  uint32_t n = 0;
  {
    const Cell* c = memory::cells(src->node());
    const Cell* syms = memory::cells(hash_table::block_of(symbol::table));
    for (int32_t i = from; i < len; i++) {
      if (!takes(c[i].type())) continue;
      uint32_t k = detail::FewKeys::canonical(syms, c[i].w2);
      uint32_t j = 0;
      while (j < n && canon[j] != k) j++;
      if (j < n) continue;
      sym[n] = c[i].w2;
      canon[n] = k;
      n++;
    }
  }
  NodeRoot keys(memory::make_cells(n));
  SeriesBuffer* kb = memory::buffer(keys);
  for (uint32_t i = 0; i < n; i++) kb->cells()[i] = Cell{T_WORD, 0, sym[i], i};
  kb->used = n * sizeof(Cell);
  Root key_block(Cell{T_BLOCK, 0, keys.node, 0});
  NodeRoot ctx(create(slots, on_stack, self, key_block, kind));
  // The keys learn their context.
  kb = words_buffer(ctx);
  for (Cell *w = kb->cells(), *e = kb->cell_tail(); w < e; w++) w->w1 = ctx;
  if (!on_stack) memory::buffer(values_of(ctx))->set_length(n);
  return ctx;
}

}  // namespace

Node from_arguments(const Cell* args, bool on_stack, bool self, ContextKind kind) {
  Root sp(*args);
  int32_t len = static_cast<int32_t>(memory::buffer(sp->node())->length());
  int32_t head = sp->head() < 0 ? 0 : sp->head();
  // Sized by the words, not the cells: doc strings and type blocks take no slot.
  uint32_t words = 0;
  for (int32_t i = head; i < len; i++) words += names_word(memory::cells(sp->node())[i].type());
  if (words > SMALL_WORDS && words <= LARGE_WORDS && symbol::table && kind != CTX_GLOBAL)
    // Sized by the names with their repeats, as create would be.
    return context_over_names(sp, head, len, names_word, words, on_stack, self, kind);
  NodeRoot c(create(words, on_stack, self, nullptr, kind));
  if (on_stack && !self && words <= SMALL_WORDS && symbol::table) {
    // A small context of a function takes its keys in one pass.
    take_small_keys(c, sp, head, len);
    return c;
  }
  for (int32_t i = head; i < len; i++) {
    Cell w = memory::cells(sp->node())[i];
    uint8_t t = w.type();
    if (names_word(t)) {
      int32_t index = -1;
      add(c, w.w2, true, &index);
    }
  }
  if (!on_stack) memory::buffer(values_of(c))->set_length(word_count(c));
  return c;
}

namespace {
// The keys `few` holds, bound to `ctx`, written into the key block `kb`
// (with room for them); answers whether each is spelled canonically.
bool write_keys(Node ctx, SeriesBuffer* kb, const detail::FewKeys& few) {
  bool canonical = true;
  Cell* k = kb->cells();
  for (uint32_t i = 0; i < few.n; i++) {
    k[i] = Cell{T_WORD, ctx, few.sym[i], i};
    canonical &= few.sym[i] == few.canon[i];
  }
  kb->used = few.n * sizeof(Cell);
  return canonical;
}
}  // namespace

Node from_keys(const detail::FewKeys& keys, ContextKind kind) {
  NodeRoot n(memory::make_unset_cells(2));
  memory::buffer(n)->set_length(2);
  Node table = memory::make_cells(keys.n ? keys.n : 1);
  // Nothing allocates from here on.
  const bool canonical = write_keys(n.node, memory::buffer(table), keys);
  *cell_of(n) = Cell{T_CONTEXT | (static_cast<uint32_t>(kind) << CTX_KIND_SHIFT) | CTX_ON_STACK | CTX_SMALL |
                         (canonical ? CTX_CANON_KEYS : 0u),
                     table, 0, 0};
  return n;
}

int32_t bind_word(Node ctx, Cell* word) {
  // A word bound before keeps its slot index; contexts made alike (objects
  // from one body block, a function's successive calls) hold the same key there,
  // so a matching key spares the hash lookup. Outside the global context
  // keys are unique ignoring case and a key's slot is its position; in the
  // global context case variants share their slot: either way the key met
  // gives the slot the lookup would.
  uint32_t hint = word->w3;
  SeriesBuffer* keys = words_buffer(ctx);
  if (hint < keys->used / sizeof(Cell)) {
    const Cell* k = keys->cells() + hint;
    if (k->w2 == word->w2) {
      word->w1 = ctx;
      word->w3 = k->w3;
      return static_cast<int32_t>(k->w3);
    }
  }
  int32_t pos = find_word(ctx, word->w2, true);
  if (pos < 0) return -1;
  word->w1 = ctx;
  word->w3 = static_cast<uint32_t>(slot_index(ctx, pos));
  return static_cast<int32_t>(word->w3);
}

namespace {

// Whether the context's keys can be held as detail::FewKeys.
inline bool few_keys_q(const Cell* cc) {
  return (cc->header & CTX_SMALL) && symbol::table &&
         memory::buffer(cc->w1)->used / sizeof(Cell) <= SMALL_WORDS;
}

inline const Cell* symbol_cells() { return memory::cells(hash_table::block_of(symbol::table)); }

// bind over the cells of one block (and its inner blocks).
void bind_cells(Cell* block, const WordBinder& binder) {
  Node n = block->node();
  if (cycle_stack::holds(n)) return;
  cycle_stack::enter(n);
  // Nothing below allocates series: the buffer stays put.
  SeriesBuffer* b = memory::buffer(n);
  Cell* c = b->cells() + (block->head() < 0 ? 0 : block->head());
  Cell* const end = b->cell_tail();
  for (; c < end; c++) {
    uint8_t t = c->type();
    if (t >= T_WORD && t <= T_REFINEMENT) binder.bind(c);
    else if (is_any_block(t)) bind_cells(c, binder);
  }
  cycle_stack::leave();
}

}  // namespace

void WordBinder::bind_any(Cell* c) const {
  if (self_ && c->type() == T_WORD && is_self(c->w2)) {
    c->w1 = ctx_;
    c->w3 = static_cast<uint32_t>(-1);
    return;
  }
  // A key found by the old slot or by the lookup ignoring case has the
  // word's canonical id: a word whose id has no bit in the mask is no key.
  if (~many_mask_) {
    const Cell* syms = syms_cycle_ == collector::stats.cycles ? syms_ : read_symbols();
    if (!(many_mask_ & detail::FewKeys::bit(detail::FewKeys::canonical(syms, c->w2)))) return;
  }
  bind_word(ctx_, c);
}

const Cell* WordBinder::read_symbols() const {
  syms_ = symbol_cells();
  syms_cycle_ = collector::stats.cycles;
  return syms_;
}

WordBinder::WordBinder(const Node& ctx, bool self) : ctx_(ctx), self_(self) {
  const Cell* cc = cell_of(ctx);
  few_ = few_keys_q(cc);
  if (!few_) {
    // Past this many keys the mask turns too few words away to pay.
    constexpr uint32_t MASKED_WORDS = 32;
    if (!symbol::table || (cc->header & CTX_SMALL)) return;
    SeriesBuffer* kb = memory::buffer(hash_table::block_of(cc->w1));
    const uint32_t n = kb->used / sizeof(Cell);
    if (n > MASKED_WORDS) return;
    read_symbols();
    uint64_t mask = 0;
    for (const Cell *k = kb->cells(), *e = k + n; k < e; k++)
      mask |= detail::FewKeys::bit(detail::FewKeys::canonical(syms_, k->w2));
    many_mask_ = mask;
    return;
  }
  read_symbols();
  SeriesBuffer* kb = memory::buffer(cc->w1);
  keys_.take(syms_, kb->cells(), kb->used / sizeof(Cell));
  keys_.self_canon = self && sym::self ? detail::FewKeys::canonical(syms_, sym::self) : 0;
}

namespace {
// The keys made lately from a few symbols: objects made again from one
// block (in a loop, a record and the point inside it) ask for the same
// ones each time. A symbol's canonical id never changes once it exists, so
// the keys of the same symbols are the same keys for good.
struct KeysMade {
  uint32_t count = UINT32_MAX;  // none yet
  bool self = false;
  uint32_t syms[SMALL_WORDS];
  detail::FewKeys keys;
};
constexpr uint32_t KEYS_MADE = 4;
KeysMade g_keys_made[KEYS_MADE];
uint32_t g_keys_next = 0;
}  // namespace

WordBinder::WordBinder(const Node& ctx, bool self, const uint32_t* syms, uint32_t count)
    : ctx_(ctx), self_(self), few_(true) {
  read_symbols();
  for (const KeysMade& k : g_keys_made) {
    if (k.count != count || k.self != self) continue;
    uint32_t i = 0;
    while (i < count && k.syms[i] == syms[i]) i++;
    if (i == count) {
      keys_ = k.keys;
      return;
    }
  }
  keys_.n = 0;
  keys_.mask = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t canon = detail::FewKeys::canonical(syms_, syms[i]);
    if (keys_.find(canon) < 0) keys_.add(syms[i], keys_.n, canon);
  }
  keys_.self_canon = self && sym::self ? detail::FewKeys::canonical(syms_, sym::self) : 0;
  // Before the symbol table exists (self unknown yet) nothing is kept.
  if (count > SMALL_WORDS || !sym::self) return;
  KeysMade& k = g_keys_made[g_keys_next++ % KEYS_MADE];
  k.count = count;
  k.self = self;
  std::memcpy(k.syms, syms, count * sizeof(uint32_t));
  k.keys = keys_;
}

WordBinder::WordBinder(const Node& ctx, const detail::FewKeys& keys)
    : ctx_(ctx), self_(false), few_(true), keys_(keys) {
  read_symbols();
  keys_.self_canon = 0;
}

Cell* bind(Cell* block, Node ctx, bool self) {
  bind_cells(block, WordBinder(ctx, self));
  return block;
}

namespace {

// The set-words from `i` on that a context without a symbol table takes
// in place, as add_word would one by one: a new key and an unset value
// each, while the key block and the values have room. Answers where
// add_word must take over (len when every set-word is in).
// `known`: the context's keys as taken already, kept in step with the keys
// added.
int32_t collect_in_place(Node ctx, const Cell* block, int32_t i, int32_t len, detail::FewKeys* known = nullptr) {
  Cell* cc = cell_of(ctx);
  if ((cc->header & CTX_ON_STACK) || !few_keys_q(cc)) return i;
  SeriesBuffer* kb = memory::buffer(cc->w1);
  SeriesBuffer* vb = memory::buffer(cc->w2);
  if (vb->used != kb->used) return i;
  detail::FewKeys own;
  detail::FewKeys& few = known ? *known : own;
  const Cell* syms = symbol_cells();
  if (!known) few.take(syms, kb->cells(), kb->used / sizeof(Cell));
  const Cell* w = memory::cells(block->node());
  for (; i < len; i++) {
    if (!w[i].is(T_SET_WORD)) continue;
    uint32_t sym = w[i].w2;
    uint32_t canon = detail::FewKeys::canonical(syms, sym);
    if (few.find(canon) >= 0) continue;
    uint32_t n = few.n;
    if (n >= SMALL_WORDS || kb->used + sizeof(Cell) > kb->size || vb->used + sizeof(Cell) > vb->size) return i;
    kb->cells()[n] = Cell{T_WORD, ctx, sym, n};
    kb->used += sizeof(Cell);
    if (canon != sym) cc->header &= ~CTX_CANON_KEYS;
    vb->cells()[n] = Cell{T_UNSET, 0, 0, 0};
    vb->used += sizeof(Cell);
    few.add(sym, n, canon);
  }
  return i;
}

}  // namespace

bool collect_set_words(Node ctx, Cell* block) {
  NodeRoot c(ctx);
  int32_t len = static_cast<int32_t>(memory::buffer(block->node())->used / sizeof(Cell));
  if (block->head() > len) block->set_head(len);
  uint32_t before = word_count(c);
  for (int32_t i = collect_in_place(c, block, block->head() < 0 ? 0 : block->head(), len); i < len; i++) {
    const Cell* w = memory::cells(block->node()) + i;
    // add_word reads the symbol before it allocates: the cell may move after.
    if (w->is(T_SET_WORD)) add_word(c, w);
  }
  return word_count(c) > before;
}

namespace {

// create_bound for a block of `count` set-words, more than a small context
// holds (at most LARGE_WORDS).
[[gnu::noinline]] Node create_large(Cell* block, bool self, ContextKind kind, uint32_t count) {
  const int32_t len = static_cast<int32_t>(memory::buffer(block->node())->used / sizeof(Cell));
  NodeRoot ctx(context_over_names(
      block, block->head() < 0 ? 0 : block->head(), len, [](uint8_t t) { return t == T_SET_WORD; }, count, false,
      self, kind));
  bind(block, ctx, self);
  return ctx;
}

}  // namespace

bool collect_bound(Node ctx_in, Cell* block, bool self) {
  NodeRoot ctx(ctx_in);
  const uint32_t before = word_count(ctx);
  const Cell* cc = cell_of(ctx);
  if (!(cc->header & CTX_ON_STACK) && few_keys_q(cc)) {
    int32_t len = static_cast<int32_t>(memory::buffer(block->node())->used / sizeof(Cell));
    if (block->head() > len) block->set_head(len);
    // The binder's keys take the set-words as the context does; when the
    // context must grow, the rest goes the long way.
    WordBinder binder(ctx.node, self);
    if (collect_in_place(ctx, block, block->head() < 0 ? 0 : block->head(), len, &binder.keys_) == len) {
      bind_cells(block, binder);
      return word_count(ctx) > before;
    }
  }
  collect_set_words(ctx, block);
  bind(block, ctx, self);
  return word_count(ctx) > before;
}

Node create_bound(Cell* block, bool self, ContextKind kind) {
  SeriesBuffer* b = memory::buffer(block->node());
  const int32_t len = static_cast<int32_t>(b->used / sizeof(Cell));
  const Cell* c = b->cells();
  // Sized by the set-words, as many as there are: a context made for more
  // than a small one holds takes a symbol table, whatever repeats among them.
  uint32_t count = 0;
  uint32_t syms[SMALL_WORDS];
  for (int32_t i = block->head() < 0 ? 0 : block->head(); i < len; i++) {
    if (!c[i].is(T_SET_WORD)) continue;
    if (count < SMALL_WORDS) syms[count] = c[i].w2;
    count++;
  }
  if (count > SMALL_WORDS && count <= LARGE_WORDS && symbol::table && kind != CTX_GLOBAL)
    return create_large(block, self, kind, count);
  if (count > SMALL_WORDS || !symbol::table || kind == CTX_GLOBAL) {
    NodeRoot ctx(create(count, false, self, nullptr, kind));
    collect_set_words(ctx, block);
    bind(block, ctx, self);
    return ctx;
  }
  // The binder gathers the keys before the context exists; it reads the
  // context's node when it binds.
  Node ctx = 0;
  WordBinder binder(ctx, self, syms, count);
  const detail::FewKeys& few = binder.keys_;
  ctx = create(few.n, false, self, nullptr, kind);
  // Nothing allocates from here on: ctx stays current.
  Cell* cc = cell_of(ctx);
  const bool canonical = write_keys(ctx, memory::buffer(cc->w1), few);
  memory::buffer(cc->w2)->used = few.n * sizeof(Cell);  // made unset
  if (!canonical) cc->header &= ~CTX_CANON_KEYS;
  bind_cells(block, binder);
  return ctx;
}

void get_or_global(Node ctx, uint32_t sym, Cell* out_word) {
  if (ctx) {
    int32_t pos = find_word(ctx, sym, false);
    if (pos >= 0) {
      *out_word = *word_cell_at(ctx, pos);
      return;
    }
  }
  add_global(sym, false, false, out_word);
}

void register_type() { datatype::register_type(T_CONTEXT, 0, "context!", ActionSlots{}); }

void init() {
  std::fill(std::begin(g_key_memo), std::end(g_key_memo), KeyMemo{});
  std::fill(std::begin(g_keys_made), std::end(g_keys_made), KeysMade{});
  collector::register_global(&global);
  collector::register_global(&global_values);
  collector::register_global(&memory::hot_node);
  global = create(GLOBAL_SLOTS, false, false, nullptr, CTX_GLOBAL);
  global_values = cell_of(global)->w2;
  memory::hot_node = global_values;
  memory::hot_buffer = memory::buffer(global_values);
}

}  // namespace vyn::context

#include "datatypes/function.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/logic.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/dispatch.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/hash_table.h"

namespace vyn {

namespace {

int32_t length_of(const Cell* blk) { return static_cast<int32_t>(memory::buffer(blk->node())->length()); }
int32_t head_of(const Cell* blk) { return blk->head() < 0 ? 0 : blk->head(); }
bool is_arg_word(uint8_t t) { return t == T_WORD || t == T_LIT_WORD || t == T_GET_WORD; }

// Copies the top of the argument stack into `out` and drops it.
void pop_into(Cell* out) {
  *out = *(stack::top - 1);
  stack::pop(1);
}

int32_t append_text(Cell* buffer, const char* text, int32_t length, int32_t part) {
  string::append_cstring(buffer, text);
  return part - length;
}

bool comparable_op(int32_t op) {
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SORT: case C_CASE_SORT: case C_SAME:
    case C_FIND:
      return true;
    default:
      return false;
  }
}

// Equal exactly when both are copies of one value: the extra block is theirs alone.
int32_t compare_extra(const Cell* a, const Cell* b, uint8_t type, int32_t op) {
  if (!b->is(type) || !comparable_op(op)) return -2;
  int32_t x = static_cast<int32_t>(a->w3), y = static_cast<int32_t>(b->w3);
  return x < y ? -1 : x > y ? 1 : 0;
}

// ----------------------------------------------------------- spec checking

[[noreturn]] void bad_spec(const Cell* spec_block) {
  Root s(*spec_block);
  fire(err::script_bad_func_def, s);
}

// The checks below allocate nothing until they report: they read the cells
// and the symbol table in place.
const Cell* symbol_cells() { return memory::cells(hash_table::block_of(symbol::table)); }
inline uint32_t canonical(const Cell* syms, uint32_t id) { return context::detail::FewKeys::canonical(syms, id); }

// Every entry of an argument's type list: a datatype!, a typeset!, or a
// word whose value is one of those or a word.
void check_type_spec(const Cell* types) {
  int32_t len = length_of(types);
  const Cell* c = memory::cells(types->node());
  for (int32_t i = head_of(types); i < len; i++) {
    uint8_t it = c[i].type();
    if (it == T_DATATYPE || it == T_TYPESET) continue;
    // A word read straight from its slot; the lookup below decides the rest
    // and reports.
    if (it == T_WORD) {
      const Cell* v = context::value_slot(c + i);
      if (v && (v->is(T_DATATYPE) || v->is(T_TYPESET) || v->is(T_WORD))) continue;
    }
    Root item(c[i]);
    if (it == T_WORD) {
      const Cell* v = context::get_checked(item, item->w1);
      if (v->is(T_UNSET)) fire(err::script_no_value, item);
      uint8_t vt = v->type();
      if (vt == T_DATATYPE || vt == T_TYPESET || vt == T_WORD) continue;
    }
    fire(err::script_invalid_type_spec, item);
  }
}

// Argument, refinement and local names must differ (ignoring case); the
// later of two equal names is reported, the first name's repeat first. A
// long argument block is walked pairwise.
void check_duplicates_long(const Cell* spec_block) {
  int32_t len = length_of(spec_block);
  const Cell* c = memory::cells(spec_block->node());
  const Cell* syms = symbol_cells();
  for (int32_t i = head_of(spec_block); i < len; i++) {
    if (!is_arg_word(c[i].type()) && !c[i].is(T_REFINEMENT)) continue;
    uint32_t a = canonical(syms, c[i].w2);
    for (int32_t j = i + 1; j < len; j++) {
      if (!is_arg_word(c[j].type()) && !c[j].is(T_REFINEMENT)) continue;
      if (canonical(syms, c[j].w2) == a) {
        Root later(c[j]);
        fire(err::script_dup_vars, later);
      }
    }
  }
}

// ------------------------------------------------------ automatic locals

// The canonical id of a symbol as symbol::resolve gives it, read in place;
// valid whatever allocated before.
inline uint32_t canonical_now(uint32_t id) { return canonical(symbol_cells(), id); }

// Position of a word-like value of the symbol in `blk` (case-insensitive), or -1.
int32_t find_word_in(const Cell* blk, uint32_t sym) {
  SeriesBuffer* b = memory::buffer(blk->node());
  int32_t len = static_cast<int32_t>(b->length());
  const Cell* syms = symbol_cells();
  const uint32_t want = canonical(syms, sym);
  for (int32_t i = head_of(blk); i < len; i++) {
    const Cell& c = b->cells()[i];
    if (is_any_word(c.type()) && canonical(syms, c.w2) == want) return i;
  }
  return -1;
}

int32_t find_refinement(const Cell* blk, uint32_t sym) {
  SeriesBuffer* b = memory::buffer(blk->node());
  int32_t len = static_cast<int32_t>(b->length());
  const Cell* syms = symbol_cells();
  const uint32_t want = canonical(syms, sym);
  for (int32_t i = head_of(blk); i < len; i++) {
    const Cell& c = b->cells()[i];
    if (c.is(T_REFINEMENT) && canonical(syms, c.w2) == want) return i;
  }
  return -1;
}

struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

// Canonical symbols: the first ones in place (an argument block and a body
// rarely name more), the rest on the heap.
struct SymbolSet {
  static constexpr uint32_t ROOM = 32;
  uint32_t first[ROOM];
  uint32_t n = 0;
  std::vector<uint32_t> more;

  bool has(uint32_t canon) const {
    for (uint32_t i = 0; i < n && i < ROOM; i++)
      if (first[i] == canon) return true;
    for (uint32_t t : more)
      if (t == canon) return true;
    return false;
  }
  void push_back(uint32_t canon) {
    if (n < ROOM) first[n] = canon;
    else more.push_back(canon);
    n++;
  }
};

// The words `function` collects as locals: each name once, ignoring case.
// Names are compared by their canonical symbol; those taken already (the
// argument block's, then each one collected) are kept in `taken`.
struct LocalScan {
  Cell* collected;  // stable
  SymbolSet taken;
  uint32_t foreach_, remove_each, repeat;

  // `value` is a copy: adding allocates.
  void add(Cell value) {
    uint32_t canon = canonical_now(value.w2);
    if (taken.has(canon)) return;
    value.header = T_WORD;
    Root word(value);
    block::append_cell(collected, word);
    taken.push_back(canon);
  }
  // foreach or remove-each (and with_repeat, repeat): the loops whose word
  // argument becomes a local.
  bool is_loop_word(const Cell& c, bool with_repeat) const {
    if (!c.is(T_WORD)) return false;
    uint32_t s = canonical_now(c.w2);
    return s == foreach_ || s == remove_each || (with_repeat && s == repeat);
  }
};

void collect_body_words(LocalScan& scan, const Cell* body) {
  Root b(*body);
  if (cycle_stack::holds(b->node())) return;  // a body that holds itself
  cycle_stack::enter(b->node());
  CycleGuard guard;
  // Adding goes to the block of collected words alone: the body keeps its
  // length. Its cells are read again after each addition (it allocates).
  const int32_t len = length_of(b);
  const Cell* c = memory::cells(b->node());
  for (int32_t i = head_of(b); i < len; i++) {
    const Cell v = c[i];
    uint8_t t = v.type();
    if (t == T_SET_WORD) {
      scan.add(v);
      c = memory::cells(b->node());
    } else if (t == T_WORD && i + 1 < len) {
      const Cell next = c[i + 1];
      if (next.is(T_BLOCK) && scan.is_loop_word(v, false)) {
        for (int32_t j = head_of(&next); j < length_of(&next); j++) {
          const Cell w = memory::cells(next.node())[j];
          if (is_arg_word(w.type())) scan.add(w);
        }
        c = memory::cells(b->node());
      } else if ((next.is(T_WORD) || next.is(T_SET_WORD)) && scan.is_loop_word(v, true)) {
        scan.add(next);
        c = memory::cells(b->node());
      }
    } else if (t == T_BLOCK || t == T_PAREN) {
      collect_body_words(scan, &v);
      c = memory::cells(b->node());
    }
  }
}

// The function's own copy of an argument block (stable), pushed: its nested blocks are
// copied too, as a deep copy would. They are type lists and the attribute
// block, flat as a rule: a flat one takes a copy of its cells alone, without
// the deep walk (a block holding blocks still takes it, cycle checks and all).
// An argument block of the caller's own making (`own`) is kept, its nested blocks
// replaced by copies.
// The cells of the block in `*at` from its head, copied into a new node
// that `*at` then refers to in place of the block's (keeping its header).
// `at` is read again after the allocation: a collection may renumber the
// block's node or move the buffer `at` lies in, so `at_of` finds it anew.
template <typename At>
void copy_flat(At&& at_of) {
  const Cell* src = at_of();
  int32_t h = head_of(src), n = std::max(0, length_of(src) - h);
  Node node = memory::make_cells(static_cast<uint32_t>(n < 1 ? 1 : n));
  Cell* at = at_of();
  std::memcpy(memory::cells(node), memory::cells(at->node()) + h, static_cast<size_t>(n) * sizeof(Cell));
  memory::buffer(node)->used = static_cast<uint32_t>(n) * sizeof(Cell);
  at->w1 = 0;  // head
  at->w2 = node;
  at->w3 = 0;
}

void push_arguments_copy(Cell* spec_block, bool own) {
  Cell* out = stack::push(spec_block);
  if (!own) {
    copy_flat([out] { return out; });
    out->header = out->type();
  }
  for (int32_t i = 0, n = length_of(out); i < n; i++) {
    const Cell* item = memory::cells(out->node()) + i;
    if (!item->is(T_BLOCK)) continue;
    bool flat = true;
    const Cell* c = memory::cells(item->node());
    for (int32_t j = head_of(item), len = length_of(item); j < len && flat; j++) flat = !c[j].is(T_BLOCK);
    if (flat) {
      copy_flat([out, i] { return memory::cells(out->node()) + i; });
      continue;
    }
    Cell* top = stack::top;
    Cell* nested = stack::push(item);
    Cell copy = *block::clone(nested, true, false);
    copy.header = nested->header;
    memory::cells(out->node())[i] = copy;
    stack::top = top;
  }
}

}  // namespace

// ------------------------------------------------------------------ function!

namespace {
// C++ bodies of functions or routines, each registered once and reached by a
// 1-based index (0: none).
template <typename Body, uint32_t Room>
struct BodyTable {
  Body bodies[Room + 1] = {};
  uint32_t count = 0;

  // Raises internal limit-hit when the table is full.
  int32_t add(Body fn) {
    for (uint32_t i = 1; i <= count; i++)
      if (bodies[i] == fn) return static_cast<int32_t>(i);
    if (count >= Room) {
      Root n;
      make_integer(n, static_cast<int32_t>(Room));
      fire(err::internal_limit_hit, n);
    }
    bodies[++count] = fn;
    return static_cast<int32_t>(count);
  }
  Body at(int32_t index) const {
    return index < 1 || static_cast<uint32_t>(index) > count ? nullptr : bodies[index];
  }
};
}  // namespace

namespace function {

Node push(const Cell* spec_block, const Cell* body, Node ctx, int32_t address, int32_t extra,
          uint32_t flags, bool own_arguments, const context::detail::FewKeys* names, bool own_body,
          Node shared_arguments) {
  Root sp(*spec_block);
  Root bd;
  if (body) bd.cell = *body;
  NodeRoot context_node(ctx);
  // The spec is the function's own too: its context and argument cache are
  // made from it, so a later change to the block given must not reach it.
  if (shared_arguments) {
    sp.cell = Cell{T_BLOCK, 0, shared_arguments, 0};
  } else {
    if (sp->head() > length_of(sp)) sp->set_head(length_of(sp));
    push_arguments_copy(sp, own_arguments && sp->head() == 0);
    pop_into(sp);
  }
  if (body && bd->head() > length_of(bd)) bd->set_head(length_of(bd));

  NodeRoot xb(memory::make_unset_cells(EXTRA_CELLS));
  memory::buffer(xb)->set_length(EXTRA_CELLS);
  bool built = !ctx;
  // The names the argument block was checked for are the context's keys:
  // neither the block nor, for the binder, the key block is read again.
  const bool keyed = built && names && names->n <= context::SMALL_WORDS;
  if (keyed) context_node.node = context::from_keys(*names, CTX_FUNCTION);
  else if (built) context_node.node = context::from_arguments(sp, true, false, CTX_FUNCTION);

  Cell v{(flags & ~HDR_TYPE_MASK) | T_FUNCTION, context_node, sp->node(), xb};
  Cell* fn = stack::push(&v);
  context::cell_of(context_node)[1] = v;

  // The body is the function's own: later changes to the block given don't reach it.
  Root copy;
  if (body && own_body && built && bd->head() == 0) {
    if (keyed) block::bind_own(bd, context::WordBinder(context_node.node, *names));
    else block::bind_own(bd, context::WordBinder(context_node.node, false));
    copy.cell = Cell{T_BLOCK, 0, bd->node(), 0};
  } else if (body) {
    if (keyed) block::clone_bound(bd, context_node.node, context::WordBinder(context_node.node, *names));
    else if (built) block::clone_bound(bd, fn->w1);
    else block::clone(bd, true, true);
    pop_into(copy);
  } else {
    make_none(copy);
  }
  Cell* x = memory::cells(fn->w3);
  x[X_BODY] = copy.cell;
  if (address) make_integer(x + X_COMPILED, address);
  if (extra) make_integer(x + X_EXTRA, extra);
  return fn->w1;
}

namespace {

// The argument block functions were last made from, as it was then: its
// cells from its head (`top` of them), then each nested block's cells after
// a cell telling their count (the nested block's own cell without its node
// and head, which the functions' copies of it do not share). Cells hold node
// numbers, which stand for the same series only until the next collection:
// the record serves within the collection cycle it was made in.
struct ArgsMemo {
  static constexpr uint32_t ROOM = 16, WORDS = 8;
  uint32_t cycle = UINT32_MAX;
  uint32_t n = 0, top = 0;
  Cell cells[ROOM];
  uint32_t flags = 0;
  context::detail::FewKeys names;
  // The argument cache a function with these cells built (a block!), once
  // one has. A type list's words are read when a cache is built: their
  // values then, which another function takes the cache with.
  Cell cache{};
  uint32_t words = 0;
  uint32_t word_at[WORDS];
  Cell word_value[WORDS];
  // The copy of the block the last function made from these cells was made
  // with, which the next one takes as it is (see arguments_of); 0 for none.
  Node copy = 0;
};
// A few, for the functions an object's methods make alike, each block
// in the place its node picks.
constexpr uint32_t ARGS_MEMOS = 4;
ArgsMemo g_args_memos[ARGS_MEMOS];

// The cells of the argument block `args` a function depends on, as ArgsMemo
// keeps them, into `out`: false when they take more room than it has, or a
// nested block holds a block.
bool args_cells(const Cell* args, Cell* out, uint32_t* count, uint32_t* top) {
  const int32_t h = head_of(args), len = length_of(args);
  if (len - h > static_cast<int32_t>(ArgsMemo::ROOM)) return false;
  uint32_t n = static_cast<uint32_t>(std::max(0, len - h));
  *top = n;
  std::memcpy(out, memory::cells(args->node()) + h, n * sizeof(Cell));
  for (uint32_t i = 0, t = n; i < t; i++) {
    if (!out[i].is(T_BLOCK)) continue;
    const Cell nested = out[i];
    out[i].w1 = out[i].w2 = 0;
    const int32_t nh = head_of(&nested), m = std::max(0, length_of(&nested) - nh);
    if (n + 1 + static_cast<uint32_t>(m) > ArgsMemo::ROOM) return false;
    out[n++] = Cell{T_INTEGER, 0, static_cast<uint32_t>(m), 0};
    const Cell* d = memory::cells(nested.node()) + nh;
    for (int32_t j = 0; j < m; j++) {
      if (d[j].is(T_BLOCK)) return false;
      out[n++] = d[j];
    }
  }
  *count = n;
  return true;
}

inline bool same_cell(const Cell& a, const Cell& b) {
  uint64_t x[2], y[2];
  std::memcpy(x, &a, sizeof(Cell));
  std::memcpy(y, &b, sizeof(Cell));
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
inline bool same_cells(const Cell* a, const Cell* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (!same_cell(a[i], b[i])) return false;
  return true;
}

// Whether the argument block `args` holds what the record does, read in
// place. Nothing here allocates: the evaluator's pure calls ask.
bool same_args(const ArgsMemo& m, const Cell* args) {
  SeriesBuffer* b = memory::buffer(args->node());
  const uint32_t h = static_cast<uint32_t>(head_of(args));
  if (b->used != (h + m.top) * sizeof(Cell)) return false;
  const Cell* c = b->cells() + h;
  uint32_t k = m.top;
  for (uint32_t i = 0; i < m.top; i++) {
    const Cell& kept = m.cells[i];
    if (!c[i].is(T_BLOCK)) {
      if (!same_cell(c[i], kept)) return false;
      continue;
    }
    if (c[i].header != kept.header || c[i].w3 != kept.w3 || kept.w1 || kept.w2 || k >= m.n) return false;
    SeriesBuffer* nb = memory::buffer(c[i].node());
    const uint32_t nh = static_cast<uint32_t>(head_of(c + i)), count = m.cells[k].w2;
    if (nb->used != (nh + count) * sizeof(Cell) || k + 1 + count > m.n ||
        !same_cells(nb->cells() + nh, m.cells + k + 1, count))
      return false;
    k += 1 + count;
  }
  return k == m.n;
}

// Whether the words of the record's nested blocks hold what they held when
// its cache was built.
bool same_type_words(const ArgsMemo& m) {
  for (uint32_t i = 0; i < m.words; i++) {
    const Cell* v = context::value_slot(m.cells + m.word_at[i]);
    if (!v || !same_cell(*v, m.word_value[i])) return false;
  }
  return true;
}

}  // namespace

Node push_checked(const Cell* args, const Cell* body, bool own_body) {
  const uint32_t cycle = collector::stats.cycles;
  for (const ArgsMemo& m : g_args_memos) {
    if (m.cycle == cycle && same_args(m, args)) {
      context::detail::FewKeys names = m.names;
      return push(args, body, 0, 0, 0, m.flags, false, &names, own_body, m.copy);
    }
  }
  Cell now[ArgsMemo::ROOM];
  uint32_t n = 0, top = 0;
  const bool kept = args_cells(args, now, &n, &top);
  context::detail::FewKeys names;
  const uint32_t flags = validate_spec(args, &names);
  const Node source = args->node();
  Node ctx = push(args, body, 0, 0, 0, flags, false, &names, own_body);
  // A collection while the function was made leaves the record to the
  // next function: the node numbers in it may stand for others by now.
  if (!kept || collector::stats.cycles != cycle) return ctx;
  ArgsMemo& m = g_args_memos[source % ARGS_MEMOS];
  m.copy = (stack::top - 1)->w2;
  m.cycle = cycle;
  m.n = n;
  m.top = top;
  std::memcpy(m.cells, now, n * sizeof(Cell));
  m.flags = flags;
  m.names = names;
  make_none(&m.cache);
  return ctx;
}

// The argument block of a function is read when its cache is built, at its
// first call: changed through reflection before, it is the block as changed.
namespace {
// The record of this cycle whose cells the argument block of `fn` (a
// function! with no compiled body) holds now, with a cache noted (`cached`)
// or without one yet; null when there is none.
[[gnu::always_inline]] inline ArgsMemo* memo_of(const Cell* fn, bool cached) {
  if (!fn->is(T_FUNCTION) || (fn->header & FLAG_COMPILED)) return nullptr;
  const Cell own{T_BLOCK, 0, arguments_of(fn), 0};
  // A function that still reads the copy the record's functions share holds
  // the record's cells: no one has been given that block to change.
  for (ArgsMemo& m : g_args_memos)
    if (m.cycle == collector::stats.cycles && m.cache.is(T_BLOCK) == cached &&
        (m.copy == own.node() || same_args(m, &own)))
      return &m;
  return nullptr;
}
}  // namespace

bool remembered_cache(const Cell* fn, Cell* out) {
  const ArgsMemo* m = memo_of(fn, true);
  // A block changed in place to fewer names than the function's context
  // holds is refused at the first call: it builds the cache to say so.
  if (!m || !same_type_words(*m) || context::word_count(fn->w1) > m->names.n) return false;
  *out = m->cache;
  return true;
}

void note_cache(const Cell* fn) {
  ArgsMemo* m = memo_of(fn, false);
  if (!m) return;
  m->words = 0;
  for (uint32_t i = m->top; i < m->n; i++) {
    if (!m->cells[i].is(T_WORD)) continue;
    const Cell* v = m->cells[i].w1 == context::global ? context::value_slot(m->cells + i) : nullptr;
    if (!v || m->words >= ArgsMemo::WORDS) return;
    m->word_at[m->words] = i;
    m->word_value[m->words++] = *v;
  }
  m->cache = memory::cells(fn->w3)[X_ARG_CACHE];
}

uint32_t validate_spec(const Cell* spec_block, context::detail::FewKeys* keys) {
  uint32_t flags = 0;
  bool return_seen = false, local_seen = false;
  const int32_t len = length_of(spec_block);
  int32_t i = head_of(spec_block);
  // Read in place: nothing allocates until a report.
  const Cell* c = memory::cells(spec_block->node());
  const Cell* syms = symbol_cells();
  // The names' canonical ids, gathered on the way for the check of repeats,
  // which comes after the walk: any other fault is reported first.
  constexpr int32_t ROOM = 32;
  uint32_t canon[ROOM];
  int32_t at[ROOM];
  uint32_t sym_of[ROOM];
  int32_t names = 0;
  auto name = [&](int32_t k) {
    if (names < ROOM) {
      sym_of[names] = c[k].w2;
      canon[names] = canonical(syms, c[k].w2);
      at[names] = k;
    }
    names++;
  };

  if (i < len && c[i].is(T_BLOCK)) {
    const Cell attrs = c[i];
    const Cell* a = memory::cells(attrs.node());
    const uint32_t trace = canonical(syms, sym::trace), no_trace = canonical(syms, sym::no_trace);
    for (int32_t j = head_of(&attrs), n = length_of(&attrs); j < n; j++) {
      if (!a[j].is(T_WORD)) bad_spec(spec_block);
      uint32_t w = canonical(syms, a[j].w2);
      if (w == trace) flags |= FLAG_TRACE;
      else if (w == no_trace) flags |= FLAG_NO_TRACE;
    }
    i++;
  }

  const uint32_t local = canonical(syms, sym::local);
  while (i < len) {
    const Cell& v = c[i];
    switch (v.type()) {
      case T_WORD: case T_LIT_WORD: case T_GET_WORD: {
        if (local_seen && !v.is(T_WORD)) bad_spec(spec_block);
        if (return_seen && !local_seen) bad_spec(spec_block);
        // The type list comes before the doc string.
        if (i + 2 < len && c[i + 1].is(T_STRING) && c[i + 2].is(T_BLOCK)) bad_spec(spec_block);
        name(i);
        if (i + 1 < len && c[i + 1].is(T_BLOCK)) {
          check_type_spec(c + i + 1);
          i++;
        }
        break;
      }
      case T_SET_WORD: {
        if (canonical(syms, v.w2) != canonical(syms, sym::return_) || return_seen || local_seen) bad_spec(spec_block);
        return_seen = true;
        if (i + 1 >= len || !c[i + 1].is(T_BLOCK)) bad_spec(spec_block);
        i++;
        if (i + 1 < len) {
          uint8_t nt = c[i + 1].type();
          if (nt != T_REFINEMENT && nt != T_STRING) bad_spec(spec_block);
        }
        break;
      }
      case T_REFINEMENT: {
        if (canonical(syms, v.w2) == local) local_seen = true;
        else if (local_seen || return_seen) bad_spec(spec_block);
        name(i);
        if (i + 1 < len) {
          uint8_t nt = c[i + 1].type();
          if (!is_arg_word(nt) && nt != T_REFINEMENT && nt != T_SET_WORD && nt != T_STRING) bad_spec(spec_block);
        }
        break;
      }
      case T_STRING:
        break;
      default:
        bad_spec(spec_block);
    }
    i++;
  }
  if (keys) keys->n = context::SMALL_WORDS + 1;
  if (names > ROOM) {
    check_duplicates_long(spec_block);
    return flags;
  }
  for (int32_t x = 0; x < names; x++)
    for (int32_t y = x + 1; y < names; y++)
      if (canon[x] == canon[y]) {
        Root later(c[at[y]]);
        fire(err::script_dup_vars, later);
      }
  if (keys && names <= static_cast<int32_t>(context::SMALL_WORDS)) {
    // Each name once (the check above saw to it), its slot its position.
    keys->n = 0;
    keys->mask = 0;
    keys->self_canon = 0;
    for (int32_t x = 0; x < names; x++) keys->add(sym_of[x], static_cast<uint32_t>(x), canon[x]);
  }
  return flags;
}

Cell* collect_locals(Cell* spec_block, const Cell* body) {
  Root bd(*body);
  // Typed before the buffer is made: a collection meanwhile scans this cell.
  Cell* collected = block::make_at(make_none(stack::push_cell()), 8);
  LocalScan scan{collected, {}, canonical_now(sym::foreach), canonical_now(sym::remove_each),
                 canonical_now(sym::repeat)};
  int32_t ext = find_refinement(spec_block, sym::extern_);

  // Names of the argument block in any spelling (/local, /extern and return: included)
  // count as taken, those after /extern too.
  for (int32_t i = head_of(spec_block); i < length_of(spec_block); i++) {
    const Cell c = memory::cells(spec_block->node())[i];
    uint8_t t = c.type();
    if (is_any_word(t) && !(t == T_ISSUE && ext >= 0)) {
      scan.taken.push_back(canonical_now(c.w2));
    } else if (t != T_BLOCK && t != T_STRING && ext >= 0) {
      Root bad(c);
      fire(err::script_bad_func_extern, bad);
    }
  }

  if (ext >= 0) {
    int32_t len = length_of(spec_block);
    int32_t k = ext + 1;
    while (k < len && memory::cells(spec_block->node())[k].is(T_WORD)) k++;
    if (k < len) {
      Cell after = memory::cells(spec_block->node())[k];
      if (after.is(T_REFINEMENT) && canonical_now(after.w2) == canonical_now(sym::local)) {
        for (k++; k < length_of(spec_block); k++) {
          Root w(memory::cells(spec_block->node())[k]);
          if (w->is(T_WORD)) block::append_cell(collected, w);
        }
      }
    }
    memory::buffer(spec_block->node())->set_length(static_cast<uint32_t>(ext));
  }

  collect_body_words(scan, bd);

  if (length_of(collected) > 0) {
    const bool add_local = find_refinement(spec_block, sym::local) < 0;
    int32_t l = find_word_in(collected, sym::local);
    if (l >= 0) {
      SeriesBuffer* b = memory::buffer(collected->node());
      Cell* c = b->cells();
      for (int32_t k = l + 1; k < static_cast<int32_t>(b->length()); k++) c[k - 1] = c[k];
      b->set_length(b->length() - 1);
    }
    // Room for all that comes, in one step rather than a doubling per few words.
    SeriesBuffer* sb = memory::buffer(spec_block->node());
    size_t need = sb->used + (static_cast<size_t>(add_local) + static_cast<size_t>(length_of(collected))) * sizeof(Cell);
    if (need > sb->size) memory::expand_series(spec_block->node(), need);
    if (add_local) block::append_cell(spec_block, &refs::local);
    for (int32_t k = 0; k < length_of(collected); k++) {
      Root w(memory::cells(collected->node())[k]);
      block::append_cell(spec_block, w);
    }
  }
  return collected;
}

int32_t count_locals(Node spec_block, int32_t start, bool required) {
  SeriesBuffer* b = memory::buffer(spec_block);
  int32_t len = static_cast<int32_t>(b->length());
  for (int32_t i = start < 0 ? 0 : start; i < len; i++) {
    const Cell& c = b->cells()[i];
    if (!c.is(T_REFINEMENT) || canonical_now(c.w2) != canonical_now(sym::local)) continue;
    int32_t n = 1;
    for (int32_t k = i + 1; k < len; k++)
      if (b->cells()[k].is(T_WORD)) n++;
    return n;
  }
  return required ? -1 : 0;
}

void init_locals(int32_t n) {
  make_logic(stack::push_cell(), false);
  for (int32_t i = 1; i < n; i++) make_none(stack::push_cell());
}

Cell* make(Cell* proto, Cell* spec_block, int32_t type) {
  Root value(*spec_block);
  if (!value->is(T_BLOCK) || length_of(value) - head_of(value) < 2) fire(err::script_bad_func_def, value);
  Root s(memory::cells(value->node())[head_of(value)]);
  Root b(memory::cells(value->node())[head_of(value) + 1]);
  if (!s->is(T_BLOCK) || !b->is(T_BLOCK)) fire(err::script_bad_func_def, value);
  context::detail::FewKeys names;
  uint32_t flags = validate_spec(s, &names);
  push(s, b, 0, 0, 0, flags, false, &names);
  return stack::top - 1;
}

Cell* reflect(Cell* value, int32_t field) {
  uint32_t f = symbol::resolve(static_cast<uint32_t>(field));
  if (f == symbol::resolve(sym::spec)) {
    Cell* x = memory::cells(value->w3) + X_EXTRA;
    if (value->is(T_FUNCTION) && !x->is(T_BLOCK)) {
      // The first reflection: the function's own copy from now on, nested
      // blocks and all (see arguments_of).
      Root fn(*value);
      Cell* out = stack::push_cell();
      *out = Cell{T_BLOCK, 0, fn->w2, 0};
      push_arguments_copy(out, false);
      pop_into(out);
      memory::cells(fn->w3)[X_EXTRA] = Cell{T_BLOCK, 0, out->node(), 0};
      return out;
    }
    Cell s{T_BLOCK, 0, arguments_of(value), 0};
    return stack::push(&s);
  }
  if (f == symbol::resolve(sym::body)) {
    body_handed_out(value);
    Cell b = memory::cells(value->w3)[X_BODY];
    return stack::push(&b);
  }
  if (f == symbol::resolve(sym::words)) {
    // The key words are bound to the function context already.
    Node ctx = value->w1;
    Cell w{T_BLOCK, 0, 0, 0};
    Cell* out = stack::push(&w);
    out->w2 = memory::copy_series(context::words_node(ctx));
    return out;
  }
  fire(err::internal_not_done);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "?function?", 10, part);
}

void body_handed_out(const Cell* fn) {
  Cell* x = memory::cells(fn->w3) + X_COMPILED;
  if (x->type() != T_INTEGER) make_none(x);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  Root spec_block(Cell{T_BLOCK, 0, arguments_of(value), 0});
  Root body(memory::cells(value->w3)[X_BODY]);
  part = append_text(buffer, "func ", 5, part);
  part = actions::mold(spec_block, buffer, false, all, flat, arg, part, indent);
  if (body->is(T_NONE)) return append_text(buffer, " none", 5, part);
  return actions::mold(body, buffer, false, all, flat, arg, part, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) { return compare_extra(a, b, T_FUNCTION, op); }

void init() {
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_REFLECT, static_cast<ReflectFn>(reflect))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_FUNCTION, T_CONTEXT, "function!", a);
}

namespace {
BodyTable<CompiledBody, COMPILED_ROOM> g_compiled;
CompiledShortcut g_compiled_shortcut[COMPILED_ROOM + 1] = {};
}  // namespace

int32_t register_compiled(CompiledBody body, CompiledShortcut shortcut) {
  const int32_t index = g_compiled.add(body);
  g_compiled_shortcut[index] = shortcut;
  return index;
}
CompiledBody compiled_at(int32_t index) { return g_compiled.at(index); }
CompiledShortcut compiled_shortcut(int32_t index) {
  return compiled_at(index) ? g_compiled_shortcut[index] : CS_NONE;
}

void set_compiled(Cell* fn, int32_t index) {
  make_integer(memory::cells(fn->w3) + X_COMPILED, index);
  fn->header |= FLAG_COMPILED;
}

}  // namespace function

// ------------------------------------------------------------------ routine!

namespace routine {

namespace {
BodyTable<Body, BODY_ROOM> g_bodies;
}  // namespace

int32_t register_body(Body fn) { return g_bodies.add(fn); }
Body body_at(int32_t index) { return g_bodies.at(index); }

namespace {
uint8_t g_type_tests[BODY_ROOM + 1];
}  // namespace

void set_type_test(int32_t index, uint8_t type) {
  if (index >= 1 && static_cast<uint32_t>(index) <= BODY_ROOM) g_type_tests[index] = type;
}
uint8_t type_test(int32_t index) {
  return index >= 1 && static_cast<uint32_t>(index) <= BODY_ROOM ? g_type_tests[index] : 0;
}

namespace {
uint8_t g_typeset_tests[BODY_ROOM + 1];
uint32_t g_typeset_slots[TYPESET_TESTS + 1];
int32_t g_typeset_count = 0;
}  // namespace

void set_typeset_test(int32_t index, uint32_t slot) {
  if (index < 1 || static_cast<uint32_t>(index) > BODY_ROOM || g_typeset_tests[index]) return;
  if (g_typeset_count >= TYPESET_TESTS) return;  // the others keep their call
  g_typeset_slots[++g_typeset_count] = slot;
  g_typeset_tests[index] = static_cast<uint8_t>(g_typeset_count);
}
int32_t typeset_test(int32_t index) {
  return index >= 1 && static_cast<uint32_t>(index) <= BODY_ROOM ? g_typeset_tests[index] : 0;
}
uint32_t typeset_test_slot(int32_t test) { return g_typeset_slots[test]; }

namespace {
uint32_t word_count(Node spec_block) {
  SeriesBuffer* b = memory::buffer(spec_block);
  uint32_t n = 0;
  for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++)
    if (c->is(T_WORD)) n++;
  return n;
}
}  // namespace

Cell* push(const Cell* spec_block, const Cell* body, Body fn, int32_t return_type, bool cell_interface) {
  Root sp(*spec_block);
  // The arity field has five bits: a longer spec could not be called right.
  if (word_count(sp->node()) > MAX_ARITY) fire(err::script_bad_func_def, sp);
  Root bd;
  if (body) bd.cell = *body;
  else make_none(bd);
  int32_t index = fn ? register_body(fn) : 0;
  NodeRoot ctx(context::from_arguments(sp, true, false, CTX_FUNCTION));
  NodeRoot xb(memory::make_unset_cells(function::EXTRA_CELLS));
  SeriesBuffer* b = memory::buffer(xb);
  b->set_length(function::EXTRA_CELLS);
  Cell* x = b->cells();
  x[function::X_BODY] = bd.cell;
  make_integer(x + function::X_COMPILED, index);
  make_integer(x + function::X_EXTRA, return_type);
  Cell v{T_ROUTINE | (cell_interface ? FLAG_CELL_INTERFACE : 0u), ctx, sp->node(), xb};
  Cell* out = stack::push(&v);
  set_arity(out);
  return out;
}

void set_arity(Cell* c) {
  uint32_t n = word_count(c->w2);
  c->header = (c->header & ~ARITY_MASK) | ((n << ARITY_SHIFT) & ARITY_MASK);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return append_text(buffer, "?routine?", 9, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  Root spec_block(Cell{T_BLOCK, 0, value->w2, 0});
  Root body(memory::cells(value->w3)[function::X_BODY]);
  part = append_text(buffer, "routine ", 8, part);
  part = actions::mold(spec_block, buffer, false, all, flat, arg, part, indent);
  if (body->is(T_BLOCK)) return actions::mold(body, buffer, false, all, flat, arg, part, indent);
  part = append_text(buffer, " ", 1, part);
  return actions::mold(body, buffer, false, all, flat, arg, part, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) { return compare_extra(a, b, T_ROUTINE, op); }

void init() {
  ActionSlots a;
  a.inherit(A_REFLECT)
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_ROUTINE, T_FUNCTION, "routine!", a);
}

}  // namespace routine

}  // namespace vyn

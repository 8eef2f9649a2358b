// Series ownership: the record of which series belong to which object
// field, and the check every in-place series modifier calls.
#include "datatypes/ownership.h"

#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"

namespace vyn::ownership {

Node table = 0;
void (*deep_change_hook)(Cell* owner, Cell* word, Cell* series, Cell* action, Cell* value, int32_t index,
                         int32_t part) = nullptr;

namespace {

constexpr uint32_t RECORD_CELLS = 3;  // value, owner, field word
constexpr uint32_t STRIDE = RECORD_CELLS + 1;  // with the key cell

bool is_owned_series(uint8_t t) {
  return is_any_block(t) || is_any_string(t) || t == T_BINARY || t == T_VECTOR || t == T_IMAGE;
}

bool is_object(uint8_t t) { return t == T_OBJECT || t == T_ERROR || t == T_PORT; }

Node key_of(const Cell* v) { return is_object(v->type()) ? v->w1 : v->w2; }

bool has_marker(const Cell* v) {
  if (v->is(T_IMAGE)) return (v->header & HDR_OWNER) != 0;
  return v->w2 && (memory::buffer(v->w2)->flags & SB_OWNED) != 0;
}

void set_marker(Cell* v, bool on) {
  if (v->is(T_IMAGE)) {
    if (on) v->header |= HDR_OWNER; else v->header &= ~HDR_OWNER;
    return;
  }
  if (!v->w2) return;
  SeriesBuffer* b = memory::buffer(v->w2);
  if (on) b->flags |= SB_OWNED; else b->flags &= ~SB_OWNED;
}

// Owned in the table, not only marked: a marker can outlive its record
// (copies of an owned series keep the buffer flags, the sweep drops the
// records of dead owners).
bool recorded(Node key) { return table && key && hash_table::get(table, key) >= 0; }

void add_record(const Cell* value, const Cell* owner, const Cell* word) {
  int32_t i = hash_table::put(table, key_of(value));
  Cell* r = hash_table::record_cells(table, i);
  r[0] = *value;
  r[1] = *owner;
  r[2] = *word;
}

bool drop_record(Node key) {
  int32_t i = hash_table::get(table, key);
  if (i < 0) return false;
  Cell* r = hash_table::record_cells(table, i);
  for (uint32_t k = 0; k < RECORD_CELLS; k++) make_unset(r + k);
  hash_table::remove(table, key);
  return true;
}

struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

// Applies fn to a copy of each cell of a block from its head, writing the
// copy back (the image marker lives in the cell) when it is still in place.
template <typename F>
void each_cell(Cell* block, F&& fn) {
  Root blk(*block);
  for (int32_t i = blk->head() < 0 ? 0 : blk->head();; i++) {
    if (i >= static_cast<int32_t>(memory::buffer(blk->node())->length())) break;
    Root v(memory::cells(blk->node())[i]);
    fn(v.get());
    if (v->is(T_IMAGE) && i < static_cast<int32_t>(memory::buffer(blk->node())->length()))
      memory::cells(blk->node())[i].header = v->header;
  }
}

void bind_value(Cell* value, Cell* owner, Cell* word);

void bind_object(Cell* object, Cell* owner) {
  Cell* ctx = context::cell_of(object->w1);
  if (ctx->header & CTX_OWNS) return;  // it reports its own fields
  Node values = ctx->w2;
  if (!values || (ctx->header & CTX_ON_STACK) || cycle_stack::holds(values)) return;
  Root obj(*object);
  cycle_stack::enter(values);
  CycleGuard guard;
  uint32_t n = context::word_count(obj->w1);
  for (uint32_t i = 0; i < n; i++) {
    Cell* vals = memory::cells(context::cell_of(obj->w1)->w2);
    if (i >= memory::buffer(context::cell_of(obj->w1)->w2)->length()) break;
    Root v(vals[i]);
    if (is_object(v->type()) && v->w1 == owner->w1) continue;
    Root w(*context::word_cell_at(obj->w1, static_cast<int32_t>(i)));
    bind_value(v, owner, w);
  }
}

void bind_value(Cell* value, Cell* owner, Cell* word) {
  uint8_t t = value->type();
  if (is_owned_series(t) || t == T_BITSET) {
    if (has_marker(value) && recorded(key_of(value))) return;
    set_marker(value, true);
    add_record(value, owner, word);
    if (!is_any_block(t) || cycle_stack::holds(value->node())) return;
    cycle_stack::enter(value->node());
    CycleGuard guard;
    each_cell(value, [&](Cell* c) { bind_value(c, owner, word); });
  } else if (t == T_OBJECT) {
    bind_object(value, owner);
  }
}

void unbind_value(Cell* value) {
  uint8_t t = value->type();
  if (is_owned_series(t) || t == T_BITSET) {
    set_marker(value, false);
    // A series without a record is already unbound: that ends cycles.
    if (!drop_record(key_of(value)) || !is_any_block(t)) return;
    each_cell(value, [](Cell* c) { unbind_value(c); });
  } else if (t == T_OBJECT) {
    Cell* ctx = context::cell_of(value->w1);
    if (ctx->header & CTX_OWNS) return;
    Node values = ctx->w2;
    if (!values || (ctx->header & CTX_ON_STACK) || cycle_stack::holds(values)) return;
    Root obj(*value);
    cycle_stack::enter(values);
    CycleGuard guard;
    uint32_t n = context::word_count(obj->w1);
    for (uint32_t i = 0; i < n; i++) {
      Node vn = context::cell_of(obj->w1)->w2;
      if (i >= memory::buffer(vn)->length()) break;
      Root v(memory::cells(vn)[i]);
      unbind_value(v);
    }
  }
}

inline bool marked(Node n) { return n && (memory::buffer(n)->flags & SB_MARK); }

void mark_table() { hash_table::mark(&table); }

}  // namespace

void init() {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    // The table's own marking holds owners weakly; a plain global root
    // would mark its record node first and stop that marking short.
    collector::register_marker(mark_table);
    collector::register_sweeper(sweep);
  }
  table = hash_table::init(1000, nullptr, hash_table::OWNERSHIP, RECORD_CELLS);
}

void bind(Cell* value, const Cell* owner_in, const Cell* word_in) {
  Root owner(*owner_in), word;
  if (word_in) word.cell = *word_in; else make_none(word);
  Root v(*value);
  bind_value(v, owner, word);
  if (value->is(T_IMAGE)) value->header = v->header;
}

void bind_owner(Cell* value, const Cell* owner, const Cell* word) {
  Root o(*owner);
  bind(value, o, word);
  if (is_object(o->type())) context::cell_of(o->w1)->header |= CTX_OWNS;
}

void unbind(Cell* value) {
  Root v(*value);
  unbind_value(v);
  if (value->is(T_IMAGE)) value->header = v->header;
}

void unbind_range(const Cell* block, int32_t index, int32_t count) {
  Root blk(*block);
  for (int32_t i = index < 0 ? 0 : index; i < index + count; i++) {
    if (i >= static_cast<int32_t>(memory::buffer(blk->node())->length())) break;
    Root v(memory::cells(blk->node())[i]);
    unbind_value(v);
    if (v->is(T_IMAGE)) memory::cells(blk->node())[i].header = v->header;
  }
}

bool owned_q(const Cell* series) {
  uint8_t t = series->type();
  if (!is_owned_series(t) && t != T_BITSET && !is_object(t)) return false;
  return recorded(key_of(series));
}

bool owner_record(Node node, Cell* owner_out, Cell* word_out) {
  if (!table) return false;
  int32_t i = hash_table::get(table, node);
  if (i < 0) return false;
  Cell* r = hash_table::record_cells(table, i);
  if (owner_out) *owner_out = r[1];
  if (word_out) *word_out = r[2];
  return true;
}

bool check(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index, int32_t part) {
  if (!table) return false;
  int32_t i = hash_table::get(table, key_of(series));
  if (i < 0) return false;
  Cell* r = hash_table::record_cells(table, i);
  if (r[1].w3 == 0) return false;  // the owner has no events record
  if (deep_change_hook) {
    Root owner(r[1]), word(r[2]), target(*series), action, new_value;
    if (value) new_value.cell = *value; else make_none(new_value);
    word::make_at(action_sym, action);
    deep_change_hook(owner, word, target, action, new_value, index, part);
  }
  return true;
}

void sweep() {
  if (!table || !marked(table)) return;
  // Records whose owner died go, and their series may be owned afresh; a
  // field word whose own context died is kept unbound.
  Node blk = hash_table::block_of(table);
  SeriesBuffer* b = memory::buffer(blk);
  Cell* c = b->cells();
  Cell* end = c + (b->length() / STRIDE) * STRIDE;
  for (; c < end; c += STRIDE) {
    if (c->header != T_UNSET) continue;  // a deleted record
    Cell* value = c + 1;
    Cell* owner = c + 2;
    Cell* word = c + 3;
    bool owner_dead = is_object(owner->type()) && owner->w1 && !marked(owner->w1);
    if (owner_dead && marked(c->w1)) {
      if (value->type() != T_IMAGE) memory::buffer(c->w1)->flags &= ~SB_OWNED;
    } else if (!owner_dead && is_any_word(word->type()) && word->w1 && !marked(word->w1)) {
      word->w1 = 0;
    }
  }
  hash_table::sweep(table);
}

}  // namespace vyn::ownership

// map!: construction, the key rules, lookups and writes through the kind-1
// hash table, reflection, form and mold, comparison, copy, the foreach step
// and the set operations by key.
//
// Pairs are always reached by index from the buffer start and read again
// after anything that allocates; a key or value handed to code that may
// allocate is copied to a root guard first.
#include "datatypes/map.h"

#include <cmath>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/block_search.h"
#include "datatypes/dispatch.h"
#include "datatypes/error.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace vyn::map {

namespace {

constexpr uint32_t CELL = sizeof(Cell);
// The most entries a map can hold: its block of pairs must stay within the
// largest buffer the memory manager makes.
constexpr int64_t MAX_ENTRIES = 0x7FFFFFF0 / (2 * CELL);

inline SeriesBuffer* buf(const Cell* m) { return memory::buffer(m->node()); }
inline uint32_t cell_count(const Cell* m) { return buf(m)->used / CELL; }
inline Cell* cells(const Cell* m) { return buf(m)->cells(); }
// Whether the pair whose key is at `i` was not removed.
inline bool live_at(const Cell* m, uint32_t i) { return cells(m)[i + 1].header != T_EMPTY; }

struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

[[noreturn]] void no_cycle() {
  cycle_stack::clear();
  fire(err::internal_no_cycle);
}

[[noreturn]] void bad_to_arg(const Cell* given) {
  Root dt, g(*given);
  make_datatype(dt, T_MAP);
  fire(err::script_bad_to_arg, dt, g);
}

inline int32_t lookup_op(bool case_, bool same) { return same ? C_SAME : case_ ? C_STRICT_EQUAL : C_EQUAL; }

// The position of the key equal to `key` (removed or not), or -1.
inline int32_t find_key(const Cell* m, const Cell* key, int32_t op) {
  return hash_table::find_key(m->w3, key, op);
}

// Like find_key, -1 for a removed entry too.
inline int32_t find_live(const Cell* m, const Cell* key, int32_t op) {
  int32_t at = find_key(m, key, op);
  return at >= 0 && live_at(m, static_cast<uint32_t>(at)) ? at : -1;
}

// A map whose removed entries are at least as many as its live ones is
// packed before it would grow, so that keys that come and go cost no memory
// for ever.
void purge_before_growth(const Cell* m) {
  hash_table::Info in = hash_table::info(m->w3);
  if (in.occupied >= in.upper && uint64_t(in.live) * 2 <= in.occupied) hash_table::purge_map(m->w3);
}

// A pair's value cell `v` set to `value`, as a write sets it.
inline Cell* put_value(Cell* v, const Cell* value) {
  *v = *value;
  v->header &= ~HDR_NEW_LINE;
  return v;
}

// Writes `value` under `key` (both stable): a new key is normalised (errors
// name `path`) and appended with its value; a removed one is revived.
// Answers the value cell in the map.
// write with the key's position found already (`at`, -1 for none).
Cell* write_at(Cell* m, int32_t at, Cell* key, const Cell* value, const Cell* path) {
  if (at < 0) {
    Root k(*key);
    normalize_key(k, path);
    purge_before_growth(m);
    if (cell_count(m) + 2 > static_cast<uint64_t>(MAX_ENTRIES) * 2) fire(err::internal_no_memory);
    *memory::alloc_tail_cell(m->node()) = k.cell;
    make_unset(memory::alloc_tail_cell(m->node()));
    at = static_cast<int32_t>(cell_count(m) - 2);
    hash_table::add_new_key(m->w3, static_cast<uint32_t>(at));
  } else if (!live_at(m, static_cast<uint32_t>(at))) {
    hash_table::revive(m->w3, at);
  }
  return put_value(&cells(m)[at + 1], value);
}

Cell* write(Cell* m, Cell* key, const Cell* value, const Cell* path, int32_t op) {
  return write_at(m, find_key(m, key, op), key, value, path);
}

}  // namespace

Cell* value_of(Cell* m, const Cell* key, bool case_) {
  const int32_t at = find_live(m, key, case_ ? C_STRICT_EQUAL : C_EQUAL);
  return at < 0 ? nullptr : &cells(m)[at + 1];
}

int32_t set_in_place(Cell* m, const Cell* key, const Cell* value) {
  const int32_t at = find_key(m, key, C_EQUAL);
  if (at >= 0 && live_at(m, static_cast<uint32_t>(at))) {
    put_value(&cells(m)[at + 1], value);
    return 1;
  }
  // A new key of a datatype no key may have raises, and the set-path's walk
  // names the error: left to it for good. A map at its limit raises too.
  const uint8_t t = key->type();
  if (at < 0 && !key_type_q(t)) return 0;
  if (at < 0 && cell_count(m) + 2 > static_cast<uint64_t>(MAX_ENTRIES) * 2) return -1;
  // A new integer or char key is stored as it is given: appended here where
  // the pairs and the table have the room.
  SeriesBuffer* b = memory::buffer(m->node());
  const hash_table::Info in = hash_table::info(m->w3);
  if (at < 0 && (t == T_INTEGER || t == T_CHAR) && b->used + 2 * sizeof(Cell) <= b->size &&
      in.occupied + 1 < in.upper) {
    Cell* pair = reinterpret_cast<Cell*>(b->tail());
    pair[0] = *key;
    put_value(pair + 1, value);
    b->used += 2 * sizeof(Cell);
    hash_table::add_new_key(m->w3, static_cast<uint32_t>(cell_count(m) - 2));
    return 1;
  }
  // Any other new key (a text copied, a word made a set-word, the pairs or
  // the table grown) and a removed one revived: the write, with collections
  // held off, so that its allocations only take room and nothing the caller
  // holds moves. It raises nothing for these keys.
  CollectorPause pause;
  Cell k = *key;
  write_at(m, at, &k, value, nullptr);
  return 1;
}

namespace {

// Calls f(key, value) with rooted copies of each live pair, in block order.
template <class F>
void each_pair(Cell* m, F f) {
  for (uint32_t i = 0; i + 1 < cell_count(m); i += 2) {
    if (!live_at(m, i)) continue;
    Root k(cells(m)[i]), v(cells(m)[i + 1]);
    f(k.get(), v.get());
  }
}

int32_t to_int32(const Cell* v) {
  if (v->is(T_INTEGER)) return v->i2();
  double d = std::trunc(v->f());
  if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire(err::script_out_of_range, v);
  return static_cast<int32_t>(d);
}

int32_t append_text(Cell* buffer, const char* text, int32_t part) {
  string::append_cstring(buffer, text);
  return part - static_cast<int32_t>(std::strlen(text));
}

int32_t append_spaces(Cell* buffer, int32_t n, int32_t part) {
  for (int32_t i = 0; i < n; i++) string::append_char(buffer, ' ');
  return part - n;
}

int32_t mold_one(Cell* v, Cell* buffer, bool all, bool flat, Cell* arg, int32_t part, int32_t level) {
  if (!datatype::slot(v->type(), A_MOLD)) return append_text(buffer, datatype::name_of(v->type()), part);
  return actions::mold(v, buffer, false, all, flat, arg, part, level);
}

// Writes the live pairs for form and mold: key, a space, value; pairs apart
// by a line feed (a space with /flat), after every pair when indenting.
int32_t serialize(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  bool indent, int32_t level, bool molding) {
  Root m(*value);
  uint32_t live = live_count(m);
  if (live == 0) return part;
  const char* separator = " ";
  if (flat) {
    indent = false;
  } else {
    separator = "\n";
    if (molding && !only) part = append_text(buffer, "\n", part);
    if (only) indent = false;
  }
  cycle_stack::enter(m->node());
  CycleGuard guard;
  uint32_t written = 0;
  for (uint32_t i = 0; i + 1 < cell_count(m); i += 2) {
    if (arg && part < 1) break;
    if (!live_at(m, i)) continue;
    written++;
    if (indent) part = append_spaces(buffer, 4 * level, part);
    Root k(cells(m)[i]);
    part = mold_one(k, buffer, all, flat, arg, part, level);
    part = append_text(buffer, " ", part);
    if (i + 1 >= cell_count(m)) break;  // a mold that ran code emptied the map
    Root v(cells(m)[i + 1]);
    part = mold_one(v, buffer, all, flat, arg, part, level);
    if (indent || written < live) part = append_text(buffer, separator, part);
  }
  return part;
}

// Three-way comparison of two values, -2 when they cannot be compared.
int32_t raw_compare(Cell* a, Cell* b, int32_t op) {
  if (a->type() == T_LOGIC && b->type() == T_LOGIC) return static_cast<int32_t>(a->w1 != 0) - (b->w1 != 0);
  auto fn = reinterpret_cast<CompareFn>(datatype::slot(a->type(), A_COMPARE));
  if (!fn) return a->type() == b->type() && std::memcmp(&a->w1, &b->w1, 12) == 0 ? 0 : -2;
  return fn(a, b, op);
}

int32_t compare_entries(Cell* a, Cell* b, int32_t op) {
  if (a->node() == b->node() && a->head() == b->head()) return 0;
  if (op == C_SAME) return -1;
  if (cycle_stack::holds(a->node())) return cycle_stack::holds(b->node()) ? 0 : -1;
  uint32_t la = live_count(a), lb = live_count(b);
  if (la != lb) return 1;
  if (la == 0) return 0;
  Root x(*a), y(*b);
  cycle_stack::enter(x->node());
  CycleGuard gx;
  cycle_stack::enter(y->node());
  CycleGuard gy;
  for (uint32_t i = 0; i + 1 < cell_count(x); i += 2) {
    if (!live_at(x, i)) continue;
    Root k(cells(x)[i]), v(cells(x)[i + 1]);
    if (op == C_STRICT_EQUAL) {
      int32_t at = find_live(y, k, C_STRICT_EQUAL);
      if (at < 0) return 1;
      Root w(cells(y)[at + 1]);
      int32_t r = raw_compare(v, w, C_STRICT_EQUAL);
      if (r != 0) return r == -2 ? 1 : r;
      continue;
    }
    // Keys that differ only in letter case are distinct keys: any of them
    // may hold the matching value.
    int32_t bucket = -1, start = 0, step = 0, at;
    bool found = false;
    while (!found && (at = hash_table::find_next(y->w3, k, &bucket, &start, &step)) >= 0) {
      if (!live_at(y, static_cast<uint32_t>(at))) continue;
      Root w(cells(y)[at + 1]);
      found = raw_compare(v, w, C_EQUAL) == 0;
    }
    if (!found) return 1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- keys

bool key_type_q(uint8_t t) {
  switch (t) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: case T_BINARY:
    case T_CHAR: case T_INTEGER: case T_FLOAT: case T_PERCENT: case T_MONEY: case T_PAIR: case T_TUPLE:
    case T_TIME: case T_DATE: case T_POINT2D: case T_POINT3D:
      return true;
    default:
      return false;
  }
}

void normalize_key(Cell* key, const Cell* path) {
  uint8_t t = key->type();
  switch (t) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD:
      key->header = T_SET_WORD;
      return;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: case T_BINARY: {
      // A private copy: changing the text given later must not change the key.
      Root copy;
      series::copy(key, copy, nullptr, false, nullptr);
      *key = copy.cell;
      key->header &= ~HDR_NEW_LINE;
      return;
    }
    default:
      if (!key_type_q(t)) {
        Root p, dt;
        if (path) p.cell = *path;
        else make_none(p);
        make_datatype(dt, t);
        fire(err::script_invalid_path, p, dt);
      }
      key->header &= ~HDR_NEW_LINE;
      return;
  }
}

uint32_t live_count(const Cell* map) { return hash_table::live(map->w3); }

// ---------------------------------------------------------------- construction

Cell* make_at(Cell* cell, Cell* block, int32_t size) {
  if (!block) block::make_at(cell, size);
  else if (block != cell) *cell = *block;
  cell->set_head(0);
  // The size counts cells, two to an entry: a table for as many entries as
  // cells would keep half its buckets empty, and a big map would pay for
  // the spread in cache misses on every lookup.
  uint32_t entries = static_cast<uint32_t>(size < 0 ? 0 : size) / 2 + 1;
  Node t = hash_table::init(entries, cell, hash_table::MAP, 0);
  cell->set_type(T_MAP);
  cell->w3 = t;
  return cell;
}

Cell* load_block(Cell* cell) {
  return make_at(cell, cell, static_cast<int32_t>(memory::buffer(cell->node())->length()));
}

Cell* push(const Cell* map) { return stack::push(map); }

Cell* pairs(Cell* map) {
  Root m(*map);
  Cell* out = block::make_at(stack::push_cell(), static_cast<int32_t>(2 * live_count(m)));
  each_pair(m, [&](Cell* k, Cell* v) {
    block::append_cell(out, k);
    block::append_cell(out, v);
  });
  return out;
}

namespace {

Cell* build(Cell* given, bool to) {
  uint8_t st = given->type();
  if (st == T_INTEGER || st == T_FLOAT) {
    if (to) bad_to_arg(given);
    int64_t n = to_int32(given);
    if (n < 0 || n > MAX_ENTRIES) fire(err::script_out_of_range, given);
    return make_at(stack::push_cell(), nullptr, n == 0 ? 2 : static_cast<int32_t>(2 * n));
  }
  if (st == T_BLOCK || st == T_PAREN || st == T_HASH) {
    int32_t h = given->head() < 0 ? 0 : given->head();
    int32_t len = static_cast<int32_t>(memory::buffer(given->node())->length()) - h;
    if (len < 0) len = 0;
    if (len % 2) {
      Root g(*given);
      fire(err::script_invalid_arg, g);
    }
    Cell* out = block::clone(given, false, false);
    SeriesBuffer* b = memory::buffer(out->node());
    for (Cell *c = b->cells(), *e = b->cell_tail(); c < e; c++) c->header &= ~HDR_NEW_LINE;
    return make_at(out, out, len == 0 ? 2 : len);
  }
  if (st == T_MAP) return copy(given, make_none(stack::push_cell()), nullptr, false, nullptr);
  bad_to_arg(given);
}

}  // namespace

Cell* make(Cell*, Cell* given, int32_t) { return build(given, false); }
Cell* to(Cell*, Cell* given, int32_t) { return build(given, true); }

Cell* extend(Cell* map, Cell* source, bool case_) {
  Root m(*map);
  Cell* saved = stack::top;
  Root src(source->is(T_MAP) ? *pairs(source) : *source);
  stack::top = saved;
  if (!is_any_block(src->type())) {
    fire(err::script_invalid_arg, src);
  }
  int32_t h = src->head() < 0 ? 0 : src->head();
  int32_t len = static_cast<int32_t>(memory::buffer(src->node())->length()) - h;
  if (len <= 0) return map;
  if (len % 2) fire(err::script_invalid_arg, src);
  // Room for every pair at once.
  uint64_t want = (uint64_t(cell_count(m)) + len) * CELL;
  if (want > buf(m)->size && want <= 0x7FFFFFF0u) memory::expand_series(m->node(), static_cast<size_t>(want));
  int32_t op = case_ ? C_STRICT_EQUAL : C_EQUAL;
  Root none;
  make_none(none);
  for (int32_t i = h; i + 1 < h + len; i += 2) {
    // The source may be the map's own block, or be changed meanwhile.
    if (static_cast<uint32_t>(i + 1) >= memory::buffer(src->node())->length()) break;
    Root k(memory::cells(src->node())[i]), v(memory::cells(src->node())[i + 1]);
    write(m, k, v, none, op);
  }
  return map;
}

// ---------------------------------------------------------------- foreach

bool foreach_step(Cell* words, Cell* map, int32_t n) {
  Root ws(*words);
  int32_t wh = ws->head() < 0 ? 0 : ws->head();
  bool set_any = false;
  int32_t taken = 0;  // cells taken from the head
  for (int32_t w = 0; w < n; w++) {
    Root word;
    if (wh + w < static_cast<int32_t>(memory::buffer(ws->node())->length())) word.cell = memory::cells(ws->node())[wh + w];
    else make_none(word);
    uint8_t wt = word->type();
    if (wt != T_WORD && wt != T_SET_WORD && wt != T_GET_WORD && wt != T_LIT_WORD) fire(err::script_invalid_arg, word);
    // A removed pair at a key position is passed over.
    uint32_t pos = static_cast<uint32_t>(map->head() + taken);
    if (taken % 2 == 0) {
      while (pos + 1 < cell_count(map) && !live_at(map, pos)) {
        map->set_head(map->head() + 2);
        pos += 2;
      }
    }
    Root v;
    if (pos < cell_count(map)) {
      v.cell = cells(map)[pos];
      if (taken % 2 == 0 && v->is(T_SET_WORD)) v->header = T_WORD;
      set_any = true;
    } else {
      make_none(v);
    }
    context::set(word, v);
    taken++;
  }
  return set_any;
}

// ---------------------------------------------------------------- set operations

Cell* set_operation(Cell* out, Cell* set1, Cell* set2, bool case_, Cell*, int32_t operation) {
  Root a(*set1), b(set2 ? *set2 : *set1);
  const int32_t op = case_ ? C_STRICT_EQUAL : C_EQUAL;
  uint32_t size = live_count(a) + (operation == block::SET_UNION || operation == block::SET_DIFFERENCE ? live_count(b) : 0);
  Root r;
  make_at(r, nullptr, static_cast<int32_t>(size < 2 ? 2 : size));
  Root none;
  make_none(none);
  // A key already taken keeps the value it came with.
  auto add = [&](Cell* k, Cell* v) {
    if (find_live(r, k, op) < 0) write(r, k, v, none, op);
  };
  auto in = [&](Cell* m, Cell* k) { return find_live(m, k, op) >= 0; };
  switch (operation) {
    case block::SET_UNIQUE:
      each_pair(a, add);
      break;
    case block::SET_UNION:
      each_pair(a, add);
      each_pair(b, add);
      break;
    case block::SET_INTERSECT:
      each_pair(a, [&](Cell* k, Cell* v) { if (in(b, k)) add(k, v); });
      break;
    case block::SET_EXCLUDE:
      each_pair(a, [&](Cell* k, Cell* v) { if (!in(b, k)) add(k, v); });
      break;
    case block::SET_DIFFERENCE:
      each_pair(a, [&](Cell* k, Cell* v) { if (!in(b, k)) add(k, v); });
      each_pair(b, [&](Cell* k, Cell* v) { if (!in(a, k)) add(k, v); });
      break;
    default:
      fire(err::internal_not_done);
  }
  *out = r.cell;
  return out;
}

// ---------------------------------------------------------------- reflect

Cell* reflect(Cell* map, int32_t field) {
  uint32_t f = symbol::resolve(static_cast<uint32_t>(field));
  bool words = f == symbol::resolve(sym::words), values = f == symbol::resolve(sym::values),
       body = f == symbol::resolve(sym::body);
  if (!words && !values && !body) fire(err::internal_not_done);
  Root m(*map);
  uint32_t live = live_count(m);
  Cell* out = block::make_at(stack::push_cell(), static_cast<int32_t>(body ? 2 * live : live));
  each_pair(m, [&](Cell* k, Cell* v) {
    if (words) {
      if (k->is(T_SET_WORD)) k->header = T_WORD;
      block::append_cell(out, k);
    } else if (values) {
      block::append_cell(out, v);
    } else {
      k->header |= HDR_NEW_LINE;  // each pair molds on a line of its own
      block::append_cell(out, k);
      block::append_cell(out, v);
    }
  });
  return out;
}

// ---------------------------------------------------------------- form and mold

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  if (cycle_stack::emit_marker(value, buffer, &part, false)) return part;
  return serialize(value, buffer, false, false, false, arg, part, false, 0, false);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  if (cycle_stack::emit_marker(value, buffer, &part, true)) return part;
  Root m(*value);
  if (!only) part = append_text(buffer, "#[", part);
  bool any = live_count(m) > 0;
  part = serialize(m, buffer, only, all, flat, arg, part, true, indent + 1, true);
  if (!only) {
    // The closing bracket lines up with the line the map opened on; a flat
    // mold has no lines to line up with.
    if (any && !flat && indent > 0) part = append_spaces(buffer, 4 * indent, part);
    part = append_text(buffer, "]", part);
  }
  return part;
}

// ---------------------------------------------------------------- path, compare

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool,
                bool, bool) {
  int32_t op = case_ ? C_STRICT_EQUAL : C_EQUAL;
  if (value) {
    Root none;
    make_none(none);
    return write(parent, element, value, path ? path : none.get(), op);
  }
  Cell* v = value_of(parent, element, case_);
  return v ? v : make_none(stack::push_cell());
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_MAP)) return -2;
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SAME: case C_FIND:
      return compare_entries(a, b, op);
    case C_SORT: case C_CASE_SORT:
      // Stable but arbitrary: maps have no order of their own.
      return a->node() < b->node() ? -1 : (a->node() > b->node() ? 1 : 0);
    default:
      return -2;
  }
}

// ---------------------------------------------------------------- series-like actions

Cell* clear(Cell* map) {
  hash_table::clear(map->w3);
  return map;
}

Cell* copy(Cell* value, Cell* target, Cell*, bool deep, Cell* types) {
  Root src(*value);
  if (deep && types) {
    if (cycle_stack::holds(src->node())) no_cycle();
    cycle_stack::enter(src->node());
  }
  struct Leave {
    bool on;
    ~Leave() {
      if (on) cycle_stack::leave();
    }
  } leave{deep && types};
  Root pairs{Cell{T_BLOCK, 0, src->node(), 0}};
  Cell* c = block::clone(pairs, deep && !types, deep && !types);
  Root out(*c);
  Node t = hash_table::copy(src->w3, out->node());
  out->w3 = t;
  out->set_type(T_MAP);
  if (types) block::copy_nested(out, 1, static_cast<int32_t>(cell_count(out)), 2, deep, types);
  *target = out.cell;
  return target;
}

Cell* find(Cell* map, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool, bool,
           bool) {
  int32_t at = find_live(map, value, lookup_op(case_, same));
  if (at < 0) return make_none(stack::push_cell());
  Cell* r = stack::push(&cells(map)[at]);
  if (r->is(T_SET_WORD)) r->header = T_WORD;
  return r;
}

Cell* select(Cell* map, Cell* value, Cell*, bool, bool case_, bool same, bool, Cell*, Cell*, bool, bool) {
  int32_t at = find_live(map, value, lookup_op(case_, same));
  if (at < 0) return make_none(stack::push_cell());
  return stack::push(&cells(map)[at + 1]);
}

int32_t length_q(Cell* map) { return static_cast<int32_t>(live_count(map)); }

Cell* put(Cell* map, Cell* key, Cell* value, bool case_) {
  write(map, key, value, nullptr, case_ ? C_STRICT_EQUAL : C_EQUAL);
  return value;
}

Cell* remove(Cell* map, Cell*, Cell* key) {
  if (!key) fire(err::script_missing_arg);
  int32_t at = find_live(map, key, C_STRICT_EQUAL);
  if (at >= 0) hash_table::remove_value(map->w3, at);
  return map;
}

// ---------------------------------------------------------------- registration

void init() {
  // Keys of a block that becomes a map go through the same rules as keys put later.
  hash_table::set_key_normalizer([](Cell* key) { normalize_key(key, nullptr); });
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_REFLECT, static_cast<ReflectFn>(reflect))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_CLEAR, static_cast<UnaryFn>(clear))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_FIND, static_cast<FindFn>(find))
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_PUT, static_cast<PutFn>(put))
      .set(A_REMOVE, static_cast<RemoveFn>(remove))
      .set(A_SELECT, static_cast<SelectFn>(select));
  datatype::register_type(T_MAP, 0, "map!", a);
}

}  // namespace vyn::map

// The hash-table engine: open addressing with a power-of-two bucket count,
// 2-bit bucket flags, triangular probing, a load factor of 0.77 and khash's
// in-place rehash. A table is a record (a byte series of eleven 32-bit
// fields) whose fields hold the nodes of its other series.
//
// Collector discipline: every routine first roots the table (TableRoot),
// does all its allocations, and only then walks raw buffer pointers; a probe
// never spans an allocation. Tables whose keys hash by node (hash! holding
// series, record tables) carry the collector's node stamp and are rebuilt
// lazily when nodes were renumbered since.
#include "runtime/hash_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/symbol.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"

namespace vyn::hash_table {

namespace {

using memory::buffer;

// Record fields.
enum Field : uint32_t {
  F_LIVE,      // live keys
  F_AUX,       // kind 0: node of the cell-to-bucket index; kinds 3-4: record size in bytes
  F_LISTS,     // kind 0: node of the duplicate-list array
  F_FLAGS,     // node of the bucket flags
  F_KEYS,      // node of the keys (one int32 per bucket)
  F_BLOCK,     // node of the block
  F_OCCUPIED,  // buckets in use or deleted
  F_BUCKETS,
  F_UPPER,
  F_KIND,
  F_STAMP,     // 0, or the node stamp the buckets were computed under
  F_SOLE,      // kind 0: the datatype of every value entered since the index was reset,
               // 0 before the first, MIXED once two differ
  FIELD_COUNT
};

// Duplicate-list array (kind 0): element 0 heads the chain of free elements;
// element n holds the node of list n, or FREE_TAG | next free element.
constexpr uint32_t FREE_TAG = 0x80000000u;
constexpr uint32_t MIXED = 0x100;
constexpr uint32_t MAX_SHIFT = 30000;
constexpr uint64_t MAX_BUCKETS = 0x80000000u;

inline uint32_t* rec(Node t) { return reinterpret_cast<uint32_t*>(buffer(t)->data()); }
inline uint32_t* u32(Node n) { return reinterpret_cast<uint32_t*>(buffer(n)->data()); }
inline int32_t* i32(Node n) { return reinterpret_cast<int32_t*>(buffer(n)->data()); }
inline Cell* block_cells(Node t) { return buffer(rec(t)[F_BLOCK])->cells(); }
inline uint32_t block_length(Node t) { return buffer(rec(t)[F_BLOCK])->used / sizeof(Cell); }

// Bucket flags: 2 empty, 1 deleted, 0 in use.
inline uint32_t flag(const uint32_t* f, uint32_t i) { return (f[i >> 4] >> ((i & 15) << 1)) & 3; }
inline void set_used(uint32_t* f, uint32_t i) { f[i >> 4] &= ~(3u << ((i & 15) << 1)); }
inline void set_deleted(uint32_t* f, uint32_t i) {
  f[i >> 4] = (f[i >> 4] & ~(3u << ((i & 15) << 1))) | (1u << ((i & 15) << 1));
}
inline bool is_empty(const uint32_t* f, uint32_t i) { return flag(f, i) & 2; }
inline uint32_t flag_bytes(uint32_t buckets) { return (buckets < 16 ? 1 : buckets >> 4) * 4; }

inline uint32_t upper_of(uint64_t buckets) { return static_cast<uint32_t>(static_cast<double>(buckets) * 0.77); }
inline uint32_t upper_after_resize(uint64_t buckets) {
  return static_cast<uint32_t>(static_cast<double>(buckets) * 0.77 + 0.5);
}

uint32_t checked_size(uint64_t bytes) {
  if (bytes > 0x7FFFFFF0u) fire(err::internal_no_memory);
  return static_cast<uint32_t>(bytes);
}

Node new_flags(uint32_t buckets) { return make_filled_buffer(flag_bytes(buckets), 0xAA); }
Node new_keys(uint32_t buckets) { return make_zeroed_buffer(checked_size(uint64_t(buckets) * 4)); }

// A private series of the table whose node sits at *slot() gets room for
// `extra` more bytes. The series is replaced rather than grown in place, and
// the slot is found again after the allocation, so a collection that moves
// buffers or renumbers nodes meanwhile is harmless.
template <class Slot>
void reserve(Slot slot, uint32_t extra, uint8_t fill) {
  SeriesBuffer* b = buffer(*slot());
  if (uint64_t(b->used) + extra <= b->size) return;
  uint32_t unit = b->unit();
  uint64_t want = uint64_t(b->size) * 2;
  if (want < uint64_t(b->used) + extra) want = uint64_t(b->used) + extra;
  if (want < 16) want = 16;
  Node n = memory::make_series(checked_size(want) / unit, unit);
  SeriesBuffer* ob = buffer(*slot());
  SeriesBuffer* nb = buffer(n);
  std::memcpy(nb->data(), ob->data(), ob->used);
  std::memset(nb->data() + ob->used, fill, nb->size - ob->used);
  nb->used = ob->used;
  *slot() = n;
}

// A copy of the series whose node src() answers (asked again after the allocation).
template <class Src>
Node duplicate(Src src) {
  SeriesBuffer* b = buffer(src());
  uint32_t unit = b->unit();
  Node n = memory::make_series(b->size / unit, unit);
  SeriesBuffer* sb = buffer(src());
  SeriesBuffer* nb = buffer(n);
  std::memcpy(nb->data(), sb->data(), sb->used);
  nb->used = sb->used;
  return n;
}

bool stale(Node t) {
  uint32_t s = rec(t)[F_STAMP];
  return s != 0 && s != collector::node_stamp() && !collector::collecting();
}

// ---------------------------------------------------------------------------
// Probing. `match` sees buckets in use and must not allocate.

struct Probe {
  int64_t found;  // bucket holding the key, or -1
  int64_t slot;   // where an absent key goes: first deleted bucket met, else the empty one; -1 when full
};

template <class Match>
Probe probe(Node t, uint32_t hash, Match&& match) {
  uint32_t* r = rec(t);
  const uint32_t* f = u32(r[F_FLAGS]);
  uint32_t mask = r[F_BUCKETS] - 1;
  uint32_t i = hash & mask, first = i, step = 0;
  int64_t deleted = -1;
  for (;;) {
    uint32_t fl = flag(f, i);
    if (fl & 2) return {-1, deleted >= 0 ? deleted : int64_t(i)};
    if (fl == 0) {
      if (match(i)) return {int64_t(i), -1};
    } else if (deleted < 0) {
      deleted = i;
    }
    i = (i + ++step) & mask;
    if (i == first) return {-1, deleted};
  }
}

// Takes bucket `slot` for a new key.
void occupy(Node t, int64_t slot, int32_t key) {
  if (slot < 0) fire(err::internal_limit_hit);  // no bucket left: growth failed to keep room
  uint32_t* r = rec(t);
  uint32_t* f = u32(r[F_FLAGS]);
  uint32_t b = static_cast<uint32_t>(slot);
  if (is_empty(f, b)) r[F_OCCUPIED]++;
  r[F_LIVE]++;
  set_used(f, b);
  i32(r[F_KEYS])[b] = key;
}

// ---------------------------------------------------------------------------
// Value comparison for kinds 0-1: the datatypes' compare action, reached
// through the hook the datatypes install at start-up. Until then (and for
// nothing but start-up itself) only identical cells are equal.

bool identical(const Cell* a, const Cell* b, int32_t) {
  return a->type() == b->type() && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}
EqualFn g_equal = identical;

inline bool values_equal(const Cell* a, const Cell* b, int32_t op) {
  // Two integers are equal under every code exactly when their values are:
  // the common key is compared without the call.
  if (a->type() == T_INTEGER && b->type() == T_INTEGER) return a->w2 == b->w2;
  return g_equal(a, b, op);
}

// Bucket entries of value tables (kinds 0-1) carry the top 4 bits of their
// key's hash in bits 27-30, so that a probe passes over most other keys
// without reading their cells: in a big table each such read is a cache
// miss. The low 27 bits hold a cell index (a block holds fewer cells) or,
// in a hash! bucket with LIST_ENTRY set, the number of a duplicate list.
constexpr uint32_t ENTRY_NUMBER = (1u << 27) - 1;
constexpr uint32_t LIST_ENTRY = 0x80000000u;
inline uint32_t hash_tag(uint32_t hash) { return hash >> 28; }
inline uint32_t entry_tag(int32_t entry) { return (static_cast<uint32_t>(entry) >> 27) & 15; }
inline uint32_t entry_number(int32_t entry) { return static_cast<uint32_t>(entry) & ENTRY_NUMBER; }
inline bool is_list(int32_t entry) { return static_cast<uint32_t>(entry) & LIST_ENTRY; }
inline int32_t make_entry(uint32_t number, uint32_t tag, bool list) {
  if (number > ENTRY_NUMBER) fire(err::internal_limit_hit);
  return static_cast<int32_t>(number | (tag << 27) | (list ? LIST_ENTRY : 0));
}

// map! looks any-word keys up as set-words.
Cell map_key(const Cell* v) {
  Cell k = *v;
  uint8_t t = k.type();
  if (t == T_WORD || t == T_LIT_WORD || t == T_GET_WORD) k.set_type(T_SET_WORD);
  return k;
}

void default_normalizer(Cell* key) {
  uint8_t t = key->type();
  if (t == T_WORD || t == T_SET_WORD || t == T_LIT_WORD || t == T_GET_WORD) key->header = T_SET_WORD;
}
KeyNormalizer g_normalizer = default_normalizer;

// ---------------------------------------------------------------------------
// Kind 0: the cell-to-bucket index and the duplicate lists.

inline uint32_t index_entries(Node t) { return buffer(rec(t)[F_AUX])->used / 4; }
inline int32_t* index_of(Node t) { return i32(rec(t)[F_AUX]); }

void ensure_index(const TableRoot& t, uint32_t cells) {
  uint32_t have = index_entries(t);
  if (cells <= have) return;
  uint64_t want = uint64_t(cells) * 2;
  reserve([&] { return &rec(t)[F_AUX]; }, checked_size(want * 4) - have * 4, 0xFF);
  SeriesBuffer* b = buffer(rec(t)[F_AUX]);
  std::memset(b->data() + b->used, 0xFF, size_t(want) * 4 - b->used);
  b->used = static_cast<uint32_t>(want * 4);
}

inline uint32_t* lists_of(Node t) { return u32(rec(t)[F_LISTS]); }
inline uint32_t list_count(Node t) { return buffer(rec(t)[F_LISTS])->used / 4; }  // element 0 included

void reset_lists(Node t) {
  SeriesBuffer* b = buffer(rec(t)[F_LISTS]);
  u32(rec(t)[F_LISTS])[0] = FREE_TAG;
  b->used = 4;
}

// The first cell index a bucket's entry stands for.
inline int32_t first_candidate(Node t, int32_t entry) {
  return is_list(entry) ? i32(lists_of(t)[entry_number(entry)])[0] : static_cast<int32_t>(entry_number(entry));
}

// A new duplicate list holding a and b; answers its number.
uint32_t new_list(const TableRoot& t, int32_t a, int32_t b) {
  NodeRoot list(make_zeroed_buffer(8));
  int32_t* l = i32(list);
  l[0] = a;
  l[1] = b;
  uint32_t head = lists_of(t)[0] & ~FREE_TAG;
  if (head) {
    uint32_t* arr = lists_of(t);
    arr[0] = FREE_TAG | (arr[head] & ~FREE_TAG);
    arr[head] = list;
    return head;
  }
  reserve([&] { return &rec(t)[F_LISTS]; }, 4, 0);
  SeriesBuffer* lb = buffer(rec(t)[F_LISTS]);
  uint32_t n = lb->used / 4;
  u32(rec(t)[F_LISTS])[n] = list;
  lb->used += 4;
  return n;
}

void append_to_list(const TableRoot& t, uint32_t n, int32_t cell) {
  reserve([&] { return &lists_of(t)[n]; }, 4, 0);
  SeriesBuffer* b = buffer(lists_of(t)[n]);
  reinterpret_cast<int32_t*>(b->tail())[0] = cell;
  b->used += 4;
}

void free_list(Node t, uint32_t n) {
  uint32_t* arr = lists_of(t);
  arr[n] = FREE_TAG | (arr[0] & ~FREE_TAG);
  arr[0] = FREE_TAG | n;
}

// Takes one cell out of its bucket (kind 0). Does not allocate.
void unindex_cell(Node t, uint32_t cell) {
  if (cell >= index_entries(t)) return;
  int32_t* ix = index_of(t);
  if (ix[cell] < 0) return;
  uint32_t b = static_cast<uint32_t>(ix[cell] - 1);
  ix[cell] = -1;
  uint32_t* r = rec(t);
  int32_t key = i32(r[F_KEYS])[b];
  if (is_list(key)) {
    uint32_t n = entry_number(key);
    SeriesBuffer* lb = buffer(lists_of(t)[n]);
    int32_t* l = reinterpret_cast<int32_t*>(lb->data());
    uint32_t count = lb->used / 4;
    for (uint32_t i = 0; i < count; i++) {
      if (l[i] == static_cast<int32_t>(cell)) {
        std::memmove(l + i, l + i + 1, (count - i - 1) * 4);
        lb->used -= 4;
        count--;
        break;
      }
    }
    if (count > 0) return;
    free_list(t, n);
  }
  set_deleted(u32(r[F_FLAGS]), b);
  r[F_LIVE]--;
}

// Enters cell `idx` of a hash! block without growing the table. Answers false
// when the cell needs a bucket of its own and taking it would leave no empty
// bucket (the caller then grows the table).
bool enter_cell(const TableRoot& t, uint32_t idx, uint32_t stamp) {
  Cell v = block_cells(t)[idx];
  {
    uint32_t& sole = rec(t)[F_SOLE];
    if (sole == 0 && v.type() != T_EMPTY) sole = v.type();
    else if (sole != v.type()) sole = MIXED;
  }
  uint32_t h = hashing::value(&v, false), tag = hash_tag(h);
  // The probe allocates nothing: the buffers stay where they are.
  const int32_t* keys = i32(rec(t)[F_KEYS]);
  const Cell* cells = block_cells(t);
  Probe p = probe(t, h, [&](uint32_t i) {
    int32_t key = keys[i];
    if (entry_tag(key) != tag) return false;
    const Cell* c = &cells[first_candidate(t, key)];
    return c->type() == v.type() && values_equal(c, &v, C_EQUAL);
  });
  if (p.found >= 0) {
    uint32_t b = static_cast<uint32_t>(p.found);
    int32_t key = i32(rec(t)[F_KEYS])[b];
    if (!is_list(key)) {
      uint32_t n = new_list(t, static_cast<int32_t>(entry_number(key)), static_cast<int32_t>(idx));
      i32(rec(t)[F_KEYS])[b] = make_entry(n, tag, true);
    } else {
      append_to_list(t, entry_number(key), static_cast<int32_t>(idx));
    }
    index_of(t)[idx] = static_cast<int32_t>(b + 1);
    return true;
  }
  uint32_t* r = rec(t);
  if (p.slot >= 0 && is_empty(u32(r[F_FLAGS]), static_cast<uint32_t>(p.slot)) &&
      r[F_OCCUPIED] + 2 > r[F_BUCKETS])
    return false;
  occupy(t, p.slot, make_entry(idx, tag, false));
  index_of(t)[idx] = static_cast<int32_t>(p.slot + 1);
  if (rec(t)[F_STAMP] == 0 && hashing::reference_type(&v)) rec(t)[F_STAMP] = stamp;
  return true;
}

void reset_hash(Node t) {
  uint32_t* r = rec(t);
  fill_buffer(r[F_FLAGS], 0xAA);
  fill_buffer(r[F_AUX], 0xFF);
  reset_lists(t);
  r[F_LIVE] = r[F_OCCUPIED] = 0;
  r[F_STAMP] = 0;
  r[F_SOLE] = 0;
}

void rebuild_hash(const TableRoot& t, uint64_t size) {
  for (;;) {
    uint64_t want = size + size / 2;
    uint32_t p = round_pow2(static_cast<uint32_t>(want < MAX_BUCKETS ? want : MAX_BUCKETS));
    uint32_t b = p < 4 ? 4 : p;
    if (b != rec(t)[F_BUCKETS]) {
      Node f = new_flags(b);
      rec(t)[F_FLAGS] = f;
      Node k = new_keys(b);
      rec(t)[F_KEYS] = k;
    }
    uint32_t* r = rec(t);
    r[F_BUCKETS] = b;
    r[F_UPPER] = upper_of(p);
    ensure_index(t, block_length(t));
    reset_hash(t);
    uint32_t stamp = collector::node_stamp();
    bool done = true;
    for (uint32_t i = 0; i < block_length(t); i++) {
      if (!enter_cell(t, i, stamp)) {
        done = false;
        break;
      }
    }
    if (done) return;
    size = uint64_t(b) * 2;
  }
}

// Rewrites the stored positions of the cells in [lo, hi) through `to`
// (kind 0). The index must already cover every target position.
template <class To>
void remap(Node t, uint32_t lo, uint32_t hi, To to) {
  if (lo >= hi) return;
  uint32_t entries = index_entries(t);
  if (lo >= entries) return;
  if (hi > entries) hi = entries;
  int32_t* ix = index_of(t);
  int32_t* keys = i32(rec(t)[F_KEYS]);
  std::vector<bool> visited;
  for (uint32_t i = lo; i < hi; i++) {
    if (ix[i] < 0) continue;
    int32_t& key = keys[ix[i] - 1];
    if (!is_list(key)) {
      key = make_entry(to(entry_number(key)), entry_tag(key), false);
      continue;
    }
    uint32_t n = entry_number(key);
    if (visited.empty()) visited.resize(list_count(t));
    if (visited[n]) continue;
    visited[n] = true;
    SeriesBuffer* lb = buffer(lists_of(t)[n]);
    int32_t* l = reinterpret_cast<int32_t*>(lb->data());
    for (uint32_t j = 0; j < lb->used / 4; j++)
      if (l[j] >= static_cast<int32_t>(lo) && l[j] < static_cast<int32_t>(hi))
        l[j] = static_cast<int32_t>(to(static_cast<uint32_t>(l[j])));
  }
  std::vector<int32_t> moved(ix + lo, ix + hi);
  std::fill(ix + lo, ix + hi, -1);
  for (uint32_t i = lo; i < hi; i++) ix[to(i)] = moved[i - lo];
}

// ---------------------------------------------------------------------------
// Kind 1: map!.

// A map!'s key entry: the key's cell index and its hash tag.
inline int32_t map_index(int32_t entry) { return static_cast<int32_t>(entry_number(entry)); }
inline uint32_t map_tag(int32_t entry) { return entry_tag(entry); }
inline int32_t map_entry(uint32_t index, uint32_t hash) { return make_entry(index, hash_tag(hash), false); }

// Keys of two datatypes never match, even where their compare action calls
// them equal (97 and #"a", "a" and %a): the map keeps such keys apart when
// it is built, so a lookup must not take one for the other by bucket order.
// Probes for the key `k` (already a map key) of hash h.
inline Probe map_probe(Node t, const Cell& k, uint32_t h, int32_t op) {
  const uint32_t tag = hash_tag(h);
  // The equality allocates nothing that moves buffers (the hook pauses the collector).
  const int32_t* keys = i32(rec(t)[F_KEYS]);
  const Cell* cells = block_cells(t);
  return probe(t, h, [&](uint32_t i) {
    int32_t e = keys[i];
    if (map_tag(e) != tag) return false;
    const Cell* c = &cells[map_index(e)];
    return c->type() == k.type() && values_equal(c, &k, op);
  });
}

// The lookup every read of a map makes: the probe written out, the key's
// datatype tested once, integers compared in place.
int32_t map_find(Node t, const Cell* value, int32_t op) {
  const Cell k = map_key(value);
  const uint32_t h = hashing::value(&k, false), tag = hash_tag(h);
  const uint8_t kt = k.type();
  const bool integer = kt == T_INTEGER;
  // The equality allocates nothing that moves buffers (the hook pauses the collector).
  const uint32_t* r = rec(t);
  const uint32_t* f = u32(r[F_FLAGS]);
  const int32_t* keys = i32(r[F_KEYS]);
  const Cell* cells = buffer(r[F_BLOCK])->cells();
  const uint32_t mask = r[F_BUCKETS] - 1;
  uint32_t i = h & mask, step = 0;
  const uint32_t first = i;
  for (;;) {
    const uint32_t fl = flag(f, i);
    if (fl & 2) return -1;
    if (fl == 0) {
      const int32_t e = keys[i];
      if (entry_tag(e) == tag) {
        const Cell* c = &cells[entry_number(e)];
        if (c->type() == kt && (integer ? c->w2 == k.w2 : g_equal(c, &k, op))) return map_index(e);
      }
    }
    i = (i + ++step) & mask;
    if (i == first) return -1;
  }
}

void grow(const TableRoot& t);

// `known_new`: the caller looked the key up and did not find it.
void map_put(const TableRoot& t, uint32_t idx, bool known_new = false) {
  Cell k = map_key(&block_cells(t)[idx]);
  uint32_t h = hashing::value(&k, false);
  Probe p = known_new ? probe(t, h, [](uint32_t) { return false; }) : map_probe(t, k, h, C_STRICT_EQUAL);
  if (p.found >= 0) return;
  if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) {
    grow(t);
    p = probe(t, h, [](uint32_t) { return false; });
  }
  occupy(t, p.slot, map_entry(idx, h));
}

// ---------------------------------------------------------------------------
// Kinds 1-2: khash's in-place rehash.

uint32_t keyed_hash(const Cell* c, uint32_t kind) {
  if (kind == MAP) return hashing::value(c, false);
  if (c->type() == T_SYMBOL) return hashing::symbol(c);
  return hashing::int_(symbol::resolve(c->w2));
}

void resize_keyed(const TableRoot& t, uint64_t request) {
  uint32_t n = round_pow2(static_cast<uint32_t>(request < MAX_BUCKETS ? request : MAX_BUCKETS));
  if (n < 4) n = 4;
  uint32_t upper = upper_after_resize(n);
  uint32_t kind = rec(t)[F_KIND];
  // Removed map! keys keep their buckets, so they count here.
  uint32_t in_use = kind == MAP ? rec(t)[F_OCCUPIED] : rec(t)[F_LIVE];
  if (in_use >= upper) return;
  NodeRoot fresh(new_flags(n));
  uint32_t old_b = rec(t)[F_BUCKETS];
  if (n > old_b) {
    uint32_t bytes = checked_size(uint64_t(n) * 4);
    reserve([&] { return &rec(t)[F_KEYS]; }, bytes - buffer(rec(t)[F_KEYS])->used, 0);
    buffer(rec(t)[F_KEYS])->used = bytes;
  }
  // No allocation from here on.
  uint32_t* old_f = u32(rec(t)[F_FLAGS]);
  uint32_t* nf = u32(fresh);
  int32_t* keys = i32(rec(t)[F_KEYS]);
  const Cell* cells = block_cells(t);
  uint32_t mask = n - 1;
  for (uint32_t j = 0; j < old_b; j++) {
    if (flag(old_f, j) != 0) continue;
    int32_t key = keys[j];
    set_deleted(old_f, j);  // processed
    for (;;) {
      uint32_t i = keyed_hash(&cells[kind == MAP ? map_index(key) : key], kind) & mask, step = 0;
      while (!is_empty(nf, i)) i = (i + ++step) & mask;
      set_used(nf, i);
      if (i < old_b && flag(old_f, i) == 0) {
        std::swap(key, keys[i]);
        set_deleted(old_f, i);
      } else {
        keys[i] = key;
        break;
      }
    }
  }
  uint32_t* r = rec(t);
  r[F_FLAGS] = fresh;
  r[F_BUCKETS] = n;
  r[F_UPPER] = upper;
  r[F_OCCUPIED] = in_use;
}

// ---------------------------------------------------------------------------
// Kinds 3-4: record tables keyed by node.

inline uint32_t record_bytes(Node t) { return rec(t)[F_AUX]; }

Probe probe_record(Node t, uint32_t key) {
  return probe(t, hashing::int_(key), [&](uint32_t i) {
    const Cell* c = &block_cells(t)[i32(rec(t)[F_KEYS])[i] / 16];
    return c->w1 == key;
  });
}

// Places every record in use again over the present flags and keys, after
// nodes were renumbered. Does not allocate.
void replace_records(Node t) {
  uint32_t* r = rec(t);
  fill_buffer(r[F_FLAGS], 0xAA);
  r[F_LIVE] = r[F_OCCUPIED] = 0;
  uint32_t size = record_bytes(t);
  uint32_t used = buffer(r[F_BLOCK])->used;
  for (uint32_t off = 0; off + size <= used; off += size) {
    const Cell* key = &block_cells(t)[off / 16];
    if (key->header != T_UNSET) continue;
    Probe p = probe(t, hashing::int_(key->w1), [](uint32_t) { return false; });
    occupy(t, p.slot, static_cast<int32_t>(off));
  }
  rec(t)[F_STAMP] = collector::node_stamp();
}

void refresh_records(Node t) {
  if (stale(t)) replace_records(t);
}

void resize_records(const TableRoot& t, uint64_t request) {
  uint32_t n = round_pow2(static_cast<uint32_t>(request < MAX_BUCKETS ? request : MAX_BUCKETS));
  if (n < 4) n = 4;
  uint32_t upper = upper_after_resize(n);
  uint32_t live = rec(t)[F_LIVE];
  if (live >= upper) return;
  uint32_t size = record_bytes(t);
  NodeRoot flags(new_flags(n));
  NodeRoot keys(new_keys(n));
  NodeRoot block(memory::make_cells(checked_size(uint64_t(live < 4 ? 4 : live) * size) / 16));
  // No allocation from here on.
  uint32_t* r = rec(t);
  r[F_FLAGS] = flags;
  r[F_KEYS] = keys;
  r[F_BUCKETS] = n;
  r[F_UPPER] = upper;
  r[F_LIVE] = r[F_OCCUPIED] = 0;
  SeriesBuffer* ob = buffer(r[F_BLOCK]);
  SeriesBuffer* nb = buffer(block);
  for (uint32_t off = 0; off + size <= ob->used; off += size) {
    const Cell* key = reinterpret_cast<const Cell*>(ob->data() + off);
    if (key->header != T_UNSET) continue;
    uint32_t at = nb->used;
    std::memcpy(nb->data() + at, key, size);
    nb->used += size;
    Probe p = probe(t, hashing::int_(key->w1), [](uint32_t) { return false; });
    occupy(t, p.slot, static_cast<int32_t>(at));
  }
  r[F_BLOCK] = block;
  r[F_STAMP] = collector::node_stamp();
}

// ---------------------------------------------------------------------------
// Growth on insertion: the same bucket count to purge deleted buckets when
// fewer than half are live, else the next power of two; map! always grows;
// symbol tables ask for sixteen times as much.

void grow(const TableRoot& t) {
  uint32_t* r = rec(t);
  uint32_t b = r[F_BUCKETS];
  uint32_t kind = r[F_KIND];
  uint64_t request = (kind == MAP || uint64_t(r[F_LIVE]) * 2 >= b) ? uint64_t(b) + 1 : uint64_t(b) - 1;
  if (kind == SYMBOLS) request *= 16;
  resize(t, static_cast<uint32_t>(request < MAX_BUCKETS ? request : MAX_BUCKETS));
}

// Relocation-only treatment of the cells a record holds weakly: the
// collector does not reach them, so their nodes are renamed here.
void relocate_weak(Cell* c) {
  switch (c->type()) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
      if (c->w1) c->w1 = collector::relocated(c->w1);
      break;
    case T_OBJECT: case T_PORT: case T_ERROR:
      if (c->w1) c->w1 = collector::relocated(c->w1);
      if (c->w3) c->w3 = collector::relocated(c->w3);
      break;
    default:
      break;
  }
}

inline bool node_marked(Node n) { return buffer(n)->flags & SB_MARK; }

}  // namespace

// ===========================================================================

uint32_t round_pow2(uint32_t n) {
  if (n == 0) return 0;
  if (n > 0x80000000u) return 0x80000000u;
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

Node make_zeroed_buffer(uint32_t size) { return make_filled_buffer(size, 0); }

Node make_filled_buffer(uint32_t size, uint8_t byte) {
  Node n = memory::make_bytes(size);
  SeriesBuffer* b = buffer(n);
  std::memset(b->data(), byte, b->size);
  b->used = size;
  return n;
}

void fill_buffer(Node n, uint8_t byte) {
  SeriesBuffer* b = buffer(n);
  std::memset(b->data(), byte, b->used);
}

void* malloc_filled(uint32_t size, uint8_t byte) {
  void* p = heap::allocate(size);
  std::memset(p, byte, size);
  return p;
}

void set_key_normalizer(KeyNormalizer fn) { g_normalizer = fn ? fn : default_normalizer; }

void set_equality(EqualFn fn) { g_equal = fn ? fn : identical; }

Node init(uint32_t size, const Cell* block, Kind kind, uint32_t extra) {
  NodeRoot given(block ? block->node() : 0);
  uint32_t head = block ? block->w1 : 0;
  uint64_t want = size;
  if (kind == SYMBOLS && want >= 4000) want *= 2;
  if (want < 4) want = 4;
  double scaled = static_cast<double>(want) / 0.77;
  uint32_t b = round_pow2(scaled >= double(MAX_BUCKETS) ? uint32_t(MAX_BUCKETS) : uint32_t(scaled));

  TableRoot t(make_zeroed_buffer(FIELD_COUNT * 4));
  rec(t)[F_KIND] = kind;
  Node f = new_flags(b);
  rec(t)[F_FLAGS] = f;
  Node k = new_keys(b);
  rec(t)[F_KEYS] = k;
  rec(t)[F_BUCKETS] = b;
  rec(t)[F_UPPER] = upper_of(b);

  uint32_t cells = size < 4 ? 4 : size;
  if (kind == RECORDS || kind == OWNERSHIP) {
    uint32_t bytes = 16 * (extra + 1);
    Node blk = memory::make_cells(checked_size(uint64_t(cells) * bytes) / 16);
    rec(t)[F_BLOCK] = blk;
    rec(t)[F_AUX] = bytes;
    rec(t)[F_STAMP] = collector::node_stamp();
    return t;
  }
  if (given.node) {
    rec(t)[F_BLOCK] = given.node;
  } else {
    Node blk = memory::make_cells(cells);
    rec(t)[F_BLOCK] = blk;
  }
  if (kind == HASH) {
    Node ix = make_filled_buffer(checked_size(uint64_t(cells) * 4), 0xFF);
    rec(t)[F_AUX] = ix;
    Node lists = make_zeroed_buffer(4);
    rec(t)[F_LISTS] = lists;
    reset_lists(t);
  }
  if (given.node) {
    if (kind == SYMBOLS) {
      // The word cells of a given block are the table's words.
      for (uint32_t i = 0; i < block_length(t); i++) {
        if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) grow(t);
        const Cell* w = &block_cells(t)[i];
        Probe p = probe(t, hashing::int_(symbol::resolve(w->w2)), [](uint32_t) { return false; });
        occupy(t, p.slot, static_cast<int32_t>(i));
      }
    } else {
      index_block(t, head, kind == MAP ? 2 : 1);
    }
  }
  return t;
}

Node clone_from(Node source) { return copy(source, 0); }

Node copy(Node table, Node new_block) {
  TableRoot s(table);
  NodeRoot nb(new_block);
  TableRoot d(duplicate([&] { return s.node(); }));
  for (Field f : {F_FLAGS, F_KEYS}) {
    Node n = duplicate([&] { return rec(s)[f]; });
    rec(d)[f] = n;
  }
  if (nb.node) {
    rec(d)[F_BLOCK] = nb.node;
  } else {
    Node n = duplicate([&] { return rec(s)[F_BLOCK]; });
    rec(d)[F_BLOCK] = n;
  }
  if (rec(s)[F_KIND] == HASH) {
    Node ix = duplicate([&] { return rec(s)[F_AUX]; });
    rec(d)[F_AUX] = ix;
    Node lists = duplicate([&] { return rec(s)[F_LISTS]; });
    rec(d)[F_LISTS] = lists;
    // Each list is copied too: a copy and its source never share a list.
    for (uint32_t n = 1; n < list_count(d); n++) {
      if (lists_of(d)[n] & FREE_TAG) continue;
      Node l = duplicate([&] { return lists_of(s)[n]; });
      lists_of(d)[n] = l;
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// Record tables.

int32_t put(Node table, uint32_t key) {
  TableRoot t(table);
  NodeRoot k(key);
  refresh_records(t);
  Probe p = probe_record(t, key);
  if (p.found >= 0) return i32(rec(t)[F_KEYS])[p.found] / 16 + 1;
  uint32_t size = record_bytes(t);
  if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) {
    grow(t);
  } else if (buffer(rec(t)[F_BLOCK])->used / size >= 2 * uint64_t(rec(t)[F_BUCKETS])) {
    // Records deleted and re-added through deleted buckets pile up in the
    // block without ever raising the occupied count: purge them.
    resize_records(t, rec(t)[F_BUCKETS]);
  }
  reserve([&] { return &rec(t)[F_BLOCK]; }, size, 0);
  // No allocation from here on; the key may have been renumbered meanwhile.
  SeriesBuffer* b = buffer(rec(t)[F_BLOCK]);
  uint32_t off = b->used;
  Cell* c = reinterpret_cast<Cell*>(b->data() + off);
  for (uint32_t i = 0; i < size / 16; i++) c[i] = Cell{T_UNSET, 0, 0, 0};
  c[0] = Cell{0, k.node, 0, 0};
  b->used += size;
  refresh_records(t);
  p = probe_record(t, k.node);
  occupy(t, p.slot, static_cast<int32_t>(off));
  block_cells(t)[off / 16].header = T_UNSET;
  return static_cast<int32_t>(off / 16 + 1);
}

int32_t get(Node table, uint32_t key) {
  refresh_records(table);
  Probe p = probe_record(table, key);
  return p.found < 0 ? -1 : i32(rec(table)[F_KEYS])[p.found] / 16 + 1;
}

int32_t remove(Node table, uint32_t key) {
  refresh_records(table);
  Probe p = probe_record(table, key);
  if (p.found < 0) return -1;
  uint32_t* r = rec(table);
  uint32_t b = static_cast<uint32_t>(p.found);
  int32_t off = i32(r[F_KEYS])[b];
  set_deleted(u32(r[F_FLAGS]), b);
  r[F_LIVE]--;
  block_cells(table)[off / 16].header = 0;
  return off / 16 + 1;
}

Cell* record_cells(Node table, int32_t index) { return &block_cells(table)[index]; }

// ---------------------------------------------------------------------------
// Symbol tables.

int32_t find_or_add_symbol(Node table, uint32_t sym, bool case_insensitive, Node ctx, int32_t* out) {
  // symbol::resolve read in place: the alias (w1) of the symbol! cells in
  // the global symbol table. The probe allocates nothing, so the pointers
  // hold until it ends.
  const Cell* syms = symbol::table ? block_cells(symbol::table) : nullptr;
  auto canonical = [syms](uint32_t id) -> uint32_t {
    if (!syms) return symbol::resolve(id);
    if (id == 0) return 0;
    int32_t a = static_cast<int32_t>(syms[id - 1].w1);
    return a >= 1 ? static_cast<uint32_t>(a) : id;
  };
  uint32_t canon = canonical(sym);
  uint32_t h = hashing::int_(canon);
  const Cell* words = block_cells(table);
  const int32_t* keys = i32(rec(table)[F_KEYS]);
  auto match = [&](uint32_t i) {
    uint32_t s = words[keys[i]].w2;
    return s == sym || (case_insensitive && canonical(s) == canon);
  };
  Probe p = probe(table, h, match);
  if (p.found >= 0) {
    int32_t index = i32(rec(table)[F_KEYS])[p.found];
    if (out) *out = index;
    return index;
  }
  if (!ctx) return -1;
  TableRoot t(table);
  NodeRoot c(ctx);
  // The miss found the bucket for the key. Only growth moves buckets: a
  // collection meanwhile leaves them where they are (at most it marks
  // some deleted, and the empty or deleted bucket found stays free).
  bool grew = false;
  if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) {
    grow(t);
    grew = true;
  }
  memory::alloc_tail_cell(rec(t)[F_BLOCK]);
  int32_t index = static_cast<int32_t>(buffer(rec(t)[F_BLOCK])->used / 16 - 1);
  block_cells(t)[index] = Cell{T_WORD, c.node, sym, static_cast<uint32_t>(index)};
  if (grew || p.slot < 0) p = probe(t, h, [](uint32_t) { return false; });
  occupy(t, p.slot, index);
  if (out) *out = index;
  return -1;
}

uint32_t intern_text(Node table, const char* text, uint32_t len, bool caseless) {
  if (len > 0x7FFFFFF0u) fire(err::internal_no_memory);
  const char* s = text;  // read in place: the lookup allocates nothing
  uint32_t h = hashing::lowered_text(s, len);
  int64_t variant = -1;
  Probe p = probe(table, h, [&](uint32_t i) {
    const Cell* c = &block_cells(table)[i32(rec(table)[F_KEYS])[i]];
    SeriesBuffer* tb = buffer(c->w3);
    if (tb->used != len) return false;
    const char* other = reinterpret_cast<const char*>(tb->data());
    if (hashing::text_equal(other, s, len, true)) return true;
    if (variant < 0 && hashing::text_equal(other, s, len, false)) variant = i;
    return false;
  });
  if (p.found >= 0) return static_cast<uint32_t>(i32(rec(table)[F_KEYS])[p.found]) + 1;
  uint32_t alias = 0xFFFFFFFFu;
  if (variant >= 0) {
    // The canonical spelling, also when the variant met is itself an alias
    // (possible once a rebuild has reordered the probe sequence).
    uint32_t id = static_cast<uint32_t>(i32(rec(table)[F_KEYS])[variant]) + 1;
    uint32_t its_alias = block_cells(table)[id - 1].w1;
    alias = (its_alias != 0xFFFFFFFFu && its_alias != 0) ? its_alias : id;
    if (caseless) return alias;
  }
  // A new symbol: the text may lie in a series buffer that the allocations
  // below move, so it is copied first.
  std::string own(s, len);
  TableRoot t(table);
  NodeRoot str(memory::make_bytes(len + 1));
  SeriesBuffer* sb = buffer(str);
  std::memcpy(sb->data(), own.data(), len);
  sb->data()[len] = 0;
  sb->used = len;
  if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) grow(t);
  memory::alloc_tail_cell(rec(t)[F_BLOCK]);
  uint32_t index = buffer(rec(t)[F_BLOCK])->used / 16 - 1;
  block_cells(t)[index] = Cell{T_SYMBOL, alias, 0, str.node};
  p = probe(t, h, [](uint32_t) { return false; });
  occupy(t, p.slot, static_cast<int32_t>(index));
  return index + 1;
}

Node block_of(Node table) { return rec(table)[F_BLOCK]; }

// ---------------------------------------------------------------------------
// Value tables.

void put_value(Node table, const Cell* cell_in_block, int32_t* status) {
  put_value_at(table, static_cast<uint32_t>(cell_in_block - block_cells(table)), status);
}

void add_key(Node table, const Cell* cell_in_block) { put_value(table, cell_in_block, nullptr); }

void add_new_key(Node table, uint32_t index) {
  TableRoot t(table);
  map_put(t, index, true);
}

void put_value_at(Node table, uint32_t index, int32_t* status) {
  if (status) *status = 0;
  if (index >= block_length(table)) return;
  TableRoot t(table);
  if (rec(t)[F_KIND] == MAP) {
    map_put(t, index);
    return;
  }
  // A cell entered again (poke) drops its old key; an appended cell has none.
  const uint32_t entries = index_entries(t);
  if (index < entries && index_of(t)[index] >= 0) unindex_cell(t, index);
  if (index >= entries) ensure_index(t, index + 1);
  if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER] || stale(t)) {
    if (rec(t)[F_OCCUPIED] >= rec(t)[F_UPPER]) grow(t);
    else rebuild_hash(t, block_length(t));
    if (status) *status = 2;
    return;
  }
  if (!enter_cell(t, index, collector::node_stamp())) {
    rebuild_hash(t, uint64_t(rec(t)[F_BUCKETS]) * 2);
    if (status) *status = 2;
  }
}

void index_block(Node table, uint32_t first, uint32_t step) {
  TableRoot t(table);
  if (rec(t)[F_KIND] != MAP) {
    for (uint32_t i = first; i < block_length(t); i += step) {
      int32_t st;
      put_value_at(t, i, &st);
      if (st == 2) return;
    }
    return;
  }
  // One pass that packs the entered pairs down over the repeated ones, so a
  // block with many repeats costs no more than one without.
  const uint32_t len = block_length(t);
  if (first >= len) return;
  uint32_t w = first;
  for (uint32_t r = first; r + 1 < len; r += 2) {
    int32_t at = map_find(t, &block_cells(t)[r], C_STRICT_EQUAL);
    if (at >= 0) {
      // A repeated key: the first pair keeps its place and takes the value.
      Cell* c = block_cells(t);
      c[at + 1] = c[r + 1];
      continue;
    }
    if (w != r) {
      Cell* c = block_cells(t);
      c[w] = c[r];
      c[w + 1] = c[r + 1];
    }
    {
      Root key(block_cells(t)[w]);
      g_normalizer(key);
      block_cells(t)[w] = key.cell;
    }
    map_put(t, w);
    w += 2;
  }
  // A key left without a value (an odd block) has no pair to enter.
  buffer(rec(t)[F_BLOCK])->used = w * 16;
}

int32_t find_value(Node table, const Cell* value, int32_t start, int32_t skip, int32_t op, bool last,
                   bool reverse) {
  if (rec(table)[F_KIND] == MAP) return map_find(table, value, op);
  if (stale(table)) {
    TableRoot t(table);
    while (stale(t)) rebuild_hash(t, block_length(t));
    table = t.node();
  }
  // No allocation from here on: the buffers stay where they are.
  const uint32_t* r = rec(table);
  const uint32_t* f = u32(r[F_FLAGS]);
  const int32_t* keys = i32(r[F_KEYS]);
  const Cell* cells = buffer(r[F_BLOCK])->cells();
  const uint32_t* lists = u32(r[F_LISTS]);
  const uint32_t h = hashing::value(value, false), tag = hash_tag(h);
  // Equal values of one datatype share a bucket, and integers and words
  // hash exactly as they compare: when the table holds nothing but the
  // sought value's datatype, the bucket of the value is the only one that
  // can hold it and the walk ends there.
  const uint8_t vt = value->type();
  const bool sole = r[F_SOLE] == vt && (vt == T_INTEGER || is_any_word(vt));
  const bool forward = !last && !reverse;
  const int64_t step = skip > 0 ? skip : 1;
  int64_t best = -1;
  // Whether a cell equal to the value under plain equality is equal under
  // the code asked: a find of words or texts of the stored cell's datatype
  // compares as plain equality does, so the text is not compared twice.
  auto equal_under_op = [&](const Cell* c) {
    if (op == C_EQUAL) return true;
    if (op == C_FIND && c->type() == vt && (is_any_word(vt) || is_any_string(vt))) return true;
    return values_equal(c, value, op);
  };
  // Takes a cell holding a value equal to the sought one, when it lies where asked.
  auto take = [&](int32_t c) {
    if (forward) {
      int64_t d = int64_t(c) - start;
      if (d >= 0 && (step == 1 || d % step == 0) && (best < 0 || c < best)) best = c;
    } else {
      int64_t d = int64_t(start) - c - 1;
      bool side = reverse ? c < start : c >= start;
      if (side && (step == 1 || d % step == 0) && c > best) best = c;
    }
  };
  // Every bucket along the sequence whose first key matches is searched, so
  // values of different datatypes that compare equal are all candidates.
  const uint32_t mask = r[F_BUCKETS] - 1;
  uint32_t i = h & mask, probes = 0;
  const uint32_t first = i;
  for (;;) {
    const uint32_t fl = flag(f, i);
    if (fl & 2) break;
    const int32_t key = keys[i];
    if (fl == 0 && entry_tag(key) == tag) {
      if (!is_list(key)) {
        const int32_t c = static_cast<int32_t>(entry_number(key));
        if (values_equal(&cells[c], value, C_EQUAL)) {
          if (equal_under_op(&cells[c])) take(c);
          if (sole) break;
        }
      } else {
        SeriesBuffer* lb = buffer(lists[entry_number(key)]);
        const int32_t* l = reinterpret_cast<const int32_t*>(lb->data());
        if (values_equal(&cells[l[0]], value, C_EQUAL)) {
          for (uint32_t j = 0; j < lb->used / 4; j++)
            if (values_equal(&cells[l[j]], value, op)) take(l[j]);
          if (sole) break;
        }
      }
    }
    i = (i + ++probes) & mask;
    if (i == first) break;
  }
  return static_cast<int32_t>(best);
}

int32_t find_key(Node table, const Cell* value, int32_t op) { return map_find(table, value, op); }

int32_t find_next(Node table, const Cell* value, int32_t* bucket, int32_t* start, int32_t* step) {
  Cell k = map_key(value);
  uint32_t* r = rec(table);
  uint32_t mask = r[F_BUCKETS] - 1;
  if (*bucket < 0) {
    if (*bucket == -2) return -1;  // the sequence has ended
    *bucket = *start = static_cast<int32_t>(hashing::value(&k, false) & mask);
    *step = 0;
  } else {
    *bucket = static_cast<int32_t>((static_cast<uint32_t>(*bucket) + static_cast<uint32_t>(++*step)) & mask);
    if (*bucket == *start) {
      *bucket = -2;
      return -1;
    }
  }
  const uint32_t* f = u32(r[F_FLAGS]);
  uint32_t tag = hash_tag(hashing::value(&k, false));
  for (;;) {
    uint32_t i = static_cast<uint32_t>(*bucket);
    uint32_t fl = flag(f, i);
    if (fl & 2) break;
    if (fl == 0 && map_tag(i32(r[F_KEYS])[i]) == tag) {
      int32_t key = map_index(i32(r[F_KEYS])[i]);
      const Cell* c = &block_cells(table)[key];
      if (c->type() == k.type() && values_equal(c, &k, C_EQUAL)) return key;
    }
    i = (i + static_cast<uint32_t>(++*step)) & mask;
    *bucket = static_cast<int32_t>(i);
    if (*bucket == *start) break;
  }
  *bucket = -2;
  return -1;
}

void remove_value(Node table, int32_t cell_index) {
  if (cell_index < 0) return;
  if (rec(table)[F_KIND] == MAP) {
    Cell* v = &block_cells(table)[cell_index + 1];
    if (v->header != 0) {
      // The whole cell: a removed value must not keep a series alive.
      *v = Cell{0, 0, 0, 0};
      rec(table)[F_LIVE]--;
    }
    return;
  }
  unindex_cell(table, static_cast<uint32_t>(cell_index));
}

void purge_map(Node table) {
  // Nothing here allocates.
  uint32_t* r = rec(table);
  SeriesBuffer* b = buffer(r[F_BLOCK]);
  Cell* c = b->cells();
  uint32_t n = b->used / 16, w = 0;
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    if (c[i + 1].header == 0) continue;
    if (w != i) {
      c[w] = c[i];
      c[w + 1] = c[i + 1];
    }
    w += 2;
  }
  b->used = w * 16;
  fill_buffer(r[F_FLAGS], 0xAA);
  r[F_LIVE] = r[F_OCCUPIED] = 0;
  // The keys are distinct: each takes the first free bucket of its sequence.
  for (uint32_t i = 0; i < w; i += 2) {
    uint32_t h = hashing::value(&block_cells(table)[i], false);
    Probe p = probe(table, h, [](uint32_t) { return false; });
    occupy(table, p.slot, map_entry(i, h));
  }
}

void revive(Node table, int32_t key_index) {
  Cell* v = &block_cells(table)[key_index + 1];
  if (v->header == 0) {
    v->header = T_UNSET;
    rec(table)[F_LIVE]++;
  }
}

void remove_range(Node table, int32_t first, int32_t count) {
  if (count <= 0) return;
  if (first <= 0 && int64_t(first) + count >= block_length(table)) {
    reset_hash(table);
    return;
  }
  for (int32_t i = 0; i < count; i++) unindex_cell(table, static_cast<uint32_t>(first + i));
}

int32_t shift_indexes(Node table, int32_t delta, int32_t first, int32_t count, bool removed) {
  if (count > static_cast<int32_t>(MAX_SHIFT) || first < 0 || int64_t(first) + delta < 0) return 1;
  if (delta == 0 || count <= 0) {
    if (removed && delta < 0) remove_range(table, first + delta, -delta);
    return 0;
  }
  TableRoot t(table);
  if (int64_t(first) + count + delta > 0) ensure_index(t, static_cast<uint32_t>(int64_t(first) + count + delta));
  if (removed && delta < 0)
    for (int32_t i = first + delta; i < first; i++)
      if (i >= 0) unindex_cell(t, static_cast<uint32_t>(i));
  remap(t, static_cast<uint32_t>(first), static_cast<uint32_t>(first + count),
        [&](uint32_t i) { return static_cast<uint32_t>(static_cast<int64_t>(i) + delta); });
  return 0;
}

void move_indexes(Node table, int32_t dest, int32_t first, int32_t count) {
  if (count <= 0 || dest == first) return;
  TableRoot t(table);
  uint32_t lo, hi;
  if (dest > first) {
    lo = static_cast<uint32_t>(first);
    hi = static_cast<uint32_t>(dest + count);
  } else {
    lo = static_cast<uint32_t>(dest);
    hi = static_cast<uint32_t>(first + count);
  }
  ensure_index(t, hi);
  uint32_t run_lo = static_cast<uint32_t>(first), run_hi = static_cast<uint32_t>(first + count);
  int64_t shift = int64_t(dest) - first;
  remap(t, lo, hi, [&](uint32_t i) -> uint32_t {
    if (i >= run_lo && i < run_hi) return static_cast<uint32_t>(i + shift);
    return shift > 0 ? i - static_cast<uint32_t>(count) : i + static_cast<uint32_t>(count);
  });
}

void rebuild_index(Node table, uint32_t size) {
  TableRoot t(table);
  rebuild_hash(t, size);
}

// ---------------------------------------------------------------------------
// Common.

void resize(Node table, uint32_t size) {
  TableRoot t(table);
  switch (rec(t)[F_KIND]) {
    case HASH: rebuild_hash(t, size); break;
    case MAP: case SYMBOLS: resize_keyed(t, size); break;
    default: resize_records(t, size); break;
  }
}

void refresh(Node table) {
  if (!stale(table)) return;
  if (rec(table)[F_KIND] == HASH) {
    TableRoot t(table);
    while (stale(t)) rebuild_hash(t, block_length(t));
  } else {
    replace_records(table);
  }
}

void clear(Node table) {
  uint32_t* r = rec(table);
  r[F_LIVE] = r[F_OCCUPIED] = 0;
  fill_buffer(r[F_FLAGS], 0xAA);
  buffer(r[F_BLOCK])->used = 0;
  if (r[F_KIND] == HASH) reset_hash(table);
}

uint32_t live(Node table) { return rec(table)[F_LIVE]; }
uint32_t buckets(Node table) { return rec(table)[F_BUCKETS]; }

Info info(Node table) {
  uint32_t* r = rec(table);
  return Info{r[F_LIVE], r[F_OCCUPIED], r[F_BUCKETS], r[F_UPPER], r[F_KIND], r[F_STAMP]};
}

// ---------------------------------------------------------------------------
// Collector hooks.

void mark(Node* slot) {
  if (!*slot || !collector::mark_node(slot)) return;
  uint32_t* r = rec(*slot);
  collector::mark_node(&r[F_FLAGS]);
  collector::mark_node(&r[F_KEYS]);
  uint32_t kind = r[F_KIND];
  if (kind == HASH) {
    collector::mark_node(&r[F_AUX]);
    if (collector::mark_node(&r[F_LISTS])) {
      SeriesBuffer* lb = buffer(r[F_LISTS]);
      uint32_t* arr = reinterpret_cast<uint32_t*>(lb->data());
      for (uint32_t n = 1; n < lb->used / 4; n++)
        if (arr[n] && !(arr[n] & FREE_TAG)) collector::mark_node(&arr[n]);
    }
  }
  if (kind != RECORDS && kind != OWNERSHIP) {
    collector::mark_block(&r[F_BLOCK]);
    return;
  }
  if (!collector::mark_node(&r[F_BLOCK])) return;
  SeriesBuffer* b = buffer(r[F_BLOCK]);
  uint32_t size = r[F_AUX];
  uint32_t per = size / 16;
  for (uint32_t off = 0; size && off + size <= b->used; off += size) {
    Cell* c = reinterpret_cast<Cell*>(b->data() + off);
    if (c->header != T_UNSET) continue;
    collector::mark_block(&c->w1);
    if (kind == RECORDS) {
      collector::mark_cells(c + 1, c + per);
    } else {
      // The owned value is held; the owner and its field word are not,
      // so that a record ends with its owner (see sweep).
      if (per > 1) collector::mark_cell(c + 1);
      for (uint32_t i = 2; i < per; i++) relocate_weak(c + i);
    }
  }
}

void sweep(Node table) {
  if (!table) return;
  table = collector::relocated(table);
  if (!node_marked(table)) return;  // not reached this cycle: its keys were never renamed
  uint32_t* r = rec(table);
  uint32_t* f = u32(r[F_FLAGS]);
  int32_t* keys = i32(r[F_KEYS]);
  Cell* cells = buffer(r[F_BLOCK])->cells();
  bool ownership = r[F_KIND] == OWNERSHIP;
  for (uint32_t i = 0; i < r[F_BUCKETS]; i++) {
    if (flag(f, i) != 0) continue;
    Cell* key = &cells[keys[i] / 16];
    bool dead = !key->w1 || !node_marked(key->w1);
    if (!dead && ownership && record_bytes(table) >= 48) {
      const Cell* owner = key + 2;
      uint8_t ot = owner->type();
      if ((ot == T_OBJECT || ot == T_PORT || ot == T_ERROR) && owner->w1) dead = !node_marked(owner->w1);
    }
    if (!dead) continue;
    set_deleted(f, i);
    r[F_LIVE]--;
    key->header = 0;
    key->w1 = 0;
  }
}

}  // namespace vyn::hash_table

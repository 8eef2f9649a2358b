// Hashing (MurmurHash3 x86_32) and the one hash-table engine behind hash!
// (kind 0), map! (1), context symbol tables and the global symbol table (2),
// record tables keyed by a series node (3) and the ownership table (4).
// Tables live in series, so the collector sees and moves them like any other
// data.
//
// Every routine that takes a table node may allocate unless said otherwise:
// the caller keeps the table reachable (a hash!/map! cell, a context, a
// registered global) and re-reads anything it took from a buffer afterwards.
// A table held only in C++ is kept alive, with all its series, by `TableRoot`.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/collector.h"

namespace vyn {

namespace hashing {
constexpr uint32_t SEED = 0x55A60C;
uint32_t murmur3_32(const void* data, uint32_t len, uint32_t seed);
uint32_t bytes(const void* data, uint32_t len);  // with SEED
// The finaliser alone: integers, characters and symbol ids hash through it.
inline uint32_t int_(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}
uint32_t string(const Cell* s, bool case_sensitive);
uint32_t symbol(const Cell* sym);                 // symbol! cell: its text with A-Z lowered
uint32_t lowered_text(const char* text, uint32_t len);  // bytes() of the text with A-Z lowered
uint32_t other_value(const Cell* v, bool case_sensitive);  // value() past the integer test
// The hash of a value by its datatype. Integers, the common key, are
// answered without the dispatch.
inline uint32_t value(const Cell* v, bool case_sensitive) {
  return v->type() == T_INTEGER ? int_(v->w2) : other_value(v, case_sensitive);
}
bool text_equal(const char* a, const char* b, uint32_t len, bool exact);
void lowercase_copy(const char* text, uint32_t len, char* out);  // out: len bytes, caller-owned
bool reference_type(const Cell* v);
}  // namespace hashing

namespace hash_table {

enum Kind : uint32_t { HASH = 0, MAP = 1, SYMBOLS = 2, RECORDS = 3, OWNERSHIP = 4 };

// Makes a table; returns the node of its record. `block` (a series cell, read
// once at entry) may be null. Kinds 0-1 enter the block's cells from its head
// (step 1, or 2 for key/value pairs); kind 2 enters the word cells of a given
// block. For kinds 3-4 `extra` is the number of value cells of a record.
Node init(uint32_t size, const Cell* block, Kind kind, uint32_t extra);
// A kind-2 table that copies `source`: record, block, keys and flags.
Node clone_from(Node source);

// Record tables (kinds 3-4), keyed by a node. put/get return the index (in
// cells) of the record's first value cell inside the table's block, or -1;
// use record_cells() to reach it (the block may move on allocation).
// put gives every cell of a new record the header unset!.
int32_t put(Node table, uint32_t key);
int32_t get(Node table, uint32_t key);     // does not allocate
int32_t remove(Node table, uint32_t key);  // the value cells' index, or -1; does not allocate
Cell* record_cells(Node table, int32_t index);

// Symbol tables (kind 2). `ctx` 0: lookup only. Returns the word's index, or
// -1 when added (its index goes to *out) or not found.
int32_t find_or_add_symbol(Node table, uint32_t sym, bool case_insensitive, Node ctx, int32_t* out);
// The global symbol table: interns UTF-8 text; returns the symbol id (the
// 1-based position of its symbol! cell). `caseless`: a case variant found is
// taken instead of adding the text (its canonical id; an exact match wins).
uint32_t intern_text(Node table, const char* text, uint32_t len, bool caseless);
Node block_of(Node table);  // the table's block (word cells, symbol! cells, records, values)

// Value tables (kinds 0-1). Cell positions are absolute indexes in the block.
// put_value enters a cell of the block; *status (may be null) becomes 2 when
// the call re-entered the whole block (hash! rebuilt), else 0.
void put_value(Node table, const Cell* cell_in_block, int32_t* status);
void put_value_at(Node table, uint32_t index, int32_t* status);
void add_key(Node table, const Cell* cell_in_block);
// map!: enters the key cell at `index`, which the caller has just looked
// up (under plain or strict equality) and not found.
void add_new_key(Node table, uint32_t index);
// Enters the cells from `first` to the tail, `step` apart (2: map! pairs,
// repeated keys merged, the first keeping its place and the last value winning).
void index_block(Node table, uint32_t first, uint32_t step);
int32_t find_value(Node table, const Cell* value, int32_t start, int32_t skip, int32_t op, bool last,
                   bool reverse);  // cell index or -1; `value` must not live in a series buffer
// map!: the cell index of the key equal to `value` (looked up as the map
// stores it), or -1. Does not allocate; `value` may live in a series buffer.
int32_t find_key(Node table, const Cell* value, int32_t op);
// Walks one probe sequence for the map! keys equal to `value`; *bucket < 0 starts
// it. Returns the next key index, or -1 at the end.
int32_t find_next(Node table, const Cell* value, int32_t* bucket, int32_t* start, int32_t* step);
void remove_value(Node table, int32_t cell_index);  // hash!: the cell; map!: the key's entry
void revive(Node table, int32_t key_index);        // map!: a removed entry counts as live again
// map!: packs the live pairs down over the removed ones and enters them
// again at the same bucket count, so that a map whose keys come and go does
// not grow without end. Cell positions change. Does not allocate.
void purge_map(Node table);
void remove_range(Node table, int32_t first, int32_t count);
// The `count` cells at `first` moved by `delta`. With `removed`, the -delta
// cells just before `first` were deleted from the block: their keys are taken
// out first. Answers 1 (and changes nothing) for more than 30000 cells: the
// caller then rebuilds the index.
int32_t shift_indexes(Node table, int32_t delta, int32_t first, int32_t count, bool removed);
// The run of `count` cells at `first` now starts at `dest`; the cells it
// passed over moved the other way.
void move_indexes(Node table, int32_t dest, int32_t first, int32_t count);
void rebuild_index(Node table, uint32_t size);

// Common.
void resize(Node table, uint32_t size);
void refresh(Node table);  // catches up with node relocation
Node copy(Node table, Node new_block);
void clear(Node table);
uint32_t round_pow2(uint32_t n);
uint32_t live(Node table);
uint32_t buckets(Node table);
inline void no_op(Node) {}

struct Info {
  uint32_t live, occupied, buckets, upper, kind, stamp;
};
Info info(Node table);

// Buffer helpers: byte series of `size` bytes, full length.
Node make_zeroed_buffer(uint32_t size);
Node make_filled_buffer(uint32_t size, uint8_t byte);
void fill_buffer(Node n, uint8_t byte);
void* malloc_filled(uint32_t size, uint8_t byte);  // tracked C heap

// Collector hooks. sweep runs only during a collection, after marking.
void mark(Node* slot);
void sweep(Node table);

// A key/value normaliser for new map! keys entered by index_block (step 2);
// the default turns any-word keys into set-words. The key cell given is stable.
using KeyNormalizer = void (*)(Cell* key);
void set_key_normalizer(KeyNormalizer fn);

// Key equality of value tables (kinds 0-1): whether `stored`, a cell of the
// table's block, equals `value` under a comparison code (registry.h
// CompareOp). The datatypes install their compare action here at start-up;
// until then only identical cells are equal. The function must not let a
// collection run: probes hold buffer addresses across the call.
using EqualFn = bool (*)(const Cell* stored, const Cell* value, int32_t op);
void set_equality(EqualFn fn);

}  // namespace hash_table

// Keeps a table held only in C++ alive across allocations, together with all
// its series; `node` follows the table when the collector renumbers it.
class TableRoot {
 public:
  explicit TableRoot(Node table) : root_(Cell{T_MAP, 0, 0, table}) {}
  Node node() const { return root_.cell.w3; }
  operator Node() const { return root_.cell.w3; }
  void set(Node table) { root_.cell.w3 = table; }

 private:
  Root root_;
};

}  // namespace vyn

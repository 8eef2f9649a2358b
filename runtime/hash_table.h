// Hashing (MurmurHash3 x86_32) and the one hash-table engine behind hash!
// (kind 0), map! (1), context symbol tables (2), record tables keyed by a
// series node (3) and the ownership table (4). Tables live in series, so
// the collector sees and moves them like any other data.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"

namespace vyn {

namespace hashing {
constexpr uint32_t SEED = 0x55A60C;
uint32_t murmur3_32(const void* data, uint32_t len, uint32_t seed);
uint32_t bytes(const void* data, uint32_t len);
uint32_t int_(uint32_t v);
uint32_t string(const Cell* s, bool case_sensitive);
uint32_t symbol(const Cell* sym);
uint32_t value(const Cell* v, bool case_sensitive);
bool text_equal(const char* a, const char* b, uint32_t len, bool exact);
bool reference_type(const Cell* v);
}  // namespace hashing

namespace hash_table {

enum Kind : uint32_t { HASH = 0, MAP = 1, SYMBOLS = 2, RECORDS = 3, OWNERSHIP = 4 };

// Makes a table; returns the node of its record. `block` may be null.
Node init(uint32_t size, const Cell* block, Kind kind, uint32_t extra);

// Record tables (kinds 3-4), keyed by a node. put/get return the index
// (in cells) of the record's first value cell inside the table's block, or
// -1; use record_cells() to reach it (the block may move on allocation).
int32_t put(Node table, uint32_t key);
int32_t get(Node table, uint32_t key);
int32_t remove(Node table, uint32_t key);
Cell* record_cells(Node table, int32_t index);

// Symbol tables (kind 2). `ctx` 0: lookup only. Returns the word's index, or
// -1 when added (its index goes to *out) or not found.
int32_t find_or_add_symbol(Node table, uint32_t sym, bool case_insensitive, Node ctx, int32_t* out);
// The global symbol table: interns UTF-8 text; returns the symbol id.
uint32_t intern_text(Node table, const char* text, uint32_t len, bool caseless);
Node block_of(Node table);  // the table's block (word cells, symbol! cells, records)

// Value tables (kinds 0-1).
void put_value(Node table, const Cell* cell_in_block, int32_t* status);
int32_t find_value(Node table, const Cell* value, int32_t start, int32_t skip, int32_t op, bool last,
                   bool reverse);  // cell index or -1
void remove_value(Node table, int32_t cell_index);
void rebuild_index(Node table, uint32_t size);

Node copy(Node table, Node new_block);
void clear(Node table);
uint32_t round_pow2(uint32_t n);
uint32_t live(Node table);
uint32_t buckets(Node table);

// Collector hooks.
void mark(Node* slot);
void sweep(Node table);

}  // namespace hash_table
}  // namespace vyn

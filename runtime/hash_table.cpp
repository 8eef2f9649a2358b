// Placeholder definitions; the module is being written.
#include "runtime/hash_table.h"

#include "datatypes/errors.h"
#include "runtime/system.h"
#include "runtime/collector.h"

using namespace vyn;

uint32_t vyn::hashing::murmur3_32(const void* data, uint32_t len, uint32_t seed) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hashing::bytes(const void* data, uint32_t len) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hashing::int_(uint32_t v) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hashing::string(const Cell* s, bool case_sensitive) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hashing::symbol(const Cell* sym) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hashing::value(const Cell* v, bool case_sensitive) { fire(vyn::err::internal_not_done); }
bool vyn::hashing::text_equal(const char* a, const char* b, uint32_t len, bool exact) { fire(vyn::err::internal_not_done); }
bool vyn::hashing::reference_type(const Cell* v) { fire(vyn::err::internal_not_done); }
Node vyn::hash_table::init(uint32_t size, const Cell* block, Kind kind, uint32_t extra) { fire(vyn::err::internal_not_done); }
int32_t vyn::hash_table::put(Node table, uint32_t key) { fire(vyn::err::internal_not_done); }
int32_t vyn::hash_table::get(Node table, uint32_t key) { fire(vyn::err::internal_not_done); }
int32_t vyn::hash_table::remove(Node table, uint32_t key) { fire(vyn::err::internal_not_done); }
Cell* vyn::hash_table::record_cells(Node table, int32_t index) { fire(vyn::err::internal_not_done); }
int32_t vyn::hash_table::find_or_add_symbol(Node table, uint32_t sym, bool case_insensitive, Node ctx, int32_t* out) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hash_table::intern_text(Node table, const char* text, uint32_t len, bool caseless) { fire(vyn::err::internal_not_done); }
Node vyn::hash_table::block_of(Node table) { fire(vyn::err::internal_not_done); }
void vyn::hash_table::put_value(Node table, const Cell* cell_in_block, int32_t* status) { fire(vyn::err::internal_not_done); }
void vyn::hash_table::remove_value(Node table, int32_t cell_index) { fire(vyn::err::internal_not_done); }
void vyn::hash_table::rebuild_index(Node table, uint32_t size) { fire(vyn::err::internal_not_done); }
Node vyn::hash_table::copy(Node table, Node new_block) { fire(vyn::err::internal_not_done); }
void vyn::hash_table::clear(Node table) {}
uint32_t vyn::hash_table::round_pow2(uint32_t n) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hash_table::live(Node table) { fire(vyn::err::internal_not_done); }
uint32_t vyn::hash_table::buckets(Node table) { fire(vyn::err::internal_not_done); }
void vyn::hash_table::mark(Node* slot) { collector::mark_node(slot); }
void vyn::hash_table::sweep(Node table) {}

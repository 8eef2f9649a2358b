// map!: the dictionary. A map cell holds (word 2) the node of a block of
// key/value pairs and (word 3) the node of a kind-1 hash table over it
// (runtime/hash_table.h); word 1, the head, is 0 except in the copy that
// foreach walks. Keys are words (stored as set-words), texts and binaries
// (stored as private copies) or scalars; they are looked up as the table
// says: any-word keys as set-words, equality by the compare action under
// the code asked for (0, 2 with /case, 9 with /same), never across
// datatypes. A removed entry keeps its key cell and bucket and has its
// value cell emptied (header 0); everything that walks the pairs skips it,
// and putting the key again revives it in its place. A map whose removed
// entries outnumber its live ones is packed when it would otherwise grow,
// which moves its pairs.
//
// Cells passed in must be stable (argument stack, root guards): most
// routines allocate. A Cell* into the map's block is valid until the next
// allocation.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::map {

// The value under `key` as a path reads it (with /case: case_), or null
// when the map has no such key. Allocates nothing, pushes nothing.
Cell* value_of(Cell* m, const Cell* key, bool case_);
// A write of `value` (not unset) under `key` as a set-path does it (no
// /case) that neither raises nor runs a collection: any new key is made
// with collections held off (a text copied, the pairs grown), so that
// nothing the caller holds moves, though it may allocate. 1 when done; 0,
// nothing changed, when write is to do it (a new key of a datatype no key
// may have, which it raises an error for); -1 when write must do it this
// time (a map at its size limit).
int32_t set_in_place(Cell* m, const Cell* key, const Cell* value);

// The datatypes a key may have.
bool key_type_q(uint8_t type);
// Makes a new key fit for storing: any-word becomes set-word (flags
// cleared), a text or binary is replaced by its copy from the head; a datatype
// that cannot be a key raises script invalid-path (the path, or none, and
// the key's datatype).
void normalize_key(Cell* key, const Cell* path);

uint32_t live_count(const Cell* map);

// Turns `cell` into a map over `block` (a block of pairs from head 0,
// copied into the cell first when it is another cell), or over a new empty
// block of `size` cells when `block` is null. Repeated keys merge: the first
// keeps its place, the last value wins.
Cell* make_at(Cell* cell, Cell* block, int32_t size);
// The lexer's loader for #[...]: the block in `cell` becomes the map.
Cell* load_block(Cell* cell);
Cell* push(const Cell* map);
// The live pairs as a new block (pushed), keys as stored.
Cell* pairs(Cell* map);

// Adds or overwrites the pairs of a block (from its head; an odd count
// raises script invalid-arg) or of another map. Answers the map.
Cell* extend(Cell* map, Cell* source, bool case_);

// The foreach step over the copy of a map at the argument-stack cell `map`:
// sets the `n` words of the block `words` to the next key and value (a
// set-word key as a word!), skipping removed entries (the head moves past
// them), none once the map ends. Answers whether a word was set; the caller
// then moves the head past the cells taken.
bool foreach_step(Cell* words, Cell* map, int32_t n);

// unique, union, intersect, exclude and difference (block::SetOp codes) of
// maps, by key: a new map in `out` (stable), each key with the value of the
// first map that has it, keys compared with (/case) or without letter case.
// /skip has no meaning for pairs and is not used. set2 is not read for unique.
Cell* set_operation(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip, int32_t operation);

// Actions (registry.h signatures). make, to, reflect, find and select push
// their result; eval-path answers the value cell in the map (or a pushed none).
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
Cell* reflect(Cell* map, int32_t field);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* clear(Cell* map);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);
Cell* find(Cell* map, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match);
int32_t length_q(Cell* map);
Cell* put(Cell* map, Cell* key, Cell* value, bool case_);
Cell* remove(Cell* map, Cell* part, Cell* key);
Cell* select(Cell* map, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse);

void init();  // registers map!

}  // namespace vyn::map

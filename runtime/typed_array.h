// Typed arrays: growable arrays of fixed-size machine values (bytes, int32
// values, 32-bit references such as nodes) kept in an ordinary series
// buffer, so the collector owns and moves them like any other series and a
// cell or a record holds one by its node.
//
// The buffer's unit is the element size (1 or 4). Positions are 1-based
// for pick, poke and truncate, 0-based for insertion, and byte offsets for
// find and remove-at.
//
// Invariants for callers:
// - Any append or insert may run a collection, which moves the buffer and
//   may renumber the node: keep the node in a NodeRoot (or a rooted cell)
//   across them, and re-read element addresses afterwards.
// - pick and poke do not check their position: callers stay within the
//   length. truncate never lengthens the array.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::typed_array {

// A new array with room for `count` elements of `unit` bytes, holding none.
Node make(uint32_t count, uint32_t unit);
uint32_t length(Node a);
void clear(Node a);
// Keeps the elements before `position` (1-based); position 1 empties.
void truncate(Node a, int32_t position);
Node copy(Node a);
uint32_t flags(Node a);

void append_byte(Node a, uint8_t byte);
// The bytes may not lie in a series buffer (the append may move it).
void append_bytes(Node a, const uint8_t* bytes, uint32_t count);
void append_int(Node a, int32_t value);
void append_ptr(Node a, uint32_t value);

uint8_t pick_byte(Node a, int32_t position);
int32_t pick_int(Node a, int32_t position);
uint32_t pick_ptr(Node a, int32_t position);
void poke_int(Node a, int32_t position, int32_t value);
// Moves the elements from `index` (0-based) one place up and stores the
// value there; an index past the length appends.
void insert_int(Node a, int32_t value, int32_t index);

// Byte offset of the first element equal to the value, or -1.
int32_t find_int(Node a, int32_t value);
int32_t find_ptr(Node a, uint32_t value);
// Removes the first element equal to the value: its former byte offset,
// or -1 when absent.
int32_t remove_ptr(Node a, uint32_t value);
// Closes the gap of `count` bytes at `offset` (both clamped to the array).
void remove_at(Node a, int32_t offset, int32_t count);

}  // namespace vyn::typed_array

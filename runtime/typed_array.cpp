/*
 * Treats a series buffer, reached by its node, as an array of fixed-size elements. Each call looks
 * the buffer up afresh, so no address is kept from one call to the next. Reads and pokes go
 * through element, which turns a 1-based position into an address. Searches and removals use byte
 * offsets, so the answer of find_word can go straight to remove_at.
 */
#include "runtime/typed_array.h"

#include <cstring>

#include "runtime/memory.h"

namespace vyn::typed_array {

namespace {

inline SeriesBuffer* buf(Node a) { return memory::buffer(a); }

inline uint8_t* element(Node a, int32_t position) {
  SeriesBuffer* b = buf(a);
  return b->data() + static_cast<size_t>(position - 1) * b->unit();
}

// Steps in 4-byte words, so the array must have unit 4; a match at index 2 answers offset 8.
int32_t find_word(Node a, uint32_t value) {
  SeriesBuffer* b = buf(a);
  uint32_t n = b->length();
  const uint8_t* p = b->data();
  for (uint32_t i = 0; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, p + static_cast<size_t>(i) * 4, 4);
    if (v == value) return static_cast<int32_t>(i * 4);
  }
  return -1;
}

void append_word(Node a, uint32_t value) {
  uint8_t* p = memory::alloc_tail_bytes(a, 4);
  std::memcpy(p, &value, 4);
}

}  // namespace

Node make(uint32_t count, uint32_t unit) { return memory::make_series(count, unit); }

uint32_t length(Node a) { return buf(a)->length(); }

void clear(Node a) { buf(a)->set_length(0); }

void truncate(Node a, int32_t position) {
  SeriesBuffer* b = buf(a);
  // Zero and negative positions count as 1 and empty the array; position 3 of 5 elements keeps 2.
  if (position < 1) position = 1;
  if (static_cast<uint32_t>(position - 1) < b->length()) b->set_length(static_cast<uint32_t>(position - 1));
}

Node copy(Node a) { return memory::copy_series(a); }

uint32_t flags(Node a) { return buf(a)->flags; }

void append_byte(Node a, uint8_t byte) { *memory::alloc_tail_bytes(a, 1) = byte; }

void append_bytes(Node a, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  std::memcpy(memory::alloc_tail_bytes(a, count), bytes, count);
}

void append_int(Node a, int32_t value) { append_word(a, static_cast<uint32_t>(value)); }
void append_ptr(Node a, uint32_t value) { append_word(a, value); }

uint8_t pick_byte(Node a, int32_t position) { return *element(a, position); }

int32_t pick_int(Node a, int32_t position) {
  int32_t v;
  std::memcpy(&v, element(a, position), 4);
  return v;
}

uint32_t pick_ptr(Node a, int32_t position) {
  uint32_t v;
  std::memcpy(&v, element(a, position), 4);
  return v;
}

void poke_int(Node a, int32_t position, int32_t value) { std::memcpy(element(a, position), &value, 4); }

void insert_int(Node a, int32_t value, int32_t index) {
  // Taken before the tail grows, because the old length decides how much shifts: inserting at
  // index 1 of 3 moves 2 elements.
  uint32_t n = buf(a)->length();
  uint32_t at = index < 0 ? 0 : (static_cast<uint32_t>(index) > n ? n : static_cast<uint32_t>(index));
  // The tail allocation doubles the buffer when it is full.
  memory::alloc_tail_bytes(a, 4);
  // Looked up after the allocation, which may have moved the buffer.
  uint8_t* p = buf(a)->data() + static_cast<size_t>(at) * 4;
  std::memmove(p + 4, p, static_cast<size_t>(n - at) * 4);
  std::memcpy(p, &value, 4);
}

int32_t find_int(Node a, int32_t value) { return find_word(a, static_cast<uint32_t>(value)); }
int32_t find_ptr(Node a, uint32_t value) { return find_word(a, value); }

int32_t remove_ptr(Node a, uint32_t value) {
  int32_t offset = find_word(a, value);
  if (offset >= 0) remove_at(a, offset, 4);
  return offset;
}

void remove_at(Node a, int32_t offset, int32_t count) {
  SeriesBuffer* b = buf(a);
  int64_t used = b->used;
  if (offset < 0 || count <= 0 || offset >= used) return;
  // Summed in 64 bits so that a large count cannot overflow; with 12 bytes used, offset 8 and
  // count 100 remove 4.
  if (offset + static_cast<int64_t>(count) > used) count = static_cast<int32_t>(used - offset);
  uint8_t* p = b->data() + offset;
  std::memmove(p, p + count, static_cast<size_t>(used - offset - count));
  b->used -= static_cast<uint32_t>(count);
}

}  // namespace vyn::typed_array

#include "datatypes/tuple.h"

#include <cstdio>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/memory.h"

namespace vyn::tuple {

void set_byte(Cell* c, int32_t i, uint8_t b) {
  uint32_t* w = i < 4 ? &c->w1 : i < 8 ? &c->w2 : &c->w3;
  uint32_t shift = 8u * static_cast<uint32_t>(i & 3);
  *w = (*w & ~(0xFFu << shift)) | (static_cast<uint32_t>(b) << shift);
}

Cell* make_at_words(Cell* c, int32_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
  if (length < 3) length = 3;
  if (length > MAX_LENGTH) length = MAX_LENGTH;
  uint32_t flags = c->header & ~(HDR_TYPE_MASK | LENGTH_MASK);
  *c = Cell{flags | T_TUPLE | (static_cast<uint32_t>(length) << LENGTH_SHIFT), w1, w2, w3};
  return c;
}

Cell* make_at(Cell* c, const uint8_t* bytes, int32_t count) {
  if (count < 0) count = 0;
  if (count > MAX_LENGTH) count = MAX_LENGTH;
  make_at_words(c, count, 0, 0, 0);
  for (int32_t i = 0; i < count; i++) set_byte(c, i, bytes[i]);
  return c;
}

Cell* push(int32_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
  Cell* c = stack::push_cell();
  c->header = T_TUPLE;
  return make_at_words(c, length, w1, w2, w3);
}

Cell* make_in(Cell* block, const uint8_t* bytes, int32_t count) {
  Cell* c = memory::alloc_tail_cell(block->node());
  c->header = T_TUPLE;
  return make_at(c, bytes, count);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  char text[4 * MAX_LENGTH + 1];
  int n = 0;
  int32_t len = length(value);
  for (int32_t i = 0; i < len; i++)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), i ? ".%u" : "%u",
                       static_cast<unsigned>(byte_at(value, i)));
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  return part - n;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form(value, buffer, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_TUPLE)) return -2;
  int32_t n = length(a) > length(b) ? length(a) : length(b);
  for (int32_t i = 0; i < n; i++) {
    // Bytes past a tuple's length count as 0 even if a foreign cell left
    // something there.
    int32_t x = i < length(a) ? byte_at(a, i) : 0;
    int32_t y = i < length(b) ? byte_at(b, i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool zero_q(const Cell* c) {
  for (int32_t i = 0; i < length(c); i++)
    if (byte_at(c, i)) return false;
  return true;
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_TUPLE, 0, "tuple!", s);
}

}  // namespace vyn::tuple

/*
 * Builds, prints and compares handle! cells. Each constructor ends in make_at, and only make_fd
 * passes it a slot, so the handles of the others own no resource the collector could release. init
 * must run before make_fd, because fd_type stays 0 until the external type is registered.
 */
#include "datatypes/handle.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "datatypes/string.h"
#include "runtime/externals.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"

namespace vyn::handle {

uint32_t fd_type = 0;

namespace {

const char* const k_class_names[CLASS_COUNT] = {"null", "fd", "monitor", "window", "font", "rich-text"};

void close_fd(uintptr_t h) { ::close(static_cast<int>(h)); }

// Appends the whole text even when the budget is smaller, so the remainder returned can be
// negative.
int32_t put(Cell* buffer, const char* text, int32_t part) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  return part - n;
}

}  // namespace

Cell* make_at(Cell* c, uint32_t value, uint32_t cls, int32_t slot) {
  *c = Cell{T_HANDLE, cls, value, static_cast<uint32_t>(slot)};
  return c;
}

Cell* push(uint32_t value, uint32_t cls) { return make_at(stack::push_cell(), value, cls); }

Cell* push_null() { return push(0, CLASS_NULL); }

Cell* box(uint32_t value, uint32_t cls) { return make_at(stack::arguments, value, cls); }

Cell* make_in(Cell* block, uint32_t value, uint32_t cls) {
  return make_at(memory::alloc_tail_cell(block->node()), value, cls);
}

Cell* make_fd(Cell* c, int fd) {
  int32_t slot = externals::add(static_cast<uintptr_t>(fd), fd_type);
  return make_at(c, static_cast<uint32_t>(fd), CLASS_FD, slot);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  char text[16];
  // Eight digits, the h and the terminator take 10 of the 16 bytes; the value 255 prints as
  // 000000FFh.
  std::snprintf(text, sizeof text, "%08Xh", value->w2);
  return put(buffer, text, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // Without /all neither the value nor the class shows. With it, descriptor 5 prints as #[handle!
  // 00000005h fd], while class null prints no name.
  if (!all) return put(buffer, "handle!", part);
  part = put(buffer, "#[handle! ", part);
  part = form(value, buffer, arg, part);
  uint32_t cls = class_of(value);
  // A class past the table prints no name rather than reading beyond it.
  if (cls > CLASS_NULL && cls < CLASS_COUNT) {
    part = put(buffer, " ", part);
    part = put(buffer, k_class_names[cls], part);
  }
  return put(buffer, "]", part);
}

// The class does not take part: handles are equal when their values are.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_HANDLE)) return 1;
  // The values are ordered as signed numbers, so FFFFFFFFh counts as -1 and comes before 0.
  int32_t x = value_of(a), y = value_of(b);
  return x == y ? 0 : (x < y ? -1 : 1);
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_HANDLE, T_INTEGER, "handle!", s);
  fd_type = externals::register_type("fd", close_fd);
}

}  // namespace vyn::handle

#include "datatypes/binary.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::binary {

using memory::buffer;

Cell* make_at(Cell* c, uint32_t capacity) {
  // A collection during the allocation must see a harmless cell.
  uint32_t flags = c->header & ~HDR_TYPE_MASK;
  c->header = flags | T_UNSET;
  Node n = memory::make_bytes(capacity);
  *c = Cell{flags | T_BINARY, 0, n, 0};
  return c;
}

Cell* make_in(Cell* block, uint32_t capacity) {
  Cell* c = memory::alloc_tail_cell(block->node());
  return make_at(c, capacity);  // the new tail cell is unset! until the series exists
}

Cell* load_raw(const uint8_t* bytes, int32_t n, Cell* block) {
  if (!bytes || n < 0) n = 0;
  // The source may lie in a series buffer that the allocations below move.
  std::vector<uint8_t> copy(bytes, bytes + n);
  NodeRoot node(memory::make_bytes(static_cast<uint32_t>(n)));
  SeriesBuffer* b = buffer(node);
  if (n) std::memcpy(b->data(), copy.data(), static_cast<size_t>(n));
  b->used = static_cast<uint32_t>(n);
  Cell* c = block ? memory::alloc_tail_cell(block->node()) : stack::push_cell();
  *c = Cell{T_BINARY, 0, node.node, 0};
  return c;
}

Cell* push(const Cell* bin) { return stack::push(bin); }

namespace {
int32_t clamped_head(Cell* bin) {
  SeriesBuffer* b = buffer(bin->node());
  int32_t len = static_cast<int32_t>(b->used);
  int32_t h = bin->head();
  if (h > len) {
    bin->set_head(len);
    return len;
  }
  return h < 0 ? 0 : h;
}

inline int32_t budget_minus(int32_t part, int64_t n) {
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}
}  // namespace

int32_t rs_length(Cell* bin) {
  int32_t h = clamped_head(bin);
  return static_cast<int32_t>(buffer(bin->node())->used) - h;
}

uint8_t* rs_head(Cell* bin) { return buffer(bin->node())->data() + clamped_head(bin); }

uint8_t* rs_tail(Cell* bin) { return buffer(bin->node())->tail(); }

bool rs_tail_q(Cell* bin) { return rs_length(bin) == 0; }

int32_t get_byte(const Cell* bin, int32_t offset) { return buffer(bin->node())->data()[offset]; }

void value_to_byte(uint8_t* dst, const Cell* value) {
  if (!value->is(T_INTEGER) && !value->is(T_CHAR)) fire(err::script_invalid_arg, value);
  *dst = static_cast<uint8_t>(value->w2);
}

int32_t serialize(Cell* value, Cell* buf, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  bool mold, int32_t indent) {
  // The digits are gathered first: appending to the buffer may move the
  // binary's own bytes (the collector runs on allocation).
  int32_t len = rs_length(value);
  std::vector<uint8_t> bytes(rs_head(value), rs_head(value) + len);
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  const std::string inner = "\n" + std::string(4 * static_cast<size_t>(std::max(indent + 1, 0)), ' ');
  const std::string outer = "\n" + std::string(4 * static_cast<size_t>(std::max(indent, 0)), ' ');
  bool lines = len > 30 && !flat;
  bool cut = false;
  if (!only) {
    text += "#{";
    part = budget_minus(part, 2);
  }
  if (lines) {
    text += inner;
    part = budget_minus(part, static_cast<int64_t>(inner.size()));
  }
  for (int32_t i = 0; i < len; i++) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    part = budget_minus(part, 2);
    if (!flat && (i + 1) % 32 == 0) {
      text += inner;
      part = budget_minus(part, static_cast<int64_t>(inner.size()));
    }
    if (arg && part <= 0) {
      cut = true;
      break;
    }
  }
  if (!cut) {
    if (lines && len % 32 != 0) {
      text += outer;
      part = budget_minus(part, static_cast<int64_t>(outer.size()));
    }
    if (!only) {
      text += '}';
      part = budget_minus(part, 1);
    }
  }
  string::append_bytes(buf, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return serialize(value, buffer, false, false, false, arg, part, false, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return serialize(value, buffer, only, all, flat, arg, part, true, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_BINARY)) return -2;
  if (op == C_SAME)
    return (a->node() == b->node() && a->head() == b->head()) ? 0 : 1;
  int32_t la = rs_length(a), lb = rs_length(b);
  const uint8_t* pa = rs_head(a);
  const uint8_t* pb = rs_head(b);
  int32_t n = std::min(la, lb);
  int r = n ? std::memcmp(pa, pb, static_cast<size_t>(n)) : 0;
  if (r) return r < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

void init() {
  // The series navigation and search slots are string!'s and series!'s
  // (string! is registered before); the byte-specific conversions and
  // modifiers stay empty until they exist.
  ActionSlots s;
  for (Action a : {A_MAKE, A_RANDOM, A_REFLECT, A_EVAL_PATH, A_AT, A_BACK, A_CLEAR, A_COPY, A_FIND,
                   A_HEAD, A_HEAD_Q, A_INDEX_Q, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE,
                   A_REVERSE, A_SELECT, A_SORT, A_SKIP, A_SWAP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY})
    s.inherit(a);
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_BINARY, T_STRING, "binary!", s);
}

}  // namespace vyn::binary

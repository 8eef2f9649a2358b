#include "datatypes/hash.h"

#include "datatypes/block.h"
#include "datatypes/block_search.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"

namespace vyn::hash {

namespace {

inline int32_t length_from_head(const Cell* c) {
  int32_t n = static_cast<int32_t>(memory::buffer(c->node())->length()) - (c->head() < 0 ? 0 : c->head());
  return n < 0 ? 0 : n;
}

}  // namespace

bool keys_equal(const Cell* stored, const Cell* value, int32_t op) {
  // Copies: the compare slots take cells they may treat as their own.
  Cell a = *stored, b = *value;
  uint8_t t = a.type();
  // The same payload is the same value under every code (a float excepted:
  // NaN is not equal to itself). This answers most hits without a call.
  if (t == b.type() && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3 && t != T_FLOAT && t != T_PERCENT)
    return true;
  if (t == T_LOGIC && b.type() == T_LOGIC) return (a.w1 != 0) == (b.w1 != 0);
  // Integers are the common key: two of them are equal under every code
  // exactly when their values are, which spares the call on every collision.
  if (t == T_INTEGER && b.type() == T_INTEGER) return a.w2 == b.w2;
  auto fn = reinterpret_cast<CompareFn>(datatype::slot(a.type(), A_COMPARE));
  if (!fn) return a.type() == b.type() && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
  // Texts of one datatype, the other common key, under the codes that test
  // plain equality: the text equality the string slot would reach, which
  // allocates nothing.
  if (fn == &string::compare && t == b.type() && t != T_SYMBOL &&
      (op == C_EQUAL || op == C_FIND || op == C_STRICT_EQUAL))
    return string::equal_texts(&a, &b, op == C_STRICT_EQUAL);
  // A probe holds buffer addresses while it asks for equality: no collection
  // may move them meanwhile, whatever the compare slot allocates.
  CollectorPause pause;
  return fn(&a, &b, op) == 0;
}

namespace {

// A fresh index over the block in `c`, with buckets for at least `room` cells.
Cell* index_with_room(Cell* c, uint32_t room) {
  uint32_t n = static_cast<uint32_t>(length_from_head(c));
  Node t = hash_table::init(n > room ? n : room, c, hash_table::HASH, 0);
  c->set_type(T_HASH);
  c->w3 = t;
  return c;
}

}  // namespace

Cell* index_block(Cell* c) { return index_with_room(c, 0); }

Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types) {
  Root src(*value);
  block::copy(src, target, part, deep, types);
  target->w3 = 0;
  target->set_type(T_BLOCK);
  // A whole copy from the head takes a copy of the index; anything else
  // (a part, nested copies, a later position) is indexed afresh.
  bool whole = !part && !deep && !types && src->head() <= 0 && src->w3 &&
               memory::buffer(target->node())->length() == memory::buffer(src->node())->length();
  if (whole) {
    Node t = hash_table::copy(src->w3, target->node());
    target->set_type(T_HASH);
    target->w3 = t;
    return target;
  }
  return index_block(target);
}

Cell* to(Cell* proto, Cell* given, int32_t type) {
  if (given->is(T_HASH)) {
    Root src(*given);
    Cell* out = stack::push_cell();
    return copy(src, out, nullptr, false, nullptr);
  }
  return index_block(block::to(proto, given, T_BLOCK));
}

// A count reserves room, in the index as in the block, so that appending
// that many cells never rebuilds the index; a block is copied, a hash!
// copied with its index; any other argument converts as `to` does.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  switch (given->type()) {
    case T_INTEGER: case T_FLOAT: {
      Cell* c = block::make(proto, given, T_BLOCK);
      return index_with_room(c, memory::buffer(c->node())->capacity());
    }
    case T_BLOCK:
      return index_block(block::make(proto, given, T_BLOCK));
    default:
      return to(proto, given, type);
  }
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  static const char prefix[] = "make hash! ";
  // /only asks for the cells alone, as block!'s mold gives them.
  if (!only) {
    string::append_cstring(buffer, prefix);
    part -= static_cast<int32_t>(sizeof prefix - 1);
  }
  return block::mold(value, buffer, only, all, flat, arg, part, indent);
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable) {
  Cell* r = block::sort(series, case_, skip, compare, part, all, reverse, stable);
  // Left by break, continue or throw: the cells were not moved.
  if (!r) return r;
  if (series->w3) hash_table::rebuild_index(series->w3, memory::buffer(series->node())->length());
  return series;
}

void init() {
  hash_table::set_equality(keys_equal);
  ActionSlots a;
  a.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_SORT, static_cast<SortFn>(sort))
      .inherit_all();
  // Shuffling would leave the index behind the cells.
  a.slots[A_RANDOM - 1] = nullptr;
  datatype::register_type(T_HASH, T_BLOCK, "hash!", a);
}

}  // namespace vyn::hash

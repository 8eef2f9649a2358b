#include "datatypes/bitset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block_search.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace vyn::bitset {

namespace {

// Internal codes of the bitwise actions, beside block::SetOp.
constexpr int32_t OP_OR = 5, OP_AND = 6, OP_XOR = 7;

inline SeriesBuffer* buf(const Cell* bits) { return memory::buffer(bits->node()); }
inline int64_t nbits_of(const SeriesBuffer* b) { return static_cast<int64_t>(b->used) * 8; }
inline uint8_t fill_of(bool complemented) { return complemented ? 0xFF : 0x00; }

[[noreturn]] void fire_out_of_range(const Cell* given) {
  Root s(*given);
  fire(err::script_out_of_range, s);
}

// The error for a member description the caller cannot use, chosen by its kind.
[[noreturn]] void fire_unusable(const Cell* given, int32_t kind) {
  Root s(*given), dt;
  make_datatype(dt, T_BITSET);
  switch (kind) {
    case KIND_MAKE: fire(err::script_bad_make_arg, dt, s);
    case KIND_TO: fire(err::script_bad_to_arg, dt, s);
    default: fire(err::script_invalid_arg, s);
  }
}

[[noreturn]] void fire_invalid_type(uint8_t type) {
  Root dt;
  make_datatype(dt, type);
  fire(err::script_invalid_type, dt);
}

// Tells the owner of a bitset held by an object (before: the action word;
// after: its past form). True when there is an owner to tell again.
bool report(const Cell* bits, const Cell& word, const Cell* value, int32_t index) {
  if (!(buf(bits)->flags & SB_OWNED)) return false;
  return ownership::check(bits, word.w2, value, index, 0);
}

// Makes bit n addressable: the buffer grows (new bytes take the fill) and
// the tail moves just past byte n div 8. `member description` is what the error names
// when n lies past the cap.
SeriesBuffer* expand(Cell* bits, int64_t n, const Cell* given) {
  if (n < 0 || n >= MAX_BITS) fire_out_of_range(given);
  SeriesBuffer* b = buf(bits);
  uint32_t need = static_cast<uint32_t>(n >> 3) + 1;
  if (need <= b->used) return b;
  uint8_t fill = fill_of(complemented_q(b));
  if (need > b->size) {
    // Doubling keeps a bitset filled number by number linear.
    size_t size = std::max<size_t>(need, std::min<size_t>(2 * size_t{b->size}, MAX_BITS / 8));
    b = memory::expand_series_filled(bits->node(), size, fill);
  }
  std::memset(b->data() + b->used, fill, need - b->used);
  b->used = need;
  return b;
}

inline void write_bit(uint8_t* bytes, int64_t n, bool on) {
  uint8_t mask = static_cast<uint8_t>(0x80u >> (n & 7));
  if (on) bytes[n >> 3] |= mask;
  else bytes[n >> 3] &= static_cast<uint8_t>(~mask);
}

// Bits low..high (within the stored bits) set or cleared, whole bytes at a time.
void write_range(uint8_t* bytes, int64_t low, int64_t high, bool on) {
  while (low <= high && (low & 7)) write_bit(bytes, low++, on);
  while (low + 7 <= high) {
    bytes[low >> 3] = on ? 0xFF : 0x00;
    low += 8;
  }
  while (low <= high) write_bit(bytes, low++, on);
}

bool is_range_dash(const Cell* c) {
  return c->is(T_WORD) && symbol::text(symbol::resolve(c->w2)) == "-";
}

// A single number of a member description: char!, integer!, or float! truncated toward zero.
int64_t number_of(const Cell* v) {
  if (!v->is(T_FLOAT)) return v->i2();
  double d = std::trunc(v->f());
  if (std::isnan(d)) fire_out_of_range(v);
  // Beyond any bitset either way; clamping keeps the arithmetic in range.
  if (d >= 9.0e15) return static_cast<int64_t>(9.0e15);
  if (d <= -9.0e15) return static_cast<int64_t>(-9.0e15);
  return static_cast<int64_t>(d);
}

// One number or the range low..high, given by the cells first and last
// (the same cell for one number), which errors name. Answers as process does.
int64_t process_range(Cell* bits, int64_t low, int64_t high, int32_t op, const Cell* first, const Cell* last) {
  if (op != OP_TEST && low < 0) fire_out_of_range(first);
  switch (op) {
    case OP_SIZE:
      if (high >= MAX_BITS) fire_out_of_range(last);
      return high;
    case OP_TEST: {
      SeriesBuffer* b = buf(bits);
      bool flag = complemented_q(b);
      int64_t nbits = nbits_of(b);
      // Numbers outside the stored bits answer the flag, all alike.
      if ((low < 0 || high >= nbits) && !flag) return 0;
      const uint8_t* bytes = b->data();
      for (int64_t n = std::max<int64_t>(low, 0), end = std::min(high, nbits - 1); n <= end; n++)
        if (!member_q(bytes, nbits, flag, n)) return 0;
      return 1;
    }
    default: {
      bool on = op == OP_SET;
      SeriesBuffer* b = buf(bits);
      // Past the stored bits a number already has the flag's answer: the
      // bitset grows only where the answer must change.
      int64_t end = high;
      if (complemented_q(b) == on) end = std::min(high, nbits_of(b) - 1);
      else b = expand(bits, high, last);
      if (low <= end) write_range(b->data(), low, end, on);
      return high;
    }
  }
}

// The code points of a string from its head.
int64_t process_string(Cell* str, Cell* bits, int32_t op) {
  SeriesBuffer* s = memory::buffer(str->node());
  uint32_t unit = string::unit_of(s);
  int32_t len = static_cast<int32_t>(s->length());
  int32_t head = std::clamp(str->head(), 0, len);
  int64_t high = -1;
  for (int32_t i = head; i < len; i++)
    high = std::max<int64_t>(high, string::get_char(s->data() + static_cast<size_t>(i) * unit, unit));
  if (op == OP_SIZE && high >= MAX_BITS) fire_out_of_range(str);
  if (op == OP_SIZE || high < 0) return op == OP_TEST ? 1 : high;
  SeriesBuffer* b = buf(bits);
  bool on = op == OP_SET;
  if (op != OP_TEST && complemented_q(b) != on) b = expand(bits, high, str);
  // Nothing below allocates: both buffers are read in place.
  s = memory::buffer(str->node());
  uint8_t* bytes = b->data();
  int64_t nbits = nbits_of(b);
  bool flag = complemented_q(b);
  for (int32_t i = head; i < len; i++) {
    int32_t cp = string::get_char(s->data() + static_cast<size_t>(i) * unit, unit);
    if (op == OP_TEST) {
      if (!member_q(bytes, nbits, flag, cp)) return 0;
    } else if (cp >= 0 && cp < nbits) {
      write_bit(bytes, cp, on);
    }
  }
  return op == OP_TEST ? 1 : high;
}

int64_t process_value(Cell* given, Cell* bits, int32_t op, int32_t kind);

struct CycleGuard {
  ~CycleGuard() { cycle_stack::leave(); }
};

// Each value of the block from its head; `a - b` is a range. A block
// nested in itself is refused; nesting deeper than the cycle stack is
// internal too-deep.
int64_t process_block(Cell* block, Cell* bits, int32_t op, int32_t kind) {
  if (cycle_stack::holds(block->node())) fire(err::internal_no_cycle);
  cycle_stack::enter(block->node());
  CycleGuard guard;
  int64_t high = -1;
  Root item, second;
  for (int32_t i = std::max(block->head(), 0);; i++) {
    SeriesBuffer* b = memory::buffer(block->node());
    int32_t len = static_cast<int32_t>(b->length());
    if (i >= len) break;
    *item.get() = b->cells()[i];
    uint8_t t = item->type();
    if ((t == T_CHAR || t == T_INTEGER) && i + 1 < len && is_range_dash(b->cells() + i + 1)) {
      if (i + 2 >= len) fire(err::script_past_end);
      *second.get() = b->cells()[i + 2];
      if (second->type() != t) fire(err::script_invalid_arg, second);
      int64_t low = item->i2(), top = second->i2();
      if (low > top) fire(err::script_past_end);
      int64_t r = process_range(bits, low, top, op, item, second);
      if (op == OP_TEST) {
        if (!r) return 0;
      } else {
        high = std::max(high, r);
      }
      i += 2;
      continue;
    }
    if (t == T_BINARY) fire(err::internal_not_done);
    int64_t r = process_value(item, bits, op, kind);
    if (op == OP_TEST) {
      if (!r) return 0;
    } else {
      high = std::max(high, r);
    }
  }
  return op == OP_TEST ? 1 : high;
}

int64_t process_value(Cell* given, Cell* bits, int32_t op, int32_t kind) {
  switch (given->type()) {
    case T_CHAR: case T_INTEGER: case T_FLOAT: {
      int64_t n = number_of(given);
      return process_range(bits, n, n, op, given, given);
    }
    case T_STRING:
      return process_string(given, bits, op);
    case T_BLOCK:
      return process_block(given, bits, op, kind);
    case T_BINARY:
      fire(err::internal_not_done);
    default:
      fire_unusable(given, kind);
  }
}

// The bytes a bitset needs for a member description: the highest number's byte, at least one.
uint32_t bytes_needed(Cell* given, int32_t kind) {
  int64_t high = process_value(given, nullptr, OP_SIZE, kind);
  return high < 0 ? 1 : static_cast<uint32_t>((high + 8) / 8);
}

// A new bitset holding a copy of `from`'s bytes and flag, pushed.
Cell* push_copy(Cell* from) {
  Root src(*from);
  SeriesBuffer* s = buf(src);
  Cell* out = make_at(stack::push_cell(), s->used, complemented_q(s));
  s = buf(src);
  std::memcpy(buf(out)->data(), s->data(), s->used);
  return out;
}

// make and to: kind tells them apart.
Cell* make_core(Cell* given_in, int32_t kind) {
  Root given(*given_in);
  bool invert = false;
  if (given->is(T_BLOCK)) {
    SeriesBuffer* b = memory::buffer(given->node());
    int32_t h = std::max(given->head(), 0);
    const Cell* first = h < static_cast<int32_t>(b->length()) ? b->cells() + h : nullptr;
    if (first && first->is(T_WORD) && symbol::resolve(first->w2) == symbol::resolve(sym::not_)) {
      invert = true;
      given->set_head(h + 1);
      if (h + 1 < static_cast<int32_t>(b->length()) && b->cells()[h + 1].is(T_BINARY))
        *given.get() = b->cells()[h + 1];
    }
  }
  switch (given->type()) {
    case T_BITSET:
      return push_copy(given);
    case T_INTEGER: case T_FLOAT: {
      if (kind == KIND_TO) fire_unusable(given, kind);
      int64_t size = number_of(given);
      if (size < 0 || size > MAX_BITS) fire_out_of_range(given);
      return make_at(stack::push_cell(), static_cast<uint32_t>((size + 7) / 8), false);
    }
    case T_BINARY: {
      SeriesBuffer* s = memory::buffer(given->node());
      int32_t h = std::clamp(given->head(), 0, static_cast<int32_t>(s->used));
      uint32_t n = s->used - static_cast<uint32_t>(h);
      if (static_cast<int64_t>(n) * 8 > MAX_BITS) fire_out_of_range(given);
      Cell* out = make_at(stack::push_cell(), n, invert);
      s = memory::buffer(given->node());
      uint8_t* d = buf(out)->data();
      for (uint32_t i = 0; i < n; i++) d[i] = invert ? static_cast<uint8_t>(~s->data()[h + i]) : s->data()[h + i];
      return out;
    }
    default: {
      uint32_t size = bytes_needed(given, kind);
      Cell* out = make_at(stack::push_cell(), size, invert);
      process_value(given, out, invert ? OP_CLEAR : OP_SET, kind);
      return out;
    }
  }
}

// The text shared by form and mold: make bitset! [not #{...}] for a
// complemented bitset, so that make reads it back to the same set.
int32_t mold_body(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  bool limited = arg != nullptr;
  SeriesBuffer* b = buf(value);
  bool invert = complemented_q(b);
  std::string text = invert ? "make bitset! [not #{" : "make bitset! #{";
  int32_t budget = part - static_cast<int32_t>(text.size());
  const uint8_t* bytes = b->data();
  for (uint32_t i = 0; i < b->used && !(limited && budget <= 0); i++) {
    char hex[3];
    string::byte_to_hex(invert ? static_cast<uint8_t>(~bytes[i]) : bytes[i], hex);
    text += hex;
    budget -= 2;
  }
  if (!(limited && budget <= 0)) {
    text += invert ? "}]" : "}";
    budget -= invert ? 2 : 1;
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  return budget;
}

// A member description given to pick, poke, find, append and remove.
inline void check_members(const Cell* given) {
  if (given->is(T_BINARY)) fire(err::internal_not_done);
}

// Adds the numbers of a member description; the stored length then covers every number
// named, as make's would (past the bits of a complemented bitset that
// changes no member).
void add_members(Cell* bits, Cell* given) {
  int64_t high = process_value(given, bits, OP_SET, KIND_OTHER);
  if (high >= 0) expand(bits, high, given);
}

}  // namespace

// ---------------------------------------------------------------- verbs

Cell* make_at(Cell* out, uint32_t bytes, bool complemented) {
  make_none(out);  // often a cell just pushed, which the collector reads
  Node n = memory::make_filled_bytes(bytes ? bytes : 1, fill_of(complemented));
  SeriesBuffer* b = memory::buffer(n);
  b->used = bytes;
  if (complemented) b->flags |= SB_COMPLEMENT;
  *out = Cell{T_BITSET, 0, n, 0};
  return out;
}

int64_t process(Cell* given, Cell* bits, int32_t op, int32_t kind) {
  return process_value(given, bits, op, kind);
}

Cell* set_operation(Cell* out, Cell* set1, Cell* set2, int32_t operation) {
  if (operation == block::SET_UNIQUE) return copy_cell(set1, out);
  if (!set2 || !set2->is(T_BITSET)) fire_invalid_type(set2 ? set2->type() : static_cast<uint8_t>(T_NONE));
  if (operation < OP_OR || operation > block::SET_DIFFERENCE) runtime_error(rterr::no_switch);
  SeriesBuffer* a = buf(set1);
  SeriesBuffer* b = buf(set2);
  bool fa = complemented_q(a), fb = complemented_q(b);
  auto combine = [operation](uint8_t x, uint8_t y) -> uint8_t {
    switch (operation) {
      case OP_OR: case block::SET_UNION: return x | y;
      case OP_AND: case block::SET_INTERSECT: return x & y;
      case block::SET_EXCLUDE: return static_cast<uint8_t>(x & ~y);
      default: return x ^ y;  // xor~ and difference
    }
  };
  // Each operand reads as its stored bytes followed by its fill, so the
  // result holds exactly the members the operation names, and the flag of
  // the result is the operation applied to the two flags. and~ of two plain
  // bitsets ends at the shorter one, the bytes beyond being clear.
  uint32_t la = a->used, lb = b->used;
  uint32_t len = (operation == OP_AND && !fa && !fb) ? std::min(la, lb) : std::max(la, lb);
  bool flag = combine(fill_of(fa), fill_of(fb)) != 0;
  Cell result;
  make_at(&result, len, flag);
  a = buf(set1);
  b = buf(set2);
  uint8_t* d = buf(&result)->data();
  for (uint32_t i = 0; i < len; i++) {
    uint8_t x = i < la ? a->data()[i] : fill_of(fa);
    uint8_t y = i < lb ? b->data()[i] : fill_of(fb);
    d[i] = combine(x, y);
  }
  *out = result;
  return out;
}

// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t) { return make_core(given, KIND_MAKE); }
Cell* to(Cell* proto, Cell* given, int32_t) { return make_core(given, KIND_TO); }

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) { return mold_body(value, buffer, arg, part); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* arg, int32_t part, int32_t) {
  return mold_body(value, buffer, arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_BITSET)) return -2;
  if (op == C_SAME) return a->node() == b->node() ? 0 : 1;
  SeriesBuffer* x = buf(a);
  SeriesBuffer* y = buf(b);
  if (x->used != y->used) return x->used < y->used ? -1 : 1;
  // The flag decides before the bytes, even with no bytes at all: an empty
  // plain bitset holds nothing and an empty complemented one everything.
  bool fx = complemented_q(x), fy = complemented_q(y);
  if (fx != fy) return fx ? 1 : -1;
  for (uint32_t i = x->used; i-- > 0;) {
    uint8_t p = x->data()[i], q = y->data()[i];
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

Cell* complement(Cell* value) {
  Cell* out = push_copy(value);
  SeriesBuffer* b = buf(out);
  b->flags ^= SB_COMPLEMENT;
  for (uint32_t i = 0; i < b->size; i++) b->data()[i] = static_cast<uint8_t>(~b->data()[i]);
  return out;
}

Cell* negate(Cell* value) {
  *value = *complement(value);
  stack::pop(1);
  return value;
}

Cell* pick(Cell* bits, int32_t, Cell* index_cell) {
  check_members(index_cell);
  bool in = process(index_cell, bits, OP_TEST, KIND_OTHER) != 0;
  return make_logic(stack::push_cell(), in);
}

Cell* poke(Cell* bits, int32_t index, Cell* value, Cell* index_cell) {
  check_members(index_cell);
  bool off = value->is(T_NONE) || (value->is(T_LOGIC) && !value->w1) ||
             (value->is(T_INTEGER) && value->i2() == 0) || (value->is(T_FLOAT) && value->f() == 0.0);
  bool owned = report(bits, words::poke, value, index);
  if (off) process(index_cell, bits, OP_CLEAR, KIND_OTHER);
  else add_members(bits, index_cell);
  if (owned) report(bits, words::poked, value, index);
  return value;
}

Cell* find(Cell* bits, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
  check_members(value);
  bool in = process(value, bits, OP_TEST, KIND_OTHER) != 0;
  return in ? make_logic(stack::push_cell(), true) : make_none(stack::push_cell());
}

Cell* append(Cell* bits, Cell* value, int32_t, bool, int32_t, bool) {
  check_members(value);
  bool owned = report(bits, words::insert, value, 0);
  add_members(bits, value);
  if (owned) report(bits, words::inserted, value, 0);
  return bits;
}

Cell* remove(Cell* bits, Cell*, Cell* key) {
  if (!key) fire(err::script_missing_arg);
  check_members(key);
  bool owned = report(bits, words::remove, key, 0);
  process(key, bits, OP_CLEAR, KIND_OTHER);
  if (owned) report(bits, words::removed, key, 0);
  return bits;
}

Cell* clear(Cell* bits) {
  bool owned = report(bits, words::clear, nullptr, 0);
  SeriesBuffer* b = buf(bits);
  b->flags &= ~SB_COMPLEMENT;
  std::memset(b->data(), 0, b->size);
  if (owned) report(bits, words::cleared, nullptr, 0);
  return bits;
}

Cell* copy(Cell* value, Cell*, Cell*, bool, Cell*) { return push_copy(value); }

int32_t length_q(Cell* bits) {
  uint64_t n = static_cast<uint64_t>(buf(bits)->used) * 8;
  return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  if (!element->is(T_INTEGER) && !element->is(T_CHAR)) fire_invalid_type(element->type());
  if (value) return poke(parent, element->i2(), value, element);
  return pick(parent, element->i2(), element);
}

void init() {
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_REFLECT, static_cast<ReflectFn>(series::reflect))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_NEGATE, static_cast<UnaryFn>(negate))
      .set(A_AND_T, static_cast<FrameFn>([] {
        set_operation(stack::arguments, stack::arguments, stack::arguments + 1, OP_AND);
        stack::keep();
      }))
      .set(A_COMPLEMENT, static_cast<UnaryFn>(complement))
      .set(A_OR_T, static_cast<FrameFn>([] {
        set_operation(stack::arguments, stack::arguments, stack::arguments + 1, OP_OR);
        stack::keep();
      }))
      .set(A_XOR_T, static_cast<FrameFn>([] {
        set_operation(stack::arguments, stack::arguments, stack::arguments + 1, OP_XOR);
        stack::keep();
      }))
      .set(A_APPEND, static_cast<InsertFn>(append))
      .set(A_INSERT, static_cast<InsertFn>(append))
      .set(A_CLEAR, static_cast<UnaryFn>(clear))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_FIND, static_cast<FindFn>(find))
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_POKE, static_cast<PokeFn>(poke))
      .set(A_REMOVE, static_cast<RemoveFn>(remove))
      .set(A_MODIFY, static_cast<ModifyFn>(series::modify));
  datatype::register_type(T_BITSET, 0, "bitset!", s);
}

}  // namespace vyn::bitset

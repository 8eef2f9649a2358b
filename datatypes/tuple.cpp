/*
 * Builds, converts, computes on and prints short byte sequences that live wholly inside one cell.
 * The constructors all end in make_at_words, which settles the length and header bits, and make_at
 * then fills in bytes through set_byte. make collects its bytes from a block, binary, issue or
 * loaded text before it writes the target cell, so a refused input leaves that cell alone. do_math
 * works on the first two argument cells of the current frame and leaves its result in the first.
 * init ties these functions to the type's action slots.
 */
#include "datatypes/tuple.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "datatypes/eval_hooks.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace vyn::tuple {

namespace {


// Raises the error with a rooted copy, so its argument does not depend on the caller's cell.
[[noreturn]] void fire_copy(uint16_t code, const Cell* arg) {
  Root a(*arg);
  fire(code, a);
}


// The index arrives as a plain number and has to be wrapped in an integer! cell to serve as the
// error's argument.
[[noreturn]] void fire_out_of_range(int32_t index) {
  Root i;
  make_integer(i, index);
  fire(err::script_out_of_range, i);
}

// Takes 64 bits so that a byte times any 32-bit integer arrives whole: 300 gives 255 and -5 gives
// 0.
uint8_t saturate(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// NaN must be caught first: it would fail both comparisons and reach a cast that is undefined for
// it. Infinities saturate like other large values, and 254.9 is truncated to 254.
uint8_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One byte of integer arithmetic, computed exactly in 64 bits: an overflow
// of 32 bits saturates like any other result out of 0..255.
int64_t byte_op(int64_t b, int64_t n, int32_t op) {
  switch (op) {
    case integer::OP_ADD: return b + n;
    case integer::OP_SUBTRACT: return b - n;
    case integer::OP_MULTIPLY: return b * n;
    // Division truncates toward zero, so 7 / 2 gives 3. A negative divisor gives a quotient of
    // zero or less, which the caller saturates to 0.
    case integer::OP_DIVIDE:
      if (n == 0) fire(err::math_zero_divide);
      return b / n;
    // The remainder takes the sign of b, which is a byte here, so it is not negative even for a
    // negative n: 200 % -7 gives 4.
    case integer::OP_REMAINDER:
      if (n == 0) fire(err::math_zero_divide);
      return b % n;
    case integer::OP_OR: return b | n;
    case integer::OP_AND: return b & n;
    default: return b ^ n;
  }
}

// The value of a hexadecimal digit, or -1 for any other character; from_issue relies on the -1 to
// validate its text.
int32_t hex_digit(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The index picks the word and its low two bits pick the byte in it: i = 6 goes to w2 with a shift
// of 16. The old byte is masked out before the new one is merged in. i must be 0..11, as it is not
// checked.
void set_byte(Cell* c, int32_t i, uint8_t b) {
  uint32_t* w = i < 4 ? &c->w1 : i < 8 ? &c->w2 : &c->w3;
  uint32_t shift = 8u * static_cast<uint32_t>(i & 3);
  *w = (*w & ~(0xFFu << shift)) | (static_cast<uint32_t>(b) << shift);
}

// The words are stored as given. Callers must have zeroed the bytes past the length themselves,
// and if the length is raised to 3 the added bytes are whatever the words hold.
Cell* make_at_words(Cell* c, int32_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
  if (length < 3) length = 3;
  if (length > MAX_LENGTH) length = MAX_LENGTH;
  // The old length must be cleared before the new one is merged in: 12 or-ed with 3 would read as
  // 15.
  uint32_t flags = c->header & ~(HDR_TYPE_MASK | LENGTH_MASK);
  *c = Cell{flags | T_TUPLE | (static_cast<uint32_t>(length) << LENGTH_SHIFT), w1, w2, w3};
  return c;
}

// Zeroing the payload first is what pads a short tuple and clears the bytes past the end: two
// bytes 10 and 20 become 10.20.0. For the same reason bytes must not point into c itself.
Cell* make_at(Cell* c, const uint8_t* bytes, int32_t count) {
  if (count < 0) count = 0;
  if (count > MAX_LENGTH) count = MAX_LENGTH;
  make_at_words(c, count, 0, 0, 0);
  for (int32_t i = 0; i < count; i++) set_byte(c, i, bytes[i]);
  return c;
}

// Writing the whole header drops any flags the stack slot held, which make_at_words would
// otherwise keep.
Cell* push(int32_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
  Cell* c = stack::push_cell();
  c->header = T_TUPLE;
  return make_at_words(c, length, w1, w2, w3);
}

// Appends the tuple to the block; the header is reset for the same reason as in push.
Cell* make_in(Cell* block, const uint8_t* bytes, int32_t count) {
  Cell* c = memory::alloc_tail_cell(block->node());
  c->header = T_TUPLE;
  return make_at(c, bytes, count);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  // Room for three digits and a dot per byte. The text is not terminated, so it is passed on with
  // its length.
  char text[4 * MAX_LENGTH + 1];
  int n = 0;
  int32_t len = length(value);
  for (int32_t i = 0; i < len; i++) {
    if (i) text[n++] = '.';
    uint32_t b = byte_at(value, i);
    // Leading zeros are left out but inner ones stay: 7 prints one digit, while 205 passes both
    // tests and prints its middle 0.
    if (b >= 100) text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) text[n++] = static_cast<char>('0' + b / 10 % 10);
    text[n++] = static_cast<char>('0' + b % 10);
  }
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text), n);
  // The budget is reduced by the full length and may go negative; nothing is cut here.
  return part - n;
}

// Both forms of output give the same dotted text, so the refinements and the indent have no
// effect.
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

Cell* from_issue(const Cell* issue, Cell* out) {
  std::string_view t = symbol::text(issue->w2);
  size_t n = t.size();
  if (n != 3 && n != 6 && n != 8) fire_copy(err::script_invalid_data, issue);
  uint8_t bytes[4];
  // The whole text is checked before any byte is computed, so a bad digit leaves out untouched and
  // the -1 of hex_digit cannot reach the arithmetic below.
  for (size_t i = 0; i < n; i++)
    if (hex_digit(static_cast<uint8_t>(t[i])) < 0) fire_copy(err::script_invalid_data, issue);
  // In the short form a digit stands for itself doubled, which is a multiplication by 17: 8
  // becomes 136, the same as 88 in hexadecimal.
  if (n == 3) {
    for (size_t i = 0; i < 3; i++) bytes[i] = static_cast<uint8_t>(hex_digit(t[i]) * 17);
  } else {
    for (size_t i = 0; i < n / 2; i++)
      bytes[i] = static_cast<uint8_t>(hex_digit(t[2 * i]) * 16 + hex_digit(t[2 * i + 1]));
  }
  out->header = T_TUPLE;
  return make_at(out, bytes, n == 8 ? 4 : 3);
}

// One of the two operands must be a tuple: after the exchange below, left is taken as one without
// a further test.
void do_math(int32_t op) {
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  if (!left->is(T_TUPLE)) {
    // A number on the left: only the operations that commute are taken.
    if (op == integer::OP_SUBTRACT || op == integer::OP_DIVIDE) {
      Root w(op == integer::OP_SUBTRACT ? words::subtract : words::divide), dt;
      make_datatype(dt, left->type());
      fire(err::script_not_related, w, dt);
    }
    if (op == integer::OP_REMAINDER) {
      Root call, dt;
      stack::get_call(call);
      make_datatype(dt, left->type());
      fire(err::script_not_related, call, dt);
    }
    std::swap(*left, *right);
  }
  // The results are gathered in a separate array, so a zero divide halfway through does not leave
  // a partly changed tuple.
  int32_t len = length(left);
  uint8_t out[MAX_LENGTH];
  switch (right->type()) {
    case T_TUPLE: {
      int32_t rlen = length(right);
      if (rlen > len) len = rlen;
      for (int32_t i = 0; i < len; i++) {
        int64_t a = i < length(left) ? byte_at(left, i) : 0;
        int64_t b = i < rlen ? byte_at(right, i) : 0;
        out[i] = saturate(byte_op(a, b, op));
      }
      break;
    }
    // The number is applied to every byte: 200.10.0 + 100 gives 255.110.100.
    case T_INTEGER:
      for (int32_t i = 0; i < len; i++) out[i] = saturate(byte_op(byte_at(left, i), right->i2(), op));
      break;
    // Computed in floating point and truncated at the end: a byte of 5 times 1.5 is 7.5 and is
    // stored as 7.
    case T_FLOAT: case T_PERCENT:
      for (int32_t i = 0; i < len; i++) out[i] = saturate(float_::do_op(byte_at(left, i), right->f(), op));
      break;
    default:
      fire_with_datatype(err::script_invalid_type, right->type());
  }
  make_at(left, out, len);
}


Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t bytes[MAX_LENGTH] = {};
  int32_t count = 0;
  switch (given->type()) {
    case T_BLOCK: case T_PAREN: case T_HASH: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t head = given->head() < 0 ? 0 : given->head();
      count = static_cast<int32_t>(b->length()) - head;
      if (count < 0) count = 0;
      // A block with too many elements is refused, whereas a longer binary is cut to the first 12
      // bytes.
      if (count > MAX_LENGTH) fire_bad_to_arg(T_TUPLE, given);
      const Cell* v = b->cells() + head;
      for (int32_t i = 0; i < count; i++) {
        double d;
        if (v[i].is(T_INTEGER) || v[i].is(T_CHAR)) d = v[i].i2();
        else if (v[i].is(T_FLOAT)) d = std::trunc(v[i].f());
        else fire_bad_to_arg(T_TUPLE, given);
        // Values out of range are refused here, not saturated as in arithmetic. The test is
        // written as a negation so that NaN fails it too.
        if (!(d >= 0 && d <= 255)) fire_bad_to_arg(T_TUPLE, given);
        bytes[i] = static_cast<uint8_t>(d);
      }
      break;
    }
    case T_BINARY: {
      SeriesBuffer* b = memory::buffer(given->node());
      int32_t head = given->head() < 0 ? 0 : given->head();
      count = static_cast<int32_t>(b->used) - head;
      if (count < 0) count = 0;
      if (count > MAX_LENGTH) count = MAX_LENGTH;
      for (int32_t i = 0; i < count; i++) bytes[i] = b->data()[head + i];
      break;
    }
    case T_ISSUE:
      return from_issue(given, proto);
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: {
      // Text is read by the loader, reached through a hook; with no hook installed the conversion
      // is refused.
      if (!eval_hooks::load_from_string) fire_bad_to_arg(T_TUPLE, given);
      Root text(*given), loaded;
      text->set_type(T_STRING);  // the whole string family shares one storage
      eval_hooks::load_from_string(text, loaded);
      // The text must load as exactly one value, so "1.2.3 4" is refused.
      if (!loaded->is(T_BLOCK) || memory::buffer(loaded->node())->length() != 1) fire_bad_to_arg(T_TUPLE, given);
      const Cell* v = memory::cells(loaded->node());
      if (!v->is(T_TUPLE)) fire_bad_to_arg(T_TUPLE, given);
      Cell t = *v;
      proto->header = T_TUPLE;
      return make_at_words(proto, length(&t), t.w1, t.w2, t.w3);
    }
    case T_TUPLE:
      // The header is overwritten before the length of given is read, so proto and given must be
      // different cells.
      proto->header = T_TUPLE;
      return make_at_words(proto, length(given), given->w1, given->w2, given->w3);
    default:
      fire_bad_to_arg(T_TUPLE, given);
  }
  // An empty block or binary arrives here with a count of 0 and becomes 0.0.0.
  proto->header = T_TUPLE;
  return make_at(proto, bytes, count);
}

Cell* random(Cell* value, bool seed, bool secure, bool only) {
  // Seeding folds the payload words into one number and turns the argument cell into unset!.
  if (seed) {
    rng::seed(value->w1 ^ value->w2 ^ value->w3);
    return make_unset(value);
  }
  // The + 1 and - 1 fit a range that counts from 1: a byte of 200 then draws from 0..200, and a
  // byte of 0 stays 0.
  for (int32_t i = 0; i < length(value); i++)
    set_byte(value, i, static_cast<uint8_t>(rng::range(secure, byte_at(value, i) + 1) - 1));
  return value;
}

// Without a value the byte is read and pushed as an integer!. With one, parent is changed in place
// and the assigned value is answered, not the tuple.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  if (!element->is(T_INTEGER)) fire_with_datatype(err::script_invalid_type, element->type());
  int32_t i = element->i2();
  int32_t len = length(parent);
  if (i < 1 || i > len) fire_out_of_range(i);
  if (!value) return make_integer(stack::push_cell(), byte_at(parent, i - 1));
  if (!value->is(T_INTEGER) && !value->is(T_NONE)) fire_with_datatype(err::script_invalid_type, value->type());
  // The tuple as it was is kept for the change report at the end, since parent is modified below.
  Root old(*parent);
  if (value->is(T_INTEGER)) {
    int32_t v = value->i2();
    set_byte(parent, i - 1, static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
  } else {
    // Assigning none cuts the tuple before byte i. The dropped bytes are zeroed first because
    // make_at_words keeps the words as they are and the length stays at least 3: none at 4 turns
    // 1.2.3.4.5 into 1.2.3, and none at 2 gives 1.0.0.
    for (int32_t k = i - 1; k < len; k++) set_byte(parent, k, 0);
    make_at_words(parent, i - 1, parent->w1, parent->w2, parent->w3);
  }
  if (evt) pair::report_set(gparent, p_item, old, parent, value, i);
  return value;
}

// Stops at the length so that the unused bytes stay 0; a byte of 10 becomes 245.
Cell* complement(Cell* value) {
  for (int32_t i = 0; i < length(value); i++) set_byte(value, i, static_cast<uint8_t>(~byte_at(value, i)));
  return value;
}

int32_t length_q(Cell* value) { return length(value); }

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  if (index < 1 || index > length(value)) fire_out_of_range(index);
  // The answer replaces the tuple in its own cell; the byte is read before the call overwrites it.
  return make_integer(value, byte_at(value, index - 1));
}

// Reverses the first count bytes, in records of k when skip is given. 1.2.3.4.5.6 with skip 2
// gives 5.6.3.4.1.2; with part 4 as well it gives 3.4.1.2.5.6. A part beyond the length means the
// whole tuple.
Cell* reverse(Cell* value, Cell* part, Cell* skip) {
  int32_t len = length(value);
  int32_t count = len;
  if (part) {
    if (!part->is(T_INTEGER)) fire(err::script_invalid_refine_arg, &refs::part, part);
    if (part->i2() < 0) fire_copy(err::script_out_of_range, part);
    if (part->i2() < len) count = part->i2();
  }
  int32_t k = 1;
  if (skip) {
    if (!skip->is(T_INTEGER)) fire(err::script_invalid_refine_arg, &refs::skip, skip);
    k = skip->i2();
    // A single record has nothing to change places with. This test comes before the sign test, so
    // part 0 with skip 0 answers the tuple unchanged instead of an error.
    if (k == count) return value;
    if (k <= 0) fire_copy(err::script_out_of_range, skip);
    if (k > count || count % k != 0) fire(err::script_invalid_refine_arg, &refs::skip, skip);
  }
  uint8_t in[MAX_LENGTH], out[MAX_LENGTH];
  // out starts as a full copy so that bytes beyond the reversed part keep their place.
  for (int32_t i = 0; i < len; i++) in[i] = out[i] = byte_at(value, i);
  // Records of k bytes change places, each keeping its inner order.
  int32_t records = count / k;
  for (int32_t r = 0; r < records; r++)
    for (int32_t j = 0; j < k; j++) out[(records - 1 - r) * k + j] = in[r * k + j];
  return make_at(value, out, len);
}

// Bytes past the length are not examined, so leftovers there cannot make a zero tuple look
// nonzero.
bool zero_q(const Cell* c) {
  for (int32_t i = 0; i < length(c); i++)
    if (byte_at(c, i)) return false;
  return true;
}

void init() {
  // No slot is inherited and the parent is 0, so an action the type supports has to be set here.
  // make serves both make and to, and math_slot fixes the operation for each arithmetic slot.
  ActionSlots s;
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_RANDOM, static_cast<RandomFn>(random))
      .set(A_TO, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>)
      .set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>)
      .set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>)
      .set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>)
      .set(A_AND_T, integer::math_slot<do_math, integer::OP_AND>)
      .set(A_COMPLEMENT, static_cast<UnaryFn>(complement))
      .set(A_OR_T, integer::math_slot<do_math, integer::OP_OR>)
      .set(A_XOR_T, integer::math_slot<do_math, integer::OP_XOR>)
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse));
  datatype::register_type(T_TUPLE, 0, "tuple!", s);
}

}  // namespace vyn::tuple

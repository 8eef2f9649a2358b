/*
 * Implements vectors of packed numbers or characters. The cell's w3 holds the element type and the
 * buffer's unit its width in bytes, and this pair decides how get_integer, get_float, store_int
 * and store_real treat the raw bytes. append and change pack the new elements into a private run
 * first, so a wrong value raises before the vector is touched; then they report to an owner, read
 * positions again, make room and copy the run in. Arithmetic with a scalar works in place, while
 * two vectors give a new node. Pointers into a buffer hold only until something allocates.
 */
#include "datatypes/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace vyn::vector {

namespace {

// The memory manager refuses buffers past 31 bits; sizes are checked
// against it before anything is reported or moved.
constexpr uint64_t MAX_BYTES = 0x7FFFFFF0u;

// Fetched through the node on each call, because reserve can replace the buffer's storage.
inline SeriesBuffer* buf(const Cell* v) { return memory::buffer(v->node()); }
inline uint32_t width_of(const Cell* v) { return buf(v)->unit(); }
inline uint8_t elem_of(const Cell* v) { return static_cast<uint8_t>(v->w3); }
inline bool real_q(uint8_t t) { return t == T_FLOAT || t == T_PERCENT; }
inline uint32_t default_width(uint8_t t) { return real_q(t) ? 8 : 4; }
inline int32_t blen(const Cell* s) { return static_cast<int32_t>(buf(s)->length()); }

// The head clamped to 0..length, written back when past the tail.
int32_t head_of(Cell* v) {
  int32_t len = blen(v);
  // The cell itself is corrected, so a head left behind by a shrinking edit stays valid for later
  // steps. A negative head reads as 0 but is not written back.
  if (v->head() > len) v->set_head(len);
  return v->head() < 0 ? 0 : v->head();
}

// i counts from the start of the buffer, not from the head, so callers add the head themselves. An
// i equal to the length gives the tail address, where appends write.
inline uint8_t* element_at(const Cell* v, int64_t i) {
  SeriesBuffer* b = buf(v);
  return b->data() + static_cast<size_t>(i) * b->unit();
}

// Values of a block-family series from its head.
int64_t values_from_head(const Cell* s) {
  int64_t len = static_cast<int64_t>(memory::buffer(s->node())->length());
  int64_t h = s->head() < 0 ? 0 : s->head();
  return h >= len ? 0 : len - h;
}

// There is no bounds check: i must be below values_from_head, and the pointer is good only while
// the block's cells stay put.
inline const Cell* value_at(const Cell* s, int64_t i) {
  int64_t h = s->head() < 0 ? 0 : s->head();
  return memory::cells(s->node()) + h + i;
}

void store_int(uint8_t* p, uint32_t width, int32_t v) {
  switch (width) {
    // Narrow widths keep the low bits: 300 in one byte is stored as 44, and -1 as FFh.
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(p, &x, 2); break; }
    default: std::memcpy(p, &v, 4); break;
  }
}

void store_real(uint8_t* p, uint32_t width, double d) {
  if (width == 8) {
    std::memcpy(p, &d, 8);
  } else {
    float f = static_cast<float>(d);  // IEEE rounding: beyond float32's range gives an infinity
    std::memcpy(p, &f, 4);
  }
}


[[noreturn]] void fire_bad_make(const Cell* given) {
  Root dt, s(*given);
  make_datatype(dt, T_VECTOR);
  fire(err::script_bad_make_arg, dt, s);
}

// A float truncated toward zero, or math overflow when no int32 holds it.
int32_t truncate_real(double d) {
  // The fraction goes before the range test, so -1.9 becomes -1 and 2147483647.5 is judged as
  // 2147483647.
  double t = std::trunc(d);
  if (integer::float_out_of_range_q(t)) fire(err::math_overflow);
  return static_cast<int32_t>(t);
}

// A 32-bit character element must stay a code point; narrower ones wrap
// to their low bits, which always are one.
inline bool char_fits(uint8_t elem, uint32_t width, int32_t v) {
  // In an 8-bit vector a character result of 300 is accepted and later stored as 44, while in a
  // 32-bit one -1 is refused.
  return elem != T_CHAR || width < 4 || (v >= 0 && v <= char_::MAX_CODE_POINT);
}

// Tells the owner of the buffer about an edit. Without an owner it answers false at once, and the
// editors use the answer of the first report to decide whether to send the second one after the
// edit.
bool report(const Cell* v, const Cell& word, const Cell* value, int64_t index, int64_t part) {
  if (!(buf(v)->flags & SB_OWNED)) return false;
  return ownership::check(v, word.w2, value, static_cast<int32_t>(index), static_cast<int32_t>(part));
}

// Makes room for `count` elements in all; growth doubles the buffer when
// that is enough.
void reserve(Cell* v, uint64_t count) {
  SeriesBuffer* b = buf(v);
  uint64_t need = count * b->unit();
  if (need > MAX_BYTES) fire(err::internal_no_memory);
  if (need <= b->size) return;
  // With unit 4 and size 16, a count of 5 needs 20 bytes and gets 32, while a count of 40 needs
  // 160 and gets exactly that. Doubling keeps repeated single appends from reallocating each time.
  uint64_t want = static_cast<uint64_t>(b->size) * 2;
  if (want < need || want > MAX_BYTES) want = need;
  memory::expand_series(v->node(), static_cast<size_t>(want));
}

// Repeats the first `run` bytes at p until `total` bytes are filled.
void fill_by_doubling(uint8_t* p, size_t run, size_t total) {
  // run must not be 0, or the loop would never advance. With run 4 and total 20 the filled part
  // grows 4, 8, 16, 20; copying at most what is already filled keeps source and destination from
  // overlapping.
  size_t filled = run;
  while (filled < total) {
    size_t n = std::min(filled, total - filled);
    std::memcpy(p + filled, p, n);
    filled += n;
  }
}

// The new elements of an append or change packed at the vector's width:
// `n` values of a block from its head, or the value itself. Every value
// must be of the element type; nothing is changed before they all are.
std::vector<uint8_t> pack_values(const Cell* value, bool seq, int64_t n, uint8_t elem, uint32_t width) {
  std::vector<uint8_t> run(static_cast<size_t>(n) * width);
  for (int64_t i = 0; i < n; i++) {
    const Cell* c = seq ? value_at(value, i) : value;
    // The type has to match exactly: an integer! is not converted for a float! vector, unlike the
    // elements pack_vector takes from another vector.
    if (c->type() != elem) {
      Root bad(*c);
      fire(err::script_invalid_arg, bad);
    }
    set_value(run.data() + static_cast<size_t>(i) * width, c, width);
  }
  return run;
}

// The elements of another vector from its head, converted one by one to
// this element type and width (a raw copy only when both agree).
std::vector<uint8_t> pack_vector(Cell* src, uint8_t elem, uint32_t width) {
  int64_t n = rs_length(src);
  uint32_t sw = width_of(src);
  uint8_t st = elem_of(src);
  const uint8_t* from = element_at(src, head_of(src));
  std::vector<uint8_t> run(static_cast<size_t>(n) * width);
  if (st == elem && sw == width) {
    // An empty std::vector may give a null data pointer, which memcpy must not receive even for
    // zero bytes.
    if (n) std::memcpy(run.data(), from, run.size());
    return run;
  }
  for (int64_t i = 0; i < n; i++) {
    const uint8_t* p = from + static_cast<size_t>(i) * sw;
    uint8_t* q = run.data() + static_cast<size_t>(i) * width;
    if (real_q(elem)) {
      store_real(q, width, get_number(p, sw, st));
    } else {
      // A float element 2.9 becomes 2 and 3e9 raises overflow, whereas an integer too wide for the
      // target wraps in store_int. Since the result is a separate run, a vector can be changed
      // with its own elements.
      int32_t v = real_q(st) ? truncate_real(get_float(p, sw)) : get_integer(p, sw, st);
      if (!char_fits(elem, width, v)) fire(err::math_overflow);
      store_int(q, width, v);
    }
  }
  return run;
}

// Every code but the orderings asks only whether two values are equal.
inline bool equality_q(int32_t op) { return op < C_LESSER || op > C_CASE_SORT; }

// ---------------------------------------------------------------- make helpers

uint8_t element_type_named(const Cell* word) {
  // Both sides are resolved, so two spellings that resolve to one symbol name the same type. 0
  // tells make that the word is no element type.
  uint32_t s = symbol::resolve(word->w2);
  for (uint8_t t : {T_INTEGER, T_CHAR, T_FLOAT, T_PERCENT})
    if (s == symbol::resolve(datatype::entries[t].word.w2)) return t;
  return 0;
}

// The width in bytes of a size in bits, or 0 when the type has no such size.
uint32_t width_of_bits(uint8_t type, int32_t bits) {
  switch (type) {
    case T_INTEGER: case T_CHAR:
      // 16 bits give 2 bytes; a size such as 24 gives 0, which make turns into an error.
      return bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : 0;
    case T_FLOAT:
      return bits == 32 ? 4 : bits == 64 ? 8 : 0;
    default:
      return 8;  // percent! elements are always float64
  }
}

int32_t count_of(const Cell* number) {
  if (number->is(T_INTEGER)) return number->i2();
  double d = number->f();
  // The test is written as a negated range so that NaN, for which both comparisons are false, is
  // refused too. Within the range the fraction is dropped: 2.9 counts as 2.
  if (!(d <= 2147483647.0 && d >= -2147483648.0)) fire(err::script_out_of_range, number);
  return static_cast<int32_t>(d);
}

// ---------------------------------------------------------------- text

// Appends the elements from the head, separated by single spaces; with a
// limit (arg) it stops before an element once the budget is spent.
int32_t serialize(Cell* vec, Cell* out, bool all, Cell* arg, int32_t part, bool mold) {
  int32_t n = rs_length(vec);
  int32_t head = head_of(vec);
  uint8_t elem = elem_of(vec);
  uint32_t w = width_of(vec);
  char text[float_text::text_capacity];
  auto spend = [&](int64_t k) {
    // part keeps falling even when no limit is set, so the subtraction is done in 64 bits and held
    // at INT32_MIN instead of wrapping to a positive budget.
    int64_t r = static_cast<int64_t>(part) - k;
    part = r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
  };
  for (int32_t i = 0; i < n; i++) {
    // An element is never cut in the middle, so the result can end below zero. With [1 22 333] and
    // part 3 the budget goes 2, 1, -1, -2 and the text is "1 22 " with its trailing space.
    if (arg && part < 1) break;
    // Writing into the output may move the vector's buffer: read it anew.
    const uint8_t* p = element_at(vec, head + i);
    if (elem == T_CHAR) {
      int32_t c = get_integer(p, w, elem);
      if (mold) {
        string::append_cstring(out, "#\"");
        string::mold_char(out, c, all);
        string::append_cstring(out, "\"");
        // Two characters before, one for the character itself and one after; an escape that takes
        // more characters still counts as one.
        spend(4);
      } else {
        string::mold_char(out, c, false);
        spend(1);
      }
    } else {
      const char* t;
      if (elem == T_INTEGER) {
        integer::form_signed(get_integer(p, w, elem), text);
        t = text;
      } else if (elem == T_FLOAT) {
        // The 0.1 held in 32 bits widens to about 0.10000000149, so the text is made in the mode
        // that fits the stored width.
        t = float_::format(get_float(p, w), w == 8 ? float_text::mode_float64 : float_text::mode_float32, text);
      } else if (w == 8) {
        // Percent elements are held as fractions: 0.25 is written as 25 percent.
        t = float_::format(get_float(p, w) * 100.0, float_text::mode_percent, text);
      } else {
        float f = static_cast<float>(get_float(p, w) * 100.0f);
        t = float_::format(f, float_text::mode_percent32, text);
      }
      string::append_cstring(out, t);
      spend(static_cast<int64_t>(std::strlen(t)));
    }
    if (i + 1 < n) {
      string::append_cstring(out, " ");
      spend(1);
    }
  }
  return part;
}

// ---------------------------------------------------------------- arithmetic

int32_t scalar_integer(const Cell* s) {
  switch (s->type()) {
    case T_INTEGER: case T_CHAR: return s->i2();
    // A fractional scalar loses its fraction against integer or char elements, so multiplying an
    // integer vector by 2.5 multiplies it by 2.
    case T_FLOAT: case T_PERCENT: return truncate_real(s->f());
    default: fire_with_datatype(err::script_invalid_type, s->type());
  }
}

double scalar_real(const Cell* s) {
  switch (s->type()) {
    case T_INTEGER: case T_CHAR: return s->i2();
    case T_FLOAT: case T_PERCENT: return s->f();
    default: fire_with_datatype(err::script_invalid_type, s->type());
  }
}

// Whether element op scalar (or scalar op element) leaves every element as it is.
template <typename T>
bool identity_q(int32_t op, T s, bool scalar_left) {
  if (op == integer::OP_ADD || op == integer::OP_MULTIPLY) return s == (op == integer::OP_ADD ? 0 : 1);
  // Only addition and multiplication have a neutral value on the left: 0 - x negates x and 1 / x
  // inverts it, so neither may be skipped.
  if (scalar_left) return false;
  if (op == integer::OP_SUBTRACT) return s == 0;
  if (op == integer::OP_DIVIDE) return s == 1;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- elements

int32_t get_integer(const uint8_t* p, uint32_t width, uint8_t type) {
  switch (width) {
    // Characters are unsigned and integers signed: the byte F0h reads as 240 for char! and as -16
    // for integer!.
    case 1: return type == T_CHAR ? *p : static_cast<int8_t>(*p);
    case 2: {
      uint16_t x;
      std::memcpy(&x, p, 2);
      return type == T_CHAR ? x : static_cast<int16_t>(x);
    }
    default: {
      int32_t x;
      std::memcpy(&x, p, 4);
      return x;
    }
  }
}

double get_float(const uint8_t* p, uint32_t width) {
  if (width == 8) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Both branches are exact, since a double holds each int32 and each float32 without rounding.
double get_number(const uint8_t* p, uint32_t width, uint8_t type) {
  return real_q(type) ? get_float(p, width) : get_integer(p, width, type);
}

Cell* box(Cell* out, const uint8_t* p, uint32_t width, uint8_t type) {
  switch (type) {
    case T_CHAR: return make_char(out, get_integer(p, width, type));
    case T_FLOAT: return make_float(out, get_float(p, width));
    case T_PERCENT:
      make_float(out, get_float(p, width));
      out->set_type(T_PERCENT);
      return out;
    default: return make_integer(out, get_integer(p, width, type));
  }
}

Cell* get_value(const uint8_t* p, uint32_t width, uint8_t type) {
  Cell c;
  box(&c, p, width, type);
  return stack::push(&c);
}

// The value's type chooses the storage form and the vector's element type is not known here, so
// the two must agree beforehand, as pack_values ensures. A float! sent to an integer element would
// leave float bits there.
void set_value(uint8_t* p, const Cell* value, uint32_t width) {
  switch (value->type()) {
    case T_INTEGER: case T_CHAR: store_int(p, width, value->i2()); break;
    case T_FLOAT: case T_PERCENT: store_real(p, width, value->f()); break;
    default: fire_with_datatype(err::script_invalid_type, value->type());
  }
}

int32_t element_code(const uint8_t* p, uint32_t width, uint8_t type) {
  if (!real_q(type)) return get_integer(p, width, type);
  // Converting a double outside the int32 range is undefined in C++, so the limits are applied
  // before the cast: 3e9 gives INT32_MAX and NaN gives 0.
  double d = std::trunc(get_float(p, width));
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

double as_element(double value, uint32_t width, uint8_t type) {
  // A double such as 0.1 differs from the 0.1 stored in a 32-bit element; rounding it the same way
  // makes the two comparable.
  if (real_q(type) && width == 4) return static_cast<float>(value);
  return value;
}

int32_t rs_length(Cell* vec) { return series::get_length(vec, false); }

Cell* make_at(Cell* c, int64_t count, uint8_t type, uint32_t width) {
  make_none(c);  // what a collection during the allocation (or the error) sees
  // count sets the capacity only, and the vector starts with length 0. At least one element is
  // reserved even for an empty vector.
  if (count < 1) count = 1;
  // The product is taken in 64 bits because 2147483647 elements of 4 bytes come to 8589934588,
  // which 32 bits cannot hold.
  if (static_cast<uint64_t>(count) * width > 0xFFFFFFFFull) fire(err::internal_no_memory);
  Node n = memory::make_series(static_cast<uint32_t>(count), width);
  *c = Cell{T_VECTOR, 0, n, type};
  return c;
}

// Unlike append, neither this nor append_values reports to an owner.
void append_value(Cell* vec, const Cell* value) {
  uint32_t w = width_of(vec);
  std::vector<uint8_t> run = pack_values(value, false, 1, elem_of(vec), w);
  int32_t len = blen(vec);
  reserve(vec, static_cast<uint64_t>(len) + 1);
  // The address is taken after reserve, which may have moved the storage.
  std::memcpy(element_at(vec, len), run.data(), w);
  buf(vec)->set_length(static_cast<uint32_t>(len) + 1);
}

void append_values(Cell* vec, const Cell* block) {
  uint32_t w = width_of(vec);
  int64_t n = values_from_head(block);
  if (n == 0) return;
  std::vector<uint8_t> run = pack_values(block, true, n, elem_of(vec), w);
  int32_t len = blen(vec);
  reserve(vec, static_cast<uint64_t>(len) + static_cast<uint64_t>(n));
  std::memcpy(element_at(vec, len), run.data(), run.size());
  buf(vec)->set_length(static_cast<uint32_t>(len + n));
}

// ---------------------------------------------------------------- arithmetic

int32_t do_math_integer(int32_t left, int32_t right, int32_t op) {
  // Signed overflow is undefined in C++, so the wrapping is done on unsigned values: 2147483647 +
  // 1 gives -2147483648.
  uint32_t l = static_cast<uint32_t>(left), r = static_cast<uint32_t>(right);
  switch (op) {
    // Vector arithmetic wraps where the integer kernel would give a float!.
    case integer::OP_ADD: return static_cast<int32_t>(l + r);
    case integer::OP_SUBTRACT: return static_cast<int32_t>(l - r);
    case integer::OP_MULTIPLY: return static_cast<int32_t>(l * r);
    default: return integer::do_math_op(left, right, op, nullptr);
  }
}

// Changes the elements from the head on, in place; those before the head are left alone.
// scalar_left swaps the operands, so 10 - [1 2] gives [9 8].
void do_math_scalar(int32_t op, Cell* vec, const Cell* scalar, bool scalar_left) {
  uint8_t elem = elem_of(vec);
  uint32_t w = width_of(vec);
  int32_t n = rs_length(vec);
  int32_t head = head_of(vec);
  if (real_q(elem)) {
    double s = scalar_real(scalar);
    if (identity_q(op, s, scalar_left)) return;
    // Nothing below allocates; an invalid operation raises at the first
    // element, before anything is stored.
    uint8_t* p = element_at(vec, head);
    for (int32_t i = 0; i < n; i++, p += w) {
      double e = get_float(p, w);
      store_real(p, w, scalar_left ? float_::do_op(s, e, op) : float_::do_op(e, s, op));
    }
    return;
  }
  int32_t s = scalar_integer(scalar);
  // The test sees the truncated scalar, so adding 0.4 to an integer vector returns here with
  // nothing changed.
  if (identity_q(op, s, scalar_left)) return;
  auto apply = [&](int32_t e) { return scalar_left ? do_math_integer(s, e, op) : do_math_integer(e, s, op); };
  uint8_t* p = element_at(vec, head);
  // Division and remainder can fail part way, and so can a 32-bit
  // character leaving the code points: check every element first so that
  // an error leaves the vector as it was.
  if (op == integer::OP_DIVIDE || op == integer::OP_REMAINDER || (elem == T_CHAR && w == 4)) {
    for (int32_t i = 0; i < n; i++)
      if (!char_fits(elem, w, apply(get_integer(p + static_cast<size_t>(i) * w, w, elem))))
        fire(err::math_overflow);
  }
  // Narrow elements wrap when stored: 100 + 100 in an 8-bit integer vector is kept as C8h and
  // reads back as -56.
  for (int32_t i = 0; i < n; i++, p += w) store_int(p, w, apply(get_integer(p, w, elem)));
}

void do_math(int32_t op) {
  // The operands are the first two argument cells, and the result ends up in the first.
  Cell* left = stack::arguments;
  Cell* right = left + 1;
  if (!right->is(T_VECTOR)) {
    do_math_scalar(op, left, right, false);
    return;
  }
  uint8_t elem = elem_of(left);
  if (elem_of(right) != elem) fire(err::script_not_same_type);
  // Surplus elements of the longer vector are dropped: [1 2 3] + [10 20] gives [11 22]. Widths may
  // differ, and the result takes the larger one, so 8-bit with 32-bit gives 32-bit.
  int32_t n = std::min(rs_length(left), rs_length(right));
  uint32_t wl = width_of(left), wr = width_of(right);
  uint32_t w = std::max(wl, wr);
  // Writing to a new node leaves both operands as they were, also when an element raises part way.
  // The root keeps that node alive, as no cell refers to it yet.
  NodeRoot result(memory::make_series(static_cast<uint32_t>(n > 0 ? n : 1), w));
  // Nothing below allocates until the result is in place.
  const uint8_t* pl = element_at(left, head_of(left));
  const uint8_t* pr = element_at(right, head_of(right));
  uint8_t* pd = memory::buffer(result)->data();
  for (int32_t i = 0; i < n; i++, pl += wl, pr += wr, pd += w) {
    if (real_q(elem)) {
      store_real(pd, w, float_::do_op(get_float(pl, wl), get_float(pr, wr), op));
    } else {
      int32_t v = do_math_integer(get_integer(pl, wl, elem), get_integer(pr, wr, elem), op);
      if (!char_fits(elem, w, v)) fire(err::math_overflow);
      store_int(pd, w, v);
    }
  }
  memory::buffer(result)->set_length(static_cast<uint32_t>(n));
  *left = Cell{T_VECTOR, 0, result.node, elem};
}


// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t type) {
  uint8_t elem = T_INTEGER;
  uint32_t width = 0;
  int64_t count = 0;
  bool fill = false;
  Root values;  // none, or the block of values
  uint8_t st = given->type();
  if (st == T_INTEGER || st == T_FLOAT) {
    // A bare number asks for that many zeros; the type stays integer! and the width is settled
    // further down.
    count = count_of(given);
    fill = true;
  } else if (st != T_BLOCK) {
    fire_bad_make(given);
  } else if (int64_t len = values_from_head(given); len > 0) {
    const Cell* first = value_at(given, 0);
    // A leading word starts a spec of type, bit size, then a count, a block of values, or a count
    // followed by such a block, as in [integer! 8 5 [1 2]].
    if (first->is(T_WORD)) {
      if (len < 2) fire_bad_make(given);
      elem = element_type_named(first);
      if (!elem) fire_bad_make(given);
      int64_t i = 1;
      const Cell* next = value_at(given, i);
      if (next->is(T_INTEGER)) {
        width = width_of_bits(elem, next->i2());
        if (!width) fire_bad_make(given);
        // Only percent! may leave the size out; an integer right after the type word is therefore
        // read as the size and never as the count.
        i++;
      } else if (elem == T_PERCENT) {
        width = 8;
      } else {
        fire(err::script_invalid_spec_field, given);
      }
      next = i < len ? value_at(given, i) : nullptr;
      if (next && next->is(T_INTEGER)) {
        count = next->i2();
        fill = true;
        if (i + 1 < len && value_at(given, i + 1)->is(T_BLOCK)) values.cell = *value_at(given, i + 1);
      } else if (next && next->is(T_BLOCK)) {
        values.cell = *next;
        count = values_from_head(values);
      } else {
        fire(err::script_invalid_spec_field, given);
      }
    } else {
      // Without a type word the first value decides the element type, and append_values then
      // refuses any value of another type.
      elem = first->type();
      if (elem != T_INTEGER && elem != T_CHAR && !real_q(elem)) fire_with_datatype(err::script_invalid_type, elem);
      width = default_width(elem);
      values.cell = *given;
      count = len;
    }
  }
  // The values win over a smaller count: a count of 2 with three values gives three elements and
  // nothing to pad.
  if (values->is(T_BLOCK) && values_from_head(values) >= count) {
    count = values_from_head(values);
    fill = false;
  }
  if (count < 1) fill = false;
  // Width is still 0 only for a bare number or an empty block, where the element type is integer!.
  if (!width) width = 4;
  Cell* out = make_at(stack::push_cell(), count, elem, width);
  if (values->is(T_BLOCK)) append_values(out, values);
  if (fill) {
    SeriesBuffer* b = buf(out);
    uint32_t len = b->length();
    // Zero bytes are 0 for integers and characters and 0.0 for IEEE floats, so one memset serves
    // them all. With count 5 and two values, the last three elements are cleared; make_at has
    // already reserved the room.
    std::memset(b->tail(), 0, (static_cast<size_t>(count) - len) * width);
    b->set_length(static_cast<uint32_t>(count));
  }
  return out;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return serialize(value, buffer, false, arg, part, false);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool, Cell* arg, int32_t part, int32_t) {
  auto text = [&](const char* t) {
    string::append_cstring(buffer, t);
    part -= static_cast<int32_t>(std::strlen(t));
  };
  if (!only) text("make vector! [");
  uint8_t elem = elem_of(value);
  uint32_t w = width_of(value);
  // The short form is used only if make would read it back alike: it takes the type from the first
  // value and assumes the default width. So an 8-bit vector gives make vector! [integer! 8 [1 2
  // 3]], and an empty one also names its type and size.
  bool plain = rs_length(value) > 0 && w == default_width(elem);
  if (!plain) {
    char bits[integer::FORM_SIGNED_SIZE];
    integer::form_signed(static_cast<int32_t>(w * 8), bits);
    text(datatype::name_of(elem));
    text(" ");
    text(bits);
    text(" [");
  }
  part = serialize(value, buffer, all, arg, part, true);
  if (!plain) text("]");
  if (!only) text("]");
  return part;
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  // -2 stands apart from the -1, 0 and 1 of a real comparison.
  if (!b->is(T_VECTOR)) return -2;
  bool same = a->node() == b->node() && a->head() == b->head();
  // Sameness means one buffer at one head position; a copy with equal elements answers -1.
  if (op == C_SAME) return same ? 0 : -1;
  if (elem_of(a) != elem_of(b)) {
    // Vectors of different element types are simply unequal; only an
    // ordering between them is an error.
    if (equality_q(op)) return 1;
    fire(err::script_not_same_type);
  }
  if (same && equality_q(op)) return 0;
  int32_t la = rs_length(a), lb = rs_length(b);
  if (la == 0 && lb == 0) return 0;
  // A difference in length settles equality at once, but an ordering still has to look at the
  // shared elements first.
  if (la != lb && equality_q(op)) return 1;
  uint8_t elem = elem_of(a);
  uint32_t wa = width_of(a), wb = width_of(b);
  const uint8_t* pa = element_at(a, head_of(a));
  const uint8_t* pb = element_at(b, head_of(b));
  int32_t n = std::min(la, lb);
  for (int32_t i = 0; i < n; i++, pa += wa, pb += wb) {
    if (real_q(elem)) {
      double x = get_float(pa, wa), y = get_float(pb, wb);
      if (x < y) return -1;
      if (x > y) return 1;
    } else {
      // Elements are compared by value, so an 8-bit 1 equals a 32-bit 1.
      int32_t x = get_integer(pa, wa, elem), y = get_integer(pb, wb, elem);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  // With equal shared elements the shorter vector comes first: [1 2] sorts before [1 2 0].
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

Cell* append(Cell* vec, Cell* value, int32_t part, bool, int32_t dup, bool append_mode) {
  // Called only for its effect: the head is brought back to the tail if it lies beyond it.
  head_of(vec);
  uint8_t vt = value->type();
  bool seq = vt == T_BLOCK || vt == T_PAREN || vt == T_HASH;
  int64_t n = seq ? values_from_head(value) : 1;
  if (n == 0 || dup < 1) return vec;
  // A part below 1 means no limit here, and a single value is unaffected because n is already 1.
  if (part > 0 && part < n) n = part;
  uint8_t elem = elem_of(vec);
  uint32_t w = width_of(vec);
  std::vector<uint8_t> run = pack_values(value, seq, n, elem, w);
  int64_t total = n * dup;
  if (total > INT32_MAX || static_cast<uint64_t>(total + blen(vec)) * w > MAX_BYTES)
    fire(err::internal_no_memory);
  int32_t len = blen(vec);
  // Remembered as a flag, not as a position: if a handler changes the length during the report, an
  // insert at the tail still lands at the new tail.
  bool at_tail = append_mode || head_of(vec) == len;
  bool owned = report(vec, append_mode ? words::append : words::insert, value, at_tail ? len : head_of(vec), total);
  // Positions after the report: a handler may have edited the vector.
  len = blen(vec);
  int32_t pos = at_tail ? len : head_of(vec);
  reserve(vec, static_cast<uint64_t>(len) + static_cast<uint64_t>(total));
  uint8_t* at = element_at(vec, pos);
  // Opens the gap; the ranges can overlap, hence memmove. With len 5, pos 2, total 3 and width 4,
  // the 12 bytes at offset 8 move to offset 20.
  std::memmove(at + static_cast<size_t>(total) * w, at, static_cast<size_t>(len - pos) * w);
  std::memcpy(at, run.data(), run.size());
  fill_by_doubling(at, run.size(), static_cast<size_t>(total) * w);
  buf(vec)->set_length(static_cast<uint32_t>(len + total));
  if (owned) report(vec, append_mode ? words::appended : words::inserted, value, pos, total);
  // insert leaves the head just after the new elements, capped because the second report may have
  // shortened the vector; append keeps the head.
  if (!append_mode) vec->set_head(static_cast<int32_t>(std::min<int64_t>(pos + total, blen(vec))));
  return vec;
}

Cell* change(Cell* vec, Cell* value, int32_t part, bool, int32_t dup) {
  if (dup < 1) return vec;
  uint8_t elem = elem_of(vec);
  uint32_t w = width_of(vec);
  uint8_t vt = value->type();
  std::vector<uint8_t> run;
  // Another vector is converted element by element, and blocks and single values must match the
  // element type. All of it is packed before any report or move, so an error changes nothing.
  if (vt == T_VECTOR) run = pack_vector(value, elem, w);
  else if (is_any_block(vt)) run = pack_values(value, true, values_from_head(value), elem, w);
  else run = pack_values(value, false, 1, elem, w);
  int64_t n = static_cast<int64_t>(run.size() / w);
  int64_t added = n * dup;
  int64_t len = blen(vec);
  int64_t room = len - head_of(vec);
  // A negative part replaces as many elements as are written. With length 5, head 1, two values
  // and dup 2, added and removed are both 4; with part 1, removed is 1 and the length becomes 5 +
  // 4 - 1 = 8.
  int64_t removed = part >= 0 ? std::min<int64_t>(part, room) : std::min<int64_t>(added, room);
  if (added > INT32_MAX || static_cast<uint64_t>(len + added) * w > MAX_BYTES) fire(err::internal_no_memory);
  bool owned = report(vec, words::change, nullptr, head_of(vec), removed);
  len = blen(vec);
  int32_t head = head_of(vec);
  // A handler may have shortened the vector during the report, so the count is cut to what is left
  // after the head.
  removed = std::min<int64_t>(removed, len - head);
  int64_t new_len = len + added - removed;
  if (new_len > len) reserve(vec, static_cast<uint64_t>(new_len));
  uint8_t* at = element_at(vec, head);
  // Closes or widens the hole for the new elements, moving the remainder left or right as added is
  // below or above removed.
  std::memmove(at + static_cast<size_t>(added) * w, at + static_cast<size_t>(removed) * w,
               static_cast<size_t>(len - head - removed) * w);
  // An empty block or vector writes nothing, so the call only removes; fill_by_doubling could not
  // take an empty run.
  if (n > 0) {
    std::memcpy(at, run.data(), run.size());
    fill_by_doubling(at, run.size(), static_cast<size_t>(added) * w);
  }
  buf(vec)->set_length(static_cast<uint32_t>(new_len));
  if (owned) report(vec, words::changed, nullptr, head, added);
  vec->set_head(static_cast<int32_t>(std::min<int64_t>(head + added, blen(vec))));
  return vec;
}

// ---------------------------------------------------------------- registration

void init() {
  ActionSlots s;
  // Navigation, queries and the generic editors are series!'s; path access,
  // searching, sorting and take are string!'s (registered before).
  for (Action a : {A_RANDOM, A_REFLECT, A_EVAL_PATH, A_AT, A_BACK, A_CLEAR, A_COPY, A_FIND, A_HEAD,
                   A_HEAD_Q, A_INDEX_Q, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE, A_REVERSE,
                   A_SELECT, A_SORT, A_SKIP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY})
    s.inherit(a);
  // The math slots share do_math, each with its operator code, and append and insert share one
  // function that its append_mode argument tells apart.
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_ADD, integer::math_slot<do_math, integer::OP_ADD>)
      .set(A_DIVIDE, integer::math_slot<do_math, integer::OP_DIVIDE>)
      .set(A_MULTIPLY, integer::math_slot<do_math, integer::OP_MULTIPLY>)
      .set(A_REMAINDER, integer::math_slot<do_math, integer::OP_REMAINDER>)
      .set(A_SUBTRACT, integer::math_slot<do_math, integer::OP_SUBTRACT>)
      .set(A_AND_T, integer::math_slot<do_math, integer::OP_AND>)
      .set(A_OR_T, integer::math_slot<do_math, integer::OP_OR>)
      .set(A_XOR_T, integer::math_slot<do_math, integer::OP_XOR>)
      .set(A_APPEND, static_cast<InsertFn>(append))
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .set(A_INSERT, static_cast<InsertFn>(append));
  datatype::register_type(T_VECTOR, T_STRING, "vector!", s);
  // These hooks give the generic series code its access to packed elements.
  series::vector_get_value = get_value;
  series::vector_set_value = set_value;
}

}  // namespace vyn::vector

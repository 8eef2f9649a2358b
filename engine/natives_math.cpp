// Set operation and math natives: the set operations over series, dates
// (and, once their datatypes are wired, bitsets, typesets and maps),
// complement?, URL-style hex escaping, enbase and debase (over binary!'s
// base 2/16/58/64 codecs), the sign tests, max and min, shift, to-hex,
// trigonometry, logarithms, exp, square-root and size?.
//
// Every entry follows the native convention of engine/natives.h: arguments
// from stack::arguments, the result left in the frame's first cell. The
// numeric cores shared with compiled code (angle folding, max-min) live in
// natives.cpp; this file holds the entries and what only they use.
//
// Mathematics never raises: a bad domain gives the C library's infinities
// and NaN. Only argument types, bad bases, bad sizes and mismatched set
// operands raise.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/block_search.h"
#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/issue.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/typeset.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyn::natives {

namespace {

// Each native turns its frame's arguments into one answer in the first cell, and most of the work
// is choosing the right datatype routine. The five set operations share one dispatcher, which
// checks that the operands match and then branches on the first one's type. The text codecs build
// their output in a rooted value or a C++ string and write the result slot last, since that slot
// also holds the input. The trigonometric entries convert the argument to a float in place first,
// and the helpers that follow work on that same cell. Refinements arrive as in the other natives:
// a negative entry means absent.
constexpr double PI = 3.141592653589793;
// sine and cosine answer 0.0 below this magnitude, so that the quadrant
// points (sine 180, cosine 90) are exact.
constexpr double TRIG_EPSILON = 2.220446049250313e-16;
// Divisor that turns a natural logarithm into one of base 2.
constexpr double LN2 = 0.6931471805599453;
constexpr double E = 2.718281828459045;
// bitset! buffer flag: every number beyond the stored bits is a member.

inline Cell* arg(int32_t i) { return stack::arguments + i; }
inline void keep_result() { stack::top = stack::arguments + 1; }
inline void result_logic(bool b) {
  make_logic(stack::arguments, b);
  keep_result();
}

// Takes up to three error arguments, copied to roots before fire runs. Absent ones get unset
// placeholders but are passed on as null, so the error sees how many were really given.
[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
  Root r1(*a1);
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  Root r3(a3 ? *a3 : Cell{T_UNSET, 0, 0, 0});
  fire(code, r1, a2 ? r2.get() : nullptr, a3 ? r3.get() : nullptr);
}

// script expect-arg naming the native, the value's datatype and the argument.
[[noreturn]] void fire_expect_arg(const char* native_word, uint8_t type, const char* arg_word) {
  // The order is that of the error's arguments: the native's name, the datatype found, then the
  // name of the argument. Callers pass argument names as the spec spells them.
  Root name, dt, w;
  word::load(native_word, name);
  make_datatype(dt, type);
  word::load(arg_word, w);
  fire(err::script_expect_arg, name, dt, w);
}

// ---------------------------------------------------------------------------
// Set operations


void set_operation(Number n, const char* word, bool check, const int32_t* refs, int32_t op) {
  // Common body of the five set natives, with op choosing the operation and word naming the native
  // in errors. It counts on their specs listing /case first and /skip second.
  if (check) check_arguments(n, refs);
  const bool case_ = refs[0] >= 0;
  Cell* skip = refs[1] >= 0 ? arg(refs[1]) : nullptr;
  Cell* set1 = arg(0);
  const uint8_t t1 = set1->type();
  // unique has a single operand, so there is no second cell to compare and arg(1) must not be read
  // for it.
  if (op != block::SET_UNIQUE) {
    const uint8_t t2 = arg(1)->type();
    auto blockish = [](uint8_t t) { return t == T_BLOCK || t == T_HASH; };
    // Blocks and hashes may be mixed freely. For other types both operands must be of the same
    // type, so a string with a block raises an error that names both datatypes.
    if (blockish(t1) ? !blockish(t2) : t2 != t1) {
      Root d1, d2;
      make_datatype(d1, t1);
      make_datatype(d2, t2);
      fire(err::script_expect_val, d1, d2);
    }
  }
  switch (t1) {
    case T_BLOCK:
    case T_HASH:
      // No operands are passed for blocks and strings: those routines take them from the frame and
      // leave their result there, as keep_result below expects.
      block::set_op(case_, skip, op);
      break;
    case T_STRING:
      string::set_op(case_, skip, op);
      break;
    case T_DATE: {
      // Dates know no operation but difference. The error names the argument set for unique and
      // set1 for the others, as their specs do.
      if (op != block::SET_DIFFERENCE) fire_expect_arg(word, T_DATE, op == block::SET_UNIQUE ? "set" : "set1");
      const Cell* d2 = arg(1);
      // The time is completed in a local cell before it is copied over set1, which is both an
      // operand and the result slot.
      Cell t{T_TIME, 0, 0, 0};
      time::make_at(date::difference(set1, d2), &t);
      *set1 = t;
      break;
    }
    case T_BITSET:
      // For unique the set is given as both operands, so the routine still has two to work on. The
      // result goes over set1, the frame's first cell; typesets and maps below are handled alike.
      bitset::set_operation(set1, set1, op == block::SET_UNIQUE ? set1 : arg(1), op);
      break;
    case T_TYPESET:
      typeset::set_operation(set1, set1, op == block::SET_UNIQUE ? set1 : arg(1), op);
      break;
    case T_MAP:
      map::set_operation(set1, set1, op == block::SET_UNIQUE ? set1 : arg(1), case_, skip, op);
      break;
    default:
      // Reached by types without a set operation, which can get this far when the check flag is
      // not set.
      fire_expect_arg(word, t1, op == block::SET_UNIQUE ? "set" : "set1");
  }
  keep_result();
}

void union_(bool check, const int32_t* refs) { set_operation(N_UNION, "union", check, refs, block::SET_UNION); }
void intersect_(bool check, const int32_t* refs) {
  set_operation(N_INTERSECT, "intersect", check, refs, block::SET_INTERSECT);
}
void unique_(bool check, const int32_t* refs) { set_operation(N_UNIQUE, "unique", check, refs, block::SET_UNIQUE); }
void difference_(bool check, const int32_t* refs) {
  set_operation(N_DIFFERENCE, "difference", check, refs, block::SET_DIFFERENCE);
}
void exclude_(bool check, const int32_t* refs) {
  set_operation(N_EXCLUDE, "exclude", check, refs, block::SET_EXCLUDE);
}

void complement_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_COMPLEMENT_Q, refs);
  // The type is tested even when the check flag is off, since the next line reads the cell's node
  // as a bitset buffer.
  if (!arg(0)->is(T_BITSET)) fire_expect_arg("complement?", arg(0)->type(), "bits");
  result_logic(bitset::complemented_q(memory::buffer(arg(0)->node())));
}

// ---------------------------------------------------------------------------
// Hex escaping

void dehex_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DEHEX, refs);
  Root out;
  // Three characters of an escape become one byte, so decoding shortens the text: a%20b has 5
  // characters and gives 3. The source length plus one is therefore ample room to start with.
  string::make_at_unit(out, static_cast<uint32_t>(string::rs_length(arg(0))) + 1, 1);
  url::decode(arg(0), out);
  *stack::arguments = out.cell;
  keep_result();
}

void enhex_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ENHEX, refs);
  // Unreserved characters stay for a string!; the other text types keep
  // what their own notation allows.
  const int32_t mode = arg(0)->is(T_STRING) ? 254 : 255;
  std::string bytes, out;
  // From here on the work is done on UTF-8 bytes in C++ memory, so the argument cell can be
  // overwritten by the result at the end.
  unicode::to_utf8(arg(0), bytes);
  out.reserve(bytes.size());
  char esc[4];
  // encode_byte writes one byte's form to esc and returns how many characters that took. A space
  // gives the three characters %20. A character of two UTF-8 bytes gives two escapes, since the
  // loop goes by byte and not by character.
  for (unsigned char b : bytes) out.append(esc, static_cast<size_t>(url::encode_byte(mode, b, esc)));
  string::load(out.data(), static_cast<int32_t>(out.size()), stack::arguments);
  keep_result();
}

// ---------------------------------------------------------------------------
// Base 2, 16, 58 and 64: the codecs are binary!'s; these entries size,
// root and type the results.

[[noreturn]] void bad_base(const Cell* base) { fire_copy(err::script_invalid_arg, base); }

// Takes the refinement's index, not its value. A negative index, with /base absent, gives 64; a
// base outside the four known ones raises an error that shows the number.
int32_t base_of(int32_t ref) {
  if (ref < 0) return 64;
  const Cell* b = arg(ref);
  int32_t v = b->i2();
  if (v != 2 && v != 16 && v != 58 && v != 64) bad_base(b);
  return v;
}

void debase_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DEBASE, refs);
  const int32_t base = base_of(refs[0]);
  Root out;
  // The text is decoded into a separate rooted cell because the argument is still being read. Text
  // that does not decode gives none and raises no error, unlike an unknown base.
  if (binary::decode_text(base, arg(0), out)) *stack::arguments = *out.get();
  else make_none(stack::arguments);
  keep_result();
}

void enbase_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ENBASE, refs);
  const int32_t base = base_of(refs[0]);
  Cell* v = arg(0);
  std::string utf8;
  // A string is encoded through its UTF-8 bytes and a binary directly from its own buffer, so utf8
  // stays empty for a binary.
  if (!v->is(T_BINARY)) unicode::to_utf8(v, utf8);
  const uint64_t n = v->is(T_BINARY) ? static_cast<uint64_t>(binary::rs_length(v)) : utf8.size();
  // The size is worked out in 64 bits so that it cannot wrap before the test. In base 2 a byte
  // takes 8 digits, so 300,000,000 bytes need 2,400,000,000 characters, more than the limit of
  // 2,147,483,632, and raise an error before anything is allocated.
  const uint64_t size = binary::encoded_size(base, n);
  if (size > 0x7FFFFFF0u) fire(err::script_too_long);
  Root out;
  string::make_at_unit(out, static_cast<uint32_t>(size), 1);
  // The source address is taken after the allocation, which may move it.
  const uint8_t* src = v->is(T_BINARY) ? binary::rs_head(v) : reinterpret_cast<const uint8_t*>(utf8.data());
  SeriesBuffer* b = memory::buffer(out->node());
  uint8_t* end = binary::encode(base, b->data(), src, static_cast<size_t>(n));
  // The length comes from where the encoder stopped. The size computed above only reserves room,
  // so it may be larger than the text but must not be smaller.
  b->used = static_cast<uint32_t>(end - b->data());
  *stack::arguments = *out.get();
  keep_result();
}

// ---------------------------------------------------------------------------
// Sign tests

bool money_negative(const Cell* c) { return money::get_sign(c) && !money::zero_amount_q(c); }
// The sign is stored apart from the amount, so zero has to be ruled out by itself: a zero amount
// is neither positive nor negative, whatever its sign.
bool money_positive(const Cell* c) { return !money::get_sign(c) && !money::zero_amount_q(c); }

// -1, 0 or 1 for the sign tests; NaN is neither negative nor positive.
int32_t sign_of(const char* word, const Cell* v) {
  // The caller passes its own name, so that a wrong type is reported under the native the script
  // called.
  switch (v->type()) {
    case T_INTEGER: return v->i2() < 0 ? -1 : v->i2() > 0 ? 1 : 0;
    case T_FLOAT:
    case T_PERCENT:
    case T_TIME: {
      // A NaN fails both comparisons below and comes out as 0, so sign? answers 0 for it while
      // negative? and positive? answer false.
      double d = v->f();
      return d < 0.0 ? -1 : d > 0.0 ? 1 : 0;
    }
    case T_MONEY: return money_negative(v) ? -1 : money_positive(v) ? 1 : 0;
    default: fire_expect_arg(word, v->type(), "number");
  }
}

void negative_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_NEGATIVE_Q, refs);
  result_logic(sign_of("negative?", arg(0)) < 0);
}

void positive_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_POSITIVE_Q, refs);
  result_logic(sign_of("positive?", arg(0)) > 0);
}

void sign_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SIGN_Q, refs);
  make_integer(stack::arguments, sign_of("sign?", arg(0)));
  keep_result();
}

void zero_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ZERO_Q, refs);
  const Cell* v = arg(0);
  // Types without a case below keep this false, so here an unexpected type gives an answer where
  // the sign tests raise an error.
  bool zero = false;
  switch (v->type()) {
    case T_MONEY: zero = money::zero_amount_q(v); break;
    case T_CHAR:
    case T_INTEGER: zero = v->i2() == 0; break;
    case T_FLOAT:
    case T_PERCENT:
    // A negative zero compares equal to 0.0 and counts as zero; NaN does not.
    case T_TIME: zero = v->f() == 0.0; break;
    case T_PAIR: zero = pair::x_of(v) == 0 && pair::y_of(v) == 0; break;
    case T_POINT2D: zero = point_coord(v, 0) == 0.0f && point_coord(v, 1) == 0.0f; break;
    case T_POINT3D:
      zero = point_coord(v, 0) == 0.0f && point_coord(v, 1) == 0.0f && point_coord(v, 2) == 0.0f;
      break;
    case T_TUPLE: zero = tuple::zero_q(v); break;
    default: break;
  }
  result_logic(zero);
}

void nan_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_NAN_Q, refs);
  const Cell* v = arg(0);
  // The type is tested before the number is read, so an integer's bits are not taken for a float.
  result_logic((v->is(T_FLOAT) || v->is(T_PERCENT)) && std::isnan(v->f()));
}

// ---------------------------------------------------------------------------
// max, min, shift, to-hex

void max_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_MAX, refs);
  // The winner has to end up in the first cell, as that is the one keep_result retains. The same
  // holds for min, which differs just in the flag.
  max_min(true);
  keep_result();
}

void min_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_MIN, refs);
  max_min(false);
  keep_result();
}

void shift_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SHIFT, refs);
  const int32_t data = arg(0)->i2();
  // A negative count is taken as 0 and leaves the data unchanged; it does not shift the other way.
  const int32_t bits = arg(1)->i2() < 0 ? 0 : arg(1)->i2();
  const uint32_t u = static_cast<uint32_t>(data);
  int32_t r;
  // Counts above 31 are answered apart because C++ does not define shifting a 32-bit value by 32
  // or more. Left shifts go through the unsigned copy, so 1 shifted by 31 gives -2147483648
  // without signed overflow. For -8 and a count of 1, the plain shift gives -4 and /logical gives
  // 2147483644. If both refinements are present, /left wins.
  if (refs[0] >= 0) r = bits > 31 ? 0 : static_cast<int32_t>(u << bits);
  else if (refs[1] >= 0) r = bits > 31 ? 0 : static_cast<int32_t>(u >> bits);
  else r = bits > 31 ? (data < 0 ? -1 : 0) : data >> bits;
  make_integer(stack::arguments, r);
  keep_result();
}

void to_hex_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_TO_HEX, refs);
  // Eight digits for the 32 bits and a terminating zero.
  char digits[9];
  string::int_to_hex(arg(0)->i2(), false, digits);
  int32_t skip = 0;
  if (refs[0] >= 0) {
    const Cell* len = arg(refs[0]);
    if (len->i2() <= 0) fire_copy(err::script_invalid_arg, len);
    // The wanted digits are the last ones, so the text is entered further on: 16 is written
    // 00000010, and a size of 2 skips 6 and leaves 10. Sizes of 8 and more keep all the digits,
    // without padding.
    skip = len->i2() >= 8 ? 0 : 8 - len->i2();
  }
  issue::load_at(stack::arguments, digits + skip);
  keep_result();
}

// ---------------------------------------------------------------------------
// Trigonometry, logarithms, exp, square-root

double small_to_zero(double d) { return std::fabs(d) < TRIG_EPSILON ? 0.0 : d; }

void sine_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SINE, refs);
  // The order matters: the cell must be a float before the angle is folded in it, and must hold
  // radians when std::sin reads it. cosine and tangent follow the same steps.
  float_result();
  // The second argument tells the helper which function the angle is for: 2 for sine, 1 for cosine
  // and 0 for tangent. The arc functions use the same numbers.
  trig_degrees(refs[0], 2);
  make_float(stack::arguments, small_to_zero(std::sin(stack::arguments->f())));
  keep_result();
}

void cosine_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_COSINE, refs);
  float_result();
  trig_degrees(refs[0], 1);
  // The double nearest to a quarter turn is not exact, and its cosine is about 6.1e-17. That is
  // below TRIG_EPSILON, so cosine 90 answers 0.0.
  make_float(stack::arguments, small_to_zero(std::cos(stack::arguments->f())));
  keep_result();
}

void tangent_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_TANGENT, refs);
  float_result();
  trig_degrees(refs[0], 0);
  const double a = stack::arguments->f();
  // std::tan of the double nearest to a quarter turn is a huge but finite number, about 1.6e16, so
  // infinity is given by hand. The comparison is exact: an angle a hair away still goes through
  // std::tan.
  const double r = a == PI / 2 ? HUGE_VAL : a == -PI / 2 ? -HUGE_VAL : std::tan(a);
  make_float(stack::arguments, r);
  keep_result();
}

void arcsine_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ARCSINE, refs);
  float_result();
  // arc_trig replaces the float in the first cell by the angle, in degrees or radians according to
  // the refinement, so there is nothing left to write here.
  arc_trig(refs[0], 2);
  keep_result();
}

void arccosine_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ARCCOSINE, refs);
  float_result();
  arc_trig(refs[0], 1);
  keep_result();
}

void arctangent_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ARCTANGENT, refs);
  float_result();
  arc_trig(refs[0], 0);
  keep_result();
}

void arctangent2_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ARCTANGENT2, refs);
  // y comes first, as in the C function, and the signs of both decide the quadrant: 1 and 1 give
  // 45 degrees, 1 and -1 give 135. It reads both arguments itself, so no float_result comes before
  // it.
  double a = std::atan2(number_to_float(arg(0)), number_to_float(arg(1)));
  if (refs[0] < 0) a = a * 180.0 / PI;
  make_float(stack::arguments, a);
  keep_result();
}

// The argument made a float! in place, then f applied to it.
template <double (*F)(double)>
void float_function(Number n, bool check, const int32_t* refs) {
  // Gives the one-argument functions a common body. F is a template argument, so every use is a
  // distinct function; the small wrappers below add the native's number and have the signature
  // that the table needs.
  if (check) check_arguments(n, refs);
  Cell* r = float_result();
  make_float(r, F(r->f()));
  keep_result();
}

// log-2 of 8 is about 2.0794 / 0.6931, which is 3 up to rounding. Zero gives minus infinity and a
// negative number NaN.
double log_2(double x) { return std::log(x) / LN2; }
double log_10(double x) { return std::log10(x); }
double log_e(double x) { return std::log(x); }
// Computed as a power of the constant E, so the accuracy of the result rests on that constant; 0
// gives 1.
double exp_e(double x) { return std::pow(E, x); }
double square_root(double x) { return std::sqrt(x); }

void log_2_(bool check, const int32_t* refs) { float_function<log_2>(N_LOG_2, check, refs); }
void log_10_(bool check, const int32_t* refs) { float_function<log_10>(N_LOG_10, check, refs); }
void log_e_(bool check, const int32_t* refs) { float_function<log_e>(N_LOG_E, check, refs); }
void exp_(bool check, const int32_t* refs) { float_function<exp_e>(N_EXP, check, refs); }
void square_root_(bool check, const int32_t* refs) { float_function<square_root>(N_SQUARE_ROOT, check, refs); }

// ---------------------------------------------------------------------------
// size?

void size_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SIZE_Q, refs);
  // The size service is a function pointer that may not be set, so it is tested before the call.
  if (!file::io.size) file::missing_service("file services");
  // The service answers with a pointer to a cell of its own choosing, which is copied to the
  // result slot at once.
  Cell* size = file::io.size(arg(0));
  *stack::arguments = *size;
  stack::top = stack::arguments + 1;
}

// ---------------------------------------------------------------------------
// Table

#define SET_SPEC(doc, types)                                                                  \
  "[\"" doc "\" set1 [" types "] set2 [" types "] "                                           \
  "/case \"Characters compare case-sensitively, words by spelling\" "                         \
  "/skip \"Treat the series as records of a fixed size\" size [integer!]]"

// Entries built with SET_SPEC have /case and then /skip, the order in which set_operation reads
// refs. unique takes a single set and spells its spec out, so it must keep that order by hand.
// Likewise shift relies on /left standing before /logical.
const Definition k_math[] = {
    {N_UNION, "union", SET_SPEC("Values in either set, each once", "block! hash! string! bitset! typeset! map!"),
     union_},
    {N_INTERSECT, "intersect",
     SET_SPEC("Values found in both sets, each once", "block! hash! string! bitset! typeset! map!"), intersect_},
    {N_UNIQUE, "unique",
     "[\"The values of a set, each once\" set [block! hash! string! map!] "
     "/case \"Characters compare case-sensitively, words by spelling\" "
     "/skip \"Treat the series as records of a fixed size\" size [integer!]]",
     unique_},
    {N_DIFFERENCE, "difference",
     SET_SPEC("Values found in only one of the sets; the time between two dates",
              "block! hash! string! bitset! typeset! map! date!"),
     difference_},
    {N_EXCLUDE, "exclude",
     SET_SPEC("Values of the first set not found in the second", "block! hash! string! bitset! typeset! map!"),
     exclude_},
    {N_COMPLEMENT_Q, "complement?",
     "[\"Tells whether a bitset is complemented (holds every number past its bits)\" bits [bitset!]]",
     complement_q_},
    {N_DEHEX, "dehex", "[\"Decodes %XX escapes into characters\" value [any-string!] return: [string!]]",
     dehex_},
    {N_ENHEX, "enhex",
     "[\"Writes the characters a URL cannot hold as %XX escapes of their UTF-8 bytes\" "
     "value [any-string!] return: [string!]]",
     enhex_},
    {N_DEBASE, "debase",
     "[\"Decodes binary data from base 64 (or another base) text; none when it does not decode\" "
     "value [string!] /base \"The base of the text\" base-value [integer!] \"2, 16, 58 or 64\"]",
     debase_},
    {N_ENBASE, "enbase",
     "[\"Encodes data as base 64 (or another base) text\" value [binary! string!] "
     "/base \"The base of the text\" base-value [integer!] \"2, 16, 58 or 64\"]",
     enbase_},
    {N_NEGATIVE_Q, "negative?", "[\"Tells whether a number is below zero\" number [number! money! time!]]",
     negative_q_},
    {N_POSITIVE_Q, "positive?", "[\"Tells whether a number is above zero\" number [number! money! time!]]",
     positive_q_},
    {N_SIGN_Q, "sign?",
     "[\"1 for a positive number, -1 for a negative one, 0 for zero\" number [number! money! time!]]", sign_q_},
    {N_ZERO_Q, "zero?",
     "[\"Tells whether a value is zero\" value [number! money! pair! time! char! tuple! any-point!]]", zero_q_},
    {N_NAN_Q, "NaN?", "[\"Tells whether a number is not a number\" value [number!]]", nan_q_},
    {N_MAX, "max", "[\"The greater of two values\" value1 [scalar! series!] value2 [scalar! series!]]", max_},
    {N_MIN, "min", "[\"The lesser of two values\" value1 [scalar! series!] value2 [scalar! series!]]", min_},
    {N_SHIFT, "shift",
     "[\"Shifts the bits of an integer (right, keeping the sign, unless told otherwise)\" "
     "data [integer!] bits [integer!] /left \"Shift left\" /logical \"Shift right, filling with zeros\"]",
     shift_},
    {N_TO_HEX, "to-hex",
     "[\"The hexadecimal digits of an integer, as an issue\" value [integer!] "
     "/size \"Keep only the last digits\" length [integer!]]",
     to_hex_},
    {N_SINE, "sine", "[\"Sine of an angle in degrees\" angle [float! integer!] /radians \"The angle is in radians\"]",
     sine_},
    {N_COSINE, "cosine",
     "[\"Cosine of an angle in degrees\" angle [float! integer!] /radians \"The angle is in radians\"]", cosine_},
    {N_TANGENT, "tangent",
     "[\"Tangent of an angle in degrees\" angle [float! integer!] /radians \"The angle is in radians\"]",
     tangent_},
    {N_ARCSINE, "arcsine",
     "[\"The angle in degrees whose sine is the value\" value [float! integer!] /radians \"Answer in radians\"]",
     arcsine_},
    {N_ARCCOSINE, "arccosine",
     "[\"The angle in degrees whose cosine is the value\" value [float! integer!] /radians \"Answer in radians\"]",
     arccosine_},
    {N_ARCTANGENT, "arctangent",
     "[\"The angle in degrees whose tangent is the value\" value [float! integer!] /radians \"Answer in radians\"]",
     arctangent_},
    {N_ARCTANGENT2, "arctangent2",
     "[\"The angle in degrees of the point (x, y) from the x axis, -180 to 180\" y [float! integer!] "
     "x [float! integer!] /radians \"Answer in radians\"]",
     arctangent2_},
    {N_LOG_2, "log-2", "[\"Logarithm base 2\" value [float! integer! percent!]]", log_2_},
    {N_LOG_10, "log-10", "[\"Logarithm base 10\" value [float! integer! percent!]]", log_10_},
    {N_LOG_E, "log-e", "[\"Natural logarithm\" value [float! integer! percent!]]", log_e_},
    {N_EXP, "exp", "[\"e raised to the value\" value [float! integer! percent!]]", exp_},
    {N_SQUARE_ROOT, "square-root", "[\"Square root\" value [float! integer! percent!]]", square_root_},
    {N_SIZE_Q, "size?", "[\"The size of a file in bytes; none when it cannot be opened\" file [file!]]", size_q_},
};

#undef SET_SPEC

}  // namespace

// Entries may stand in any order in the table, since each one carries its own number.
void register_math() {
  for (const Definition& d : k_math) define_checked(d);
}

}  // namespace vyn::natives

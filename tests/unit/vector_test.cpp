// Internals of vector! (element encoding, sizes, the wrap-around kernel) and
// of the runtime's typed arrays. Everything a script reaches is tested in
// tests/vyn/vectors.vyn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "datatypes/integer.h"
#include "datatypes/vector.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/typed_array.h"
#include "test_eval.h"
#include "test_helpers.h"
#include "test_values.h"

using namespace vyn;

namespace {

using VectorTest = test::StackFixture;
using TypedArrayTest = test::StackFixture;

}  // namespace

// ------------------------------------------------------------------ elements

TEST_F(VectorTest, NarrowElementsReadSignedIntegersAndUnsignedCharacters) {
  // Bytes are stored lowest first, so {0x00, 0xF6, 0x01, 0x00} reads as 0x0001F600. At widths 1
  // and 2 the type decides how the top bit counts: 0xC8 is 200 as a character, but 200 - 256 = -56
  // as an integer.
  struct Case { uint32_t width; uint8_t type; uint8_t bytes[4]; int32_t want; } cases[] = {
      {1, T_INTEGER, {0xC8}, -56},           {1, T_CHAR, {0xC8}, 0xC8},
      {2, T_INTEGER, {0x00, 0x80}, -32768},  {2, T_CHAR, {0x00, 0x80}, 0x8000},
      {4, T_INTEGER, {0xFF, 0xFF, 0xFF, 0xFF}, -1}, {4, T_CHAR, {0x00, 0xF6, 0x01, 0x00}, 0x1F600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vector::get_integer(c.bytes, c.width, c.type), c.want)
        << "width " << c.width << " type " << int(c.type);
}

TEST_F(VectorTest, StoringKeepsLowBitsAndRoundsFloat32) {
  // One buffer serves all the widths. Each store is read back at the width it was written with, so
  // bytes left over from a wider store do not matter.
  uint8_t p[8] = {};
  Cell v;
  // 300 is 0x12C, and one byte keeps 0x2C, which is 44. Below, -32769 is 0xFFFF7FFF, and two bytes
  // keep 0x7FFF, which is 32767. Neither store raises an error.
  vector::set_value(p, make_integer(&v, 300), 1);
  EXPECT_EQ(vector::get_integer(p, 1, T_INTEGER), 44);
  vector::set_value(p, make_integer(&v, -32769), 2);
  EXPECT_EQ(vector::get_integer(p, 2, T_INTEGER), 32767);
  // A 4-byte element rounds to float32, so reading it back gives 0.1f widened to double, which
  // differs from the double 0.1. The 8-byte store further down gives 0.1 back exactly.
  vector::set_value(p, make_float(&v, 0.1), 4);
  EXPECT_EQ(vector::get_float(p, 4), static_cast<double>(0.1f));
  // 1e39 lies above the largest float32, about 3.4e38, and becomes infinity instead of raising an
  // error.
  vector::set_value(p, make_float(&v, 1e39), 4);
  EXPECT_TRUE(std::isinf(vector::get_float(p, 4)));
  vector::set_value(p, make_float(&v, 0.1), 8);
  EXPECT_EQ(vector::get_float(p, 8), 0.1);
  Cell s = *test::str("x");
  EXPECT_EQ(test::error_code_of([&] { vector::set_value(p, &s, 4); }), err::script_invalid_type);
}

// The code of a float element is its value cut towards zero, so -2.9 gives -2 and not -3. Values
// outside the 32-bit range stop at its nearest end, and NaN gives 0.
TEST_F(VectorTest, SearchCodesOfFloatElementsSaturate) {
  uint8_t p[8];
  struct Case { double d; int32_t want; } cases[] = {
      {2.9, 2}, {-2.9, -2}, {1e20, INT32_MAX}, {-1e20, INT32_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), INT32_MAX},
  };
  for (const Case& c : cases) {
    // The double's raw bytes are copied in, so element_code is tested without going through
    // set_value.
    std::memcpy(p, &c.d, 8);
    EXPECT_EQ(vector::element_code(p, 8, T_FLOAT), c.want) << c.d;
  }
  // A value is first brought to what an element of that width could hold. Without the rounding,
  // 0.1 would never equal a float32 element that was stored from 0.1.
  EXPECT_EQ(vector::as_element(0.1, 4, T_FLOAT), static_cast<double>(0.1f));
  EXPECT_EQ(vector::as_element(0.1, 8, T_PERCENT), 0.1);
  EXPECT_EQ(vector::as_element(2.5, 4, T_INTEGER), 2.5);  // never equal to an integer element
}

TEST_F(VectorTest, IntegerKernelWrapsWhereIntegersWouldTurnFloat) {
  EXPECT_EQ(vector::do_math_integer(INT32_MAX, 1, integer::OP_ADD), INT32_MIN);
  EXPECT_EQ(vector::do_math_integer(INT32_MIN, 1, integer::OP_SUBTRACT), INT32_MAX);
  // The product is 2 to the power 32, whose low 32 bits are all zero. The remainder further down
  // takes the sign of the dividend: -7 is -3 * 2 - 1.
  EXPECT_EQ(vector::do_math_integer(65536, 65536, integer::OP_MULTIPLY), 0);
  EXPECT_EQ(vector::do_math_integer(7, 2, integer::OP_DIVIDE), 3);
  EXPECT_EQ(vector::do_math_integer(-7, 2, integer::OP_REMAINDER), -1);
  EXPECT_EQ(vector::do_math_integer(6, 3, integer::OP_AND), 2);
  EXPECT_EQ(test::error_code_of([] { vector::do_math_integer(1, 0, integer::OP_DIVIDE); }), err::math_zero_divide);
  // The quotient would be 2147483648, one above INT32_MAX. Division raises an overflow here,
  // unlike add, subtract and multiply, which wrap.
  EXPECT_EQ(test::error_code_of([] { vector::do_math_integer(INT32_MIN, -1, integer::OP_DIVIDE); }),
            err::math_overflow);
}

// ------------------------------------------------------------------ sizes and collection

TEST_F(VectorTest, MakeAtRefusesSizesPast32BitsLeavingAHarmlessCell) {
  Cell* c = stack::push_cell();
  c->header = T_BLOCK;  // garbage a collection must never read as a series
  c->w2 = 0xDEADBEEF;
  // The count 2147483648 is itself one above INT32_MAX, before it is multiplied by the 4-byte
  // width. The cell must already be none when the error leaves, because it stays on the stack for
  // the collection below.
  EXPECT_EQ(test::error_code_of([&] { vector::make_at(c, 1LL << 31, T_INTEGER, 4); }), err::internal_no_memory);
  EXPECT_TRUE(c->is(T_NONE));
  collector::collect();
  // The same cell can be used again after the refusal. An empty vector still records its element
  // width in the buffer's unit.
  vector::make_at(c, 0, T_FLOAT, 8);
  EXPECT_TRUE(c->is(T_VECTOR));
  EXPECT_EQ(vector::rs_length(c), 0);
  EXPECT_EQ(memory::buffer(c->node())->unit(), 8u);
}

TEST_F(VectorTest, ElementsSurviveCollectionsWhileAppending) {
  // The 1 is room for one element, not a length: 200 rounds of three values end at exactly 600.
  // Starting this small makes the buffer grow repeatedly between the collections.
  Cell* v = vector::make_at(stack::push_cell(), 1, T_INTEGER, 2);
  Root values(*test::blk("1 -2 3"));
  for (int i = 0; i < 200; i++) {
    vector::append_values(v, values);
    if (i % 50 == 0) collector::collect();
  }
  collector::collect();
  ASSERT_EQ(vector::rs_length(v), 600);
  const uint8_t* p = memory::buffer(v->node())->data();
  // Elements count from 0 here, and 598 = 3 * 199 + 1 is the middle value of the last round, -2.
  // The factor 2 is the element width in bytes. The data pointer is taken after the last append,
  // since growth can move the buffer.
  EXPECT_EQ(vector::get_integer(p + 2 * 598, 2, T_INTEGER), -2);
  Cell f;
  EXPECT_EQ(test::error_code_of([&] { vector::append_value(v, make_float(&f, 1.0)); }), err::script_invalid_arg);
  EXPECT_EQ(vector::rs_length(v), 600);
}

// An operator's cache is built on its first call, which allocates while the
// left operand (here a vector only the stack holds) waits for its frame.
TEST_F(VectorTest, FreshOperatorKeepsAFreshLeftOperand) {
  bool stress = collector::stress;
  collector::stress = true;
  std::string got = test::eval_mold("times: make op! :multiply  (make vector! [integer! 8 [1 2]]) times 3");
  collector::stress = stress;
  EXPECT_EQ(got, "make vector! [integer! 8 [3 6]]");
}

// ------------------------------------------------------------------ typed arrays

TEST_F(TypedArrayTest, AppendFindRemoveAndTruncate) {
  NodeRoot a(typed_array::make(0, 4));
  EXPECT_EQ(typed_array::length(a), 0u);
  for (int32_t v : {10, 20, 30, 40, 50}) typed_array::append_int(a, v);
  EXPECT_EQ(typed_array::length(a), 5u);
  // The answer is a byte offset, not an index: 30 is the third element, at 2 * 4 = 8. A missing
  // value gives -1, because 0 is a valid offset.
  EXPECT_EQ(typed_array::find_int(a, 30), 8);
  EXPECT_EQ(typed_array::find_int(a, 99), -1);
  // Offset and size are both in bytes, so this drops the first element and leaves 20 30 40 50.
  // Picks count elements from 1.
  typed_array::remove_at(a, 0, 4);
  EXPECT_EQ(typed_array::length(a), 4u);
  EXPECT_EQ(typed_array::pick_int(a, 1), 20);
  // The insert position counts elements from 0, unlike the pokes and picks, which start at 1. The
  // array becomes 20 25 30 40 50, and the poke then turns its last element into 55.
  typed_array::insert_int(a, 25, 1);
  typed_array::poke_int(a, 5, 55);
  EXPECT_EQ(typed_array::pick_int(a, 2), 25);
  EXPECT_EQ(typed_array::pick_int(a, 5), 55);
  EXPECT_EQ(typed_array::remove_ptr(a, 25), 4);
  EXPECT_EQ(typed_array::remove_ptr(a, 25), -1);
  typed_array::truncate(a, 9);  // past the length: nothing to cut
  EXPECT_EQ(typed_array::length(a), 4u);
  // Truncation cuts from a position counted from 1, and the element there goes too: 3 keeps two
  // elements, and 1 empties the array.
  typed_array::truncate(a, 3);
  EXPECT_EQ(typed_array::length(a), 2u);
  typed_array::truncate(a, 1);
  EXPECT_EQ(typed_array::length(a), 0u);
}

TEST_F(TypedArrayTest, BytesAndReferencesSurviveGrowthAndCollection) {
  NodeRoot bytes(typed_array::make(1, 1));
  const uint8_t text[] = {'a', 'b', 'c'};
  for (int i = 0; i < 1000; i++) typed_array::append_bytes(bytes, text, 3);
  typed_array::append_byte(bytes, 'z');
  NodeRoot refs(typed_array::make(2, 4));
  // The stored values are plain multiples of 7, not nodes, and must come through growth and the
  // collection unchanged.
  for (uint32_t i = 0; i < 1000; i++) typed_array::append_ptr(refs, i * 7);
  collector::collect();
  EXPECT_EQ(typed_array::length(bytes), 3001u);
  EXPECT_EQ(typed_array::pick_byte(bytes, 3001), 'z');
  // Position 2999 is offset 2998 = 3 * 999 + 1, the middle byte of the last "abc".
  EXPECT_EQ(typed_array::pick_byte(bytes, 2999), 'b');
  EXPECT_EQ(typed_array::pick_ptr(refs, 1000), 999u * 7);
  EXPECT_EQ(typed_array::find_ptr(refs, 14), 8);
  EXPECT_NE(typed_array::flags(refs) & SB_IN_USE, 0u);
  EXPECT_EQ(memory::buffer(refs)->unit(), 4u);
  NodeRoot copy(typed_array::copy(refs));
  typed_array::clear(refs);
  EXPECT_EQ(typed_array::length(refs), 0u);
  EXPECT_EQ(typed_array::length(copy), 1000u);
  // Offset 3996 is 999 * 4, the start of the last element. Of the 100 bytes asked for, just 4
  // exist, so one element goes.
  typed_array::remove_at(copy, 3996, 100);  // clamped to the last element
  EXPECT_EQ(typed_array::length(copy), 999u);
}

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "engine/actions.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class PairTupleTest : public test::StackFixture {};

Cell F(double d) {
  Cell c;
  make_float(&c, d);
  return c;
}

Cell tuple_of(std::initializer_list<uint8_t> bytes) {
  Cell c{T_TUPLE, 0, 0, 0};
  tuple::make_at(&c, bytes.begin(), static_cast<int32_t>(bytes.size()));
  return c;
}

Cell frame(Action a, Cell x, Cell y) {
  Root out, l(x), r(y);
  actions::do_frame_action(a, out, l, r);
  return out.cell;
}

}  // namespace

// and, or and xor have no float meaning: refused before any byte changes.
TEST_F(PairTupleTest, TupleBitwiseWithFloatIsRefused) {
  for (Action a : {A_AND_T, A_OR_T, A_XOR_T})
    EXPECT_EQ(test::error_code_of([&] { frame(a, tuple_of({1, 2, 3}), F(1.0)); }), err::script_cannot_use)
        << int(a);
}

// A cell maker never builds a tuple outside 3..12 bytes, whatever it is asked.
TEST_F(PairTupleTest, TupleLengthStaysWithinThreeToTwelve) {
  Cell* c = tuple::push(13, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(tuple::length(c), tuple::MAX_LENGTH);
  c = tuple::push(0, 1, 0, 0);
  EXPECT_EQ(tuple::length(c), 3);
  uint8_t many[20] = {};
  for (int i = 0; i < 20; i++) many[i] = static_cast<uint8_t>(i + 1);
  Cell t{T_TUPLE, 0, 0, 0};
  tuple::make_at(&t, many, 20);
  EXPECT_EQ(tuple::length(&t), 12);
  EXPECT_EQ(tuple::byte_at(&t, 11), 12);
  // A tuple lengthened by arithmetic with a longer one stays within too.
  Cell r = frame(A_ADD, tuple_of({1, 2, 3}), t);
  EXPECT_EQ(tuple::length(&r), 12);
  EXPECT_EQ(tuple::byte_at(&r, 11), 12);
}

// When only y leaves the integers the whole result is a point, x included,
// computed from the pair as it was before the call.
TEST_F(PairTupleTest, PairPromotionRedoesBothCoordinates) {
  Cell a{T_PAIR, 0, 0, 0}, b{T_PAIR, 0, 0, 0};
  pair::make_at(&a, 7, INT_MAX);
  pair::make_at(&b, 1, 2);
  Cell r = frame(A_MULTIPLY, a, b);
  ASSERT_TRUE(r.is(T_POINT2D));
  EXPECT_EQ(point_coord(&r, 0), 7.0f);
  EXPECT_EQ(point_coord(&r, 1), static_cast<float>(2.0 * INT_MAX));
}

// The small accessors the extended datatypes reach the core through.
#include <gtest/gtest.h>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class ServicesTest : public test::StackFixture {};

}  // namespace

// A block filled to its capacity must grow for the reserved cell, and the
// values already there must survive the move.
TEST_F(ServicesTest, BlockAllocTailGrowsAndKeepsValues) {
  Cell* blk = block::make_at(stack::push_cell(), 2);
  uint32_t room = memory::buffer(blk->node())->capacity();
  for (uint32_t i = 0; i < room; i++) make_integer(block::alloc_tail(blk), static_cast<int32_t>(i * 10));
  Cell* extra = block::alloc_tail(blk);
  EXPECT_TRUE(extra->is(T_UNSET));
  EXPECT_EQ(block::rs_length(blk), static_cast<int32_t>(room) + 1);
  EXPECT_EQ(extra, block::rs_tail(blk) - 1);
  for (uint32_t i = 0; i < room; i++) EXPECT_EQ(block::rs_abs_at(blk, i)->i2(), static_cast<int32_t>(i * 10));
}

// The bytes at the head are the membership bits, most significant bit
// first, for plain and complemented bitsets alike.
TEST_F(ServicesTest, BitsetHeadHoldsTheMembershipBits) {
  Root plain, comp;
  test::run("make bitset! [0 9 15]", plain);
  test::run("complement make bitset! [1]", comp);
  const uint8_t* p = bitset::rs_head(plain);
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[1], 0x41);
  EXPECT_EQ(bitset::length_q(plain), 16);
  EXPECT_EQ(bitset::rs_head(comp)[0], 0xBF);
  EXPECT_FALSE(bitset::has(comp, 1));
  EXPECT_TRUE(bitset::has(comp, 0));
}

// The key is matched strictly: letter case and datatype both count, so a
// word or a number never selects the value after a near twin.
TEST_F(ServicesTest, BlockSelectMatchesTheKeyStrictly) {
  struct Case { const char* block; const char* key; const char* expected; };
  const Case cases[] = {
      {"[a 1 A 2]", "'A", "2"},
      {"[a 1 A 2]", "'a", "1"},
      {"[1.0 x 1 y]", "1", "y"},
      {"[\"ab\" x \"AB\" y]", "\"AB\"", "y"},
      {"[a 1]", "'b", "none"},
      {"[a]", "'a", "none"},  // a key in the last cell has nothing after it
  };
  for (const Case& c : cases) {
    Root blk, key;
    test::run(c.block, blk);
    test::run(c.key, key);
    Root found(*block::rs_select(blk, key));
    EXPECT_EQ(test::mold(found), c.expected) << c.block << " " << c.key;
  }
}

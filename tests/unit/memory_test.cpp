#include <gtest/gtest.h>

#include <cstring>

#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

TEST(Memory, BufferSizesRoundToSixteen) {
  struct Case { uint32_t count, unit, size; } cases[] = {
      {5, 1, 16}, {17, 1, 32}, {3, 16, 48}, {0, 16, 0}, {1, 4, 16}, {9, 2, 32},
      // either side of the size carved inline
      {256, 16, 4096}, {257, 16, 4112}, {4095, 1, 4096}, {1025, 4, 4112}, {3, 8, 32},
  };
  for (auto& c : cases) {
    NodeRoot n(memory::make_series(c.count, c.unit));
    EXPECT_EQ(memory::buffer(n)->size, c.size) << c.count << "x" << c.unit;
    EXPECT_EQ(memory::buffer(n)->unit(), c.unit);
    EXPECT_EQ(memory::buffer(n)->used, 0u);
    EXPECT_EQ(memory::buffer(n)->flags, width_bits(c.unit) | SB_IN_USE);
    EXPECT_EQ(memory::buffer(n)->node, n.node);
  }
  NodeRoot b(memory::make_bytes(0));
  EXPECT_EQ(memory::buffer(b)->size, 16u);
  for (uint32_t unit : {1u, 2u, 4u}) {
    NodeRoot cp(memory::make_codepoints(0, unit));
    EXPECT_EQ(memory::buffer(cp)->capacity(), 16u / unit);
  }
}

// Length and capacity come from the width's shift: every width, also after
// growth, a copy and a change of width, must agree with bytes / unit.
TEST(Memory, WidthGivesLengthAndCapacity) {
  for (uint32_t unit : {1u, 2u, 4u, 8u, 16u}) {
    NodeRoot n(memory::make_series(7, unit));
    SeriesBuffer* b = memory::buffer(n);
    // Cells the collector will scan must hold values, not what the buffer's
    // memory held before.
    std::memset(b->data(), 0, b->size);
    b->set_length(5);
    EXPECT_EQ(b->used, 5 * unit);
    EXPECT_EQ(b->length(), 5u);
    EXPECT_EQ(b->capacity(), b->size / unit);
    b = memory::expand_series(n, 0);
    EXPECT_EQ(b->unit(), unit);
    EXPECT_EQ(b->length(), 5u);
    EXPECT_EQ(b->capacity(), b->size / unit);
    NodeRoot c(memory::copy_series(n));
    EXPECT_EQ(memory::buffer(c)->length(), 5u);
  }
  NodeRoot w(memory::make_codepoints(8, 1));
  SeriesBuffer* b = memory::buffer(w);
  b->used = 8;
  b->flags |= SB_OWNED;
  b->set_unit(4);
  EXPECT_EQ(b->unit(), 4u);
  EXPECT_EQ(b->length(), 2u);
  EXPECT_TRUE(b->flags & SB_OWNED);
  b->set_unit(2);
  EXPECT_EQ(b->length(), 4u);
}

TEST(MemoryDeathTest, UnknownWidthStopsWithRuntimeError101) {
  EXPECT_EXIT(memory::make_series(4, 3), ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT(memory::make_fixed_series(4, 32), ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT(
      {
        NodeRoot n(memory::make_bytes(16));
        memory::buffer(n)->set_unit(12);
      },
      ::testing::ExitedWithCode(101), "");
}

TEST(Memory, GrowingAnEmptyCellBufferIsRefused) {
  NodeRoot n(memory::make_cells(0));
  EXPECT_EQ(test::error_code_of([&] { memory::grow_series(n, 0); }), err::internal_no_memory);
  // Appending still works: the tail reservation gives an empty block room.
  Cell* c = memory::alloc_tail_cell(n);
  EXPECT_EQ(c->type(), T_UNSET);
  EXPECT_EQ(memory::buffer(n)->length(), 1u);
}

TEST(Memory, TailBytesGrowth) {
  NodeRoot a(memory::make_bytes(16));
  memory::alloc_tail_bytes(a, 16);
  memory::alloc_tail_bytes(a, 40);
  EXPECT_EQ(memory::buffer(a)->size, 80u);
  NodeRoot b(memory::make_bytes(16));
  memory::alloc_tail_bytes(b, 16);
  memory::alloc_tail_bytes(b, 8);
  EXPECT_EQ(memory::buffer(b)->size, 32u);
}

TEST(Memory, ReservedTailCellReadsUnset) {
  NodeRoot n(memory::make_cells(2));
  Cell* c = memory::buffer(n)->cells();
  c[0] = Cell{T_INTEGER, 7, 8, 9};
  Cell* t = memory::alloc_tail_cell(n);
  EXPECT_EQ(t->type(), T_UNSET);
}

TEST(Memory, ExpandKeepsContentAndFills) {
  NodeRoot n(memory::make_bytes(16));
  SeriesBuffer* b = memory::buffer(n);
  std::memset(b->data(), 'x', 16);
  b->used = 16;
  b = memory::expand_series_filled(n, 64, 'y');
  EXPECT_EQ(b->size, 64u);
  EXPECT_EQ(b->used, 16u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(b->data()[i], 'x');
  for (int i = 16; i < 64; i++) EXPECT_EQ(b->data()[i], 'y');
  EXPECT_EQ(memory::buffer(n)->node, n.node);
}

TEST(Memory, CopySeriesKeepsFlagsAndContent) {
  NodeRoot n(memory::make_codepoints(10, 2));
  SeriesBuffer* b = memory::buffer(n);
  b->flags |= SB_OWNED;
  for (int i = 0; i < 10; i++) reinterpret_cast<uint16_t*>(b->data())[i] = 0x100 + i;
  b->set_length(10);
  NodeRoot c(memory::copy_series(n));
  SeriesBuffer* cb = memory::buffer(c);
  EXPECT_EQ(cb->unit(), 2u);
  EXPECT_TRUE(cb->flags & SB_OWNED);
  EXPECT_EQ(cb->length(), 10u);
  EXPECT_EQ(std::memcmp(cb->data(), memory::buffer(n)->data(), 20), 0);
}

TEST(Memory, BigBuffersGetAFrameOfTheirOwn) {
  collector::collect();  // big garbage an earlier test left would be counted
  auto before = memory::stats().big_frames;
  {
    NodeRoot n(memory::make_bytes(2097152));
    EXPECT_TRUE(memory::buffer(n)->flags & SB_BIG);
    EXPECT_EQ(memory::stats().big_frames, before + 1);
    NodeRoot small(memory::make_bytes(2097152 - 16));
    EXPECT_TRUE(memory::buffer(small)->flags & SB_BIG);  // header included, it crosses the threshold
  }
  collector::collect();
  EXPECT_EQ(memory::stats().big_frames, before);
}

// The newest buffer of the frame grows where it lies; one with a buffer
// after it moves. Either way the content stays, and a large abandoned copy
// (its pages given back) leaves the new buffer intact.
TEST(Memory, NewestBufferExtendsInPlace) {
  NodeRoot a(memory::make_bytes(64));
  SeriesBuffer* b = memory::buffer(a);
  std::memset(b->data(), 'a', 64);
  b->used = 64;
  SeriesBuffer* grown = memory::expand_series(a, 256);
  if (!collector::stress) {
    EXPECT_EQ(grown, b);
  }
  EXPECT_EQ(grown->size, 256u);
  NodeRoot later(memory::make_bytes(16));
  std::memset(memory::buffer(later)->data(), 'L', 16);
  memory::buffer(later)->used = 16;
  SeriesBuffer* moved = memory::expand_series(a, 200000);
  std::memset(moved->data() + 64, 'x', moved->size - 64);  // must not reach `later`
  moved = memory::expand_series(a, 400000);  // abandons a 200000-byte copy
  NodeRoot after(memory::make_bytes(16));
  moved = memory::buffer(a);
  EXPECT_EQ(moved->size, 400000u);
  EXPECT_EQ(moved->used, 64u);
  for (int i = 0; i < 64; i++) ASSERT_EQ(moved->data()[i], 'a') << i;
  collector::collect();
  for (int i = 0; i < 64; i++) ASSERT_EQ(memory::buffer(a)->data()[i], 'a') << i;
  for (int i = 0; i < 16; i++) ASSERT_EQ(memory::buffer(later)->data()[i], 'L') << i;
}

// A big buffer grows in its own frame: the content stays, no second big
// frame is left behind for the collector, and the frame list still holds
// every frame (a moved mapping is relinked where it stood in the list).
TEST(Memory, BigBuffersGrowInPlaceOfTheirFrame) {
  const uint32_t BIG = 2097152;
  auto before = memory::stats();
  {
    NodeRoot first(memory::make_bytes(BIG));
    NodeRoot middle(memory::make_cells(BIG / 16));
    NodeRoot last(memory::make_bytes(BIG));
    SeriesBuffer* b = memory::buffer(middle);
    for (uint32_t i = 0; i < b->capacity(); i++) make_integer(b->cells() + i, static_cast<int32_t>(i));
    b->set_length(b->capacity());
    uint32_t count = b->capacity();
    for (int round = 0; round < 3; round++) {
      b = memory::expand_series(middle, 0);
      EXPECT_TRUE(b->flags & SB_BIG);
      EXPECT_EQ(b->node, middle.node);
      EXPECT_EQ(b->length(), count);
      EXPECT_EQ(b->capacity(), count << (round + 1));
      EXPECT_EQ(memory::stats().big_frames, before.big_frames + 3);
    }
    for (uint32_t i = 0; i < count; i++) ASSERT_EQ(b->cells()[i].i2(), static_cast<int32_t>(i)) << i;
    b = memory::expand_series_filled(first, 3 * BIG, 'z');
    EXPECT_EQ(b->data()[3 * BIG - 1], 'z');
    collector::collect();
    EXPECT_EQ(memory::stats().big_frames, before.big_frames + 3);
    EXPECT_EQ(memory::buffer(middle)->cells()[count - 1].i2(), static_cast<int32_t>(count - 1));
  }
  collector::collect();
  EXPECT_EQ(memory::stats().big_frames, before.big_frames);
  EXPECT_EQ(memory::stats().os_bytes, before.os_bytes);
}

// A big buffer grows without a collection unless the frames handed out at
// least as much since the last one as it grows by.
TEST(Memory, RemappingCollectsOnlyAfterAsMuchWasCarved) {
  if (collector::stress) GTEST_SKIP() << "every allocation collects under stress";
  const uint32_t BIG = 2097152;
  bool was = collector::active;
  collector::active = true;
  {
    NodeRoot big(memory::make_bytes(BIG));
    collector::collect();
    uint32_t cycles = collector::stats.cycles;
    memory::expand_series(big, 0);  // 2 MB more, nothing carved
    EXPECT_EQ(collector::stats.cycles, cycles);
    memory::make_bytes(40000);  // garbage, carved from a frame
    ASSERT_EQ(collector::stats.cycles, cycles);
    ASSERT_GT(memory::record.carved, 40000u);
    memory::expand_series(big, 2 * BIG + 65536);  // more than was carved
    EXPECT_EQ(collector::stats.cycles, cycles);
    SeriesBuffer* b = memory::expand_series(big, 2 * BIG + 65536 + 4096);  // less
    EXPECT_EQ(collector::stats.cycles, cycles + 1);
    EXPECT_EQ(memory::record.carved, 0u);
    EXPECT_EQ(b->size, 2 * BIG + 65536 + 4096);
  }
  collector::active = was;
  collector::collect();
}

TEST(Memory, NodesComeFromFramesOfTenThousand) {
  Node n = memory::take_node();
  EXPECT_NE(n, 0u);
  EXPECT_EQ(memory::node_frames[memory::frame_of(n)].capacity, 10000u);
  memory::buffer(n);  // slot cleared to 0 until linked
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory::node_table[n]), 0u);
  memory::return_node(n);
}

// A buffer whose head is dropped starts later where it lay: in a series
// frame the bytes left behind are a dead buffer the collector walks past,
// moving what follows; a big buffer counts them, and starts at its frame's
// head again when its mapping grows. What cannot be dropped is refused.
TEST(Memory, DroppedHeadStartsTheBufferLater) {
  NodeRoot a(memory::make_cells(64));
  SeriesBuffer* b = memory::buffer(a);
  for (int32_t i = 0; i < 64; i++) make_integer(b->cells() + i, i);
  b->set_length(64);
  NodeRoot later(memory::make_cells(4));
  make_integer(memory::buffer(later)->cells(), 99);
  memory::buffer(later)->set_length(1);
  const uint32_t size = b->size;
  EXPECT_FALSE(memory::drop_head(a, 8));          // not whole cells
  EXPECT_FALSE(memory::drop_head(a, 64 * 16));    // everything
  ASSERT_TRUE(memory::drop_head(a, 3 * 16));
  b = memory::buffer(a);
  EXPECT_EQ(b->node, a.node);
  EXPECT_EQ(b->length(), 61u);
  EXPECT_EQ(b->size, size - 48);
  EXPECT_EQ(b->flags & (SB_IN_USE | SB_WIDTH_MASK), SB_IN_USE | width_bits(16));
  ASSERT_TRUE(memory::drop_head(a, 16));
  collector::collect();
  b = memory::buffer(a);
  EXPECT_EQ(b->length(), 60u);
  for (int32_t i = 0; i < 60; i++) ASSERT_EQ(b->cells()[i].i2(), i + 4) << i;
  EXPECT_EQ(memory::buffer(later)->cells()[0].i2(), 99);
  Node fixed = memory::make_fixed_series(64, 16);
  memory::buffer(fixed)->set_length(64);
  EXPECT_FALSE(memory::drop_head(fixed, 16));
}

TEST(Memory, DroppedHeadOfABigBuffer) {
  const uint32_t COUNT = 2097152 / 16;
  auto before = memory::stats();
  {
    NodeRoot q(memory::make_cells(COUNT));
    SeriesBuffer* b = memory::buffer(q);
    ASSERT_TRUE(b->flags & SB_BIG);
    for (uint32_t i = 0; i < COUNT; i++) make_integer(b->cells() + i, static_cast<int32_t>(i));
    b->set_length(COUNT);
    for (int k = 0; k < 5; k++) ASSERT_TRUE(memory::drop_head(q, 16));
    b = memory::expand_series(q, 0);  // the mapping grows: the buffer is at its frame's head again
    EXPECT_TRUE(b->flags & SB_BIG);
    EXPECT_EQ(b->length(), COUNT - 5);
    EXPECT_EQ(b->capacity(), 2 * (COUNT - 5));
    ASSERT_TRUE(memory::drop_head(q, 16 * 10));
    collector::collect();
    b = memory::buffer(q);
    EXPECT_EQ(b->length(), COUNT - 15);
    for (uint32_t i = 0; i < COUNT - 15; i++) ASSERT_EQ(b->cells()[i].i2(), static_cast<int32_t>(i + 15)) << i;
    EXPECT_EQ(memory::stats().big_frames, before.big_frames + 1);
  }
  collector::collect();
  EXPECT_EQ(memory::stats().big_frames, before.big_frames);
  EXPECT_EQ(memory::stats().os_bytes, before.os_bytes);
}

// The memory report behind stats and recycle.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// This mode returns its figure directly and needs no block to fill.
double in_use() { return memory::stats(nullptr, memory::STATS_IN_USE); }

// Sizes are stored as integer or float cells depending on magnitude, so both are read as a double
// before comparing.
double number(const Cell* c) { return c->is(T_FLOAT) ? c->f() : c->i2(); }

// The report, and the frame counts of the moment it was taken.
struct Report {
  Root block;
  memory::Stats counts;
  Report() {
    block::make_at(block, 5);
    // Counted after the block exists and just before the report is filled, so that making the
    // block cannot put the two out of step.
    counts = memory::stats();
    EXPECT_EQ(memory::stats(block, memory::STATS_REPORT), 0.0);
  }
  // The pointer goes straight into the block's series, so it must not be kept across a collection,
  // which can move the cells.
  Cell* at(uint32_t i) { return memory::cells(block->node()) + i; }
  uint32_t length(const Cell* c) { return memory::buffer(c->node())->length(); }
};

}  // namespace

TEST(MemoryStats, InUseIsPositiveAndLeavesTheCollectorSwitchAsItWas) {
  bool was = collector::active;
  for (bool on : {true, false}) {
    collector::active = on;
    EXPECT_GT(in_use(), 0);
    EXPECT_EQ(collector::active, on);
  }
  // The switch is global, so later tests need its earlier value back.
  collector::active = was;
}

TEST(MemoryStats, InUseFollowsAllocationAndRecycle) {
  // Clears earlier garbage first; if it were freed after base was taken, the growth measured below
  // could fall short.
  collector::collect();
  double base = in_use();
  { NodeRoot big(memory::make_bytes(3u << 20)); }  // a big frame of its own, then garbage
  // The root is already gone, but the 3145728 bytes still count until a collection frees them.
  EXPECT_GE(in_use(), base + (3u << 20));
  uint32_t cycles = collector::stats.cycles;
  bool was = collector::active;
  collector::active = false;  // an explicit recycle collects all the same
  Root r;
  collector::recycle(r);
  collector::active = was;
  EXPECT_EQ(collector::stats.cycles, cycles + 1);
  ASSERT_EQ(r->type(), T_INTEGER);
  // The 1 MiB allowance absorbs small changes yet is well below 3 MiB, so the result fits only if
  // the big buffer was freed.
  EXPECT_LT(r->i2(), base + (1u << 20));
}

TEST(MemoryStats, ReportHasOneEntryPerFrameAndConsistentFigures) {
  // Kept rooted so that at least one big frame of known minimum size is there to be reported.
  NodeRoot big(memory::make_bytes(3u << 20));
  Report r;
  const memory::Stats& counts = r.counts;
  ASSERT_EQ(r.length(r.block), 5u);
  Cell* nodes = r.at(0);
  Cell* series = r.at(1);
  Cell* bigs = r.at(2);
  ASSERT_TRUE(nodes->is(T_BLOCK) && series->is(T_BLOCK) && bigs->is(T_BLOCK));
  EXPECT_EQ(r.length(nodes), counts.node_frames);
  EXPECT_EQ(r.length(series), counts.series_frames);
  EXPECT_EQ(r.length(bigs), counts.big_frames);
  for (Cell* frames : {nodes, series}) {
    for (uint32_t i = 0; i < r.length(frames); i++) {
      Cell* triple = memory::cells(frames->node()) + i;
      ASSERT_TRUE(triple->is(T_BLOCK));
      EXPECT_NE(triple->header & HDR_NEW_LINE, 0u);
      ASSERT_EQ(r.length(triple), 3u);
      Cell* n = memory::cells(triple->node());
      EXPECT_EQ(n[0].i2() + n[1].i2(), n[2].i2()) << "free + used = total";
    }
  }
  bool found = false;
  for (uint32_t i = 0; i < r.length(bigs); i++) {
    Cell* size = memory::cells(bigs->node()) + i;
    EXPECT_NE(size->header & HDR_NEW_LINE, 0u);
    // Other big frames may be listed too, so one match is enough. The test is "at least" because a
    // frame may be larger than the buffer's data.
    found |= size->i2() >= static_cast<int32_t>(3u << 20);
  }
  EXPECT_TRUE(found) << "the big buffer's frame is listed";
  double all = number(r.at(3)), heap_bytes = number(r.at(4));
  EXPECT_GT(heap_bytes, 0);
  // The overall total covers the tracked heap and the frames, so it must include the rooted buffer
  // on top of the heap bytes.
  EXPECT_GE(all, heap_bytes + (3u << 20));
}

TEST(MemoryStats, TrackedHeapBytesCountEveryBlockWithItsHeader) {
  size_t before = heap::bytes();
  void* p = heap::allocate(1000);
  size_t with = heap::bytes();
  // The excess over 1000 is the block's header, which must be present but no more than 64 bytes.
  EXPECT_GT(with, before + 1000);
  EXPECT_LE(with, before + 1000 + 64);
  p = heap::resize(p, 5000);
  // The header is counted once whatever the size, so going from 1000 to 5000 adds exactly 4000.
  EXPECT_EQ(heap::bytes(), with + 4000);
  heap::free(p);
  EXPECT_EQ(heap::bytes(), before);
}

TEST(MemoryStats, SizesBecomeFloatsOnlyPastTheIntegerRange) {
  struct Case { double bytes; uint8_t type; };
  // 2147483647 is the largest 32-bit signed integer; one byte more has to switch to a float. A
  // double holds these values exactly, so equality is a fair check.
  for (Case c : {Case{0, T_INTEGER}, Case{2147483647.0, T_INTEGER}, Case{2147483648.0, T_FLOAT},
                 Case{6e9, T_FLOAT}}) {
    Cell out;
    memory::make_size(&out, c.bytes);
    EXPECT_EQ(out.type(), c.type) << c.bytes;
    EXPECT_EQ(number(&out), c.bytes);
  }
}

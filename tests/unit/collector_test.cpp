/*
 * Builds object graphs by hand, runs collector::collect on them, and checks what is freed, what is
 * kept and what moves. Tests typically hold part of a graph with NodeRoot or Root guards, let the
 * rest go out of scope, collect, then reach the survivors again through the guards, since a
 * SeriesBuffer pointer taken before a collection may be stale after it. Node and frame counts come
 * from statistics shared by the whole test program, so tests that compare them collect first to
 * settle a baseline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// A block of `n` blocks, each holding one integer and one byte series.
Node make_tree(uint32_t n) {
  // The guards matter while building: an allocation further down may itself start a collection,
  // and a half-built series that nothing holds would be lost.
  NodeRoot outer(memory::make_cells(n));
  for (uint32_t i = 0; i < n; i++) {
    NodeRoot inner(memory::make_cells(2));
    make_integer(memory::alloc_tail_cell(inner), static_cast<int32_t>(i));
    make_series_cell(memory::alloc_tail_cell(outer), T_BLOCK, inner);
    NodeRoot bytes(memory::make_bytes(8));
    memory::buffer(bytes)->data()[0] = static_cast<uint8_t>(i);
    memory::buffer(bytes)->used = 1;
    make_series_cell(memory::alloc_tail_cell(inner), T_BINARY, bytes);
  }
  return outer;
}

// A failing ASSERT here returns from this helper alone; the calling test carries on with its next
// statement.
void check_tree(Node outer, uint32_t n) {
  SeriesBuffer* b = memory::buffer(outer);
  ASSERT_EQ(b->length(), n);
  for (uint32_t i = 0; i < n; i++) {
    Cell* c = &memory::buffer(outer)->cells()[i];
    ASSERT_EQ(c->type(), T_BLOCK);
    SeriesBuffer* ib = memory::buffer(c->node());
    // The link must agree both ways: the buffer a node leads to has to name that same node, which
    // breaks if a node moves and its buffer is not told.
    ASSERT_EQ(ib->node, c->node());
    ASSERT_EQ(ib->length(), 2u);
    ASSERT_EQ(ib->cells()[0].i2(), static_cast<int32_t>(i));
    SeriesBuffer* bb = memory::buffer(ib->cells()[1].node());
    ASSERT_EQ(bb->data()[0], static_cast<uint8_t>(i));
  }
}

}  // namespace

TEST(Collector, ReachableSeriesSurviveManyCollections) {
  NodeRoot tree(make_tree(2000));
  for (int i = 0; i < 10; i++) {
    collector::collect();
    check_tree(tree, 2000);
  }
}

TEST(Collector, UnreachableSeriesAreFreed) {
  collector::collect();
  uint32_t before = memory::stats().nodes_used;
  { NodeRoot tree(make_tree(3000)); }
  // Each of the 3000 rounds makes two series, so with the outer block the tree takes 6001 nodes.
  // Its guard is already gone, but the nodes stay counted until the next collection.
  EXPECT_GE(memory::stats().nodes_used, before + 6000);
  collector::collect();
  EXPECT_EQ(memory::stats().nodes_used, before);
}

TEST(Collector, CompactionMovesBuffersAndHoldersFollow) {
  std::vector<Node> garbage;
  NodeRoot keep(memory::make_cells(0));
  for (int i = 0; i < 200; i++) {
    memory::make_bytes(1000);  // dies
    NodeRoot live(memory::make_bytes(16));
    std::memcpy(memory::buffer(live)->data(), "live-data-123456", 16);
    memory::buffer(live)->used = 16;
    make_series_cell(memory::alloc_tail_cell(keep), T_BINARY, live);
  }
  // Cell 199 is the last one made, so it has the most dead 1000-byte buffers around it to be
  // squeezed out. The pointer is kept for comparison and is not read through after the collection.
  SeriesBuffer* first_before = memory::buffer(memory::buffer(keep)->cells()[199].node());
  collector::collect();
  SeriesBuffer* first_after = memory::buffer(memory::buffer(keep)->cells()[199].node());
  // Under stress the garbage was already collected during the loop, so this last collection may
  // have nothing left to slide.
  if (!collector::stress) {
    EXPECT_NE(first_before, first_after) << "compaction should have slid the buffer down";
  }
  for (int i = 0; i < 200; i++) {
    SeriesBuffer* b = memory::buffer(memory::buffer(keep)->cells()[i].node());
    EXPECT_EQ(std::memcmp(b->data(), "live-data-123456", 16), 0);
  }
}

TEST(Collector, BufferAbandonedByGrowthIsReclaimed) {
  NodeRoot n(memory::make_bytes(64));
  uint32_t nodes = memory::stats().nodes_used;
  // Eight growths double the size each time, from 64 to 128 and on to 16384, which is the 64 << 8
  // expected below.
  for (int i = 0; i < 8; i++) memory::expand_series(n, 0);
  EXPECT_EQ(memory::stats().nodes_used, nodes);  // growth never takes nodes
  collector::collect();
  EXPECT_EQ(memory::buffer(n)->node, n.node);
  EXPECT_EQ(memory::buffer(n)->size, 64u << 8);
}

TEST(Collector, RootGuardsKeepCellsAndFollowMoves) {
  Root r;
  // No block holds this series; the cell inside the Root guard is its one link, so both survival
  // and the updated node depend on that guard.
  make_series_cell(r, T_BINARY, memory::make_bytes(32));
  std::memcpy(memory::buffer(r->node())->data(), "abc", 3);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 100; j++) memory::make_bytes(500);
    collector::collect();
  }
  EXPECT_EQ(std::memcmp(memory::buffer(r->node())->data(), "abc", 3), 0);
}

TEST(Collector, EmptiedNodeFramesAreKeptForASteadyChurnOnly) {
  if (collector::stress) GTEST_SKIP() << "every allocation collects under stress";
  // Each round makes its garbage between two collections of its own.
  const bool was_active = collector::active;
  collector::active = false;
  collector::collect();
  collector::collect();
  // Two collections come first because frames emptied by the first may be held as spares until a
  // later one finds little to free.
  const uint32_t idle = memory::stats().node_frames;
  auto churn = [] {
    for (int i = 0; i < 30000; i++) memory::make_bytes(16);
  };
  churn();
  collector::collect();
  const uint32_t churning = memory::stats().node_frames;
  EXPECT_GE(churning, idle + 2) << "the emptied frames were given back";
  for (int round = 0; round < 3; round++) {
    churn();
    collector::collect();
    // An equal count means the round filled the spare frames again instead of adding new ones.
    EXPECT_EQ(memory::stats().node_frames, churning) << "round " << round;
  }
  // Once a collection gives back next to nothing, so do the spare frames.
  collector::collect();
  EXPECT_LE(memory::stats().node_frames, idle + 1);
  collector::active = was_active;
}

TEST(Collector, SparseStableNodeFramesAreEvacuated) {
  collector::collect();
  // Fill several node frames, then keep only a few nodes in the later ones.
  NodeRoot keep(memory::make_cells(0));
  {
    NodeRoot tmp(memory::make_cells(0));
    for (int i = 0; i < 40000; i++) {
      NodeRoot n(memory::make_bytes(16));
      memory::buffer(n)->data()[0] = static_cast<uint8_t>(i);
      memory::buffer(n)->used = 1;
      make_series_cell(memory::alloc_tail_cell(i % 100 == 0 ? keep.node : tmp.node), T_BINARY, n);
    }
  }
  // Six collections with unchanged counts make frames stable; the next may evacuate.
  uint32_t moved_before = collector::stats.nodes_cycles;
  // Eight rounds leave room for the six that settle the counts and at least one that evacuates.
  for (int i = 0; i < 8; i++) collector::collect();
  EXPECT_GT(collector::stats.nodes_cycles, moved_before);
  SeriesBuffer* kb = memory::buffer(keep);
  ASSERT_EQ(kb->length(), 400u);
  for (uint32_t i = 0; i < 400; i++) {
    Cell* c = &memory::buffer(keep)->cells()[i];
    SeriesBuffer* b = memory::buffer(c->node());
    ASSERT_EQ(b->node, c->node());
    // Kept cell i was made in round i * 100 and holds the low byte of that number: cell 3 comes
    // from round 300 and holds 44.
    ASSERT_EQ(b->data()[0], static_cast<uint8_t>(i * 100));
  }
}

// Words keep the contexts they are bound to, whether a word meets its
// context first or after another word marked it, and follow it when it moves.
TEST(Collector, WordsKeepTheirContextsAndFollowMoves) {
  collector::collect();
  NodeRoot words(memory::make_cells(0));
  {
    NodeRoot tmp(memory::make_cells(0));
    for (int i = 0; i < 40000; i++) {
      NodeRoot ctx(memory::make_cells(1));
      make_integer(memory::alloc_tail_cell(ctx), i);
      const bool keep = i % 100 == 0;
      // A kept context gets two words, so the second finds it already marked. That makes 400
      // contexts and 800 words.
      for (int k = 0; k < (keep ? 2 : 1); k++)
        *memory::alloc_tail_cell(keep ? words.node : tmp.node) = Cell{T_WORD, ctx.node, 1, 0};
    }
  }
  uint32_t moved_before = collector::stats.nodes_cycles;
  for (int i = 0; i < 8; i++) collector::collect();
  EXPECT_GT(collector::stats.nodes_cycles, moved_before);
  ASSERT_EQ(memory::buffer(words)->length(), 800u);
  for (uint32_t i = 0; i < 800; i++) {
    const Cell w = memory::buffer(words)->cells()[i];
    SeriesBuffer* b = memory::buffer(w.w1);
    ASSERT_EQ(b->node, w.w1);
    // Words come in pairs per context: words 6 and 7 both lead to the context holding 300.
    ASSERT_EQ(b->cells()[0].i2(), static_cast<int32_t>(i / 2 * 100));
  }
}

TEST(Collector, FixedSeriesKeepTheirNodeWhenFramesAreEvacuated) {
  collector::collect();
  NodeRoot keep(memory::make_cells(0));
  // A plain variable, not a guard: the collector cannot update it, so the lookup at the end works
  // only if the node stayed where it was.
  Node fixed = 0;
  {
    NodeRoot tmp(memory::make_cells(0));
    for (int i = 0; i < 40000; i++) {
      // A fixed series made amid nodes that die leaves its frame sparse.
      if (i == 30000) fixed = memory::make_fixed_series(4, 16);
      NodeRoot n(memory::make_bytes(16));
      make_series_cell(memory::alloc_tail_cell(i % 100 == 0 ? keep.node : tmp.node), T_BINARY, n);
    }
  }
  for (int i = 0; i < 10; i++) collector::collect();
  SeriesBuffer* fb = memory::buffer(fixed);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->node, fixed);
  EXPECT_TRUE(fb->flags & SB_FIXED);
}

TEST(Collector, MarkerRegistryIsBounded) {
  static int calls = 0;
  // The plus sign turns the lambda into a plain function pointer, which requires it to capture
  // nothing; that is why the counter is static.
  auto m = +[] { calls++; };
  collector::register_marker(m);
  collector::collect();
  EXPECT_GE(calls, 1);
  collector::unregister_marker(m);
  int before = calls;
  collector::collect();
  EXPECT_EQ(calls, before);
}

TEST(Collector, MarkerRegistryRefusesPastCapacity) {
  auto m = +[] {};
  int added = 0;
  int code = test::error_code_of([&] {
    for (int i = 0; i < 200; i++) {
      collector::register_marker(m);
      // Reached only when the registration returned, so the refused one is not counted.
      added++;
    }
  });
  EXPECT_EQ(code, err::internal_limit_hit);
  EXPECT_LE(added, 100);
  collector::unregister_marker(m);
  collector::collect();  // the real markers still run
}

// The external resource registry, handle! values that own slots, and the
// external value table.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/externals.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

std::vector<uintptr_t> g_released;
// Stands in for a real destructor: it only notes the raw handle it is given, so a test can check
// which handles were released and how often.
void record_release(uintptr_t h) { g_released.push_back(h); }

// One counting type for the whole run: the type table has 20 entries.
uint32_t counting_type() {
  // The static runs the registration on the first call only, so later calls return the same index
  // and take no further entry.
  static uint32_t t = externals::register_type("test", record_release);
  return t;
}

bool slot_used(int32_t s) { return !(externals::slot_at(s)->flags & externals::SLOT_FREE); }
bool slot_marked(int32_t s) { return externals::slot_at(s)->flags & externals::SLOT_MARK; }
// F_GETFD only queries the descriptor, so asking does not disturb it; the call gives -1 once the
// number is closed.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Counts the names in /proc/self/fd, skipping "." and "..". The directory stream opened for the
// listing appears there too, hence the 1 taken off at the end.
int open_fds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n - 1;  // the directory's own descriptor
}

class Externals : public ::testing::Test {
 protected:
  void SetUp() override {
    counting_type();
    // Collect before clearing: the sweep may itself call record_release for leftovers, and those
    // entries must not show up in the next test.
    collector::collect();  // nothing left over from earlier tests
    g_released.clear();
  }
};

}  // namespace

TEST_F(Externals, TakingTheLastFreeSlotDoublesTheTableFirst) {
  uint32_t cap = externals::capacity();
  std::vector<int32_t> taken;
  // Stops with exactly one slot free. The handle is computed before the push, so taken[i] holds
  // 1000 + i, which the loop below relies on.
  while (externals::capacity() - externals::used_count() > 1)
    taken.push_back(externals::add(1000 + taken.size(), 0));
  EXPECT_EQ(externals::capacity(), cap);
  // Growth happens while one slot is still free. With a capacity of 4, three adds leave it at 4,
  // the fourth doubles it to 8 yet returns an index below 4, and the fifth returns 4.
  int32_t last = externals::add(999999, 0);
  EXPECT_EQ(externals::capacity(), 2 * cap);
  EXPECT_LT(static_cast<uint32_t>(last), cap) << "the slot taken is the old last free one";
  EXPECT_EQ(externals::add(888888, 0), static_cast<int32_t>(cap)) << "the new slots follow it";
  // Growing must keep the old entries at their indices with their handles.
  for (size_t i = 0; i < taken.size(); i++) {
    ASSERT_TRUE(slot_used(taken[i]));
    ASSERT_EQ(externals::slot_at(taken[i])->handle, 1000 + i);
  }
  for (int32_t s : taken) externals::release(s, false);
  externals::release(last, false);
  externals::release(static_cast<int32_t>(cap), false);
  EXPECT_EQ(externals::used_count(), 0u);
}

TEST_F(Externals, AReachedSlotSurvivesItsSweepAndStartsTheNextUnmarked) {
  Root kept;
  // The cell's value 7 differs from the slot's handle 77, so the final check shows that the
  // callback receives the slot's handle.
  handle::make_at(kept, 7, handle::CLASS_NULL, externals::add(77, counting_type()));
  Root outer;  // the handle also inside a block: marking reaches it there
  block::make_at(outer, 1);
  block::append_cell(outer, kept);
  int32_t s = handle::slot_of(kept);
  // Several rounds are needed: a mark left behind by one sweep would keep the slot alive in the
  // next, even with no handle referring to it.
  for (int i = 0; i < 3; i++) {
    collector::collect();
    ASSERT_TRUE(slot_used(s));
    EXPECT_FALSE(slot_marked(s));
  }
  make_none(kept);
  collector::collect();
  EXPECT_TRUE(slot_used(s)) << "the block still holds a copy";
  make_none(outer);
  collector::collect();
  EXPECT_FALSE(slot_used(s));
  EXPECT_EQ(g_released, std::vector<uintptr_t>{77});
}

TEST_F(Externals, SlotsWithoutACallbackAreSweptWithoutACall) {
  // Type 0 and a type index nobody registered.
  int32_t none = externals::add(5, 0);
  // The last index of the type table, in range but without a callback as long as the table is not
  // full.
  int32_t unknown = externals::add(6, externals::TYPE_ROOM - 1);
  collector::collect();
  EXPECT_FALSE(slot_used(none));
  EXPECT_FALSE(slot_used(unknown));
  EXPECT_TRUE(g_released.empty());
}

TEST_F(Externals, ReleaseWithoutReleasingLeavesTheHandleToTheCaller) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  int32_t s = externals::add(fd, handle::fd_type);
  externals::release(s, false);
  EXPECT_FALSE(slot_used(s));
  EXPECT_TRUE(fd_open(fd));
  // The first release left the descriptor open, so the same number can go into a slot again; this
  // time the release closes it.
  s = externals::add(fd, handle::fd_type);
  externals::release(s, true);
  EXPECT_FALSE(slot_used(s));
  EXPECT_FALSE(fd_open(fd));
}

TEST_F(Externals, ReleasingTwiceDoesNotHandTheSlotOutTwice) {
  int32_t s = externals::add(1, counting_type());
  externals::release(s, true);
  externals::release(s, true);
  EXPECT_EQ(g_released.size(), 1u);
  // Had the second release put the slot on offer again, these two adds could both receive it.
  int32_t a = externals::add(2, 0), b = externals::add(3, 0);
  EXPECT_NE(a, b);
  externals::release(a, false);
  externals::release(b, false);
}

TEST_F(Externals, HandlesNamingNoUsedSlotAreIgnoredByMarking) {
  int32_t freed = externals::add(4, 0);
  externals::release(freed, false);
  Root forged[3];
  // Three ways to name no used slot: an index far past the table, one in range whose slot is free,
  // and none at all.
  handle::make_at(forged[0], 1, handle::CLASS_FD, 0x7FFFFFF0);
  handle::make_at(forged[1], 1, handle::CLASS_FD, freed);
  handle::make_at(forged[2], 1, handle::CLASS_FD);  // owns nothing
  uint32_t used = externals::used_count();
  collector::collect();
  EXPECT_EQ(externals::used_count(), used);
  EXPECT_FALSE(slot_used(freed));
}

// Handles opened and dropped in a loop: each collection closes the
// descriptors no handle! refers to any more.
TEST_F(Externals, DroppedFileHandlesAreClosedUnderCollectionStress) {
  bool stress = collector::stress;
  collector::stress = true;
  int before = open_fds();
  int peak = before;
  for (int i = 0; i < 3000; i++) {
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0) << "descriptors ran out after " << i << " handles";
    // Both roots end with the loop body, so the descriptor becomes unreachable each round and a
    // later collection has to close it.
    Root h, holder;
    handle::make_fd(h, fd);
    block::make_at(holder, 2);  // allocates: a collection runs here
    block::append_cell(holder, h);
    ASSERT_TRUE(fd_open(fd)) << "a reachable handle lost its descriptor";
    // Sampled every 100 rounds, since each count walks the whole descriptor directory.
    if (i % 100 == 0) peak = std::max(peak, open_fds());
  }
  collector::stress = stress;
  collector::collect();
  // Leaves room for the current round's descriptor and one more; without collection the peak would
  // climb with the rounds.
  EXPECT_LE(peak, before + 2);
  EXPECT_EQ(open_fds(), before);
}

TEST(Handle, FormMoldAndCompare) {
  Root h, buf, other;
  struct Case { uint32_t value, cls; bool all; const char* text; };
  const Case cases[] = {
      {42, handle::CLASS_WINDOW, false, "handle!"},
      {42, handle::CLASS_WINDOW, true, "#[handle! 0000002Ah window]"},
      {0, handle::CLASS_NULL, true, "#[handle! 00000000h]"},
      {0xFFFFFFFFu, handle::CLASS_FD, true, "#[handle! FFFFFFFFh fd]"},
      {1, 77, true, "#[handle! 00000001h]"},  // a class past the table prints no name
  };
  for (const Case& c : cases) {
    handle::make_at(h, c.value, c.cls);
    string::rs_make_at(buf, 16);
    // The 100 is a character budget and the result is what remains: "handle!" has 7 characters, so
    // 93 are left.
    int32_t left = handle::mold(h, buf, false, c.all, false, nullptr, 100, 0);
    SeriesBuffer* b = memory::buffer(buf->node());
    std::string text(reinterpret_cast<const char*>(b->data()), b->used);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(text.size())) << c.text;
  }
  handle::make_at(h, 42, handle::CLASS_WINDOW);
  handle::make_at(other, 42, handle::CLASS_FONT);
  EXPECT_EQ(handle::compare(h, other, C_EQUAL), 0) << "the class does not count";
  handle::make_at(other, 43, handle::CLASS_WINDOW);
  EXPECT_EQ(handle::compare(h, other, C_LESSER), -1);
  make_integer(other, 42);
  EXPECT_EQ(handle::compare(h, other, C_EQUAL), 1) << "never equal to another type";
  // As a signed 32-bit number 0xFFFFFFFF is -1, which sorts below 1; an unsigned comparison would
  // give the opposite order.
  handle::make_at(h, 0xFFFFFFFFu, handle::CLASS_FD);
  handle::make_at(other, 1, handle::CLASS_FD);
  EXPECT_EQ(handle::compare(h, other, C_LESSER), -1) << "values compare as signed";
}

TEST(Handle, NullHandleOwnsNothing) {
  // push_null leaves its cell on the stack, so the top is put back at the end.
  Cell* saved = stack::top;
  Cell* n = handle::push_null();
  EXPECT_TRUE(n->is(T_HANDLE));
  EXPECT_EQ(handle::value_of(n), 0);
  EXPECT_EQ(handle::class_of(n), handle::CLASS_NULL);
  EXPECT_EQ(handle::slot_of(n), -1);
  stack::top = saved;
}

TEST(ExtValues, StoredValuesSurviveCollectionsAndTheTableGrows) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 250; i++) {  // past the first 100 slots, twice
    // The block's root ends with each round, so after the loop only the external table keeps the
    // block alive through the collection.
    Root blk;
    block::make_at(blk, 1);
    Root n;
    make_integer(n, i);
    block::append_cell(blk, n);
    ids.push_back(ext_values::store(blk));
  }
  collector::collect();
  for (int i = 0; i < 250; i++) {
    Cell* c = ext_values::get(ids[i]);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->type(), T_BLOCK);
    ASSERT_EQ(memory::cells(c->node())[0].i2(), i);
  }
  EXPECT_EQ(ext_values::get(0), nullptr);
  EXPECT_EQ(ext_values::get(0xFFFFFFu), nullptr);
  // Releasing id 0, which names no value, must leave the table usable; the reuse check below would
  // notice a disturbed free slot.
  ext_values::release(0);
  ext_values::release(ids[5]);
  Root v;
  make_integer(v, -7);
  EXPECT_EQ(ext_values::store(v), ids[5]) << "a released slot is the first reused";
  EXPECT_EQ(ext_values::get(ids[5])->i2(), -7);
  // ids[5] is valid again here, now naming the integer -7, so the loop releases each id once.
  for (uint32_t id : ids) ext_values::release(id);
}

// map! internals that scripts cannot reach directly: the set operations by
// key (their natives are wired elsewhere), the packing of a map whose keys
// come and go, lookups across collections that move nodes, and the key
// equality the hash tables use.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/block_search.h"
#include "datatypes/dispatch.h"
#include "datatypes/hash.h"
#include "datatypes/map.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "test_eval.h"

using namespace vyn;

namespace {

class MapTest : public test::StackFixture {};

std::string flat(Cell* v) {
  Cell* saved = stack::top;
  Root value(*v);
  Cell* text = actions::mold_value(value, false, false, true);
  std::string s;
  unicode::to_utf8(text, s);
  stack::top = saved;
  return s;
}

Cell integer(int32_t i) {
  Cell c;
  make_integer(&c, i);
  return c;
}

}  // namespace

TEST_F(MapTest, SetOperationsGoByKeyAndKeepTheFirstMapsValues) {
  Root a, b, out;
  // "k" and "K" are one key without /case; b's entry was removed.
  test::run(R"(m: #[a: 1 b: 2 "k" 3 z: 0] remove/key m 'z m)", a);
  test::run(R"(#[b: 20 c: 30 "K" 40])", b);
  struct Case {
    int32_t op;
    bool case_;
    const char* want;
  } cases[] = {
      {block::SET_UNION, false, R"(#[a: 1 b: 2 "k" 3 c: 30])"},
      {block::SET_UNION, true, R"(#[a: 1 b: 2 "k" 3 c: 30 "K" 40])"},
      {block::SET_INTERSECT, false, R"(#[b: 2 "k" 3])"},
      {block::SET_INTERSECT, true, R"(#[b: 2])"},
      {block::SET_EXCLUDE, false, R"(#[a: 1])"},
      {block::SET_EXCLUDE, true, R"(#[a: 1 "k" 3])"},
      {block::SET_DIFFERENCE, false, R"(#[a: 1 c: 30])"},
      {block::SET_DIFFERENCE, true, R"(#[a: 1 "k" 3 c: 30 "K" 40])"},
      {block::SET_UNIQUE, false, R"(#[a: 1 b: 2 "k" 3])"},
  };
  for (const Case& c : cases) {
    map::set_operation(out, a, c.op == block::SET_UNIQUE ? nullptr : b.get(), c.case_, nullptr, c.op);
    EXPECT_EQ(flat(out), c.want) << "op " << c.op << " case " << c.case_;
    EXPECT_EQ(map::live_count(out), hash_table::live(out->w3));
  }
  // The sources are left as they were, and the result owns its keys.
  EXPECT_EQ(flat(a), R"(#[a: 1 b: 2 "k" 3])");
  map::set_operation(out, a, b, false, nullptr, block::SET_UNION);
  Root k, v;
  test::run(R"("k")", k);
  make_integer(v, 9);
  map::put(out, k, v, false);
  EXPECT_EQ(flat(a), R"(#[a: 1 b: 2 "k" 3])");
  // Unique with letter case keeps the case variants apart.
  test::run(R"(#["x" 1 "X" 2])", a);
  map::set_operation(out, a, nullptr, true, nullptr, block::SET_UNIQUE);
  EXPECT_EQ(flat(out), R"(#["x" 1 "X" 2])");
  map::set_operation(out, a, nullptr, false, nullptr, block::SET_UNIQUE);
  EXPECT_EQ(flat(out), R"(#["x" 1])");
}

TEST_F(MapTest, KeysThatComeAndGoDoNotGrowTheMap) {
  Root m;
  map::make_at(m, nullptr, 0);
  Root k, v;
  for (int32_t i = 0; i < 100000; i++) {
    k.cell = integer(i);
    v.cell = integer(i * 2);
    map::put(m, k, v, false);
    if (i >= 10) {
      k.cell = integer(i - 10);
      map::remove(m, nullptr, k);
    }
  }
  EXPECT_EQ(map::live_count(m), 10u);
  EXPECT_LE(memory::buffer(m->node())->length(), 128u);
  EXPECT_LE(hash_table::buckets(m->w3), 64u);
  for (int32_t i = 99990; i < 100000; i++) {
    k.cell = integer(i);
    Cell* r = map::select(m, k, nullptr, false, false, false, false, nullptr, nullptr, false, false);
    ASSERT_TRUE(r->is(T_INTEGER)) << i;
    EXPECT_EQ(r->i2(), i * 2);
  }
  k.cell = integer(99989);
  EXPECT_TRUE(map::select(m, k, nullptr, false, false, false, false, nullptr, nullptr, false, false)->is(T_NONE));
}

TEST_F(MapTest, KeysAreFoundAfterCollectionsThatMoveNodes) {
  // The setup wants garbage left between the map's series, which a
  // collection at every allocation would take away as it goes.
  bool stress = collector::stress;
  collector::stress = false;
  Root m;
  test::run(R"(m: make map! [] repeat i 3000 [put m form i i  put m to word! append copy "w" form i i] m)", m);
  // Garbage in between the map's series, then collections that compact it away.
  {
    Root junk;
    test::run(R"(junk: copy [] repeat i 20000 [append junk form i] junk: none)", junk);
  }
  collector::stress = stress;
  uint32_t since = collector::stats.nodes_cycles;
  for (int i = 0; i < 10 && collector::stats.nodes_cycles == since; i++) collector::collect();
  EXPECT_NE(collector::stats.nodes_cycles, since) << "no node frame was evacuated";
  Root r;
  test::run(R"(n: 0 repeat i 3000 [n: add n add select m form i select m to word! append copy "w" form i] n)", r);
  EXPECT_EQ(r->i2(), 3000 * 3001);
  EXPECT_EQ(map::live_count(m), 6000u);
}

TEST_F(MapTest, TableEqualityIsTheCompareAction) {
  Root a, b;
  test::run("to set-word! 'key-eq", a);
  test::run("'KEY-EQ", b);
  EXPECT_TRUE(hash::keys_equal(a, b, C_EQUAL));
  EXPECT_FALSE(hash::keys_equal(a, b, C_STRICT_EQUAL));
  test::run(R"("Straße")", a);
  test::run(R"("STRASSE")", b);
  EXPECT_EQ(hash::keys_equal(a, b, C_EQUAL), actions::compare_values(a, b, C_EQUAL) == 0);
  // The collector is running again after each comparison.
  EXPECT_TRUE(collector::active);
}

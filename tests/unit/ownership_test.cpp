/*
 * Checks how a series reports its changes to the object that owns it. Binding walks from a series
 * through the blocks and objects it holds and records an owner and a field word for what it finds;
 * a later check looks up that record and passes a report on. The fixture points the deep change
 * hook at a recorder, so reports collect in a global list instead of running a handler. Objects
 * and blocks are built by hand and written without the normal actions, so ownership changes only
 * where a test asks for it or the collector runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/ownership.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Holds nodes and plain text, not cells, so an entry can be read after the reported arguments are
// gone. Nodes may be renumbered by a collection, so compare them before the next one.
struct Report {
  Node owner_ctx;
  Node word_ctx;
  std::string word;
  Node series;
  std::string action;
  uint8_t value_type;
  int32_t index, part;
};
std::vector<Report> g_reports;

std::string sym_text(uint32_t s) { return std::string(symbol::text(s)); }

void record_report(Cell* owner, Cell* word, Cell* series, Cell* action, Cell* value, int32_t index, int32_t part) {
  // A report may come with none in place of the word, which has no symbol to look up; it is stored
  // as an empty string.
  g_reports.push_back(Report{owner->w1, word->w1, word->is(T_NONE) ? "" : sym_text(word->w2), series->node(),
                             sym_text(action->w2), value->type(), index, part});
}

class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    g_reports.clear();
    ownership::deep_change_hook = record_report;
    // Starts from an empty cycle stack, so the depth check in TearDown judges this test alone.
    cycle_stack::clear();
  }
  void TearDown() override {
    // The hook is global to the process, so the original must come back or later tests would go on
    // filling this list.
    ownership::deep_change_hook = test::original_hooks().deep_change;
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    EXPECT_EQ(cycle_stack::depth(), 0u);
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

// An object with the given fields (all none); `events` gives it an events
// record, which is all that ownership looks at.
void make_object(std::initializer_list<const char*> fields, bool events, Cell* out) {
  // The Root keeps the context alive while the words and the events record are allocated, since no
  // object cell refers to it yet.
  NodeRoot ctx(context::create(static_cast<uint32_t>(fields.size()), false, true, nullptr, CTX_OBJECT));
  for (const char* f : fields) {
    Root w;
    word::make_at(symbol::make(f), w);
    context::add_word(ctx, w);
  }
  Node vals = context::cell_of(ctx)->w2;
  for (uint32_t i = 0; i < fields.size(); i++) make_none(memory::cells(vals) + i);
  Node ev = events ? memory::make_cells(2) : 0;
  *out = Cell{T_OBJECT, ctx, 1000001, ev};
  // The context keeps its object's cell in its second slot, events node included, so the object
  // can be found again from the context alone.
  memory::cells(ctx)[1] = *out;
}

void field_word(Cell* object, int32_t i, Cell* out) { *out = *context::word_cell_at(object->w1, i); }

// Writes the value cell directly: no handler runs and the value doesn't become owned, so a test
// must call bind itself.
void set_field(Cell* object, int32_t i, const Cell* v) {
  memory::cells(context::cell_of(object->w1)->w2)[i] = *v;
}

void make_block(Cell* out) { make_series_cell(out, T_BLOCK, memory::make_cells(4)); }

void append(Cell* block, const Cell* v) { *memory::alloc_tail_cell(block->node()) = *v; }

// True means that an owner was found and told. The 1, the index 3 and the part 1 are fixed so that
// tests can recognise them in the recorded report.
bool report(Cell* series, const char* action = "append") {
  Root n;
  make_integer(n, 1);
  return ownership::check(series, symbol::make(action), n, 3, 1);
}

// Reads only the flag on the buffer. A copied buffer can carry the flag without having an owner,
// so owned_q is the real answer.
bool marked_owned(Cell* series) { return (memory::buffer(series->node())->flags & SB_OWNED) != 0; }

}  // namespace

TEST_F(OwnershipTest, BoundBlockAndWhatItHoldsReportToTheOwner) {
  Root o, a, blk, inner, text, other;
  make_object({"a", "b"}, true, o);
  field_word(o, 0, a);
  make_block(blk);
  make_block(inner);
  string::load("txt", 3, text);
  append(blk, inner);
  append(inner, text);
  make_block(other);
  set_field(o, 0, blk);

  ownership::bind(blk, o, a);
  EXPECT_TRUE(marked_owned(blk));
  EXPECT_TRUE(marked_owned(inner));
  for (Cell* s : {blk.get(), inner.get(), text.get()}) {
    EXPECT_TRUE(ownership::owned_q(s));
    EXPECT_TRUE(report(s, "append"));
    EXPECT_TRUE(report(s, "appended"));
  }
  EXPECT_FALSE(ownership::owned_q(other));
  EXPECT_FALSE(report(other));

  // Three series with two reports each make six. Even entries are `append` and odd ones
  // `appended`, so entries 0, 2 and 4 belong to blk, inner and text.
  ASSERT_EQ(g_reports.size(), 6u);
  for (size_t i = 0; i < g_reports.size(); i++) {
    const Report& r = g_reports[i];
    EXPECT_EQ(r.owner_ctx, o->w1);
    EXPECT_EQ(r.word, "a");
    EXPECT_EQ(r.action, i % 2 ? "appended" : "append");
    EXPECT_EQ(r.value_type, T_INTEGER);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(r.part, 1);
  }
  EXPECT_EQ(g_reports[0].series, blk->node());
  EXPECT_EQ(g_reports[2].series, inner->node());

  Root owner, word;
  // The inner block is recorded with the field word `a`, through which it was reached, although it
  // isn't the value of that field itself.
  ASSERT_TRUE(ownership::owner_record(inner->node(), owner, word));
  EXPECT_EQ(owner->w1, o->w1);
  EXPECT_EQ(sym_text(word->w2), "a");

  // A new value is optional: none is reported in its place.
  g_reports.clear();
  EXPECT_TRUE(ownership::check(blk, symbol::make("clear"), nullptr, 0, 0));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].value_type, T_NONE);

  // Only the outer block is released by name; the walk goes down again and releases the inner
  // block and the string with it.
  ownership::unbind(blk);
  EXPECT_FALSE(marked_owned(blk));
  EXPECT_FALSE(marked_owned(inner));
  for (Cell* s : {blk.get(), inner.get(), text.get()}) EXPECT_FALSE(report(s));
}

TEST_F(OwnershipTest, OwnerWithoutEventsHearsNothing) {
  Root o, a, blk;
  make_object({"a"}, false, o);
  field_word(o, 0, a);
  make_block(blk);
  ownership::bind(blk, o, a);
  // Ownership and reporting are separate: the record exists, but without an events record on the
  // owner check finds nobody to tell.
  EXPECT_TRUE(ownership::owned_q(blk));
  EXPECT_FALSE(report(blk));
  EXPECT_TRUE(g_reports.empty());
  ownership::unbind(blk);
}

TEST_F(OwnershipTest, SelfContainingBlocksTerminate) {
  Root o, a, blk, inner;
  make_object({"a"}, true, o);
  field_word(o, 0, a);
  make_block(blk);
  make_block(inner);
  append(blk, inner);
  append(inner, blk);
  append(blk, blk);
  ownership::bind(blk, o, a);
  EXPECT_TRUE(report(blk));
  EXPECT_TRUE(report(inner));
  // Starting from the inner block is enough, as it holds the outer one. The walk has to follow the
  // cycle once and then stop.
  ownership::unbind(inner);
  EXPECT_FALSE(report(blk));
  EXPECT_FALSE(report(inner));
}

TEST_F(OwnershipTest, NestedObjectsBindWithTheirOwnFieldWords) {
  Root o, a, nested, x, inner_blk, blk, back;
  make_object({"a"}, true, o);
  field_word(o, 0, a);
  make_object({"x", "back"}, false, nested);
  make_block(inner_blk);
  set_field(nested, 0, inner_blk);
  set_field(nested, 1, o);  // a field holding the owner itself is skipped
  make_block(blk);
  append(blk, nested);
  ownership::bind(blk, o, a);
  EXPECT_TRUE(report(inner_blk));
  ASSERT_EQ(g_reports.size(), 1u);
  // The word changes to the nested object's field `x`, while the owner is still `o`. A handler
  // therefore hears the nearest field name and not `a`.
  EXPECT_EQ(g_reports[0].word, "x");
  EXPECT_EQ(g_reports[0].owner_ctx, o->w1);

  // An owner reports its own fields: binding does not walk into it.
  Root owner2, f, blk2, blk3;
  make_object({"f"}, true, owner2);
  make_block(blk2);
  set_field(owner2, 0, blk2);
  // Binds what the object's own fields hold and sets CTX_OWNS on its context, the mark that makes
  // later walks stop there.
  ownership::bind_owner(owner2, owner2, nullptr);
  EXPECT_TRUE(context::cell_of(owner2->w1)->header & CTX_OWNS);
  EXPECT_TRUE(ownership::owned_q(blk2));
  make_block(blk3);
  append(blk3, owner2);
  ownership::bind(blk3, o, a);
  Root rec_owner, rec_word;
  ASSERT_TRUE(ownership::owner_record(blk2->node(), rec_owner, rec_word));
  EXPECT_EQ(rec_owner->w1, owner2->w1);
  EXPECT_EQ(sym_text(rec_word->w2), "f");

  ownership::unbind(blk);
  EXPECT_FALSE(ownership::owned_q(inner_blk));
  ownership::unbind(blk3);
  EXPECT_TRUE(ownership::owned_q(blk2));  // still owner2's
  ownership::unbind(blk2);
}

TEST_F(OwnershipTest, UnbindRangeAndStringsAndBitsets) {
  Root o, a, blk, s1, s2, s3, bits;
  make_object({"a"}, true, o);
  field_word(o, 0, a);
  make_block(blk);
  string::load("one", 3, s1);
  string::load("two", 3, s2);
  string::load("three", 5, s3);
  append(blk, s1);
  append(blk, s2);
  append(blk, s3);
  ownership::bind(blk, o, a);
  // The range starts at index 1 and asks for five values, but only two are left. The first string
  // and the block itself keep their owner.
  ownership::unbind_range(blk, 1, 5);  // clamped to the tail
  EXPECT_TRUE(report(s1));
  EXPECT_FALSE(report(s2));
  EXPECT_FALSE(report(s3));
  EXPECT_TRUE(report(blk));

  make_series_cell(bits, T_BITSET, memory::make_bytes(4));
  ownership::bind(bits, o, a);
  EXPECT_TRUE(report(bits));
  ownership::unbind(bits);
  EXPECT_FALSE(report(bits));
  ownership::unbind(blk);
}

TEST_F(OwnershipTest, RecordsLiveWithTheirOwnerAndGoWithIt) {
  Root blk;
  make_block(blk);
  Node owner_ctx;
  {
    Root o, a;
    make_object({"a"}, true, o);
    field_word(o, 0, a);
    owner_ctx = o->w1;
    ownership::bind(blk, o, a);
    // The Root `o` keeps the owner alive here, so the record must survive repeated collections.
    for (int i = 0; i < 3; i++) {
      collector::collect();
      ASSERT_TRUE(report(blk));
      EXPECT_EQ(g_reports.back().owner_ctx, o->w1);
      EXPECT_EQ(g_reports.back().word, "a");
    }
  }
  (void)owner_ctx;
  // With `o` out of scope nothing holds the object any more. The block is still rooted, which
  // shows that a record doesn't keep its owner alive; the collection drops the record and clears
  // the flag.
  collector::collect();
  EXPECT_FALSE(report(blk));
  EXPECT_FALSE(ownership::owned_q(blk));
  EXPECT_FALSE(marked_owned(blk));  // free to be owned again

  Root o2, b2;
  make_object({"b"}, true, o2);
  field_word(o2, 0, b2);
  ownership::bind(blk, o2, b2);
  g_reports.clear();
  EXPECT_TRUE(report(blk));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].word, "b");
  ownership::unbind(blk);
}

TEST_F(OwnershipTest, CopiedOwnedSeriesIsNotOwned) {
  Root o, a, blk, copy;
  make_object({"a"}, true, o);
  field_word(o, 0, a);
  make_block(blk);
  ownership::bind(blk, o, a);
  // The copy has a new node, and owner records go by node, so it starts without an owner.
  make_series_cell(copy, T_BLOCK, memory::copy_series(blk->node()));
  EXPECT_FALSE(report(copy));
  // Its flag came along with the buffer, yet it can be bound on its own.
  Root o2, b;
  make_object({"b"}, true, o2);
  field_word(o2, 0, b);
  ownership::bind(copy, o2, b);
  g_reports.clear();
  EXPECT_TRUE(report(copy));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].owner_ctx, o2->w1);
  ownership::unbind(copy);
  ownership::unbind(blk);
}

TEST_F(OwnershipTest, RecordsFollowNodesTheCollectorRenumbers) {
  Root many;
  make_series_cell(many, T_BLOCK, memory::make_cells(16));
  for (int i = 0; i < 25000; i++) {
    Root b;
    make_block(b);
    append(many, b);
  }
  // The owner, its field word and the owned block all live in the last,
  // soon sparse, node frame.
  Root o, a, blk;
  make_object({"a"}, true, o);
  field_word(o, 0, a);
  blk.cell = memory::cells(many->node())[24999];
  // Emptying the list leaves almost all of the blocks unreachable, which makes their node frames
  // sparse enough for the collector to move what is left.
  memory::buffer(many->node())->set_length(0);
  ownership::bind(blk, o, a);
  Node old_block = blk->node(), old_owner = o->w1;
  uint32_t moves = collector::stats.nodes_cycles;
  // Collects up to twelve times, until the counter shows that nodes were moved. If that never
  // happens the test is skipped, as it would prove nothing.
  for (int i = 0; i < 12 && collector::stats.nodes_cycles == moves; i++) collector::collect();
  if (collector::stats.nodes_cycles == moves) GTEST_SKIP() << "no node frame was evacuated";
  EXPECT_TRUE(blk->node() != old_block || o->w1 != old_owner);
  ASSERT_TRUE(report(blk));
  EXPECT_EQ(g_reports.back().owner_ctx, o->w1);
  // The field word in the record holds a context node of its own, which must be renumbered along
  // with the owner's.
  EXPECT_EQ(g_reports.back().word_ctx, o->w1);
  EXPECT_EQ(g_reports.back().word, "a");
  ownership::unbind(blk);
  EXPECT_FALSE(report(blk));
}

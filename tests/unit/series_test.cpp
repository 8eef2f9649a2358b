/*
 * Exercises the actions that series share (navigation, pick, poke, remove, take, move, copy,
 * random) on blocks and strings, with a few binary cases. Operands are built as cells on the value
 * stack or in root guards, an action runs on them, and the buffer is then rendered to text and
 * compared. The fixture saves the stack before a test and resets it afterwards, so helpers may
 * push without popping. It also installs a hook that records ownership reports, which the
 * ownership tests read back as a list of action names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"
#include "test_values.h"

using namespace vyn;

namespace {

using test::blk;
using test::at;

using test::integer;
// The cell stays on the value stack, where the collector can see it, until TearDown resets the
// top. Callers can therefore pass the pointer straight into an action.
Cell* pair(int32_t x, int32_t y) {
  Cell* c = stack::push_cell();
  *c = Cell{T_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  return c;
}
using test::wd;
using test::str;

using test::utf8;

using test::show;

using test::show_all;

std::string word_text(const Cell* w) { return std::string(symbol::text(w->w2)); }

// Ownership reports, recorded by the deep-change hook.
std::vector<std::string> g_reports;
// Keeps just the action word of a report. A modifier on an owned series reports before and after
// the change, so the list shows both the names and their order.
void record_report(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t, int32_t) {
  g_reports.push_back(std::string(symbol::text(action->w2)));
}

// An object with an events record, owning `series` through field `f`.
void own(Cell* series) {
  // The context is held in a root because the calls that follow allocate, and a collection in
  // between could otherwise free it.
  NodeRoot ctx(context::create(1, false, true, nullptr, CTX_OBJECT));
  Root w;
  word::make_at(symbol::make("f"), w);
  context::add_word(ctx, w);
  make_none(memory::cells(context::cell_of(ctx)->w2));
  Node ev = memory::make_cells(2);
  Root obj(Cell{T_OBJECT, ctx, 1000001, ev});
  // The context keeps its own copy of the object value, which must include the events record; it
  // is written after obj has been completed with ev.
  memory::cells(ctx)[1] = obj.cell;
  ownership::bind_owner(series, obj, w);
  stack::push(obj);  // an owner that dies takes its records with it
}

class SeriesTest : public ::testing::Test {
 protected:
  // Saves the stack registers and starts with an empty cycle stack and report list, so that
  // nothing from an earlier test counts in this one.
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    cycle_stack::clear();
    g_reports.clear();
    ownership::deep_change_hook = record_report;
  }
  void TearDown() override {
    // The hook is global, so the original goes back before other tests of the same program run.
    ownership::deep_change_hook = test::original_hooks().deep_change;
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    // An action that follows nested values must take its entries off the cycle stack again;
    // anything left here means an unbalanced push.
    EXPECT_EQ(cycle_stack::depth(), 0u);
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

using SeriesNav = SeriesTest;
using SeriesAccess = SeriesTest;
using SeriesEdit = SeriesTest;
using SeriesTake = SeriesTest;
using SeriesMove = SeriesTest;
using SeriesCopy = SeriesTest;
using SeriesRandom = SeriesTest;
using SeriesOwnership = SeriesTest;

}  // namespace

// ------------------------------------------------------------------ navigation

// do_frame_action drops what the caller pushed after its frame base: the
// operands of these tests live in root guards.
TEST_F(SeriesNav, MovesTheHeadAndClamps) {
  Root b(*blk("a b c d e"));
  // "at" counts from 1: a positive n moves by n - 1, while 0 and negative numbers move by n
  // itself. From head 2, both 1 and 0 stay at 2 and -1 goes to 1. "skip" moves by n directly.
  // Results are held between 0 and the length of 5.
  struct Case { Action a; int32_t head; int32_t arg; bool has_arg; int32_t want; } cases[] = {
      {A_AT, 0, 1, true, 0},    {A_AT, 2, 1, true, 2},     {A_AT, 2, 0, true, 2},
      {A_AT, 2, -1, true, 1},   {A_AT, 0, 10, true, 5},    {A_AT, 2, -10, true, 0},
      {A_AT, 1, 3, true, 3},    {A_SKIP, 0, 2, true, 2},   {A_SKIP, 3, 10, true, 5},
      {A_SKIP, 3, -1, true, 2}, {A_SKIP, 3, -9, true, 0},  {A_NEXT, 4, 0, false, 5},
      {A_NEXT, 5, 0, false, 5}, {A_BACK, 3, 0, false, 2},  {A_BACK, 0, 0, false, 0},
      {A_HEAD, 3, 0, false, 0}, {A_TAIL, 1, 0, false, 5},
  };
  for (const Case& c : cases) {
    Root out, s(*b), n;
    s->set_head(c.head);
    make_integer(n, c.arg);
    // Actions without an argument get a null pointer. The series is a fresh copy of the cell for
    // each row, so moving its head leaves b at its start.
    actions::do_frame_action(c.a, out, s, c.has_arg ? n.get() : nullptr);
    EXPECT_TRUE(out->is(T_BLOCK));
    EXPECT_EQ(out->head(), c.want) << "action " << int(c.a) << " from " << c.head << " by " << c.arg;
  }
  Root x;
  word::make_at(symbol::make("x"), x);
  EXPECT_EQ(test::error_code_of([&] {
              Root out;
              actions::do_frame_action(A_AT, out, b, x);
            }),
            err::script_invalid_arg);
}

TEST_F(SeriesNav, QueriesAndLength) {
  Root b(*blk("a b c d e"));
  // A head of 7 lies beyond the five elements. It still counts as the tail, and the index is
  // reported as 7 + 1 = 8.
  struct Case { Action a; int32_t head; uint8_t type; uint32_t want; } cases[] = {
      {A_HEAD_Q, 0, T_LOGIC, 1}, {A_HEAD_Q, 2, T_LOGIC, 0},  {A_TAIL_Q, 5, T_LOGIC, 1},
      {A_TAIL_Q, 7, T_LOGIC, 1}, {A_TAIL_Q, 4, T_LOGIC, 0},  {A_INDEX_Q, 0, T_INTEGER, 1},
      {A_INDEX_Q, 7, T_INTEGER, 8},  // not clamped
  };
  for (const Case& c : cases) {
    Root out, s(*b);
    s->set_head(c.head);
    actions::do_frame_action(c.a, out, s);
    ASSERT_EQ(out->type(), c.type);
    // A logic value is kept in w1 and an integer in w2, so the field to read depends on the
    // expected type.
    EXPECT_EQ(c.type == T_LOGIC ? out->w1 : out->w2, c.want) << int(c.a) << " at " << c.head;
  }
  EXPECT_EQ(actions::length_q(at(b, 2)), 3);
  // A head left beyond the tail by an edit through another reference.
  Cell* past = at(b, 4);
  // Shortens the buffer to two cells behind the back of the reference at 4; used counts bytes. The
  // length must come out as 0, not 2 - 4 = -2, and length_q also pulls the reference's head back
  // to the new tail.
  memory::buffer(b->node())->used = 2 * sizeof(Cell);
  EXPECT_EQ(actions::length_q(past), 0);
  EXPECT_EQ(past->head(), 2);
}

// ------------------------------------------------------------------ pick and poke

TEST_F(SeriesAccess, PickPositions) {
  Cell* b = at(blk("a b c d"), 2);
  // Positions are relative to the head at "c", and there is no position 0 between 1 and -1. A
  // positive n reads head + n - 1 and a negative one head + n; outside the buffer the answer is
  // none, not an error.
  struct Case { int32_t index; const char* want; } cases[] = {
      {1, "c"}, {2, "d"}, {3, nullptr}, {0, nullptr}, {-1, "b"}, {-2, "a"}, {-3, nullptr},
  };
  for (const Case& c : cases) {
    Cell* r = actions::pick(b, integer(c.index));
    if (!c.want) {
      EXPECT_TRUE(r->is(T_NONE)) << c.index;
    } else {
      ASSERT_TRUE(r->is(T_WORD)) << c.index;
      EXPECT_EQ(word_text(r), c.want);
    }
  }
  Root t;
  make_logic(t, false);
  EXPECT_EQ(word_text(actions::pick(b, t)), "d");  // false picks the second
  // The second character takes two bytes in UTF-8, but pick counts characters and returns the
  // whole code point.
  Cell* s = str("h\xC3\xA9llo");
  Cell* ch = actions::pick(s, integer(2));
  ASSERT_TRUE(ch->is(T_CHAR));
  EXPECT_EQ(ch->i2(), 0xE9);
}

TEST_F(SeriesAccess, PokeStoresChecksAndWidens) {
  Cell* b = at(blk("a b c"), 1);
  EXPECT_EQ(word_text(actions::poke(b, integer(2), wd("z"))), "z");
  EXPECT_EQ(show_all(b), "a b z");
  actions::poke(b, integer(-1), integer(7));
  EXPECT_EQ(show_all(b), "7 b z");
  // The head is at 1 of three cells, so 3 lands on the tail, -2 falls before the start and 0 is no
  // position. Where pick answers none, poke raises an error.
  for (int32_t bad : {0, 3, -2})
    EXPECT_EQ(test::error_code_of([&] { actions::poke(b, integer(bad), wd("q")); }), err::script_out_of_range)
        << bad;

  Cell* s = str("abc");
  // A string takes characters; an integer is refused even though 65 would be a valid code point.
  EXPECT_EQ(test::error_code_of([&] { actions::poke(s, integer(1), integer(65)); }), err::script_invalid_arg);
  Root ch;
  make_char(ch, 0x263A);
  // 0x263A does not fit in a byte, so the buffer is converted from one to two bytes per character.
  // The characters already there have to keep their values.
  actions::poke(s, integer(2), ch);
  EXPECT_EQ(memory::buffer(s->node())->unit(), 2u);
  EXPECT_EQ(utf8(s), "a\xE2\x98\xBA" "c");

  // binary!: bytes in, integers out.
  Root bin(Cell{T_BINARY, 0, memory::make_bytes(4), 0});
  SeriesBuffer* bb = memory::buffer(bin->node());
  // The buffer is filled by hand, so used must be set along with the bytes, or the series would
  // still count as empty.
  bb->data()[0] = 1, bb->data()[1] = 2, bb->data()[2] = 255, bb->used = 3;
  Cell* byte = series::pick(bin, 3, nullptr);
  ASSERT_TRUE(byte->is(T_INTEGER));
  EXPECT_EQ(byte->i2(), 255);
  // An integer is cut to its low byte when stored: 0x141 becomes 0x41.
  series::poke(bin, 1, integer(0x141), nullptr);
  EXPECT_EQ(memory::buffer(bin->node())->data()[0], 0x41);
  EXPECT_EQ(test::error_code_of([&] { series::poke(bin, 1, wd("x"), nullptr); }), err::script_invalid_arg);
}

// ------------------------------------------------------------------ clear, remove, reverse

TEST_F(SeriesEdit, ClearAndRemove) {
  Cell* b = blk("a b c d");
  actions::clear(at(b, 2));
  EXPECT_EQ(show_all(b), "a b");
  actions::clear(at(b, 2));  // at the tail: nothing
  EXPECT_EQ(show_all(b), "a b");

  // Without a part one element goes. A zero or negative part removes nothing, and one that is too
  // large stops at the tail. The returned position keeps the head it was given, which then stands
  // at whatever followed the removed run.
  struct Case { int32_t head; int32_t part; bool has_part; const char* want; } cases[] = {
      {1, 0, false, "a c d e"}, {1, 2, true, "a d e"}, {1, 0, true, "a b c d e"},
      {1, -1, true, "a b c d e"}, {1, 10, true, "a"},   {4, 0, false, "a b c d"},
      {5, 0, false, "a b c d e"},
  };
  for (const Case& c : cases) {
    Cell* s = blk("a b c d e");
    Cell* r = actions::remove(at(s, c.head), c.has_part ? integer(c.part) : nullptr, nullptr);
    EXPECT_EQ(show_all(s), c.want) << c.head << " " << c.part;
    EXPECT_EQ(r->head(), c.head);
  }
  Cell* s = blk("a b c d e");
  // The count is the distance between the two positions, 4 - 1 = 3, so "b c d" goes.
  actions::remove(at(s, 1), at(s, 4), nullptr);  // a position gives the count
  EXPECT_EQ(show_all(s), "a e");
  EXPECT_EQ(test::error_code_of([&] { actions::remove(s, wd("x"), nullptr); }), err::script_invalid_refine_arg);
}

TEST_F(SeriesEdit, RemoveKey) {
  Cell* b = blk("a 1 b 2 c 3");
  // The key goes together with the one value after it, and the result stands where the key was. A
  // key that is not found gives none and leaves the block alone.
  Cell* r = actions::remove(b, nullptr, wd("b"));
  EXPECT_EQ(show_all(b), "a 1 c 3");
  EXPECT_EQ(r->head(), 2);
  EXPECT_TRUE(actions::remove(b, nullptr, wd("zz"))->is(T_NONE));
  EXPECT_EQ(show_all(b), "a 1 c 3");
  Cell* d = blk("k 1 2 3 j");
  actions::remove(d, integer(2), wd("k"));  // the key and two values after it
  EXPECT_EQ(show_all(d), "3 j");
}

TEST_F(SeriesEdit, ReverseRecordsAndErrors) {
  // A -1 stands for an absent refinement. With a skip the records change places but keep their
  // inner order: in twos, "a b c d e f" becomes "e f c d a b". A part limits the reversal to the
  // elements after the head and is cut at the tail.
  struct Case { int32_t head, part, skip; const char* want; } cases[] = {
      {0, -1, -1, "f e d c b a"}, {0, 3, -1, "c b a d e f"}, {0, -1, 2, "e f c d a b"},
      {0, 4, 2, "c d a b e f"},   {2, -1, -1, "a b f e d c"}, {0, -1, 6, "a b c d e f"},
      {0, 100, -1, "f e d c b a"}, {0, 0, -1, "a b c d e f"}, {6, -1, -1, "a b c d e f"},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c d e f");
    actions::reverse(at(b, c.head), c.part >= 0 ? integer(c.part) : nullptr, c.skip >= 0 ? integer(c.skip) : nullptr);
    EXPECT_EQ(show_all(b), c.want) << c.head << " " << c.part << " " << c.skip;
  }
  Cell* b = blk("a b c d e f");
  // The skip must divide the length: 6 is not a multiple of 4, and 7 is longer than the series.
  // Zero and negative sizes raise a different error from sizes that do not fit.
  struct Bad { Cell* skip; int code; } bad[] = {
      {integer(4), err::script_invalid_refine_arg}, {integer(7), err::script_invalid_refine_arg},
      {integer(0), err::script_out_of_range},       {integer(-2), err::script_out_of_range},
      {wd("x"), err::script_invalid_refine_arg},
  };
  for (const Bad& x : bad) EXPECT_EQ(test::error_code_of([&] { actions::reverse(b, nullptr, x.skip); }), x.code);
  // The checks have to come before the first exchange, so the failed calls leave the order
  // untouched.
  EXPECT_EQ(show_all(b), "a b c d e f");

  // Every string unit.
  for (const char* text : {"abcd", "ab\xE2\x98\xBA" "d", "ab\xF0\x9F\x98\x80" "d"}) {
    Cell* s = str(text);
    actions::reverse(at(s, 1), integer(2), nullptr);
    std::string t = text;
    // The third character can be several bytes long, so its size is worked out from the total: in
    // the second text 6 - 3 = 3 bytes. It has to end up before the "b".
    std::string want = t.substr(0, 1) + t.substr(2, t.size() - 3) + t.substr(1, 1) + "d";
    EXPECT_EQ(utf8(s), want);
  }
}

// ------------------------------------------------------------------ take

TEST_F(SeriesTake, BlockCases) {
  // INT32_MIN marks a missing part because negative parts are meaningful: from head 3, -2 takes
  // the two elements before the head. Without a part the element itself is returned, with one a
  // block, even an empty one. At the tail the answer is none in the rows with and without a part.
  struct Case {
    int32_t head;
    int32_t part;  // INT32_MIN: no /part
    bool last;
    const char* taken;  // nullptr: none
    bool block;         // the result is a block
    const char* left;
  } cases[] = {
      {0, INT32_MIN, false, "a", false, "b c d e"},
      {0, 2, false, "a b", true, "c d e"},
      {0, INT32_MIN, true, "e", false, "a b c d"},
      {0, 2, true, "d e", true, "a b c"},
      {3, -2, false, "b c", true, "a d e"},
      {3, -9, false, "a b c", true, "d e"},
      {3, -2, true, "", true, "a b c d e"},
      {0, -2, false, "", true, "a b c d e"},
      {1, 0, false, "", true, "a b c d e"},  // a zero count takes nothing
      {1, 10, false, "b c d e", true, "a"},
      {5, INT32_MIN, false, nullptr, false, "a b c d e"},  // at the tail, cells before the head
      {5, 2, false, nullptr, false, "a b c d e"},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c d e");
    Cell* r = actions::take(at(b, c.head), c.part == INT32_MIN ? nullptr : integer(c.part), false, c.last);
    if (!c.taken) {
      EXPECT_TRUE(r->is(T_NONE)) << c.head << " " << c.part;
    } else if (c.block) {
      ASSERT_TRUE(r->is(T_BLOCK)) << c.head << " " << c.part;
      EXPECT_EQ(show(r), c.taken) << c.head << " " << c.part;
    } else {
      ASSERT_TRUE(r->is(T_WORD));
      EXPECT_EQ(word_text(r), c.taken);
    }
    EXPECT_EQ(show_all(b), c.left) << c.head << " " << c.part;
  }
  Cell* b = blk("a b c d e");
  // The position stands for a count of 3 - 0 = 3, which leaves "d e". In the next call the length
  // is 2 and the distance 1, so 2 - 1 = 1 element is taken from the end.
  EXPECT_EQ(show(actions::take(b, at(b, 3), false, false)), "a b c");
  EXPECT_EQ(show(actions::take(b, at(b, 1), false, true)), "e");  // /last: len - distance
  EXPECT_TRUE(actions::take(blk(""), nullptr, false, false)->is(T_NONE));
  EXPECT_EQ(test::error_code_of([&] { actions::take(b, wd("x"), false, false); }), err::script_invalid_refine_arg);
}

TEST_F(SeriesTake, DeepCopiesNestedSeries) {
  Cell* b = blk("[x] y [z]");
  Node inner = memory::cells(b->node())[0].node();
  Cell* r = actions::take(b, nullptr, true, false);
  ASSERT_TRUE(r->is(T_BLOCK));
  // The rendered text would be the same for a shared buffer, so only the differing node shows that
  // the nested block was copied.
  EXPECT_NE(r->node(), inner);
  EXPECT_EQ(show(r), "x");
  Cell* p = actions::take(b, integer(2), true, false);
  EXPECT_EQ(show(p), "y [z]");
  EXPECT_TRUE(actions::take(b, nullptr, false, false)->is(T_NONE));
}

// The taken string keeps the unit of its source, although the "h" alone would fit in one byte.
TEST_F(SeriesTake, StringsOfEveryUnit) {
  for (const char* text : {"hello", "h\xE2\x98\xBAllo", "h\xF0\x9F\x98\x80llo"}) {
    Cell* s = str(text);
    uint32_t u = memory::buffer(s->node())->unit();
    Cell* r = series::take(s, nullptr, false, false);
    ASSERT_TRUE(r->is(T_STRING));
    EXPECT_EQ(utf8(r), "h");
    EXPECT_EQ(memory::buffer(r->node())->unit(), u);
    Cell* two = series::take(at(s, 0), integer(2), false, true);
    EXPECT_EQ(utf8(two), "lo");
    // One byte goes from the front and two from the end, so length - 3 bytes remain: "hello"
    // leaves "el".
    EXPECT_EQ(utf8(s), std::string(text).substr(1, std::strlen(text) - 3));
  }
}

// ------------------------------------------------------------------ move

TEST_F(SeriesMove, WithinOneBlock) {
  // Moving forward places the run after the element at the target, moving backward places it at
  // the target. "a" moved to 2 thus gives "b c a d e", and "d" moved to 1 gives "a d b c e". When
  // fewer elements remain from the target on than the run holds, nothing moves: at target 4 there
  // is one element left for a run of two.
  struct Case { int32_t origin, part, target; const char* want; bool returns_origin; } cases[] = {
      {0, 1, 2, "b c a d e", false},  // lands after the element at the target
      {0, 2, 3, "c d a b e", false},
      {0, 1, 5, "b c d e a", false},  // to the tail
      {0, 1, 9, "b c d e a", false},  // past the tail: clamped
      {3, 1, 1, "a d b c e", false},  // backward
      {3, 2, 0, "d e a b c", false},
      {0, 2, 4, "a b c d e", true},   // fewer than the run left after the target
      {0, 3, 1, "a b c d e", true},   // target inside the run
      {0, 3, 2, "a b c d e", true},
      {2, 1, 2, "a b c d e", false},  // onto itself
      {5, 1, 0, "a b c d e", false},  // origin at its tail
      {0, 0, 3, "a b c d e", false},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c d e");
    Cell* o = at(b, c.origin);
    Cell* t = at(b, c.target);
    // A count of one is passed as a missing part, so these rows test the default as well.
    Cell* r = actions::move(o, t, c.part == 1 ? nullptr : integer(c.part));
    EXPECT_EQ(show_all(b), c.want) << c.origin << " " << c.part << " " << c.target;
    // Compares pointers: the result is the very cell that was passed in, the origin in the refused
    // cases and the target otherwise.
    EXPECT_EQ(r, c.returns_origin ? o : t);
  }
}

TEST_F(SeriesMove, BetweenSeries) {
  Cell* a = blk("a b c");
  Cell* t = blk("x y");
  actions::move(at(a, 1), at(t, 1), nullptr);
  EXPECT_EQ(show_all(a), "a c");
  EXPECT_EQ(show_all(t), "x b y");
  // The block has two elements left and the count says five, so just those two move, to the tail
  // of the target.
  actions::move(a, at(t, 3), integer(5));  // the count is limited to the origin
  EXPECT_EQ(show_all(a), "");
  EXPECT_EQ(show_all(t), "x b y a c");

  Cell* s1 = str("abc");
  Cell* s2 = str("\xE2\x98\xBAx");
  actions::move(s1, at(s2, 1), integer(2));  // the units differ: characters are widened
  EXPECT_EQ(utf8(s1), "c");
  EXPECT_EQ(utf8(s2), "\xE2\x98\xBA" "abx");
  Cell* s3 = str("mn");
  actions::move(s3, s1, nullptr);
  EXPECT_EQ(utf8(s1), "mc");
  EXPECT_EQ(utf8(s3), "n");

  // Text and cells cannot be mixed in either direction, and a target that is not a series raises
  // its own error. The check at the end of the test shows that the block came through the failures
  // intact.
  EXPECT_EQ(test::error_code_of([&] { actions::move(t, s1, nullptr); }), err::script_move_bad);
  EXPECT_EQ(test::error_code_of([&] { actions::move(s1, t, nullptr); }), err::script_move_bad);
  EXPECT_EQ(test::error_code_of([&] { actions::move(t, integer(3), nullptr); }), err::script_expect_arg);
  EXPECT_EQ(show_all(t), "x b y a c");
}

TEST_F(SeriesMove, IntoAFullBlockGrows) {
  // The target starts without room for elements and receives 18 in one call, so it has to grow
  // before the run is copied in.
  Cell* t = block::make_at(stack::push_cell(), 0);
  Cell* src = blk("a b c d e f g h i j k l m n o p q r");
  actions::move(src, t, integer(18));
  EXPECT_EQ(show_all(t), "a b c d e f g h i j k l m n o p q r");
  EXPECT_EQ(show_all(src), "");
}

// ------------------------------------------------------------------ copy

TEST_F(SeriesCopy, PartRules) {
  Cell* b = blk("a b c d e");
  // A position may lie on either side of the head and selects what is between the two: 1 to 3 and
  // 3 to 1 both give "b c". A pair counts from the head, starting at 1, and leaves out its second
  // bound: 2x4 gives elements 2 and 3. A reversed pair gives an empty copy.
  struct Case { int32_t head; Cell* part; const char* want; } cases[] = {
      {0, nullptr, "a b c d e"},
      {1, nullptr, "b c d e"},
      {0, integer(2), "a b"},
      {3, integer(-2), "b c"},
      {3, integer(-9), "a b c"},
      {1, integer(99), "b c d e"},
      {1, at(b, 3), "b c"},
      {3, at(b, 1), "b c"},
      {7, nullptr, ""},
      {0, pair(2, 4), "b c"},
      {1, pair(2, 4), "c d"},
      {0, pair(4, 2), ""},
  };
  for (const Case& c : cases) {
    Cell* r = actions::copy(at(b, c.head), c.part, false, nullptr);
    ASSERT_TRUE(r->is(T_BLOCK));
    EXPECT_EQ(r->head(), 0);
    EXPECT_EQ(show(r), c.want) << c.head;
  }
  EXPECT_EQ(test::error_code_of([&] { actions::copy(b, wd("x"), false, nullptr); }), err::script_invalid_refine_arg);
  // A position in another block has no distance to this one, so it is refused.
  EXPECT_EQ(test::error_code_of([&] { actions::copy(b, at(blk("a b"), 1), false, nullptr); }),
            err::script_invalid_refine_arg);
}

TEST_F(SeriesCopy, KeepsNewLineFlagAndCopiesAreUsable) {
  Cell* b = blk("a b");
  // The flag sits in the header of the value and not in the buffer, so it has to be carried over
  // separately from the elements.
  b->header |= HDR_NEW_LINE;
  Cell* r = actions::copy(b, nullptr, false, nullptr);
  EXPECT_TRUE(r->header & HDR_NEW_LINE);
  EXPECT_NE(r->node(), b->node());
  // An empty copy still grows when appended to.
  Cell* e = actions::copy(at(b, 2), nullptr, false, nullptr);
  actions::append(e, wd("z"), nullptr, false, nullptr);
  EXPECT_EQ(show(e), "z");
  Cell* s = actions::copy(str(""), nullptr, false, nullptr);
  string::append_char(s, 'q');
  EXPECT_EQ(utf8(s), "q");
  Cell* w = actions::copy(at(str("x\xE2\x98\xBAy"), 1), nullptr, false, nullptr);
  EXPECT_EQ(memory::buffer(w->node())->unit(), 2u);
  EXPECT_EQ(utf8(w), "\xE2\x98\xBAy");
}

// ------------------------------------------------------------------ random

TEST_F(SeriesRandom, OnlySeedAndShuffle) {
  EXPECT_TRUE(actions::random(blk(""), false, false, true)->is(T_NONE));
  Cell* b = blk("a b c d e f g h i j k l m n o p");
  Cell* one = actions::random(b, false, false, true);
  ASSERT_TRUE(one->is(T_WORD));

  // Seeds from the block and draws eight elements. The contents supply the seed, so b must stay
  // unchanged between the two calls compared below, and the shuffle therefore comes later.
  auto draws = [&] {
    EXPECT_TRUE(actions::random(b, true, false, false)->is(T_UNSET));
    std::vector<std::string> out;
    for (int i = 0; i < 8; i++) out.push_back(word_text(actions::random(b, false, false, true)));
    return out;
  };
  EXPECT_EQ(draws(), draws());

  std::string before = show(b);
  actions::random(b, false, false, false);
  std::string after = show(b);
  auto sorted = [](std::string s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  // A shuffle may leave the order as it was, so the test does not ask for a difference. Equal text
  // after sorting shows that no element was lost or doubled.
  EXPECT_EQ(sorted(before), sorted(after));
  Cell* s = str("ab\xE2\x98\xBA" "cd");
  actions::random(s, false, false, false);
  std::string t = utf8(s);
  // Four ASCII characters and one of three bytes make 7. Finding those three bytes side by side
  // shows that characters were exchanged and not single bytes.
  EXPECT_EQ(t.size(), 7u);
  EXPECT_NE(t.find("\xE2\x98\xBA"), std::string::npos);
  Cell* ch = actions::random(s, false, false, true);
  EXPECT_TRUE(ch->is(T_CHAR));
}

// ------------------------------------------------------------------ ownership

TEST_F(SeriesOwnership, ModifiersReportBeforeAndAfter) {
  using Op = void (*)(Cell* b);
  // A change reports a pair of names. Picking with random/only changes nothing and reports just
  // the first name, while copying and clearing at the tail report nothing at all.
  struct Case { const char* name; Op op; std::vector<std::string> want; } cases[] = {
      {"clear", [](Cell* b) { actions::clear(at(b, 1)); }, {"clear", "cleared"}},
      {"poke", [](Cell* b) { actions::poke(b, integer(1), wd("z")); }, {"poke", "poked"}},
      {"remove", [](Cell* b) { actions::remove(b, nullptr, nullptr); }, {"remove", "removed"}},
      {"reverse", [](Cell* b) { actions::reverse(b, nullptr, nullptr); }, {"reverse", "reversed"}},
      {"take", [](Cell* b) { actions::take(b, integer(2), false, false); }, {"take", "taken"}},
      {"move", [](Cell* b) { actions::move(b, at(b, 2), nullptr); }, {"move", "moved"}},
      {"random", [](Cell* b) { actions::random(b, false, false, false); }, {"random", "randomized"}},
      {"random/only", [](Cell* b) { actions::random(b, false, false, true); }, {"random"}},
      {"copy", [](Cell* b) { actions::copy(b, nullptr, false, nullptr); }, {}},
      {"clear at tail", [](Cell* b) { actions::clear(at(b, 3)); }, {}},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c");
    own(b);
    // Setting up the owner may leave reports of its own, which must not count towards the action
    // under test.
    g_reports.clear();
    c.op(b);
    EXPECT_EQ(g_reports, c.want) << c.name;
  }
}

TEST_F(SeriesOwnership, ReflectAndModifyOwned) {
  Root owned_w;
  word::make_at(sym::owned, owned_w);
  Cell* b = blk("a b");
  EXPECT_TRUE(actions::reflect(b, static_cast<int32_t>(sym::owned))->is(T_NONE));
  own(b);
  // The returned owner is used again further down to restore the ownership, so it must be fetched
  // before the owner is removed.
  Cell* owner = actions::reflect(b, static_cast<int32_t>(sym::owned));
  EXPECT_TRUE(owner->is(T_OBJECT));
  EXPECT_EQ(test::error_code_of([&] { actions::reflect(b, static_cast<int32_t>(sym::spec)); }),
            err::internal_not_done);

  Root none;
  make_none(none);
  // Setting the owner to none detaches the block. The clear that follows must therefore succeed
  // without a report.
  EXPECT_TRUE(actions::modify(b, owned_w, none, false)->is(T_NONE));
  g_reports.clear();
  actions::clear(b);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(actions::reflect(b, static_cast<int32_t>(sym::owned))->is(T_NONE));

  // [object word] makes the object the owner again.
  Cell* spec = block::make_at(stack::push_cell(), 2);
  block::append_cell(spec, owner);
  block::append_cell(spec, wd("f"));
  actions::modify(b, owned_w, spec, false);
  g_reports.clear();
  actions::append(b, wd("q"), nullptr, false, nullptr);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"append", "appended"}));
  // Not an object: nothing changes.
  Cell* c = blk("x");
  // The first element is an integer where an object is expected. The request is ignored without an
  // error and the block stays unowned.
  Cell* junk = blk("1 f");
  actions::modify(c, owned_w, junk, false);
  EXPECT_TRUE(actions::reflect(c, static_cast<int32_t>(sym::owned))->is(T_NONE));
}

// ------------------------------------------------------------------ registration

TEST_F(SeriesNav, SeriesSlotsAndWhatBlockInherits) {
  EXPECT_STREQ(datatype::name_of(T_SERIES), "series!");
  for (Action a : {A_RANDOM, A_REFLECT, A_AT, A_BACK, A_CLEAR, A_COPY, A_HEAD, A_HEAD_Q, A_INDEX_Q, A_LENGTH_Q,
                   A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE, A_REVERSE, A_SKIP, A_TAIL, A_TAIL_Q, A_TAKE,
                   A_MODIFY}) {
    EXPECT_NE(datatype::slot(T_SERIES, a), nullptr) << int(a);
    // copy and take are left out of the comparison, so a block may have its own versions of them.
    // For the other actions in the list the block's slot must be the very same function as the
    // series one.
    if (a != A_COPY && a != A_TAKE) {
      EXPECT_EQ(datatype::slot(T_BLOCK, a), datatype::slot(T_SERIES, a)) << int(a);
    }
  }
  // These actions have no shared version, so the series slot has to stay empty.
  for (Action a : {A_MAKE, A_FORM, A_MOLD, A_APPEND, A_INSERT, A_CHANGE, A_FIND, A_SELECT, A_SORT, A_SWAP,
                   A_TRIM})
    EXPECT_EQ(datatype::slot(T_SERIES, a), nullptr) << int(a);
}

TEST_F(SeriesEdit, SurvivesCollections) {
  // Many edits with allocations in between: every buffer is re-read.
  Cell* b = blk("");
  for (int i = 0; i < 300; i++) {
    actions::append(b, integer(i), nullptr, false, nullptr);
    // The copies are thrown away at once; they serve to allocate between the appends and so give
    // the collector occasion to run while b grows.
    if (i % 7 == 0) actions::copy(b, nullptr, false, nullptr);
  }
  actions::reverse(b, nullptr, nullptr);
  // After the reversal the block runs from 299 down to 0. Removing 280 elements from index 10
  // keeps 299 to 290 and 9 to 0, which are the 20 counted below.
  actions::remove(at(b, 10), integer(280), nullptr);
  // Collecting before the last checks shows that the block and its buffer survive with their
  // contents, as b is still on the value stack.
  collector::collect();
  EXPECT_EQ(actions::length_q(b), 20);
  Cell* first = actions::pick(b, integer(1));
  EXPECT_EQ(first->i2(), 299);
  Cell* last = actions::pick(b, integer(20));
  EXPECT_EQ(last->i2(), 0);
}

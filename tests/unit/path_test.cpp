/*
 * Exercises the four path types and paren! as plain values: their text, how they are made,
 * converted, compared, copied and edited, and which actions they share with block!. Most values
 * start as a block built from text and retagged to the wanted type, go through the action dispatch
 * functions, and are checked as UTF-8 text, by node identity or by table slot. The suites are
 * aliases of one fixture, which restores the shared stack pointers after each test, so tests may
 * leave pushed cells behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "runtime/registry.h"
#include "datatypes/path.h"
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
using test::wd;
using test::str;

using test::utf8;

std::string mold(Cell* v, bool only = false, bool all = false, bool flat = false) {
  return utf8(actions::mold_value(v, only, all, flat));
}
std::string form(Cell* v) { return utf8(actions::form_value(v)); }

// A value of the given block-family type holding the values of `text`.
Cell* typed(uint8_t type, const char* text) {
  // Only the cell's type is changed; the elements stay in the node built for the block. That is
  // why path contents are written here with spaces, "a b", and not with slashes.
  Cell* c = blk(text);
  c->set_type(type);
  return c;
}

// Cells pushed by a test are dropped by putting the saved pointers back, so no test has to pop
// them. The cycle stack starts empty and must be empty again at the end: a form or mold that
// enters a series without leaving it fails here.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    cycle_stack::clear();
  }
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    EXPECT_EQ(cycle_stack::depth(), 0u);
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

using PathText = PathTest;
using PathMake = PathTest;
using PathValues = PathTest;

}  // namespace

// ------------------------------------------------------------------ form and mold

TEST_F(PathText, MarksOfTheFourTypes) {
  struct Case { uint8_t type; const char* mold; } cases[] = {
      {T_PATH, "a/b"}, {T_LIT_PATH, "'a/b"}, {T_SET_PATH, "a/b:"}, {T_GET_PATH, ":a/b"},
  };
  for (const Case& c : cases) {
    Cell* p = typed(c.type, "a b");
    EXPECT_EQ(form(p), "a/b") << c.mold;
    EXPECT_EQ(mold(p), c.mold);
    // The expected text swaps "a/b" for "x" inside the mark, so "'a/b" becomes "'x": one element
    // keeps the mark but gets no slash.
    EXPECT_EQ(mold(typed(c.type, "x")), std::string(c.mold).replace(std::string(c.mold).find("a/b"), 3, "x"));
  }
  // From the head on; an empty path has no elements.
  EXPECT_EQ(mold(at(typed(T_PATH, "a b c"), 1)), "b/c");
  EXPECT_EQ(mold(typed(T_PATH, "")), "");
}

TEST_F(PathText, ElementsMoldThemselves) {
  Cell* p = typed(T_PATH, "a 1 (b c) [d] :e");
  EXPECT_EQ(mold(p), "a/1/(b c)/[d]/:e");
  // Form drops the brackets of nested blocks and the colon of the get-word, while the slashes of
  // the outer path stay.
  EXPECT_EQ(form(p), "a/1/b c/d/e");
  // /only reaches the elements.
  EXPECT_EQ(mold(p, true), "a/1/b c/d/:e");
  // A path's elements never start new lines.
  EXPECT_EQ(mold(typed(T_PATH, "a\nb")), "a/b");
  // Parens mold as blocks do, round brackets and line breaks included.
  EXPECT_EQ(mold(typed(T_PAREN, "a b")), "(a b)");
  EXPECT_EQ(mold(typed(T_PAREN, "\na\nb")), "(\n    a\n    b\n)");
  EXPECT_EQ(mold(typed(T_PAREN, "a b"), true), "a b");
  EXPECT_EQ(form(typed(T_PAREN, "a [b] c")), "a b c");
}

TEST_F(PathText, CyclesAndBudget) {
  Cell* p = typed(T_PATH, "a");
  // The appended cell shares the node of the path itself, so the walk meets a node it is already
  // inside and writes "..." instead of recursing forever.
  block::append_cell(p, p);
  EXPECT_EQ(form(p), "a/...");
  EXPECT_EQ(mold(p), "a/...");
  Cell* s = typed(T_SET_PATH, "a");
  block::append_cell(s, s);
  // One colon comes from the nested set-path and one from the outer.
  EXPECT_EQ(mold(s), "a/...::");  // the colon follows whatever the path molded
  Cell* q = typed(T_PAREN, "a");
  block::append_cell(q, q);
  EXPECT_EQ(mold(q), "(a (...))");
  EXPECT_EQ(form(q), "a ...");

  // With /part the walk stops right after the element that used the budget up.
  Cell* long_path = typed(T_PATH, "aaa bbb ccc ddd");
  Cell* buf = string::rs_make_at(make_none(stack::push_cell()), 16);
  // Of a budget of 5, "aaa" leaves 2, the slash 1 and "bbb" -2. The element is written whole, so
  // the remainder can go negative, and "ccc" is not reached.
  int32_t left = actions::form(long_path, buf, integer(5), 5);
  EXPECT_EQ(utf8(buf), "aaa/bbb");
  EXPECT_EQ(left, -2);
  Cell* lit = typed(T_LIT_PATH, "aaa bbb ccc");
  Cell* mbuf = string::rs_make_at(make_none(stack::push_cell()), 16);
  // The quote mark counts too: one character plus "aaa" uses exactly 4, and the walk ends before
  // the next slash.
  left = actions::mold(lit, mbuf, false, false, false, integer(4), 4, 0);
  EXPECT_EQ(utf8(mbuf), "'aaa");
  EXPECT_EQ(left, 0);
}

// ------------------------------------------------------------------ make and to

TEST_F(PathMake, MakeCapacitiesAndSpecs) {
  struct Case { uint8_t type; Cell spec; uint32_t capacity; } cases[] = {
      {T_PATH, Cell{T_INTEGER, 0, 0, 0}, 1},
      {T_PATH, Cell{T_INTEGER, 0, 5, 0}, 5},
      {T_LIT_PATH, Cell{T_INTEGER, 0, static_cast<uint32_t>(-4), 0}, 1},
      {T_SET_PATH, Cell{T_FLOAT, 0, 0, 0}, 2},
      {T_GET_PATH, Cell{T_PERCENT, 0, 0, 0}, 3},
  };
  // Indexes 3 and 4 are the float and percent rows, so reordering the table means changing these
  // lines. Fractions are cut off, 2.9 giving 2 and 3.5 giving 3, while zero and negative sizes
  // give a capacity of 1.
  cases[3].spec.set_f(2.9);
  cases[4].spec.set_f(3.5);
  for (Case& c : cases) {
    Root dt, spec(c.spec);
    make_datatype(dt, c.type);
    Cell* r = actions::make(dt, spec);
    EXPECT_EQ(r->type(), c.type);
    EXPECT_EQ(actions::length_q(r), 0);
    EXPECT_EQ(memory::buffer(r->node())->capacity(), c.capacity) << int(c.type);
  }
  Root dt;
  make_datatype(dt, T_SET_PATH);
  Cell* src = blk("a b c");
  // Making from a block copies from its index on, here 1, into a new node, so the source is not
  // shared.
  Cell* r = actions::make(dt, at(src, 1));
  EXPECT_EQ(mold(r), "b/c:");
  EXPECT_NE(r->node(), src->node());
  EXPECT_EQ(mold(actions::make(dt, typed(T_GET_PATH, "x y"))), "x/y:");
  // Make refuses a lone word or a string, although to accepts a word, as ToPath shows.
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, wd("x")); }), err::script_bad_make_arg);
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, str("a/b")); }), err::script_bad_make_arg);
  // paren! makes as block! does.
  make_datatype(dt, T_PAREN);
  EXPECT_EQ(mold(actions::make(dt, blk("p q"))), "(p q)");
}

TEST_F(PathMake, ToPath) {
  Root dt;
  make_datatype(dt, T_PATH);
  // A value that is not a block becomes the single element, while a block spreads into one element
  // per value.
  EXPECT_EQ(mold(actions::to(dt, wd("x"))), "x");
  EXPECT_EQ(mold(actions::to(dt, integer(3))), "3");
  EXPECT_EQ(mold(actions::to(dt, blk("a b"))), "a/b");
  make_datatype(dt, T_LIT_PATH);
  EXPECT_EQ(mold(actions::to(dt, typed(T_PATH, "a b"))), "'a/b");
  // A typeset is held whole, not turned into datatype words.
  Root ts(Cell{T_TYPESET, 0x04, 0, 0});
  make_datatype(dt, T_PATH);
  Cell* one = actions::to(dt, ts);
  EXPECT_EQ(actions::length_q(one), 1);
  EXPECT_TRUE(memory::cells(one->node())[0].is(T_TYPESET));
  // Comparing the whole header also shows that no flag bits are set beside the type.
  EXPECT_EQ(one->header, static_cast<uint32_t>(T_PATH));
}

// ------------------------------------------------------------------ values

TEST_F(PathValues, CompareCopyAndSlots) {
  Cell* p = typed(T_PATH, "a b");
  Cell* l = typed(T_LIT_PATH, "a b");
  // C_WORD lets a path match a lit-path in either order. C_EQUAL answers -2 for the same pair, and
  // a set-path gets -2 even under C_WORD.
  EXPECT_EQ(actions::compare_values(p, l, C_WORD), 0);
  EXPECT_EQ(actions::compare_values(p, l, C_WORD_CASE), 0);
  EXPECT_EQ(actions::compare_values(l, p, C_WORD), 0);
  EXPECT_EQ(actions::compare_values(p, l, C_EQUAL), -2);
  EXPECT_EQ(actions::compare_values(p, typed(T_SET_PATH, "a b"), C_WORD), -2);
  EXPECT_TRUE(actions::compare(p, typed(T_PATH, "A b"), C_EQUAL));
  EXPECT_FALSE(actions::compare(p, typed(T_PATH, "a c"), C_EQUAL));

  Cell* g = typed(T_GET_PATH, "a (b) c");
  // The copy starts at index 1, so its element 0 corresponds to element 1 of the source. The
  // nested paren must have a node of its own, not just the outer path.
  Cell* c = actions::copy(at(g, 1), nullptr, true, nullptr);
  EXPECT_EQ(c->type(), T_GET_PATH);
  EXPECT_EQ(mold(c), ":(b)/c");
  EXPECT_NE(memory::cells(c->node())[0].node(), memory::cells(g->node())[1].node());

  // Navigation and editing come from block!.
  actions::append(p, wd("z"), nullptr, false, nullptr);
  EXPECT_EQ(mold(p), "a/b/z");
  EXPECT_EQ(mold(actions::pick(p, integer(3))), "z");
  EXPECT_EQ(mold(actions::take(p, nullptr, false, true)), "z");

  for (uint8_t t : {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH}) {
    // A null slot means the type does not provide the action, even where block! does, as with
    // random.
    for (Action a : {A_RANDOM, A_SORT, A_TRIM}) EXPECT_EQ(datatype::slot(t, a), nullptr) << int(t) << " " << int(a);
    for (Action a : {A_MAKE, A_TO, A_FORM, A_COPY}) EXPECT_EQ(datatype::slot(t, a), datatype::slot(T_PATH, a));
    for (Action a : {A_EVAL_PATH, A_COMPARE, A_APPEND, A_FIND, A_AT, A_PICK})
      EXPECT_EQ(datatype::slot(t, a), datatype::slot(T_BLOCK, a)) << int(t) << " " << int(a);
  }
  // Mold cannot be shared the way form is, because each type writes its own mark.
  EXPECT_NE(datatype::slot(T_SET_PATH, A_MOLD), datatype::slot(T_PATH, A_MOLD));
  EXPECT_EQ(datatype::slot(T_PAREN, A_TRIM), nullptr);
  EXPECT_EQ(datatype::slot(T_PAREN, A_RANDOM), datatype::slot(T_BLOCK, A_RANDOM));
  EXPECT_EQ(datatype::slot(T_PAREN, A_FORM), datatype::slot(T_BLOCK, A_FORM));
  EXPECT_STREQ(datatype::name_of(T_GET_PATH), "get-path!");
}

TEST_F(PathValues, PushHelpers) {
  Cell c = *blk("a b");
  // The flag is set on the source so that the exact header comparison below proves each push
  // writes a bare type. The node is shared, not copied.
  c.header |= HDR_NEW_LINE;
  struct Case { Cell* (*fn)(Cell*); uint8_t type; } cases[] = {
      {path::push, T_PATH}, {lit_path::push, T_LIT_PATH}, {set_path::push, T_SET_PATH},
      {get_path::push, T_GET_PATH}, {paren::push, T_PAREN},
  };
  for (const Case& k : cases) {
    Root v(c);
    Cell* r = k.fn(v);
    EXPECT_EQ(r, stack::top - 1);
    EXPECT_EQ(r->header, static_cast<uint32_t>(k.type));
    EXPECT_EQ(r->node(), c.node());
  }
  // A path made with size 0 must still be able to grow.
  Cell* e = path::make_at(make_none(stack::push_cell()), 0);
  EXPECT_TRUE(e->is(T_PATH));
  actions::append(e, wd("q"), nullptr, false, nullptr);
  EXPECT_EQ(mold(e), "q");
}

/*
 * Checks how issue! values are converted, formed, molded, compared, loaded and registered.
 * Conversions, text and comparison go through the generic actions, so the dispatch to the datatype
 * is tested along with its code. An issue cell uses the same payload as a word cell: w1 holds the
 * context, w2 the symbol and w3 the index in that context, which is why several tests compare
 * these fields one by one. Cells that must outlive a call that may allocate are kept in Root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/context.h"
#include "datatypes/issue.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class IssueTest : public test::StackFixture {};

// Builds an issue! datatype cell as the prototype and picks the make or to action. The result is
// copied out of the cell the action answers, so callers need not keep a pointer to it.
Cell convert(bool make, Cell* spec) {
  Root proto;
  make_datatype(proto, T_ISSUE);
  return *(make ? actions::make(proto, spec) : actions::to(proto, spec));
}

// Writes into a fresh string buffer with a budget of 100 characters. The action returns what
// remains of that budget, and left passes it on.
std::string text_of(Cell v, bool mold, int32_t* left = nullptr) {
  Root buf, val(v);
  string::rs_make_at(buf, 16);
  int32_t l = mold ? actions::mold(val, buf, false, false, false, nullptr, 100, 0)
                   : actions::form(val, buf, nullptr, 100);
  if (left) *left = l;
  std::string out;
  unicode::to_utf8(buf, out);
  return out;
}

void load_string(Root& r, const char* text, int32_t head = 0) {
  string::load(text, static_cast<int32_t>(std::strlen(text)), r);
  r->set_head(head);
}

}  // namespace

TEST_F(IssueTest, MakeFromWordsKeepsTheBinding) {
  Root w;
  word::load("issue-test-word", w);
  for (uint8_t t : {T_WORD, T_SET_WORD, T_GET_WORD, T_LIT_WORD, T_REFINEMENT, T_ISSUE}) {
    Root spec(w.cell);
    spec->set_type(t);
    // The new-line flag is set on the spec so that the exact header check below proves the result
    // does not inherit it.
    spec->header |= HDR_NEW_LINE;
    Cell r = convert(true, spec);
    EXPECT_EQ(r.header, T_ISSUE) << int(t);
    EXPECT_EQ(r.w1, w->w1);
    EXPECT_EQ(r.w2, w->w2);
    EXPECT_EQ(r.w3, w->w3);
  }
  Root spec(w.cell);
  EXPECT_EQ(text_of(convert(false, spec), true), "#issue-test-word");
}

TEST_F(IssueTest, MakeFromTextAndCharacters) {
  Root abc, offset, wide, ch, dt, empty;
  load_string(abc, "abc");
  load_string(empty, "");
  load_string(offset, "xbc", 1);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xBC
  // escape.
  load_string(wide, "\xC3\xBC" "ber");
  make_char(ch, 'x');
  make_datatype(dt, T_INTEGER);
  // Text and characters give unresolved global issues; other specs are
  // word!'s to convert.
  struct Case { Cell* spec; const char* mold; bool unresolved; };
  const Case cases[] = {
      {abc, "#abc", true}, {offset, "#bc", true}, {wide, "#\xC3\xBC" "ber", true}, {ch, "#x", true},
      {empty, "#", true}, {dt, "#integer!", false},
  };
  for (const Case& c : cases) {
    Cell r = convert(false, c.spec);
    ASSERT_TRUE(r.is(T_ISSUE));
    EXPECT_EQ(r.w1, context::global);
    // For the integer! spec the index is left unchecked, as its name goes through the word
    // conversion.
    if (c.unresolved) {
      EXPECT_EQ(r.w3, 0xFFFFFFFFu);
    }
    EXPECT_EQ(text_of(r, true), c.mold);
  }
  Root n;
  make_integer(n, 42);
  EXPECT_EQ(test::error_code_of([&] { convert(true, n); }), err::script_bad_to_arg);
}

TEST_F(IssueTest, FormMoldAndBudget) {
  Root is;
  issue::load_at(is, "abc");
  int32_t left;
  EXPECT_EQ(text_of(is.cell, true, &left), "#abc");
  // Molding writes four characters, so 100 - 4 = 96; forming drops the # and leaves 97.
  EXPECT_EQ(left, 96);
  EXPECT_EQ(text_of(is.cell, false, &left), "abc");
  EXPECT_EQ(left, 97);
}

TEST_F(IssueTest, CompareOnlyWithIssues) {
  Root a, upper, other, w;
  issue::load_at(a, "abc");
  issue::load_at(upper, "ABC");
  issue::load_at(other, "abd");
  word::load("abc", w);
  struct Case { Cell* x; Cell* y; int32_t op; int32_t expected; };
  // An issue against a word answers -2, in either order. Case matters to strict equality but not
  // to equality, and abc sorts before abd.
  const Case cases[] = {
      {a, w, C_EQUAL, -2},          {w, a, C_EQUAL, -2},          {a, upper, C_EQUAL, 0},
      {a, upper, C_STRICT_EQUAL, 1}, {a, other, C_SORT, -1},       {a, a, C_SAME, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(actions::compare_values(c.x, c.y, c.op), c.expected) << int(c.x->type()) << " " << c.op;
  // The boolean form turns the -2 of mismatched types into plain false.
  EXPECT_FALSE(actions::compare(a, w, C_EQUAL));
}

TEST_F(IssueTest, Loaders) {
  Root at;
  issue::load_at(at, "load-me");
  EXPECT_TRUE(at->is(T_ISSUE));
  EXPECT_EQ(symbol::text(at->w2), "load-me");

  Cell* before = stack::top;
  Cell* pushed = issue::load("pushed");
  // The loader leaves its result on the stack, one cell above the former top.
  EXPECT_EQ(stack::top, before + 1);
  EXPECT_EQ(text_of(*pushed, true), "#pushed");

  Root blk;
  make_series_cell(blk, T_BLOCK, memory::make_cells(1));
  issue::load_in("in-block", blk->node());
  SeriesBuffer* b = memory::buffer(blk->node());
  ASSERT_EQ(b->length(), 1u);
  EXPECT_TRUE(b->cells()[0].is(T_ISSUE));

  Root w;
  word::load("push-me", w);
  // Pushing a word as an issue changes the type but keeps its context and index.
  Cell* copy = issue::push(w);
  EXPECT_TRUE(copy->is(T_ISSUE));
  EXPECT_EQ(copy->w1, w->w1);
  EXPECT_EQ(copy->w3, w->w3);
}

TEST_F(IssueTest, Registration) {
  EXPECT_STREQ(datatype::name_of(T_ISSUE), "issue!");
  // Forming is shared with word!, while index? and add have no handler for issues.
  EXPECT_EQ(datatype::slot(T_ISSUE, A_FORM), datatype::slot(T_WORD, A_FORM));
  EXPECT_EQ(datatype::slot(T_ISSUE, A_INDEX_Q), nullptr);
  EXPECT_EQ(datatype::slot(T_ISSUE, A_ADD), nullptr);
}

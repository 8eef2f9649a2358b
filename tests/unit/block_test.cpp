/*
 * Exercises block! values through three doors: the actions layer, the block and series functions
 * beneath it, and small scripts. Test blocks are built from text, edited or walked, and then
 * compared as text, as buffer identity or as an error code. A shared fixture saves the evaluator
 * stack and the deep-change hook before a test and puts both back afterwards, and it requires the
 * cycle stack to be empty at the end. Ownership is watched by replacing that hook with a recorder,
 * or with a handler that empties the block in the middle of an edit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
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
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "test_eval.h"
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

using test::show;

using test::show_all;


// Ownership reports, recorded by the deep-change hook.
std::vector<std::string> g_reports;
// Keeps only the action's name, taken as a symbol from its w2 field, so tests compare the order of
// reports and not their targets or positions.
void record_report(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t, int32_t) {
  g_reports.push_back(std::string(symbol::text(action->w2)));
}

// An object with an events record, owning `series` through field `f`.
void own(Cell* series) {
  // Builds the object by hand: a one-word context, a two-cell events record in the object's last
  // field, and the object stored in slot 1 of its own context. The guards here end with the
  // function, so the push at the end is what keeps the owner alive until TearDown resets the
  // stack.
  NodeRoot ctx(context::create(1, false, true, nullptr, CTX_OBJECT));
  Root w;
  word::make_at(symbol::make("f"), w);
  context::add_word(ctx, w);
  make_none(memory::cells(context::cell_of(ctx)->w2));
  Node ev = memory::make_cells(2);
  Root obj(Cell{T_OBJECT, ctx, 1000001, ev});
  memory::cells(ctx)[1] = obj.cell;
  ownership::bind_owner(series, obj, w);
  stack::push(obj);  // an owner that dies takes its records with it
}

// The flags follow the order of mold_value: `only` drops the outer brackets, `all` gives the
// construction syntax, `flat` drops line breaks and indentation.
std::string mold(Cell* v, bool only = false, bool all = false, bool flat = false) {
  return utf8(actions::mold_value(v, only, all, flat));
}
std::string form(Cell* v) { return utf8(actions::form_value(v)); }

// A block holding itself as its last value.
Cell* self_block(const char* text) {
  // The stored value names the same series as b, so a walk over b meets b again in its last cell,
  // whatever values the text put before it.
  Cell* b = blk(text);
  block::append_cell(b, b);
  return b;
}

// Values made by the helpers live on the evaluator stack, so a test may hold raw Cell pointers
// until TearDown moves the top back. A test that swaps the hook need not undo it, since the saved
// hook returns here too.
class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    cycle_stack::clear();
    g_reports.clear();
    saved_hook_ = ownership::deep_change_hook;
    ownership::deep_change_hook = record_report;
  }
  void TearDown() override {
    ownership::deep_change_hook = saved_hook_;
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    // Walks push the series they are inside on the cycle stack. An entry left behind, for example
    // by a walk that raised halfway, would make a later walk see a cycle that isn't there.
    EXPECT_EQ(cycle_stack::depth(), 0u);
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
  decltype(ownership::deep_change_hook) saved_hook_;
};

using BlockMold = BlockTest;
using BlockInsert = BlockTest;
using BlockChange = BlockTest;
using BlockEdit = BlockTest;
using BlockCopy = BlockTest;
using BlockCompare = BlockTest;
using BlockMake = BlockTest;
using BlockHelpers = BlockTest;
using BlockHash = BlockTest;
using BlockRobust = BlockTest;

}  // namespace

// ------------------------------------------------------------------ mold and form

TEST_F(BlockMold, LineBreaksAndIndentation) {
  // A break before the first value decides the layout. With it, values are indented by four spaces
  // per level and the closing bracket gets its own line; without it, a later break is written
  // bare, as in "[a\nb]". In "\na [\nb]" the inner value stands at eight spaces and its bracket at
  // four. `flat` turns the breaks into single spaces, and `only` leaves out the brackets together
  // with the indentation.
  struct Case { const char* text; bool only, flat; const char* want; } cases[] = {
      {"", false, false, "[]"},
      {"a b", false, false, "[a b]"},
      {"a\nb", false, false, "[a\nb]"},
      {"\na\nb", false, false, "[\n    a\n    b\n]"},
      {"\na\nb", false, true, "[a b]"},
      {"\na\nb", true, false, "a\nb"},
      {"a\nb c", false, false, "[a\nb c]"},
      {"x [\nc\nd]", false, false, "[x [\n    c\n    d\n]]"},
      {"\na [\nb]", false, false, "[\n    a [\n        b\n    ]\n]"},
      {"\na [\nb]", false, true, "[a [b]]"},
      {"(\na)", false, false, "[(\n    a\n)]"},
      {"a [b (c)] 'd e: :f", false, false, "[a [b (c)] 'd e: :f]"},
  };
  for (const Case& c : cases) EXPECT_EQ(mold(blk(c.text), c.only, false, c.flat), c.want) << c.text;
  // The head counts, not the buffer start; /all reaches nested values.
  Cell* b = blk("a b c");
  EXPECT_EQ(mold(at(b, 1)), "[b c]");
  Cell* d = blk("x");
  // Pushes the datatype value integer!, which then sits just below the stack top, where the next
  // line reads it.
  datatype::push(T_INTEGER);
  block::append_cell(d, stack::top - 1);
  EXPECT_EQ(mold(d, false, true), "[x #(integer!)]");
}

TEST_F(BlockMold, CycleMarkers) {
  Cell* b = self_block("a");
  EXPECT_EQ(mold(b), "[a [...]]");
  EXPECT_EQ(form(b), "a ...");
  // The marker names the kind of the series met again.
  Cell* outer = blk("x");
  Cell* inner = blk("y");
  // The type belongs to the cell and not to the series, so it is set before the cell is stored in
  // `outer`. Setting it afterwards would leave the stored value a block!.
  inner->set_type(T_PAREN);
  block::append_cell(outer, inner);
  // Adding to `inner` now still closes the loop, because the value stored in `outer` shares its
  // series.
  block::append_cell(inner, outer);
  EXPECT_EQ(mold(outer), "[x (y [...])]");
  EXPECT_EQ(mold(inner), "(y [x (...)])");
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

TEST_F(BlockMold, PartBudgetStopsTheWalk) {
  Cell* b = blk("aaa bbb ccc ddd");
  Cell* buf = string::rs_make_at(make_none(stack::push_cell()), 16);
  // The budget is checked between values, so a value in progress is written whole and the result
  // may run past the limit. "[aaa bbb]" has 9 characters against a budget of 5, which leaves 5 - 9
  // = -4. Form writes no brackets, so "aaa bbb" uses 7 and leaves -2.
  int32_t left = actions::mold(b, buf, false, false, false, integer(5), 5, 0);
  EXPECT_EQ(utf8(buf), "[aaa bbb]");
  EXPECT_EQ(left, -4);
  Cell* fbuf = string::rs_make_at(make_none(stack::push_cell()), 16);
  left = actions::form(b, fbuf, integer(5), 5);
  EXPECT_EQ(utf8(fbuf), "aaa bbb");
  EXPECT_EQ(left, -2);
  // mold_value also cuts the text to the exact limit, here six characters, in the middle of a
  // word; a limit of 0 gives an empty string.
  EXPECT_EQ(utf8(actions::mold_value(b, false, false, false, 6)), "[aaa b");
  EXPECT_EQ(utf8(actions::mold_value(b, false, false, false, 0)), "");
  // mold_value passes its limit on as the budget: a block nested deeper
  // than the cycle stack reaches is cut long before the walk would raise.
  Cell* deep = blk("");
  for (int i = 0; i < 1200; i++) {
    Cell* outer = blk("");
    block::append_cell(outer, deep);
    deep = outer;
  }
  std::string text;
  // An error code of -1 stands for no error: the call returned and `text` was set, to ten opening
  // brackets for a limit of 10.
  EXPECT_EQ(test::error_code_of([&] { text = utf8(actions::mold_value(deep, false, false, false, 10)); }), -1);
  EXPECT_EQ(text, "[[[[[[[[[[");
}

TEST_F(BlockMold, FormSpacing) {
  // Nested blocks and parens are flattened without their brackets. The empty block adds no text
  // but keeps the separators on both its sides, hence the two spaces before e.
  EXPECT_EQ(form(blk("a [b c] (d) [] e")), "a b c d  e");
  Cell* b = blk("");
  // No space is added after text that already ends in a newline, tab or carriage return, so only y
  // and z are parted by one.
  block::append_cell(b, str("x\n"));
  block::append_cell(b, wd("y"));
  block::append_cell(b, str("z\t"));
  block::append_cell(b, str("w\r"));
  block::append_cell(b, wd("v"));
  EXPECT_EQ(form(b), "x\ny z\tw\rv");
}

// ------------------------------------------------------------------ insert and append

TEST_F(BlockInsert, AppendAndInsertCases) {
  // An insert returns the position just past what it wrote: head 1 with a part of 2 and a dup of 2
  // gives 1 + 2 * 2 = 5. An append returns the head of the series, even when called from a later
  // position. A negative part or dup adds nothing and leaves the result where an empty edit would.
  struct Case {
    int32_t head;
    const char* value;  // a block's text; a single word when `word`
    bool word, only, append;
    int32_t part, dup;  // 0: absent
    const char* want;
    int32_t result_head;
  } cases[] = {
      {1, "c", true, false, true, 0, 0, "a b c", 0},
      {1, "x", true, false, false, 0, 0, "a x b", 2},
      {2, "x", true, false, false, 0, 0, "a b x", 3},
      {0, "c d", false, false, true, 0, 0, "a b c d", 0},
      {0, "c d", false, true, true, 0, 0, "a b [c d]", 0},
      {0, "x y", false, false, false, 0, 3, "x y x y x y a b", 6},
      {0, "x y", false, false, true, 0, 5, "a b x y x y x y x y x y", 0},
      {0, "c d e", false, false, true, 2, 0, "a b c d", 0},
      {1, "c d e", false, false, false, 2, 2, "a c d c d b", 5},
      {0, "", false, false, true, 0, 0, "a b", 0},
      {0, "c", true, false, true, 0, -1, "a b", 0},
      {0, "c d", false, false, true, -1, 0, "a b", 0},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b");
    Cell* v = c.word ? wd(c.value) : blk(c.value);
    Cell* s = at(b, c.head);
    // A count of 0 in the table becomes a null pointer, the way a refinement that wasn't given is
    // passed, so a part or dup of zero isn't exercised by these rows.
    Cell* part = c.part ? integer(c.part) : nullptr;
    Cell* dup = c.dup ? integer(c.dup) : nullptr;
    Cell* r = c.append ? actions::append(s, v, part, c.only, dup) : actions::insert(s, v, part, c.only, dup);
    EXPECT_EQ(show_all(b), c.want) << c.value;
    EXPECT_EQ(r->head(), c.result_head) << c.value;
  }
}

TEST_F(BlockInsert, SourceOnTheSameBuffer) {
  Cell* b = blk("a b c d");
  // The source cells must be taken as they were before the edit. Opening two cells at the head
  // moves a and b to indexes 2 and 3, where a late read of the source would find them instead of c
  // and d.
  actions::insert(b, at(b, 2), nullptr, false, nullptr);  // the second half at the head
  EXPECT_EQ(show_all(b), "c d a b c d");
  Cell* d = blk("a b");
  // The source length has to be fixed before the first cell is written; a copy that followed the
  // moving tail would not end.
  actions::append(d, d, nullptr, false, nullptr);
  EXPECT_EQ(show_all(d), "a b a b");
  Cell* e = blk("a b c d");
  actions::insert(at(e, 1), e, nullptr, false, nullptr);  // the insertion point inside the source
  EXPECT_EQ(show_all(e), "a a b c d b c d");
  Cell* f = blk("a b c");
  // The part is given as a position in the source, not a count: index 2 measured from the head of
  // f takes a and b. Written twice at index 1, they give a, then a b a b, then b c.
  actions::insert(at(f, 1), f, at(f, 2), false, integer(2));
  EXPECT_EQ(show_all(f), "a a b a b b c");
}

TEST_F(BlockInsert, EmptyAndGrowth) {
  // Room for no cells still grows.
  Cell* b = block::make_at(stack::push_cell(), 0);
  for (int i = 0; i < 5; i++) actions::append(b, integer(i), nullptr, false, nullptr);
  EXPECT_EQ(show(b), "0 1 2 3 4");
  Root dt;
  make_datatype(dt, T_BLOCK);
  Cell* m = actions::make(dt, integer(0));
  actions::insert(m, wd("x"), nullptr, false, nullptr);
  EXPECT_EQ(show_all(m), "x");
  Cell* raw = make_none(stack::push_cell());
  *raw = Cell{T_BLOCK, 0, memory::make_cells(0), 0};
  actions::append(raw, blk("p q"), nullptr, false, nullptr);
  EXPECT_EQ(show_all(raw), "p q");

  // Appending one cell at a time reallocates only a logarithmic number of times.
  Cell* g = block::make_at(stack::push_cell(), 1);
  // Collects the distinct buffer sizes seen. Doubling from one cell passes 20000 at 32768, that is
  // 16 sizes, so the bound of 18 leaves a little slack but rules out growing by a few cells each
  // time.
  std::set<uint32_t> sizes;
  Cell* one = wd("w");
  for (int i = 0; i < 20000; i++) {
    actions::append(g, one, nullptr, false, nullptr);
    sizes.insert(memory::buffer(g->node())->size);
  }
  EXPECT_EQ(actions::length_q(g), 20000);
  EXPECT_LE(sizes.size(), 18u);
}

TEST_F(BlockInsert, ReportsOnlyRealChanges) {
  Cell* b = blk("a b");
  own(b);
  // Drops whatever binding the owner may have recorded, so that the checks below see only the
  // edits.
  g_reports.clear();
  actions::append(b, blk(""), nullptr, false, nullptr);
  EXPECT_TRUE(g_reports.empty());
  actions::append(b, wd("c"), nullptr, false, nullptr);
  actions::insert(b, wd("d"), nullptr, false, nullptr);
  // A real edit reports twice, before and after the cells change, while the empty append reported
  // neither.
  EXPECT_EQ(g_reports, (std::vector<std::string>{"append", "appended", "insert", "inserted"}));
}

// ------------------------------------------------------------------ change

TEST_F(BlockChange, Cases) {
  // Without a part, as many cells are replaced as are written: x with a dup of 2 overwrites a and
  // b. Values that outrun the tail extend the block, and a part longer than the rest is clipped,
  // so part 9 at index 1 removes just b and c. The result stands past the written values, 1 + 2 *
  // 2 = 5 in the last row. An empty value with a part is a plain removal.
  struct Case {
    int32_t head;
    const char* value;
    bool word, only;
    int32_t part, dup;  // -1 / 1: absent
    const char* want;
    int32_t result_head;
  } cases[] = {
      {0, "x", true, false, -1, 1, "x b c", 1},
      {1, "x y z w", false, false, -1, 1, "a x y z w", 5},
      {0, "x", false, false, 2, 1, "x c", 1},
      {0, "x y", false, false, 0, 1, "x y a b c", 2},  // a zero part inserts
      {0, "x", true, false, -1, 2, "x x c", 2},
      {0, "x", false, true, -1, 1, "[x] b c", 1},
      {1, "", false, false, 1, 1, "a c", 1},
      {3, "x", true, false, -1, 1, "a b c x", 4},
      {1, "x y", false, false, 9, 2, "a x y x y", 5},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c");
    Cell* v = c.word ? wd(c.value) : blk(c.value);
    Cell* r = block::change(at(b, c.head), v, c.part, c.only, c.dup);
    EXPECT_EQ(show_all(b), c.want) << c.value << " " << c.part;
    EXPECT_EQ(r->head(), c.result_head) << c.value;
  }
  Cell* d = blk("a b c d");
  block::change(d, at(d, 2), -1, false, 1);  // a block changed with itself
  EXPECT_EQ(show_all(d), "c d c d");
  Cell* e = blk("a b c d");
  // One cell is replaced by four, so d moves three places while the source is this very series.
  // The written run must still be the old a b c d.
  block::change(at(e, 2), e, 1, false, 1);
  EXPECT_EQ(show_all(e), "a b a b c d d");
  Cell* o = blk("a b");
  own(o);
  g_reports.clear();
  actions::change(o, wd("z"), nullptr, false, nullptr);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"change", "changed"}));
}

// ------------------------------------------------------------------ put, take, swap, trim

TEST_F(BlockEdit, Put) {
  Cell* b = blk("a 1 b 2");
  // put returns the value that was set, not the series.
  EXPECT_EQ(actions::put(b, wd("b"), integer(3), false)->i2(), 3);
  EXPECT_EQ(show_all(b), "a 1 b 3");
  actions::put(b, wd("c"), integer(4), false);
  EXPECT_EQ(show_all(b), "a 1 b 3 c 4");
  Cell* k = blk("a 1 k");
  // The key is the last cell and has no value to overwrite, so the value is appended behind it
  // instead of the pair being added again.
  actions::put(k, wd("k"), integer(5), false);
  EXPECT_EQ(show_all(k), "a 1 k 5");
  // A value equal under the find comparison stays as it was.
  Cell* s = blk("n \"Text\"");
  actions::put(s, wd("n"), str("TEXT"), false);
  EXPECT_EQ(utf8(actions::pick(s, integer(2))), "Text");
  // A block key is matched as a sequence; its value follows it.
  Cell* q = blk("x y 1 z 2");
  actions::put(q, blk("x y"), integer(7), false);
  EXPECT_EQ(show_all(q), "x y 7 z 2");
  own(b);
  g_reports.clear();
  actions::put(b, wd("a"), integer(9), false);
  actions::put(b, wd("d"), integer(9), false);
  // Key a exists, so its change is reported before and after. Key d does not, and adding the new
  // pair gives the opening report alone, which makes three reports for two calls.
  EXPECT_EQ(g_reports, (std::vector<std::string>{"put", "put-ed", "put"}));
}

TEST_F(BlockEdit, SwapAndTrim) {
  Cell* a = blk("a b");
  Cell* x = blk("x y");
  Cell* first = at(a, 1);
  // One cell is exchanged, not the rest of the series, and the first argument comes back as the
  // result.
  EXPECT_EQ(actions::swap(first, x), first);
  EXPECT_EQ(show_all(a), "a x");
  EXPECT_EQ(show_all(x), "b y");
  // With no cell on one side, in an empty block here and at the tail below, the swap leaves both
  // series alone.
  actions::swap(a, blk(""));
  EXPECT_EQ(show_all(a), "a x");
  actions::swap(at(a, 2), x);
  EXPECT_EQ(show_all(x), "b y");
  EXPECT_EQ(test::error_code_of([&] { actions::swap(a, str("s")); }), err::script_invalid_arg);
  own(a);
  own(x);
  g_reports.clear();
  actions::swap(a, x);
  // Both owners are told before either cell moves, and both again once the exchange is done, so
  // the reports don't come as two separate pairs.
  EXPECT_EQ(g_reports, (std::vector<std::string>{"swap", "swap", "swaped", "swaped"}));

  Cell* t = blk("");
  Root none;
  make_none(none);
  // An underscore in the list stands for a none value, since blk would read it as text.
  for (const char* w : {"_", "a", "_", "_", "b", "_"}) block::append_cell(t, std::strcmp(w, "_") ? wd(w) : none.get());
  // Trimming starts at the head it is given: the none at index 0 stays, while those between a and
  // b and after b go. The second trim, from the start, removes the one that is left.
  actions::trim(at(t, 1), false, false, false, false, false, nullptr);
  EXPECT_EQ(show_all(t), "none a b");
  own(t);
  g_reports.clear();
  actions::trim(t, false, false, false, false, false, nullptr);
  EXPECT_EQ(show_all(t), "a b");
  EXPECT_EQ(g_reports, (std::vector<std::string>{"trim", "trimmed"}));
}

// ------------------------------------------------------------------ copy

TEST_F(BlockCopy, DeepAndTypes) {
  Cell* b = blk("a [b [c]] (d) \"s\"");
  Cell* shallow = actions::copy(b, nullptr, false, nullptr);
  // Comparing nodes tells sharing from copying: equal nodes mean that both cells refer to the same
  // buffer, which equal contents alone would not show.
  EXPECT_EQ(memory::cells(shallow->node())[1].node(), memory::cells(b->node())[1].node());
  Cell* deep = actions::copy(b, nullptr, true, nullptr);
  EXPECT_EQ(mold(deep), mold(b));
  for (int i = 1; i < 4; i++)
    EXPECT_NE(memory::cells(deep->node())[i].node(), memory::cells(b->node())[i].node()) << i;
  Cell* inner = stack::push(memory::cells(deep->node()) + 1);
  // Checks the second level, the [c] inside [b [c]], because a copy that stopped after one level
  // would pass the loop above.
  EXPECT_NE(memory::cells(inner->node())[1].node(),
            memory::cells(memory::cells(b->node())[1].node())[1].node());

  Root dt;
  make_datatype(dt, T_PAREN);
  Cell* typed = actions::copy(b, nullptr, false, dt);  // only parens are copied
  EXPECT_EQ(memory::cells(typed->node())[1].node(), memory::cells(b->node())[1].node());
  EXPECT_NE(memory::cells(typed->node())[2].node(), memory::cells(b->node())[2].node());
  Root ts(Cell{T_TYPESET, 0, 0, 0});
  // Types are bits counted from the top of each byte, so a type number of 5, for instance, would
  // be 0x80 >> 5 = 0x04. The unshifted value lands in the lowest byte of w1.
  ts->w1 = 0x80u >> (T_BLOCK % 8);  // block! only
  Cell* deep_typed = actions::copy(b, nullptr, true, ts);
  Cell* nested = stack::push(memory::cells(deep_typed->node()) + 1);
  EXPECT_NE(nested->node(), memory::cells(b->node())[1].node());
  EXPECT_NE(memory::cells(nested->node())[1].node(),
            memory::cells(memory::cells(b->node())[1].node())[1].node());
  // The paren is outside the typeset and stays shared, although the copy is deep.
  EXPECT_EQ(memory::cells(deep_typed->node())[2].node(), memory::cells(b->node())[2].node());
}

TEST_F(BlockCopy, DeepCopyOfACycleIsRefused) {
  Cell* b = self_block("a");
  EXPECT_EQ(test::error_code_of([&] { actions::copy(b, nullptr, true, nullptr); }), err::internal_no_cycle);
  // The error leaves the walk from inside nested levels, so the entries pushed on the way down
  // have to be dropped by the error path as well.
  EXPECT_EQ(cycle_stack::depth(), 0u);
  Cell* outer = blk("x");
  Cell* inner = blk("y");
  block::append_cell(outer, inner);
  block::append_cell(inner, outer);
  EXPECT_EQ(test::error_code_of([&] { actions::copy(outer, nullptr, true, nullptr); }), err::internal_no_cycle);
  EXPECT_EQ(test::error_code_of([&] { block::clone(outer, true, true); }), err::internal_no_cycle);
  EXPECT_EQ(cycle_stack::depth(), 0u);
  // Shallow copies of a cycle are fine.
  EXPECT_EQ(mold(actions::copy(b, nullptr, false, nullptr)), "[a [a [...]]]");
}

// The error raised inside a copy, take or put is the value that reaches the
// catch point, however deep in the walk it was raised.
TEST_F(BlockCopy, ErrorsReachTheCatchPointWithTheirValue) {
  // [x [a [...]]]: take edits it, so every case has its own.
  auto holder_of_cycle = [] {
    Cell* h = blk("x");
    block::append_cell(h, self_block("a"));
    return h;
  };
  Cell* holder = holder_of_cycle();
  Cell* deep = blk("");
  // These 1200 blocks are all distinct, so no series repeats and the walk fails on depth, not on a
  // cycle.
  for (int i = 0; i < 1200; i++) {
    Cell* outer = blk("");
    block::append_cell(outer, deep);
    deep = outer;
  }
  struct Case { const char* name; std::function<void()> op; int code; } cases[] = {
      {"copy/deep of a cycle", [&] { actions::copy(holder, nullptr, true, nullptr); }, err::internal_no_cycle},
      {"clone of a cycle", [&] { block::clone(holder, true, false); }, err::internal_no_cycle},
      {"take/deep of a cycle", [&] { actions::take(at(holder_of_cycle(), 1), nullptr, true, false); },
       err::internal_no_cycle},
      {"take/deep/part of a cycle", [&] { actions::take(at(holder_of_cycle(), 1), integer(1), true, false); },
       err::internal_no_cycle},
      {"copy/deep too deep", [&] { actions::copy(deep, nullptr, true, nullptr); }, err::internal_too_deep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::error_code_of(c.op), c.code) << c.name;
    EXPECT_EQ(cycle_stack::depth(), 0u) << c.name;
  }
  // put: the owner's on-deep-change* handler raises while the block is edited.
  ownership::deep_change_hook = test::original_hooks().deep_change;
  EXPECT_EQ(test::error_of("o: make object! [b: [a 1] on-deep-change*: func [owner word target action new index part]"
                           " [divide 1 0]] put o/b 'a 2"),
            err::math_zero_divide);
}

// ------------------------------------------------------------------ compare

TEST_F(BlockCompare, RawResults) {
  // Results are raw, not yet true or false. Ordering operations give -1, 0 or 1, and the shorter
  // block comes first when the common part is equal. For equality a length mismatch gives 1,
  // whichever side is shorter. C_SAME gives -1 for separate series even when their contents match.
  // Case and word kind don't count under C_EQUAL, so 'b equals b.
  struct Case { const char* a; const char* b; int32_t op; int32_t want; } cases[] = {
      {"", "a", C_SORT, -1},      {"a", "", C_SORT, 1},        {"a b", "a b", C_EQUAL, 0},
      {"a b", "a c", C_SORT, -1}, {"a c", "a b", C_SORT, 1},   {"a", "a b", C_EQUAL, 1},
      {"a", "a b", C_LESSER, -1}, {"A b", "a b", C_EQUAL, 0},
      {"a", "\"a\"", C_SORT, 1},  {"1", "a", C_SORT, -1},      {"a b", "a b", C_SAME, -1},
      {"[x]", "[x]", C_EQUAL, 0}, {"a 'b", "a b", C_EQUAL, 0}, {"", "", C_EQUAL, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(block::compare(blk(c.a), blk(c.b), c.op), c.want) << c.a << " vs " << c.b << " op " << c.op;
  EXPECT_NE(block::compare(blk("A"), blk("a"), C_STRICT_EQUAL), 0);
  Cell* b = blk("a b");
  // Sameness needs both the same series and the same head; index 1 of the same buffer already
  // fails.
  EXPECT_EQ(block::compare(b, at(b, 0), C_SAME), 0);
  EXPECT_EQ(block::compare(b, at(b, 1), C_SAME), -1);
  Cell* p = blk("a b");
  p->set_type(T_PAREN);
  // A block! and a paren! give -2, a result apart from the ordering values, which the action layer
  // turns into false.
  EXPECT_EQ(block::compare(b, p, C_EQUAL), -2);
  EXPECT_FALSE(actions::compare(b, p, C_EQUAL));
  EXPECT_TRUE(actions::compare(b, blk("a b"), C_EQUAL));
  EXPECT_TRUE(actions::compare(blk("a"), blk("b"), C_LESSER));
  // Blocks that hold themselves compare without looping.
  EXPECT_EQ(block::compare(self_block("x"), self_block("x"), C_EQUAL), 0);
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

// ------------------------------------------------------------------ make, to, eval-path

TEST_F(BlockMake, MakeAndTo) {
  Root dt;
  make_datatype(dt, T_BLOCK);
  Root f;
  make_float(f, 2.9);
  // A number is a capacity request, not contents: each result is empty, and a negative or
  // fractional number is accepted.
  for (Cell* spec : {integer(5), integer(-3), f.get()}) {
    Cell* r = actions::make(dt, spec);
    ASSERT_TRUE(r->is(T_BLOCK));
    EXPECT_EQ(actions::length_q(r), 0);
  }
  Cell* src = blk("a b c");
  src->set_type(T_PAREN);
  // Building from a series copies from its head position into a new buffer, so a is left out and
  // later edits don't reach the source.
  Cell* made = actions::make(dt, at(src, 1));
  EXPECT_TRUE(made->is(T_BLOCK));
  EXPECT_EQ(show(made), "b c");
  EXPECT_NE(made->node(), src->node());
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, wd("x")); }), err::script_bad_make_arg);
  // 1e12 is far above the 2147483647 that a signed 32-bit length can hold, so it must be refused
  // before it is converted.
  make_float(f, 1e12);
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, f); }), err::script_out_of_range);

  // A value that is no series is wrapped as the single cell of a new block, where make refused the
  // same word above.
  Cell* one = actions::to(dt, wd("x"));
  EXPECT_EQ(mold(one), "[x]");
  Cell* kept = actions::to(dt, at(blk("p\nq"), 0));
  EXPECT_EQ(mold(kept), "[p\nq]");
  Root ts(Cell{T_TYPESET, 0, 0, 0});
  // The second bit is shifted by 8 because integer! belongs in the next byte of the set. The block
  // lists the types in bit order, block! first.
  ts->w1 = (0x80u >> (T_BLOCK % 8)) | ((0x80u >> (T_INTEGER % 8)) << 8);
  EXPECT_EQ(mold(actions::to(dt, ts)), "[block! integer!]");
}

TEST_F(BlockMake, EvalPath) {
  Cell* b = blk("a 1 b 2 B: 3");
  // The third argument is the value to set, and null makes the call a read. An integer element is
  // a position, while a word element selects the value after its match.
  EXPECT_EQ(block::eval_path(b, integer(2), nullptr, nullptr, nullptr, nullptr, 0, false, false, false, false)->i2(),
            1);
  EXPECT_TRUE(block::eval_path(b, integer(9), nullptr, nullptr, nullptr, nullptr, 0, false, false, false, false)
                  ->is(T_NONE));
  block::eval_path(b, integer(1), wd("z"), nullptr, nullptr, nullptr, 0, false, false, false, false);
  EXPECT_EQ(show(b), "z 1 b 2 B: 3");
  EXPECT_EQ(block::eval_path(b, wd("b"), nullptr, nullptr, nullptr, nullptr, 0, false, false, false, false)->i2(), 2);
  // With the case flag set the search passes over b and stops at B:, which also shows that a
  // set-word matches a plain word.
  EXPECT_EQ(block::eval_path(b, wd("B"), nullptr, nullptr, nullptr, nullptr, 0, true, false, false, false)->i2(), 3);
  block::eval_path(b, wd("b"), integer(7), nullptr, nullptr, nullptr, 0, false, false, false, false);
  EXPECT_EQ(show(b), "z 1 b 7 B: 3");
  // A path set never adds a key: a word that isn't found raises instead of appending the pair.
  EXPECT_EQ(test::error_code_of([&] {
              block::eval_path(b, wd("q"), integer(7), nullptr, nullptr, nullptr, 0, false, false, false, false);
            }),
            err::script_bad_path_set);
}

// ------------------------------------------------------------------ helpers

TEST_F(BlockHelpers, LookupsAndCellHelpers) {
  Cell* b = blk("a 1 b: 2 'c 3 d");
  EXPECT_EQ(block::find_word(b, wd("b"), false)->i2(), 2);
  EXPECT_EQ(block::find_word(b, wd("c"), false)->i2(), 3);
  EXPECT_TRUE(block::find_word(b, wd("d"), false)->is(T_NONE));  // the last cell
  EXPECT_TRUE(block::find_word(at(b, 2), wd("a"), false)->is(T_NONE));
  // The cell after the value 1 is the set-word b: itself, so the result is that cell and not what
  // b: leads to.
  EXPECT_EQ(block::rs_select(b, integer(1))->type(), T_SET_WORD);
  EXPECT_TRUE(block::rs_select(b, wd("d"))->is(T_NONE));
  // Removed above the head: false; not found: false, nothing removed.
  EXPECT_FALSE(block::rs_remove_value(at(b, 2), integer(2), false));
  EXPECT_EQ(show_all(b), "a 1 b: 'c 3 d");
  EXPECT_FALSE(block::rs_remove_value(at(b, 2), integer(1), false));
  EXPECT_EQ(show_all(b), "a 1 b: 'c 3 d");
  // The last flag widens the search to cells before the head. Removing index 1 while the head is 2
  // shifts everything at the head down by one, and true tells the caller that its head no longer
  // names the same cell.
  EXPECT_TRUE(block::rs_remove_value(at(b, 2), integer(1), true));
  EXPECT_EQ(show_all(b), "a b: 'c 3 d");

  // The length is tail minus head and is not clamped: 5 cells with a head of 7 give -2.
  EXPECT_EQ(block::rs_length(at(b, 7)), -2);
  Cell* p = at(b, 7);
  // Asking for the head cell pulls a head that lies past the tail back to it, and writes it into
  // the cell, so p changes from 7 to 5.
  EXPECT_EQ(block::rs_head(p), block::rs_tail(b));
  EXPECT_EQ(p->head(), 5);
  EXPECT_TRUE(block::rs_tail_q(p));
  EXPECT_TRUE(block::rs_next(at(b, 4)));
  block::rs_clear(at(b, 3));
  EXPECT_EQ(show_all(b), "a b: 'c");
  block::rs_remove_last(b);
  block::insert_cell(b, wd("s"), false, true);
  Cell* h = at(b, 1);
  // With this flag the caller's cell is moved past the new value, from 1 to 2, which is where the
  // next insertion starts.
  block::insert_cell(h, wd("t"), true, false);
  EXPECT_EQ(h->head(), 2);
  EXPECT_EQ(show_all(b), "s t a b:");
  block::insert_block(h, b);  // its own cells, as they were
  EXPECT_EQ(show_all(b), "s t s t a b: a b:");
  block::append_block(b, at(b, 6));
  EXPECT_EQ(show_all(b), "s t s t a b: a b: a b:");

  Cell* filled = block::make_at_filled(stack::push_cell(), 3, false);
  EXPECT_EQ(actions::length_q(filled), 3);
  EXPECT_TRUE(memory::cells(filled->node())[2].is(T_UNSET));
  // The new block is added as a value of `filled`, which is why the length rises from 3 to 4.
  Cell* in = block::make_in(filled, 2);
  EXPECT_EQ(actions::length_q(filled), 4);
  EXPECT_TRUE(in->is(T_BLOCK));
  // Without a parent the block stands alone, and its buffer carries the fixed flag.
  Cell* fixed = block::make_in_filled(nullptr, 2);
  EXPECT_TRUE(memory::buffer(fixed->node())->flags & SB_FIXED);

  Cell* src = blk("x [y [z]] (w)");
  // The second flag copies nested blocks; parens stay shared unless the third flag is set too.
  Cell* c1 = block::clone(src, true, false);
  EXPECT_NE(memory::cells(c1->node())[1].node(), memory::cells(src->node())[1].node());
  EXPECT_EQ(memory::cells(c1->node())[2].node(), memory::cells(src->node())[2].node());
  Cell* c2 = block::clone(src, true, true);
  EXPECT_NE(memory::cells(c2->node())[2].node(), memory::cells(src->node())[2].node());
  EXPECT_EQ(mold(c2), mold(src));
}

TEST_F(BlockHelpers, FrameHelpers) {
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  Root b(*blk("a"));  // unwind_drop drops what this frame's caller pushed
  stack::push(b);     // just below the frame base
  stack::open_native_frame(&w);
  stack::push(wd("x"));
  stack::push(wd("y"));
  // The target is the block just below the frame. Both helpers use x and not y, the value pushed
  // last: a becomes a x, then x a x.
  block::append_frame_value();
  block::insert_frame_value();
  stack::unwind_drop();
  EXPECT_EQ(show_all(b), "x a x");
  stack::open_native_frame(&w);
  stack::push(b);
  stack::push(wd("z"));
  // Here the target lies inside the frame: the first cell is the block and the second is the value
  // to append.
  block::append_frame_arg();
  stack::unwind_drop();
  EXPECT_EQ(show_all(b), "x a x z");
}

TEST_F(BlockHelpers, RegistrationSlots) {
  EXPECT_STREQ(datatype::name_of(T_BLOCK), "block!");
  for (Action a : {A_MAKE, A_TO, A_FORM, A_MOLD, A_EVAL_PATH, A_COMPARE, A_APPEND, A_CHANGE, A_COPY, A_FIND,
                   A_INSERT, A_PUT, A_SELECT, A_SORT, A_SWAP, A_TAKE, A_TRIM})
    EXPECT_NE(datatype::slot(T_BLOCK, a), nullptr) << int(a);
  EXPECT_EQ(datatype::slot(T_BLOCK, A_ADD), nullptr);
  // Copy has to be the block's own version, not the one registered for series in general.
  EXPECT_NE(datatype::slot(T_BLOCK, A_COPY), datatype::slot(T_SERIES, A_COPY));
}

// ------------------------------------------------------------------ hash! index

namespace {
// A hash! over the words of `text` (all different), indexed.
Cell* hashed(const char* text) {
  // The index goes into w3 before the type changes, so the cell is never a hash! without an index.
  Cell* h = blk(text);
  h->w3 = hash_table::init(8, h, hash_table::HASH, 0);
  h->set_type(T_HASH);
  return h;
}

// Every cell is found by its index at its own position.
void expect_indexed(Cell* h) {
  // The search runs from the start and yields the first match, so a repeated value would be found
  // at its earlier position and fail here. That is why hashed and the edits below use distinct
  // words.
  int32_t len = static_cast<int32_t>(memory::buffer(h->node())->length());
  for (int32_t i = 0; i < len; i++) {
    Root v(memory::cells(h->node())[i]);
    EXPECT_EQ(hash_table::find_value(h->w3, v, 0, 1, C_FIND, false, false), i) << show_all(h) << " at " << i;
  }
}
}  // namespace

TEST_F(BlockHash, EditsKeepTheIndexInStep) {
  using Op = void (*)(Cell* h);
  // These rows shift, overwrite, drop or import cells, after which an index entry left at its old
  // position would be wrong. Random has no expected text because its order can't be known, but its
  // index is still checked.
  struct Case { const char* name; Op op; const char* want; } cases[] = {
      {"insert", [](Cell* h) { block::insert(at(h, 1), blk("x y"), -1, false, 1, false); }, "a x y b c d"},
      {"append", [](Cell* h) { block::insert(h, wd("x"), -1, false, 1, true); }, "a b c d x"},
      {"change", [](Cell* h) { block::change(at(h, 1), blk("x y z"), 1, false, 1); }, "a x y z c d"},
      {"poke", [](Cell* h) { series::poke(h, 2, wd("x"), nullptr); }, "a x c d"},
      {"remove", [](Cell* h) { series::remove(at(h, 1), integer(2), nullptr); }, "a d"},
      {"remove tail", [](Cell* h) { series::remove(at(h, 2), integer(5), nullptr); }, "a b"},
      {"clear", [](Cell* h) { series::clear(at(h, 2)); }, "a b"},
      {"reverse", [](Cell* h) { series::reverse(h, nullptr, nullptr); }, "d c b a"},
      {"take", [](Cell* h) { series::take(at(h, 1), integer(2), false, false); }, "a d"},
      {"take last", [](Cell* h) { series::take(h, integer(2), false, true); }, "a b"},
      {"move", [](Cell* h) { series::move(h, at(h, 2), nullptr); }, "b c a d"},
      {"move out", [](Cell* h) { series::move(at(h, 1), blk("p q"), integer(2)); }, "a d"},
      {"move in", [](Cell* h) { series::move(blk("p q"), at(h, 1), nullptr); }, "a p b c d"},
      {"swap", [](Cell* h) { block::swap(at(h, 1), blk("z")); }, "a z c d"},
      {"trim", [](Cell* h) { block::trim(h, false, false, false, false, false, nullptr); }, "a b c d"},
      {"random", [](Cell* h) { series::random(h, false, false, false); }, nullptr},
  };
  for (const Case& c : cases) {
    Cell* h = hashed("a b c d");
    c.op(h);
    if (c.want) {
      EXPECT_EQ(show_all(h), c.want) << c.name;
    }
    expect_indexed(h);
  }
  // A taken run becomes a hash! of its own.
  Cell* h = hashed("a b c d");
  // The taken values sat at indexes 1 and 2 in h but start at 0 in the new series, so their index
  // can't be carried over as it was.
  Cell* t = series::take(at(h, 1), integer(2), false, false);
  ASSERT_TRUE(t->is(T_HASH));
  expect_indexed(t);
}

// ------------------------------------------------------------------ robustness

namespace {
// A handler that empties the block it is told about, once.
bool g_emptied = false;
// Sets the used size to zero directly, with no report of its own. Acting once lets the report
// after the change pass untouched, and the flag lets the test confirm that the hook ran.
void empty_on_report(Cell*, Cell*, Cell* series, Cell*, Cell*, int32_t, int32_t) {
  if (g_emptied) return;
  g_emptied = true;
  memory::buffer(series->node())->used = 0;
}
}  // namespace

// An edit works out its positions and lengths before the first report. If it trusted them after
// the handler has emptied the buffer, it could move cells that are no longer there or set a used
// size that doesn't fit. The contents afterwards are left open; only the state of the buffer is
// checked.
TEST_F(BlockRobust, AHandlerThatEmptiesTheSeriesMidChange) {
  using Op = void (*)(Cell* b);
  struct Case { const char* name; Op op; } cases[] = {
      {"poke", [](Cell* b) { actions::poke(b, integer(2), wd("z")); }},
      {"remove", [](Cell* b) { actions::remove(at(b, 1), integer(2), nullptr); }},
      {"reverse", [](Cell* b) { actions::reverse(at(b, 1), nullptr, integer(1)); }},
      {"take", [](Cell* b) { actions::take(at(b, 1), integer(3), false, false); }},
      {"take last", [](Cell* b) { actions::take(b, nullptr, false, true); }},
      {"move", [](Cell* b) { actions::move(b, at(b, 3), integer(2)); }},
      {"move back", [](Cell* b) { actions::move(at(b, 3), b, nullptr); }},
      {"insert", [](Cell* b) { actions::insert(at(b, 3), b, nullptr, false, nullptr); }},
      {"append", [](Cell* b) { actions::append(b, at(b, 2), nullptr, false, integer(3)); }},
      {"change", [](Cell* b) { actions::change(at(b, 2), at(b, 1), nullptr, false, nullptr); }},
      {"clear", [](Cell* b) { actions::clear(at(b, 1)); }},
      {"swap", [](Cell* b) { actions::swap(at(b, 1), b); }},
      {"random", [](Cell* b) { actions::random(b, false, false, false); }},
      {"put", [](Cell* b) { actions::put(b, wd("b"), wd("q"), false); }},
  };
  for (const Case& c : cases) {
    Cell* b = blk("a b c d e");
    own(b);
    // The flag is reset and the handler installed after own, so that binding the owner can't use
    // up the single emptying.
    g_emptied = false;
    ownership::deep_change_hook = empty_on_report;
    // An edit may raise once its cells are gone, so the code is ignored and the error merely kept
    // from leaving the test.
    test::error_code_of([&] { c.op(b); });
    ownership::deep_change_hook = record_report;
    SeriesBuffer* sb = memory::buffer(b->node());
    EXPECT_LE(sb->used, sb->size) << c.name;
    // The used size counts bytes, so it must remain a whole number of cells.
    EXPECT_EQ(sb->used % sizeof(Cell), 0u) << c.name;
    EXPECT_TRUE(g_emptied) << c.name;
  }
}

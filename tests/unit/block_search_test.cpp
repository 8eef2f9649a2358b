/*
 * Checks find, select, sort and the set operations of the block search module by building small
 * series from literals and comparing result positions or printed text. Blocks, words and integers
 * are pushed onto the evaluator's argument stack, which keeps them reachable for the collector,
 * and the fixture puts the stack positions back after each test. Option structs gather the
 * refinements, and thin wrappers pass them to the module and turn its answer into an index or a
 * string. The sort tests also run comparison functions through the evaluator, so they cover
 * errors, breaks and changes to the series during a sort. Tests that need integer ordering skip or
 * shorten themselves when no compare action is registered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "datatypes/block_search.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// One element of a test block: a word (by its text), an integer, or a copy
// of a cell.
struct Item {
  // Tells blk which of the fields below holds the value. The constructors are implicit on purpose:
  // a braced list such as {"a", 1, cell} can then mix the three kinds.
  enum Kind { WORD, INT, CELL } kind;
  const char* text = nullptr;
  int32_t number = 0;
  Cell cell{T_NONE, 0, 0, 0};
  Item(const char* t) : kind(WORD), text(t) {}
  Item(int n) : kind(INT), number(n) {}
  // Copies the cell but not the series behind it, so a nested block shares its node with the cell
  // it came from. The /same tests depend on that identity.
  Item(const Cell* c) : kind(CELL), cell(*c) {}
};

// Test values live on the argument stack (a root); the fixture restores it.
Cell* blk(std::initializer_list<Item> items, uint8_t type = T_BLOCK) {
  Cell* out = stack::push_cell();
  // The slot gets a valid value before the buffer is allocated, so a stack scan during the
  // allocation does not meet leftover contents.
  make_none(out);
  // An empty list still asks for room for one cell; the length stays 0 until cells are appended.
  Node n = memory::make_cells(static_cast<uint32_t>(items.size() ? items.size() : 1));
  make_series_cell(out, type, n);
  for (const Item& it : items) {
    Root v;
    switch (it.kind) {
      case Item::WORD: word::make_at(symbol::make(it.text), v); break;
      case Item::INT: make_integer(v, it.number); break;
      case Item::CELL: v.cell = it.cell; break;
    }
    *memory::alloc_tail_cell(out->node()) = v.cell;
  }
  return out;
}

// The returned pointer is a stack slot that stays in use until TearDown restores the stack top, so
// tests can hold it but must not keep it longer.
Cell* word_cell(const char* text) {
  Cell* c = stack::push_cell();
  make_none(c);
  word::make_at(symbol::make(text), c);
  return c;
}

Cell* int_cell(int32_t n) { return make_integer(stack::push_cell(), n); }
// Gives another view of the same buffer at a zero-based head and leaves the argument's own head
// alone. The head is not checked against the length, which lets tests ask for positions past the
// tail, such as 7 in a block of three.
Cell* at(Cell* series, int32_t head) {
  Cell* c = stack::push(series);
  c->set_head(head);
  return c;
}

// Declared ahead because show and show_cell call each other for nested blocks.
std::string show_cell(const Cell* c);

// The cells from the head, space-separated; nested blocks in brackets.
std::string show(const Cell* b) {
  std::string out;
  SeriesBuffer* sb = memory::buffer(b->node());
  // The length is cast to signed to match the head. A head at or past the tail ends the loop at
  // once and gives an empty string.
  for (int32_t i = b->head(); i < static_cast<int32_t>(sb->length()); i++) {
    if (!out.empty()) out += ' ';
    out += show_cell(&memory::buffer(b->node())->cells()[i]);
  }
  return out;
}

// Covers just the datatypes these tests print; others come out as "?". Nested series are followed
// without a depth limit, so a block that contains itself must not be passed.
std::string show_cell(const Cell* c) {
  switch (c->type()) {
    case T_WORD: return std::string(symbol::text(c->w2));
    case T_INTEGER: return std::to_string(c->i2());
    case T_NONE: return "none";
    case T_DATATYPE: return datatype::name_of(static_cast<uint8_t>(c->w1));
    case T_BLOCK: case T_HASH: return "[" + show(c) + "]";
    case T_STRING: {
      std::string s;
      unicode::to_utf8(c, s);
      return "\"" + s + "\"";
    }
    default: return "?";
  }
}

// Saves the three stack positions before a test and restores them afterwards, which releases every
// cell the helpers pushed. This also recovers from tests in which an error or break left frames
// behind.
class BlockSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
  }
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    // A pending break or other exit would otherwise still be seen by the next test that evaluates
    // code.
    vyn::system.thrown = 0;
    // An error raised by a comparison function leaves the evaluator's
    // position behind; later suites expect none.
    interpreter::code_block = nullptr;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

// find with the refinements given by name; the result's head, or -1 for none.
struct F {
  // Tests fill this with designated initializers, which must follow the order of declaration:
  // .last comes before .tail and .tail before .match. Keep that order when adding a field.
  Cell* part = nullptr;
  Cell* skip = nullptr;
  bool only = false, case_ = false, same = false, last = false, reverse = false, tail = false, match = false;
};
// The answer is an index from the start of the buffer, not an offset from the head of s: searching
// back from at(aba, 3) for "a" gives 2.
int32_t find_at(Cell* s, Cell* v, F f = {}) {
  Cell* r = block::find(s, v, f.part, f.only, f.case_, f.same, false, nullptr, f.skip, f.last, f.reverse,
                        f.tail, f.match);
  return r->is(T_NONE) ? -1 : r->head();
}
// The tail and match fields have no effect here, as select is not given them. A "none" can mean
// either that nothing matched or that the match had no cell after it.
std::string select_of(Cell* s, Cell* v, F f = {}) {
  Cell* r = block::select(s, v, f.part, f.only, f.case_, f.same, false, nullptr, f.skip, f.last, f.reverse);
  return show_cell(r);
}

// ---------------------------------------------------------------------------
// find and select

using BlockSearchFind = BlockSearchTest;

// The reverse cases start with the cell just before the head. For a b a at head 2, index 1 holds b
// and is passed over, index 0 holds a, so the answer is 0, or 1 with /tail.
TEST_F(BlockSearchFind, WordsWithTailMatchLastReverse) {
  Cell* abc = blk({"a", "b", "c"});
  Cell* aba = blk({"a", "b", "a"});
  struct Case {
    Cell* series;
    const char* word;
    F f;
    int32_t expect;
  } cases[] = {
      {abc, "d", {}, -1},
      {abc, "b", {}, 1},
      {abc, "b", {.tail = true}, 2},
      {abc, "c", {.tail = true}, 3},
      {abc, "a", {.match = true}, 0},
      {abc, "a", {.tail = true, .match = true}, 1},
      {abc, "b", {.match = true}, -1},          // /match looks at the head only
      {aba, "a", {.last = true}, 2},
      {aba, "a", {.last = true, .tail = true}, 3},
      {at(aba, 3), "a", {.reverse = true}, 2},  // backward from the tail
      {at(aba, 2), "a", {.reverse = true}, 0},
      {at(aba, 2), "a", {.reverse = true, .tail = true}, 1},
      {at(aba, 0), "a", {.reverse = true}, -1},  // nothing before the head
      {at(abc, 3), "a", {}, -1},                // at the tail
      {at(abc, 7), "a", {}, -1},                // past the tail
      {at(abc, 7), "c", {.reverse = true}, 2},  // past the tail counts as the tail
  };
  for (auto& c : cases)
    EXPECT_EQ(find_at(c.series, word_cell(c.word), c.f), c.expect) << c.word;
  // The result keeps the series' datatype.
  Cell* p = blk({"x", "y"}, T_PAREN);
  // The word alone would be found in a block too; what matters here is that searching a paren
  // answers a paren.
  EXPECT_TRUE(block::find(p, word_cell("y"), nullptr, false, false, false, false, nullptr, nullptr, false, false,
                          false, false)->is(T_PAREN));
}

TEST_F(BlockSearchFind, CaseAndSame) {
  Cell* s = blk({"A", "b"});
  // Word comparison ignores case by default, so "a" finds "A" at index 0; with /case the same
  // search fails.
  EXPECT_EQ(find_at(s, word_cell("a")), 0);
  EXPECT_EQ(find_at(s, word_cell("a"), {.case_ = true}), -1);
  EXPECT_EQ(find_at(s, word_cell("A"), {.case_ = true}), 0);

  // /same tells identical series apart from equal ones.
  Cell* x1 = blk({"x"});
  // Prints the same as x1 but has its own buffer. /only is needed below so that the block is
  // looked for as one value rather than as a sequence of words.
  Cell* x2 = blk({"x"});
  Cell* holder = blk({x1, x2});
  EXPECT_EQ(find_at(holder, x2, {.only = true, .same = true}), 1);
  EXPECT_EQ(find_at(holder, x1, {.only = true, .same = true}), 0);
  // A third block with equal contents is not found, since /same asks for the same series and not
  // for equal cells.
  EXPECT_EQ(find_at(holder, blk({"x"}), {.only = true, .same = true}), -1);
}

TEST_F(BlockSearchFind, DatatypesTypesetsAndOnly) {
  Cell dt;
  make_datatype(&dt, T_INTEGER);
  Cell* type = stack::push(&dt);
  Cell* s = blk({"a", 1, "b", 2});
  // A datatype matches the first value of that type, here the 1 at index 1, and select then
  // answers the cell after it.
  EXPECT_EQ(find_at(s, type), 1);
  EXPECT_EQ(select_of(s, type), "b");
  // /only looks for the datatype value itself.
  EXPECT_EQ(find_at(s, type, {.only = true}), -1);
  Cell* with_type = blk({"a", 7, type, "b"});
  // The block is a, 7, integer!, b. With /only the datatype value itself matches at index 2;
  // without it the 7 at index 1 matches first.
  EXPECT_EQ(find_at(with_type, type, {.only = true}), 2);
  EXPECT_EQ(find_at(with_type, type), 1);

  Cell* ts = stack::push_cell();
  *ts = Cell{T_TYPESET, 0, 0, 0};
  // Typeset bits run from the highest bit of each byte: type id 11, for example, would be in byte
  // 11 / 8 = 1 under the mask 0x80 >> 3 = 0x10.
  reinterpret_cast<uint8_t*>(&ts->w1)[T_INTEGER / 8] |= 0x80 >> (T_INTEGER % 8);
  EXPECT_EQ(find_at(s, ts), 1);
  EXPECT_EQ(find_at(s, ts, {.last = true}), 3);
}

TEST_F(BlockSearchFind, Sequences) {
  Cell* abcd = blk({"a", "b", "c", "d"});
  Cell* bc = blk({"b", "c"});
  EXPECT_EQ(find_at(abcd, bc), 1);
  // /tail steps over the whole pattern: a match at 1 with two cells gives 3. The select below
  // answers the cell at that same place, "d".
  EXPECT_EQ(find_at(abcd, bc, {.tail = true}), 3);
  EXPECT_EQ(select_of(abcd, bc), "d");
  EXPECT_EQ(select_of(abcd, blk({"c", "d"})), "none");  // nothing after the match
  EXPECT_EQ(find_at(abcd, blk({"d", "e"})), -1);         // cut short by the tail
  EXPECT_EQ(find_at(abcd, bc, {.part = int_cell(2)}), -1);  // cut short by /part
  // A limit of 3 covers indexes 0 to 2, just enough for b c at 1 and 2. With a limit of 2 the
  // pattern would start inside the range but end outside it.
  EXPECT_EQ(find_at(abcd, bc, {.part = int_cell(3)}), 1);
  EXPECT_EQ(find_at(abcd, bc, {.last = true}), 1);
  EXPECT_EQ(find_at(at(abcd, 4), bc, {.reverse = true}), 1);
  EXPECT_EQ(find_at(at(abcd, 2), bc, {.reverse = true}), -1);  // would end past the head
  // The pattern starts at its own head.
  EXPECT_EQ(find_at(abcd, at(blk({"z", "c", "d"}), 1)), 2);
  // /only looks for the block as one value.
  Cell* nested = blk({"a", bc, "b", "c"});
  // The contents are a [b c] b c. Without /only the loose b c at index 2 matches and the nested
  // block at index 1 does not count.
  EXPECT_EQ(find_at(nested, bc), 2);
  EXPECT_EQ(find_at(nested, bc, {.only = true}), 1);
  EXPECT_EQ(select_of(nested, bc, {.only = true}), "b");
  // An empty pattern never matches.
  EXPECT_EQ(find_at(abcd, blk({})), -1);
  EXPECT_EQ(select_of(abcd, blk({})), "none");
}

TEST_F(BlockSearchFind, SkipAndPart) {
  Cell* s = blk({"b", "a", "a", "c"});
  // A record size of 2 visits indexes 0 and 2, so the "a" at index 1 is passed over and the one at
  // 2 is found.
  EXPECT_EQ(find_at(s, word_cell("a"), {.skip = int_cell(2)}), 2);
  // With /skip the tail position is past the whole record, 2 + 2 = 4, and not just past the
  // matching cell.
  EXPECT_EQ(find_at(s, word_cell("a"), {.skip = int_cell(2), .tail = true}), 4);
  EXPECT_EQ(find_at(s, word_cell("c"), {.skip = int_cell(2)}), -1);
  // Select still answers the cell right after the match, index 3, whatever the record size.
  EXPECT_EQ(select_of(s, word_cell("a"), {.skip = int_cell(2)}), "c");
  // Backward walks visit record starts counted from the head: the last one
  // (/last) or the one before the head (/reverse).
  EXPECT_EQ(find_at(s, word_cell("a"), {.skip = int_cell(2), .last = true}), 2);
  EXPECT_EQ(find_at(s, word_cell("b"), {.skip = int_cell(2), .last = true}), 0);
  EXPECT_EQ(find_at(s, word_cell("c"), {.skip = int_cell(2), .last = true}), -1);
  EXPECT_EQ(find_at(at(s, 2), word_cell("b"), {.skip = int_cell(2), .reverse = true}), 0);
  // Going back from head 3 in steps of 2 lands on index 1 and then before the buffer, so the "b"
  // at 0 is not visited.
  EXPECT_EQ(find_at(at(s, 3), word_cell("b"), {.skip = int_cell(2), .reverse = true}), -1);
  EXPECT_EQ(find_at(s, word_cell("a"), {.skip = int_cell(2147483647)}), -1);
  // The largest record size makes any addition to an index overflow 32 bits, so stepping must be
  // checked before adding. Here index 0 is the one record start, and the tail position is cut to
  // the length, 4.
  EXPECT_EQ(find_at(s, word_cell("b"), {.skip = int_cell(2147483647), .tail = true}), 4);
  EXPECT_EQ(find_at(s, word_cell("c"), {.skip = int_cell(2147483647), .last = true}), -1);
  EXPECT_EQ(find_at(s, word_cell("b"), {.skip = int_cell(2147483647), .last = true}), 0);
  EXPECT_EQ(find_at(at(s, 4), word_cell("c"), {.skip = int_cell(2147483647), .reverse = true}), -1);
  // /last looks before the head too.
  EXPECT_EQ(find_at(at(s, 2), word_cell("b"), {.last = true}), 0);

  // Counts of zero or less leave nothing to search, and counts beyond the length are cut to it. A
  // count of 2 covers b a and misses the c at index 3, while 4 reaches it.
  struct Case {
    Cell* part;
    const char* word;
    int32_t expect;
  } parts[] = {
      {int_cell(0), "b", -1},
      {int_cell(-5), "b", -1},
      {int_cell(1), "b", 0},
      {int_cell(2), "c", -1},
      {int_cell(4), "c", 3},
      {int_cell(2147483647), "c", 3},
      {at(s, 3), "c", -1},  // a position limits to the cells before it
      {at(s, 4), "c", 3},
      {at(s, 0), "b", -1},
  };
  for (auto& c : parts) EXPECT_EQ(find_at(s, word_cell(c.word), {.part = c.part}), c.expect) << c.word;
  // /last with /part starts from the limit.
  EXPECT_EQ(find_at(s, word_cell("a"), {.part = int_cell(2), .last = true}), 1);
  EXPECT_EQ(find_at(s, word_cell("c"), {.part = int_cell(2), .last = true}), -1);
}

TEST_F(BlockSearchFind, RefinementErrors) {
  Cell* s = blk({"a", "b"});
  Cell* w = word_cell("a");
  // For find, a record size of the right datatype but below 1 is out of range, while a wrong
  // datatype is an invalid argument. Sort reports both as an invalid argument, so the two sets of
  // expectations differ.
  EXPECT_EQ(test::error_code_of([&] { find_at(s, w, {.skip = int_cell(0)}); }), err::script_out_of_range);
  EXPECT_EQ(test::error_code_of([&] { find_at(s, w, {.skip = int_cell(-3)}); }), err::script_out_of_range);
  EXPECT_EQ(test::error_code_of([&] { find_at(s, w, {.skip = word_cell("x")}); }),
            err::script_invalid_refine_arg);
  // A block is accepted as a /part position if it is on the same buffer; this one has a buffer of
  // its own.
  EXPECT_EQ(test::error_code_of([&] { find_at(s, w, {.part = blk({"a"})}); }), err::script_invalid_refine_arg);
  EXPECT_EQ(test::error_code_of([&] { select_of(s, w, {.part = word_cell("x")}); }),
            err::script_invalid_refine_arg);
  // A series of another datatype on the same buffer is refused too.
  Cell* p = at(s, 1);
  p->set_type(T_PAREN);
  EXPECT_EQ(test::error_code_of([&] { find_at(s, w, {.part = p}); }), err::script_invalid_refine_arg);
  // An empty block gives none before looking at the refinements.
  EXPECT_EQ(find_at(blk({}), w, {.skip = int_cell(0)}), -1);
}

TEST_F(BlockSearchFind, HashIndex) {
  Cell* h = blk({"a", "b", "c", "a", "b"});
  // The index is built from the filled block and stored in w3 before the cell becomes a hash, so
  // that nothing sees a hash without its index. Positions made later with at use the same index.
  h->w3 = hash_table::init(8, h, hash_table::HASH, 0);
  h->set_type(T_HASH);
  // The answers must agree with a plain walk over a b c a b. With a record size of 2 from index 0
  // the starts are 0, 2 and 4, so "b" is found at 4 although the index also lists it at 1. From
  // head 1 the starts are 1 and 3, which finds "a" at 3 but misses the "c" at 2.
  struct Case {
    Cell* series;
    const char* word;
    F f;
    int32_t expect;
  } cases[] = {
      {h, "b", {}, 1},
      {h, "b", {.tail = true}, 2},
      {h, "z", {}, -1},
      {at(h, 2), "b", {}, 4},
      {h, "b", {.part = int_cell(1)}, -1},
      {h, "b", {.part = int_cell(2)}, 1},
      {h, "c", {.skip = int_cell(2)}, 2},
      {h, "b", {.skip = int_cell(2)}, 4},
      {h, "a", {.skip = int_cell(2)}, 0},
      {at(h, 1), "a", {.skip = int_cell(2)}, 3},
      {at(h, 1), "c", {.skip = int_cell(2)}, -1},
      {h, "B", {}, 1},
      {h, "B", {.case_ = true}, -1},
      {at(h, 4), "a", {.reverse = true}, 3},
      {at(h, 3), "a", {.reverse = true}, 0},
      {at(h, 5), "b", {.skip = int_cell(2), .reverse = true}, 4},
      {at(h, 5), "a", {.skip = int_cell(2), .reverse = true}, 0},
      {at(h, 4), "c", {.skip = int_cell(2), .reverse = true}, -1},
      {h, "a", {.last = true}, 3},
      {at(h, 4), "c", {.last = true}, 2},  // as for a block: before the head too
      {h, "a", {.skip = int_cell(2), .last = true}, 0},
      {h, "a", {.match = true}, 0},  // /match walks the block
  };
  for (auto& c : cases) EXPECT_EQ(find_at(c.series, word_cell(c.word), c.f), c.expect) << c.word;
  EXPECT_EQ(select_of(h, word_cell("c")), "a");
  // The last "b" is the final cell, at index 4, so there is nothing after it to select.
  EXPECT_EQ(select_of(h, word_cell("b"), {.last = true}), "none");
}

TEST_F(BlockSearchFind, IntegersAndMixedValues) {
  Cell* s = blk({"a", 1, 2, "b", 3});
  // Integers are compared through their datatype's compare action, so the test is meaningless
  // until that action is registered.
  if (!datatype::slot(T_INTEGER, A_COMPARE)) GTEST_SKIP() << "integer! not registered yet";
  EXPECT_EQ(find_at(s, int_cell(2)), 2);
  EXPECT_EQ(find_at(s, blk({2, "b"})), 2);
  EXPECT_EQ(select_of(s, blk({1, 2})), "b");
  EXPECT_EQ(find_at(s, int_cell(4)), -1);
  EXPECT_EQ(find_at(s, word_cell("b"), {.last = true}), 3);
}

// ---------------------------------------------------------------------------
// sort

using BlockSearchSort = BlockSearchTest;

// Holds the sort refinements, again in the order that designated initializers must follow. compare
// takes either a column number within the record or a function.
struct S {
  bool case_ = false;
  Cell* skip = nullptr;
  Cell* compare = nullptr;
  Cell* part = nullptr;
  bool all = false, reverse = false, stable = false;
};
// Sorts in place, so the buffer of s holds the result afterwards. The answer is null when a
// comparison function breaks out of the sort, so it must not go straight to show in such a test.
Cell* sorted(Cell* s, S o = {}) {
  return block::sort(s, o.case_, o.skip, o.compare, o.part, o.all, o.reverse, o.stable);
}

bool have_integers() { return datatype::slot(T_INTEGER, A_COMPARE) != nullptr; }

TEST_F(BlockSearchSort, WordsAndRecords) {
  // These inputs have no equal keys except where /all settles the tie, so the stable and unstable
  // sorts must give the same text.
  for (bool stable : {false, true}) {
    EXPECT_EQ(show(sorted(blk({"c", "a", "b"}), {.stable = stable})), "a b c");
    EXPECT_EQ(show(sorted(blk({"c", "a", "b"}), {.reverse = true, .stable = stable})), "c b a");
    EXPECT_EQ(show(sorted(blk({"c", "x", "b", "y", "a", "z"}), {.skip = int_cell(2), .stable = stable})),
              "a z b y c x");
    // The column number counts from 1: records (c x), (b z) and (a y) are ordered by x, y, z while
    // their cells stay together.
    EXPECT_EQ(show(sorted(blk({"c", "x", "b", "z", "a", "y"}),
                          {.skip = int_cell(2), .compare = int_cell(2), .stable = stable})),
              "c x a y b z");
    EXPECT_EQ(show(sorted(blk({"c", "x", "b", "z", "a", "y"}),
                          {.skip = int_cell(2), .compare = int_cell(2), .reverse = true, .stable = stable})),
              "b z a y c x");
    // /all compares whole records: equal first cells are ordered by the next.
    EXPECT_EQ(show(sorted(blk({"b", "z", "a", "y", "b", "x"}), {.skip = int_cell(2), .all = true, .stable = stable})),
              "a y b x b z");
  }
  // Nothing to sort.
  EXPECT_EQ(show(sorted(blk({}))), "");
  EXPECT_EQ(show(sorted(blk({"a"}))), "a");
  // A head past the tail leaves an empty range, which is accepted and not an error.
  EXPECT_EQ(show(sorted(at(blk({"b", "a"}), 5))), "");
}

TEST_F(BlockSearchSort, CaseAndStability) {
  // Without /case, A and a are equal: the stable sort keeps their order.
  EXPECT_EQ(show(sorted(blk({"b", "A", "a", "B"}), {.stable = true})), "A a b B");
  EXPECT_EQ(show(sorted(blk({"B", "a", "A", "b"}), {.stable = true})), "a A B b");
  // With /case the capitals sort before the small letters, so A and B come ahead of a and b.
  EXPECT_EQ(show(sorted(blk({"b", "A", "a", "B"}), {.case_ = true, .stable = true})), "A B a b");
  // Records with equal keys keep their order across runs and merges.
  const char* keys[] = {"k", "j", "m"};
  Cell* s = blk({});
  for (int i = 0; i < 300; i++) {
    Root k, tag;
    // Since 7 leaves a remainder of 1 when divided by 3, the keys cycle k, j, m, giving 100
    // records of each. The tag w0 to w299 records the original position.
    word::make_at(symbol::make(keys[(i * 7) % 3]), k);
    word::make_at(symbol::make(("w" + std::to_string(i)).c_str()), tag);
    *memory::alloc_tail_cell(s->node()) = k.cell;
    *memory::alloc_tail_cell(s->node()) = tag.cell;
  }
  sorted(s, {.skip = int_cell(2), .stable = true});
  SeriesBuffer* b = memory::buffer(s->node());
  // Holds the last tag seen for each key, starting at -1 so that tag 0 passes. Within one key the
  // tags must rise, which is what stability means here.
  int last_index[3] = {-1, -1, -1};
  for (int r = 0; r < 300; r++) {
    std::string key(symbol::text(b->cells()[2 * r].w2));
    // Drops the leading w to get the number back, for example "w42" gives 42.
    int i = std::stoi(std::string(symbol::text(b->cells()[2 * r + 1].w2)).substr(1));
    int k = key == "j" ? 0 : key == "k" ? 1 : 2;
    EXPECT_GT(i, last_index[k]);
    last_index[k] = i;
    if (r > 0) {
      EXPECT_LE(std::string(symbol::text(b->cells()[2 * r - 2].w2)), key);
    }
  }
}

TEST_F(BlockSearchSort, Part) {
  EXPECT_EQ(show(sorted(blk({"d", "c", "b", "a"}), {.part = int_cell(2)})), "c d b a");
  EXPECT_EQ(show(sorted(blk({"d", "c", "b", "a"}), {.part = int_cell(99)})), "a b c d");
  EXPECT_EQ(show(sorted(blk({"d", "c", "b", "a"}), {.part = int_cell(0)})), "d c b a");
  Cell* s = blk({"d", "c", "b", "a"});
  // A position as the limit sorts the cells before it: indexes 0 to 2 change from d c b to b c d
  // and the a stays.
  EXPECT_EQ(show(sorted(s, {.part = at(s, 3)})), "b c d a");
  // A negative count sorts the cells before the head, which moves back to them.
  Cell* t = at(blk({"d", "c", "b", "a"}), 3);
  // From head 3 a count of -2 covers indexes 1 and 2. The head moves to 1, c b becomes b c, and
  // the cells outside that range keep their places.
  Cell* r = sorted(t, {.part = int_cell(-2)});
  EXPECT_EQ(r->head(), 1);
  EXPECT_EQ(show(at(r, 0)), "d b c a");
  // Also from the tail.
  Cell* u = at(blk({"d", "c", "b", "a"}), 4);
  EXPECT_EQ(show(sorted(u, {.part = int_cell(-3)})), "a b c");
  // Past the buffer start: the head goes to 0 and nothing is sorted.
  Cell* v = at(blk({"d", "c", "b", "a"}), 1);
  EXPECT_EQ(show(sorted(v, {.part = int_cell(-5)})), "d c b a");
  EXPECT_EQ(v->head(), 0);
}

TEST_F(BlockSearchSort, RefinementErrors) {
  // Runs one bad combination on a fresh block of six cells and answers the error code. It also
  // checks that the cells did not move, so the refinements must be checked before any sorting
  // starts.
  auto code = [&](S o) {
    Cell* s = blk({"c", "x", "b", "y", "a", "z"});
    int c = test::error_code_of([&] { sorted(s, o); });
    EXPECT_EQ(show(s), "c x b y a z");  // unchanged
    return c;
  };
  EXPECT_EQ(code({.all = true}), err::script_bad_refines);
  // The record size must divide the length: 6 cells do not split into records of 4. Below, 0 is
  // too small and 7 is longer than the series.
  EXPECT_EQ(code({.skip = int_cell(4)}), err::script_invalid_refine_arg);
  EXPECT_EQ(code({.skip = int_cell(0)}), err::script_invalid_refine_arg);
  EXPECT_EQ(code({.skip = int_cell(7)}), err::script_invalid_refine_arg);
  EXPECT_EQ(code({.skip = word_cell("x")}), err::script_invalid_refine_arg);
  // A column number means something just within records, so it needs /skip, and /all would
  // contradict it.
  EXPECT_EQ(code({.compare = int_cell(1)}), err::script_bad_refines);
  EXPECT_EQ(code({.skip = int_cell(2), .compare = int_cell(1), .all = true}), err::script_bad_refines);
  // Columns run from 1 to the record size, so 3 and 0 both fall outside records of 2 cells.
  EXPECT_EQ(code({.skip = int_cell(2), .compare = int_cell(3)}), err::script_out_of_range);
  EXPECT_EQ(code({.skip = int_cell(2), .compare = int_cell(0)}), err::script_out_of_range);
  EXPECT_EQ(code({.compare = word_cell("x")}), err::script_invalid_refine_arg);
  EXPECT_EQ(code({.part = word_cell("x")}), err::script_invalid_refine_arg);
  EXPECT_EQ(code({.part = blk({"a"})}), err::script_invalid_refine_arg);
}

TEST_F(BlockSearchSort, MixedDatatypesOrderByType) {
  Cell none;
  make_none(&none);
  Cell* str = string::load_push("s", 1);
  for (bool stable : {false, true}) {
    Cell* s = blk({"b", 3, str, &none, "a", blk({"z"}), 1, &none});
    sorted(s, {.stable = stable});
    // Every value is still there, and values of one datatype are grouped in
    // order of their type ids.
    SeriesBuffer* b = memory::buffer(s->node());
    ASSERT_EQ(b->length(), 8u);
    // Compares the type ids of neighbours rather than a fixed text, so the test does not depend on
    // how the ids are numbered.
    for (uint32_t i = 1; i < 8; i++) EXPECT_LE(b->cells()[i - 1].type(), b->cells()[i].type());
    std::string text = show(s);
    EXPECT_NE(text.find("a b"), std::string::npos) << text;
    if (have_integers()) {
      EXPECT_NE(text.find("1 3"), std::string::npos) << text;
    }
  }
}

TEST_F(BlockSearchSort, IntegersMatchStdSort) {
  if (!have_integers()) GTEST_SKIP() << "integer! not registered yet";
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (int n : {2, 7, 30, 1000, 5000}) {
    std::vector<int32_t> values(n);
    // The values run from -100 to 99, so the larger sizes contain many duplicates. Equal integers
    // look alike, which lets std::sort serve as the reference for both algorithms.
    for (auto& v : values) v = static_cast<int32_t>(gen() % 200) - 100;
    for (int mode = 0; mode < 4; mode++) {
      // Bit 0 of mode selects the stable sort and bit 1 the reverse order, so modes 0 to 3 cover
      // the four combinations.
      bool stable = mode & 1, reverse = mode & 2;
      Cell* s = blk({});
      for (int32_t v : values) make_integer(memory::alloc_tail_cell(s->node()), v);
      sorted(s, {.reverse = reverse, .stable = stable});
      std::vector<int32_t> want = values;
      std::sort(want.begin(), want.end());
      if (reverse) std::reverse(want.begin(), want.end());
      SeriesBuffer* b = memory::buffer(s->node());
      std::vector<int32_t> got;
      for (uint32_t i = 0; i < b->length(); i++) got.push_back(b->cells()[i].i2());
      EXPECT_EQ(got, want) << n << " " << mode;
    }
  }
  // Offsets into records and mixed records go through the general comparator.
  EXPECT_EQ(show(sorted(blk({"x", 3, "y", 1, "z", 2}), {.skip = int_cell(2), .compare = int_cell(2)})),
            "y 1 z 2 x 3");
  // The two records starting with 2 tie on their first cell and are ordered by the second, a
  // before b.
  EXPECT_EQ(show(sorted(blk({2, "b", 1, "c", 2, "a"}), {.skip = int_cell(2), .all = true})), "1 c 2 a 2 b");
}

// Comparison functions: Vyn functions called through the hook start-up
// installed.

// A function! made from its source, kept on the argument stack.
Cell* fn_cell(const char* source) {
  Cell* c = stack::push_cell();
  // Gives the slot a valid value before the source is evaluated, since evaluation may allocate
  // while the slot is already on the stack.
  make_none(c);
  test::run(source, c);
  EXPECT_TRUE(c->is(T_FUNCTION)) << source;
  return c;
}

Cell* int_block(std::initializer_list<int32_t> values) {
  Cell* s = blk({});
  for (int32_t v : values) make_integer(memory::alloc_tail_cell(s->node()), v);
  return s;
}

TEST_F(BlockSearchSort, ComparisonFunction) {
  Cell* before = fn_cell("func [a b] [lesser? a b]");
  for (bool stable : {false, true}) {
    EXPECT_EQ(show(sorted(blk({"d", "b", "c", "a"}), {.compare = before, .stable = stable})), "a b c d");
    EXPECT_EQ(show(sorted(blk({"d", "b", "c", "a"}), {.compare = before, .reverse = true, .stable = stable})),
              "d c b a");
    // The function is given the first cells d, b and c, and the digits move along with their
    // records.
    EXPECT_EQ(show(sorted(blk({"d", "1", "b", "2", "c", "3"}),
                          {.skip = int_cell(2), .compare = before, .stable = stable})),
              "b 2 c 3 d 1");
    EXPECT_EQ(show(sorted(blk({"d", "c", "b", "a"}), {.compare = before, .part = int_cell(3), .stable = stable})),
              "b c d a");
  }
  // Whole records arrive as blocks of the record size; ordered here by
  // their second cells.
  Cell* by_second = fn_cell("func [a b] [either all [equal? block! type? a equal? 3 length? a equal? 3 length? b] [lesser? a/2 b/2] [none]]");
  // The second cells z, x and y decide the order. If the arguments were not blocks of three, the
  // function would answer none, which leaves records in place, and the text would not match.
  EXPECT_EQ(show(sorted(blk({"a", "z", "9", "b", "x", "8", "c", "y", "7"}),
                        {.skip = int_cell(3), .compare = by_second, .all = true})),
            "b x 8 c y 7 a z 9");
  // Equal keys keep their order with /stable, also in reverse.
  Cell* by_key = fn_cell("func [a b] [lesser? pick form a 1 pick form b 1]");
  EXPECT_EQ(show(sorted(blk({"b1", "a1", "b2", "a2", "c1", "a3"}), {.compare = by_key, .stable = true})),
            "a1 a2 a3 b1 b2 c1");
  // /reverse turns the order of the keys but not of ties: b1 stays ahead of b2, so the result is
  // not the plain sort read backward.
  EXPECT_EQ(show(sorted(blk({"b1", "a1", "b2", "a2", "c1", "a3"}),
                        {.compare = by_key, .reverse = true, .stable = true})),
            "c1 b1 b2 a1 a2 a3");
}

TEST_F(BlockSearchSort, ComparisonResults) {
  // The function is asked about (y, x): true puts x after y, a number reads
  // as a three-way comparison of its arguments (negative: the first sorts
  // before the second). The stable sort of two elements shows the answer.
  struct Case {
    const char* body;
    const char* expect;
  } cases[] = {
      {"[true]", "y x"},  {"[false]", "x y"},          {"[5]", "x y"},
      {"[-5]", "y x"},    {"[0]", "x y"},              {"[-2147483648]", "y x"},
      {"[0.5]", "x y"},   {"[-0.5]", "y x"},           {"[0.0]", "x y"},
      {"[none]", "x y"},  {"[\"other\"]", "y x"},      {"[]", "y x"},
  };
  for (auto& c : cases) {
    // With two elements the expected text is one answer of the function. The fractional bodies
    // matter because -0.5 must still count as negative; cut to an integer it would read as 0 and
    // keep x first.
    Cell* fn = fn_cell(("func [a b] " + std::string(c.body)).c_str());
    EXPECT_EQ(show(sorted(blk({"x", "y"}), {.compare = fn, .stable = true})), c.expect) << c.body;
  }
  // Uses all three signs, and the two equal 1s make it answer 0.
  Cell* three_way = fn_cell("func [a b] [either lesser? a b [-1] [either greater? a b [1] [0]]]");
  for (bool stable : {false, true})
    EXPECT_EQ(show(sorted(int_block({3, 1, 2, 1}), {.compare = three_way, .stable = stable})), "1 1 2 3");
}

TEST_F(BlockSearchSort, FunctionChangingTheSeriesIsHarmless) {
  std::mt19937 gen(3);
  // The function finds the series through the global word victim, so that word must be set before
  // each sort starts.
  Cell* clearing = fn_cell("func [a b] [clear victim lesser? a b]");
  Cell* growing = fn_cell("func [a b] [loop 40 [append victim 1000] lesser? a b]");
  for (bool stable : {false, true}) {
    // Emptied during the sort: the sort leaves it as the function left it.
    Cell* s = blk({});
    // With 200 values many comparisons remain after the first one has emptied the series, so the
    // sort must go on without relying on the buffer's contents.
    for (int i = 0; i < 200; i++) make_integer(memory::alloc_tail_cell(s->node()), static_cast<int32_t>(gen() % 50));
    test::set_global("victim", s);
    sorted(s, {.compare = clearing, .stable = stable});
    EXPECT_EQ(memory::buffer(s->node())->length(), 0u);

    // Grown (moved to new buffers) during the sort: the sorted range is
    // written back in place, the appended cells follow it.
    Cell* t = blk({});
    for (int i = 0; i < 60; i++) make_integer(memory::alloc_tail_cell(t->node()), static_cast<int32_t>(gen() % 50));
    test::set_global("victim", t);
    sorted(t, {.compare = growing, .stable = stable});
    SeriesBuffer* b = memory::buffer(t->node());
    ASSERT_GT(b->length(), 60u);
    // The sorted values are below 50 and the appended ones are 1000, so the first 60 cells show
    // whether the write-back mixed the two.
    for (int i = 1; i < 60; i++) EXPECT_LE(b->cells()[i - 1].i2(), b->cells()[i].i2());
    for (uint32_t i = 60; i < b->length(); i++) EXPECT_EQ(b->cells()[i].i2(), 1000);
  }
  Cell none{T_NONE, 0, 0, 0};
  // Clears the global so that it does not keep the test's buffer reachable.
  test::set_global("victim", &none);
}

TEST_F(BlockSearchSort, ErrorsAndExitsLeaveTheFunction) {
  // An error unwinds through the sort as it was raised; the series is as it was.
  Cell* s = int_block({3, 1, 2});
  // The division fails on the first comparison, so the unchanged text below shows that no partial
  // order was written to the series.
  EXPECT_EQ(test::error_code_of([&] { sorted(s, {.compare = fn_cell("func [a b] [divide 1 0]")}); }),
            err::math_zero_divide);
  EXPECT_EQ(show(s), "3 1 2");
  // The checks of the refinements come before any call.
  EXPECT_EQ(test::error_code_of([&] { sorted(s, {.skip = int_cell(2), .compare = fn_cell("func [a b] [divide 1 0]")}); }),
            err::script_invalid_refine_arg);

  // A break leaves the stacks to its loop: the sort answers nothing and
  // leaves the series, however many comparisons were left.
  for (bool stable : {false, true}) {
    Cell* fn = fn_cell("func [a b] [break]");
    Cell* t = int_block({5, 4, 3, 2, 1, 9, 8, 7, 6, 0});
    Cell w{T_UNSET, 0, 0, 0};
    // Opened by hand to give break a loop to leave. It must still be the top frame after the sort,
    // which shows that the frames of the comparison call were removed.
    stack::Frame* loop = stack::open_loop_frame(&w);
    EXPECT_EQ(sorted(t, {.compare = fn, .stable = stable}), nullptr);
    EXPECT_TRUE(exit_pending());
    EXPECT_EQ(stack::top_frame(), loop);
    EXPECT_EQ(show(t), "5 4 3 2 1 9 8 7 6 0");
    // Cleared before the frame is closed and the second round starts; otherwise that round would
    // begin with an exit already pending.
    vyn::system.thrown = 0;
    stack::close_frame();
  }
}

// Ownership reports, through a stand-in owner object.
std::vector<std::string> g_reports;
// Makes the handler empty the reported series, to imitate an owner that changes it while the sort
// is under way.
bool g_clear_on_report = false;

// Notes the action, index and part as text such as "sort 1 0", so one comparison checks both the
// contents and the order of the reports.
void record_report(Cell*, Cell*, Cell* series, Cell* action, Cell*, int32_t index, int32_t part) {
  g_reports.push_back(std::string(symbol::text(action->w2)) + " " + std::to_string(index) + " " +
                      std::to_string(part));
  if (g_clear_on_report) memory::buffer(series->node())->used = 0;
}

TEST_F(BlockSearchSort, ReportsToTheOwner) {
  Cell* events = blk({});
  Cell* owner = stack::push_cell();
  *owner = Cell{T_OBJECT, 0, 0, events->node()};  // w3: an events record
  Cell* field = word_cell("field");
  auto* saved_hook = ownership::deep_change_hook;
  // The hook is global, so it is saved first and put back at the end; otherwise later tests would
  // report to this recorder.
  ownership::deep_change_hook = record_report;

  Cell* s = at(blk({"q", "c", "a", "b"}), 1);
  ownership::bind(s, owner, field);
  g_reports.clear();
  // Reports come both before and after the sort. Their index is the head, 1, and the q in front of
  // it takes no part.
  sorted(s);
  EXPECT_EQ(show(at(s, 0)), "q a b c");
  EXPECT_EQ(g_reports, (std::vector<std::string>{"sort 1 0", "sorted 1 0"}));

  // A handler that empties the series before the sort leaves nothing to sort.
  g_clear_on_report = true;
  g_reports.clear();
  sorted(at(s, 0));
  EXPECT_EQ(memory::buffer(s->node())->length(), 0u);
  // Both reports are still made when the first one has emptied the series.
  EXPECT_EQ(g_reports.size(), 2u);

  g_clear_on_report = false;
  ownership::unbind(s);
  ownership::deep_change_hook = saved_hook;
}

// ---------------------------------------------------------------------------
// Set operations

using BlockSearchSets = BlockSearchTest;

enum Op { UNIQUE, UNION, INTERSECT, EXCLUDE, DIFFERENCE };
// Runs one operation into a rooted cell and answers its text. The result starts at head 0 even
// when an operand does not, and type, if given, receives its datatype. UNIQUE does not look at b.
std::string set_op(Op op, Cell* a, Cell* b = nullptr, bool case_ = false, Cell* skip = nullptr,
                   uint8_t* type = nullptr) {
  Root out;
  switch (op) {
    case UNIQUE: block::unique(out, a, case_, skip); break;
    case UNION: block::union_(out, a, b, case_, skip); break;
    case INTERSECT: block::intersect(out, a, b, case_, skip); break;
    case EXCLUDE: block::exclude(out, a, b, case_, skip); break;
    case DIFFERENCE: block::difference(out, a, b, case_, skip); break;
  }
  if (type) *type = out->type();
  EXPECT_EQ(out->head(), 0);
  return show(out);
}

TEST_F(BlockSearchSets, Words) {
  // Results keep the order of the first set, followed by new values from the second, and repeats
  // within one set are dropped too. For a a and c c the union is a c, and intersecting a b c a
  // with c b d gives b c.
  struct Case {
    Op op;
    Cell* a;
    Cell* b;
    const char* expect;
  } cases[] = {
      {UNION, blk({"a", "b"}), blk({"b", "c"}), "a b c"},
      {UNION, blk({"a", "a"}), blk({"c", "c"}), "a c"},
      {DIFFERENCE, blk({"a", "b"}), blk({"b", "c"}), "a c"},
      {INTERSECT, blk({"a", "b", "c", "a"}), blk({"c", "b", "d"}), "b c"},
      {EXCLUDE, blk({"a", "b", "c", "a"}), blk({"b"}), "a c"},
      {UNIQUE, blk({"a", "b", "a", "c", "b"}), nullptr, "a b c"},
      {UNION, blk({}), blk({}), ""},
      {INTERSECT, blk({"a"}), blk({}), ""},
      {EXCLUDE, blk({"a"}), blk({}), "a"},
      {UNION, at(blk({"a", "b"}), 1), blk({"c"}), "b c"},   // from the heads
      {UNION, at(blk({"a", "b"}), 9), blk({"c"}), "c"},     // a head past the tail
      {DIFFERENCE, blk({"a", "A"}), blk({"B"}), "a B"},
  };
  for (auto& c : cases) EXPECT_EQ(set_op(c.op, c.a, c.b), c.expect);
  // /case keeps case variants apart.
  EXPECT_EQ(set_op(UNION, blk({"a"}), blk({"A"})), "a");
  EXPECT_EQ(set_op(UNION, blk({"a"}), blk({"A"}), true), "a A");
  EXPECT_EQ(set_op(INTERSECT, blk({"a", "B"}), blk({"A", "b"}), true), "");
  EXPECT_EQ(set_op(UNIQUE, blk({"x", "X"}), nullptr, true), "x X");
}

TEST_F(BlockSearchSets, Records) {
  // Records are compared by their first cell alone, so a 1 and a 2 count as the same and the first
  // one stays.
  EXPECT_EQ(set_op(UNIQUE, blk({"a", "1", "a", "2"}), nullptr, false, int_cell(2)), "a 1");
  EXPECT_EQ(set_op(UNION, blk({"a", "1", "b", "2"}), blk({"b", "3", "c", "4"}), false, int_cell(2)),
            "a 1 b 2 c 4");
  // The second set has the keys b and 1. The a in it is not a key, and neither is the 1 in the
  // first set, so just b matches, and the record is taken from the first set.
  EXPECT_EQ(set_op(INTERSECT, blk({"a", "1", "b", "2"}), blk({"b", "3", "1", "a"}), false, int_cell(2)), "b 2");
  EXPECT_EQ(set_op(EXCLUDE, blk({"a", "1", "b", "2"}), blk({"x", "a"}), false, int_cell(2)), "a 1 b 2");
  EXPECT_EQ(set_op(DIFFERENCE, blk({"a", "1", "b", "2"}), blk({"b", "3", "c", "4"}), false, int_cell(2)),
            "a 1 c 4");
  // A last record cut short is kept as it is.
  EXPECT_EQ(set_op(UNIQUE, blk({"a", "1", "b"}), nullptr, false, int_cell(2)), "a 1 b");
  for (int bad : {0, -1}) {
    Cell* a = blk({"a"});
    EXPECT_EQ(test::error_code_of([&] { set_op(UNIQUE, a, nullptr, false, int_cell(bad)); }),
              err::script_invalid_refine_arg);
  }
}

TEST_F(BlockSearchSets, HashResults) {
  Cell* h = blk({"b", "c", "d"});
  // Set up as in the HashIndex test: index first, datatype last.
  h->w3 = hash_table::init(4, h, hash_table::HASH, 0);
  h->set_type(T_HASH);
  uint8_t type = 0;
  EXPECT_EQ(set_op(INTERSECT, blk({"a", "b", "c"}), h, false, nullptr, &type), "b c");
  EXPECT_EQ(type, T_HASH);
  // The hash passed as second operand is ignored by UNIQUE, so the result is a plain block. For
  // the two-operand cases here, a hash on either side makes the result a hash.
  EXPECT_EQ(set_op(UNIQUE, blk({"a", "a"}), h, false, nullptr, &type), "a");
  EXPECT_EQ(type, T_BLOCK);
  EXPECT_EQ(set_op(EXCLUDE, h, blk({"c"}), false, nullptr, &type), "b d");
  EXPECT_EQ(type, T_HASH);
  EXPECT_EQ(set_op(UNION, blk({"x"}), blk({"y"}), false, nullptr, &type), "x y");
  EXPECT_EQ(type, T_BLOCK);

  // The result's index answers searches.
  Root out;
  // The union is b c d e, so finding e at 3 shows that the result has an index of its own cells
  // and not that of h.
  block::union_(out, h, blk({"e", "b"}), false, nullptr);
  Cell* r = stack::push(out);
  EXPECT_EQ(find_at(r, word_cell("e")), 3);
  EXPECT_EQ(find_at(r, word_cell("z")), -1);
}

TEST_F(BlockSearchSets, BlockValuesAndIntegers) {
  if (!datatype::slot(T_BLOCK, A_COMPARE) || !have_integers()) GTEST_SKIP() << "block!/integer! not registered yet";
  Cell* x = blk({"x"});
  // The first two blocks have different buffers but equal contents, so they count as one value.
  EXPECT_EQ(set_op(UNIQUE, blk({x, blk({"x"}), blk({"y"})})), "[x] [y]");
  EXPECT_EQ(set_op(INTERSECT, blk({x, blk({"y"})}), blk({blk({"y"})})), "[y]");
  EXPECT_EQ(set_op(UNION, blk({1, 2, 2}), blk({3, 2, 1})), "1 2 3");
  EXPECT_EQ(set_op(DIFFERENCE, blk({1, 2}), blk({2, 3})), "1 3");
}

}  // namespace

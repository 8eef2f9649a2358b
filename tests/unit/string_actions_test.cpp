// string! actions through the runtime's C++ API: make/to, mold, compare,
// find/select, sort, and the modifying actions with their owner reports.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datatypes/block_search.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/ownership.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/tag.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Loads text into a rooted cell and returns the cell, so that calls nest inside arguments. The
// length comes from the std::string, which lets texts hold 00h. min_unit only ever widens: a text
// that already needs 2 or 4 bytes a character keeps its width when 1 is asked for. Tests use it to
// send the same text down the 1, 2 and 4 byte paths.
Cell* str(Cell* c, const std::string& utf8, uint32_t min_unit = 1) {
  string::load(utf8.data(), static_cast<int32_t>(utf8.size()), c);
  if (min_unit > memory::buffer(c->node())->unit())
    string::widen_to(c->node(), memory::buffer(c->node())->unit(), min_unit);
  return c;
}

// The text from the head, as UTF-8.
std::string u8(const Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Bytes per character of the buffer, shared by every cell on the same node whatever its position.
uint32_t unit(const Cell* s) { return memory::buffer(s->node())->unit(); }

// The molded string is left on the argument stack, so its text is copied out before the pop gives
// the cell back.
std::string mold_of(Cell* v, bool all = false) {
  Cell* m = actions::mold_value(v, false, all);
  std::string r = u8(m);
  stack::pop(1);
  return r;
}

Cell* integer(Cell* c, int32_t i) { return make_integer(c, i); }
Cell* a_word(Cell* c, const char* text) { return word::make_at(symbol::make(text), c); }

// One call of the ownership hook, reduced to plain values, so that nothing in it depends on cells
// that later edits may change.
struct Report {
  std::string action;
  uint8_t value_type;
  int32_t index, part;
};
// Global because the hook is a free function with no place for state of its own. SetUp empties it
// before each test.
std::vector<Report> g_reports;

// The three leading cells are not looked at. The action's name is read from the symbol in its
// word, the rest is stored as given.
void record_report(Cell*, Cell*, Cell*, Cell* action, Cell* value, int32_t index, int32_t part) {
  g_reports.push_back(Report{std::string(symbol::text(action->w2)), value->type(), index, part});
}

// Actions leave their results on the argument stack, and errors or a break may leave frames
// behind. The fixture therefore notes the three stack positions before a test and puts them back
// after it, along with the hook and the pending exit code, so tests don't depend on their order.
class StringActions : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    g_reports.clear();
  }
  void TearDown() override {
    // A test that calls own() leaves the recorder installed. It goes back to the hook the runtime
    // started with.
    ownership::deep_change_hook = test::original_hooks().deep_change;
    vyn::system.thrown = 0;
    // An error raised by a comparison function leaves the evaluator's
    // position behind; later suites expect none.
    interpreter::code_block = nullptr;
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

// An object with one field and an events record, owning `series`.
void own(Cell* series, Cell* object) {
  // The context is held by a NodeRoot because more cells and words are allocated before the object
  // that refers to it is finished.
  NodeRoot ctx(context::create(1, false, true, nullptr, CTX_OBJECT));
  Root w;
  word::make_at(symbol::make("field"), w);
  context::add_word(ctx, w);
  Node vals = context::cell_of(ctx)->w2;
  // The field's value is the series cell itself, so object and caller share one buffer, and an
  // edit through either concerns the owner.
  memory::cells(vals)[0] = *series;
  Node ev = memory::make_cells(2);
  *object = Cell{T_OBJECT, ctx, 1000001, ev};
  // The context's second cell holds the object that belongs to it, so it must be filled after the
  // object cell is complete.
  memory::cells(ctx)[1] = *object;
  Root fw(*context::word_cell_at(object->w1, 0));
  ownership::bind(series, object, fw);
  // Installed last, so that building and binding leave no entries in g_reports.
  ownership::deep_change_hook = record_report;
}

}  // namespace

// ------------------------------------------------------------------ make, to

TEST_F(StringActions, MakeTakesACapacity) {
  // An integer or float spec is a capacity, not content: 100 gives an empty string with room for
  // at least 100 bytes, and 2.7 is accepted as well.
  Root r, given, dt;
  make_datatype(dt, T_STRING);
  Cell* s = actions::make(dt, integer(given, 100));
  EXPECT_TRUE(s->is(T_STRING));
  EXPECT_EQ(string::rs_length(s), 0);
  EXPECT_GE(memory::buffer(s->node())->size, 100u);
  make_float(given, 2.7);
  EXPECT_TRUE(actions::make(dt, given)->is(T_STRING));

  make_datatype(dt, T_STRING);
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, integer(given, -1)); }), err::script_out_of_range);
  // 3e10 is above the largest 32-bit integer, 2147483647, so it has to be refused before it is
  // converted.
  make_float(given, 3e10);
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, given); }), err::script_out_of_range);
  // Not a number: every ordered comparison with it is false, so a range check has to be written in
  // a way that still refuses it.
  make_float(given, 0.0 / 0.0);
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, given); }), err::script_out_of_range);

  // A text spec converts; make binary! refuses money.
  str(given, "abc");
  make_datatype(dt, T_STRING);
  EXPECT_EQ(u8(actions::make(dt, given)), "abc");
  make_datatype(dt, T_BINARY);
  Cell money{T_MONEY, 0, 0, 0};
  *given.get() = money;
  EXPECT_EQ(test::error_code_of([&] { actions::make(dt, given); }), err::script_bad_make_arg);
}

TEST_F(StringActions, ToConvertsByTheSpecDatatype) {
  Root dt, given, blk, item;
  make_datatype(dt, T_STRING);

  str(given, "héllo");
  // Conversion starts at the position and not at the head of the buffer, so the h is left out. The
  // differing node shows that later edits of the result can't reach the source.
  given->set_head(1);
  Cell* r = actions::to(dt, given);
  EXPECT_EQ(u8(r), "éllo");
  EXPECT_NE(r->node(), given->node());  // a copy

  // A block forms its values one after the other, no separator.
  make_series_cell(blk, T_BLOCK, memory::make_cells(4));
  for (const char* w : {"ab", "cd"}) {
    Root item;
    a_word(item, w);
    *memory::alloc_tail_cell(blk->node()) = *item;
  }
  str(item, "ef");
  // The last item is a string among words. All three contribute their plain text, without quotes
  // or spaces: ab, cd and ef give abcdef.
  Cell* slot = memory::alloc_tail_cell(blk->node());
  *slot = *item;
  make_datatype(dt, T_STRING);
  EXPECT_EQ(u8(actions::to(dt, blk)), "abcdef");

  // A refinement is formed for string!, molded for the other text types.
  a_word(given, "ref");
  // A word and a refinement share their layout here, so changing the type is enough to get one.
  given->set_type(T_REFINEMENT);
  make_datatype(dt, T_STRING);
  EXPECT_EQ(u8(actions::to(dt, given)), "ref");
  make_datatype(dt, T_URL);
  Cell* u = actions::to(dt, given);
  EXPECT_TRUE(u->is(T_URL));
  EXPECT_EQ(u8(u), "/ref");

  // Bytes decode as UTF-8; bad bytes are access invalid-utf8.
  make_series_cell(given, T_BINARY, memory::make_bytes(4));
  SeriesBuffer* b = memory::buffer(given->node());
  std::memcpy(b->data(), "a\xC3\xA9", 3);
  b->used = 3;
  make_datatype(dt, T_STRING);
  EXPECT_EQ(u8(actions::to(dt, given)), "aé");
  // Overwrites the continuation byte A9h with 41h. C3h now opens a two-byte sequence that is never
  // completed.
  memory::buffer(given->node())->data()[2] = 0x41;
  make_datatype(dt, T_STRING);
  EXPECT_EQ(test::error_code_of([&] { actions::to(dt, given); }), err::access_invalid_utf8);

  make_none(given);
  make_datatype(dt, T_STRING);
  EXPECT_EQ(test::error_code_of([&] { actions::to(dt, given); }), err::script_bad_to_arg);
}

// ------------------------------------------------------------------ mold

TEST_F(StringActions, MoldDelimitersAndEscapes) {
  struct Case { std::string text, mold; } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b", "{a\"b}"},                      // a quote switches to braces, written plain
      {"a\nb\nc", "\"a^/b^/c\""},              // two line feeds: quotes
      {"a\nb\nc\nd", "{a^/b^/c^/d}"},          // three: braces, still escaped
      {std::string(49, 'x'), "\"" + std::string(49, 'x') + "\""},
      {std::string(50, 'x'), "{" + std::string(50, 'x') + "}"},
      {"a^b\t", "\"a^^b^-\""},
      {"\"{", "{\"^{}"},                        // never closed
      {"\"}", "{\"^}}"},                        // nothing open
      {"\"{a}", "{\"{a}}"},
      {"\"}{", "{\"^}^{}"},
      {"\"{}{", "{\"{}^{}"},                    // balanced, then an open one
      {"\"{{}", "{\"^{^{^}}"},                  // from the first open one on, all escaped
      {"\"a^{b}", "{\"a^^{b}}"},
      {"x\"\n", "{x\"^/}"},
      {std::string("\x00\x01\x1b\x1c\x1d\x1f", 6), "\"^@^A^[^\\^]^_\""},
      {"\x1e", "\"^(1E)\""},
      {"\x7f", "\"^~\""},
      {"\xc2\x85", "\"^(85)\""},
      {"\xc2\x9f", "\"^(9F)\""},
      {"é", "\"é\""},
      {"Ω😀", "\"Ω😀\""},
  };
  // Each case gets a fresh Root, and the text is added to the message because the loop hides which
  // row failed.
  for (const Case& c : cases) {
    Root s;
    str(s, c.text);
    EXPECT_EQ(mold_of(s), c.mold) << c.text;
  }
}

TEST_F(StringActions, MoldAllAndHead) {
  Root s;
  str(s, "-é😀\t");
  // The position skips the leading hyphen. Plain mold keeps é and the emoji as they are; with all
  // set, both become hexadecimal escapes, while the tab is ^- either way.
  s->set_head(1);
  EXPECT_EQ(mold_of(s), "\"é😀^-\"");
  EXPECT_EQ(mold_of(s, true), "\"^(E9)^(1F600)^-\"");
  s->set_head(99);  // past the tail: nothing
  EXPECT_EQ(mold_of(s), "\"\"");
}

TEST_F(StringActions, MoldPartBudget) {
  Root s, buf, arg;
  str(s, "abcdef");
  integer(arg, 3);
  string::rs_make_at(buf, 16);
  // The return value is what remains of the budget: 3 less the five characters written, two quotes
  // and abc, is -2. The quotes are written even when the budget is spent, so text cut by /part
  // still closes.
  EXPECT_EQ(string::mold(s, buf, false, false, false, arg, 3, 0), -2);
  EXPECT_EQ(u8(buf), "\"abc\"");
  string::rs_make_at(buf, 16);
  // A budget already below zero lets no character through. Only the two quotes are written: -5
  // less 2 is -7.
  EXPECT_EQ(string::mold(s, buf, false, false, false, arg, -5, 0), -7);
  EXPECT_EQ(u8(buf), "\"\"");
  // Without the /part argument the budget only counts.
  string::rs_make_at(buf, 16);
  // 100 less the eight characters of the quoted text is 92, and nothing is cut.
  EXPECT_EQ(string::mold(s, buf, false, false, false, nullptr, 100, 0), 92);
  EXPECT_EQ(u8(buf), "\"abcdef\"");
  // The /part cut of the actions layer.
  Cell* m = actions::mold_value(s, false, false, false, 4);
  EXPECT_EQ(u8(m), "\"abc");
}

// Checks one character at a time, without the context of a string. A quote is always escaped here,
// whereas a brace stays plain, since only the string as a whole knows whether its braces pair up.
// The escapes for 80h and up end before A0h, unless all is set.
TEST_F(StringActions, MoldCharTable) {
  struct Case { int32_t cp; bool all; const char* out; } cases[] = {
      {0x00, false, "^@"}, {0x08, false, "^H"},   {0x09, false, "^-"},    {0x0A, false, "^/"},
      {0x0B, false, "^K"}, {0x1A, false, "^Z"},   {0x1E, false, "^(1E)"}, {0x22, false, "^\""},
      {0x5E, false, "^^"}, {0x5F, false, "_"},    {0x7F, false, "^~"},    {0x80, false, "^(80)"},
      {0xA0, false, "\xc2\xa0"}, {0xE9, true, "^(E9)"}, {0x1F600, true, "^(1F600)"},
      {'{', false, "{"},   {'a', true, "a"},
  };
  for (const Case& c : cases) {
    Root buf;
    string::rs_make_at(buf, 16);
    string::mold_char(buf, c.cp, c.all);
    EXPECT_EQ(u8(buf), c.out) << std::hex << c.cp;
  }
}

TEST_F(StringActions, MoldOfALongStringSurvivesCollections) {
  Root s;
  std::string text;
  // Every seventh piece brings a quote, a caret, an open brace and a line feed, the others a
  // closing brace. The text thus needs braces as delimiters and has many of them to escape.
  for (int i = 0; i < 3000; i++) text += (i % 7 == 0) ? "\"^{\n" : "ab}é";
  str(s, text, 2);
  std::string m = mold_of(s);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.front(), '{');
  EXPECT_EQ(m.back(), '}');
  // Unescaping gives the text back.
  std::string back;
  // Skips the delimiters at both ends. Only ^/ needs translating; for the other escapes that this
  // text can produce, ^^, ^{ and ^}, the character after the caret is the original one. Working on
  // bytes is fine, as no byte of a multi-byte UTF-8 character equals a caret.
  for (size_t i = 1; i + 1 < m.size(); i++) {
    if (m[i] != '^') { back += m[i]; continue; }
    char e = m[++i];
    back += e == '/' ? '\n' : e;
  }
  EXPECT_EQ(back, text);
}

// ------------------------------------------------------------------ compare

TEST_F(StringActions, CompareAcrossTheStringFamily) {
  Root a, b, f;
  str(a, "abc");
  str(b, "abd");
  str(f, "ABC");
  f->set_type(T_FILE);
  EXPECT_EQ(string::compare(a, f, C_EQUAL), 0);
  // The raw call does not invert for C_NOT_EQUAL; the action layer does, as the next line shows.
  EXPECT_EQ(string::compare(a, f, C_NOT_EQUAL), 0);  // the raw answer: equal
  EXPECT_FALSE(actions::compare(a, f, C_NOT_EQUAL));
  EXPECT_EQ(string::compare(a, f, C_LESSER), -2);
  EXPECT_EQ(string::compare(a, f, C_STRICT_EQUAL), -2);
  EXPECT_EQ(string::compare(a, b, C_LESSER), -1);
  Root i;
  EXPECT_EQ(string::compare(a, integer(i, 1), C_EQUAL), -2);
  EXPECT_TRUE(actions::compare(a, f, C_EQUAL));
  // The -2 for an ordering becomes an error here, where the same pair was simply equal under
  // C_EQUAL.
  EXPECT_EQ(test::error_code_of([&] { actions::compare(a, f, C_LESSER); }), err::script_invalid_compare);
}

// ------------------------------------------------------------------ find, select

namespace {

// The optional arguments of a search, by default all absent. Absence of /part needs a value
// outside the tested range, since 0 and negative counts are cases of their own. A skip of 0 can
// mean none because the error for a real 0 is tested with a direct call.
struct Opts {
  bool case_ = false, last = false, reverse = false, tail = false, match = false, same = false;
  int part = INT32_MIN;  // none
  int skip = 0;          // none
};

// 1-based index of the result, 0 for none.
int find_in(Cell* s, Cell* v, Opts o = {}) {
  // An absent option has to reach the action as a null pointer. The two Roots live until the call
  // is over, and are passed on only when they were filled.
  Root part, skip;
  if (o.part != INT32_MIN) integer(part, o.part);
  if (o.skip) integer(skip, o.skip);
  Cell* r = actions::find(s, v, o.part != INT32_MIN ? part.get() : nullptr, false, o.case_, o.same, false,
                          nullptr, o.skip ? skip.get() : nullptr, o.last, o.reverse, o.tail, o.match);
  // Adds one to the zero-based head so that 0 is free to mean none.
  int out = r->is(T_NONE) ? 0 : r->head() + 1;
  if (!r->is(T_NONE)) {
    // A hit is a position in the searched series, not a copy.
    EXPECT_EQ(r->node(), s->node());
  }
  return out;
}

// head is zero-based while the result counts from one: a text of abcabc with head 4 starts at its
// second b. hay_unit widens only the searched text, which also pits texts of one width against
// patterns of another.
int find_text(const std::string& hay, int head, const std::string& pat, Opts o = {}, uint32_t hay_unit = 1) {
  Root s, v;
  str(s, hay, hay_unit);
  s->set_head(head);
  str(v, pat);
  return find_in(s, v, o);
}

// The same search with a char! as value, given as a code point.
int find_char(const std::string& hay, int head, int32_t cp, Opts o = {}) {
  Root s, v;
  str(s, hay);
  s->set_head(head);
  make_char(v, cp);
  return find_in(s, v, o);
}

}  // namespace

TEST_F(StringActions, FindRefinements) {
  // Builds a row's options by applying a small function to the defaults, so each row names just
  // what differs.
  auto with = [](auto f) { Opts o; f(o); return o; };
  // Columns are text, zero-based head, pattern, options and the one-based hit. With tail the hit
  // moves past the match, so the last bc of abcabc is 5 and its tail 7. With skip only multiples
  // of the step count: in abcdabcd with a step of 3 the starts are 0, 3 and 6, so cd is found at
  // 7. In reverse, /part counts back from the head. A match must fit wholly inside the range: with
  // a part of 4 the second ab sticks out, and the last hit is 1.
  struct Case { const char* hay; int head; const char* pat; Opts o; int want; } cases[] = {
      {"abcabc", 0, "BC", {}, 2},
      {"abcabc", 0, "BC", with([](Opts& o) { o.case_ = true; }), 0},
      {"abcabc", 0, "BC", with([](Opts& o) { o.same = true; }), 0},
      {"abcabc", 0, "bc", with([](Opts& o) { o.last = true; }), 5},
      {"abcabc", 0, "bc", with([](Opts& o) { o.tail = true; }), 4},
      {"abcabc", 0, "bc", with([](Opts& o) { o.last = true; o.tail = true; }), 7},
      {"abc", 0, "ab", with([](Opts& o) { o.match = true; }), 1},
      {"abc", 0, "ab", with([](Opts& o) { o.match = true; o.tail = true; }), 3},
      {"abc", 0, "b", with([](Opts& o) { o.match = true; }), 0},
      {"abcabc", 0, "abc", with([](Opts& o) { o.reverse = true; }), 0},   // nothing before the head
      {"abcabc", 6, "bc", with([](Opts& o) { o.reverse = true; }), 5},
      {"abcabc", 4, "bc", with([](Opts& o) { o.reverse = true; }), 2},
      {"abcabc", 5, "bc", with([](Opts& o) { o.reverse = true; }), 2},    // must end before the head
      {"abcabc", 6, "ab", with([](Opts& o) { o.reverse = true; o.part = 2; }), 0},
      {"abcabc", 6, "bc", with([](Opts& o) { o.reverse = true; o.part = 2; }), 5},
      {"abcabc", 6, "ab", with([](Opts& o) { o.reverse = true; o.match = true; }), 0},
      {"abcabc", 99, "c", with([](Opts& o) { o.reverse = true; }), 6},   // a head past the tail counts as the tail
      {"abcabc", 0, "c", with([](Opts& o) { o.part = 2; }), 0},
      {"abcabc", 0, "c", with([](Opts& o) { o.part = 3; }), 3},
      {"abcabc", 0, "c", with([](Opts& o) { o.part = 0; }), 0},
      {"abcabc", 0, "c", with([](Opts& o) { o.part = -4; }), 0},
      {"abcabc", 0, "bc", with([](Opts& o) { o.part = 1000; o.last = true; }), 5},
      {"abcabc", 0, "ab", with([](Opts& o) { o.part = 4; o.last = true; }), 1},
      {"abcabc", 1, "", {}, 0},                                             // an empty pattern never matches
      {"abcabc", 6, "a", {}, 0},
      {"", 0, "a", {}, 0},
      {"abcdabcd", 0, "cd", with([](Opts& o) { o.skip = 2; }), 3},
      {"abcdabcd", 0, "bc", with([](Opts& o) { o.skip = 2; }), 0},
      {"abcdabcd", 0, "cd", with([](Opts& o) { o.skip = 3; }), 7},
      {"une école", 0, "ÉCOLE", {}, 5},
      {"une école", 0, "ÉCOLE", with([](Opts& o) { o.case_ = true; }), 0},
      {"xÿz", 0, "Ÿ", {}, 2},                                              // folds beyond Latin-1
      {"aΩb", 0, "ωB", {}, 2},
      {"abc", 0, "abcd", {}, 0},
  };
  // Each row must give the same answer at every width, as the width may only change how the search
  // is done.
  for (const Case& c : cases) {
    EXPECT_EQ(find_text(c.hay, c.head, c.pat, c.o), c.want) << c.hay << " / " << c.pat;
    EXPECT_EQ(find_text(c.hay, c.head, c.pat, c.o, 2), c.want) << c.hay << " / " << c.pat << " (2 bytes)";
    EXPECT_EQ(find_text(c.hay, c.head, c.pat, c.o, 4), c.want) << c.hay << " / " << c.pat << " (4 bytes)";
  }
  // c lies at offset 2, a multiple of the step. The b of the next check lies at offset 1 and is
  // stepped over.
  EXPECT_EQ(find_char("abcd", 0, 'c', with([](Opts& o) { o.skip = 2; })), 3);
  EXPECT_EQ(find_char("abcd", 0, 'b', with([](Opts& o) { o.skip = 2; })), 0);
  EXPECT_EQ(find_char("abcABC", 0, 'B', with([](Opts& o) { o.last = true; })), 5);
  EXPECT_EQ(find_char("abcABC", 0, 'B', with([](Opts& o) { o.case_ = true; })), 5);
  EXPECT_EQ(find_char("abcABC", 0, 'b', with([](Opts& o) { o.tail = true; })), 3);
  EXPECT_EQ(find_char("abcABC", 3, 'b', with([](Opts& o) { o.reverse = true; })), 2);
  // C9h is É, which matches the é of the text by folding, although neither is an ASCII letter.
  EXPECT_EQ(find_char("aé", 0, 0xC9, {}), 2);
  EXPECT_EQ(find_char("aé", 0, 0x1E9E, {}), 0);
}

TEST_F(StringActions, FindFormsOtherValuesAndSearchesWordSpellings) {
  Root s, v;
  str(s, "a12b");
  // The integer is formed to the text 12, which starts at the second character. The select below
  // goes on to the character after the whole match, so it answers b and not 2.
  EXPECT_EQ(find_in(s, integer(v, 12)), 2);
  Cell* sel = actions::select(s, integer(v, 12), nullptr, false, false, false, false, nullptr, nullptr, false, false);
  ASSERT_TRUE(sel->is(T_CHAR));
  EXPECT_EQ(sel->i2(), 'b');
  str(s, "xyHello");
  // A word is searched by its spelling, again without regard to case.
  EXPECT_EQ(find_in(s, a_word(v, "hello")), 3);
}

TEST_F(StringActions, FindErrors) {
  Root s, v, arg, other;
  str(s, "abc");
  str(v, "b");
  // Passed as the skip value in the first check: a step of zero would never advance, so it is
  // refused.
  integer(arg, 0);
  auto code = [&](auto f) { return test::error_code_of(f); };
  EXPECT_EQ(code([&] { actions::find(s, v, nullptr, false, false, false, false, nullptr, arg, false, false, false, false); }),
            err::script_out_of_range);
  EXPECT_EQ(code([&] { actions::find(s, v, nullptr, false, false, false, true, nullptr, nullptr, false, false, false, false); }),
            err::internal_not_done);
  EXPECT_EQ(code([&] { actions::find(s, v, nullptr, false, false, false, false, v, nullptr, false, false, false, false); }),
            err::internal_not_done);
  // The text is the same as in s but the buffer is not, and a /part position only makes sense
  // within the series searched.
  str(other, "abc");
  EXPECT_EQ(code([&] { actions::find(s, v, other, false, false, false, false, nullptr, nullptr, false, false, false, false); }),
            err::script_invalid_refine_arg);
  make_series_cell(other, T_BINARY, memory::make_bytes(4));
  EXPECT_EQ(code([&] { actions::find(s, other, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false); }),
            err::script_invalid_arg);
  // A /part position in the same buffer gives the count.
  Root pos(*s.get());
  // Head 2 limits the search to two characters, a and b, so c is out of reach. With head 3 it is
  // the last one inside and is found at offset 2.
  pos->set_head(2);
  str(v, "c");
  EXPECT_TRUE(actions::find(s, v, pos, false, false, false, false, nullptr, nullptr, false, false, false, false)->is(T_NONE));
  pos->set_head(3);
  EXPECT_EQ(actions::find(s, v, pos, false, false, false, false, nullptr, nullptr, false, false, false, false)->head(), 2);
}

TEST_F(StringActions, FindBitset) {
  Root s, bits;
  str(s, "hello, world");
  // Bits for ',' (2Ch) and ' ' (20h), most significant bit first.
  make_series_cell(bits, T_BITSET, memory::make_bytes(16));
  SeriesBuffer* b = memory::buffer(bits->node());
  std::memset(b->data(), 0, 16);
  // For 2Ch the byte is 2Ch >> 3 = 5 and the bit within it 2Ch & 7 = 4, giving the mask 80h >> 4 =
  // 08h. For 20h it is byte 4 with mask 80h.
  b->data()[0x2C >> 3] |= 0x80 >> (0x2C & 7);
  b->data()[0x20 >> 3] |= 0x80 >> (0x20 & 7);
  b->used = 16;
  // The comma at offset 5 is the first member and the space after it the last.
  EXPECT_EQ(find_in(s, bits), 6);
  Opts last;
  last.last = true;
  EXPECT_EQ(find_in(s, bits, last), 7);
  // Beyond the stored bits: members only when complemented.
  str(s, "abΩ");
  EXPECT_EQ(find_in(s, bits), 0);
  // Marks the set as complemented without touching its bytes. The stored bits are read as they
  // stand, so a and b are still no members. Only Ω, 3A9h and thus beyond the 128 stored bits,
  // becomes one.
  memory::buffer(bits->node())->flags |= 1u << 19;
  EXPECT_EQ(find_in(s, bits), 3);
}

// The fast paths of 1-byte searches against a direct reading of the rules.
TEST_F(StringActions, FindAgreesWithAPlainScan) {
  // A fixed seed makes each run produce the same texts, so a round number in a failure message can
  // be reproduced.
  std::mt19937 rng(7);
  // Every letter fits in one byte, which keeps the texts on the 1-byte paths. ÿ is there because
  // its upper case, Ÿ at 178h, does not fit.
  const std::u32string alphabet = U"aAbB_\u00e9\u00c9\u00ff";
  auto folded = [](char32_t c) { return case_folding::map_char(static_cast<int32_t>(c), true); };
  // The rules spelled out with no shortcut: try each start in turn, compare character by
  // character, and answer the one-based start of the first full match. Adding the pattern's size
  // to i, rather than subtracting it from the text's size, avoids unsigned wraparound when the
  // pattern is the longer one.
  auto reference = [&](const std::u32string& h, const std::u32string& p, bool case_) -> int {
    if (p.empty()) return 0;
    for (size_t i = 0; i + p.size() <= h.size(); i++) {
      size_t k = 0;
      for (; k < p.size(); k++)
        if (case_ ? h[i + k] != p[k] : folded(h[i + k]) != folded(p[k])) break;
      if (k == p.size()) return static_cast<int>(i) + 1;
    }
    return 0;
  };
  auto to_u8 = [](const std::u32string& t) {
    std::string out;
    for (char32_t c : t) {
      uint8_t buf[4];
      int n = unicode::encode_utf8_char(static_cast<int32_t>(c), buf);
      out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
  };
  for (int round = 0; round < 400; round++) {
    std::u32string h, p;
    size_t hn = rng() % 80, pn = 1 + rng() % 4;
    // Three picks out of four come from just a and A. Such texts hold many partial matches, which
    // is where a search that jumps ahead could miss a start.
    for (size_t i = 0; i < hn; i++) h += alphabet[rng() % 4 == 0 ? rng() % alphabet.size() : rng() % 2];
    for (size_t i = 0; i < pn; i++) p += alphabet[rng() % alphabet.size()];
    // About every second round the pattern is cut from the text itself, so hits are not left to
    // luck. The size check also keeps the modulus from being zero.
    if (rng() % 2 && hn > pn) p = h.substr(rng() % (hn - pn), pn);
    for (bool case_ : {false, true}) {
      Opts o;
      o.case_ = case_;
      EXPECT_EQ(find_text(to_u8(h), 0, to_u8(p), o), reference(h, p, case_)) << round;
    }
  }
}

TEST_F(StringActions, SelectAnswersTheFollowingElement) {
  Root s, v;
  str(s, "abcd");
  // Leaves out everything but the value and last, as the search options themselves are covered by
  // the find tests.
  auto sel = [&](Cell* value, bool last = false) {
    return actions::select(s, value, nullptr, false, false, false, false, nullptr, nullptr, last, false);
  };
  // The answer is the character after the complete match, here d after bc, and not the one after
  // its first character.
  Cell* r = sel(str(v, "BC"));
  ASSERT_TRUE(r->is(T_CHAR));
  EXPECT_EQ(r->i2(), 'd');
  EXPECT_TRUE(sel(make_char(v, 'd'))->is(T_NONE));  // nothing follows the last one
  EXPECT_TRUE(sel(make_char(v, 'x'))->is(T_NONE));
  r = sel(make_char(v, 'A'));
  EXPECT_EQ(r->i2(), 'b');
  // On a binary the element is the byte.
  Root bin;
  make_series_cell(bin, T_BINARY, memory::make_bytes(4));
  SeriesBuffer* b = memory::buffer(bin->node());
  std::memcpy(b->data(), "\x01\x02\xff", 3);
  b->used = 3;
  // The integer 2 is searched as a byte. The byte after it is FFh, answered as 255 and therefore
  // read as unsigned.
  r = actions::select(bin, integer(v, 2), nullptr, false, false, false, false, nullptr, nullptr, false, false);
  ASSERT_TRUE(r->is(T_INTEGER));
  EXPECT_EQ(r->i2(), 255);
}

// One function serves reading and writing: a null third argument reads, a value there writes. An
// integer element is a one-based index. A char! element is searched for, and the element after it
// is the one read or replaced.
TEST_F(StringActions, PathAccess) {
  Root s, el, v, path;
  str(s, "abc");
  make_none(path);
  Cell* r = string::eval_path(s, integer(el, 2), nullptr, path, nullptr, nullptr, -1, false, false, false, false);
  ASSERT_TRUE(r->is(T_CHAR));
  EXPECT_EQ(r->i2(), 'b');
  make_char(v, 'X');
  string::eval_path(s, integer(el, 1), v, path, nullptr, nullptr, -1, false, false, false, false);
  EXPECT_EQ(u8(s), "Xbc");
  // Lower-case x finds the X written just before, so the lookup ignores case.
  r = string::eval_path(s, make_char(el, 'x'), nullptr, path, nullptr, nullptr, -1, false, false, false, false);
  EXPECT_EQ(r->i2(), 'b');
  make_char(v, 'Y');
  // The b is the key and stays; the c after it becomes Y.
  string::eval_path(s, make_char(el, 'b'), v, path, nullptr, nullptr, -1, false, false, false, false);
  EXPECT_EQ(u8(s), "XbY");
  // Writing needs an existing place: a key that isn't found is an error and does not extend the
  // string.
  EXPECT_EQ(test::error_code_of([&] {
              string::eval_path(s, make_char(el, 'q'), v, path, nullptr, nullptr, -1, false, false, false, false);
            }),
            err::script_bad_path_set);
  EXPECT_EQ(test::error_code_of([&] {
              string::eval_path(s, a_word(el, "w"), nullptr, path, nullptr, nullptr, -1, false, false, false, false);
            }),
            err::script_invalid_path);
}

// ------------------------------------------------------------------ sort

namespace {

// Runs one sort on a fresh string and answers the text from its head, even if the sort began
// further on. Characters outside the sorted range therefore show up in the result, which is how
// the /part cases see that they were left alone.
std::string sorted(const std::string& text, uint32_t unit, bool case_ = false, int skip = 0, Cell* compare = nullptr,
                   bool all = false, bool reverse = false, bool stable = false, int part = INT32_MIN, int head = 0) {
  Root s, sk, pt;
  str(s, text, unit);
  s->set_head(head);
  if (skip) integer(sk, skip);
  if (part != INT32_MIN) integer(pt, part);
  Cell* r = actions::sort(s, case_, skip ? sk.get() : nullptr, compare, part != INT32_MIN ? pt.get() : nullptr, all,
                          reverse, stable);
  r->set_head(0);
  return u8(r);
}

}  // namespace

// Ignoring case, B falls between a and c; with case it comes first, since 42h is below 61h. With a
// skip of 2 the string is a row of two-character records that move as units, ordered by their
// first character, or by another one if an offset is given.
TEST_F(StringActions, SortOrdersCharactersAndRecords) {
  for (uint32_t u : {1u, 2u, 4u}) {
    EXPECT_EQ(sorted("Bca", u), "aBc") << u;
    EXPECT_EQ(sorted("Bca", u, true), "Bac") << u;
    EXPECT_EQ(sorted("abc", u, false, 0, nullptr, false, true), "cba") << u;
    EXPECT_EQ(sorted("b2a1", u, false, 2), "a1b2") << u;
    Root off;
    // Offset 2 compares the digits: 2, 1 and 3 put record b1 first.
    EXPECT_EQ(sorted("a2b1c3", u, false, 2, integer(off, 2)), "b1a2c3") << u;
    // Records compared whole with /all.
    EXPECT_EQ(sorted("b2a3a1", u, false, 2, nullptr, true), "a1a3b2") << u;
    // Only the first two characters are in range, so dc becomes cd and ba stays.
    EXPECT_EQ(sorted("dcba", u, false, 0, nullptr, false, false, false, 2), "cdba") << u;
    // A negative /part sorts the characters before the head.
    EXPECT_EQ(sorted("dcba", u, false, 0, nullptr, false, false, false, -2, 2), "cdba") << u;
    // Nine characters back from offset 3 is cut to the three there are: dcb is sorted and the a at
    // the head stays last.
    EXPECT_EQ(sorted("dcba", u, false, 0, nullptr, false, false, false, -9, 3), "bcda") << u;
  }
  // Case folding: ASCII letters only in 1-byte strings, upper case in wider ones.
  EXPECT_EQ(sorted("a_", 1), "_a");
  // The underscore, 5Fh, lies between A at 41h and a at 61h. Its place against a letter thus shows
  // which case the letters are folded to, and the two widths differ.
  EXPECT_EQ(sorted("a_", 2), "a_");
  // é and É count as equal once folded, so the stable sort keeps them in the order they came.
  EXPECT_EQ(sorted("éÉa", 2, false, 0, nullptr, false, false, true), "aéÉ");
}

TEST_F(StringActions, StableSortKeepsEqualRecordsInOrder) {
  // Records keyed by their first character only.
  std::string in = "b1a1b2a2b3a3c1a4";
  EXPECT_EQ(sorted(in, 1, false, 2, nullptr, false, false, true), "a1a2a3a4b1b2b3c1");
  // Also with /case (the stable sort is kept).
  EXPECT_EQ(sorted(in, 1, true, 2, nullptr, false, false, true), "a1a2a3a4b1b2b3c1");
  // The equal pairs keep their input order: A came before a, and b before B.
  EXPECT_EQ(sorted("bAaB", 1, false, 0, nullptr, false, false, true), "AabB");
}

TEST_F(StringActions, SortErrors) {
  Root s, sk, cmp, other;
  str(s, "abc");
  // Answers the error code of one sort on the shared string. Each refused call must leave it
  // untouched, which is checked once towards the end.
  auto code = [&](Cell* skip, Cell* compare, bool all) {
    return test::error_code_of([&] { actions::sort(s, false, skip, compare, nullptr, all, false, false); });
  };
  // The size of a record has to divide the length. 2 leaves one of the three characters over, 0 is
  // no size at all, and 4 is longer than the string.
  EXPECT_EQ(code(integer(sk, 2), nullptr, false), err::script_invalid_refine_arg);
  EXPECT_EQ(code(integer(sk, 0), nullptr, false), err::script_invalid_refine_arg);
  EXPECT_EQ(code(integer(sk, 4), nullptr, false), err::script_invalid_refine_arg);
  // Comparing whole records or by an offset makes sense only with a record size, and the two
  // exclude each other.
  EXPECT_EQ(code(nullptr, nullptr, true), err::script_bad_refines);
  EXPECT_EQ(code(nullptr, integer(cmp, 1), false), err::script_bad_refines);
  EXPECT_EQ(code(integer(sk, 3), integer(cmp, 1), true), err::script_bad_refines);
  // With records of three characters the valid offsets are 1 to 3, so 4 and 0 fall just outside.
  EXPECT_EQ(code(integer(sk, 3), integer(cmp, 4), false), err::script_out_of_range);
  EXPECT_EQ(code(integer(sk, 3), integer(cmp, 0), false), err::script_out_of_range);
  EXPECT_EQ(code(nullptr, str(cmp, "x"), false), err::script_invalid_refine_arg);
  str(other, "abc");
  EXPECT_EQ(test::error_code_of([&] { actions::sort(s, false, nullptr, nullptr, other, false, false, false); }),
            err::script_invalid_refine_arg);
  // Checked before the function is ever called.
  Root fn;
  // Its body would raise a division error. Getting another code back shows that the arguments were
  // refused before the first comparison.
  test::run("func [a b] [divide 1 0]", fn);
  EXPECT_EQ(code(integer(sk, 2), fn, false), err::script_invalid_refine_arg);
  EXPECT_EQ(code(nullptr, fn, true), err::script_bad_refines);
  EXPECT_EQ(u8(s), "abc");
  str(s, "");
  // An empty string returns before the arguments are looked at, so even a record size of 5 raises
  // nothing. -1 is the helper's answer for no error.
  EXPECT_EQ(code(integer(sk, 5), nullptr, true), -1);  // nothing to sort
}

namespace {
// A function! made from its source.
Cell* fn_of(Root& r, const char* source) {
  // The result cell is the caller's Root, so the function stays held for as long as the test uses
  // it. The source is printed if it evaluates to something else.
  test::run(source, r);
  EXPECT_TRUE(r->is(T_FUNCTION)) << source;
  return r;
}
}  // namespace

TEST_F(StringActions, SortWithAFunction) {
  // The comparison functions differ in what they answer: one gives true or false, another -1, 0 or
  // 1. Both styles have to order the same way. The one for records answers none unless both
  // arguments arrive as strings of two characters, which would spoil the expected order.
  Root before, three_way, by_records, fails, breaks;
  fn_of(before, "func [a b] [lesser? a b]");
  fn_of(three_way, "func [a b] [either lesser? a b [-1] [either greater? a b [1] [0]]]");
  fn_of(by_records, "func [a b] [either all [equal? string! type? a equal? 2 length? b] [lesser? a b] [none]]");
  for (uint32_t u : {1u, 2u, 4u}) {
    EXPECT_EQ(sorted("dbca", u, false, 0, before), "abcd") << u;
    // Reverse turns the order round without any change to the function.
    EXPECT_EQ(sorted("dbca", u, false, 0, before, false, true), "dcba") << u;
    EXPECT_EQ(sorted("dbca", u, false, 0, three_way), "abcd") << u;  // as blocks do
    EXPECT_EQ(sorted("dbca", u, false, 0, before, false, false, false, 2), "bdca") << u;
    // Whole records arrive as strings; without /all, records are ordered by
    // their first characters, stably.
    EXPECT_EQ(sorted("b2a3a1", u, false, 2, by_records, true, false, true), "a1a3b2") << u;
    // Without /all the function sees only the first characters. a3 and a1 are then equal and keep
    // their order, where comparing whole records puts a1 first.
    EXPECT_EQ(sorted("b2a3a1", u, false, 2, before, false, false, true), "a3a1b2") << u;
  }

  // A function that grows or empties the series never makes the sort read
  // moved or freed memory.
  Root s, growing, clearing;
  fn_of(growing, "func [a b] [append victim \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\" lesser? a b]");
  fn_of(clearing, "func [a b] [clear victim lesser? a b]");
  str(s, "hgfedcba");
  // The global word refers to the same buffer as s, so the function edits the very string being
  // sorted.
  test::set_global("victim", s);
  // Each comparison appends thirty characters, which soon takes the buffer beyond its first size
  // while the sort is still running.
  actions::sort(s, false, nullptr, growing, nullptr, false, false, true);
  std::string t = u8(s);
  // Only the eight characters present at the start take part. What the function appended must
  // follow them untouched, hence nothing but z from offset 8 on.
  EXPECT_EQ(t.substr(0, 8), "abcdefgh");
  EXPECT_GT(t.size(), 8u);
  EXPECT_EQ(t.find_first_not_of('z', 8), std::string::npos);
  str(s, "hgfedcba");
  test::set_global("victim", s);
  // Here the string is empty from the first comparison on. The sort must not write its characters
  // back, so the result stays empty.
  actions::sort(s, false, nullptr, clearing, nullptr, false, false, false);
  EXPECT_EQ(u8(s), "");
  // Clears the global word, so it no longer refers to this test's string.
  Cell none{T_NONE, 0, 0, 0};
  test::set_global("victim", &none);

  // An error unwinds through the sort as raised, the string as it was; a
  // break leaves the stacks to its loop and the sort answers nothing.
  fn_of(fails, "func [a b] [divide 1 0]");
  str(s, "cba");
  EXPECT_EQ(test::error_code_of([&] { actions::sort(s, false, nullptr, fails, nullptr, false, false, false); }),
            err::math_zero_divide);
  EXPECT_EQ(u8(s), "cba");
  fn_of(breaks, "func [a b] [break]");
  Cell w{T_UNSET, 0, 0, 0};
  // A break needs a loop to arrive at. This frame is opened by hand and has to be the top one
  // again once the sort gives up.
  stack::Frame* loop = stack::open_loop_frame(&w);
  // The null result tells the caller that an exit is pending, so it must be checked before the
  // answer is used.
  EXPECT_EQ(actions::sort(s, false, nullptr, breaks, nullptr, false, false, true), nullptr);
  EXPECT_TRUE(exit_pending());
  EXPECT_EQ(stack::top_frame(), loop);
  EXPECT_EQ(u8(s), "cba");
  vyn::system.thrown = 0;
  stack::close_frame();
}

// ------------------------------------------------------------------ append, insert, change

namespace {

// Like its two siblings below, turns plain numbers into the optional cells of the action.
// INT32_MIN means absent, because zero, negative and very large counts are all legitimate test
// values.
Cell* append_(Cell* s, Cell* v, int part = INT32_MIN, bool only = false, int dup = INT32_MIN) {
  Root p, d;
  if (part != INT32_MIN) integer(p, part);
  if (dup != INT32_MIN) integer(d, dup);
  return actions::append(s, v, part != INT32_MIN ? p.get() : nullptr, only, dup != INT32_MIN ? d.get() : nullptr);
}
Cell* insert_(Cell* s, Cell* v, int part = INT32_MIN, bool only = false, int dup = INT32_MIN) {
  Root p, d;
  if (part != INT32_MIN) integer(p, part);
  if (dup != INT32_MIN) integer(d, dup);
  return actions::insert(s, v, part != INT32_MIN ? p.get() : nullptr, only, dup != INT32_MIN ? d.get() : nullptr);
}
Cell* change_(Cell* s, Cell* v, int part = INT32_MIN, bool only = false, int dup = INT32_MIN) {
  Root p, d;
  if (part != INT32_MIN) integer(p, part);
  if (dup != INT32_MIN) integer(d, dup);
  return actions::change(s, v, part != INT32_MIN ? p.get() : nullptr, only, dup != INT32_MIN ? d.get() : nullptr);
}

// Works on a copy of the cell, so looking at the full text does not move the caller's position.
std::string whole(Cell* s) {
  Root h(*s);
  h->set_head(0);
  return u8(h);
}

// Each word is finished in its own Root before the tail cell is taken. The pointer to that cell is
// then used at once, with no allocation in between. The capacity of 4 is only a start.
void block_of_words(Cell* blk, std::initializer_list<const char*> ws) {
  make_series_cell(blk, T_BLOCK, memory::make_cells(4));
  for (const char* w : ws) {
    Root item;
    a_word(item, w);
    *memory::alloc_tail_cell(blk->node()) = *item;
  }
}

}  // namespace

TEST_F(StringActions, AppendWidensAndLimits) {
  Root s, v, blk;
  str(s, "");
  // The é takes the string to 2 bytes a character, though E9h would fit in one.
  append_(s, make_char(v, 0xE9));
  EXPECT_EQ(unit(s), 2u);
  EXPECT_EQ(u8(s), "é");
  str(s, "ab");
  // The emoji alone decides the width: the whole string goes to 4 bytes, the plain letters
  // included.
  append_(s, str(v, "😀x"));
  EXPECT_EQ(unit(s), 4u);
  EXPECT_EQ(u8(s), "ab😀x");

  str(s, "");
  append_(s, str(v, "abcdef"), 3);
  EXPECT_EQ(u8(s), "abc");
  append_(s, str(v, "ab"), INT32_MIN, false, 3);
  EXPECT_EQ(u8(s), "abcababab");
  str(s, "");
  tag::load("tag", 3, v);
  // A tag contributes its brackets, and /part counts them too: two characters of <tag> are <t.
  append_(s, v, 2);
  EXPECT_EQ(u8(s), "<t");
  append_(s, v);
  EXPECT_EQ(u8(s), "<t<tag>");

  // A block: /part counts values, with /only characters.
  block_of_words(blk, {"abc", "de", "f"});
  str(s, "");
  // Two values give abc and de. With only set, as below, the same 2 counts characters of the
  // formed text, which leaves ab.
  append_(s, blk, 2);
  EXPECT_EQ(u8(s), "abcde");
  str(s, "");
  append_(s, blk, 2, true);
  EXPECT_EQ(u8(s), "ab");
  str(s, "");
  append_(s, blk, INT32_MIN, false, 2);
  EXPECT_EQ(u8(s), "abcdefabcdef");

  // The result is at the head, wherever the series was.
  str(s, "xyz");
  s->set_head(2);
  Cell* r = append_(s, make_char(v, '!'));
  EXPECT_EQ(r->head(), 0);
  EXPECT_EQ(u8(r), "xyz!");
  // Nothing appended: the position stays.
  s->set_head(2);
  // An empty value makes the append do nothing, and then even the move to the head is left out.
  EXPECT_EQ(append_(s, str(v, ""))->head(), 2);

  // A string appended to itself.
  str(s, "abc");
  s->set_head(1);
  Root self(*s.get());
  // The piece to copy, bc, is fixed before anything is written. Were it measured again for the
  // second copy, it would include the bc just added.
  append_(s, self, INT32_MIN, false, 2);
  EXPECT_EQ(whole(s), "abcbcbc");
}

TEST_F(StringActions, AppendIntoRoomCopiesFromTheTextsHead) {
  Root s, v;
  string::rs_make_at(s, 64);  // room enough: nothing grows on the way
  str(v, "xabc");
  // The copy has to start at the value's position, past the x, also on the path where the target
  // needs no growth.
  v->set_head(1);
  EXPECT_EQ(u8(append_(s, v)), "abc");
  // Source and target are one buffer. The append must stop after the three characters present at
  // the start, or it would chase its own tail.
  append_(s, s.get());
  EXPECT_EQ(u8(s), "abcabc");
  s->set_head(2);
  v->set_head(9);  // past its tail: nothing to add, the position stays
  EXPECT_EQ(append_(s, v)->head(), 2);
  str(v, "\xC3\xA9t\xC3\xA9", 2);  // a wider text widens the target first
  EXPECT_EQ(whole(append_(s, v)), "abcabc\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(unit(s), 2u);
  // By now both sides have 2 bytes a character, so the text is added without any widening.
  append_(s, v);
  EXPECT_EQ(whole(s), "abcabc\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9");
}

// Insert and change answer the position just after what they wrote, unlike append. They also read
// /part differently: for insert it limits the characters taken from the value, for change it is
// the number of characters replaced in the target.
TEST_F(StringActions, InsertAndChangePositions) {
  Root s, v;
  str(s, "abc");
  Cell* r = insert_(s, str(v, "xy"));
  EXPECT_EQ(whole(r), "xyabc");
  EXPECT_EQ(r->head(), 2);
  str(s, "abc");
  s->set_head(3);
  r = insert_(s, str(v, "xy"));
  EXPECT_EQ(whole(r), "abcxy");
  EXPECT_EQ(r->head(), 5);
  str(s, "abc");
  s->set_head(1);
  // One character of xy, three times over, goes in at offset 1. The answer is therefore at offset
  // 4.
  r = insert_(s, str(v, "xy"), 1, false, 3);
  EXPECT_EQ(whole(r), "axxxbc");
  EXPECT_EQ(r->head(), 4);

  str(s, "abcde");
  // Without /part a change overwrites as many characters as it writes: XY covers ab.
  r = change_(s, str(v, "XY"));
  EXPECT_EQ(whole(r), "XYcde");
  EXPECT_EQ(r->head(), 2);
  str(s, "abcde");
  // One character is replaced by two, so the string grows and b survives.
  r = change_(s, str(v, "XY"), 1);
  EXPECT_EQ(whole(r), "XYbcde");
  EXPECT_EQ(r->head(), 2);
  str(s, "abcde");
  s->set_head(3);
  // Only d and e are left to overwrite, and the Z extends the string past its old end.
  r = change_(s, str(v, "XYZ"));
  EXPECT_EQ(whole(r), "abcXYZ");
  EXPECT_EQ(r->head(), 6);
  str(s, "abc");
  s->set_head(3);
  r = change_(s, str(v, "de"));
  EXPECT_EQ(whole(r), "abcde");
  EXPECT_EQ(r->head(), 5);
  str(s, "abcde");
  s->set_head(1);
  r = change_(s, str(v, ""), 2);  // /part removes what the new text does not cover
  EXPECT_EQ(whole(r), "ade");
  EXPECT_EQ(r->head(), 1);
  str(s, "abcde");
  // The three copies make six characters against five in the string. The overwritten range is
  // measured on all copies together, not on one.
  r = change_(s, str(v, "ab"), INT32_MIN, false, 3);
  EXPECT_EQ(whole(r), "ababab");
  EXPECT_EQ(r->head(), 6);
}

TEST_F(StringActions, InsertAndChangeFormedValues) {
  Root s, v, blk;
  str(s, "abc");
  s->set_head(1);
  // A word is formed to text first. Two copies of xy are four characters, so the position goes
  // from 1 to 5.
  Cell* r = insert_(s, a_word(v, "xy"), INT32_MIN, false, 2);
  EXPECT_EQ(whole(r), "axyxybc");
  EXPECT_EQ(r->head(), 5);
  str(s, "abcdef");
  s->set_head(1);
  // bcd gives way to the two letters XY and the string shrinks, with ef closing up behind them.
  r = change_(s, a_word(v, "XY"), 3);
  EXPECT_EQ(whole(r), "aXYef");
  EXPECT_EQ(r->head(), 3);
  str(s, "abcdef");
  s->set_head(1);
  r = change_(s, a_word(v, "XYZW"));  // overwrites as many as it writes
  EXPECT_EQ(whole(r), "aXYZWf");
  block_of_words(blk, {"p", "q"});
  str(s, "ab");
  s->set_head(1);
  // A block goes in as its formed values in order, and the position counts characters, not values.
  r = insert_(s, blk);
  EXPECT_EQ(whole(r), "apqb");
  EXPECT_EQ(r->head(), 3);
}

TEST_F(StringActions, TagsAndWideningInTheMiddleOfAnEdit) {
  Root s, v;
  str(s, "ab", 2);
  s->set_head(1);
  tag::load("t", 1, v);
  insert_(s, v);
  EXPECT_EQ(whole(s), "a<t>b");
  EXPECT_EQ(unit(s), 2u);
  s->set_head(0);
  // The three characters of <t> replace the first three of a<t>b, which are a<t. The old closing
  // bracket stays behind the new one.
  change_(s, v);
  EXPECT_EQ(whole(s), "<t>>b");

  // A long 1-byte string widened by an insertion, a change and a formed
  // value, every character checked.
  std::string base;
  // Five thousand characters in a repeating alphabet. A character lost, doubled or shifted while
  // the buffer is widened and its tail moved would show up in the comparison.
  for (int i = 0; i < 5000; i++) base += static_cast<char>('a' + i % 26);
  str(s, base);
  s->set_head(2500);
  insert_(s, str(v, "Ω😀"));
  EXPECT_EQ(unit(s), 4u);
  EXPECT_EQ(whole(s), base.substr(0, 2500) + "Ω😀" + base.substr(2500));
  str(s, base);
  s->set_head(10);
  // One character goes and two come in, so the expected tail starts at 11, not 12. Ω needs only 2
  // bytes, unlike the emoji above.
  change_(s, str(v, "ΩΩ"), 1);
  EXPECT_EQ(unit(s), 2u);
  EXPECT_EQ(whole(s), base.substr(0, 10) + "ΩΩ" + base.substr(11));
  str(s, base);
  s->set_head(4000);
  // A formed value takes its own way in, and it must widen the target and repeat the text just as
  // a string value does.
  insert_(s, a_word(v, "δx"), INT32_MIN, false, 3);
  EXPECT_EQ(whole(s), base.substr(0, 4000) + "δxδxδx" + base.substr(4000));
}

TEST_F(StringActions, EditsWithTheSeriesItself) {
  Root s, v;
  str(s, "abcd");
  s->set_head(2);
  // A second cell on the same buffer at another position. The insertion point lies in the middle
  // of the source, so half of it is moved while room is made. The copy must still read abcd.
  Root all(*s.get());
  all->set_head(0);
  insert_(s, all);
  EXPECT_EQ(whole(s), "ababcdcd");
  str(s, "abcd");
  Root tail2(*s.get());
  tail2->set_head(2);
  // The source, cd at offset 2, lies inside the range being overwritten, which makes the second
  // copy land on the source itself.
  change_(s, tail2, INT32_MIN, false, 2);
  EXPECT_EQ(whole(s), "cdcd");
}

TEST_F(StringActions, OversizedEditsFailCleanly) {
  Root s, v;
  str(s, "abc");
  // Four characters times 40000000h are 2 to the power of 32, which wraps to 0 in 32 bits. The
  // size must be found too large before any copying, and the string is checked to be as it was.
  EXPECT_EQ(test::error_code_of([&] { append_(s, str(v, "abcd"), INT32_MIN, false, 0x40000000); }),
            err::internal_no_memory);
  EXPECT_EQ(whole(s), "abc");
  EXPECT_EQ(test::error_code_of([&] { append_(s, a_word(v, "abcd"), INT32_MIN, false, 0x40000000); }),
            err::internal_no_memory);
  EXPECT_EQ(whole(s), "abc");
  // Here the count itself still fits, but adding the three characters already present goes past
  // the 32-bit maximum.
  EXPECT_EQ(test::error_code_of([&] { insert_(s, make_char(v, 'x'), INT32_MIN, false, 0x7FFFFFFF); }),
            err::internal_no_memory);
  EXPECT_EQ(whole(s), "abc");
  // Negative and huge /part counts are bounded by the value.
  str(s, "");
  append_(s, str(v, "xyz"), 0x7FFFFFFF);
  EXPECT_EQ(u8(s), "xyz");
  // Both the position and the count lie beyond the string. The change then works at the tail, with
  // nothing to replace, and simply adds the q.
  s->set_head(99);
  change_(s, str(v, "q"), 0x7FFFFFFF);
  EXPECT_EQ(whole(s), "xyzq");
}

// Every edit reports twice, under one name before it and another after it. Append and insert pass
// the value and have -1 as the first part, while the others pass none. The change leaves s one
// character further on, which is why trim, sort and swap report index 1.
TEST_F(StringActions, OwnerHearsOfEachEdit) {
  Root s, o, v;
  str(s, "abc");
  own(s, o);
  append_(s, str(v, "de"));
  s->set_head(1);
  insert_(s, make_char(v, 'x'));
  s->set_head(0);
  change_(s, str(v, "Q"));
  string::trim(s, false, false, false, false, false, nullptr);
  actions::sort(s, false, nullptr, nullptr, nullptr, false, false, false);
  Root other;
  str(other, "z");
  // Only s has an owner, so the swap yields one pair of reports although both strings change.
  actions::swap(s, other);
  struct Want { const char* action; uint8_t type; int32_t index, part; } want[] = {
      {"append", T_STRING, 3, -1}, {"appended", T_STRING, 3, 1}, {"insert", T_CHAR, 1, -1},
      {"inserted", T_CHAR, 1, 1},  {"change", T_NONE, 0, 1},     {"changed", T_NONE, 0, 1},
      {"trim", T_NONE, 1, 0},      {"trimmed", T_NONE, 1, 0},    {"sort", T_NONE, 1, 0},
      {"sorted", T_NONE, 1, 0},    {"swap", T_NONE, 1, 1},       {"swaped", T_NONE, 1, 1},
  };
  // Stops the test if the counts differ, since the loop below indexes both lists in step.
  ASSERT_EQ(g_reports.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(g_reports[i].action, want[i].action) << i;
    EXPECT_EQ(g_reports[i].value_type, want[i].type) << i;
    EXPECT_EQ(g_reports[i].index, want[i].index) << i;
    EXPECT_EQ(g_reports[i].part, want[i].part) << i;
  }
  // Ends the ownership, so the string isn't tied to this test's object afterwards.
  ownership::unbind(s);
}

// ------------------------------------------------------------------ swap, take

TEST_F(StringActions, SwapExchangesFirstCharacters) {
  Root a, b, i;
  str(a, "abc");
  str(b, "Ωyz");
  // The strings differ in width: a has to be widened to take the Ω, while b takes the plain letter
  // into its wider buffer.
  actions::swap(a, b);
  EXPECT_EQ(u8(a), "Ωbc");
  EXPECT_EQ(u8(b), "ayz");
  str(b, "");
  // With no first character on one side there is nothing to exchange, and this is no error.
  actions::swap(a, b);
  EXPECT_EQ(u8(a), "Ωbc");
  EXPECT_EQ(test::error_code_of([&] { actions::swap(a, integer(i, 1)); }), err::script_invalid_arg);
}

TEST_F(StringActions, TakeAnswersACharacter) {
  Root s, p;
  str(s, "abΩ");
  // The final flag takes from the tail. Without a count the answer is a single character, here
  // with its full code 3A9h.
  Cell* r = actions::take(s, nullptr, false, true);
  ASSERT_TRUE(r->is(T_CHAR));
  EXPECT_EQ(r->i2(), 0x3A9);
  EXPECT_EQ(u8(s), "ab");
  r = actions::take(s, nullptr, false, false);
  EXPECT_EQ(r->i2(), 'a');
  // With a count the answer is a string even for one character, so the type depends on /part being
  // given and not on how much was taken.
  r = actions::take(s, integer(p, 1), false, false);
  ASSERT_TRUE(r->is(T_STRING));
  EXPECT_EQ(u8(r), "b");
  EXPECT_TRUE(actions::take(s, nullptr, false, false)->is(T_NONE));
}

// ------------------------------------------------------------------ trim

TEST_F(StringActions, TrimVariants) {
  enum Mode { PLAIN, HEAD, TAIL, LINES, ALL };
  // Plain mode works line by line: spaces go at both ends of each line, but the line feeds stay.
  // Head and tail touch one end only, and tail takes the line feed too. Lines joins everything
  // with single spaces, and all removes every white space.
  struct Case { const char* in; Mode mode; const char* out; } cases[] = {
      {"  abc\n  ", PLAIN, "abc\n"},
      {"  abc\n  ", HEAD, "abc\n  "},
      {"  abc\n  ", TAIL, "  abc"},
      {"  abc\n  ", LINES, "abc"},
      {"  a  \n   b c  \n\n  d  ", PLAIN, "a\nb c\n\nd"},
      {" a \t b\n c ", LINES, "a b c"},
      {"\t a b \n", ALL, "ab"},
      {"\xe3\x80\x80x\xc2\xa0", PLAIN, "x"},          // ideographic and no-break spaces
      {"", PLAIN, ""},
  };
  for (const Case& c : cases) {
    Root s;
    str(s, c.in);
    // Each flag is derived from the mode, so plain means that none is set. The third flag stays
    // false here.
    string::trim(s, c.mode == HEAD, c.mode == TAIL, false, c.mode == LINES, c.mode == ALL, nullptr);
    EXPECT_EQ(u8(s), c.out) << c.in << " mode " << c.mode;
  }
  // 00h is no white space.
  Root s;
  // The explicit length of 4 carries the 00h into the string. Only the outer spaces go, and the
  // 00h that then comes first stays.
  str(s, std::string(" \0a ", 4));
  string::trim(s, false, false, false, false, false, nullptr);
  EXPECT_EQ(u8(s), std::string("\0a", 2));
  // Only from the head.
  str(s, "  x  ");
  // One of the two leading spaces lies before the position and is kept.
  s->set_head(1);
  string::trim(s, false, false, false, false, false, nullptr);
  EXPECT_EQ(whole(s), " x");
}

TEST_F(StringActions, TrimWith) {
  Root s, w;
  str(s, "abcabc");
  // The characters given are removed wherever they occur, not just at the ends.
  string::trim(s, false, false, false, false, false, str(w, "b"));
  EXPECT_EQ(u8(s), "acac");
  string::trim(s, false, false, false, false, false, str(w, ""));
  EXPECT_EQ(u8(s), "acac");
  string::trim(s, false, false, false, false, false, make_char(w, 'c'));
  EXPECT_EQ(u8(s), "aa");
  str(s, "aΩbΩc😀d");
  // Each character of the list is removed on its own and their order has no meaning. Those that
  // don't occur, such as w, do no harm.
  string::trim(s, false, false, false, false, false, str(w, "😀Ωxyzw"));
  EXPECT_EQ(u8(s), "abcd");
  EXPECT_EQ(test::error_code_of([&] { string::trim(s, false, false, true, false, false, nullptr); }),
            err::internal_not_done);
  Root blk;
  block_of_words(blk, {"a"});
  EXPECT_EQ(test::error_code_of([&] { string::trim(s, false, false, false, false, false, blk); }),
            err::script_invalid_arg);
}

// ------------------------------------------------------------------ set operations

TEST_F(StringActions, SetOperations) {
  // These numbers are passed on as the operation code, so they have to agree with what
  // set_operation expects. The names after UNIQUE count up from 8.
  enum { UNIQUE = 8, UNION, INTERSECT, EXCLUDE, DIFFERENCE };
  // Results keep the spelling and order of first appearance: éΩ and ÉX have é in common as the
  // first string writes it. With a skip of 2 only the first character of a record is its key, so
  // b9 counts as the b2 already present and is left out.
  struct Case { int op; const char* a; const char* b; bool case_; int skip; const char* out; } cases[] = {
      {UNION, "abc", "bcd", false, 0, "abcd"},
      {INTERSECT, "abc", "bcd", false, 0, "bc"},
      {DIFFERENCE, "abc", "bcd", false, 0, "ad"},
      {EXCLUDE, "abc", "bcd", false, 0, "a"},
      {UNIQUE, "aabbc", "", false, 0, "abc"},
      {UNION, "aA", "A", true, 0, "aA"},
      {UNION, "aA", "A", false, 0, "a"},
      {INTERSECT, "éΩ", "ÉX", false, 0, "é"},
      {UNIQUE, "a1b2a3", "", false, 2, "a1b2"},
      {UNION, "a1b2", "b9c3", false, 2, "a1b2c3"},
      {EXCLUDE, "a1b2c3", "b1", false, 2, "a1c3"},
  };
  for (const Case& c : cases) {
    Root a, b, out, skip;
    str(a, c.a);
    str(b, c.b);
    if (c.skip) integer(skip, c.skip);
    string::set_operation(out, a, b, c.case_, c.skip ? skip.get() : nullptr, c.op);
    EXPECT_TRUE(out->is(T_STRING));
    EXPECT_EQ(u8(out), c.out) << c.op << " " << c.a << " " << c.b;
    // Both operands are read only, and the result is built in a cell of its own.
    EXPECT_EQ(u8(a), c.a);  // the arguments are not changed
  }
  Root a, b, out, skip;
  str(a, "abc");
  str(b, "x");
  a->set_type(T_FILE);
  // A file! combined with a string! gives a file!: the first operand decides the type.
  string::set_operation(out, a, b, false, nullptr, UNION);
  EXPECT_TRUE(out->is(T_FILE));
  EXPECT_EQ(test::error_code_of([&] { string::set_operation(out, a, b, false, integer(skip, 0), UNION); }),
            err::script_invalid_refine_arg);
}

// ------------------------------------------------------------------ the action table

TEST_F(StringActions, SlotsAndInheritance) {
  // The static_cast fixes the function's type and would fail to compile if its signature changed.
  // Only then is it turned into the table's generic pointer type.
  EXPECT_EQ(datatype::slot(T_STRING, A_FIND), reinterpret_cast<ActionSlot>(static_cast<FindFn>(string::find)));
  EXPECT_EQ(datatype::slot(T_STRING, A_PICK), datatype::slot(T_SERIES, A_PICK));
  EXPECT_EQ(datatype::slot(T_STRING, A_REMOVE), datatype::slot(T_SERIES, A_REMOVE));
  EXPECT_NE(datatype::slot(T_STRING, A_TAKE), datatype::slot(T_SERIES, A_TAKE));
  EXPECT_EQ(datatype::slot(T_STRING, A_PUT), nullptr);
  EXPECT_EQ(datatype::slot(T_STRING, A_ADD), nullptr);
}

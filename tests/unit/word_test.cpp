/*
 * Checks the word datatypes by calling their C++ functions directly: molding, comparing,
 * converting, and reading or setting values through global context slots. A word cell carries its
 * symbol in w2, its context in w1 and its slot there in w3, and most checks come down to which of
 * these a call keeps or changes. Action functions take their arguments from the stack frame and
 * leave the result in the first argument, so such tests open a frame, push, call and then read
 * stack::arguments. Global words outlive a test, which is why the spellings carry a wt- prefix.
 */
#include <cstring>
#include <gtest/gtest.h>

#include <string>

#include "runtime/context.h"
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

// Saves the stack pointers before each test and puts them back afterwards. A test may therefore
// leave cells pushed, or leave a frame by an error, without shifting the stack for the next one.
class WordTest : public ::testing::Test {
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
    vyn::system.thrown = 0;
    word::lexical_class_fn = nullptr;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

// A global word of the text, given the type.
Cell global_word(const char* text, uint8_t type = T_WORD) {
  // Making the word enters it in the global context, so two calls with the same text give the same
  // slot. The type is changed afterwards and leaves symbol and binding as they are.
  Root w;
  word::make_at(symbol::make(text), w);
  w->set_type(type);
  return w.cell;
}

std::string utf8_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Molds or forms the value into a fresh string with a budget of 1000 characters. The call answers
// what is left of the budget, which goes to the caller through the pointer if one is given.
std::string formed(Cell v, bool mold, int32_t* budget = nullptr) {
  Root value(v);
  Root buf;
  string::rs_make_at(buf, 16);
  int32_t left = mold ? actions::mold(value, buf, false, false, false, nullptr, 1000, 0)
                      : actions::form(value, buf, nullptr, 1000);
  if (budget) *budget = left;
  return utf8_of(buf);
}

}  // namespace

TEST_F(WordTest, MoldAndFormOfTheFiveTypes) {
  struct Case { uint8_t type; const char* mold; } cases[] = {
      {T_WORD, "wt-foo"}, {T_SET_WORD, "wt-foo:"}, {T_LIT_WORD, "'wt-foo"},
      {T_GET_WORD, ":wt-foo"}, {T_REFINEMENT, "/wt-foo"},
  };
  for (const auto& c : cases) {
    Cell w = global_word("wt-foo", c.type);
    int32_t budget = 0;
    EXPECT_EQ(formed(w, true, &budget), c.mold) << int(c.type);
    // Molding spends budget on the type's marks too: "'wt-foo" is 7 characters and leaves 993.
    // Forming drops the marks, so each type costs the 6 characters of the bare name.
    EXPECT_EQ(budget, 1000 - static_cast<int32_t>(std::string(c.mold).size()));
    EXPECT_EQ(formed(w, false, &budget), "wt-foo") << int(c.type);
    EXPECT_EQ(budget, 1000 - 6);
  }
  // The word's own spelling, non-ASCII text counted in characters.
  global_word("wt-caf\xC3\xA9");
  // This spelling comes second, after the lower-case one, and still forms as written. It is 8
  // bytes of UTF-8 but 7 characters, so 993 of the budget remain.
  Cell variant = global_word("WT-Caf\xC3\xA9");
  int32_t budget = 0;
  EXPECT_EQ(formed(variant, false, &budget), "WT-Caf\xC3\xA9");
  EXPECT_EQ(budget, 1000 - 7);
}

TEST_F(WordTest, CompareByCanonicalSymbolSpellingTypeAndBinding) {
  Cell foo = global_word("wt-cmp");
  Cell FOO = global_word("WT-CMP");
  Cell lit = global_word("wt-cmp", T_LIT_WORD);
  Cell set = global_word("wt-cmp", T_SET_WORD);
  // The issue holds the very same symbol as foo, so the type alone makes the two incomparable.
  Cell issue{T_ISSUE, 0, foo.w2, 0};
  // Same type and symbol as foo, but with no context and slot -1, so a difference under C_SAME can
  // come from the binding alone.
  Cell unbound{T_WORD, 0, foo.w2, static_cast<uint32_t>(-1)};
  Cell other = global_word("wt-other");
  Cell number;
  make_integer(&number, 1);
  // For the equality ops, 0 means a match and 1 a mismatch. Orderings give the sign of the text
  // comparison, as "wt-other" sorts after "wt-cmp". -2 says that the types cannot be compared at
  // all.
  struct Case { Cell a, b; int32_t op, want; const char* what; } cases[] = {
      {foo, FOO, C_EQUAL, 0, "case variants are equal"},
      {foo, FOO, C_STRICT_EQUAL, 1, "but not strictly"},
      {foo, lit, C_EQUAL, 0, "any word type is equal"},
      {foo, lit, C_WORD_CASE, 0, "word and lit-word match for op 10"},
      {lit, foo, C_WORD_CASE, 0, "either way round"},
      {foo, lit, C_STRICT_EQUAL, 1, "types differ"},
      {foo, set, C_WORD_CASE, 1, "set-word is no lit-word"},
      {FOO, lit, C_WORD_CASE, 1, "op 10 wants the spelling"},
      {FOO, lit, C_WORD, 0, "op 11 takes the canonical symbol"},
      {foo, foo, C_SAME, 0, "same"},
      {foo, unbound, C_SAME, 1, "other binding"},
      {foo, other, C_FIND, 1, "different words"},
      {foo, issue, C_EQUAL, -2, "an issue is not comparable"},
      {foo, number, C_EQUAL, -2, "nor an integer"},
      {other, foo, C_GREATER, 1, "orderings compare the texts"},
      {foo, other, C_LESSER, -1, "c < o"},
  };
  for (auto& c : cases) {
    Root a(c.a), b(c.b);
    EXPECT_EQ(word::compare(a, b, c.op), c.want) << c.what;
  }
  Root a(foo), i(issue);
  // The dispatcher turns the -2 of an incomparable pair into a plain false, so a caller asking for
  // equality never sees the code.
  EXPECT_FALSE(actions::compare(a, i, C_EQUAL));
}

TEST_F(WordTest, IndexOfAGlobalWordIsItsSlotPlusOne) {
  Root w(global_word("wt-index"));
  stack::open_native_frame(w);
  // The pushed word becomes the frame's first argument, and index_q writes its answer over it.
  stack::push(w);
  word::index_q();
  ASSERT_EQ(stack::arguments->type(), T_INTEGER);
  EXPECT_EQ(stack::arguments->i2(), static_cast<int32_t>(w->w3) + 1);
  // A slot of -1 means the word has no place in its context. Adding one would give 0, which is no
  // index, so the answer is none.
  Cell unresolved{T_WORD, context::global, w->w2, static_cast<uint32_t>(-1)};
  *stack::arguments = unresolved;
  word::index_q();
  EXPECT_EQ(stack::arguments->type(), T_NONE);
  stack::close_frame();
  // The table decides what each word type shares: refinements have no index action, get-words use
  // the one of word!, set-words mold with their own function, and lit-words form as words do.
  EXPECT_EQ(datatype::slot(T_REFINEMENT, A_INDEX_Q), nullptr);
  EXPECT_EQ(datatype::slot(T_GET_WORD, A_INDEX_Q), reinterpret_cast<ActionSlot>(word::index_q));
  EXPECT_EQ(datatype::slot(T_SET_WORD, A_MOLD), reinterpret_cast<ActionSlot>(set_word::mold));
  EXPECT_EQ(datatype::slot(T_LIT_WORD, A_FORM), reinterpret_cast<ActionSlot>(word::form));
}

TEST_F(WordTest, MakeAndToConvertWordsDatatypesAndLogic) {
  Root result, spec;
  *spec = global_word("wt-conv", T_LIT_WORD);
  // Converting between word types changes the type and keeps symbol and slot, so the new word
  // still refers to the same variable.
  word::make(result, spec, T_WORD);
  EXPECT_EQ(result->type(), T_WORD);
  EXPECT_EQ(result->w2, spec->w2);
  EXPECT_EQ(result->w3, spec->w3);

  // A datatype converts through its name, exclamation mark included, and the resulting word is
  // bound in the global context.
  make_datatype(spec, T_STRING);
  word::make(result, spec, T_SET_WORD);
  EXPECT_EQ(result->type(), T_SET_WORD);
  EXPECT_EQ(symbol::text(result->w2), "string!");
  EXPECT_EQ(result->w1, context::global);

  make_logic(spec, true);
  word::make(result, spec, T_WORD);
  EXPECT_EQ(result->w2, sym::true_);
  make_logic(spec, false);
  word::make(result, spec, T_WORD);
  EXPECT_EQ(symbol::text(result->w2), "false");

  // A value with no conversion to a word gives the bad-argument error, unlike text that fails to
  // load as a word, which reports invalid characters.
  make_integer(spec, 3);
  EXPECT_EQ(test::error_code_of([&] { word::make(result, spec, T_WORD); }), err::script_bad_to_arg);
}

TEST_F(WordTest, TextConvertsWhenItLoadsAsOneWord) {
  Root result, spec;
  struct Case {
    const char* text;
    int32_t type;
    const char* spelling;
  };
  // The requested type decides the result, whatever marks the text has: "'wt-lit" becomes a
  // set-word spelled "wt-lit". Spaces around the word are ignored, and its letter case is kept.
  for (const Case& c : {Case{"wt-text", T_WORD, "wt-text"}, Case{"wt-set:", T_WORD, "wt-set"},
                        Case{"'wt-lit", T_SET_WORD, "wt-lit"}, Case{"  Wt-Spaced ", T_GET_WORD, "Wt-Spaced"},
                        Case{"/wt-text-ref", T_LIT_WORD, "wt-text-ref"}}) {
    string::load(c.text, static_cast<int32_t>(std::strlen(c.text)), spec);
    word::make(result, spec, c.type);
    EXPECT_EQ(result->type(), c.type) << c.text;
    EXPECT_EQ(symbol::text(result->w2), c.spelling) << c.text;
  }

  // From the string's head only.
  string::load("1 2 wt-tail", 11, spec);
  // Head 4 skips "1 2 " and leaves "wt-tail". Loaded from the start, the text would give three
  // values and be refused.
  spec->set_head(4);
  word::make(result, spec, T_WORD);
  EXPECT_EQ(symbol::text(result->w2), "wt-tail");

  make_char(spec, 'q');
  word::make(result, spec, T_WORD);
  EXPECT_EQ(result->type(), T_WORD);
  EXPECT_EQ(symbol::text(result->w2), "q");
  make_char(spec, 0x3B1);  // a wide character makes a wide string first
  word::make(result, spec, T_WORD);
  EXPECT_EQ(symbol::text(result->w2), "\xCE\xB1");

  // The text must load as exactly one word. These give two words, nothing at all, or a single
  // value of another type: an integer, a string, a block and a path.
  for (const char* bad : {"a b", "", "   ", "12", "\"wt\"", "[wt]", "wt/path"}) {
    string::load(bad, static_cast<int32_t>(std::strlen(bad)), spec);
    EXPECT_EQ(test::error_code_of([&] { word::make(result, spec, T_WORD); }), err::script_invalid_chars) << bad;
  }
  // A character follows the same rule as a one-character string: '1' loads as an integer and a
  // space as nothing.
  for (int32_t cp : {'1', ' '}) {
    make_char(spec, cp);
    EXPECT_EQ(test::error_code_of([&] { word::make(result, spec, T_WORD); }), err::script_invalid_chars) << cp;
  }
}

TEST_F(WordTest, RefinementToWordNeedsAWordText) {
  Root result, spec(Cell{T_REFINEMENT, 0, symbol::make("wt-ref"), static_cast<uint32_t>(-1)});
  auto saved = word::lexical_class_fn;  // the lexer's, put back at the end
  word::lexical_class_fn = nullptr;
  // The conversion has to ask the lexer's hook what the refinement's text would load as. With no
  // hook installed it raises an error instead of assuming a word.
  EXPECT_EQ(test::error_code_of([&] { word::make(result, spec, T_WORD); }), err::internal_not_done);

  // Stands in for the lexer and calls every text a word, so the checks that follow depend on the
  // binding alone.
  word::lexical_class_fn = [](const Cell*) -> uint8_t { return T_WORD; };
  word::make(result, spec, T_WORD);  // no global word yet: stays unbound
  EXPECT_EQ(result->type(), T_WORD);
  EXPECT_EQ(result->w1, 0u);
  // Puts a word into the global context under another letter case. The refinement now finds that
  // slot through the shared canonical symbol, and still keeps its own spelling in w2.
  Cell bound = global_word("WT-REF");
  word::make(result, spec, T_WORD);
  EXPECT_EQ(result->w1, context::global);
  EXPECT_EQ(result->w2, spec->w2);  // its own spelling
  EXPECT_EQ(result->w3, bound.w3);

  // When the hook reports that the text would load as an integer, the conversion is refused,
  // although a matching global word now exists.
  word::lexical_class_fn = [](const Cell*) -> uint8_t { return T_INTEGER; };
  EXPECT_EQ(test::error_code_of([&] { word::make(result, spec, T_WORD); }), err::script_bad_to_arg);
  word::lexical_class_fn = saved;
}

TEST_F(WordTest, SettingAndReadingThroughTheFrameAndIndexes) {
  Root w(global_word("wt-frame"));
  Root v;
  make_integer(v, 5);

  EXPECT_EQ(test::error_code_of([&] {
              stack::open_native_frame(w);
              stack::push(w);
              // Set_checked expects the word as first argument and the value as second. An unset
              // value is refused with an error.
              make_unset(stack::push_cell());
              word::set_checked();
            }),
            err::script_need_value);

  stack::open_native_frame(w);
  stack::push(w);
  stack::push(v);
  word::set_checked();
  // The value has replaced the word as first argument, and the second cell is popped, so the frame
  // holds just the result.
  EXPECT_EQ(stack::arguments->i2(), 5);
  EXPECT_EQ(stack::top, stack::arguments + 1);
  stack::close_frame();
  EXPECT_EQ(context::get(w)->i2(), 5);

  stack::open_native_frame(w);
  // Pushed first into the new frame, the lit-word is its first argument. The get that follows
  // reads the cell there and puts the variable's value in its place.
  Cell* lit = lit_word::push(w);
  EXPECT_EQ(lit->type(), T_LIT_WORD);
  lit_word::get();
  EXPECT_EQ(stack::arguments->i2(), 5);
  stack::close_frame();

  // Indexed access as compiled code does it.
  Node g = context::global;
  // The slot number stored in the word is also the index these calls take, so the word and the
  // index reach the same variable.
  int32_t i = static_cast<int32_t>(w->w3);
  EXPECT_EQ(word::get_indexed(g, i)->w2, w->w2);
  EXPECT_EQ(set_word::push_indexed(g, i)->type(), T_SET_WORD);
  EXPECT_EQ(word::push_value_at(g, i)->i2(), 5);
  // The new value has to be on top of the stack before the call. Replacing leaves it there and
  // pushes the old one above it, so 5 ends up over 6 while the slot holds 6.
  make_integer(stack::push_cell(), 6);
  word::replace_value_at(g, i);
  EXPECT_EQ(stack::last_cell()->i2(), 5);        // the old value on top
  EXPECT_EQ((stack::last_cell() - 1)->i2(), 6);  // the new one below
  EXPECT_EQ(word::get_in(g, i)->i2(), 6);
  make_integer(stack::push_cell(), 7);
  // Takes its value from the top of the stack as well. The word and get-word readers must then
  // both see the 7, since they share the slot.
  word::set_value_at(g, i);
  EXPECT_EQ(word::get(w)->i2(), 7);
  EXPECT_EQ(get_word::get(w)->i2(), 7);
}

TEST_F(WordTest, MakingWordsFromTextAndSymbols) {
  Root block;
  // The block has room for one cell and receives two, so the second load makes it grow. That can
  // move the cells, which is why the first pointer is checked before it and the array is fetched
  // again afterwards.
  make_series_cell(block, T_BLOCK, memory::make_cells(1));
  Cell* a = word::load_in("wt-made", block->node());
  EXPECT_EQ(a->type(), T_WORD);
  Cell* b = refinement::load_in("wt-made", block->node());
  EXPECT_EQ(b->type(), T_REFINEMENT);
  Cell* cells = memory::cells(block->node());
  EXPECT_EQ(memory::buffer(block->node())->length(), 2u);
  // The word and the refinement have the same text and share one slot, although their types
  // differ.
  EXPECT_EQ(cells[0].w3, cells[1].w3);
  EXPECT_EQ(cells[0].w1, context::global);
  uint32_t slot = cells[0].w3;

  Cell* pushed = word::push_symbol(symbol::make("WT-MADE"));
  // The other letter case leads to the existing slot, while the cell keeps the symbol of its own
  // spelling.
  EXPECT_EQ(pushed->w3, slot);
  EXPECT_EQ(pushed->w2, symbol::make("WT-MADE"));

  Root typed;
  set_word::load("wt-made", typed);
  EXPECT_EQ(typed->type(), T_SET_WORD);
  EXPECT_EQ(typed->w3, slot);

  Cell* text = word::push_text(pushed);
  EXPECT_EQ(text->type(), T_STRING);
  EXPECT_EQ(text->node(), symbol::get(pushed->w2)->w2);  // shared, not copied
  EXPECT_EQ(utf8_of(text), "WT-MADE");
  EXPECT_EQ(word::get_symbol(pushed)->type(), T_SYMBOL);
}

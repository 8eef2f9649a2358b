/*
 * Exercises contexts, the tables that pair words with values, through direct calls to the runtime.
 * A context cell is followed by its owner cell; its w2 leads either to a values block or, for a
 * function, to the arguments on the stack. A word cell carries its context in w1, its symbol in w2
 * and its index in w3, so a bound word reads its value without a search. The fixture saves and
 * restores stack pointers and the change hook, which the tests share as global state. Cells and
 * nodes that must outlive an allocation are held in Root or NodeRoot.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// Restores the argument stack after each test.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    saved_hook_ = context::change_hook;
  }
  // Rewinds the stack by pointer instead of popping, so a test that stops early at a failed
  // ASSERT, or that pushed cells and left them there, hands the next test the same stack.
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
    context::change_hook = saved_hook_;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
  decltype(context::change_hook) saved_hook_;
};

// A word! cell of the text, unbound.
Cell word_of(const char* text, uint8_t type = T_WORD) {
  // Context 0 and index -1 mark the word as unbound; bind_word or bind fills in both.
  return Cell{type, 0, symbol::make(text), static_cast<uint32_t>(-1)};
}

// An object context with the given fields, its owner cell an object! with
// `events` as its events record node.
Node object_with(std::initializer_list<const char*> fields, uint32_t events = 0) {
  // The context stays in a NodeRoot because making symbols and adding words allocates.
  NodeRoot ctx(context::create(static_cast<uint32_t>(fields.size()), false, false, nullptr, CTX_OBJECT));
  for (const char* f : fields) {
    Root w(word_of(f));
    context::add_word(ctx, w);
  }
  // create leaves the cell after the context cell unset, so the owner has to be written here;
  // reading self and calling the change hook both use it.
  Cell* owner = context::cell_of(ctx) + 1;
  *owner = Cell{T_OBJECT, ctx, 0, events};
  return ctx;
}

// The returned pointer leads into the block's own buffer. Use it at once, since a later append may
// grow the block into a new buffer.
Cell* append_cell(Node block, const Cell& c) {
  Cell* t = memory::alloc_tail_cell(block);
  *t = c;
  return t;
}

}  // namespace

TEST_F(ContextTest, CreateLaysOutTheContextCell) {
  // The second argument asks for values on the stack and the third for the self flag: here only
  // CTX_SELF is set, and in fn below only CTX_ON_STACK.
  NodeRoot bare(context::create(0, false, true, nullptr, CTX_OBJECT));
  Cell* c = context::cell_of(bare);
  EXPECT_EQ(c->type(), T_CONTEXT);
  EXPECT_EQ(context::kind_of(bare), CTX_OBJECT);
  EXPECT_TRUE(c->header & CTX_SELF);
  EXPECT_FALSE(c->header & CTX_ON_STACK);
  SeriesBuffer* values = memory::buffer(c->w2);
  EXPECT_GE(values->capacity(), 1u);  // 0 slots still get room for one
  EXPECT_EQ(values->length(), 0u);
  EXPECT_EQ((context::cell_of(bare) + 1)->type(), T_UNSET);
  EXPECT_EQ(context::word_count(bare), 0u);

  NodeRoot fn(context::create(3, true, false, nullptr, CTX_FUNCTION));
  c = context::cell_of(fn);
  EXPECT_TRUE(c->header & CTX_ON_STACK);
  // A stack context has no values block, and w2 stays 0 until a call is running.
  EXPECT_EQ(c->w2, 0u);
  EXPECT_EQ(context::kind_of(fn), CTX_FUNCTION);

  c = context::cell_of(context::global);
  EXPECT_EQ(context::kind_of(context::global), CTX_GLOBAL);
  // The global context keeps one value slot for each word, so the two lengths must agree.
  EXPECT_EQ(memory::buffer(c->w2)->length(), context::word_count(context::global));
}

TEST_F(ContextTest, AddFindSetAndGetWords) {
  NodeRoot ctx(object_with({"ctxt-a", "ctxt-b"}));
  EXPECT_EQ(context::word_count(ctx), 2u);
  // The last argument chooses whether case is ignored. With false, CTXT-B is a different symbol
  // from ctxt-b and gives -1; with true it finds index 1.
  EXPECT_EQ(context::find_word(ctx, symbol::make("ctxt-b"), false), 1);
  EXPECT_EQ(context::find_word(ctx, symbol::make("CTXT-B"), false), -1);
  EXPECT_EQ(context::find_word(ctx, symbol::make("CTXT-B"), true), 1);
  EXPECT_EQ(context::find_word(ctx, symbol::make("ctxt-zz"), true), -1);

  Cell* key = context::word_cell_at(ctx, 1);
  EXPECT_EQ(key->type(), T_WORD);
  // A key cell is itself a bound word: it names its own context and its own position.
  EXPECT_EQ(key->w1, ctx.node);
  EXPECT_EQ(key->w3, 1u);

  // add answers an existing index, or -1 and the new one.
  int32_t index = -7;
  EXPECT_EQ(context::add(ctx, symbol::make("ctxt-a"), true, &index), 0);
  EXPECT_EQ(context::add(ctx, symbol::make("ctxt-c"), true, &index), -1);
  EXPECT_EQ(index, 2);
  Root c(word_of("ctxt-c"));
  EXPECT_EQ(context::add_word(ctx, c), 2);  // found now; add made no slot for it
  // Three words now stand against two values. add extends only the word table, so without the
  // append below ctxt-d, at index 3, would have no slot matching its index.
  EXPECT_EQ(memory::buffer(context::cell_of(ctx)->w2)->length(), 2u);
  memory::alloc_tail_cell(context::cell_of(ctx)->w2);  // the caller's part

  Root d(word_of("ctxt-d"));
  Root one, two;
  make_integer(one, 1);
  make_integer(two, 2);
  // The first call stores 1 and answers true. The second finds the word and answers false, and it
  // takes set_or_add to replace the value with 2.
  EXPECT_TRUE(context::add_if_absent(ctx, d, one));
  EXPECT_FALSE(context::add_if_absent(ctx, d, two));
  context::set_or_add(ctx, d, two);
  Root a(word_of("CTXT-A"));
  context::set_or_add(ctx, a, one);  // case-insensitive: the field a

  Root rd(word_of("ctxt-d"));
  // The words stand as a 0, b 1, c 2, d 3. Binding stores that index in the word, which is what
  // get then follows.
  EXPECT_EQ(context::bind_word(ctx, rd), 3);
  EXPECT_EQ(context::get(rd)->i2(), 2);
  Root ra(word_of("ctxt-a"));
  context::bind_word(ctx, ra);
  EXPECT_EQ(context::get(ra)->i2(), 1);
  EXPECT_EQ(context::value_slot(symbol::make("ctxt-d"), ctx)->i2(), 2);
  EXPECT_EQ(context::value_slot(symbol::make("ctxt-none"), ctx), nullptr);

  // set on an unresolved word looks up its exact symbol, adding it when absent.
  Root fresh(Cell{T_WORD, ctx, symbol::make("ctxt-e"), static_cast<uint32_t>(-1)});
  // The word names its context but has index -1. Four words exist, so the new one gets index 4,
  // written back into the cell, and both tables grow to 5.
  context::set(fresh, two);
  EXPECT_EQ(fresh->w3, 4u);
  EXPECT_EQ(context::word_count(ctx), 5u);
  EXPECT_EQ(memory::buffer(context::cell_of(ctx)->w2)->length(), 5u);
  context::set_integer(fresh, 42);
  EXPECT_EQ(context::get(fresh)->i2(), 42);
}

TEST_F(ContextTest, WritingAnObjectFieldMarksItsWordChanged) {
  struct Call { Cell owner, word, old_value, new_value; };
  // Static, because a lambda without captures can't reach a local vector. It outlives the test
  // body, hence the clear.
  static std::vector<Call> calls;
  calls.clear();
  // Copies the cells and not their addresses, so that the checks see them as they were during the
  // call, before a later set changes the slot.
  context::change_hook = [](Cell* owner, Cell* word, Cell* o, Cell* n) {
    calls.push_back({*owner, *word, *o, *n});
  };
  Root one, two;
  make_integer(one, 1);
  make_integer(two, 2);

  // No events record: no handler call, the mark all the same.
  NodeRoot plain(object_with({"ctxt-f"}));
  Root f(Cell{T_WORD, plain, symbol::make("ctxt-f"), 0});
  context::set(f, one);
  EXPECT_TRUE(context::word_cell_at(plain, 0)->header & HDR_CHANGED);
  EXPECT_TRUE(calls.empty());

  // The owner's events field is nonzero here, which is what makes a write reach the hook; the
  // plain object above has 0.
  NodeRoot evented(object_with({"ctxt-f", "ctxt-g"}, /*events=*/root_block::node));
  Root g(Cell{T_WORD, evented, symbol::make("ctxt-g"), 1});
  Cell* top = stack::top;
  context::set(g, one);
  context::set(g, two);
  // Whatever the hook call needs on the stack must be gone when set returns.
  EXPECT_EQ(stack::top, top);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].owner.type(), T_OBJECT);
  EXPECT_EQ(calls[1].word.w2, g->w2);
  // The second write replaces 1 with 2, so the hook gets both the previous and the new value.
  EXPECT_EQ(calls[1].old_value.i2(), 1);
  EXPECT_EQ(calls[1].new_value.i2(), 2);
  // The mark belongs to the single word written: index 1 has it, its neighbour at index 0 doesn't.
  EXPECT_FALSE(context::word_cell_at(evented, 0)->header & HDR_CHANGED);
  EXPECT_TRUE(context::word_cell_at(evented, 1)->header & HDR_CHANGED);

  // The value still changes, from 2 back to 1, but the count of calls stays at 2.
  context::set_in(g, one, evented, false);  // events off
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(context::get(g)->i2(), 1);
}

TEST_F(ContextTest, CaseVariantsOfAGlobalWordShareOneSlot) {
  Root print, Print;
  word::make_at(symbol::make("ctxt-print"), print);
  word::load("Ctxt-Print", Print);
  EXPECT_EQ(Print->w2, symbol::make("Ctxt-Print"));  // keeps its spelling
  // The two words differ in symbol and agree in index. That shared index is why a write through
  // either spelling is read through the other.
  EXPECT_EQ(Print->w3, print->w3);
  Root v;
  make_integer(v, 7);
  context::set(print, v);
  EXPECT_EQ(context::get(Print)->i2(), 7);
  make_integer(v, 8);
  context::set(Print, v);
  EXPECT_EQ(context::get(print)->i2(), 8);
  EXPECT_EQ(context::global_slot(symbol::make("CTXT-PRINT"))->i2(), 8);

  // Exact-spelling entries too, whichever spelling reaches the context first.
  symbol::make("ctxt-late");  // canonical spelling interned, no word yet
  Root late_variant, late;
  context::add_global_word(symbol::make("CTXT-LATE"), late_variant);
  context::add_global_word(symbol::make("ctxt-late"), late);
  EXPECT_EQ(late->w2, symbol::make("ctxt-late"));
  EXPECT_EQ(late->w3, late_variant->w3);
  // v still holds 8 from the writes above, and the exact-spelling write must show through the
  // variant's slot.
  context::set_global(symbol::make("ctxt-late"), v);
  EXPECT_EQ(context::get(late_variant)->i2(), 8);

  Root found;
  // With 0 for a context the lookup falls to the global one. The result keeps the spelling that
  // was asked for and takes the shared index.
  context::get_or_global(0, symbol::make("CTXT-LATE"), found);
  EXPECT_EQ(found->w2, symbol::make("CTXT-LATE"));
  EXPECT_EQ(found->w3, late->w3);
}

// Global words are read through a buffer kept beside the node table: it
// must follow the values block as it grows (to a new buffer) and as
// collections move it.
TEST_F(ContextTest, GlobalReadsFollowTheValuesBlockThroughGrowthAndCollections) {
  Root first;
  word::make_at(symbol::make("ctxt-hot-first"), first);
  Root v;
  make_integer(v, 41);
  context::set(first, v);
  // Kept only for comparing addresses; once the block has moved, this pointer must not be read
  // through.
  const SeriesBuffer* was = memory::buffer(context::global_values);
  int moves = 0;
  char name[32];
  int i = 0;
  // Runs until the buffer has changed twice. The bound of 60000 ends the loop if it doesn't, and
  // the check on moves then fails.
  for (; i < 60000 && moves < 2; i++) {
    std::snprintf(name, sizeof name, "ctxt-hot-%d", i);
    Root w;
    word::make_at(symbol::make(name), w);
    make_integer(v, i);
    ASSERT_TRUE(context::set_in_place(w, v)) << name;
    if (i % 5000 == 0) collector::collect();
    // Checked on each pass, straight after a possible growth or collection, since a stale
    // hot_buffer would send global reads to the old block.
    ASSERT_EQ(memory::hot_buffer, memory::buffer(context::global_values)) << name;
    if (memory::buffer(context::global_values) != was) {
      was = memory::buffer(context::global_values);
      moves++;
    }
  }
  EXPECT_EQ(moves, 2);
  collector::collect();
  EXPECT_EQ(memory::hot_buffer, memory::buffer(context::global_values));
  EXPECT_EQ(context::value_slot(first)->i2(), 41);
  // i was stepped once more after the last pass, so the last word made is numbered i - 1 and holds
  // that same number.
  std::snprintf(name, sizeof name, "ctxt-hot-%d", i - 1);
  Root last;
  word::make_at(symbol::make(name), last);
  EXPECT_EQ(context::value_slot(last), context::global_slot(symbol::make(name)));
  EXPECT_EQ(context::value_slot(last)->i2(), i - 1);
}

TEST_F(ContextTest, ReadingAnUnsetWordLeavesItsCopyOnTheStack) {
  Root w;
  word::make_at(symbol::make("ctxt-never-set"), w);
  // error_code_of opens its try frame at the top; one filler cell puts the
  // copy above the try base, where the caught error lands.
  Cell* at = stack::top + 1;
  // Seeds the cell with an integer, so an unset found there afterwards can only have been written
  // by the failed read.
  make_integer(at, 99);
  EXPECT_EQ(test::error_code_of([&] {
              make_none(stack::push_cell());
              word::get(w);
            }),
            err::script_no_value);
  EXPECT_EQ(at->type(), T_UNSET);

  // Both words have index -1 in the global context. Only the symbol self turns that into the owner
  // cell; the other raises no-value.
  Root self_word(Cell{T_WORD, context::global, sym::self, static_cast<uint32_t>(-1)});
  Root other(Cell{T_WORD, context::global, symbol::make("ctxt-unresolved"), static_cast<uint32_t>(-1)});
  EXPECT_EQ(test::error_code_of([&] { context::get(other); }), err::script_no_value);
  EXPECT_EQ(context::get(self_word), context::cell_of(context::global) + 1);  // the owner cell
}

TEST_F(ContextTest, FunctionContextValuesLiveOnTheStackOnlyDuringTheCall) {
  Root arg_block;
  make_series_cell(arg_block, T_BLOCK, memory::make_cells(4));
  for (auto [text, type] : {std::pair{"ctxt-x", T_WORD}, {"ctxt-set", T_SET_WORD}, {"ctxt-y", T_REFINEMENT}})
    append_cell(arg_block->node(), word_of(text, type));
  make_integer(append_cell(arg_block->node(), Cell{}), 5);
  // Of the four items only x and /y become words, at indexes 0 and 1.
  NodeRoot fn(context::from_arguments(arg_block, true, false, CTX_FUNCTION));
  EXPECT_EQ(context::word_count(fn), 2u);  // set-words and other values skipped
  EXPECT_EQ(context::find_word(fn, symbol::make("ctxt-y"), true), 1);

  Root x(word_of("ctxt-x"));
  ASSERT_EQ(context::bind_word(fn, x), 0);
  Root v;
  make_integer(v, 3);
  // With w2 at 0 there is no call to read from. Reading reports not-in-context, while writing and
  // push_value_at report not-defined.
  EXPECT_EQ(test::error_code_of([&] { context::get(x); }), err::script_not_in_context);
  EXPECT_EQ(test::error_code_of([&] { context::set(x, v); }), err::script_not_defined);
  EXPECT_EQ(test::error_code_of([&] { word::push_value_at(fn, 1); }), err::script_not_defined);

  // While running, w2 is the stack index of the first argument + 1.
  Cell* args = stack::push(v);
  make_integer(stack::push_cell(), 4);
  // The added 1 keeps 0 free to mean "not running": an argument at stack index 0 is stored as 1.
  context::cell_of(fn)->w2 = stack::index_of(args) + 1;
  EXPECT_EQ(context::get(x)->i2(), 3);
  make_integer(v, 9);
  context::set(x, v);
  // set writes the argument cell itself, so the stack now shows 9 where 3 was pushed.
  EXPECT_EQ(args->i2(), 9);
  EXPECT_EQ(word::push_value_at(fn, 1)->i2(), 4);
  // Ends the call. If w2 stayed set, the words would go on reading stack cells that may hold
  // something else by then.
  context::cell_of(fn)->w2 = 0;

  NodeRoot obj(context::from_arguments(arg_block, false, false, CTX_OBJECT));
  EXPECT_EQ(memory::buffer(context::cell_of(obj)->w2)->length(), 2u);
}

TEST_F(ContextTest, BindWalksNestedBlocksOnceAndHandlesSelf) {
  NodeRoot ctx(object_with({"ctxt-a", "ctxt-b"}));
  Root outer;
  make_series_cell(outer, T_BLOCK, memory::make_cells(8));
  Root inner;
  make_series_cell(inner, T_PAREN, memory::make_cells(4));
  append_cell(inner->node(), word_of("CTXT-B", T_GET_WORD));
  // The copied cell refers to the same node as outer, so items appended to outer further down are
  // also reached through here, which closes the loop between the two blocks.
  append_cell(inner->node(), *outer);  // the inner paren holds the outer block
  append_cell(outer->node(), word_of("ctxt-a"));
  append_cell(outer->node(), *inner);
  append_cell(outer->node(), *outer);  // the block holds itself
  append_cell(outer->node(), Cell{T_WORD, 0, sym::self, 0});
  append_cell(outer->node(), Cell{T_SET_WORD, 0, sym::self, 0});
  append_cell(outer->node(), word_of("ctxt-other"));

  // Inside outer, 0 is ctxt-a, 1 the paren, 2 the block itself, 3 self, 4 self: and 5 the unknown
  // word.
  EXPECT_EQ(context::bind(outer, ctx, true), outer.get());
  Cell* o = memory::cells(outer->node());
  EXPECT_EQ(o[0].w1, ctx.node);
  EXPECT_EQ(o[0].w3, 0u);
  Cell* i = memory::cells(inner->node());
  EXPECT_EQ(i[0].w1, ctx.node);
  // CTXT-B matched ctxt-b at index 1, so binding ignores case.
  EXPECT_EQ(i[0].w3, 1u);
  EXPECT_EQ(o[3].w1, ctx.node);  // self, to be read as the owner
  EXPECT_EQ(static_cast<int32_t>(o[3].w3), -1);
  EXPECT_EQ(o[4].w1, 0u);  // self: is an ordinary word, absent from the context
  EXPECT_EQ(o[5].w1, 0u);  // unknown words are left alone
  // The walk must leave as many blocks as it entered, even with cycles.
  EXPECT_EQ(cycle_stack::depth(), 0u);

  Root self_word(o[3]);
  Cell* owner = context::get(self_word);
  EXPECT_EQ(owner->type(), T_OBJECT);
  EXPECT_EQ(owner->w1, ctx.node);

  // Without self?, self is bound like any other word (here: not at all).
  Root again;
  make_series_cell(again, T_BLOCK, memory::make_cells(2));
  append_cell(again->node(), Cell{T_WORD, 0, sym::self, 0});
  context::bind(again, ctx, false);
  EXPECT_EQ(memory::cells(again->node())[0].w1, 0u);
}

TEST_F(ContextTest, CollectSetWords) {
  NodeRoot ctx(context::create(4, false, false, nullptr, CTX_OBJECT));
  Root block;
  make_series_cell(block, T_BLOCK, memory::make_cells(6));
  append_cell(block->node(), word_of("ctxt-p", T_SET_WORD));
  make_integer(append_cell(block->node(), Cell{}), 1);
  append_cell(block->node(), word_of("ctxt-q"));
  append_cell(block->node(), word_of("CTXT-P", T_SET_WORD));
  append_cell(block->node(), word_of("ctxt-r", T_SET_WORD));

  // The block has five cells, so a head of 9 is pulled back to 5, its tail.
  block->set_head(9);  // past the tail: moved back, nothing seen
  EXPECT_FALSE(context::collect_set_words(ctx, block));
  EXPECT_EQ(block->head(), 5);
  block->set_head(0);
  EXPECT_TRUE(context::collect_set_words(ctx, block));
  EXPECT_EQ(context::word_count(ctx), 2u);  // p (once, any case) and r
  EXPECT_EQ(memory::buffer(context::cell_of(ctx)->w2)->length(), 2u);
  // A second run finds p and r already present and answers false, as nothing was added.
  EXPECT_FALSE(context::collect_set_words(ctx, block));
}

TEST_F(ContextTest, CloneCopiesTheWordsAndRepointsThem) {
  NodeRoot src(object_with({"ctxt-m", "ctxt-n"}));
  Root obj(Cell{T_OBJECT, src, 0, 0});
  // clone also rewrites the w1 of the cell it is given, so obj refers to the copy afterwards; src
  // is still needed to reach the original.
  NodeRoot copy(context::clone(obj, CTX_OBJECT));
  EXPECT_NE(copy.node, src.node);
  EXPECT_EQ(obj->w1, copy.node);
  EXPECT_EQ(context::word_count(copy), 2u);
  EXPECT_EQ(context::word_cell_at(copy, 1)->w1, copy.node);
  EXPECT_EQ(context::word_cell_at(src, 1)->w1, src.node);  // the source keeps its words
  EXPECT_EQ(context::find_word(copy, symbol::make("ctxt-n"), true), 1);

  Root extra(word_of("ctxt-o"));
  // Growing the copy must not touch the source, which shows that the word tables are separate.
  context::add_word(copy, extra);
  EXPECT_EQ(context::word_count(copy), 3u);
  EXPECT_EQ(context::word_count(src), 2u);
  EXPECT_EQ(context::find_word(src, symbol::make("ctxt-o"), true), -1);
}

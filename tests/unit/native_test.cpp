/*
 * Builds native, action and op values from spec text and checks their cells, the shapes that are
 * refused, reflection, printed text and comparison. A spec read by load goes through actions::make
 * in make_value, and make_op turns an action, function or routine into an op that shares its
 * parts. Making a native needs a filled entry in the global natives table, so the fixture prepares
 * that table before a test, then puts it and the stack pointers back.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"
#include "test_reader.h"

using namespace vyn;

namespace {

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    // Natives are made only for filled table entries; fill the ones used here.
    for (uint32_t i : kUsed) {
      // The old entry is saved before the check for an empty one, so a real native already in the
      // table stays in use and the dummy only fills gaps.
      saved_[i] = natives::table[i];
      if (!natives::table[i]) natives::table[i] = dummy_entry;
    }
    // This entry has to be empty for the refusal of "[a] 120" to hold, whatever other tests have
    // put there.
    saved_[natives::TABLE_ROOM] = natives::table[natives::TABLE_ROOM];
    natives::table[natives::TABLE_ROOM] = nullptr;
  }
  void TearDown() override {
    for (uint32_t i : kUsed) natives::table[i] = saved_[i];
    natives::table[natives::TABLE_ROOM] = saved_[natives::TABLE_ROOM];
    // Tests leave pushed functions and natives on the stack; resetting the pointers drops them
    // together.
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
  }
  static void dummy_entry(bool, const int32_t*) {}
  // A test that makes a native with another number must add it here, or make refuses it wherever
  // the entry is still empty.
  static constexpr uint32_t kUsed[] = {1, 2, 3, 5, 39};
  natives::Entry saved_[natives::TABLE_ROOM + 1] = {};
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

using test::Reader;

// The Reader is a temporary that is gone when load returns, so callers copy the cell into a Root
// at once.
Cell* load(const char* text) { return Reader(text).read_block(); }

using test::show;

using test::text_of;

// Runs f and answers the error code, copying the error's first argument.
using test::error_arg_of;

// The text is what stands inside the outer block: "[a] 1" is read as a block holding a spec block
// and a table number.
Cell* make_value(uint8_t type, const char* spec_text) {
  Root proto(Cell{T_DATATYPE, type, 0, 0});
  Root s(*load(spec_text));
  return actions::make(proto, s);
}

Cell* make_op(Cell* source) {
  Root proto(Cell{T_DATATYPE, T_OP, 0, 0});
  return actions::make(proto, source);
}

std::string mold(Cell* v) { return text_of(actions::mold_value(v)); }
std::string form(Cell* v) { return text_of(actions::form_value(v)); }

}  // namespace

TEST_F(NativeTest, MakeNativeAndAction) {
  Root n(*make_value(T_NATIVE, "[a [integer!] /only b] 1"));
  EXPECT_EQ(n->type(), T_NATIVE);
  // w1 is the table number, w2 the node of the spec block and w3 that of a two-cell block whose
  // first cell is the argument context.
  EXPECT_EQ(n->w1, 1u);
  Root spec_text(Cell{T_BLOCK, 0, n->w2, 0});
  EXPECT_EQ(show(spec_text), "a [integer!] /only b");
  SeriesBuffer* x = memory::buffer(n->w3);
  ASSERT_EQ(x->length(), 2u);
  EXPECT_EQ(x->cells()[0].type(), T_CONTEXT);
  EXPECT_EQ(x->cells()[1].type(), T_NONE);
  // The context made for the native knows its argument words, in order.
  Node ctx = native::spec_context(n);
  ASSERT_NE(ctx, 0u);
  // The refinement counts as a word and the type block does not, so a, only and b take positions 0
  // to 2.
  EXPECT_EQ(context::word_count(ctx), 3u);
  EXPECT_EQ(context::find_word(ctx, symbol::make("only"), true), 1);

  Root a(*make_value(T_ACTION, "[series value] 62"));
  EXPECT_EQ(a->type(), T_ACTION);
  EXPECT_EQ(a->w1, 62u);
  Root empty(*make_value(T_NATIVE, "[] 2"));
  // A spec without arguments gets no context, and node 0 says so.
  EXPECT_EQ(native::spec_context(empty), 0u);

  // Start-up values keep unset in the second cell.
  Root s(*load("a"));
  Cell* boot = native::push(T_NATIVE, s, 3, true);
  EXPECT_EQ(memory::cells(boot->w3)[1].type(), T_UNSET);
}

TEST_F(NativeTest, MakeRefusesBadShapes) {
  struct Case {
    uint8_t type;
    const char* spec_text;
  };
  // The shape is a spec block, then one number, and nothing more. Action numbers end at 62, so 63
  // is refused; 120 fails only because the fixture emptied its entry.
  const std::vector<Case> cases = {
      {T_NATIVE, "[a] 0"},   {T_NATIVE, "[a] 121"}, {T_NATIVE, "[a] 1 2"}, {T_NATIVE, "[a]"},
      {T_NATIVE, "a 1"},     {T_NATIVE, "[a] x"},   {T_NATIVE, ""},        {T_ACTION, "[a] 63"},
      {T_ACTION, "[a] 0"},   {T_ACTION, "1 [a]"},   {T_NATIVE, "[a] 120"},  // an empty table entry
  };
  for (const Case& k : cases) {
    Root arg;
    Root proto(Cell{T_DATATYPE, k.type, 0, 0});
    Root s(*load(k.spec_text));
    EXPECT_EQ(error_arg_of([&] { actions::make(proto, s); }, arg), err::script_bad_make_arg) << k.spec_text;
    // The error carries the datatype that was asked for, not the bad spec.
    EXPECT_EQ(arg->type(), T_DATATYPE);
    EXPECT_EQ(arg->w1, k.type);
  }
  Root proto(Cell{T_DATATYPE, T_NATIVE, 0, 0});
  Root five(Cell{T_INTEGER, 0, 5, 0});
  EXPECT_EQ(test::error_code_of([&] { actions::make(proto, five); }), err::script_bad_make_arg);
}

TEST_F(NativeTest, ReflectFormMoldCompare) {
  Root n(*make_value(T_NATIVE, "[cond then-blk] 1"));
  Root n2(*make_value(T_NATIVE, "[cond] 39"));
  Root a(*make_value(T_ACTION, "[type spec] 1"));
  Root spec_text(*actions::reflect(n, static_cast<int32_t>(sym::spec)));
  EXPECT_EQ(spec_text->type(), T_BLOCK);
  // Reflection hands out the value's own spec node, not a copy, so a change to the block would
  // show in the native.
  EXPECT_EQ(spec_text->node(), n->w2);
  EXPECT_EQ(actions::reflect(n2, static_cast<int32_t>(sym::body))->i2(), 39);
  EXPECT_EQ(actions::reflect(a, static_cast<int32_t>(sym::body))->i2(), 1);
  EXPECT_EQ(test::error_code_of([&] { actions::reflect(n, static_cast<int32_t>(sym::words)); }),
            err::internal_not_done);

  EXPECT_EQ(form(n), "?native?");
  EXPECT_EQ(form(a), "?action?");
  EXPECT_EQ(mold(n), "make native! [[cond then-blk]]");
  EXPECT_EQ(mold(a), "make action! [[type spec]]");

  Root same(*n);
  // 0 means equal, and -1 and 1 give the order, here matching the numbers 1 and 39. -2 means the
  // comparison does not apply, as for C_LESSER or another datatype; actions::compare turns it into
  // false for C_EQUAL.
  EXPECT_EQ(native::compare(n, same, C_EQUAL), 0);
  EXPECT_EQ(native::compare(n, n2, C_EQUAL), -1);
  EXPECT_EQ(native::compare(n2, n, C_SORT), 1);
  EXPECT_EQ(native::compare(n, n2, C_LESSER), -2);
  EXPECT_EQ(native::compare(n, a, C_EQUAL), -2);
  EXPECT_EQ(action::compare(a, n, C_EQUAL), -2);
  EXPECT_TRUE(actions::compare(n, same, C_EQUAL));
  EXPECT_FALSE(actions::compare(n, n2, C_EQUAL));
  EXPECT_FALSE(actions::compare(n, a, C_EQUAL));
}

TEST_F(NativeTest, OpSpecCheck) {
  struct Case {
    const char* spec_text;
    bool ok;
  };
  // Two arguments must come before any refinement. The first has to be a plain word, while the
  // second may be 'b or :b. /local and /extern are accepted but /ref is not, and doc strings, type
  // blocks and return: do not count as arguments.
  const std::vector<Case> cases = {
      {"a b", true},           {"a", false},          {"a b c", false},
      {"'a b", false},         {":a b", false},       {"a 'b", true},
      {"a :b", true},          {"a b /local c", true}, {"a b /extern c", true},
      {"a b /ref", false},     {"a /ref b", false},   {"a b return: [integer!]", true},
      {"\"doc\" a [integer!] \"x\" b [integer!]", true}, {"", false},
  };
  for (const Case& k : cases) {
    Root s(*load(k.spec_text));
    EXPECT_EQ(op::spec_ok(s->node()), k.ok) << k.spec_text;
  }
}

TEST_F(NativeTest, OpFromNativeOrAction) {
  Root a(*make_value(T_ACTION, "[value1 value2] 11"));
  Root o(*make_op(a));
  EXPECT_EQ(o->type(), T_OP);
  // The low part of the header says op, and the bits from 16 up keep the source's type for
  // source_type. The other three words are the source's own, which is why body and context below
  // answer as they do for the action.
  EXPECT_EQ(o->header, (static_cast<uint32_t>(T_ACTION) << 16) | T_OP);
  EXPECT_EQ(op::source_type(o), T_ACTION);
  EXPECT_EQ(o->w1, a->w1);
  EXPECT_EQ(o->w2, a->w2);
  EXPECT_EQ(o->w3, a->w3);
  EXPECT_EQ(form(o), "?op?");
  EXPECT_EQ(mold(o), "make op! [[value1 value2]]");
  EXPECT_EQ(actions::reflect(o, static_cast<int32_t>(sym::body))->i2(), 11);
  EXPECT_EQ(native::spec_context(o), native::spec_context(a));

  Root o2(*make_op(a));
  EXPECT_EQ(op::compare(o, o2, C_EQUAL), 0);
  EXPECT_EQ(op::compare(o, a, C_EQUAL), -2);

  Root one(*make_value(T_NATIVE, "[value] 5"));
  EXPECT_EQ(test::error_code_of([&] { make_op(one); }), err::script_bad_op_spec);
  Root arg;
  Root i(Cell{T_INTEGER, 0, 1, 0});
  EXPECT_EQ(error_arg_of([&] { make_op(i); }, arg), err::script_invalid_type);
  EXPECT_EQ(arg->type(), T_DATATYPE);
  EXPECT_EQ(arg->w1, T_INTEGER);
  // An op is itself no valid source for another op, though it carries the type of one.
  Root o3(*o);
  EXPECT_EQ(error_arg_of([&] { make_op(o3); }, arg), err::script_invalid_type);
}

TEST_F(NativeTest, OpFromFunctionOrRoutine) {
  Root s(*load("a b"));
  Root b(*load("a + b"));
  function::push(s, b, 0, 0, 0, 0);
  // function::push leaves the new function on top of the stack, so it is copied from there.
  Root f(*(stack::top - 1));
  Root o(*make_op(f));
  EXPECT_EQ(o->header, (static_cast<uint32_t>(T_FUNCTION) << 16) | T_OP);
  EXPECT_EQ(o->w1, f->w1);
  EXPECT_EQ(native::spec_context(o), f->w1);
  // The op's header has taken the place of the function's, so the extra block they share holds the
  // function's own cell, original header included.
  Cell back = memory::cells(f->w3)[function::X_OP_BACK];
  EXPECT_EQ(back.type(), T_FUNCTION);
  EXPECT_EQ(back.header, f->header);
  EXPECT_EQ(back.w1, f->w1);
  EXPECT_EQ(back.w3, f->w3);
  EXPECT_EQ(mold(o), "make op! func [a b][a + b]");
  Root body(*actions::reflect(o, static_cast<int32_t>(sym::body)));
  EXPECT_EQ(body->node(), memory::cells(f->w3)[function::X_BODY].node());

  // The op keeps the function's context alive through a collection.
  Root keep(*o);
  collector::collect();
  EXPECT_EQ(context::cell_of(keep->w1)->type(), T_CONTEXT);
  EXPECT_EQ(context::word_count(keep->w1), 2u);
  EXPECT_EQ(mold(keep), "make op! func [a b][a + b]");

  Root rs(*load("x y"));
  Root r(*routine::push(rs, nullptr, nullptr, -1, false));
  Root ro(*make_op(r));
  EXPECT_EQ(op::source_type(ro), T_ROUTINE);
  EXPECT_EQ(memory::cells(r->w3)[function::X_OP_BACK].type(), T_ROUTINE);
  // An op made from a routine molds its spec alone, as one from an action does; only the op from a
  // function above shows a body.
  EXPECT_EQ(mold(ro), "make op! [[x y]]");

  for (const char* bad : {"a", "a b c", "'a b", "a b /ref"}) {
    Root bs(*load(bad));
    // The null body does not matter here: the refusal rests on the spec, by the same rule that
    // OpSpecCheck tests directly.
    function::push(bs, nullptr, 0, 0, 0, 0);
    Root fb(*(stack::top - 1));
    EXPECT_EQ(test::error_code_of([&] { make_op(fb); }), err::script_bad_op_spec) << bad;
  }
}

/*
 * Tests function and routine values from their source text up to a collection. Spec and body texts
 * are read into blocks, checked by validate_spec, and turned by push into a cell that points at a
 * context, a spec block and an extra block; the tests then look through these nodes directly.
 * Specs and bodies shown as text cover what is kept or rewritten, while node comparisons tell a
 * copy from a shared block. function::push leaves its value on the runtime stack, so the tests
 * copy that cell into a Root before they push anything else.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "test_helpers.h"
#include "test_reader.h"

using namespace vyn;

namespace {

// Marks the runtime stack before a test and resets it afterwards, so tests may leave functions,
// blocks and locals pushed without popping them.
class FunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    // The boot script gives the datatype words their datatypes.
    for (uint8_t id : {T_INTEGER, T_FLOAT, T_BLOCK, T_STRING}) {
      Root w, dt;
      // The word is loaded by the datatype's own name and then given the datatype as its value.
      // validate_spec looks such words up: without a value, a spec like a [integer!] would end in
      // script_no_value instead of being accepted. A test that validates another type word needs
      // that word given a value too.
      word::load(datatype::entries[id].name, w);
      make_datatype(dt, id);
      context::set(w, dt);
    }
  }
  // Puts back the three stack pointers taken in SetUp, which drops whatever the test left above
  // them, and zeroes thrown so that it does not carry over into the next test. The datatype words
  // keep their values.
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
};

using test::Reader;

// Text without outer brackets becomes one block, so "a b" is a block of two words. The Reader is a
// temporary, and callers copy the answered cell into a Root at once.
Cell* load(const char* text) { return Reader(text).read_block(); }

using test::show;

using test::text_of;

// Runs f and answers the error code, copying the error's first argument.
using test::error_arg_of;

// func: check the spec, then make the function (left on the stack).
Cell* func(const char* spec_text, const char* body) {
  Root s(*load(spec_text));
  Root b(*load(body));
  // A bad spec raises its error here, before anything is built. The flags come from a leading
  // block such as [trace], and push has to be handed them, as it is given them separately from the
  // spec.
  uint32_t flags = function::validate_spec(s);
  function::push(s, b, 0, 0, 0, flags);
  // Points at a stack cell that later pushes may cover, so callers copy it straight away.
  return stack::top - 1;
}

// The `function` native's way: a copy of the spec gets the automatic locals.
std::string collected_spec(const char* spec_text, const char* body) {
  Root s(*load(spec_text));
  Root b(*load(body));
  // collect_locals rewrites the spec block in place, so it is given a clone. The clone is left on
  // the stack top, from where it is picked up.
  block::clone(s, false, false);
  Root copy(*(stack::top - 1));
  // The answered block of collected words is ignored here; what gets shown is the rewritten spec.
  function::collect_locals(copy, b);
  return show(copy);
}

// The third word of a function cell is the node of its extra block, whose cells are indexed by the
// X_ constants. Routines use the same layout.
Cell* extra_of(const Cell* fn) { return memory::cells(fn->w3); }

std::string mold(Cell* v) { return text_of(actions::mold_value(v)); }

}  // namespace

TEST_F(FunctionTest, PushBuildsContextExtraBlockAndPrivateBody) {
  Root spec_text(*load("a b /ref c /local d"));
  Root body(*load("a [b (c)] d: 1"));
  // A context of 0 asks push to build one from the spec and to bind the body copy to it.
  Node ctx = function::push(spec_text, body, 0, 0, 0, 0);
  Root fn(*(stack::top - 1));
  EXPECT_EQ(fn->type(), T_FUNCTION);
  EXPECT_EQ(fn->w1, ctx);
  EXPECT_NE(fn->w2, spec_text->node());  // the spec is the function's own, like the body
  EXPECT_EQ(context::kind_of(ctx), CTX_FUNCTION);
  EXPECT_TRUE(context::cell_of(ctx)->header & CTX_ON_STACK);
  // Refinements take a slot of their own, so /ref and /local count beside the four plain words.
  EXPECT_EQ(context::word_count(ctx), 6u);  // a b ref c local d
  // The cell after the context's own links back to the function. Sharing the extra block's node
  // shows that it is this function and not merely some function.
  Cell owner = context::cell_of(ctx)[1];
  EXPECT_EQ(owner.type(), T_FUNCTION);
  EXPECT_EQ(owner.w3, fn->w3);

  ASSERT_EQ(memory::buffer(fn->w3)->length(), 5u);
  Cell* x = extra_of(fn);
  // Zeros passed for the compiled address and the extra value leave their slots unset, not integer
  // 0.
  EXPECT_EQ(x[function::X_ARG_CACHE].type(), T_UNSET);
  EXPECT_EQ(x[function::X_COMPILED].type(), T_UNSET);
  EXPECT_EQ(x[function::X_OP_BACK].type(), T_UNSET);
  EXPECT_EQ(x[function::X_EXTRA].type(), T_UNSET);

  // A deep copy of the body (parens included), bound to the new context.
  Root copy(x[function::X_BODY]);
  EXPECT_NE(copy->node(), body->node());
  EXPECT_EQ(show(copy), "a [b (c)] d: 1");
  // Index 1 of the body is [b (c)], and index 1 of that is (c). Comparing nodes at both depths
  // shows that nested blocks are copied too, since a shallow copy would share them.
  Cell inner = memory::cells(copy->node())[1];
  Cell paren = memory::cells(inner.node())[1];
  EXPECT_NE(inner.node(), memory::cells(body->node())[1].node());
  EXPECT_NE(paren.node(), memory::cells(memory::cells(body->node())[1].node())[1].node());
  // The first field of a word is its context, so a, the nested c and d: must all have been
  // rebound.
  EXPECT_EQ(memory::cells(copy->node())[0].w1, ctx);
  EXPECT_EQ(memory::cells(paren.node())[0].w1, ctx);
  EXPECT_EQ(memory::cells(copy->node())[2].w1, ctx);  // d: is a local
  // The original body keeps its global bindings.
  EXPECT_EQ(memory::cells(body->node())[0].w1, context::global);

  // Changing the blocks given afterwards does not reach the function.
  make_integer(memory::cells(body->node()), 99);
  EXPECT_EQ(show(&extra_of(fn)[function::X_BODY]), "a [b (c)] d: 1");
  memory::buffer(spec_text->node())->set_length(0);
  // The function keeps just the node of its spec, so a block cell with head 0 is built around it
  // for showing.
  Root own_spec(Cell{T_BLOCK, 0, fn->w2, 0});
  EXPECT_EQ(show(own_spec), "a b /ref c /local d");
}

TEST_F(FunctionTest, PushWithGivenContextAddressAndNoBody) {
  Root arg_text(*load("x y"));
  arg_text->set_head(1);  // an argument block not at its head is copied from there
  Root body(*load("x"));
  NodeRoot given(context::from_arguments(arg_text, true, false, CTX_FUNCTION));
  // The address 1234 and the extra value 7 must come back as integers from their slots, and the
  // trace flag in the header.
  Node ctx = function::push(arg_text, body, given, 1234, 7, function::FLAG_TRACE);
  Root fn(*(stack::top - 1));
  EXPECT_EQ(ctx, given.node);
  // With the type bits masked off, equality also shows that no other header bit was set.
  EXPECT_EQ(fn->header & ~HDR_TYPE_MASK, function::FLAG_TRACE);
  EXPECT_NE(fn->w2, arg_text->node());
  Root fspec(Cell{T_BLOCK, 0, fn->w2, 0});
  // The given block is x y with its head at 1, so the function's own copy starts at y.
  EXPECT_EQ(show(fspec), "y");
  Cell* x = extra_of(fn);
  EXPECT_EQ(x[function::X_COMPILED].type(), T_INTEGER);
  EXPECT_EQ(x[function::X_COMPILED].i2(), 1234);
  EXPECT_EQ(x[function::X_EXTRA].i2(), 7);
  // A context given by the caller: the body copy keeps its own bindings.
  EXPECT_EQ(memory::cells(x[function::X_BODY].node())[0].w1, context::global);
  // The owner link is filled in even when the caller supplied the context.
  EXPECT_EQ(context::cell_of(given)[1].w3, fn->w3);

  // A null body is stored as none, which mold later prints as a word instead of a block.
  function::push(arg_text, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(extra_of(stack::top - 1)[function::X_BODY].type(), T_NONE);
  // A head past the tail is clamped.
  Root past(*load("p"));
  past->set_head(5);
  function::push(past, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(memory::buffer((stack::top - 1)->w2)->length(), 0u);
}

TEST_F(FunctionTest, ValidateSpecRules) {
  struct Case {
    const char* spec_text;
    int error;  // -1: accepted
    uint32_t flags;
  };
  // The rows fix the order of a spec. A word takes at most one type block, and its doc string
  // follows that block. After return: and its block only a doc string or /local is accepted, and
  // after /local plain words but no lit-words, get-words or other refinements. Names are compared
  // without case, so a A is a duplicate; a second /local also counts as a duplicate, not as a bad
  // definition. Unknown words in the leading flag block are skipped, but a value such as 1 is
  // refused.
  const std::vector<Case> cases = {
      {"a b", -1, 0},
      {"\"doc\" a [integer!] \"arg doc\" /ref b [float! block!] /local c d", -1, 0},
      {"[trace] a", -1, function::FLAG_TRACE},
      {"[no-trace]", -1, function::FLAG_NO_TRACE},
      {"[other trace no-trace]", -1, function::FLAG_TRACE | function::FLAG_NO_TRACE},
      {"[1] a", err::script_bad_func_def, 0},
      {"a \"doc\" [integer!]", err::script_bad_func_def, 0},
      {"a [integer!] \"doc\"", -1, 0},
      {"a return: [integer!] b", err::script_bad_func_def, 0},
      {"a return: [integer!] /local b", -1, 0},
      {"a return: [integer!] \"doc\"", -1, 0},
      {"a return: [integer!] c:", err::script_bad_func_def, 0},
      {"return: [integer!] return: [integer!]", err::script_bad_func_def, 0},
      {"a return: integer!", err::script_bad_func_def, 0},
      {"a result: [integer!]", err::script_bad_func_def, 0},
      {"/local a return: [integer!]", err::script_bad_func_def, 0},
      {"return: [integer!] /ref", err::script_bad_func_def, 0},
      {"/local a /b", err::script_bad_func_def, 0},
      {"/local 'a", err::script_bad_func_def, 0},
      {"/local :a", err::script_bad_func_def, 0},
      {"/ref [integer!]", err::script_bad_func_def, 0},
      {"/ref 5", err::script_bad_func_def, 0},
      {"'a :b /ref c", -1, 0},
      {"a 5", err::script_bad_func_def, 0},
      {"a (b)", err::script_bad_func_def, 0},
      {"a [integer!] [float!]", err::script_bad_func_def, 0},
      {"a [integer! 5]", err::script_invalid_type_spec, 0},
      {"a A", err::script_dup_vars, 0},
      {"a /a", err::script_dup_vars, 0},
      {"/local a /local", err::script_dup_vars, 0},
      {"", -1, 0},
  };
  for (const Case& k : cases) {
    Root spec_text(*load(k.spec_text));
    // Starts at a value no row expects, so an accepted spec passes only if validate_spec really
    // answered its flags. After an error it is still 0xFFFF, hence the check for accepted rows
    // alone.
    uint32_t flags = 0xFFFF;
    int code = test::error_code_of([&] { flags = function::validate_spec(spec_text); });
    EXPECT_EQ(code, k.error) << k.spec_text;
    if (k.error < 0) {
      EXPECT_EQ(flags, k.flags) << k.spec_text;
    }
  }
}

TEST_F(FunctionTest, ValidateSpecErrorArguments) {
  Root arg;
  // bad-func-def carries the whole spec.
  Root spec_text(*load("a \"doc\" [integer!]"));
  EXPECT_EQ(error_arg_of([&] { function::validate_spec(spec_text); }, arg), err::script_bad_func_def);
  EXPECT_EQ(arg->type(), T_BLOCK);
  // The error refers to the very block that was checked, not to a copy.
  EXPECT_EQ(arg->node(), spec_text->node());
  // dup-vars names the later occurrence.
  Root dup(*load("a b A"));
  EXPECT_EQ(error_arg_of([&] { function::validate_spec(dup); }, arg), err::script_dup_vars);
  EXPECT_EQ(std::string(symbol::text(arg->w2)), "A");
  // A type word without a value, then with a value that is no type.
  Root foo_spec(*load("a [foo-type-word]"));
  // This has to run before the word is given a value below, as nothing in the test takes that
  // value away again.
  EXPECT_EQ(error_arg_of([&] { function::validate_spec(foo_spec); }, arg), err::script_no_value);
  Root foo(*load("foo-type-word"));
  // Read from a separate block, but one spelling shares one global value, so setting it through
  // this word also reaches the word inside foo_spec.
  Root w(memory::cells(foo->node())[0]);
  Root one(Cell{T_INTEGER, 0, 1, 0});
  context::set(w, one);
  EXPECT_EQ(error_arg_of([&] { function::validate_spec(foo_spec); }, arg), err::script_invalid_type_spec);
  EXPECT_EQ(arg->type(), T_WORD);
  EXPECT_EQ(std::string(symbol::text(arg->w2)), "foo-type-word");
  // A word holding a word is accepted (it stands for object!).
  context::set(w, w);
  EXPECT_EQ(test::error_code_of([&] { function::validate_spec(foo_spec); }), -1);
}

TEST_F(FunctionTest, CollectLocals) {
  struct Case {
    const char* spec_text;
    const char* body;
    const char* expected;
  };
  // Set-words are collected in nested blocks and parens too, as are the words of foreach,
  // remove-each and repeat. In the first row b: gives b, [c d] gives c and d, the inner e: gives
  // e, and repeat gives i. Names already in the spec or listed after /extern are left out, and the
  // /extern part itself is dropped. Neither return: nor local: is collected. Matching ignores case
  // and the first spelling stays, so B: 1 b: 2 adds just B. A get-word after repeat is not taken,
  // though one inside a remove-each block is.
  const std::vector<Case> cases = {
      {"a", "b: 1 foreach [c d] x [e: 2] repeat i 3 []", "a /local b c d e i"},
      {"a /extern b", "b: 1 c: 2", "a /local c"},
      {"/extern b /local c", "d: 1", "/local c d"},
      {"a", "a: 1", "a"},
      {"a /local x", "y: 1 x: 2 (z: [w: 3])", "a /local x y z w"},
      {"a", "remove-each [:v 'w] s [] foreach k m [] repeat :n 3 []", "a /local v w k"},
      {"a", "B: 1 b: 2", "a /local B"},
      {"a return: [integer!]", "return: 1 local: 2 q: 3", "a return: [integer!] /local q"},
      {"'a :B /C", "A: 1 b: 2 c: 3 d: 4", "'a :B /C /local d"},
      {"/extern a /local b", "B: 1 c: 2", "/local b c"},
      {"a", "FOREACH x s [] Repeat I 3 [] foreach x t []", "a /local x I"},
  };
  for (const Case& k : cases) EXPECT_EQ(collected_spec(k.spec_text, k.body), k.expected) << k.spec_text << " | " << k.body;

  Root arg;
  EXPECT_EQ(error_arg_of([&] { collected_spec("a /extern 5", ""); }, arg), err::script_bad_func_extern);
  // The error carries the offending value after /extern, here 5, and not the whole spec.
  EXPECT_EQ(arg->type(), T_INTEGER);
  EXPECT_EQ(arg->i2(), 5);
  // Without /extern odd values are left for the spec check.
  EXPECT_EQ(collected_spec("a 5", "b: 1"), "a 5 /local b");

  // The collected words are answered on the stack.
  Root s(*load("a"));
  Root b(*load("x: y: 1"));
  Cell* top = stack::top;
  Cell* got = function::collect_locals(s, b);
  // The net effect on the stack is one cell, placed where the top was before the call.
  EXPECT_EQ(got, top);
  EXPECT_EQ(stack::top, top + 1);
  EXPECT_EQ(show(got), "x y");
}

TEST_F(FunctionTest, CountAndInitLocals) {
  Root spec_text(*load("a b /ref c /local d e"));
  // The count includes /local itself: /local, d and e make 3. The positions are a 0, b 1, /ref 2,
  // c 3, /local 4, d 5, e 6, so a search from 4 still meets it and one from 5 does not.
  EXPECT_EQ(function::count_locals(spec_text->node(), 0, false), 3);
  EXPECT_EQ(function::count_locals(spec_text->node(), 4, false), 3);   // /local at 4
  EXPECT_EQ(function::count_locals(spec_text->node(), 5, false), 0);   // start past it
  // With the last argument true, a missing /local answers -1, which tells it apart from a count of
  // 0.
  EXPECT_EQ(function::count_locals(spec_text->node(), 5, true), -1);
  Root none(*load("a"));
  EXPECT_EQ(function::count_locals(none->node(), 0, true), -1);

  Cell* top = stack::top;
  // Takes a count as count_locals gives it. The first cell stands for /local and is false; the
  // other two, for the words after it, are none.
  function::init_locals(3);
  ASSERT_EQ(stack::top, top + 3);
  EXPECT_EQ(top[0].type(), T_LOGIC);
  EXPECT_EQ(top[0].w1, 0u);
  EXPECT_EQ(top[1].type(), T_NONE);
  EXPECT_EQ(top[2].type(), T_NONE);
  function::init_locals(0);
  // A count of 0 still pushes one cell, so the top moves from 3 to 4 above the start.
  EXPECT_EQ(stack::top, top + 4);
}

TEST_F(FunctionTest, MakeFunction) {
  Root proto(Cell{T_DATATYPE, T_FUNCTION, 0, 0});
  Root value(*load("[[trace] a b] [a b]"));
  Root made(*actions::make(proto, value));
  EXPECT_EQ(made->type(), T_FUNCTION);
  // The flag shows that make runs the spec check and passes its flags on, instead of only pushing
  // the two blocks.
  EXPECT_TRUE(made->header & function::FLAG_TRACE);
  Cell body = extra_of(made)[function::X_BODY];
  Cell given = memory::cells(value->node())[1];
  EXPECT_NE(body.node(), given.node());
  EXPECT_EQ(memory::cells(body.node())[0].w1, made->w1);

  // In turn: no body, a body that is no block, a spec that is no block, again a body that is no
  // block, and two blocks whose spec fails validation. All end in the same error.
  for (const char* bad : {"[a]", "[a] b", "5 [a]", "[a b c] 5", "[a \"doc\" [integer!]] []"}) {
    Root v(*load(bad));
    Root arg;
    EXPECT_EQ(error_arg_of([&] { actions::make(proto, v); }, arg), err::script_bad_func_def) << bad;
  }
  Root n(Cell{T_INTEGER, 0, 1, 0});
  Root arg;
  EXPECT_EQ(error_arg_of([&] { actions::make(proto, n); }, arg), err::script_bad_func_def);
  EXPECT_EQ(arg->type(), T_INTEGER);
}

TEST_F(FunctionTest, ReflectFormMoldCompare) {
  Root f(*func("x /r y /local z", "x + y"));
  Root spec_text(*actions::reflect(f, static_cast<int32_t>(sym::spec)));
  EXPECT_EQ(spec_text->type(), T_BLOCK);
  // Reflection hands out a copy of the function's own, the same one each
  // time, which the function reads its argument block from from then on.
  EXPECT_NE(spec_text->node(), f->w2);
  EXPECT_EQ(spec_text->node(), function::arguments_of(f));
  EXPECT_EQ(show(spec_text), "x /r y /local z");
  Root again(*actions::reflect(f, static_cast<int32_t>(sym::spec)));
  EXPECT_EQ(again->node(), spec_text->node());
  Root body(*actions::reflect(f, static_cast<int32_t>(sym::body)));
  // Unlike the spec, the body is handed out as the function's own block, so changes made to it
  // reach the function.
  EXPECT_EQ(body->node(), extra_of(f)[function::X_BODY].node());
  Root words(*actions::reflect(f, static_cast<int32_t>(sym::words)));
  // Refinements come back as plain words, in the order of the context's slots.
  EXPECT_EQ(show(words), "x r y local z");
  // The answer is a new block, so editing it leaves the context's own word list alone.
  EXPECT_NE(words->node(), context::words_node(f->w1));
  for (uint32_t i = 0; i < 5; i++) {
    Cell w = memory::cells(words->node())[i];
    EXPECT_EQ(w.w1, f->w1);
    // Each word is bound, with its slot index in the third field: x is 0 and z is 4.
    EXPECT_EQ(w.w3, i);
  }
  EXPECT_EQ(test::error_code_of([&] { actions::reflect(f, static_cast<int32_t>(sym::values)); }),
            err::internal_not_done);

  EXPECT_EQ(text_of(actions::form_value(f)), "?function?");
  Root g(*func("x", "x"));
  EXPECT_EQ(mold(g), "func [x][x]");
  function::push(spec_text, nullptr, 0, 0, 0, 0);
  Root h(*(stack::top - 1));
  EXPECT_EQ(mold(h), "func [x /r y /local z] none");

  // Equal only as copies of one value.
  Root g2(*func("x", "x"));
  Root copy(*g);
  // The two cells share their nodes, which is what counts. g2 below has the same source text but
  // was built separately, so it is unequal.
  EXPECT_EQ(function::compare(g, copy, C_EQUAL), 0);
  EXPECT_EQ(function::compare(g, copy, C_SAME), 0);
  EXPECT_NE(function::compare(g, g2, C_EQUAL), 0);
  // Functions have no order, so -2 is answered for a lesser test, the same answer as for a value
  // of another type.
  EXPECT_EQ(function::compare(g, g2, C_LESSER), -2);
  Root i(Cell{T_INTEGER, 0, 1, 0});
  EXPECT_EQ(function::compare(g, i, C_EQUAL), -2);
  EXPECT_FALSE(actions::compare(g, g2, C_EQUAL));
  EXPECT_TRUE(actions::compare(g, copy, C_EQUAL));
}

namespace {
// Reads two arguments and no more, whatever the arity of the routine it is registered for. The
// result is copied out before the local cell goes away.
Cell add_body(Cell* args) {
  Cell r;
  return *make_integer(&r, args[0].i2() + args[1].i2());
}
// Gives the registry a second body, which must get an index different from add_body's.
Cell other_body(Cell*) { return Cell{T_NONE, 0, 0, 0}; }
}  // namespace

TEST_F(FunctionTest, Routines) {
  Root spec_text(*load("a [integer!] b [integer!] c return: [integer!]"));
  Root src(*load("a + b"));
  Root r(*routine::push(spec_text, src, add_body, T_INTEGER, false));
  EXPECT_EQ(r->type(), T_ROUTINE);
  // Only a, b and c count; return: adds neither to the arity nor to the context's words.
  EXPECT_EQ(routine::get_arity(r), 3u);
  EXPECT_FALSE(r->header & routine::FLAG_CELL_INTERFACE);
  // A routine keeps the caller's spec block itself, where a function makes its own copy, so later
  // changes to that block do reach the routine.
  EXPECT_EQ(r->w2, spec_text->node());
  EXPECT_EQ(context::word_count(r->w1), 3u);
  EXPECT_EQ(context::cell_of(r->w1)[1].type(), T_UNSET);  // no owner for routines
  Cell* x = extra_of(r);
  EXPECT_EQ(x[function::X_BODY].node(), src->node());  // kept as given
  EXPECT_EQ(x[function::X_ARG_CACHE].type(), T_UNSET);
  EXPECT_EQ(x[function::X_OP_BACK].type(), T_UNSET);
  EXPECT_EQ(x[function::X_EXTRA].i2(), T_INTEGER);
  // The compiled slot holds a registry index rather than an address, and body_at turns it back
  // into something callable. Index 0 has no body.
  routine::Body body = routine::body_at(x[function::X_COMPILED].i2());
  ASSERT_NE(body, nullptr);
  // Two cells are enough although the arity is 3, because add_body is called directly and reads
  // just the first two.
  Cell args[2];
  make_integer(args, 2);
  make_integer(args + 1, 40);
  EXPECT_EQ(body(args).i2(), 42);
  EXPECT_EQ(routine::register_body(add_body), x[function::X_COMPILED].i2());  // one index per body
  EXPECT_NE(routine::register_body(other_body), x[function::X_COMPILED].i2());
  EXPECT_EQ(routine::body_at(0), nullptr);

  Root r2(*routine::push(spec_text, nullptr, other_body, -1, true));
  EXPECT_TRUE(r2->header & routine::FLAG_CELL_INTERFACE);
  EXPECT_EQ(routine::get_arity(r2), 3u);
  EXPECT_EQ(extra_of(r2)[function::X_BODY].type(), T_NONE);
  EXPECT_EQ(extra_of(r2)[function::X_EXTRA].i2(), -1);

  // set_arity keeps the other header bits.
  Root copy(*r2);
  // Bits 25 to 29 are forced on in the copy, yet set_arity must still bring the arity back to 3
  // and leave the interface flag standing.
  copy->header |= 0x3E000000u;
  routine::set_arity(copy);
  EXPECT_EQ(routine::get_arity(copy), 3u);
  EXPECT_TRUE(copy->header & routine::FLAG_CELL_INTERFACE);

  // 31 words fit the arity field; 32 are refused.
  std::string words31, words32;
  for (int i = 0; i < 31; i++) words31 += " w" + std::to_string(i);
  words32 = words31 + " w31";
  Root s31(*load(words31.c_str()));
  EXPECT_EQ(routine::get_arity(routine::push(s31, nullptr, add_body, -1, false)), 31u);
  Root s32(*load(words32.c_str()));
  // A larger arity must be refused, not cut down: 31 is the largest number five bits can hold.
  EXPECT_EQ(test::error_code_of([&] { routine::push(s32, nullptr, add_body, -1, false); }),
            err::script_bad_func_def);

  EXPECT_EQ(text_of(actions::form_value(r)), "?routine?");
  Root small(*load("a"));
  Root sb(*load("a"));
  Root rm(*routine::push(small, sb, add_body, -1, false));
  EXPECT_EQ(mold(rm), "routine [a][a]");
  Root rn(*routine::push(small, nullptr, add_body, -1, false));
  EXPECT_EQ(mold(rn), "routine [a] none");

  // reflect comes from function!.
  Root rs(*actions::reflect(rm, static_cast<int32_t>(sym::spec)));
  // The spec was kept as given, so reflection answers the caller's own node, without the copy a
  // function makes.
  EXPECT_EQ(rs->node(), small->node());
  Root rb(*actions::reflect(rm, static_cast<int32_t>(sym::body)));
  EXPECT_EQ(rb->node(), sb->node());
  Root rw(*actions::reflect(rm, static_cast<int32_t>(sym::words)));
  EXPECT_EQ(show(rw), "a");

  Root rcopy(*rm);
  EXPECT_EQ(routine::compare(rm, rcopy, C_EQUAL), 0);
  EXPECT_NE(routine::compare(rm, rn, C_EQUAL), 0);
  Root f(*func("a", "a"));
  EXPECT_EQ(routine::compare(rm, f, C_EQUAL), -2);
  // make routine! does not exist.
  Root proto(Cell{T_DATATYPE, T_ROUTINE, 0, 0});
  EXPECT_EQ(test::error_code_of([&] { actions::make(proto, spec_text); }), err::script_expect_arg);
}

TEST_F(FunctionTest, SurvivesCollections) {
  Root f(*func("a /local b", "b: [a] append b a"));
  collector::collect();
  Cell* x = extra_of(f);
  EXPECT_EQ(show(&x[function::X_BODY]), "b: [a] append b a");
  // Compared with the context as f holds it now, not with a node saved earlier, since a collection
  // may renumber nodes. The body's binding, the owner link and the extra block must still agree
  // with one another.
  EXPECT_EQ(memory::cells(x[function::X_BODY].node())[0].w1, f->w1);
  EXPECT_EQ(context::cell_of(f->w1)[1].w3, f->w3);
  EXPECT_EQ(mold(f), "func [a /local b][b: [a] append b a]");
}

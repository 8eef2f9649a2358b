/*
 * Exercises the logic, none and unset datatypes, partly through the handlers in the datatype table
 * and partly by calling their functions directly. Operands are placed on the value stack by hand.
 * Functions that read their operands or leave their answer in the current frame need a native
 * frame opened first, after which stack::arguments is the slot where the tests look for the
 * result. Errors are checked by their code, either with a helper that runs a lambda or by catching
 * the exit and opening up the error value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/unicode.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class LogicTest : public test::StackFixture {};

const Cell kWord{T_WORD, 0, 0, 0xFFFFFFFFu};

using MakeFn = Cell* (*)(Cell*, Cell*, int32_t);

// Looks the handler up by type and action, with a datatype cell as the prototype. The slot has to
// be cast, so MakeFn must match the handler's real signature. The root dt ends with this call, so
// the returned cell must live elsewhere, such as on the stack.
Cell* call_make(uint8_t type, Action a, Cell* spec) {
  Root dt;
  make_datatype(dt, type);
  return reinterpret_cast<MakeFn>(datatype::slot(type, a))(dt, spec, type);
}

// Renders v with a budget of 100 and checks that the return value is what remains: "#(true)" takes
// 7, leaving 93. The size is counted in UTF-8 bytes, which equals the character count only for
// ASCII text like the expected strings here.
std::string text(Cell* v, bool mold, bool all) {
  Root buf;
  string::rs_make_at(buf, 16);
  int32_t left = mold ? actions::mold(v, buf, false, all, false, nullptr, 100, 0)
                      : actions::form(v, buf, nullptr, 100);
  std::string out;
  unicode::to_utf8(buf, out);
  EXPECT_EQ(left, 100 - static_cast<int32_t>(out.size()));
  return out;
}

Cell make_percent(double d) {
  Cell c{T_PERCENT, 0, 0, 0};
  c.set_f(d);
  return c;
}

}  // namespace

TEST_F(LogicTest, MakeFollowsTheNumericRuleAndToTheTruthRule) {
  Root empty_string;
  string::load("", 0, empty_string);
  Cell none_cell{T_NONE, 0, 0, 0};
  Cell f0, fneg, fnan, i0, im1, t, f;
  make_float(&f0, 0.0);
  make_float(&fneg, -0.0);
  make_float(&fnan, std::nan(""));
  make_integer(&i0, 0);
  make_integer(&im1, -1);
  make_logic(&t, true);
  make_logic(&f, false);
  Cell p0 = make_percent(0.0), p5 = make_percent(0.05);
  struct Case { Cell spec; bool make; bool to; };
  // MAKE turns a numeric zero into false, including -0.0 and a zero percent, while NaN is not
  // equal to zero and gives true. TO gives false just for none and false, so integer 0 is false
  // under MAKE but true under TO.
  const Case cases[] = {
      {i0, false, true},        {im1, true, true},   {f0, false, true}, {fneg, false, true},
      {fnan, true, true},       {p0, false, true},   {p5, true, true},  {empty_string.cell, true, true},
      {none_cell, false, false}, {t, true, true},    {f, false, false},
  };
  for (const Case& c : cases) {
    Root spec(c.spec);
    Cell* m = call_make(T_LOGIC, A_MAKE, spec);
    Cell* t2 = call_make(T_LOGIC, A_TO, spec);
    ASSERT_TRUE(m->is(T_LOGIC));
    ASSERT_TRUE(t2->is(T_LOGIC));
    EXPECT_EQ(logic::get(m), c.make) << int(c.spec.type());
    EXPECT_EQ(logic::get(t2), c.to) << int(c.spec.type());
  }
}

TEST_F(LogicTest, MakeUnsetAndNonePushWhateverTheSpec) {
  Root spec;
  make_integer(spec, 5);
  // Each constructor pushes one cell of its own type and ignores the 5, so the top rises by two.
  Cell* before = stack::top;
  EXPECT_TRUE(call_make(T_UNSET, A_MAKE, spec)->is(T_UNSET));
  EXPECT_TRUE(call_make(T_NONE, A_TO, spec)->is(T_NONE));
  EXPECT_EQ(stack::top, before + 2);
}

TEST_F(LogicTest, FormAndMold) {
  Root u, n, t, f;
  make_unset(u);
  make_none(n);
  make_logic(t, true);
  make_logic(f, false);
  // The last two columns differ in the all flag, which wraps the word: none becomes #(none). Unset
  // forms as nothing but molds as a word.
  struct Case { Cell* v; const char* form; const char* mold; const char* mold_all; };
  const Case cases[] = {
      {u, "", "unset", "#(unset)"},
      {n, "none", "none", "#(none)"},
      {t, "true", "true", "#(true)"},
      {f, "false", "false", "#(false)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.v, false, false), c.form);
    EXPECT_EQ(text(c.v, true, false), c.mold);
    EXPECT_EQ(text(c.v, true, true), c.mold_all);
  }
}

TEST_F(LogicTest, Compare) {
  Root u, n, n2, t, f;
  make_unset(u);
  make_none(n);
  make_none(n2);
  make_logic(t, true);
  make_logic(f, false);
  struct Case { Cell* a; Cell* b; int32_t op; int32_t expected; };
  // A result of -2 means the operands cannot be compared this way: the types differ, or the
  // operator asks for an order that none and logic do not have. Otherwise the sign ranks true
  // above false, so t against f is 1 and f against t is -1.
  const Case cases[] = {
      {n, n2, C_EQUAL, 0},   {n, n2, C_SORT, 0},      {n, n2, C_SAME, 0},   {n, u, C_EQUAL, -2},
      {u, n, C_EQUAL, -2},   {u, u, C_STRICT_EQUAL, 0}, {n, n2, C_LESSER, -2}, {t, f, C_EQUAL, 1},
      {f, t, C_SORT, -1},    {t, t, C_FIND, 0},       {t, f, C_GREATER, -2}, {t, n, C_EQUAL, -2},
  };
  for (const Case& c : cases) {
    // The left operand's type picks the handler, so {n, u} and {u, n} test two different
    // functions.
    auto fn = reinterpret_cast<CompareFn>(datatype::slot(c.a->type(), A_COMPARE));
    EXPECT_EQ(fn(c.a, c.b, c.op), c.expected) << int(c.a->type()) << " " << int(c.b->type()) << " " << c.op;
  }
  // actions::compare interprets the handler's -2 by operator: equality becomes false, inequality
  // becomes true, and an ordering raises an error.
  EXPECT_TRUE(actions::compare(n, n2, C_EQUAL));
  EXPECT_FALSE(actions::compare(n, u, C_EQUAL));
  EXPECT_TRUE(actions::compare(n, u, C_NOT_EQUAL));
  EXPECT_EQ(test::error_code_of([&] { actions::compare(t, f, C_LESSER); }), err::script_invalid_compare);
}

TEST_F(LogicTest, TruthTests) {
  Cell u{T_UNSET, 0, 0, 0}, n{T_NONE, 0, 0, 0}, t, f, zero;
  make_logic(&t, true);
  make_logic(&f, false);
  make_integer(&zero, 0);
  // Only none and false count as false; unset and integer 0 are true. The checked variant agrees
  // except that it raises an error for unset.
  EXPECT_TRUE(logic::true_q(&u));
  EXPECT_FALSE(logic::true_q(&n));
  EXPECT_FALSE(logic::true_q(&f));
  EXPECT_TRUE(logic::true_q(&t));
  EXPECT_TRUE(logic::true_q(&zero));
  EXPECT_TRUE(logic::checked_true_q(&zero));
  EXPECT_FALSE(logic::checked_true_q(&n));
  EXPECT_EQ(test::error_code_of([&] { logic::checked_true_q(&u); }), err::script_no_return);
  // The flag decides what unset does: true makes it an error, false lets it pass as a true value.
  EXPECT_EQ(test::error_code_of([&] { logic::value_true_q(&u, true, &zero); }), err::script_no_value);
  EXPECT_TRUE(logic::value_true_q(&u, false, &zero));

  // top_true_q reads the last pushed cell, or the result slot of an empty frame.
  stack::open_native_frame(&kWord);
  // Nothing has been pushed in this frame yet, so top_true_q falls back on the none placed here.
  make_none(stack::arguments);
  EXPECT_FALSE(logic::top_true_q());
  EXPECT_TRUE(logic::result_false_q());
  logic::push(true);
  EXPECT_TRUE(logic::top_true_q());
  EXPECT_TRUE(logic::top_false_q() == false);
  unset::box();
  EXPECT_FALSE(logic::result_false_q());
  EXPECT_EQ(test::error_code_of([] {
              unset::box();
              logic::result_true_checked_q();
            }),
            err::script_no_return);
}

TEST_F(LogicTest, NoneAnswersNoneToSeriesActions) {
  stack::open_native_frame(&kWord);
  Root any;
  make_integer(any, 3);
  Cell* n = none::push();
  stack::push(any);
  // An integer is planted in the result slot before each call, so that a none left by the previous
  // call cannot pass for this one's answer.
  make_integer(stack::arguments, 1);
  EXPECT_TRUE(none::clear(n)->is(T_NONE));
  make_integer(stack::arguments, 1);
  EXPECT_TRUE(none::find(n, any, nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false)
                  ->is(T_NONE));
  make_integer(stack::arguments, 1);
  EXPECT_TRUE(none::select(n, any, nullptr, false, false, false, false, nullptr, nullptr, false, false)->is(T_NONE));
  make_integer(stack::arguments, 1);
  EXPECT_TRUE(none::remove(n, nullptr, nullptr)->is(T_NONE));
  make_integer(stack::arguments, 1);
  EXPECT_TRUE(none::take(n, nullptr, false, false)->is(T_NONE));
  EXPECT_EQ(none::length_q(n), -1);
  // The calls above bypass the datatype table, so its entries are checked separately. Append has
  // no entry for none.
  for (Action a : {A_CLEAR, A_FIND, A_REMOVE, A_SELECT, A_TAKE, A_LENGTH_Q})
    EXPECT_NE(datatype::slot(T_NONE, a), nullptr);
  EXPECT_EQ(datatype::slot(T_NONE, A_APPEND), nullptr);
}

TEST_F(LogicTest, BitwiseActionsReadTheFrame) {
  struct Case { void (*fn)(); bool a, b, expected; };
  const Case cases[] = {
      {logic::and_t, true, true, true},  {logic::and_t, true, false, false}, {logic::or_t, false, false, false},
      {logic::or_t, false, true, true},  {logic::xor_t, true, true, false},  {logic::xor_t, true, false, true},
  };
  for (const Case& c : cases) {
    // A fresh frame for each case makes stack::arguments the first operand, which the operator
    // overwrites with its result. Dropping the frame afterwards keeps cases from piling up on the
    // stack.
    stack::open_native_frame(&kWord);
    logic::push(c.a);
    logic::push(c.b);
    c.fn();
    EXPECT_EQ(logic::get(stack::arguments), c.expected);
    stack::unwind_drop();
  }
  Cell* v = logic::push(true);
  // Complement flips the cell in place, so applying it twice restores true.
  logic::complement(v);
  EXPECT_FALSE(logic::get(v));
  logic::complement(v);
  EXPECT_TRUE(logic::get(v));
}

TEST_F(LogicTest, BitwiseWithAnotherTypeIsExpectArg) {
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  // The try frame is opened before the native frame that fails, so the error is caught outside the
  // failing call.
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [] {
    stack::open_native_frame(&kWord);
    logic::push(true);
    make_integer(stack::push_cell(), 1);
    logic::and_t();
  });
  ASSERT_EQ(c, exits::ERROR);
  // vyn::system outlives this test, so the thrown state is reset before anything else runs.
  vyn::system.thrown = 0;
  Root e(*stack::last_cell());
  ASSERT_TRUE(e->is(T_ERROR));
  EXPECT_EQ(error::code_of(e), err::script_expect_arg);
  // The second argument names the type of the offending operand, here the integer pushed after the
  // logic.
  Cell* dt = error::field(e, error::F_ARG2);
  ASSERT_TRUE(dt->is(T_DATATYPE));
  EXPECT_EQ(dt->w1, T_INTEGER);
  EXPECT_TRUE(error::field(e, error::F_ARG3)->is(T_WORD));
}

TEST_F(LogicTest, RandomSeedsOrDraws) {
  Cell* v = logic::push(true);
  // With the seed flag set, random returns unset instead of a draw.
  EXPECT_TRUE(logic::random(v, true, false, false)->is(T_UNSET));
  int trues = 0;
  for (int i = 0; i < 1000; i++) {
    Cell* r = logic::push(false);
    // A draw overwrites the cell it was given and returns it; popping it each round keeps the
    // stack level.
    EXPECT_EQ(logic::random(r, false, false, false), r);
    ASSERT_TRUE(r->is(T_LOGIC));
    trues += logic::get(r) ? 1 : 0;
    stack::pop(1);
  }
  // A fair draw gives about 500 trues with a standard deviation near 16, so these bounds lie over
  // six deviations away and chance failures are negligible.
  EXPECT_GT(trues, 400);
  EXPECT_LT(trues, 600);
}

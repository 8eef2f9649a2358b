// The control natives (conditionals, loops, function constructors, do) and
// the flow natives (try, catch, the exits, construct, value?, the case
// changers, pairs, points and money), evaluated from Vyn text.
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/point.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn {
namespace {

// Comparisons for the tests, in free slots of the natives table.
void t_greater(bool, const int32_t*) { actions::compare_logic(C_GREATER); }
void t_lesser(bool, const int32_t*) { actions::compare_logic(C_LESSER); }

const natives::Definition k_test_natives[] = {
    {static_cast<natives::Number>(119), "t-gt?", "[a b]", t_greater},
    {static_cast<natives::Number>(120), "t-lt?", "[a b]", t_lesser},
};

using test::set_global;
using test::mold;


// Defines a typeset word unless the boot environment (or another suite)
// already did.
void define_typeset(const char* name, std::initializer_list<uint8_t> types) {
  Cell* slot = context::global_slot(symbol::make(name));
  if (slot && slot->type() == T_TYPESET) return;
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  set_global(name, &ts);
}

// Evaluates the text into `out` (stable). An error that nothing in the text
// catches becomes the value, so that a test fails instead of the process.
void run(const char* text, Cell* out) {
  Cell* saved_top = stack::top;
  Cell* saved_args = stack::arguments;
  stack::Frame* saved_frames = stack::ftop;
  Root code;
  lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), code);
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { interpreter::eval_block(code, false); });
  if (c == exits::ERROR) system.thrown = 0;
  *out = *(stack::top - 1);
  stack::top = saved_top;
  stack::arguments = saved_args;
  stack::ftop = saved_frames;
}



std::string eval_mold(const char* text) {
  Root r;
  run(text, r);
  return mold(r);
}

// The code of the error the text raises, -1 when none.
int error_of(const char* text) {
  return test::error_code_of([&] {
    Cell* saved = stack::top;
    Root code;
    lexer::transcode(reinterpret_cast<const uint8_t*>(text), std::strlen(text), code);
    interpreter::eval_block(code, false);
    stack::top = saved;
  });
}

struct Case {
  const char* code;
  const char* result;
};

void expect_results(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
}

struct ErrorCase {
  const char* code;
  int error;
};

void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.code), c.error) << c.code;
}

// The molded value of an object's field.
std::string field_of(Cell* obj, const char* name) {
  Root w;
  word::load(name, w);
  return mold(object::get_field(obj, w));
}

// Refinements reach natives through paths: the tests that use them wait
// until path evaluation is there.
bool paths_ready() {
  static int ready = -1;
  if (ready < 0) ready = error_of("x: [1] x/1") != err::internal_not_done;
  return ready == 1;
}

class NativesControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    if (!actions::table[1]) actions::init();
    natives::init();
    interpreter::init();
    natives::register_control();
    natives::register_flow();
    for (const auto& d : k_test_natives) natives::define(d);
    Cell any;
    typeset::make_any(&any);
    typeset::set(&any, T_UNSET);
    Cell* slot = context::global_slot(symbol::make("any-type!"));
    if (!slot || slot->type() != T_TYPESET) set_global("any-type!", &any);
    define_typeset("number!", {T_INTEGER, T_FLOAT, T_PERCENT});
    define_typeset("series!", {T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                               T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
    define_typeset("any-string!", {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
    define_typeset("scalar!", {T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE, T_MONEY,
                               T_POINT2D, T_POINT3D});
    define_typeset("any-word!", {T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
    define_typeset("any-object!", {T_OBJECT, T_ERROR, T_PORT});
    define_typeset("any-path!", {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    define_typeset("any-block!", {T_BLOCK, T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH, T_HASH});
    define_typeset("any-function!", {T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
    define_typeset("any-point!", {T_POINT2D, T_POINT3D});
    Cell v;
    // map! until the map datatype registers its word.
    Cell* m = context::global_slot(symbol::make("map!"));
    if (!m || m->type() != T_DATATYPE) set_global("map!", make_datatype(&v, T_MAP));
    set_global("true", make_logic(&v, true));
    set_global("false", make_logic(&v, false));
    set_global("none", make_none(&v));
  }
  void SetUp() override { saved_top_ = stack::top; }
  void TearDown() override {
    EXPECT_EQ(stack::top, saved_top_) << "the stack top moved";
    EXPECT_EQ(system.thrown, 0u);
    EXPECT_TRUE(stack::empty_frames());
  }
  Cell* saved_top_ = nullptr;
};

// ---------------------------------------------------------------------------
// Conditionals

TEST_F(NativesControl, Conditionals) {
  expect_results({
      {"if none [1]", "none"},
      {"if false [1]", "none"},
      {"if 0 [1]", "1"},               // 0 is truthy
      {"if () [1]", "1"},              // the plain test: unset counts as truthy
      {"if true []", "unset"},
      {"unless false [1]", "1"},
      {"unless 1 [2]", "none"},
      {"either 0 [1] [2]", "1"},
      {"either none [1] [2]", "2"},
      {"any [none false]", "none"},
      {"any []", "none"},
      {"any [false add 1 1 3]", "2"},  // expression by expression
      {"all []", "none"},
      {"all [1 2]", "2"},
      {"all [1 none 2]", "none"},
      {"x: 0 all [false x: 1] x", "0"},  // the walk stops at the falsy value
  });
  expect_errors({{"either () [1] [2]", err::script_no_return}});
}

TEST_F(NativesControl, SwitchMatchesByTypeAndEquality) {
  expect_results({
      {"switch \"A\" [\"a\" [1]]", "1"},  // equality ignores case
      {"switch 1 [1 2 [3]]", "3"},       // values may share one block
      {"switch 3 [1 [a]]", "none"},
      {"switch [1] [[1] [a]]", "none"},  // a block is never looked up
      {"switch 2 [1 [a] 2]", "none"},    // no block after the match
      {"switch 1 [1.0 [10] 1 [20]]", "20"},  // only values of the same datatype
      {"switch 'b [a [1] b [2]]", "2"},
  });
}

TEST_F(NativesControl, CaseWalksConditionPairs) {
  expect_results({
      {"case [false [1] true [2]]", "2"},
      {"case [false [1]]", "none"},
      {"case []", "none"},
      {"case [false 1 true add 1 2]", "3"},  // a value that is no block is one expression
  });
  expect_errors({
      {"case [true]", err::script_need_value},
      {"case [() [1]]", err::script_no_return},
  });
}

// ---------------------------------------------------------------------------
// Loops

TEST_F(NativesControl, WhileAndUntil) {
  expect_results({
      {"while [true] [break]", "unset"},
      {"x: 0 while [t-lt? x 3] [x: add x 1] x", "3"},
      {"x: 0 while [t-lt? x 3] [x: add x 1]", "unset"},  // always unset
      {"x: 0 until [x: add x 1 t-gt? x 3]", "true"},
      {"x: 0 until [x: add x 1 t-gt? x 3] x", "4"},
      // continue runs the body again without testing its value
      {"x: 0 until [x: add x 1 if t-lt? x 3 [continue] true] x", "3"},
  });
  expect_errors({
      {"while [break] []", err::throw_while_cond},
      {"while [continue] []", err::throw_while_cond},
      {"while [()] []", err::script_no_return},
      {"until [()]", err::script_no_return},
  });
}

TEST_F(NativesControl, LoopRepeatForever) {
  expect_results({
      {"loop 0 [1]", "none"},
      {"loop -1 [1]", "none"},
      {"x: 0 loop 2.9 [x: add x 1] x", "2"},
      {"loop 2 [continue 1]", "unset"},  // continue leaves the slot unset
      {"repeat i 3 [i]", "3"},
      {"repeat i 3 [i] i", "3"},
      {"i: 9 repeat i 0 [1] i", "9"},
      {"i: 9 repeat i 0 [1]", "none"},
      // the counter is the loop's own: the body cannot change the passes
      {"n: 0 repeat i 3 [n: add n 1 i: 100] n", "3"},
      {"x: 0 repeat i 5 [if odd? i [continue] x: add x i] x", "6"},
      {"forever [break]", "unset"},
  });
}

TEST_F(NativesControl, Foreach) {
  expect_results({
      {"foreach x [] [1]", "unset"},
      {"foreach [a b] [1 2 3] [b]", "none"},  // second pass: b is none
      {"s: 0 foreach x [1 2 3] [s: add s x] s", "6"},
      {"n: 0 foreach [a b c] [1 2 3 4] [n: add n 1] n", "2"},
      {"foreach c \"ab\" [c]", "#\"b\""},
      {"s: 0 foreach x [1 2 3 4] [if t-gt? x 2 [break] s: add s x] s", "3"},
      {"s: 0 foreach x [1 2 3 4] [if odd? x [continue] s: add s x] s", "6"},
  });
  expect_errors({
      {"foreach [] [1] [1]", err::script_invalid_arg},
      {"foreach [a 1] [1 2] [a]", err::script_invalid_arg},
  });
}

TEST_F(NativesControl, Forall) {
  expect_results({
      {"s: [1 2 3] n: 0 forall s [n: add n pick s 1] n", "6"},
      {"s: next [1 2 3] forall s [] index? s", "2"},  // put back where it started
      {"s: [1 2 3] forall s [if t-gt? pick s 1 1 [break]] index? s", "2"},  // break leaves it
      // the body moves the word along the same series: passes are skipped
      {"n: 0 s: [1 2 3 4] forall s [n: add n 1 s: next s] n", "2"},
      {"s: tail [1 2] forall s [1]", "unset"},
      {"s: \"ab\" forall s [s]", "\"b\""},
  });
  expect_errors({
      {"s: 5 forall s [1]", err::script_expect_arg},
      {"s: [1 2] forall s [s: [3 4]]", err::script_bad_loop_series},
      {"s: [1 2] forall s [s: 1]", err::script_bad_loop_series},
  });
}

TEST_F(NativesControl, RemoveEach) {
  expect_results({
      {"s: [1 2 3 4] remove-each x s [odd? x] s", "[2 4]"},
      {"remove-each x [1 2 3 4] [odd? x]", "[2 4]"},
      {"remove-each [a b] [1 2 3 4 5 6] [t-gt? a 2]", "[1 2]"},
      {"s: next [1 2 3 4] remove-each x s [true]", "[]"},
      {"s: next [1 2 3 4] remove-each x s [true] head s", "[1]"},
      {"remove-each x [1 2 3 4] [if t-gt? x 2 [break] true]", "[3 4]"},
      {"remove-each x [1 2 3 4] [if odd? x [continue] true]", "[1 3]"},
      {"remove-each c \"a1b2\" [t-gt? c #\"9\"]", "\"12\""},
  });
}

// ---------------------------------------------------------------------------
// Functions and exits

TEST_F(NativesControl, FunctionConstructors) {
  expect_results({
      {"f: func [a] [add a 1] f 2", "3"},
      {"f: does [5] f", "5"},
      {"f: has [a] [a: 3 a] f", "3"},
      {"f: has [a] [a] reflect :f 'spec", "[/local a]"},
      {"v: [a] f: has v [a] v", "[a]"},
      {"sp: [] f: function sp [a: 1] sp", "[]"},  // the caller's spec is left alone
      {"a: 5 f: function [] [a: 1] f a", "5"},    // a became local
      {"f: func [] [loop 3 [return 7] 0] f", "7"},
      {"f: func [] [exit 1] f", "unset"},
      {"f: func [] [do [return 4] 5] f", "4"},
      {"g: does [break] n: 0 loop 3 [n: add n 1 g] n", "1"},  // break leaves the function and the loop
  });
  expect_errors({
      {"func [1] []", err::script_bad_func_def},
      {"break", err::throw_break},
      {"continue", err::throw_continue},
      {"return 1", err::throw_return},
      {"exit", err::throw_return},
  });
}

TEST_F(NativesControl, TryCatchesErrorsAndPassesExitsOn) {
  Root r;
  run("try [either () [1] [2]]", r);
  ASSERT_EQ(r->type(), T_ERROR);
  EXPECT_EQ(error::code_of(r), err::script_no_return);
  expect_results({
      {"try [5]", "5"},
      {"n: 0 loop 3 [n: add n 1 try [break]] n", "1"},     // try passes break on
      {"f: func [] [try [return 2] 3] f", "2"},
      {"catch [try [throw 6] 7]", "6"},
  });
}

TEST_F(NativesControl, CatchAndThrowWithNames) {
  expect_results({
      {"catch [throw 5]", "5"},
      {"catch [add 1 1]", "2"},
      {"f: does [throw 3] catch [f 4]", "3"},
      {"catch [loop 3 [throw 9]]", "9"},
      {"n: 0 loop 2 [n: add n 1 catch [break]] n", "1"},  // catch passes break on
  });
  expect_errors({
      {"throw 1", err::throw_throw},
  });
  // After a caught throw the next error names the function it happens in.
  Root r;
  run("g: does [undefined-word-of-this-test] f: does [catch [throw 1] g] try [f]", r);
  ASSERT_EQ(r->type(), T_ERROR);
  EXPECT_EQ(mold(error::field(r, error::F_WHERE)), "g");
}

// ---------------------------------------------------------------------------
// do

TEST_F(NativesControl, DoByDatatype) {
  expect_results({
      {"do [1 2]", "2"},
      {"do []", "unset"},
      {"do \"add 1 2\"", "3"},
      {"do 5", "5"},
      {"x: 4 do 'x", "4"},
      {"f: does [7] do :f", "7"},
      {"do (add 1 1)", "2"},
      {"x: next [1 2] do x", "2"},
  });
  expect_errors({
      {"do try [either () [1] [2]]", err::script_no_return},
  });
}

// ---------------------------------------------------------------------------
// Construction and small values

TEST_F(NativesControl, ValueQ) {
  expect_results({
      {"value? 'undefined-word-of-this-test", "false"},
      {"xv: 1 value? 'xv", "true"},
      {"value? 'if", "true"},
  });
}

TEST_F(NativesControl, ConstructDoesNotEvaluate) {
  Root r;
  run("construct [a: b: 1 c: yes d: none e: foo f: add 1 2]", r);
  ASSERT_EQ(r->type(), T_OBJECT);
  EXPECT_EQ(field_of(r, "a"), "1");
  EXPECT_EQ(field_of(r, "b"), "1");
  EXPECT_EQ(field_of(r, "c"), "true");
  EXPECT_EQ(field_of(r, "d"), "none");
  EXPECT_EQ(field_of(r, "e"), "foo");
  EXPECT_EQ(field_of(r, "f"), "add");
}

TEST_F(NativesControl, CaseChangers) {
  expect_results({
      {"uppercase \"abc\"", "\"ABC\""},
      {"lowercase #\"A\"", "#\"a\""},
      {"s: \"AbC\" lowercase s s", "\"abc\""},  // in place
  });
}

TEST_F(NativesControl, PairsAndPoints) {
  expect_results({
      {"as-pair 1.9 -1.9", "1x-1"},
      {"as-pair 3 4", "3x4"},
  });
  expect_errors({
      {"as-pair 1.#INF 1", err::script_invalid_arg},
      {"as-pair 1 1.#NaN", err::script_invalid_arg},
      {"as-pair 3e9 1", err::script_invalid_arg},  // no int32 for it
  });
  Root r;
  run("as-point3D 1 2 3.5", r);
  ASSERT_EQ(r->type(), T_POINT3D);
  EXPECT_EQ(point_coord(r, 0), 1.0f);
  EXPECT_EQ(point_coord(r, 1), 2.0f);
  EXPECT_EQ(point_coord(r, 2), 3.5f);
  run("as-point2D 0.1 -2", r);
  ASSERT_EQ(r->type(), T_POINT2D);
  EXPECT_EQ(point_coord(r, 0), 0.1f);  // rounded to float32
  EXPECT_EQ(point_coord(r, 1), -2.0f);
}

TEST_F(NativesControl, AsMoney) {
  expect_results({
      {"as-money 'eur 2", "EUR$2.00"},
      {"as-money 'USD -3", "-USD$3.00"},
      {"as-money 'usd 1.25", "USD$1.25"},
      {"as-money 'usd -1.5", "-USD$1.50"},
      {"as-money 'usd 1e16", "USD$10000000000000000.00"},
      {"as-money 'usd 0.00001", "USD$0.00"},
  });
  Root r;
  run("as-money 'usd 123.45678", r);
  ASSERT_EQ(r->type(), T_MONEY);
  EXPECT_EQ(money::get_digit(r, 15), 1);
  EXPECT_EQ(money::get_digit(r, 17), 3);
  EXPECT_EQ(money::get_digit(r, 22), 8);
  run("as-money 'usd -2147483648", r);
  EXPECT_EQ(mold(r), "-USD$2147483648.00");
  expect_errors({
      {"as-money 'foo 1", err::script_bad_denom},
      {"as-money 'EUR 1.123456", err::script_bad_make_arg},  // six decimals
      {"as-money 'EUR 1e17", err::script_bad_make_arg},
      {"as-money 'EUR 1.#INF", err::script_bad_make_arg},
  });
}

// ---------------------------------------------------------------------------
// Refinements

TEST_F(NativesControl, RefinementsOfConditionalsAndLoops) {
  if (!paths_ready()) GTEST_SKIP() << "path evaluation is not there yet";
  expect_results({
      {"switch/default 3 [1 [a]] [4]", "4"},
      {"switch/default 1 [1 [5]] [4]", "5"},
      {"case/all [true [1] false [2]]", "none"},
      {"case/all [true [1] true [2]]", "2"},
      {"x: 0 case/all [true [x: add x 1] true [x: add x 10]] x", "11"},
      {"until [break/return 5]", "5"},
      {"loop 3 [break/return 7]", "7"},
      {"x: 0 forever [x: add x 1 if t-gt? x 4 [break/return x]]", "5"},
      {"while [true] [break/return 5]", "unset"},  // while gives unset whatever break says
      {"f: function [/extern a] [a: 1] a: 5 f a", "1"},
      {"uppercase/part \"abc\" 2", "\"ABc\""},
  });
}

TEST_F(NativesControl, RefinementsOfTryAndCatch) {
  if (!paths_ready()) GTEST_SKIP() << "path evaluation is not there yet";
  Root r;
  run("try/all [break]", r);
  ASSERT_EQ(r->type(), T_ERROR);
  EXPECT_EQ(error::code_of(r), err::throw_break);
  run("try/all [throw 1]", r);
  ASSERT_EQ(r->type(), T_ERROR);
  EXPECT_EQ(error::code_of(r), err::throw_throw);
  // /keep: the function calls down to the raise are kept as a block in the
  // error's stack field.
  run("f: does [either () [1] [2]] g: does [f] try/keep [g]", r);
  ASSERT_EQ(r->type(), T_ERROR);
  EXPECT_EQ(mold(error::field(r, error::F_STACK)), "[g f]");
  run("h: func [n /local k] [k: does [divide 1 0] either equal? n 0 [k] [h subtract n 1]] try/keep [h 2]", r);
  EXPECT_EQ(mold(error::field(r, error::F_STACK)), "[h h h k]");
  // Without /keep the stack field stays the raise position.
  run("try [g]", r);
  EXPECT_EQ(error::field(r, error::F_STACK)->type(), T_INTEGER);
  expect_results({
      {"try/keep [8]", "8"},
      {"n: 0 loop 3 [n: add n 1 try/all [break]] n", "3"},  // try/all stops break
      {"catch/name [throw/name 5 'a] 'a", "5"},
      {"catch [catch/name [throw/name 5 'a] 'b 6]", "5"},  // on to the outer catch
      {"catch [catch/name [throw 5] 'a 6]", "5"},          // unnamed throws skip named catches
      {"catch/name [throw/name 1 'B] [a b]", "1"},          // names ignore case
      {"catch/name [throw/name 1 'b] [b 2]", "1"},          // values after the match are not looked at
  });
  expect_errors({
      {"catch/name [throw/name 1 'a] 'b", err::throw_throw},
      {"catch/name [throw/name 1 'b] [1 b]", err::script_invalid_refine_arg},
  });
}

TEST_F(NativesControl, RefinementsOfDoAndConstruct) {
  if (!paths_ready()) GTEST_SKIP() << "path evaluation is not there yet";
  expect_results({
      {"do/next [add 1 2 3] 'p", "3"},
      {"do/next [add 1 2 3] 'p p", "[3]"},
      {"do/next [] 'p", "unset"},
      {"do/next \"add 1 2 3\" 'p p", "[3]"},
  });
  expect_errors({{"do/next [1] 'fresh-position-word", -1}});  // an unset word may receive the position
  // A trace run ends with its evaluation, also when an error ends it.
  EXPECT_EQ(eval_mold("cb: func [event code offset value ref frame] [] do/trace [add 1 2] :cb"), "3");
  EXPECT_FALSE(trace::trace_run);
  EXPECT_EQ(error_of("do/trace [either () [1] [2]] :cb"), err::script_no_return);
  EXPECT_FALSE(trace::trace_run);
  EXPECT_FALSE(trace::tracing);
  Root r;
  run("construct/only [c: yes]", r);
  EXPECT_EQ(field_of(r, "c"), "yes");
  run("construct/with [b: 2] construct [a: 1]", r);
  EXPECT_EQ(field_of(r, "a"), "1");
  EXPECT_EQ(field_of(r, "b"), "2");
}

// A native called by compiled code (check flag set) tests its arguments.
TEST_F(NativesControl, CheckFlagTestsArguments) {
  int32_t no_refs[1] = {-1};
  int code = test::error_code_of([&] {
    stack::open_native_frame(&words::anon_frame);
    make_integer(stack::push_cell(), 1);
    make_integer(stack::push_cell(), 2);  // then-blk is no block
    natives::table[natives::N_IF](true, no_refs);
  });
  EXPECT_EQ(code, err::script_expect_arg);
  code = test::error_code_of([&] {
    stack::open_native_frame(&words::anon_frame);
    make_integer(stack::push_cell(), 1);
    Root blk;
    block::make_at(blk, 1);
    stack::push(blk);
    natives::table[natives::N_IF](true, no_refs);
    stack::unwind_drop();
  });
  EXPECT_EQ(code, -1);
}

}  // namespace
}  // namespace vyn

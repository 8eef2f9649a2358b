// The interpreter: expressions, words, operators, calls with refinements,
// exits through frames, errors with near and where.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn {
namespace {

// ---------------------------------------------------------------------------
// Test natives in the free slots above the 107 natives of the system.

Cell* arg(int i) { return stack::arguments + i; }

void t_if(bool, const int32_t*) {
  if (is_truthy(arg(0))) {
    Root body(*arg(1));
    interpreter::eval_block(body, true);
  } else {
    make_none(arg(0));
  }
}

void t_either(bool, const int32_t*) {
  Root body(*arg(is_truthy(arg(0)) ? 1 : 2));
  interpreter::eval_block(body, true);
}

void t_return(bool, const int32_t*) { stack::return_(true, false); }
void t_exit(bool, const int32_t*) { stack::return_(false, false); }
void t_break(bool, const int32_t*) { stack::break_(false, false); }

// t-loop count body: runs the body count times in a loop frame; break ends it.
void t_loop(bool, const int32_t*) {
  int32_t n = arg(0)->i2();
  Root body(*arg(1));
  make_none(arg(0));
  stack::top = stack::arguments + 1;
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  for (int32_t i = 0; i < n; i++) {
    uint32_t code = stack::catch_exits(exits::CATCH_LOOP, [&] { interpreter::eval_block(body, false); });
    if (code == exits::BREAK) {
      system.thrown = 0;
      break;
    }
    if (exit_pending()) return;
    stack::reset();
  }
  stack::unwind_last();
}

// t-try body: the body's value, or the error! value raised in it.
void t_try(bool, const int32_t*) {
  Root body(*arg(0));
  stack::Frame* frames = stack::ftop;
  Cell* base = stack::arguments;
  stack::open_try_frame(&words::body_frame);
  uint32_t code = stack::catch_exits(exits::ERROR, [&] { interpreter::eval_block(body, true); });
  if (code == exits::ERROR) {
    system.thrown = 0;
    Cell err = *(stack::top - 1);
    stack::ftop = frames;
    stack::arguments = base;
    *base = err;
    stack::top = base + 1;
    return;
  }
  if (exit_pending()) return;
  stack::unwind_last();
}

// t-refs a /r1 b /r2 /r3 c d: a block of the refinement positions received
// and the arguments found there.
void t_refs(bool, const int32_t* refs) {
  Root out;
  block::make_at(out, 8);
  for (int i = 0; i < 3; i++) make_integer(memory::alloc_tail_cell(out->w2), refs[i]);
  *memory::alloc_tail_cell(out->w2) = *arg(0);
  if (refs[0] > 0) *memory::alloc_tail_cell(out->w2) = *arg(refs[0]);
  if (refs[2] > 0) {
    *memory::alloc_tail_cell(out->w2) = *arg(refs[2]);
    *memory::alloc_tail_cell(out->w2) = *arg(refs[2] + 1);
  }
  *stack::arguments = out.cell;
}

void t_lesser(bool, const int32_t*) { actions::compare_logic(C_LESSER); }

// t-apply fn args: calls fn with the values of the block through apply_values.
void t_apply(bool, const int32_t*) {
  Root fn(*arg(0)), blk(*arg(1));
  int32_t n = block::rs_length(blk);
  Cell* args = stack::top;
  for (int32_t i = 0; i < n; i++) stack::push(memory::cells(blk->w2) + blk->head() + i);
  Root out;
  interpreter::apply_values(fn, args, static_cast<uint32_t>(n), out);
  if (exit_pending()) return;
  *stack::arguments = out.cell;
}

// t-do-next block: [value position] of one do/next step.
void t_do_next(bool, const int32_t*) {
  Root blk(*arg(0));
  stack::top = stack::arguments + 1;
  int32_t pos = interpreter::eval_next_position(blk);
  if (exit_pending()) return;
  Root value(*stack::arguments), out;
  block::make_at(out, 2);
  *memory::alloc_tail_cell(out->w2) = value.cell;
  make_integer(memory::alloc_tail_cell(out->w2), pos);
  *stack::arguments = out.cell;
}

void t_max(bool, const int32_t*) { natives::max_min(true); }
void t_min(bool, const int32_t*) { natives::max_min(false); }
void t_arcsine(bool, const int32_t* refs) { natives::arc_trig(refs[0], 2); }
void t_sine_angle(bool, const int32_t* refs) { natives::trig_degrees(refs[0], 2); }
void t_loop_count(bool, const int32_t*) { natives::loop_init(); }

// t-set words value /any /only /some
void t_set(bool, const int32_t* refs) {
  Root words(*arg(0)), value(*arg(1));
  natives::set_words_from_series(words, value, block::rs_length(words), refs[0] >= 0, refs[1] >= 0,
                                 refs[2] >= 0);
  *stack::arguments = value.cell;
}

// t-foreach words series body / t-remove-each words series body: the loop
// state below a loop frame as the steppers expect it.
void foreach_like(bool remove) {
  Root words(*arg(0)), body(*arg(2));
  int32_t n = words->type() == T_BLOCK ? block::rs_length(words) : 1;
  Cell* base = stack::arguments;
  stack::top = base + 3;
  if (remove) make_integer(stack::push_cell(), n);
  Cell* series = stack::push(arg(1));
  stack::push(words);
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  for (;;) {
    bool more = words->type() == T_BLOCK ? natives::foreach_next_block(n) : natives::foreach_next();
    if (!more) break;
    interpreter::eval_block(body, true);
    if (exit_pending()) return;
    if (remove) natives::remove_each_next(n);
    stack::keep();
  }
  Cell result = remove ? *series : *stack::arguments;
  if (remove) result.set_head(arg(1)->head());
  stack::unwind();
  *base = result;
  stack::top = base + 1;
}
void t_foreach(bool, const int32_t*) { foreach_like(false); }
void t_remove_each(bool, const int32_t*) { foreach_like(true); }

const natives::Definition k_test_natives[] = {
    {static_cast<natives::Number>(108), "t-if", "[cond [any-type!] body [block!]]", t_if},
    {static_cast<natives::Number>(109), "t-either", "[cond [any-type!] a [block!] b [block!]]", t_either},
    {static_cast<natives::Number>(110), "t-return", "[value [any-type!]]", t_return},
    {static_cast<natives::Number>(111), "t-exit", "[]", t_exit},
    {static_cast<natives::Number>(112), "t-loop", "[count [integer!] body [block!]]", t_loop},
    {static_cast<natives::Number>(113), "t-break", "[]", t_break},
    {static_cast<natives::Number>(114), "t-try", "[body [block!]]", t_try},
    {static_cast<natives::Number>(115), "t-refs",
     "[\"Refinement probe\" a [integer!] /r1 b [integer!] /r2 /r3 c d [string! integer!] return: [block!]]",
     t_refs},
    {static_cast<natives::Number>(116), "t-lesser?", "[a b]", t_lesser},
    {static_cast<natives::Number>(117), "t-apply", "[fn [any-type!] args [block!]]", t_apply},
    {static_cast<natives::Number>(118), "t-do-next", "[code [block!]]", t_do_next},
    {static_cast<natives::Number>(119), "t-max", "[a b]", t_max},
    {static_cast<natives::Number>(120), "t-min", "[a b]", t_min},
};

// More test natives than the free table slots: they take turns in 119 and 120.
const natives::Definition k_second_natives[] = {
    {static_cast<natives::Number>(119), "t-arcsine", "[x [number!] /radians]", t_arcsine},
    {static_cast<natives::Number>(120), "t-sine-angle", "[x [number!] /radians]", t_sine_angle},
};
const natives::Definition k_third_natives[] = {
    {static_cast<natives::Number>(119), "t-set", "[words [block!] value /any /only /some]", t_set},
    {static_cast<natives::Number>(120), "t-loop-count", "[count [number!]]", t_loop_count},
};
const natives::Definition k_fourth_natives[] = {
    {static_cast<natives::Number>(119), "t-foreach", "['words [word! block!] series body [block!]]", t_foreach},
    {static_cast<natives::Number>(120), "t-remove-each", "['words [word! block!] series body [block!]]",
     t_remove_each},
};

// ---------------------------------------------------------------------------
// Helpers

using test::set_global;
using test::load;
using test::mold;


Cell typeset_of(std::initializer_list<uint8_t> types) {
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  return ts;
}



// Evaluates the text; the value goes into `out` (stable).
void run(const char* text, Cell* out) {
  Cell* saved = stack::top;
  Root code;
  load(text, code);
  interpreter::eval_block(code, false);
  *out = *(stack::top - 1);
  stack::top = saved;
}



std::string eval_mold(const char* text) {
  Root r;
  run(text, r);
  return mold(r);
}

int32_t eval_int(const char* text) {
  Root r;
  run(text, r);
  EXPECT_EQ(r->type(), T_INTEGER) << text << " gave " << mold(r);
  return r->i2();
}

int error_of(const char* text) {
  return test::error_code_of([&] {
    Root r;
    run(text, r);
  });
}

// The error! value an evaluation raises (caught by t-try).
void error_value(const char* text, Cell* out) {
  std::string wrapped = std::string("t-try [") + text + "]";
  run(wrapped.c_str(), out);
  ASSERT_EQ(out->type(), T_ERROR) << text;
}

std::string error_field(const Cell* e, error::Field f) {
  Root v(*error::field(e, f));
  return mold(v);
}

class Interpreter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    for (const auto& d : k_test_natives) natives::define(d);
    // The typesets the specs name, as the boot environment makes them.
    Cell any = typeset_of({});
    typeset::make_any(&any);
    typeset::set(&any, T_UNSET);
    set_global("any-type!", &any);
    Cell number = typeset_of({T_INTEGER, T_FLOAT, T_PERCENT});
    set_global("number!", &number);
    Cell scalar = typeset_of({T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE,
                              T_MONEY, T_POINT2D, T_POINT3D});
    set_global("scalar!", &scalar);
    Cell series = typeset_of({T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                              T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
    set_global("series!", &series);
    Cell strings = typeset_of({T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
    set_global("any-string!", &strings);
    Cell words = typeset_of({T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
    set_global("any-word!", &words);
    Cell objects = typeset_of({T_OBJECT, T_ERROR, T_PORT});
    set_global("any-object!", &objects);
    Cell functions = typeset_of({T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
    set_global("any-function!", &functions);
    Cell points = typeset_of({T_POINT2D, T_POINT3D});
    set_global("any-point!", &points);
    Cell logic;
    set_global("true", make_logic(&logic, true));
    set_global("false", make_logic(&logic, false));
    set_global("none", make_none(&logic));
    Root r;
    run("+: make op! :add -: make op! :subtract *: make op! :multiply /: make op! :divide "
        "<: make op! :t-lesser?",
        r);
  }
  void SetUp() override { saved_top_ = stack::top; }
  void TearDown() override {
    EXPECT_EQ(stack::top, saved_top_) << "the stack top moved";
    EXPECT_EQ(system.thrown, 0u);
  }
  Cell* saved_top_ = nullptr;
};

// Calls the head of `path_text` (a native or function) with the path's
// refinements and the arguments that `args` holds.
void call_path(const char* path_text, const char* args, Cell* out) {
  Cell* saved = stack::top;
  Root code, a;
  load(path_text, code);
  Root p(memory::cells(code->w2)[0]);
  load(args, a);
  bool is_path = p->type() == T_PATH;
  Root head(is_path ? memory::cells(p->w2)[0] : p.cell);
  Root fn(*context::get(head));
  int32_t end = block::rs_length(a);
  interpreter::call_with_refinements(fn, a, 0, end, true, is_path ? p.get() : nullptr, 1, head, 0, false);
  *out = *(stack::top - 1);
  stack::top = saved;
}

std::string path_mold(const char* path_text, const char* args) {
  Root r;
  call_path(path_text, args, r);
  return mold(r);
}

int path_error(const char* path_text, const char* args) {
  return test::error_code_of([&] {
    Root r;
    call_path(path_text, args, r);
  });
}

// Calls the value of `word` in an apply mode with the values of `args`.
std::string apply_mold(const char* word, const char* args, uint32_t flags) {
  Cell* saved = stack::top;
  Root a, name;
  load(args, a);
  word::load(word, name);
  Root fn(*context::get(name));
  interpreter::call_with_refinements(fn, a, 0, block::rs_length(a), true, nullptr, 0, name, flags, false);
  Root r(*(stack::top - 1));
  stack::top = saved;
  return mold(r);
}

// ---------------------------------------------------------------------------

TEST_F(Interpreter, BlocksAndLiterals) {
  Root r;
  run("", r);
  EXPECT_EQ(r->type(), T_UNSET);  // do [] gives unset
  EXPECT_EQ(eval_int("1 2"), 2);  // the last value
  EXPECT_EQ(eval_mold("[a b] \"x\""), "\"x\"");
  EXPECT_EQ(eval_mold("[1 + 2]"), "[1 + 2]");  // a block is a value
  EXPECT_EQ(eval_mold("'a/b"), "a/b");        // a lit-path gives a path
  EXPECT_EQ(eval_mold("(1 (2))"), "2");
}

TEST_F(Interpreter, ArithmeticChainsLeftToRight) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"1 + 2", "3"},
      {"1 + 2 * 3", "9"},        // no precedence
      {"10 - 2 - 3", "5"},       // left to right
      {"add 1 2 * 3", "7"},      // the argument's own chain: 2 * 3
      {"negate 1 + 2", "-3"},    // the operator applies to 1 before negate
      {"(1 + 2) * (3 + 4)", "21"},
      {"2147483647 + 1", "2147483648.0"},
      {"1 + 1.5", "2.5"},
      {"10 / 4", "2.5"},
      {"1 + 2 < 4", "true"},     // (1 + 2) < 4
  };
  for (const auto& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
}

TEST_F(Interpreter, Words) {
  EXPECT_EQ(eval_int("tw-a: 5 tw-a + 1"), 6);
  EXPECT_EQ(eval_int("tw-b: tw-c: 7 tw-b + tw-c"), 14);  // chained set-words
  EXPECT_EQ(eval_mold("tw-d: 'tw-x tw-d"), "tw-x");         // a lit-word in code gives a word
  // A word holding a lit-word gives the lit-word itself.
  Root lit;
  load("'tw-z", lit);
  Cell v = memory::cells(lit->w2)[0];
  set_global("tw-g", &v);
  EXPECT_EQ(eval_mold("tw-g"), "'tw-z");
  // A get-word of an unset word gives unset without error; of an action, the action.
  Root r;
  run(":tw-never-set", r);
  EXPECT_EQ(r->type(), T_UNSET);
  run(":add", r);
  EXPECT_EQ(r->type(), T_ACTION);
}

TEST_F(Interpreter, EvaluationErrors) {
  struct Case {
    const char* code;
    int expected;
  } cases[] = {
      {"tw-unset-word", err::script_no_value},
      {"tw-h:", err::script_need_value},                // a set-word at the end
      {"tw-h: :tw-never-set", err::script_need_value},  // assigning unset
      {"+ 1 2", err::script_no_op_arg},
      {"1 +", err::script_no_arg},
      {"add 1", err::script_no_arg},
      {"add 1 \"x\"", err::script_expect_arg},
      {"#system [a]", err::internal_vyn_system},
      {"t-return 1", err::throw_return},                 // no function to return from
      {"t-break", err::throw_break},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.code), c.expected) << c.code;
  EXPECT_EQ(eval_mold("#system 1"), "1");  // only a following block refuses it
}

TEST_F(Interpreter, NearAndWhere) {
  Root e;
  error_value("1 2 tw-undefined-1 3", e);
  EXPECT_EQ(error_field(e, error::F_NEAR), "[tw-undefined-1 3]");
  error_value("tf-bad: make function! [[] [1 add 1 \"x\"]] tf-bad", e);
  EXPECT_EQ(error_field(e, error::F_WHERE), "add");
  EXPECT_EQ(error_field(e, error::F_NEAR), "[add 1 \"x\"]");
  error_value("tf-bad2: make function! [[] [tw-undefined-2]] 5 tf-bad2", e);
  EXPECT_EQ(error_field(e, error::F_WHERE), "tf-bad2");
  EXPECT_EQ(error_field(e, error::F_NEAR), "[tw-undefined-2]");
  // After the error, the next expression's position is current again.
  EXPECT_EQ(eval_int("t-try [tw-undefined-3] 7"), 7);
}

TEST_F(Interpreter, OperatorsFromFunctions) {
  EXPECT_EQ(eval_int("tw-op: make op! make function! [[a b] [a * 10 + b]] 1 tw-op 2 tw-op 3"), 123);
  EXPECT_EQ(eval_mold("t-either 1 < 2 [10] [20]"), "10");
  EXPECT_EQ(eval_int("(t-either 2 < 1 [10] [20]) + 1"), 21);
  EXPECT_EQ(error_of("t-either 2 < 1 [10] [20] + 1"), err::script_expect_arg);  // [20] + 1 is the argument
}

TEST_F(Interpreter, NativeRefinementPositions) {
  struct Case {
    const char* path;
    const char* args;
    const char* result;  // [r1 r2 r3 positions, a, arguments found]
  } cases[] = {
      {"t-refs", "1", "[-1 -1 -1 1]"},
      {"t-refs/r3", "1 \"c\" \"d\"", "[-1 -1 1 1 \"c\" \"d\"]"},
      {"t-refs/r3/r1", "1 \"c\" \"d\" 5", "[3 -1 1 1 5 \"c\" \"d\"]"},  // in the order named
      {"t-refs/r2", "1", "[-1 1 -1 1]"},  // no arguments: where they would start
      // f/:r: the refinement r, active when the value of the word r is true
      {"t-refs/:r1/r2", "1 2", "[-1 1 -1 1]"},  // inactive: its argument is fetched and dropped
      {"t-refs/:r3", "1 2 3", "[-1 -1 1 1 2 3]"},
  };
  Cell f, t;
  make_logic(&f, false);
  make_logic(&t, true);
  set_global("r1", &f);
  set_global("r3", &t);
  for (const auto& c : cases) EXPECT_EQ(path_mold(c.path, c.args), c.result) << c.path;
  EXPECT_EQ(path_error("t-refs/r1/r1", "1 2 3"), err::script_dup_refine);
  EXPECT_EQ(path_error("t-refs/zz", "1"), err::script_no_refine);
  EXPECT_EQ(path_error("t-refs/1", "1"), err::script_bad_refine);
  EXPECT_EQ(path_error("t-refs/r1", "1 \"x\""), err::script_expect_arg);
  EXPECT_EQ(path_error("t-refs/r1", "1"), err::script_no_arg);
}

TEST_F(Interpreter, ApplyModes) {
  using interpreter::APPLY_ALL;
  using interpreter::APPLY_REFS;
  using interpreter::APPLY_SAFER;
  EXPECT_EQ(apply_mold("t-refs", "1 false 0 true true \"c\" \"d\"", APPLY_ALL), "[-1 1 1 1 \"c\" \"d\"]");
  EXPECT_EQ(apply_mold("t-refs", "1 /r3 true \"c\" \"d\"", APPLY_REFS), "[-1 -1 1 1 \"c\" \"d\"]");
  EXPECT_EQ(apply_mold("t-refs", "1 /r1 false (1 + 1)", APPLY_REFS | APPLY_SAFER), "[-1 -1 -1 1]");
  EXPECT_EQ(apply_mold("t-refs", "1", APPLY_ALL), "[-1 -1 -1 1]");  // the end: the rest none or absent
  EXPECT_EQ(test::error_code_of([] { apply_mold("t-refs", "1 5", APPLY_ALL); }), err::script_expect_arg);
}

TEST_F(Interpreter, FunctionCalls) {
  EXPECT_EQ(eval_int("tf-add: make function! [[a b] [a + b]] tf-add 2 3"), 5);
  EXPECT_EQ(eval_int("tf-add 2 3 * 2"), 8);      // the second argument is 3 * 2
  EXPECT_EQ(eval_int("tf-add 1 + 1 3"), 5);      // f 1 + 1 3 passes 2 and 3
  EXPECT_EQ(eval_int("tf-loc: make function! [[a /local b] [b: a * 2 b + 1]] tf-loc 5"), 11);
  EXPECT_EQ(eval_int("tf-rec: make function! [[n] [t-either n < 1 [0] [n + tf-rec n - 1]]] tf-rec 100"),
            5050);
  EXPECT_EQ(eval_int("t-apply :tf-add [4 5]"), 9);
  EXPECT_EQ(eval_int("t-apply :add [4 5]"), 9);
  EXPECT_EQ(eval_int("t-apply :tf-add [4 5 6]"), 9);                      // extra values are ignored
  EXPECT_EQ(eval_mold("t-apply make function! [[a b] [:b]] [4]"), "none");  // missing ones are none
  EXPECT_EQ(eval_int("t-apply make function! [[a /local b] [b: a + 1]] [4]"), 5);
  EXPECT_EQ(error_of("tf-add: make function! [[a [integer!]] [a]] tf-add \"s\""), err::script_expect_arg);
  // A spec emptied in place before the first call no longer matches the
  // context: refused rather than leaving a and b without frame cells.
  Root f;
  run("tf-shrunk: make function! [[a b] [a + b]]", f);
  memory::buffer(f->w2)->set_length(0);
  EXPECT_EQ(error_of("tf-shrunk 1 2"), err::script_bad_func_def);
}

TEST_F(Interpreter, FunctionRefinements) {
  Root r;
  run("tf-r: make function! [[a /ref b /other] [t-either ref [b] [t-either other [\"other\"] [a]]]]", r);
  EXPECT_EQ(path_mold("tf-r", "1"), "1");
  EXPECT_EQ(path_mold("tf-r/ref", "1 2"), "2");
  EXPECT_EQ(path_mold("tf-r/other", "1"), "\"other\"");
  EXPECT_EQ(path_mold("tf-r/other/ref", "1 2"), "2");
  EXPECT_EQ(path_error("tf-r/ref/ref", "1 2 3"), err::script_dup_refine);
  EXPECT_EQ(path_error("tf-r/local", "1"), err::script_no_refine);
  // The error names the function's word, not the whole path.
  Root e;
  error_value("tf-r/other/zz 1", e);
  EXPECT_EQ(error_field(e, error::F_ARG1), "tf-r");
  EXPECT_EQ(error_field(e, error::F_ARG2), "zz");
  EXPECT_EQ(apply_mold("tf-r", "1 true 7 false", interpreter::APPLY_ALL), "7");
}

TEST_F(Interpreter, FunctionArgumentKinds) {
  // A lit-word argument evaluates a paren and takes a word as it is; a
  // get-word argument takes a paren as it is.
  EXPECT_EQ(eval_mold("tf-lit: make function! [['x] [:x]] tf-lit (1 + 2)"), "3");
  EXPECT_EQ(eval_mold("tf-lit foo"), "foo");
  EXPECT_EQ(eval_mold("tf-get: make function! [[:x] [:x]] tf-get (1 + 2)"), "(1 + 2)");
  // At the end of the block a lit-word argument that allows unset receives it.
  Root r;
  run("tf-opt: make function! [['x [any-type!]] [:x]] tf-opt", r);
  EXPECT_EQ(r->type(), T_UNSET);
  EXPECT_EQ(error_of("tf-lit"), err::script_no_arg);
}

TEST_F(Interpreter, ExitsThroughFrames) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"tf-r1: make function! [[a] [t-return a + 1 99]] tf-r1 1", "2"},
      {"tf-r2: make function! [[] [t-if true [t-if true [t-return 5]] 6]] tf-r2", "5"},
      {"tf-r3: make function! [[] [t-loop 3 [t-return 7] 8]] tf-r3", "7"},  // through a loop
      {"tf-r4: make function! [[x] [(t-return x * 2) 0]] tf-r4 4", "8"},     // through a paren
      // break in a function called from a loop body ends the caller's loop
      {"tf-brk: make function! [[] [t-break]] tw-k: 0 t-loop 3 [tw-k: tw-k + 1 tf-brk tw-k: 100] tw-k",
       "1"},
      {"tf-exit: make function! [[] [t-exit 99]] tf-exit 42", "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
  Root r;
  run("tf-exit", r);
  EXPECT_EQ(r->type(), T_UNSET);
}

TEST_F(Interpreter, ContextValuesAreRestored) {
  Root r;
  run("tf-deep: make function! [[n] [t-either n < 1 [tw-undefined-4] [tf-deep n - 1]]] :tf-deep", r);
  Node ctx = r->w1;
  EXPECT_EQ(eval_mold("t-try [tf-deep 5] 1"), "1");
  EXPECT_EQ(context::cell_of(ctx)->w2, 0u) << "the values pointer points nowhere outside a call";
  EXPECT_EQ(eval_int("tf-ctx: make function! [[n] [t-if 0 < n [tf-ctx n - 1] n]] tf-ctx 3"), 3);
  EXPECT_EQ(eval_int("tf-brk: make function! [[] [t-break]] tf-b2: make function! [[n] [t-loop 2 [tf-brk] n]] tf-b2 4"), 4);
}

TEST_F(Interpreter, CodeThatChangesItsOwnBlock) {
  // The evaluated block is cleared by its own first expression.
  Root r;
  run("tw-self: [clear head tw-self 1 2]", r);
  Root code(r.cell);
  interpreter::eval_block(code, false);
  stack::top--;
  EXPECT_EQ(block::rs_length(code), 0);
  // A block that grows (and moves) while it runs.
  run("tw-grow: [append tw-grow [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17] tw-after: 5]", r);
  code.cell = r.cell;
  interpreter::eval_block(code, false);
  stack::top--;
  EXPECT_EQ(eval_int("tw-after"), 5);
}

TEST_F(Interpreter, DoNextPositions) {
  EXPECT_EQ(eval_mold("t-do-next [1 + 2 3]"), "[3 3]");
  EXPECT_EQ(eval_mold("t-do-next next [1 2 + 3 4]"), "[5 4]");
  Root r;
  run("t-do-next []", r);
  EXPECT_EQ(mold(r), "[unset 0]");
}

TEST_F(Interpreter, MaxMinCores) {
  for (const auto& d : k_test_natives) natives::define(d);
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"t-max 1 2", "2"},
      {"t-min 1 2", "1"},
      {"t-max 1.0 1", "1.0"},          // equal: max keeps the first
      {"t-min 1 1.0", "1.0"},          // equal: min gives the second
      {"t-max 1x5 3", "3x5"},
      {"t-min 2.5 1x5", "1x2"},        // the float is truncated, the pair is the result
      {"t-max 1.2.3 300", "255.255.255"},
      {"t-min 10.20.30 15", "10.15.15"},
      {"t-max \"abc\" \"abd\"", "\"abd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
  Root r;
  run("t-max 1x1 1e10", r);
  EXPECT_EQ(r->type(), T_POINT2D);
  // NaN wins, whichever side it is on.
  Cell nan;
  make_float(&nan, std::nan(""));
  set_global("tw-nan", &nan);
  run("t-max 1 tw-nan", r);
  EXPECT_TRUE(std::isnan(r->f()));
  run("t-min tw-nan 1", r);
  EXPECT_TRUE(std::isnan(r->f()));
  EXPECT_EQ(error_of("t-max 1x1 \"a\""), err::script_invalid_compare);
}

TEST_F(Interpreter, TrigAndCountCores) {
  for (const auto& d : k_second_natives) natives::define(d);
  EXPECT_EQ(eval_mold("t-arcsine 1"), "90.0");
  Root r;
  call_path("t-arcsine/radians", "1", r);
  EXPECT_DOUBLE_EQ(r->f(), 1.5707963267948966);
  run("t-sine-angle 150", r);  // folded to 30 degrees for the sine
  EXPECT_DOUBLE_EQ(r->f(), 30 * 3.141592653589793 / 180);
  run("t-sine-angle -200", r);
  EXPECT_DOUBLE_EQ(r->f(), 20 * 3.141592653589793 / 180);  // sin -200 = sin 20
  for (const auto& d : k_third_natives) natives::define(d);
  EXPECT_EQ(eval_mold("t-loop-count 2.9"), "2");
  EXPECT_EQ(eval_mold("t-loop-count -2.9"), "-2");
  EXPECT_EQ(error_of("t-loop-count 1e20"), err::script_type_limit);
}

TEST_F(Interpreter, SetWordsFromSeries) {
  for (const auto& d : k_third_natives) natives::define(d);
  EXPECT_EQ(eval_mold("t-set [tw-s1 tw-s2 tw-s3] [1 2] tw-s3"), "none");
  EXPECT_EQ(eval_int("tw-s1 + tw-s2"), 3);
  Root r;
  call_path("t-set/only", "[tw-s1 tw-s2] [7 8]", r);
  EXPECT_EQ(eval_mold("tw-s2"), "[7 8]");
  EXPECT_EQ(eval_mold("t-set [tw-s1 tw-s2] 5 tw-s2"), "5");
  Root nones;
  run("[0 4]", nones);
  make_none(memory::cells(nones->w2));
  set_global("tw-nones", nones);
  call_path("t-set/some", "[tw-s1 tw-s2] tw-nones", r);
  EXPECT_EQ(eval_mold("tw-s1"), "5") << "a none leaves its word";
  EXPECT_EQ(eval_mold("tw-s2"), "4");
  // Every word is checked before any is set.
  Cell u;
  make_unset(&u);
  Root blk;
  run("[9 9]", blk);
  *(memory::cells(blk->w2) + 1) = u;
  set_global("tw-holey", blk);
  EXPECT_EQ(error_of("tw-s1: 0 t-set [tw-s1 tw-s2] tw-holey"), err::script_need_value);
  EXPECT_EQ(eval_int("tw-s1"), 0);
  call_path("t-set/any", "[tw-s1 tw-s2] tw-holey", r);
  run(":tw-s2", r);
  EXPECT_EQ(r->type(), T_UNSET);
  EXPECT_EQ(error_of("t-set [tw-s1 5] [1 2]"), err::script_invalid_arg);
}

TEST_F(Interpreter, LoopSteppers) {
  for (const auto& d : k_fourth_natives) natives::define(d);
  EXPECT_EQ(eval_int("tw-sum: 0 t-foreach tw-x [1 2 3] [tw-sum: tw-sum + tw-x] tw-sum"), 6);
  // Three words over four values: two passes, the second with b and c none.
  EXPECT_EQ(eval_mold("tw-n: 0 t-foreach [tw-a tw-b tw-c] [1 2 3 4] [tw-n: tw-n + 1] tw-n"), "2");
  EXPECT_EQ(eval_mold("tw-b"), "none");
  EXPECT_EQ(eval_mold("tw-s: copy \"\" t-foreach [tw-x tw-y] \"abc\" [append tw-s tw-y] tw-s"), "\"bnone\"");  // none past the tail
  EXPECT_EQ(eval_mold("t-remove-each tw-x [1 2 3 4 5] [tw-x < 3]"), "[3 4 5]");
  EXPECT_EQ(eval_mold("t-remove-each [tw-x tw-y] [1 2 3 4 5 6] [tw-y < 3]"), "[3 4 5 6]");
}

TEST_F(Interpreter, ActionEntries) {
  struct Case {
    const char* path;
    const char* args;
    const char* result;
  } cases[] = {
      {"append/part", "[1] [a b c] 2", "[1 a b]"},
      {"append/part", "[1] [a b c] 0", "[1]"},
      {"append/dup", "[1] 2 0", "[1]"},
      {"append/only", "[1] [2]", "[1 [2]]"},
      {"form/part", "12345 3", "\"123\""},
      {"mold/part", "[1 2 3] 0", "\"\""},
      {"mold/only", "[1 2]", "\"1 2\""},
      {"pick", "[a b] true", "a"},
      {"pick", "[a b] false", "b"},
      {"length?", "[1 2 3]", "3"},
      {"length?", "none", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_mold(c.path, c.args), c.result) << c.path << " " << c.args;
  // A /part position from another buffer is refused.
  EXPECT_EQ(path_error("append/part", "[1] [a b c] [x y]"), err::script_invalid_refine_arg);
  EXPECT_EQ(error_of("negate \"x\""), err::script_expect_arg);
}

Cell r_double(Cell* args) {
  Cell r;
  make_integer(&r, args[0].i2() * 2);
  return r;
}
Cell r_positive(Cell* args) {
  Cell r;
  make_integer(&r, args[0].i2() > 0 ? 7 : 0);  // any non-zero machine value is true
  return r;
}
Cell r_first(Cell* args) { return args[0]; }

void push_routine(const char* word, const char* spec, routine::Body body, int32_t rtype, bool cells) {
  Cell* saved = stack::top;
  Root sp;
  run(spec, sp);
  Root value(*routine::push(sp, nullptr, body, rtype, cells));
  set_global(word, value);
  stack::top = saved;
}

TEST_F(Interpreter, Routines) {
  push_routine("tr-double", "[n [integer!]]", r_double, T_INTEGER, false);
  push_routine("tr-positive", "[n [integer! float!]]", r_positive, T_LOGIC, false);
  push_routine("tr-first", "[v [any-type!] w]", r_first, -1, true);
  EXPECT_EQ(eval_int("tr-double 21"), 42);
  EXPECT_EQ(eval_int("tr-double 1 + 2"), 6);
  EXPECT_EQ(eval_mold("tr-positive 3"), "true");
  EXPECT_EQ(eval_mold("tr-positive -3"), "false");
  EXPECT_EQ(eval_mold("tr-first \"x\" 2"), "\"x\"");
  // An integer! argument given a float raises expect-arg naming float!.
  Root e;
  error_value("tr-double 1.5", e);
  EXPECT_EQ(error::code_of(e), err::script_expect_arg);
  EXPECT_EQ(error_field(e, error::F_ARG2), "float!");
  // Every type of the block counts, not only the first.
  EXPECT_EQ(eval_mold("tr-positive 0.5"), "false");
}

TEST_F(Interpreter, DeepRecursionEndsInStackOverflow) {
  EXPECT_EQ(eval_int("tf-depth: make function! [[n] [t-either n < 1 [0] [1 + tf-depth n - 1]]] tf-depth 1000"),
            1000);
  EXPECT_EQ(error_of("tf-inf: make function! [[n] [1 + tf-inf n]] tf-inf 1"), err::internal_stack_overflow);
  EXPECT_EQ(eval_int("tf-depth 10"), 10);  // and the interpreter still works
}

}  // namespace
}  // namespace vyn

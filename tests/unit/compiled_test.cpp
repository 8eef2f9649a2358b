// The compiled-code boundary's calls, paths and case lists, driven as
// compiled library code drives them: a frame opened by hand, its cells
// pushed, then the routine.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/word.h"
#include "engine/compiled.h"
#include "engine/natives.h"
#include "test_eval.h"
#include "test_reader.h"

namespace vyn {
namespace {

using test::eval_into;
using test::mold;

class Compiled : public test::StackFixture {};

// The value of Vyn text (stable in `out`).
void value_of(const char* text, Cell* out) { eval_into(text, out); }

// Opens a native frame and pushes the values of the text (evaluated, so
// `reduce` shapes them); answers the frame's base.
Cell* frame_of(const char* values) {
  Root vs;
  eval_into((std::string("reduce [") + values + "]").c_str(), vs);
  stack::open_native_frame(&words::anon_frame);
  int32_t n = block::rs_length(vs);
  for (int32_t i = 0; i < n; i++) stack::push(memory::cells(vs->node()) + vs->head() + i);
  return stack::arguments;
}

// The error code `f` raises (-1 when none) and its error's first argument.
template <typename F>
int raised(F&& f, Cell* arg1) {
  make_none(arg1);
  return test::error_arg_of(f, arg1);
}

const Cell kTrue{T_LOGIC, 1, 0, 0};
const Cell kFalse{T_LOGIC, 0, 0, 0};
const Cell kNone{T_NONE, 0, 0, 0};

// ---------------------------------------------------------------------------
// call_with_refinements

TEST_F(Compiled, CallWithRefinementsPassesUsedPositionsAndClearsUnused) {
  // append series value /part length /only /dup count: the frame holds
  // both arguments, a stale part length and the dup count.
  Cell* base = frame_of("[1] [2 3] 99 2");
  compiled::RefinementUse uses[] = {
      {&kFalse, 0, 2, 1},  // /part off: its length becomes none
      {&kTrue, 2, 3, 1},   // /dup with the count at 3
      {&kTrue, 1, 4, 0},   // /only, no arguments: where they would start
  };
  compiled::call_with_refinements(A_APPEND, false, 3, uses);
  EXPECT_EQ(mold(base), "[1 [2 3] [2 3]]");
  EXPECT_EQ(base[2].type(), T_NONE);
  stack::unwind_drop();

  // A native: switch value cases /default case.
  base = frame_of("9 [1 [10]] [99]");
  compiled::RefinementUse dflt[] = {{&kTrue, 0, 2, 1}};
  compiled::call_with_refinements(natives::N_SWITCH, true, 1, dflt);
  EXPECT_EQ(mold(base), "99");
  stack::unwind_drop();
  base = frame_of("9 [1 [10]] [99]");
  dflt[0].value = &kNone;
  compiled::call_with_refinements(natives::N_SWITCH, true, 1, dflt);
  EXPECT_EQ(mold(base), "none");
  stack::unwind_drop();
  // No refinement named at all.
  base = frame_of("1 [1 [10]] [99]");
  compiled::call_with_refinements(natives::N_SWITCH, true, 1, {});
  EXPECT_EQ(mold(base), "10");
  stack::unwind_drop();
}

TEST_F(Compiled, CallWithRefinementsRefusals) {
  Root a;
  compiled::RefinementUse one[] = {{&kTrue, 0, 2, 1}};
  compiled::RefinementUse outside[] = {{&kTrue, 1, 2, 1}};
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
  } cases[] = {
      // A native called this way checks its arguments' types.
      {"native checks", [&] { frame_of("1 2 [3]"); compiled::call_with_refinements(natives::N_SWITCH, true, 1, one); },
       err::script_expect_arg},
      {"empty action slot", [&] { frame_of("[1] 2"); compiled::call_with_refinements(8, false, 0, {}); },
       err::internal_not_done},
      {"action past the table", [&] { frame_of("[1] 2"); compiled::call_with_refinements(63, false, 0, {}); },
       err::internal_not_done},
      {"native 0", [&] { frame_of("1"); compiled::call_with_refinements(0, true, 0, {}); }, err::internal_not_done},
      {"native past the filled entries",
       [&] { frame_of("1"); compiled::call_with_refinements(natives::NATIVE_COUNT + 1, true, 0, {}); },
       err::internal_not_done},
      {"position outside the refinements",
       [&] { frame_of("9 [1 [10]] [99]"); compiled::call_with_refinements(natives::N_SWITCH, true, 1, outside); },
       err::internal_limit_hit},
      {"more refinements than an entry takes",
       [&] { frame_of("1"); compiled::call_with_refinements(natives::N_SWITCH, true, 33, {}); },
       err::internal_limit_hit},
  };
  for (const Case& c : cases) EXPECT_EQ(raised(c.call, a), c.code) << c.name;
}

// ---------------------------------------------------------------------------
// eval_path

// Runs compiled::eval_path on the path of `path_text` (its head and the
// values of its elements, as the compiler hands them over) in a frame
// whose first cell is the value to set (`set_value`, or none for a get).
// Answers the result slot, molded; the stack must end where it started.
std::string path_of(const char* path_text, const char* set_value = nullptr) {
  Root path;
  eval_into(path_text, path);
  EXPECT_TRUE(is_any_path(path->type())) << path_text;
  int32_t n = block::rs_length(path);
  Root v;
  if (set_value) eval_into(set_value, v);
  stack::open_native_frame(&words::anon_frame);
  stack::push(set_value ? v.get() : &kNone);
  Cell* head = stack::push(memory::cells(path->node()) + path->head());
  Cell* elements = stack::top;
  for (int32_t i = 1; i < n; i++) stack::push(memory::cells(path->node()) + path->head() + i);
  Cell* top = stack::top;
  compiled::eval_path(set_value != nullptr, path, head, {elements, static_cast<size_t>(n - 1)});
  EXPECT_EQ(stack::top, top) << path_text;
  std::string out = mold(stack::arguments);
  stack::unwind_drop();
  return out;
}

TEST_F(Compiled, EvalPathSelects) {
  Root r;
  eval_into("cp-b: [10 [20 30] \"xy\"] cp-o: make object! [a: 1 in: make object! [deep: [5 6]]] cp-n: 2", r);
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"'cp-b/1", "10"},
      {"'cp-b/2/2", "30"},
      {"'cp-b/3/2", "#\"y\""},
      {"'cp-o/a", "1"},
      {"'cp-o/in/deep/1", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_of(c.path), c.expected) << c.path;

  // A head that is not a word is used as it is; elements come already
  // evaluated (here the value of cp-n where the path had :cp-n).
  value_of("[7 8 9]", r);
  stack::open_native_frame(&words::anon_frame);
  make_none(stack::push_cell());
  Cell* head = stack::push(r);
  Cell* el = make_integer(stack::push_cell(), 2);
  Root path;
  value_of("'x/:cp-n", path);
  compiled::eval_path(false, path, head, {el, 1});
  EXPECT_EQ(mold(stack::arguments), "8");
  stack::unwind_drop();
}

TEST_F(Compiled, EvalPathSetsAndTellsHandlers) {
  Root r;
  eval_into("cp-s: [1 [2 3]] cp-log: copy [] "
            "cp-w: make object! [x: 1 blk: [1 2] "
            "on-change*: func [w old new] [append cp-log reduce [w old new]] "
            "on-deep-change*: func [owner word target action new index part] "
            "[append cp-log reduce [word action index]]]",
            r);
  EXPECT_EQ(path_of("'cp-s/2/1", "99"), "99");
  EXPECT_EQ(test::eval_mold("cp-s"), "[1 [99 3]]");
  EXPECT_EQ(path_of("'cp-s/1", "0"), "0");
  EXPECT_EQ(test::eval_mold("cp-s"), "[0 [99 3]]");
  // Two parts: the object's own set, with its on-change* handler.
  EXPECT_EQ(path_of("'cp-w/x", "5"), "5");
  EXPECT_EQ(test::eval_mold("cp-log"), "[x 1 5]");
  // Three parts: the series held by the object reports the deep change.
  eval_into("clear cp-log", r);
  EXPECT_EQ(path_of("'cp-w/blk/2", "9"), "9");
  EXPECT_EQ(test::eval_mold("cp-log"), "[blk poke 1 blk poked 1]");
  EXPECT_EQ(test::eval_mold("cp-w/blk"), "[1 9]");
}

TEST_F(Compiled, EvalPathErrorsNameThePath) {
  Root r, a;
  eval_into("cp-e: [1 2] cp-oe: make object! [a: 1]", r);
  EXPECT_EQ(raised([] { path_of("'cp-oe/zz"); }, a), err::script_invalid_path);
  EXPECT_EQ(mold(a), "cp-oe/zz");
  EXPECT_EQ(raised([] { path_of("'cp-e/1/2"); }, a), err::script_bad_path_type);
  EXPECT_EQ(mold(a), "cp-e/1/2");
  EXPECT_EQ(raised([] { path_of("'cp-e/9/1"); }, a), err::script_bad_path_type);  // none has no steps
  EXPECT_EQ(mold(a), "cp-e/9/1");
}

// ---------------------------------------------------------------------------
// select_case

TEST_F(Compiled, SelectCaseModes) {
  struct Case {
    const char* frame;  // the value and the block
    bool push, to_block;
    const char* expected;
  } cases[] = {
      // One cell at a time, the first block after the match.
      {"2 [1 [a] 2 [b]]", true, true, "[b]"},
      {"1 [1 2 [c] 3]", true, true, "[c]"},
      {"\"A\" [\"a\" [t]]", true, true, "[t]"},  // text equality ignores case
      {"1 [1.0 [f] 1 [i]]", true, true, "[i]"},  // only the value's datatype
      {"3 [1 [a] 3]", true, true, "none"},       // no block after the match
      {"9 [1 [a]]", true, true, "none"},
      {"[1] [[1] [a]]", true, true, "none"},     // a block is never looked up
      // The cell after the match, or the match when it is the last cell.
      {"2 [1 2 3]", true, false, "3"},
      {"3 [1 2 3]", true, false, "3"},
      // Two cells at a time: only the keys of the pairs are looked at.
      {"'b [a 1 b 2]", false, false, "2"},
      {"1 [a 1 b 2]", false, false, "none"},
      {"'b [a [1] b [2]]", false, true, "[2]"},
      {"2 [1 2 2 [x]]", false, true, "[x]"},
  };
  for (const Case& c : cases) {
    Cell* base = frame_of(c.frame);
    Cell* top = stack::top;
    Cell* answer = compiled::select_case(c.push, c.to_block);
    if (c.push) {
      EXPECT_EQ(stack::top, top + 1) << c.frame;
      EXPECT_EQ(answer, top) << c.frame;
      EXPECT_EQ(mold(top), c.expected) << c.frame;
    } else {
      EXPECT_EQ(stack::top, top) << c.frame;
      EXPECT_EQ(answer, base) << c.frame;
      EXPECT_EQ(mold(base), c.expected) << c.frame;
    }
    stack::unwind_drop();
  }
}

}  // namespace
}  // namespace vyn

// Path evaluation: selection and assignment through blocks, strings and
// objects, get-paths and set-paths, calls with refinements, parens that
// change what the path walks, non-local exits out of a path, and the errors.
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/path.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/path_eval.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn::natives {
void register_value();
}  // namespace vyn::natives

namespace vyn {
namespace {

using test::set_global;
using test::global_unset;
using test::load;
using test::eval_into;
using test::mold;
using test::error_of;




void typeset_if_unset(const char* name, std::initializer_list<uint8_t> types) {
  if (!global_unset(name)) return;
  Cell ts;
  typeset::make_empty(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  set_global(name, &ts);
}







// The molded value of the text; an error fails the test (and ends only it).
std::string eval_mold(const char* text) {
  Root r;
  int code = test::error_code_of([&] { eval_into(text, r); });
  if (code != -1) {
    ADD_FAILURE() << text << " raised error " << code;
    return "";
  }
  return mold(r);
}



// The error! value the text raises, caught by try.
void error_value(const char* text, Cell* out) {
  std::string wrapped = std::string("try [") + text + "]";
  eval_into(wrapped.c_str(), out);
  ASSERT_EQ(out->type(), T_ERROR) << text;
}

std::string error_field(const Cell* e, error::Field f) {
  Root v(*error::field(e, f));
  return mold(v);
}

class PathEval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    natives::register_value();
    Cell any;
    typeset::make_any(&any);
    typeset::set(&any, T_UNSET);
    if (global_unset("any-type!")) set_global("any-type!", &any);
    typeset_if_unset("any-word!", {T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
    typeset_if_unset("any-path!", {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    typeset_if_unset("any-block!", {T_BLOCK, T_PAREN, T_HASH, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    typeset_if_unset("any-object!", {T_OBJECT, T_ERROR, T_PORT});
    typeset_if_unset("any-function!", {T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
    typeset_if_unset("number!", {T_INTEGER, T_FLOAT, T_PERCENT});
    typeset_if_unset("scalar!", {T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE,
                                 T_MONEY, T_POINT2D, T_POINT3D});
    typeset_if_unset("series!", {T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                                 T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
    typeset_if_unset("any-string!", {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
    Cell v;
    if (global_unset("true")) set_global("true", make_logic(&v, true));
    if (global_unset("false")) set_global("false", make_logic(&v, false));
    if (global_unset("none")) set_global("none", make_none(&v));
    const char* ops[][2] = {{"+", "add"}, {"-", "subtract"}, {"*", "multiply"}, {"<", "lesser?"}};
    for (auto& op : ops) {
      if (!global_unset(op[0])) continue;
      std::string code = std::string(op[0]) + ": make op! :" + op[1];
      Root r;
      eval_into(code.c_str(), r);
    }
  }
  void SetUp() override { saved_top_ = stack::top; }
  void TearDown() override {
    EXPECT_EQ(stack::top, saved_top_) << "the stack top moved";
    EXPECT_EQ(system.thrown, 0u);
  }
  Cell* saved_top_ = nullptr;
};

struct Case {
  const char* code;
  const char* result;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
}

// ---------------------------------------------------------------------------

TEST_F(PathEval, SelectsThroughBlocksStringsAndObjects) {
  expect_cases({
      {"b: [10 20 30] b/2", "20"},
      {"b/(1 + 1)", "20"},
      {"n: 3 b/:n", "30"},
      {"b/4", "none"},
      {"b/-1", "none"},
      {"k: [x 1 y 2] k/y", "2"},
      {"k/Y", "2"},  // word keys ignore case
      {"k/z", "none"},
      {"nest: [[1 2] [3 [4 5]]] nest/2/2/1", "4"},
      {"s: \"abc\" s/3", "#\"c\""},
      {"o: make object! [a: 1 c: [5 6] in: make object! [deep: \"xy\"]] o/a", "1"},
      {"o/c/2", "6"},
      {"o/in/deep/2", "#\"y\""},
      {"w: 'c o/:w", "[5 6]"},
      {"holder: reduce [o] holder/1/c/1", "5"},
      {":o/a", "1"},
      {"get 'o/in/deep", "\"xy\""},
      {"do to path! [b 3]", "30"},
  });
}

TEST_F(PathEval, SetPathsAssignThroughEveryKind) {
  expect_cases({
      {"b: [1 2 3] b/2: 20", "20"},  // the value is the result
      {"b", "[1 20 3]"},
      {"b/(1 + 2): 30 b", "[1 20 30]"},
      {"n: 1 b/:n: 10 b", "[10 20 30]"},
      {"k: [x 1 y 2] k/y: 9 k", "[x 1 y 9]"},
      {"s: copy \"abc\" s/1: #\"z\" s", "\"zbc\""},
      {"o: make object! [a: 1 c: [5 6]] o/a: 7 o/a", "7"},
      {"o/c/1: 0 o/c", "[0 6]"},
      {"nest: [[1 2] [3 4]] nest/2/1: 'q nest", "[[1 2] [q 4]]"},
      {"set 'nest/1/2 8 nest", "[[1 8] [q 4]]"},
  });
}

TEST_F(PathEval, CallsWithRefinements) {
  expect_cases({
      {"append/only [1] [2]", "[1 [2]]"},
      {"append/only/dup [1] [2] 2", "[1 [2] [2]]"},
      {"f: func [x /r y] [either r [x + y] [x]] f/r 1 2", "3"},
      {"r: true f/:r 1 2", "3"},
      {"r: false f/:r 1 2", "1"},  // an inactive refinement still takes its argument
      {"r: false reduce [f/:r 1 2 3]", "[1 3]"},
      {"o: make object! [n: 10 g: func [x /plus y] [either plus [n + x + y] [n + x]]] o/g 1", "11"},
      {"o/g/plus 1 2", "13"},
      {"o/g/plus 1 2 + 100", "113"},  // the arguments follow the path in the block
      {"fs: reduce [:add] fs/1 2 3", "5"},  // a function met in a series is called
      {"o2: make object! [h: func [] [42]] do 'o2/h", "42"},  // a path on its own: no arguments
      {"type? :o/g", "function!"},  // a get-path delivers the function
      {"type? get 'o/g", "function!"},
  });
  EXPECT_EQ(error_of("append/only/only [] 1"), err::script_dup_refine);
  EXPECT_EQ(error_of("append/nope [] 1"), err::script_no_refine);
  EXPECT_EQ(error_of("o/g/nope 1"), err::script_no_refine);
}

TEST_F(PathEval, ErrorsNameTheirArguments) {
  struct ErrCase {
    const char* code;
    int error;
    const char* arg1;  // null: not checked
    const char* arg2;
  } cases[] = {
      {":append/only", err::script_invalid_path_get, ":append/only", nullptr},
      {"append/only: 1", err::script_invalid_path_set, "append/only:", nullptr},
      {"set/any 'nothing-here () nothing-here/x", err::script_unset_path, "nothing-here/x", "nothing-here"},
      {"b: [1 2] b/()", err::script_invalid_path, "b/()", "()"},
      {"set/any 'u () b/:u", err::script_invalid_path, "b/:u", ":u"},
      {"o: make object! [a: 1] o/zz", err::script_invalid_path, "o/zz", "zz"},
      {"o/zz/1", err::script_unset_path, "o/zz/1", "zz"},
      {"b: [a 1] b/zz: 3", err::script_bad_path_set, "b/zz:", "zz"},
      {"x: 5 x/1", err::script_bad_path_type, "x/1", "integer!"},
      {"s: \"ab\" s/w", err::script_invalid_path, "s/w", "w"},
      {"do to path! [1 a]", err::script_word_first, "1/a", nullptr},
  };
  for (const auto& c : cases) {
    Root e;
    error_value(c.code, e);
    if (e->type() != T_ERROR) continue;
    EXPECT_EQ(static_cast<int>(error::field(e, error::F_CODE)->i2()), c.error) << c.code;
    if (c.arg1) {
      EXPECT_EQ(error_field(e, error::F_ARG1), c.arg1) << c.code;
    }
    if (c.arg2) {
      EXPECT_EQ(error_field(e, error::F_ARG2), c.arg2) << c.code;
    }
  }
  EXPECT_EQ(error_of("do to path! []"), err::script_empty_path);
}

TEST_F(PathEval, UnboundHeadWordHasNoValue) {
  // A path built from C++ whose head word is bound to nothing.
  Root p, w;
  word::load("free-standing", w);
  w->w1 = 0;
  w->w3 = static_cast<uint32_t>(-1);
  path::make_at(p, 2);
  *memory::alloc_tail_cell(p->w2) = w.cell;
  make_integer(memory::alloc_tail_cell(p->w2), 1);
  EXPECT_EQ(test::error_code_of([&] { path::eval_path(p, nullptr, 0, 0, false, false, true, false); }),
            err::script_no_value);
}

// Parens run code in the middle of a walk: the walk reads the current value
// again from where it lives, so it sees what the paren changed.
TEST_F(PathEval, ParensSeeTheChangesTheyMake) {
  expect_cases({
      {"b: [1 2] b/(append b 3 3)", "3"},
      {"a: [1 2] a/(a: [7 8] 1)", "7"},                        // the head word reassigned
      {"nest: [[1 2] [3 4]] nest/1/(nest/1: [9 9] 2)", "9"},   // a block slot replaced
      {"o: make object! [c: [1 2]] o/c/(o/c: [5 6] 1)", "5"},  // an object field replaced
      {"k: [x [1 2]] k/x/(k/x: [4 5] 2)", "5"},                // a slot found by word
      // A paren that grows the block far enough to move its buffer.
      {"g: [0] g/(loop 2000 [append g 1] append g 7 2002)", "7"},
      {"g/(clear g 1)", "none"},  // emptied: nothing to read
  });
}

TEST_F(PathEval, ExitsLeaveThroughParens) {
  expect_cases({
      {"b: [1 2] f: func [] [b/(return 5) 0] f", "5"},
      {"catch [b/(throw 9) 0]", "9"},
      {"n: 0 loop 3 [n: n + 1 b/(break)] n", "1"},
      {"n: 0 loop 3 [n: n + 1 b/(if n < 3 [continue] 1)] n", "3"},
      {"o: make object! [x: 1] catch [o/x: b/(throw 'out)]", "out"},
      {"o/x", "1"},  // the set never happened
  });
}

TEST_F(PathEval, ObjectWritesFireChangeHandlers) {
  expect_cases({
      {"log: copy [] o: make object! [x: 1 blk: [1 2] "
       "on-change*: func [w old new] [append log reduce [w old new]] "
       "on-deep-change*: func [owner word target action new index part] "
       "[append log reduce [word action index]]] "
       "o/x: 5 log",
       "[x 1 5]"},
      {"clear log o/blk/2: 9 log", "[blk poke 1 blk poked 1]"},
      {"o/blk", "[1 9]"},
      {"clear log set 'o/x 6 log", "[x 5 6]"},
  });
}

// An object step binds the path's element to the object; the same path
// run on an object of another shape binds it again.
TEST_F(PathEval, ElementBindingFollowsTheObject) {
  expect_cases({
      {"pick-b: func [o] [o/b] pick-b make object! [a: 1 b: 2]", "2"},
      {"pick-b make object! [b: 3]", "3"},
      {"pick-b make object! [z: 0 y: 0 b: 4]", "4"},
      {"set-b: func [o v] [o/b: v o] o: set-b make object! [a: 1 b: 2] 5 reduce [o/a o/b]", "[1 5]"},
      {"o: set-b make object! [b: 2] 6 o/b", "6"},
      {"o: set-b make object! [c: 0 b: 2] 7 reduce [o/c o/b]", "[0 7]"},
  });
}

// A trace run sees the walk: enter, each element fetched and its value
// pushed, and exit with the result.
TEST_F(PathEval, TraceReportsTheWalk) {
  expect_cases({
      {"log: copy [] b: [10 20 30] "
       "cb: func [event code offset value ref frame] [[enter fetch push exit] "
       "if equal? type? :code path! [append log reduce [event offset :value]]] "
       "do/trace [b/2] :cb log",
       "[enter 0 none fetch 0 b push 0 [10 20 30] fetch 1 2 push 1 2 exit 2 20]"},
      {"clear log n: 3 do/trace [b/:n] :cb log",
       "[enter 0 none fetch 0 b push 0 [10 20 30] fetch 1 :n push 1 3 exit 2 30]"},
  });
}

// The calls from natives: get and do deliver into the result slot, set
// leaves the value; the argument stack ends where it started.
TEST_F(PathEval, DeliversPushedOrIntoTheResultSlot) {
  Root b, p;
  eval_into("bb: [10 20 30]", b);
  eval_into("'bb/3", p);
  ASSERT_EQ(p->type(), T_PATH);
  Cell* base = stack::top;
  // sub: pushed at the top.
  path::eval_path(p, nullptr, 0, 0, false, false, true, false);
  EXPECT_EQ(stack::top, base + 1);
  EXPECT_EQ(base->i2(), 30);
  stack::top = base;
  // Into the result slot of a frame of its own.
  stack::open_call_frame(&words::anon_frame);
  make_none(stack::push_cell());
  make_none(stack::push_cell());
  path::eval_path(p, nullptr, 0, 0, false, true, false, false);
  EXPECT_EQ(stack::top, stack::arguments + 1);
  EXPECT_EQ(stack::arguments->i2(), 30);
  stack::unwind();
  stack::top = base;
}

}  // namespace
}  // namespace vyn

namespace vyn {
namespace {

// What the walk hands to each step, recorded by a probe put in front of
// the block! and object! steps.
struct StepCall {
  std::string parent, element, prev;
  bool has_value;
  int32_t step;
  bool get, last, notify;
};
std::vector<StepCall> g_calls;
EvalPathFn g_block_step = nullptr, g_object_step = nullptr;

Cell* probe(EvalPathFn next, Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
            int32_t index, bool case_, bool get, bool tail, bool evt) {
  g_calls.push_back({gparent ? datatype::name_of(gparent->type()) : "-", mold(element), p_item ? mold(p_item) : "-", value != nullptr,
                     index, get, tail, evt});
  return next(parent, element, value, path, gparent, p_item, index, case_, get, tail, evt);
}
Cell* block_probe(Cell* a, Cell* b, Cell* c, Cell* d, Cell* e, Cell* f, int32_t i, bool w, bool x, bool y,
                  bool z) {
  return probe(g_block_step, a, b, c, d, e, f, i, w, x, y, z);
}
Cell* object_probe(Cell* a, Cell* b, Cell* c, Cell* d, Cell* e, Cell* f, int32_t i, bool w, bool x, bool y,
                   bool z) {
  return probe(g_object_step, a, b, c, d, e, f, i, w, x, y, z);
}

struct ProbeSlots {
  ActionSlot* block_slot = &datatype::action_table[T_BLOCK * datatype::STRIDE + (A_EVAL_PATH - 1)];
  ActionSlot* object_slot = &datatype::action_table[T_OBJECT * datatype::STRIDE + (A_EVAL_PATH - 1)];
  ActionSlot saved_block = *block_slot, saved_object = *object_slot;
  ProbeSlots() {
    g_block_step = reinterpret_cast<EvalPathFn>(saved_block);
    g_object_step = reinterpret_cast<EvalPathFn>(saved_object);
    *block_slot = reinterpret_cast<ActionSlot>(block_probe);
    *object_slot = reinterpret_cast<ActionSlot>(object_probe);
  }
  ~ProbeSlots() {
    *block_slot = saved_block;
    *object_slot = saved_object;
  }
};

TEST_F(PathEval, StepsReceiveParentPreviousElementAndFlags) {
  Root r;
  eval_into("watched: make object! [blk: [1 2] on-deep-change*: func [o w t a n i p] []] "
            "plain: make object! [blk: [1 2]] nest: [[1 2] [3 4]] flat: [1 2] fp: func [b] [b/(id 1): 0] "
            "id: func [x] [do [x]]",
            r);
  struct Expect {
    const char* code;
    std::vector<StepCall> calls;
  } cases[] = {
      // (A block indexed by integers or pure parens is read and set without
      // the walk: a paren that calls a function whose body is no pure
      // expression keeps these paths on it.)
      // A set-path of three elements into a series held by an object with
      // handlers: the last step is told to report a deep change.
      {"watched/blk/1: 5",
       {{"none!", "blk", "watched", false, 0, false, false, false},
        {"object!", "1", "blk", true, 1, false, true, true}}},
      {"plain/blk/(id 1): 5",
       {{"none!", "blk", "plain", false, 0, false, false, false},
        {"object!", "1", "blk", true, 1, false, true, false}}},
      {"nest/(id 2)/1: 0",
       {{"none!", "2", "nest", false, 0, false, false, false},
        {"block!", "1", "2", true, 1, false, true, true}}},
      {"flat/(id 1): 0", {{"none!", "1", "flat", true, 0, false, true, false}}},
      // A head word of a function context: the function is the first parent.
      {"fp flat", {{"function!", "1", "b", true, 0, false, true, false}}},
      {":nest/(id 1)/2",
       {{"none!", "1", "nest", false, 0, true, false, false}, {"block!", "2", "1", false, 1, true, true, false}}},
  };
  for (const auto& c : cases) {
    {
      ProbeSlots probes;
      g_calls.clear();
      eval_into(c.code, r);
    }
    ASSERT_EQ(g_calls.size(), c.calls.size()) << c.code;
    for (size_t i = 0; i < c.calls.size(); i++) {
      const StepCall &got = g_calls[i], &want = c.calls[i];
      EXPECT_EQ(got.parent, want.parent) << c.code << " step " << i;
      EXPECT_EQ(got.element, want.element) << c.code << " step " << i;
      EXPECT_EQ(got.prev, want.prev) << c.code << " step " << i;
      EXPECT_EQ(got.has_value, want.has_value) << c.code << " step " << i;
      EXPECT_EQ(got.step, want.step) << c.code << " step " << i;
      EXPECT_EQ(got.get, want.get) << c.code << " step " << i;
      EXPECT_EQ(got.last, want.last) << c.code << " step " << i;
      EXPECT_EQ(got.notify, want.notify) << c.code << " step " << i;
    }
  }
}

}  // namespace
}  // namespace vyn

namespace vyn {
namespace {

// read_quick takes the common paths and leaves everything else, untouched,
// to eval_path.
TEST_F(PathEval, ReadQuickTakesObjectFieldsBlockIndexesAndMapKeysOnly) {
  Root r;
  eval_into(
      "qo: make object! [a: 1 f: does [2] in: make object! [b: 3] blk: [4]] "
      "qm: make map! [k 5] qk: 'k qn: 7 qb: [[6] 8] qi: 2",
      r);
  struct QuickCase {
    const char* path;
    bool taken;
    const char* value;
  };
  const QuickCase cases[] = {
      {"qo/a", true, "1"},          {"qo/in/b", true, "3"},       {"qm/k", true, "5"},
      {"qm/:qk", true, "5"},        {"qm/nope", true, "none"},    {"qo/f", false, ""},
      {"qo/blk/1", true, "4"},      {"qo/nope", false, ""},       {"qn/1", false, ""},
      {"qo/(qk)", false, ""},       {"qo/in/nope", false, ""},    {"qm/k/1", false, ""},
      {"qb/1/1", true, "6"},        {"qb/:qi", true, "8"},        {"qb/(qi)", true, "8"},       
      {"qo/blk/2", false, ""},      {"qb/0", false, ""},          {"qb/(qk)", false, ""},
      {"qb/2/1", false, ""},        {"qb/qk", false, ""},
  };
  for (const QuickCase& c : cases) {
    Root code;
    load(c.path, code);
    Root p(memory::cells(code->node())[0]);
    ASSERT_EQ(p->type(), T_PATH) << c.path;
    Cell* before = stack::top;
    bool taken = path::read_quick(p, false);
    EXPECT_EQ(taken, c.taken) << c.path;
    if (!taken) {
      EXPECT_EQ(stack::top, before) << c.path;
      continue;
    }
    ASSERT_EQ(stack::top, before + 1) << c.path;
    EXPECT_EQ(mold(before), c.value) << c.path;
    stack::top = before;
  }
}

}  // namespace
}  // namespace vyn

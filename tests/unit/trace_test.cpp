// Interpreter tracing: the events a trace run reports to its callback, the
// callback's frame, event selection, and what happens when the callback
// fails or tries to leave.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/compiled.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn {
namespace {

using test::set_global;


void define_typeset(const char* name, std::initializer_list<uint8_t> types, bool any = false) {
  Cell* slot = context::global_slot(symbol::make(name));
  if (slot && slot->type() == T_TYPESET) return;
  Cell ts;
  typeset::make_empty(&ts);
  if (any) typeset::make_any(&ts);
  for (uint8_t t : types) typeset::set(&ts, t);
  set_global(name, &ts);
}

// Evaluates the text into `out` (stable); an error nobody catches becomes
// the value.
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

std::string mold(const Cell* v) {
  Cell* saved = stack::top;
  Root value(*v);
  Cell* text = actions::mold_value(value, false, false, true);
  std::string s;
  unicode::to_utf8(text, s);
  stack::top = saved;
  return s;
}

std::string eval_mold(const char* text) {
  Root r;
  run(text, r);
  return mold(r);
}

// The value of a global word.
void global(const char* name, Cell* out) {
  Cell* v = context::global_slot(symbol::make(name));
  *out = v ? *v : Cell{T_UNSET, 0, 0, 0};
}

// Runs `code` in a trace run whose callback is the value of the global
// word `cb` (as do/trace does); answers the error raised, or -1.
int traced(const char* code, Cell* out) {
  Root cb;
  global("cb", cb);
  return test::error_code_of([&] {
    Cell* saved = stack::top;
    Root blk;
    lexer::transcode(reinterpret_cast<const uint8_t*>(code), std::strlen(code), blk);
    trace::start(cb);
    interpreter::eval_block(blk, false);
    *out = *(stack::top - 1);
    trace::stop();
    stack::top = saved;
  });
}

// The molded log block the callbacks append to.
std::string log_text() { return eval_mold("log"); }

class Trace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    define_typeset("any-type!", {T_UNSET}, true);
    define_typeset("any-block!", {T_BLOCK, T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH, T_HASH});
    define_typeset("number!", {T_INTEGER, T_FLOAT, T_PERCENT});
    define_typeset("series!", {T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                               T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
    define_typeset("any-word!", {T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
    define_typeset("any-function!", {T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
    define_typeset("any-object!", {T_OBJECT, T_ERROR, T_PORT});
    define_typeset("any-point!", {T_POINT2D, T_POINT3D});
    define_typeset("any-path!", {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    define_typeset("any-string!", {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
    define_typeset("scalar!", {T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE, T_MONEY,
                               T_POINT2D, T_POINT3D});
    Cell v;
    set_global("true", make_logic(&v, true));
    set_global("false", make_logic(&v, false));
    set_global("none", make_none(&v));
  }
  void SetUp() override { saved_top_ = stack::top; }
  void TearDown() override {
    trace::abandon();
    EXPECT_EQ(stack::top, saved_top_) << "the stack top moved";
    EXPECT_EQ(system.thrown, 0u);
    EXPECT_TRUE(stack::empty_frames());
  }
  Cell* saved_top_ = nullptr;
};

// The callback of most tests: logs the event word and the offset.
constexpr const char* kLogEvents =
    "log: copy [] cb: func [event code offset value ref frame] [append log event append log offset]";

TEST_F(Trace, OneExpressionReportsEveryStep) {
  Root r;
  run(kLogEvents, r);
  EXPECT_EQ(traced("add 1 2", r), -1);
  EXPECT_EQ(mold(r), "3");
  EXPECT_EQ(log_text(),
            "[init -1 enter 0 fetch 0 open 1 fetch 1 push 1 fetch 2 push 2 call 3 return 3 expr 3 exit 3 end -1]");
  EXPECT_FALSE(trace::trace_run);
  EXPECT_FALSE(trace::tracing);
  // Offsets count from the head of the block being run.
  run(kLogEvents, r);
  EXPECT_EQ(traced("do next [0 add 1 2]", r), -1);  // the inner block starts at its second value
  EXPECT_NE(log_text().find("enter 0 fetch 0 open 1"), std::string::npos) << log_text();
}

TEST_F(Trace, ReferencesAndValuesOfCallsAndAssignments) {
  Root r;
  run("log: copy [] f: func [a] [a] "
      "cb: func [event code offset value ref frame] [[set return prolog epilog call] "
      "append log event append log :ref append log :value]",
      r);
  EXPECT_EQ(traced("x: f 7", r), -1);
  EXPECT_EQ(log_text(), "[call f func [a][a] prolog f func [a][a] epilog f func [a][a] return f 7 set x: 7]");
}

TEST_F(Trace, LeadingBlockOfTheBodySelectsEvents) {
  struct Case {
    const char* selection;
    const char* log;
  } cases[] = {
      {"[call return]", "[call 3 return 3]"},
      {"[CALL Return]", "[call 3 return 3]"},     // event words in any case
      {"[fetch 1 \"x\" nonsense]", "[fetch 0 fetch 1 fetch 2]"},  // other values and words add nothing
      {"[]", "[]"},
  };
  for (const Case& c : cases) {
    std::string def = std::string("log: copy [] cb: func [event code offset value ref frame] [") + c.selection +
                      " append log event append log offset]";
    Root r;
    run(def.c_str(), r);
    EXPECT_EQ(traced("add 1 2", r), -1) << c.selection;
    EXPECT_EQ(log_text(), c.log) << c.selection;
  }
  // The masks themselves; a body that does not start with a block asks for all.
  struct MaskCase {
    const char* fn;
    uint32_t mask;
  } masks[] = {
      {"func [e] [[init end error] 1]", trace::E_INIT | trace::E_END | trace::E_ERROR},
      {"func [e] [[prolog epilog enter exit open push set throw catch expr]]",
       trace::E_PROLOG | trace::E_EPILOG | trace::E_ENTER | trace::E_EXIT | trace::E_OPEN | trace::E_PUSH |
           trace::E_SET | trace::E_THROW | trace::E_CATCH | trace::E_EXPR},
      {"func [e] [1 [call]]", trace::E_ALL},
      {"func [e] []", trace::E_ALL},
  };
  for (const MaskCase& m : masks) {
    Root fn;
    run(m.fn, fn);
    EXPECT_EQ(trace::trace_mask(fn), m.mask) << m.fn;
  }
}

// The molded values of global words, separated by spaces (no evaluation:
// usable while a trace run is on).
std::string globals(std::initializer_list<const char*> names) {
  std::string s;
  for (const char* n : names) {
    Root v;
    global(n, v);
    s += (s.empty() ? "" : " ") + mold(v);
  }
  return s;
}

// The callback's arguments for an event reported directly, and the stacks
// around the call.
TEST_F(Trace, CallbackArgumentsAndFrame) {
  Root r, cb, blk, sw;
  run("cb: func [event code offset value ref frame] [ev: event cd: code off: offset val: :value rf: :ref "
      "fr: frame] blk: next [a b c d] sw: pick [x:] 1",
      r);
  global("cb", cb);
  global("blk", blk);
  global("sw", sw);
  ASSERT_EQ(sw->type(), T_SET_WORD);
  trace::start(cb);

  Cell* const before = stack::top;
  stack::open_native_frame(&words::anon_frame);
  make_integer(stack::push_cell(), 10);
  make_integer(stack::push_cell(), 20);
  Cell* const base = stack::arguments;
  Cell* const top = stack::top;
  make_integer(stack::top, 99);  // not counted yet: left alone
  Cell value;
  make_integer(&value, 42);
  trace::report(trace::E_FETCH, blk, 3, sw, &value);
  EXPECT_EQ(stack::top, top);
  EXPECT_EQ(stack::arguments, base);
  EXPECT_EQ(stack::ftop - stack::frames, 1);
  EXPECT_EQ(stack::top->i2(), 99);
  EXPECT_TRUE(trace::tracing);
  EXPECT_EQ(globals({"ev", "cd", "off", "val", "rf"}), "fetch [b c d] 2 42 none");  // fetch carries no reference
  Root fr;
  global("fr", fr);
  ASSERT_EQ(fr->type(), T_PAIR);
  EXPECT_EQ(pair::x_of(fr), static_cast<int32_t>(stack::index_of(base)));
  EXPECT_EQ(pair::y_of(fr), static_cast<int32_t>(stack::index_of(top)));

  // A position outside the block, no value, an event with a reference.
  trace::report(trace::E_SET, blk, 9, sw, nullptr);
  EXPECT_EQ(globals({"ev", "off", "val", "rf"}), "set -1 none x:");
  trace::report(trace::E_SET, blk, 0, sw, nullptr);  // before the head
  EXPECT_EQ(globals({"off"}), "-1");
  trace::report(trace::E_SET, blk, 4, sw, nullptr);  // the tail is a position in the block
  EXPECT_EQ(globals({"off"}), "3");
  trace::report(trace::E_EXPR, nullptr, 2, nullptr, &value);
  EXPECT_EQ(globals({"ev", "cd", "off"}), "expr none -1");
  stack::unwind_drop();
  stack::top = before;
  trace::stop();
  EXPECT_EQ(globals({"ev"}), "end");
}

// Bodies, branches and parens run in their caller's frame only while
// nothing traces them: the events and the frame (base and top, counted from
// the run's first base) are those of a block in an eval frame of its own,
// also where a [no-trace] function calls a [trace] one.
// The log of a callback that appends each event, its offset and its frame:
// "event offset XxY" for each event from the run's first block on, the
// frames counted from the first one's start (init and end fire where the
// run was started, which differs from do/trace).
std::string frame_log() {
  Root log;
  global("log", log);
  std::string text;
  int32_t x0 = -1;
  for (int32_t i = 0, n = block::rs_length(log); i + 2 < n; i += 3) {
    const Cell* e = memory::cells(log->node()) + i;
    const Cell* fr = e + 2;
    std::string event = mold(e);
    if (event == "init" || event == "end") continue;
    if (x0 < 0) x0 = pair::x_of(fr);
    text += event + " " + mold(e + 1) + " " + std::to_string(pair::x_of(fr) - x0) + "x" +
            std::to_string(pair::y_of(fr) - x0) + " ";
  }
  return text;
}

// A conditional in an untraced function whose condition is a plain value
// is read before its frame opens; the frame its branch then runs in must
// sit where the ordinary way puts it, as a traced function called from the
// branch reports it.
TEST_F(Trace, PlainConditionsKeepTheBranchFrame) {
  Root r;
  run("log: copy [] cb: func [event code offset value ref frame] [append log event append log offset "
      "append log frame] g: func [[trace] x] [add x 1] flag: true "
      "k: func [[no-trace] y] [either flag [add (g y) 1] [0]] "
      "k2: func [[no-trace] y] [either (flag) [add (g y) 1] [0]] "
      "k3: func [[no-trace] y] [if flag [add 1 g y]] "
      "k4: func [[no-trace] y] [if (flag) [add 1 g y]]",
      r);
  auto frames_of = [&](const char* code) {
    Root ignored;
    run("clear log", ignored);
    EXPECT_EQ(traced(code, r), -1) << mold(r);
    return frame_log();
  };
  const std::string plain = frames_of("k 1");
  EXPECT_NE(plain.find("prolog"), std::string::npos) << plain;
  EXPECT_EQ(plain, frames_of("k2 1"));
  EXPECT_EQ(frames_of("k3 1"), frames_of("k4 1"));
}

TEST_F(Trace, FramesThroughBodiesBranchesAndParens) {
  Root r;
  run("log: copy [] cb: func [event code offset value ref frame] [append log event append log offset "
      "append log frame] f: func [n] [either lesser? n 2 [n] [add (f subtract n 1) 1]] "
      "g: func [[trace] x] [either greater? x 0 [(add x 1)] [0]] "
      "k: func [[no-trace] y] [either greater? y 0 [add (g y) 1] [0]]",
      r);
  ASSERT_EQ(traced("f 2 x: k 1 loop 1 [if true [(2)]]", r), -1) << mold(r);
  const std::string text = frame_log();
  EXPECT_EQ(text,
      "enter 0 0x0 fetch 0 0x0 open 1 0x1 fetch 1 1x1 push 1 1x2 call 2 1x2 prolog 0 1x2 enter 0 2x2 "
      "fetch 0 2x2 open 1 2x3 fetch 1 3x3 open 2 3x4 fetch 2 4x4 push 2 4x5 fetch 3 4x5 push 3 4x6 call "
      "4 4x6 return 4 3x5 fetch 4 3x4 push 4 3x5 fetch 5 3x5 push 5 3x6 call 6 3x6 enter 0 6x6 fetch 0 "
      "6x6 open 1 6x7 fetch 1 7x7 enter 0 7x7 fetch 0 7x7 open 1 7x8 fetch 1 8x8 open 2 8x9 fetch 2 9x9 "
      "push 2 9x10 fetch 3 9x10 push 3 9x11 call 4 9x11 return 4 8x10 call 4 8x9 prolog 0 8x9 enter 0 "
      "9x9 fetch 0 9x9 open 1 9x10 fetch 1 10x10 open 2 10x11 fetch 2 11x11 push 2 11x12 fetch 3 11x12 "
      "push 3 11x13 call 4 11x13 return 4 10x12 fetch 4 10x11 push 4 10x12 fetch 5 10x12 push 5 10x13 "
      "call 6 10x13 enter 0 13x13 fetch 0 13x13 push 0 13x14 expr 1 13x14 exit 1 13x14 return 6 9x11 "
      "expr 6 9x10 exit 6 9x10 epilog 0 8x10 return 4 7x9 expr 4 7x8 exit 4 7x8 fetch 2 7x8 push 2 7x9 "
      "call 3 7x9 return 3 6x8 expr 3 6x7 exit 3 6x7 return 6 2x4 expr 6 2x3 exit 6 2x3 epilog 0 1x3 "
      "return 2 0x2 expr 2 0x1 fetch 2 0x0 push 2 0x1 fetch 3 0x1 open 4 0x2 fetch 4 2x2 push 4 2x3 "
      "call 5 2x3 prolog 0 9x10 enter 0 10x10 fetch 0 10x10 open 1 10x11 fetch 1 11x11 open 2 11x12 "
      "fetch 2 12x12 push 2 12x13 fetch 3 12x13 push 3 12x14 call 4 12x14 return 4 11x13 fetch 4 11x12 "
      "push 4 11x13 fetch 5 11x13 push 5 11x14 call 6 11x14 enter 0 14x14 fetch 0 14x14 enter 0 14x14 "
      "fetch 0 14x14 open 1 14x15 fetch 1 15x15 push 1 15x16 fetch 2 15x16 push 2 15x17 call 3 15x17 "
      "return 3 14x16 expr 3 14x15 exit 3 14x15 expr 1 14x15 exit 1 14x15 return 6 10x12 expr 6 10x11 "
      "exit 6 10x11 epilog 0 9x11 return 5 0x3 set 5 0x2 expr 5 0x1 fetch 5 0x0 open 6 0x1 fetch 6 1x1 "
      "push 6 1x2 fetch 7 1x2 push 7 1x3 call 8 1x3 enter 0 3x3 fetch 0 3x3 open 1 3x4 fetch 1 4x4 push "
      "1 4x5 fetch 2 4x5 push 2 4x6 call 3 4x6 enter 0 6x6 fetch 0 6x6 enter 0 6x6 fetch 0 6x6 push 0 "
      "6x7 expr 1 6x7 exit 1 6x7 expr 1 6x7 exit 1 6x7 return 3 3x5 expr 3 3x4 exit 3 3x4 return 8 0x2 "
      "expr 8 0x1 exit 8 0x1 ")
      << text;
}

TEST_F(Trace, CallbackWithAnotherSpecGetsASoundFrame) {
  Root r;
  // Fewer arguments, a refinement and locals: each word reads its own cell.
  run("log: copy [] cb: func [event /extra x /local n] [[call] n: 5 append log event append log x "
      "append log extra append log n]",
      r);
  EXPECT_EQ(traced("add 1 2", r), -1);
  EXPECT_EQ(log_text(), "[call none false 5]");
}

TEST_F(Trace, CallbackRunsUntraced) {
  Root r;
  run("log: copy [] f: func [a] [a] g: func [] [1] h: func [[trace]] [2] "
      "cb: func [event code offset value ref frame] [[call prolog] append log event append log :ref g h]",
      r);
  EXPECT_EQ(traced("f 1", r), -1);
  EXPECT_EQ(log_text(), "[call f prolog f]");
  // Outside the callback a [trace] function is traced as any other.
  run("log: copy []", r);
  EXPECT_EQ(traced("h", r), -1);
  EXPECT_EQ(log_text(), "[call h prolog h]");
}

TEST_F(Trace, ErrorsAreReported) {
  Root r;
  run("log: copy [] cb: func [event code offset value ref frame] [[error] append log event val: :value]", r);
  EXPECT_EQ(traced("add 1 none", r), err::script_expect_arg);
  EXPECT_EQ(log_text(), "[error]");
  Root val;
  global("val", val);
  EXPECT_EQ(val->type(), T_ERROR);
  EXPECT_EQ(error::code_of(val), err::script_expect_arg);
  trace::abandon();
  // A stack overflow is not: the callback would need the room that ran out.
  run("log: copy [] deep: func [] [deep]", r);
  EXPECT_EQ(traced("deep", r), err::internal_stack_overflow);
  EXPECT_EQ(log_text(), "[]");
}

TEST_F(Trace, ErrorInCallbackPropagatesWithTracingOff) {
  Root r;
  run("log: copy [] cb: func [event code offset value ref frame] [[call error] append log event add 1 none]", r);
  EXPECT_EQ(traced("add 1 2 append log 'after", r), err::script_expect_arg);
  EXPECT_FALSE(trace::tracing);
  EXPECT_EQ(log_text(), "[call]");  // neither the error event nor the rest of the code
}

// An overflow while the callback's frame is being filled reaches the try
// around the traced code with the stacks back at that try.
TEST_F(Trace, OverflowWhileFillingTheFrameReachesTheTry) {
  Root r, cb;
  run(kLogEvents, r);
  global("cb", cb);
  trace::start(cb);
  Cell* const before = stack::top;
  Cell* const base = stack::arguments;
  stack::Frame* const frames = stack::ftop;
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] {
    stack::open_native_frame(&words::anon_frame);
    while (stack::top < stack::limit - 3) make_none(stack::push_cell());
    Cell v;
    make_integer(&v, 1);
    trace::report(trace::E_FETCH, nullptr, -1, nullptr, &v);
  });
  EXPECT_EQ(c, exits::ERROR);
  EXPECT_EQ(test::arrived_error_code(), err::internal_stack_overflow);
  EXPECT_EQ(stack::ftop, frames);  // the try frame and all above it are gone
  EXPECT_EQ(stack::arguments, base);
  EXPECT_FALSE(trace::tracing);
  system.thrown = 0;
  stack::top = before;
  stack::restore_guards();
}

// break, continue and throw cannot leave the callback: the traced code's
// fire points would go on with the stacks moved. return and exit end the
// callback itself.
TEST_F(Trace, ExitsStopAtTheCallback) {
  struct Case {
    const char* body;
    const char* code;
    int error;
    const char* result;
  } cases[] = {
      {"[expr] break", "loop 3 [add 1 2]", err::throw_break, nullptr},
      {"[expr] continue", "loop 3 [add 1 2]", err::throw_continue, nullptr},
      {"[expr] throw 5", "catch [add 1 2]", err::throw_throw, nullptr},
      {"[call] return 1", "add 1 2", -1, "3"},
      {"[call] exit", "add 1 2", -1, "3"},
  };
  for (const Case& c : cases) {
    std::string def = std::string("cb: func [event code offset value ref frame] [") + c.body + "]";
    Root r;
    run(def.c_str(), r);
    EXPECT_EQ(traced(c.code, r), c.error) << c.body;
    if (c.result) {
      EXPECT_EQ(mold(r), c.result) << c.body;
    }
    EXPECT_FALSE(trace::tracing) << c.body;  // off: after the run, or by the error
    trace::abandon();
  }
}

TEST_F(Trace, FailingInitOrEndEndsTheRun) {
  Root r, cb;
  run("cb: func [event code offset value ref frame] [[init] add 1 none]", r);
  global("cb", cb);
  EXPECT_EQ(test::error_code_of([&] { trace::start(cb); }), err::script_expect_arg);
  EXPECT_FALSE(trace::trace_run);
  EXPECT_FALSE(trace::tracing);
  run("cb: func [event code offset value ref frame] [[end] add 1 none]", r);
  global("cb", cb);
  trace::start(cb);
  EXPECT_TRUE(trace::trace_run);
  EXPECT_EQ(test::error_code_of([&] { trace::stop(); }), err::script_expect_arg);
  EXPECT_FALSE(trace::trace_run);
}

// Calls made for callbacks of other subsystems (here an object's on-change*
// handler) are traced only when system/state/callbacks/bits has their bit.
TEST_F(Trace, CallbackKindsFollowSystemState) {
  Root saved;
  global("system", saved);
  Root r, obj, key, value;
  run("log: copy [] cb: func [event code offset value ref frame] [[prolog] append log :ref] "
      "o: make object! [a: 1 on-change*: func [word old new] [none]]",
      r);
  global("o", obj);
  word::load("a", key);
  make_integer(value, 5);
  struct Case {
    const char* system;
    const char* log;
  } cases[] = {
      {"system: none", "[]"},
      {"system: make object! [state: make object! [callbacks: make object! [bits: 0]]]", "[]"},
      {"system: make object! [state: make object! [callbacks: make object! [bits: 16]]]", "[]"},
      {"system: make object! [state: make object! [callbacks: make object! [bits: 8]]]", "[on-change*]"},
      {"system: make object! [state: make object! [callbacks: make object! [bits: 63]]]", "[on-change*]"},
  };
  for (const Case& c : cases) {
    run(c.system, r);
    run("log: copy []", r);
    Root cb;
    global("cb", cb);
    trace::start(cb);
    Cell* saved_top = stack::top;
    actions::put(obj, key, value, false);
    stack::top = saved_top;
    trace::stop();
    EXPECT_EQ(log_text(), c.log) << c.system;
  }
  set_global("system", saved);
}

// do/trace drives the run through the native.
TEST_F(Trace, DoTrace) {
  if (eval_mold("x: [1] x/1") != "1") GTEST_SKIP() << "path evaluation is not there yet";
  Root r;
  run(kLogEvents, r);
  EXPECT_EQ(eval_mold("do/trace [add 1 2] :cb"), "3");
  EXPECT_EQ(log_text().substr(0, 12), "[init -1 ent");
  EXPECT_FALSE(trace::trace_run);
  // A run already going keeps its callback.
  run("log: copy [] other: func [event code offset value ref frame] [append log 'other] "
      "cb: func [event code offset value ref frame] [[call] append log event]",
      r);
  EXPECT_EQ(eval_mold("do/trace [do/trace [add 1 2] :other] :cb"), "3");
  EXPECT_EQ(log_text().find("other"), std::string::npos) << log_text();
}

// ---------------------------------------------------------------------------
// The C++ side of library code

class TraceCompiledBoundary : public Trace {};

// The error! value `f` raises (none when it raises nothing).
template <typename F>
void raised(F&& f, Cell* out) {
  Cell* saved_top = stack::top;
  Cell* saved_args = stack::arguments;
  stack::Frame* saved_frames = stack::ftop;
  make_none(out);
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { f(); });
  if (c == exits::ERROR) {
    system.thrown = 0;
    *out = *(stack::top - 1);
  }
  stack::top = saved_top;
  stack::arguments = saved_args;
  stack::ftop = saved_frames;
}

std::string error_args(Cell* e) {
  std::string s;
  for (error::Field f : {error::F_ARG1, error::F_ARG2, error::F_ARG3}) {
    Root v(*error::field(e, f));
    s += (s.empty() ? "" : " ") + mold(v);
  }
  return s;
}

TEST_F(TraceCompiledBoundary, LoadFromString) {
  struct Case {
    const char* text;
    const char* answer;
    const char* target;
  } cases[] = {
      {"1 2", "1", "[1 2]"},
      {"[a b] c", "[a b]", "[[a b] c]"},
      {"", "unset", "unset"},
      {"  ;just a comment", "unset", "unset"},
  };
  for (const Case& c : cases) {
    Root text, target;
    run((std::string("copy \"") + c.text + "\"").c_str(), text);
    EXPECT_EQ(mold(value::load_from_string(text, target)), c.answer) << c.text;
    EXPECT_EQ(mold(target), c.target) << c.text;
  }
  // From the string's head; a syntax error is raised.
  Root text, target, e;
  run("next \"x 5\"", text);
  EXPECT_EQ(mold(value::load_from_string(text, target)), "5");
  run("copy \"[a\"", text);
  raised([&] { value::load_from_string(text, target); }, e);
  ASSERT_EQ(e->type(), T_ERROR);
  EXPECT_EQ(error::get_type(e), symbol::make("syntax"));
  // Into the result slot of the current frame.
  run("copy \"7 8\"", text);
  Cell* before = stack::top;
  stack::open_native_frame(&words::anon_frame);
  make_none(stack::push_cell());
  Cell* answer = value::load_into_result(text);
  EXPECT_EQ(mold(answer), "7");
  EXPECT_EQ(mold(stack::arguments), "[7 8]");
  stack::unwind_drop();
  stack::top = before;
}

TEST_F(TraceCompiledBoundary, ToInt32) {
  struct Case {
    double f;
    int32_t value;
    int error;
  } cases[] = {
      {2147483647.0, 2147483647, -1},
      {-2147483648.0, INT32_MIN, -1},
      {-2.7, -2, -1},
      {2.7, 2, -1},
      {2147483648.0, 0, err::script_out_of_range},
      {-2147483649.0, 0, err::script_out_of_range},
      {std::nan(""), 0, err::script_out_of_range},
  };
  for (const Case& c : cases) {
    Cell v;
    make_float(&v, c.f);
    int32_t got = 0;
    EXPECT_EQ(test::error_code_of([&] { got = value::to_int32(&v); }), c.error) << c.f;
    if (c.error < 0) {
      EXPECT_EQ(got, c.value) << c.f;
    }
  }
  Cell v;
  EXPECT_EQ(value::to_int32(make_integer(&v, -7)), -7);
  EXPECT_EQ(test::error_code_of([&] { value::to_int32(make_none(&v)); }), err::script_invalid_arg);
}

TEST_F(TraceCompiledBoundary, LiteralStore) {
  int32_t first = compiled::load_literals("[a b] \"x\" 3 make object! [f: 1]");
  EXPECT_EQ(compiled::literal_count(), first + 6);
  Cell* base = compiled::literal(first);
  Root obj;
  run("make object! [f: 1]", obj);
  int32_t o = compiled::add_literal(obj);
  EXPECT_EQ(o, first + 6);
  // The store never moves and its values survive collections.
  collector::collect();
  EXPECT_EQ(compiled::literal(first), base);
  EXPECT_EQ(mold(compiled::literal(first)), "[a b]");
  EXPECT_EQ(mold(compiled::literal(first + 1)), "\"x\"");
  EXPECT_EQ(mold(compiled::literal(first + 2)), "3");
  EXPECT_EQ(mold(compiled::literal(first + 3)), "make");
  EXPECT_EQ(compiled::literal_node(o), compiled::literal(o)->w1);
  EXPECT_EQ(context::kind_of(compiled::literal_node(o)), CTX_OBJECT);
  EXPECT_EQ(compiled::load_literals(""), compiled::literal_count());
}

// A frame of the function `f` (named by its word) holding the given values.
void open_frame_of(const char* fn_word, std::initializer_list<Cell> values) {
  Root w;
  word::load(fn_word, w);
  stack::open_native_frame(w);
  for (const Cell& v : values) stack::push(&v);
}

TEST_F(TraceCompiledBoundary, ArgumentChecks) {
  Root r, ints, e;
  run("f: func [a [integer!] b /r c [string!]] [] ints: make typeset! [integer!]", r);
  global("ints", ints);
  ASSERT_EQ(ints->type(), T_TYPESET);
  Cell one, text, no, yes;
  make_integer(&one, 1);
  run("\"s\"", r);
  text = r.cell;
  make_logic(&no, false);
  make_logic(&yes, true);
  Cell* before = stack::top;

  open_frame_of("f", {one, text, yes, text});
  EXPECT_EQ(compiled::check_arg(ints, 0, stack::arguments), stack::arguments);
  compiled::check_arg_at(-1, ints, 1);                           // absent: not looked at
  compiled::check_arg_if(&no, ints, 3, stack::arguments + 3);    // refinement off
  EXPECT_EQ(compiled::check_arg_set(1, stack::arguments + 1), stack::arguments + 1);
  stack::unwind_drop();
  stack::top = before;

  // Each failure in a frame of its own (inside the try frame that catches it).
  struct Case {
    std::function<void()> check;
    const char* args;
  } cases[] = {
      {[&] { compiled::check_arg_at(1, ints, 1); }, "f string! b"},
      {[&] { compiled::check_arg_if(&yes, ints, 3, stack::arguments + 3); }, "f string! c"},
      {[&] {
         make_unset(stack::arguments + 1);
         compiled::check_arg_set(1, stack::arguments + 1);
       },
       "f unset! b"},
  };
  for (const Case& c : cases) {
    raised(
        [&] {
          open_frame_of("f", {one, text, yes, text});
          c.check();
        },
        e);
    ASSERT_EQ(e->type(), T_ERROR) << c.args;
    EXPECT_EQ(error::code_of(e), err::script_expect_arg) << c.args;
    EXPECT_EQ(error_args(e), c.args);
  }
}

TEST_F(TraceCompiledBoundary, WordsAndContextSlots) {
  Root r, obj, w, e;
  run("log: copy [] o: make object! [a: 1 b: 2 on-change*: func [word old new] [append log word]] "
      "f: func [x y] []",
      r);
  Cell nothing{T_UNSET, 0, 0, 0};
  set_global("gone", &nothing);
  global("o", obj);
  ASSERT_EQ(obj->type(), T_OBJECT) << mold(r);
  Node ctx = obj->w1;
  Cell* before = stack::top;
  stack::open_native_frame(&words::anon_frame);
  Cell* base = stack::arguments;

  word::load("gone", w);
  raised([&] { compiled::get_word(w); }, e);
  EXPECT_EQ(error::code_of(e), err::script_no_value);
  word::load("log", w);
  EXPECT_EQ(compiled::get_word(w)->type(), T_BLOCK);

  // set-word: events fired, the frame emptied (or kept).
  Root a(*context::word_cell_at(ctx, 0));
  make_integer(stack::push_cell(), 5);
  compiled::set_word(a);
  EXPECT_EQ(stack::top, base);
  EXPECT_EQ(log_text(), "[a]");
  make_integer(stack::push_cell(), 6);
  compiled::set_word_keep(a);
  EXPECT_EQ(stack::top, base + 1);
  make_unset(stack::push_cell());
  raised([&] { compiled::set_word(a); }, e);
  EXPECT_EQ(error::code_of(e), err::script_need_value);
  EXPECT_EQ(error_args(e), "a none none");
  stack::top = base;

  // Context slots: no events; set_field marks the field changed and takes anything.
  run("log: copy []", r);
  object::clear_changed(ctx);
  make_integer(stack::push_cell(), 7);
  compiled::set_context_value(ctx, 1);
  EXPECT_EQ(stack::top, base);
  EXPECT_EQ(mold(compiled::context_value(ctx, 1)), "7");
  EXPECT_FALSE(context::word_cell_at(ctx, 1)->header & HDR_CHANGED);
  make_integer(stack::push_cell(), 8);
  EXPECT_EQ(mold(compiled::set_context_value_keep(ctx, 0)), "8");
  EXPECT_EQ(stack::top, base + 1);
  make_unset(stack::push_cell());
  raised([&] { compiled::set_context_value(ctx, 0); }, e);
  EXPECT_EQ(error::code_of(e), err::script_need_value);
  EXPECT_EQ(error_args(e), "a none none");
  compiled::set_field(ctx, 0);  // the unset value is stored
  EXPECT_EQ(stack::top, base);
  EXPECT_EQ(compiled::context_value(ctx, 0)->type(), T_UNSET);
  EXPECT_TRUE(context::word_cell_at(ctx, 0)->header & HDR_CHANGED);
  EXPECT_EQ(log_text(), "[]");

  // A function context has no values outside its call.
  Root fn;
  global("f", fn);
  raised([&] { compiled::context_value(fn->w1, 1); }, e);
  EXPECT_EQ(error::code_of(e), err::script_not_defined);
  EXPECT_EQ(error_args(e), "y none none");
  stack::unwind_drop();
  stack::top = before;
}

TEST_F(TraceCompiledBoundary, RefinementFlags) {
  Cell* before = stack::top;
  stack::open_native_frame(&words::anon_frame);
  Cell v;
  make_logic(stack::push_cell(), false);
  make_integer(stack::push_cell(), 1);
  make_integer(stack::push_cell(), 2);
  make_logic(stack::push_cell(), false);
  make_integer(stack::push_cell(), 3);
  compiled::set_refinement(make_integer(&v, 0), 0, 2);  // 0 is truthy
  compiled::set_refinement(make_none(&v), 3, 1);
  std::string s;
  for (int i = 0; i < 5; i++) s += mold(stack::arguments + i) + " ";
  EXPECT_EQ(s, "true 1 2 false none ");
  stack::unwind_drop();
  stack::top = before;
}

TEST_F(TraceCompiledBoundary, CallLibrary) {
  Root r, out;
  run("lib-add: func [a b] [add a b] lib: make object! [twice: func [x /more] [either more [0] [add x x]]]", r);
  Cell args[2];
  make_integer(&args[0], 2);
  make_integer(&args[1], 3);
  Cell* before = stack::top;
  compiled::call_library(nullptr, "lib-add", args, 2, out);
  EXPECT_EQ(mold(out), "5");
  compiled::call_library("lib", "twice", args, 1, out);  // refinements off
  EXPECT_EQ(mold(out), "4");
  EXPECT_EQ(stack::top, before);
  EXPECT_EQ(test::error_code_of([&] { compiled::call_library(nullptr, "no-such-fn", args, 0, out); }),
            err::script_no_value);
  EXPECT_EQ(test::error_code_of([&] { compiled::call_library("lib", "none-here", args, 0, out); }),
            err::script_no_value);
}

TEST_F(TraceCompiledBoundary, IndentAndFill) {
  Root buf;
  run("copy \"x\"", buf);
  EXPECT_EQ(mold::indent(buf, 0, 100), 100);
  EXPECT_EQ(mold(buf), "\"x\"");
  EXPECT_EQ(mold::indent(buf, 2, 100), 92);
  EXPECT_EQ(mold(buf), "\"x        \"");

  struct Case {
    size_t unit, count;
    const char* filled;
  } cases[] = {{3, 5, "abcabcabcabcabc"}, {3, 1, "abc"}, {1, 7, "aaaaaaa"}, {2, 4, "abababab"}, {3, 0, ""}};
  for (const Case& c : cases) {
    char area[32] = "abc";
    uint8_t* p = reinterpret_cast<uint8_t*>(area);
    EXPECT_EQ(buffer::fill_by_doubling(p, c.unit, c.count), p + c.unit * c.count);
    EXPECT_EQ(std::string(area, c.unit * c.count), c.filled) << c.unit << "x" << c.count;
  }
}

}  // namespace
}  // namespace vyn

// Word and value natives: get, set, print and prin through the print hooks,
// the comparisons, same?, not, type?, reduce, compose, stats, bind and in.
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/unicode.h"
#include "test_helpers.h"
#include "test_eval.h"

namespace vyn::natives {
// These declarations repeat definitions that live elsewhere, so a parameter list changed there
// ends in a link error here, while a changed type of last_lf_q may go undiagnosed.
void register_value();
extern bool last_lf_q;
bool compose_block(Cell* block, bool deep, bool only, Cell* target, bool into);
}  // namespace vyn::natives

namespace vyn {
namespace {

// ---------------------------------------------------------------------------
// Two helper natives in free table slots: a loop that runs its body once and
// ends on break, and break itself.

void nv_loop(bool, const int32_t*) {
  // The block is taken out of its argument slot first, because the next line overwrites that slot
  // with none, the result of the loop.
  Root body(*stack::arguments);
  make_none(stack::arguments);
  // Everything above the result slot is dropped, so the loop frame opens directly over it.
  stack::top = stack::arguments + 1;
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  // The body runs inside the catch, so an exit raised at any depth within it comes back here as a
  // code instead of passing on up.
  uint32_t code = stack::catch_exits(exits::CATCH_LOOP, [&] { interpreter::eval_block(body, false); });
  if (code == exits::BREAK) {
    // Clearing the thrown state is what turns the break into a normal return. This path leaves
    // without unwind_last, which belongs to the path where the body ran to its end.
    system.thrown = 0;
    return;
  }
  // An exit other than break stays pending and is left to the caller, so an error in the body
  // still reaches the test that expects it.
  if (exit_pending()) return;
  stack::unwind_last();
}

// Raises the exit that nv_loop catches as exits::BREAK. It is used inside print, reduce and
// compose to leave them half done.
void nv_break(bool, const int32_t*) { stack::break_(false, false); }

// The numbers index the same table as the real natives, so a native added under 119 or 120 would
// collide with these two.
const natives::Definition k_helpers[] = {
    {static_cast<natives::Number>(119), "nv-loop", "[body [block!]]", nv_loop},
    {static_cast<natives::Number>(120), "nv-break", "[]", nv_break},
};

// ---------------------------------------------------------------------------

std::string g_out;  // what print and prin handed to the hooks

// The text is appended, not assigned, so several prints in one run add up: prin "a" prin "b" gives
// "ab". The newline arrives as a flag and is added here.
void capture(Cell* text, bool newline) {
  unicode::to_utf8(text, g_out);
  if (newline) g_out += "\n";
}

using test::set_global;
using test::global_unset;
using test::set_typeset_if_unset;
using test::load;
using test::eval_into;
using test::run;
using test::mold;
using test::eval_mold;
using test::error_of;


















// Runs the code and returns just what that run printed, since the capture is emptied first. The
// last expression of the text has to yield unset, as print and prin do.
std::string printed(const char* text) {
  g_out.clear();
  Root r;
  run(text, r);
  EXPECT_EQ(r->type(), T_UNSET) << text;
  return g_out;
}

// The fixture shares one interpreter between its tests: global words set by one case are still
// there for the next. Each test gets its own print capture, and the stack and the thrown state are
// checked when it ends.
class NativesValue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A second call in the same process returns here, so the tables are filled once and values
    // already set stay as they are.
    static bool ready = false;
    if (ready) return;
    ready = true;
    actions::init();
    natives::init();
    interpreter::init();
    // The natives under test and the helpers go in after the three init calls and before any
    // source text is run.
    natives::register_value();
    for (const auto& d : k_helpers) natives::define(d);
    // What the boot environment defines.
    Cell any;
    typeset::make_any(&any);
    // Unset is added explicitly, so that any-type! also covers arguments such as the () in type?
    // ().
    typeset::set(&any, T_UNSET);
    // Each global is defined just where it is still unset, so a definition made earlier in the
    // process is kept.
    if (global_unset("any-type!")) set_global("any-type!", &any);
    set_typeset_if_unset("any-word!", {T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD});
    set_typeset_if_unset("any-path!", {T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    set_typeset_if_unset("any-block!",
                         {T_BLOCK, T_PAREN, T_HASH, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH});
    set_typeset_if_unset("any-object!", {T_OBJECT, T_ERROR, T_PORT});
    set_typeset_if_unset("any-function!", {T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_ROUTINE});
    set_typeset_if_unset("number!", {T_INTEGER, T_FLOAT, T_PERCENT});
    set_typeset_if_unset("scalar!", {T_CHAR, T_INTEGER, T_FLOAT, T_PAIR, T_PERCENT, T_TUPLE, T_TIME, T_DATE,
                                     T_MONEY, T_POINT2D, T_POINT3D});
    set_typeset_if_unset("series!", {T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL, T_PATH, T_LIT_PATH, T_SET_PATH,
                                     T_GET_PATH, T_VECTOR, T_HASH, T_BINARY, T_TAG, T_EMAIL, T_REF, T_IMAGE});
    set_typeset_if_unset("any-string!", {T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF});
    set_typeset_if_unset("any-point!", {T_POINT2D, T_POINT3D});
    Cell v;
    if (global_unset("true")) set_global("true", make_logic(&v, true));
    if (global_unset("false")) set_global("false", make_logic(&v, false));
    if (global_unset("none")) set_global("none", make_none(&v));
    Root r;
    // The operators wrap natives and actions by name, so this has to follow their registration.
    const char* ops[][2] = {{"+", "add"}, {"-", "subtract"}, {"*", "multiply"}, {"/", "divide"},
                            {"<", "lesser?"}};
    for (auto& op : ops) {
      if (!global_unset(op[0])) continue;
      // For the first pair this builds the source text "+: make op! :add" and runs it, which sets
      // the word + globally.
      std::string code = std::string(op[0]) + ": make op! :" + op[1];
      run(code.c_str(), r);
    }
  }
  void SetUp() override {
    saved_top_ = stack::top;
    // The default printer is swapped for the capture, so output goes to g_out and not to the
    // console. TearDown swaps them back, and the function and its null argument have to match in
    // add and remove.
    print_hooks::remove(print_hooks::default_print, nullptr);
    print_hooks::add(capture, nullptr);
    g_out.clear();
  }
  void TearDown() override {
    print_hooks::remove(capture, nullptr);
    print_hooks::add(print_hooks::default_print, nullptr);
    // Every test must leave the stack level, even after errors and breaks. A native that forgets
    // to unwind shows up here although its result was right.
    EXPECT_EQ(stack::top, saved_top_) << "the stack top moved";
    EXPECT_EQ(system.thrown, 0u);
  }
  Cell* saved_top_ = nullptr;
};

// ---------------------------------------------------------------------------
// print and prin

TEST_F(NativesValue, PrintReducesAndFormsThroughTheHooks) {
  struct Case {
    const char* code;
    const char* out;
  } cases[] = {
      {"print [1 + 2 \"a\"]", "3 a\n"},
      {"prin \"a\" prin \"b\"", "ab"},
      {"print \"\"", "\n"},
      {"print []", "\n"},
      {"print 42", "42\n"},
      {"print \"caf\u00e9\"", "caf\u00e9\n"},
      {"print next \"abc\"", "bc\n"},
      {"print [[1 + 1] \"x\" 2.5]", "1 + 1 x 2.5\n"},  // nested blocks are formed, not evaluated
      {"print 'word", "word\n"},
      {"print [1 (print [\"in\" 2 + 2] 5) 3]", "in 4\n1 5 3\n"},  // a print inside the reduction
      {"print [1 (prin [\"in\"] 5) (print [6 (print 7 0) 8] 4) 9]", "in7\n6 0 8\n1 5 4 9\n"},
      {"print [1 () 2]", "1  2\n"},  // an unset value forms as nothing
  };
  // In the deepest case the pieces come out in the order in which they finish: prin writes "in",
  // print 7 adds "7" and a newline, the middle print writes "6 0 8", and the outer one last "1 5 4
  // 9", where 5, 4 and 0 are the values of the parens.
  for (const Case& c : cases) EXPECT_EQ(printed(c.code), c.out) << c.code;
  // The flag follows the latest output: false after prin, true after print.
  printed("prin 1");
  EXPECT_FALSE(natives::last_lf_q);
  printed("print 1");
  EXPECT_TRUE(natives::last_lf_q);
}

TEST_F(NativesValue, PrintWritesThroughTheDefaultPrinter) {
  std::string written;
  // The lambda below has no capture, so it reaches the local string through this static pointer.
  static std::string* sink;
  sink = &written;
  console_out::WriteFn saved = console_out::write_fn;
  console_out::write_fn = [](int, const void* d, size_t n) -> ssize_t {
    sink->append(static_cast<const char*>(d), n);
    // Returning the full count reports the whole text as written.
    return static_cast<ssize_t>(n);
  };
  // The capture hook is still in place, so both hooks get the same text, and both results are
  // compared at the end.
  print_hooks::add(print_hooks::default_print, nullptr);
  printed("print [1 + 2 \"\u20ac\"] prin \"x\"");
  // The default printer comes out again here, because TearDown adds it and it would otherwise be
  // registered twice.
  print_hooks::remove(print_hooks::default_print, nullptr);
  // The writer is restored before the string goes out of scope, as sink would then point at a dead
  // object.
  console_out::write_fn = saved;
  EXPECT_EQ(written, "3 \u20ac\nx");
  EXPECT_EQ(g_out, "3 \u20ac\nx");
}

TEST_F(NativesValue, PrintLeavesItsBufferAsItWasWhenTheReductionStops) {
  ASSERT_NE(natives::print_buffer, nullptr);
  // Head and length are noted before the failures. Together they tell whether a stopped print left
  // values behind or its start moved.
  int32_t head = natives::print_buffer->head();
  uint32_t length = memory::buffer(natives::print_buffer->node())->length();
  // The error strikes in the inner print, when the outer one has already reduced 1 and the inner
  // one 2. Both levels have to be rolled back.
  EXPECT_EQ(error_of("print [1 (print [2 no-such-word]) 3]"), err::script_no_value);
  EXPECT_EQ(natives::print_buffer->head(), head);
  EXPECT_EQ(memory::buffer(natives::print_buffer->node())->length(), length);
  // A break out of the reduction passes on to the loop.
  Root r;
  g_out.clear();
  // The print that is broken off writes nothing, not even the 1 it had reduced, and the code after
  // the loop runs on.
  run("nv-loop [print [1 (nv-break) 2]] print \"after\"", r);
  EXPECT_EQ(g_out, "after\n");
  EXPECT_EQ(natives::print_buffer->head(), head);
  EXPECT_EQ(memory::buffer(natives::print_buffer->node())->length(), length);
  // A full print afterwards shows that the buffer still works and holds no leftovers.
  EXPECT_EQ(printed("print [\"again\" 1]"), "again 1\n");
}

// ---------------------------------------------------------------------------
// Comparisons, same?, not, type?

TEST_F(NativesValue, ComparisonsAndTruth) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"equal? 1 1.0", "true"},
      {"not-equal? 1 2", "true"},
      {"strict-equal? 1 1.0", "false"},
      {"strict-equal? \"a\" \"a\"", "true"},
      {"lesser? 1 2", "true"},
      {"greater? 1 2", "false"},
      {"lesser-or-equal? 2 2", "true"},
      {"greater-or-equal? 1 2", "false"},
      {"equal? \"abc\" \"ABC\"", "true"},
      {"not 0", "false"},
      {"not none", "true"},
      {"not false", "true"},
      {"not ()", "false"},
      {"type? 1", "integer!"},
      {"type? \"a\"", "string!"},
      {"type? ()", "unset!"},
      {"type? type? 1", "datatype!"},
      {"type?/word 1", "integer!"},
      {"type? type?/word 1", "word!"},
  };
  // equal? compares 1 and 1.0 by value and ignores the case of strings, while strict-equal? also
  // wants the same type. For not, none and false count as false; 0 and even an unset value count
  // as true.
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
}

TEST_F(NativesValue, SameIsIdentity) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"same? [1] [1]", "false"},
      {"b: [1] same? b b", "true"},
      {"b: [1] same? next b b", "false"},
      {"b: [1] same? next b next b", "true"},
      {"same? 1.0 1.0", "true"},
      {"same? 0.0 -0.0", "false"},
      {"same? 1 1.0", "false"},
      {"same? \"a\" \"a\"", "false"},
      {"s: \"a\" same? s s", "true"},
      {"same? 1 1", "true"},
      {"same? #\"a\" #\"a\"", "true"},
      {"same? none none", "true"},
      {"same? () ()", "true"},
      {"same? 1.2.3 1.2.3", "true"},
      {"same? 1.2.3 1.2.3.0", "false"},  // equal bytes, other lengths
      {"same? 1x2 1x2", "true"},
      {"same? 'a 'a", "true"},
      {"same? :print :print", "true"},
      {"same? :print :prin", "false"},
      {"same? integer! integer!", "true"},
  };
  // Series are the same when they share both the series and the position: two literals [1] are two
  // blocks, and next b differs from b. Floats are compared by their bits, so 0.0 and -0.0 differ
  // although they are equal in value.
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
  // A NaN is the same as itself, bit for bit.
  Cell nan;
  make_float(&nan, std::nan(""));
  set_global("nv-nan", &nan);
  EXPECT_EQ(eval_mold("same? nv-nan nv-nan"), "true");
  // equal? follows the floating-point rule that a NaN equals nothing, itself included.
  EXPECT_EQ(eval_mold("equal? nv-nan nv-nan"), "false");
}

// ---------------------------------------------------------------------------
// get and set

TEST_F(NativesValue, GetAndSetWords) {
  // The cases run in order on shared globals, so they cannot be moved freely. The object o starts
  // as [1 2], becomes [5 6], then [7 7], and setting it from an object with just x: 9 changes x
  // alone, giving [9 7].
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"x: 5 get 'x", "5"},
      {"get/any 'nv-never-set", "unset"},
      {"type? get/any 'nv-never-set", "unset!"},
      {"set 'x 7 x", "7"},
      {"set 'x [1 2]", "[1 2]"},  // the value is the result
      {"set [a b c] [1 2] reduce [a b c]", "[1 2 none]"},
      {"set [a b] 5 reduce [a b]", "[5 5]"},
      {"set/only [a b] [1 2] reduce [a b]", "[[1 2] [1 2]]"},
      {"a: 0 b: 0 set/some [a b] reduce [1 none] reduce [a b]", "[1 0]"},
      {"set next [a b] [8 9] b", "8"},  // words from the block's position
      {"set/any 'x () type? get/any 'x", "unset!"},
      {"set [a b] [3 4] set [a b] reduce [b a] reduce [a b]", "[4 3]"},
      {"set to set-word! 'y 3 y", "3"},
      // Objects: their values in field order.
      {"o: make object! [x: 1 y: 2] get o", "[1 2]"},
      {"set o [5 6] get o", "[5 6]"},
      {"set o 7 get o", "[7 7]"},
      {"set o make object! [x: 9] get o", "[9 7]"},
  };
  // A block of values is dealt out word by word and runs out as none, a single value goes to every
  // word, and /only gives each word the whole block. With /some a none is skipped, so b keeps its
  // 0.
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;

  // Without /any an unset word is an error. The word must not be set by any other test, since
  // globals outlive the test that sets them.
  EXPECT_EQ(error_of("get 'nv-never-set-either"), err::script_no_value);
  EXPECT_EQ(error_of("x: 1 set 'x ()"), err::script_need_value);
  EXPECT_EQ(eval_mold("x"), "1");  // need-value left x as it was
  // The integer among the words makes the whole target invalid.
  EXPECT_EQ(error_of("set [a 1 b] 2"), err::script_invalid_arg);
  // The unset value is second in line, yet it has to be found before the first word is assigned;
  // otherwise a would already be 3.
  EXPECT_EQ(error_of("a: 1 b: 2 set [a b] reduce [3 ()]"), err::script_need_value);
  EXPECT_EQ(eval_mold("reduce [a b]"), "[1 2]");  // nothing was set
  EXPECT_EQ(eval_mold("set/any [a b] reduce [3 ()] reduce [a type? get/any 'b]"), "[3 unset!]");
}

TEST_F(NativesValue, GetAndSetThroughPaths) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"b: [1 [2 3]] get 'b/2/1", "2"},
      {"o: make object! [x: 1 blk: [4 5]] get 'o/blk/2", "5"},
      {"get 'o/x", "1"},
      {"set 'b/1 9", "9"},  // the value is the result
      {"b", "[9 [2 3]]"},
      {"set 'o/x 7 o/x", "7"},
      {"set 'b/2/2 (1 + 1) b", "[9 [2 2]]"},
  };
  // The cases build on each other: b starts as [1 [2 3]], the path b/1 turns it into [9 [2 3]],
  // and b/2/2 then changes the inner block to [2 2].
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
}

// ---------------------------------------------------------------------------
// reduce and compose

TEST_F(NativesValue, Reduce) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"reduce [1 + 1 2 * 3]", "[2 6]"},
      {"reduce []", "[]"},
      {"reduce [[1 + 1] (2 + 2)]", "[[1 + 1] 4]"},
      {"x: 10 reduce 'x", "10"},
      {"reduce 5", "5"},
      {"reduce (1 + 2)", "3"},
      {"same? reduce :print :print", "true"},
      {"reduce next [1 2 + 3]", "[5]"},
      // /into: appended at the tail (the result shows them), else inserted.
      {"b: [a] reduce/into [1 + 1 3] tail b", "[2 3]"},
      {"b: [a] reduce/into [1 + 1 3] tail b b", "[a 2 3]"},
      {"b: [a z] r: reduce/into [1 + 1 3] next b reduce [b r]", "[[a 2 3 z] [z]]"},
      {"b: [a] reduce/into 1 + 2 b b", "[3 a]"},
  };
  // With /into the result depends on the position: at the tail it starts at the new values,
  // elsewhere it stands behind them. Inserting 2 and 3 before z in [a z] gives [a 2 3 z] and
  // returns [z].
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;

  // New-line marks of the source do not follow the values.
  Root r;
  // Both numbers start a line of their own in the source, so their cells there carry the mark that
  // must not be copied.
  run("reduce [\n1\n2]", r);
  ASSERT_EQ(r->type(), T_BLOCK);
  for (int i = 0; i < 2; i++) EXPECT_EQ(memory::cells(r->w2)[i].header & HDR_NEW_LINE, 0u);
  // The 1 is already reduced when the unset word fails, so a value has to be cleared away; the
  // check in TearDown covers that.
  EXPECT_EQ(error_of("reduce [1 nv-never-set-3]"), err::script_no_value);
  // The same holds for a break: the half-built result is dropped and the code goes on to 7.
  EXPECT_EQ(eval_mold("nv-loop [reduce [1 nv-break 2]] 7"), "7");
}

TEST_F(NativesValue, Compose) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"compose [(1 + 1) ([a b]) [(1)]]", "[2 a b [(1)]]"},
      {"compose/deep [[(1)]]", "[[1]]"},
      {"compose/deep [a [b [(1 + 1) ()] c]]", "[a [b [2] c]]"},
      {"compose/only [([a b])]", "[[a b]]"},
      {"compose [()]", "[]"},
      {"compose [([]) x]", "[x]"},
      {"compose [(print-nothing: 1)]", "[1]"},
      {"compose [1 (()) 2]", "[1 2]"},
      {"b: [x] same? b pick compose [(1) b] 2", "false"},
      {"b: [x] same? b pick compose [(1) (b)] 2", "false"},  // spliced
      {"inner: [[1]] same? pick inner 1 pick compose inner 1", "true"},  // no copy without /deep
      {"b: [a] compose/into [(1 + 1) z] tail b b", "[a 2 z]"},
      {"b: [a y] r: compose/into [(1 + 1) z] next b reduce [b r]", "[[a 2 z y] [y]]"},
  };
  // A block that comes out of a paren is spliced in unless /only is given, so ([a b]) adds two
  // values and ([]) none. An unset result adds nothing either. /deep also works on parens in
  // nested blocks and builds new ones, while without it a nested block is the very same one.
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;
  EXPECT_EQ(error_of("compose [1 (nv-never-set-4)]"), err::script_no_value);
  EXPECT_EQ(eval_mold("nv-loop [compose [1 (nv-break) 2]] 8"), "8");

  // Compiled callers may hand compose anything: a non-block is refused.
  int code = test::error_code_of([] {
    Root v, out;
    make_integer(v, 1);
    // The function is called directly, past the argument check of the native, and reports
    // script_expect_val. The native called with its check flag reports script_expect_arg instead.
    natives::compose_block(v, false, false, out, false);
  });
  EXPECT_EQ(code, err::script_expect_val);
}

// ---------------------------------------------------------------------------
// bind and in

TEST_F(NativesValue, BindAndIn) {
  // A context holding x, reached through a word bound to it.
  Root w, v, holder;
  // The context is held by a root while the words and values around it are created.
  NodeRoot ctx(context::create(4, false, false, nullptr, CTX_OBJECT));
  word::load("x", w);
  make_integer(v, 42);
  // This adds x with the value 42 to the context, apart from the global x that the cases set to 1.
  context::set_or_add(ctx, w, v);
  *holder = *context::word_cell_at(ctx, 0);
  // The word cell taken from the context carries its binding, so source code can hand the context
  // to bind through this global.
  set_global("nv-ctx", holder);

  struct Case {
    const char* code;
    const char* result;
  } cases[] = {
      {"x: 1 y: 2 b: bind [x y] nv-ctx reduce b", "[42 2]"},   // y is left as it was
      {"x: 1 get bind 'x nv-ctx", "42"},
      {"x: 1 get bind 'X nv-ctx", "1"},                       // the exact spelling only
      {"o: make object! [x: 7 y: 8] x: 0 reduce bind [x] o", "[7]"},
      {"get in o 'y", "8"},
      {"in o 'z", "none"},
      {"get in o /x", "7"},
      {"x: 1 b: [x [x (x)]] bind b nv-ctx reduce [get pick b 1 get pick pick b 2 1 get pick pick pick b 2 2 1]",
       "[42 42 42]"},
      {"x: 1 src: [x] c: bind/copy src nv-ctx reduce [reduce src reduce c]", "[[1] [42]]"},
  };
  // The value tells which x a word sees: 42 through the context, 1 through the global. bind
  // changes the given block itself, nested blocks and parens included, while /copy leaves src at 1
  // and gives 42 in the copy. The object o is set in the fourth case and used by the three after
  // it.
  for (const Case& c : cases) EXPECT_EQ(eval_mold(c.code), c.result) << c.code;

  // For a function, in looks among its arguments and refinements, and a name it lacks gives none
  // as with an object.
  EXPECT_EQ(eval_mold("in :append 'no-such-argument"), "none");
  Root r;
  run("in :append /only", r);
  EXPECT_EQ(r->type(), T_WORD);
  EXPECT_EQ(mold(r), "only");
  EXPECT_NE(r->w1, 0u);
  // The word has to be bound to the function's own context, so a binding that is empty or global
  // would be wrong even though it molds the same.
  EXPECT_NE(r->w1, context::global);
  // Binding to a word that names no context is refused, not followed.
  Root unbound;
  word::load("x", unbound);
  // The loaded word has its context field cleared by hand to get a word without a context.
  unbound->w1 = 0;
  set_global("nv-unbound", unbound);
  EXPECT_EQ(error_of("bind [x] nv-unbound"), err::script_not_in_context);
}

// ---------------------------------------------------------------------------
// stats

TEST_F(NativesValue, StatsReportsMemoryInUse) {
  Root r;
  run("stats", r);
  ASSERT_EQ(r->type(), T_INTEGER);
  // The exact figure changes with whatever ran before, so just its sign is checked.
  EXPECT_GT(r->i2(), 0);

  run("stats/info", r);
  ASSERT_EQ(r->type(), T_BLOCK);
  // The block has a fixed layout of three lists followed by two integers, which the checks below
  // take by index.
  ASSERT_EQ(memory::buffer(r->w2)->length(), 5u);
  Cell nodes = memory::cells(r->w2)[0];
  ASSERT_EQ(nodes.type(), T_BLOCK);
  // At least one entry is required, as the loop below would pass on an empty list without checking
  // anything.
  ASSERT_GE(memory::buffer(nodes.w2)->length(), 1u);
  for (uint32_t i = 0; i < memory::buffer(nodes.w2)->length(); i++) {
    Cell triple = memory::cells(nodes.w2)[i];
    ASSERT_EQ(triple.type(), T_BLOCK);
    Cell* n = memory::cells(triple.w2);
    // Every entry carries a new-line mark, which puts it on its own line when the block is molded.
    EXPECT_NE(triple.header & HDR_NEW_LINE, 0u);
    EXPECT_EQ(n[0].i2() + n[1].i2(), n[2].i2());  // free + used = capacity
  }
  EXPECT_EQ(memory::cells(r->w2)[1].type(), T_BLOCK);
  EXPECT_EQ(memory::cells(r->w2)[2].type(), T_BLOCK);
  EXPECT_EQ(memory::cells(r->w2)[3].type(), T_INTEGER);
  EXPECT_EQ(memory::cells(r->w2)[4].type(), T_INTEGER);
  // /show hands the block to the library's show-memory-stats, missing here.
  EXPECT_EQ(error_of("stats/show"), err::script_no_value);
}

// ---------------------------------------------------------------------------
// The check flag of compiled callers

TEST_F(NativesValue, CompiledCallersGetTheirArgumentsChecked) {
  // Calls a native as compiled code does, without the interpreter: a frame is opened, the
  // arguments are pushed above it in order, and the table entry is called. The result is the error
  // code, or -1 when nothing was raised.
  auto call = [](natives::Number n, const Cell* a0, const Cell* a1) {
    return test::error_code_of([&] {
      Cell name = words::anon_frame;
      stack::open_call_frame(&name);
      stack::push(a0);
      // A null second argument stands for a native that takes one.
      if (a1) stack::push(a1);
      // All entries are -1, so the call is made without refinements.
      int32_t refs[4] = {-1, -1, -1, -1};
      // The first argument asks the native to check the argument types itself.
      natives::table[n](true, refs);
    });
  };
  Root i, blk, w;
  make_integer(i, 1);
  // An empty block is enough here, since these calls test types and not contents.
  block::make_at(blk, 1);
  word::load("x", w);
  EXPECT_EQ(call(natives::N_GET, i, nullptr), err::script_expect_arg);
  EXPECT_EQ(call(natives::N_COMPOSE, i, nullptr), err::script_expect_arg);
  // The block is a valid first argument, so the refusal is about the second, where an integer
  // names no context. For in it is the other way round: the word is fine and the block is not.
  EXPECT_EQ(call(natives::N_BIND, blk, i), err::script_expect_arg);
  EXPECT_EQ(call(natives::N_IN, blk, w), err::script_expect_arg);
  EXPECT_EQ(call(natives::N_SET, i, i), err::script_expect_arg);
  // A valid argument passes the same check without an error, so the refusals above come from the
  // types and not from the way of calling.
  EXPECT_EQ(call(natives::N_COMPOSE, blk, nullptr), -1);
}

}  // namespace
}  // namespace vyn

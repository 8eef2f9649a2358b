/*
 * Checks error values from making to printing, and the cycle stack that keeps walks over nested
 * values finite. An error is a cell whose w1 leads to a context of fields; the tests build one
 * with error::make or error::create, or raise it with fire, and then read its fields or its formed
 * text. A raised error unwinds to the nearest try frame and arrives as the last cell on the stack,
 * with system.thrown still to be cleared by the catcher. Stacks, hooks and the cycle stack are
 * global, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "datatypes/block.h"
#include "datatypes/path.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"
#include "runtime/unicode.h"
#include "test_eval.h"
#include "test_helpers.h"
#include "test_reader.h"

using namespace vyn;

namespace {

// Restores both stacks after each test, whatever it left.
class ErrorTest : public ::testing::Test {
 protected:
  // The pending exit and the cycle stack are cleared here as well as in TearDown, so that nothing
  // left by tests outside this fixture counts in these.
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    vyn::system.thrown = 0;
    cycle_stack::clear();
    // Errors made here would take as near whatever code an earlier test
    // left the interpreter at.
    near_hook_ = error::current_code_hook;
    error::current_code_hook = nullptr;
  }
  void TearDown() override {
    stack::top = top_;
    stack::arguments = args_;
    stack::ftop = ftop_;
    vyn::system.thrown = 0;
    cycle_stack::clear();
    // The tracer test installs its own hook and doesn't remove it; this puts the original back.
    error::trace_hook = test::original_hooks().trace;
    error::current_code_hook = near_hook_;
  }
  Cell* top_;
  Cell* args_;
  stack::Frame* ftop_;
  decltype(error::current_code_hook) near_hook_;
};

std::string text_of(Cell* s) {
  std::string out;
  unicode::to_utf8(s, out);
  return out;
}

// Renders as print would show a value, without a length limit. The buffer is rooted because
// forming may allocate.
std::string formed(Cell* v) {
  Root buf;
  string::rs_make_at(buf, 16);
  actions::form(v, buf, nullptr, actions::NO_LIMIT);
  return text_of(buf);
}

std::string molded(Cell* v, bool flat = false) {
  Root buf;
  string::rs_make_at(buf, 16);
  actions::mold(v, buf, false, false, flat, nullptr, actions::NO_LIMIT, 0);
  return text_of(buf);
}

void make_word(const char* text, Cell* out) { word::make_at(symbol::make(text), out); }

// A block! of words (a leading ':' makes a set-word!, a leading '#' an
// integer!) in `out`.
void make_spec(std::initializer_list<const char*> items, Cell* out) {
  // Built one cell at a time; each item goes through a Root, since making a symbol or growing the
  // block allocates.
  make_series_cell(out, T_BLOCK, memory::make_cells(4));
  for (const char* t : items) {
    Root v;
    if (t[0] == '#') {
      make_integer(v, std::atoi(t + 1));
    } else if (t[0] == ':') {
      make_word(t + 1, v);
      v->set_type(T_SET_WORD);
    } else {
      make_word(t, v);
    }
    *memory::alloc_tail_cell(out->node()) = v.cell;
  }
}

void append_cell(Cell* block, const Cell* v) { *memory::alloc_tail_cell(block->node()) = *v; }

std::string word_text(const Cell* w) { return std::string(symbol::text(w->w2)); }

// [[[...]]], `depth` blocks deep.
void nested_blocks(int depth, Cell* out) {
  // Built from the innermost block outwards in a loop. The caller must pass a rooted cell, because
  // out holds the only reference to the blocks made so far.
  block::make_at(out, 1);
  for (int i = 0; i < depth; i++) {
    Root outer;
    block::make_at(outer, 1);
    block::append_cell(outer, out);
    *out = outer.cell;
  }
}

// The error made from a spec, or the code of the error raised making it.
int make_code(Cell* spec, Cell* out) {
  // error_code_of answers a negative number when nothing was raised. Codes themselves start at 0,
  // so a raised one is moved below -1000 to keep it apart: a raised 400 gives -1400, while a made
  // error 400 gives 400.
  int raised = test::error_code_of([&] { error::make(spec, out); });
  return raised >= 0 ? -1000 - raised : error::code_of(out);
}

}  // namespace

TEST_F(ErrorTest, MakeFromIntegerNamesCategoryAndId) {
  struct Case { int32_t code; const char* type; const char* id; };
  // The hundreds of a code choose the category: 3 is script, 9 internal, 0 throw. The rest chooses
  // the id within it.
  const Case cases[] = {
      {300, "script", "no-value"}, {302, "script", "not-defined"}, {0, "throw", "break"},
      {902, "internal", "no-memory"}, {512, "access", "no-codec"}, {393, "script", "vb-invalid-record"},
      {800, "user", "message"}, {100, "note", "no-load"}};
  for (const Case& c : cases) {
    Root spec, e;
    make_integer(spec, c.code);
    ASSERT_EQ(make_code(spec, e), c.code) << c.code;
    EXPECT_TRUE(e->is(T_ERROR));
    EXPECT_EQ(e->w2, error::CLASS_ID);
    EXPECT_EQ(e->w3, 0u);
    // The error's w1 leads to its context cell, whose w2 is the values block; it must hold one
    // value for each field.
    EXPECT_EQ(memory::buffer(memory::cells(e->w1)->w2)->length(), error::FIELD_COUNT);
    EXPECT_EQ(word_text(error::field(e, error::F_TYPE)), c.type) << c.code;
    EXPECT_EQ(word_text(error::field(e, error::F_ID)), c.id) << c.code;
    for (auto f : {error::F_ARG1, error::F_ARG2, error::F_ARG3, error::F_NEAR, error::F_WHERE})
      EXPECT_TRUE(error::field(e, f)->is(T_NONE));
  }
}

TEST_F(ErrorTest, MakeRefusesCodesOutsideTheCatalogue) {
  // Among these are the first codes past the ends of categories: 394 after 393, 801 after 800 and
  // 914 after 913.
  for (int32_t code : {1000, -1, -100, 394, 600, 700, 801, 914, 5, 2147483647}) {
    Root spec, e;
    make_integer(spec, code);
    EXPECT_EQ(make_code(spec, e), -1000 - err::script_out_of_range) << code;
  }
}

TEST_F(ErrorTest, MakeFromBlockSpec) {
  struct Case { std::initializer_list<const char*> spec; int expected; };
  // Names match in any case. A block that is empty or starts with an integer counts as no error
  // description at all and gives internal invalid-error, while a category word with a wrong id
  // blames the field, and an integer as id gives invalid-arg.
  const Case cases[] = {
      {{"script", "no-value"}, 300},
      {{"math", "zero-divide"}, 400},
      {{"SCRIPT", "Expect-Arg"}, 305},
      {{"internal", "deprecated"}, 913},
      {{"script", "foo"}, -1000 - err::script_invalid_spec_field},
      {{"foo", "no-value"}, -1000 - err::script_invalid_spec_field},
      {{"script"}, -1000 - err::script_invalid_spec_field},
      {{"script", "#5"}, -1000 - err::script_invalid_arg},
      {{"script", "code"}, -1000 - err::script_invalid_spec_field},
      {{}, -1000 - err::internal_invalid_error},
      {{"#1", "#2"}, -1000 - err::internal_invalid_error},
  };
  for (const Case& c : cases) {
    Root spec, e;
    make_spec(c.spec, spec);
    EXPECT_EQ(make_code(spec, e), c.expected);
  }
}

TEST_F(ErrorTest, MakeSpecErrorsCarryTheFieldWord) {
  Root spec, e;
  make_spec({"script", "foo"}, spec);
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  // The frame must be open before catch_exits runs the body, as it marks where the stack is cut
  // back to when the error arrives.
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { error::make(spec, e); });
  ASSERT_EQ(c, exits::ERROR);
  // Catching leaves the exit code in thrown; clear it before running anything else.
  vyn::system.thrown = 0;
  // Copied off the stack at once, since later pushes would overwrite that cell.
  Root raised(*stack::last_cell());
  ASSERT_TRUE(raised->is(T_ERROR));
  EXPECT_EQ(word_text(error::field(raised, error::F_ARG1)), "id");
  // Only the first 54 characters are compared, because the text after "Where" depends on what was
  // running.
  EXPECT_EQ(formed(raised).substr(0, 54), "*** Script Error: invalid id field in spec block\n*** W");
}

TEST_F(ErrorTest, MakeFromSetWordSpecRunsInTheErrorsContext) {
  struct Case { const char* spec; int expected; const char* arg1; };
  // arg1 is that of the error made or, when making it failed, that of the error raised. Type is
  // examined before id, so a spec lacking type reports type even if its id is fine. The code: 1 in
  // the third case is overruled by the code that type and id give, 300. An error inside the spec's
  // own expressions passes through with its own code.
  const Case cases[] = {
      {"type: 'user id: 'message arg1: \"x\"", 800, "\"x\""},
      {"type: 'math id: 'zero-divide", 400, "none"},
      {"arg1: add 2 3 type: 'script id: 'no-value code: 1", 300, "5"},
      {"type: 'foo id: 'message", -1000 - err::script_invalid_spec_field, "type"},
      {"type: \"user\" id: 'message", -1000 - err::script_invalid_spec_field, "type"},
      {"id: 'message", -1000 - err::script_invalid_spec_field, "type"},
      {"type: 'user id: 'nope", -1000 - err::script_invalid_spec_field, "id"},
      {"type: 'user", -1000 - err::script_invalid_spec_field, "id"},
      {"type: 'user id: 'message arg1: divide 1 0", -1000 - err::math_zero_divide, "none"},
  };
  for (const Case& c : cases) {
    Root spec, e, arg1;
    test::load(c.spec, spec);
    // A negative answer means that no error was raised; then arg1 is filled from the error just
    // made, so one comparison serves both outcomes.
    int raised = test::error_arg_of([&] { error::make(spec, e); }, arg1);
    if (raised >= 0) {
      EXPECT_EQ(-1000 - raised, c.expected) << c.spec;
    } else {
      EXPECT_EQ(error::code_of(e), c.expected) << c.spec;
      arg1.cell = *error::field(e, error::F_ARG1);
    }
    EXPECT_EQ(test::mold(arg1), c.arg1) << c.spec;
  }
  // Through make, as a script writes it.
  EXPECT_EQ(test::eval_mold("e: make error! [type: 'user id: 'message arg1: \"x\"] reduce [e/code e/id e/arg1]"),
            "[800 message \"x\"]");
}

TEST_F(ErrorTest, MakeFromStringIsAUserError) {
  Root spec, e;
  // The string becomes arg1 of user error 800, and that message prints its argument and nothing
  // more.
  string::load("boom", 4, spec);
  ASSERT_EQ(make_code(spec, e), 800);
  EXPECT_EQ(word_text(error::field(e, error::F_ID)), "message");
  EXPECT_TRUE(error::field(e, error::F_ARG1)->is(T_STRING));
  EXPECT_EQ(formed(e), "*** User Error: boom\n*** Where: ???\n*** Near : none");
}

TEST_F(ErrorTest, MakeFromOtherDatatypeIsBadMakeArg) {
  Root spec, e;
  make_logic(spec, true);
  EXPECT_EQ(make_code(spec, e), -1000 - err::script_bad_make_arg);
  // Makes the same refusal through the datatype's action table. The slot is untyped, so the cast
  // has to match the action's signature exactly.
  EXPECT_EQ(test::error_code_of([&] {
              Root dt;
              make_datatype(dt, T_ERROR);
              reinterpret_cast<Cell* (*)(Cell*, Cell*, int32_t)>(datatype::slot(T_ERROR, A_MAKE))(dt, spec, T_ERROR);
            }),
            err::script_bad_make_arg);
}

TEST_F(ErrorTest, FormsTheStarLines) {
  Root x, e;
  make_word("x", x);
  // The created cell is copied into a Root straight away, before anything else allocates or
  // pushes.
  e.cell = *error::create(err::script_no_value, x, nullptr, nullptr);
  EXPECT_EQ(formed(e), "*** Script Error: x has no value\n*** Where: ???\n*** Near : none");

  Root where;
  make_word("my-func", where);
  error::set_where(e, where);
  Root other;
  make_word("other", other);
  // The second name must be ignored, so that the innermost place, recorded first, isn't replaced
  // while an error travels outwards.
  error::set_where(e, other);  // where is set once
  EXPECT_EQ(formed(e), "*** Script Error: x has no value\n*** Where: my-func\n*** Near : none");

  // A string in where shows without quotes. It is stored directly in the field because set_where
  // would refuse to replace my-func.
  string::load("in text", 7, where);
  *error::field(e, error::F_WHERE) = where.cell;
  EXPECT_EQ(formed(e), "*** Script Error: x has no value\n*** Where: in text\n*** Near : none");
}

TEST_F(ErrorTest, FormsEveryTemplateKind) {
  Root a1, a2, a3;
  make_word("a", a1);
  make_word("b", a2);
  make_word("c", a3);
  struct Case { uint16_t code; const char* first_line; };
  // The templates place the arguments differently: expect-arg uses all three in order, no-load
  // only the first, and zero-divide none. A note prints its category in lower case and without the
  // word Error.
  const Case cases[] = {
      {err::math_zero_divide, "*** Math Error: attempt to divide by zero"},
      {err::script_expect_arg, "*** Script Error: a does not allow b for its c argument"},
      {err::note_no_load, "*** note: cannot load:  a"},
      {err::internal_deprecated, "*** Internal Error: a is DEPRECATED, please use b instead"},
      {err::syntax_invalid, "*** Syntax Error: a invalid b at c"},
      {err::throw_throw, "*** Throw Error: no catch for throw: a"},
  };
  for (const Case& c : cases) {
    Root e(*error::create(c.code, a1, a2, a3));
    std::string text = formed(e);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
  }
  // Absent arguments mold as none.
  Root e(*error::create(err::script_expect_arg, nullptr, nullptr, nullptr));
  std::string text = formed(e);
  EXPECT_EQ(text.substr(0, text.find('\n')), "*** Script Error: none does not allow none for its none argument");
}

TEST_F(ErrorTest, ArgumentsAreCutAt80AndNearAt40) {
  std::string long_name(100, 'q');
  Root w;
  make_word(long_name.c_str(), w);
  Root e(*error::create(err::script_no_value, w, nullptr, nullptr));
  *error::field(e, error::F_NEAR) = w.cell;
  EXPECT_EQ(formed(e), "*** Script Error: " + std::string(80, 'q') + " has no value\n*** Where: ???\n*** Near : " +
                           std::string(40, 'q'));

  // Syntax errors form their arguments: a string shows without quotes.
  std::string long_text(90, 's');
  // 90 characters are cut to 80, all of them letters, since no quote takes up a place.
  Root s;
  string::load(long_text.c_str(), 90, s);
  Root se(*error::create(err::syntax_no_header, s, nullptr, nullptr));
  std::string text = formed(se);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "*** Syntax Error: script is missing a Vyn header: " + std::string(80, 's'));
}

// Values deeper than the cycle stack reaches: molded whole they raise
// too-deep, which printing an error must not do.
TEST_F(ErrorTest, DeepArgumentsAndNearPrintCut) {
  Root deep;
  // 1200 levels exceed what the cycle stack holds. Each level writes one bracket before going
  // deeper, so the limit of 80 characters is reached after 80 levels.
  nested_blocks(1200, deep);
  Root e(*error::create(err::script_no_value, deep, nullptr, nullptr));
  *error::field(e, error::F_NEAR) = deep.cell;
  // Formed inside another walk (a block holding the error): the budget stops
  // the walks long before they would raise too-deep, which would empty the
  // cycle stack under the outer walk.
  cycle_stack::enter(e->w1);
  EXPECT_EQ(formed(e), "*** Script Error: " + std::string(80, '[') + " has no value\n*** Where: ???\n*** Near : " +
                           std::string(40, '['));
  // The entry made above is still there, so forming took back only its own entries.
  EXPECT_EQ(cycle_stack::depth(), 1u);
  cycle_stack::leave();

  // A path whose first element is a path writes nothing before its
  // innermost element, so no budget stops it: the error still prints.
  Root chain, y;
  make_word("y", y);
  path::make_at(chain, 1);
  block::append_cell(chain, y);
  // Each pass puts the path so far first in a new one, so a walk has to go down through all the
  // levels before it can write the first y.
  for (int i = 0; i < 1200; i++) {
    Root outer;
    path::make_at(outer, 2);
    block::append_cell(outer, chain);
    block::append_cell(outer, y);
    chain.cell = outer.cell;
  }
  *error::field(e, error::F_NEAR) = chain.cell;
  // The near line ends empty, as the walk ran out of depth before writing a character, yet the
  // lines before it are intact.
  EXPECT_EQ(formed(e), "*** Script Error: " + std::string(80, '[') + " has no value\n*** Where: ???\n*** Near : ");
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

TEST_F(ErrorTest, UnknownTypeOrIdFormsAsInvalidError) {
  Root e(*error::create(err::math_overflow, nullptr, nullptr, nullptr));
  Root bad;
  make_word("nonsense", bad);
  *error::field(e, error::F_TYPE) = bad.cell;
  EXPECT_EQ(formed(e).substr(0, 73), "*** Internal Error: invalid error object field value: nonsense\n*** Where:");
  // Forming has changed the error itself: its id is now invalid-error. Code that forms an error
  // with bad fields can't count on finding them unchanged.
  EXPECT_EQ(word_text(error::field(e, error::F_ID)), "invalid-error");

  // Starts from a new error, because the first one was altered by forming it.
  Root e2(*error::create(err::math_overflow, nullptr, nullptr, nullptr));
  make_word("no-such-id", bad);
  *error::field(e2, error::F_ID) = bad.cell;
  std::string text = formed(e2);
  EXPECT_EQ(text.substr(0, text.find('\n')), "*** Internal Error: invalid error object field value: no-such-id");

  // An unknown code given to create is turned into internal invalid-error.
  Root e3(*error::create(4242, nullptr, nullptr, nullptr));
  EXPECT_EQ(error::code_of(e3), err::internal_invalid_error);
}

TEST_F(ErrorTest, FireThrowsToTheTryFrameWithArguments) {
  EXPECT_EQ(test::error_code_of([] { fire(err::math_zero_divide); }), err::math_zero_divide);

  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  stack::open_try_frame(&w);
  Root one;
  make_integer(one, 7);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { fire(err::script_invalid_arg, one); });
  ASSERT_EQ(c, exits::ERROR);
  vyn::system.thrown = 0;
  Root e(*stack::last_cell());
  ASSERT_TRUE(e->is(T_ERROR));
  // Catching the error closes the try frame and puts the argument base back, so nothing remains to
  // be popped but the error cell.
  EXPECT_EQ(stack::ftop, ftop_);  // the try frame is gone
  EXPECT_EQ(stack::arguments, args_);
  EXPECT_EQ(error::code_of(e), err::script_invalid_arg);
  EXPECT_TRUE(error::field(e, error::F_ARG1)->is(T_INTEGER));
  EXPECT_EQ(error::field(e, error::F_ARG1)->i2(), 7);
  EXPECT_TRUE(error::field(e, error::F_ARG2)->is(T_NONE));
  EXPECT_TRUE(error::field(e, error::F_ARG3)->is(T_NONE));
  EXPECT_TRUE(error::field(e, error::F_WHERE)->is(T_WORD));
  EXPECT_TRUE(error::field(e, error::F_STACK)->is(T_INTEGER));
}

TEST_F(ErrorTest, TracerSeesTheErrorAndKeepsTheThrownValue) {
  // The hook is a lambda without captures, so what it sees is passed out through statics. Their
  // starting values differ from the expected ones, which shows that the hook ran.
  static int seen = -1;
  static uint32_t thrown_during = 1;
  error::trace_hook = [](Cell* e) {
    seen = error::code_of(e);
    thrown_during = vyn::system.thrown;
    vyn::system.thrown = 12345;  // whatever the tracer does, the exit in flight is kept
  };
  // Pretends that a break is already under way. The tracer must nevertheless see 0, or code it
  // evaluates would run with an exit pending.
  vyn::system.thrown = exits::BREAK;
  int code = -1;
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  stack::open_try_frame(&w);
  // Uses a plain try instead of catch_exits, to look at the code carried by the Unwind: it must be
  // ERROR in spite of the 12345 written by the tracer.
  try {
    fire(err::math_positive);
  } catch (const Unwind& u) {
    code = test::arrived_error_code();
    EXPECT_EQ(u.code, exits::ERROR);
  }
  EXPECT_EQ(code, err::math_positive);
  EXPECT_EQ(seen, err::math_positive);
  EXPECT_EQ(thrown_during, 0u);
}

TEST_F(ErrorTest, UncaughtErrorPrintsAndExits) {
  // With no frame open there is nothing to catch the error, which is the condition for printing it
  // and ending the process.
  ASSERT_EQ(stack::ftop, stack::frames);
  // The body runs in a child process, so the exit doesn't end the test run. GoogleTest matches
  // only stderr, and dup2 sends stdout there.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Root x;
        make_word("x", x);
        fire(err::script_no_value, x);
      },
      ::testing::ExitedWithCode(254), "\\*\\*\\* Script Error: x has no value\n\\*\\*\\* Where: ");
  // About a value too deep to mold whole: printed cut, not as the error
  // that molding it whole would raise.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Root deep;
        nested_blocks(1200, deep);
        fire(err::script_no_value, deep);
      },
      ::testing::ExitedWithCode(254), "\\*\\*\\* Script Error: \\[{80} has no value\n");
}

TEST_F(ErrorTest, PrintErrorWritesAndReturns) {
  Cell* top = stack::top;
  stack::Frame* ftop = stack::ftop;
  ::testing::internal::CaptureStdout();
  fire_print_error(err::math_zero_divide);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none\n");
  EXPECT_EQ(stack::ftop, ftop);
  // The caller has to drop this cell if it wants the stack as it was before.
  EXPECT_EQ(stack::top, top + 1);  // the frame's unset result stays pushed
  EXPECT_TRUE(stack::last_cell()->is(T_UNSET));
}

TEST_F(ErrorTest, MoldShowsTheFields) {
  Root spec, e;
  make_integer(spec, 300);
  error::make(spec, e);
  std::string text = molded(e);
  EXPECT_EQ(text.substr(0, 14), "make error! [\n");
  // The search starts at a line break, so it also checks the indent and that type, id and arg1
  // follow each other directly.
  EXPECT_NE(text.find("\n    type: 'script\n    id: 'no-value\n    arg1: none\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 18), "\n    files: none\n]") << text;
  std::string flat = molded(e, true);
  // Flat molding puts single spaces where the other form has line breaks and indents.
  EXPECT_NE(flat.find(" type: 'script id: 'no-value arg1: none "), std::string::npos) << flat;
  EXPECT_EQ(flat.substr(flat.size() - 13), " files: none]");
}

// Equality compares what the fields hold, so two errors from one spec are equal; sameness asks for
// the very same object. Code 401 differs from 400 in its id and so isn't equal.
TEST_F(ErrorTest, ErrorsFromOneSpecCompareEqualButAreNotSame) {
  Root spec, a, b, c;
  make_spec({"math", "zero-divide"}, spec);
  error::make(spec, a);
  error::make(spec, b);
  make_integer(spec, 401);
  error::make(spec, c);
  EXPECT_TRUE(actions::compare(a, b, C_EQUAL));
  EXPECT_FALSE(actions::compare(a, b, C_SAME));
  EXPECT_TRUE(actions::compare(a, a, C_SAME));
  EXPECT_FALSE(actions::compare(a, c, C_EQUAL));
  Root n;
  make_none(n);
  EXPECT_FALSE(actions::compare(a, n, C_EQUAL));
  // Comparing also walks values, and must leave the cycle stack as it found it.
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

TEST_F(ErrorTest, ArgumentWordNamesTheRunningFunctionsArgument) {
  Root w;
  error::argument_word(0, w);
  EXPECT_EQ(w->w2, sym::anon_frame);  // no function running

  // A native whose spec is [value [block!] /part length]: argument words
  // are counted across words and refinements, type blocks skipped.
  Root spec, fn, call;
  make_spec({"value"}, spec);
  Root types;
  make_spec({"block!"}, types);
  append_cell(spec, types);
  Root ref;
  make_word("part", ref);
  ref->set_type(T_REFINEMENT);
  // The spec now reads value, [block!], /part, length: four cells but three arguments, with /part
  // as number 1 and length as number 2.
  append_cell(spec, ref);
  Root len;
  make_word("length", len);
  append_cell(spec, len);
  *fn.get() = Cell{T_NATIVE, 0, spec->node(), 0};
  uint32_t name = symbol::make("err-test-native");
  // The frame is given only the calling word, so the function must already be its global value
  // when argument_word looks for the spec.
  context::set_global(name, fn);
  word::make_at(name, call);
  stack::open_native_frame(call);
  struct Case { int32_t n; const char* text; uint8_t type; };
  const Case cases[] = {{0, "value", T_WORD}, {1, "part", T_REFINEMENT}, {2, "length", T_WORD}};
  for (const Case& c : cases) {
    error::argument_word(c.n, w);
    EXPECT_EQ(word_text(w), c.text);
    EXPECT_EQ(w->type(), c.type);
  }
  // Number 3 lies past the last argument and gives the same answer as no running function.
  error::argument_word(3, w);
  EXPECT_EQ(w->w2, sym::anon_frame);
}

TEST_F(ErrorTest, CycleStackHoldsAndLeaves) {
  cycle_stack::leave();  // empty: nothing happens
  EXPECT_EQ(cycle_stack::depth(), 0u);
  cycle_stack::enter(11);
  cycle_stack::enter(22);
  EXPECT_TRUE(cycle_stack::holds(11));
  EXPECT_TRUE(cycle_stack::holds(22));
  EXPECT_FALSE(cycle_stack::holds(33));
  // Entries leave in reverse order, so 22 goes first and 11 stays.
  cycle_stack::leave();
  EXPECT_FALSE(cycle_stack::holds(22));
  // One entry is left; asking for five stops at empty and doesn't wrap the count.
  cycle_stack::leave_n(5);
  EXPECT_EQ(cycle_stack::depth(), 0u);
  EXPECT_FALSE(cycle_stack::holds(11));
}

TEST_F(ErrorTest, CycleStackTooDeepEmptiesIt) {
  // 999 entries fit, and the next enter raises too-deep. Raising empties the stack, because the
  // walks that would have left their entries are abandoned.
  for (Node n = 1; n <= 999; n++) cycle_stack::enter(n);
  EXPECT_EQ(cycle_stack::depth(), 999u);
  EXPECT_EQ(test::error_code_of([] { cycle_stack::enter(5000); }), err::internal_too_deep);
  EXPECT_EQ(cycle_stack::depth(), 0u);
  EXPECT_FALSE(cycle_stack::holds(1));
  cycle_stack::leave();  // the walker's pending leave does nothing
  EXPECT_EQ(cycle_stack::depth(), 0u);
}

TEST_F(ErrorTest, CycleMarkers) {
  Root buf;
  string::rs_make_at(buf, 16);
  Root blk, par, path;
  make_series_cell(blk, T_BLOCK, memory::make_cells(1));
  // The three cells share one node. Entering that node therefore marks all of them as being
  // walked, and only the cell's type decides how the marker looks.
  make_series_cell(par, T_PAREN, blk->node());
  make_series_cell(path, T_PATH, blk->node());
  int32_t part = 100;
  // Outside a cycle nothing is written and part keeps its 100.
  EXPECT_FALSE(cycle_stack::emit_marker(blk, buf, &part, true));
  EXPECT_EQ(part, 100);
  cycle_stack::enter(blk->node());
  EXPECT_TRUE(cycle_stack::emit_marker(blk, buf, &part, true));
  EXPECT_TRUE(cycle_stack::emit_marker(par, buf, &part, true));
  EXPECT_TRUE(cycle_stack::emit_marker(path, buf, &part, true));
  // The last argument drops the brackets: a block then gives the bare dots that a path always
  // gives.
  EXPECT_TRUE(cycle_stack::emit_marker(blk, buf, &part, false));
  EXPECT_EQ(text_of(buf), "[...](...)......");
  // The markers take 5, 5, 3 and 3 characters, and part goes down by their sum, 16.
  EXPECT_EQ(part, 100 - 16);
  cycle_stack::clear();
}

TEST_F(ErrorTest, CycleStackFollowsNodesTheCollectorRenumbers) {
  // Fill fresh node frames, keep one series from the last of them and let
  // the rest die: after a few collections the sparse frame is evacuated.
  Root many;
  make_series_cell(many, T_BLOCK, memory::make_cells(16));
  for (int i = 0; i < 25000; i++) {
    Root b;
    make_series_cell(b, T_BLOCK, memory::make_cells(1));
    append_cell(many, b);
  }
  // Must be copied before the length is set to 0 below; that drops the other 24999 blocks and
  // would drop this one too.
  Root kept(memory::cells(many->node())[24999]);
  memory::buffer(many->node())->set_length(0);
  Node before = kept->node();
  cycle_stack::enter(before);
  uint32_t moves = collector::stats.nodes_cycles;
  // Collects at most 12 times, until the counter shows that nodes were moved. When that happens is
  // up to the collector, so a run without a move is skipped and not failed.
  for (int i = 0; i < 12 && collector::stats.nodes_cycles == moves; i++) collector::collect();
  if (collector::stats.nodes_cycles == moves) GTEST_SKIP() << "no node frame was evacuated";
  // The Root was updated to the new number. The cycle stack must follow as well, or a walk in
  // progress would no longer recognise the block it is in.
  EXPECT_NE(kept->node(), before);
  EXPECT_TRUE(cycle_stack::holds(kept->node()));
  EXPECT_FALSE(cycle_stack::holds(before));
}

TEST_F(ErrorTest, PathStepsReadAndWriteFieldsButNotStack) {
  Root spec, e, w, v, path;
  make_integer(spec, 400);
  error::make(spec, e);
  make_none(path);
  // Fetched from the action table, as path evaluation is reached by datatype. A null third
  // argument reads the field, and a cell there writes it.
  auto step = reinterpret_cast<EvalPathFn>(datatype::slot(T_ERROR, A_EVAL_PATH));
  ASSERT_NE(step, nullptr);
  make_word("id", w);
  Cell* id = step(e, w, nullptr, path, nullptr, nullptr, 0, false, false, true, false);
  ASSERT_TRUE(id->is(T_WORD));
  EXPECT_EQ(word_text(id), "zero-divide");

  make_word("arg1", w);
  make_integer(v, 9);
  step(e, w, v, path, nullptr, nullptr, 0, false, false, true, false);
  EXPECT_EQ(error::field(e, error::F_ARG1)->i2(), 9);

  make_word("stack", w);
  // The stack field is refused for reading as well as writing, with the same error in both cases.
  EXPECT_EQ(test::error_code_of([&] { step(e, w, nullptr, path, nullptr, nullptr, 0, false, false, true, false); }),
            err::script_invalid_path_set);
  EXPECT_EQ(test::error_code_of([&] { step(e, w, v, path, nullptr, nullptr, 0, false, false, true, false); }),
            err::script_invalid_path_set);
  // When object! has an action of its own for path steps, unknown fields are its concern, so the
  // checks below run only without it.
  if (datatype::slot(T_OBJECT, A_EVAL_PATH)) return;  // the rest is object!'s
  make_word("nothing", w);
  EXPECT_EQ(test::error_code_of([&] { step(e, w, nullptr, path, nullptr, nullptr, 0, false, false, true, false); }),
            err::script_invalid_path);
  // For one and the same missing field the trailing flags decide the outcome: invalid-path above,
  // unset-path here, and below an unset value with no error.
  EXPECT_EQ(test::error_code_of([&] { step(e, w, nullptr, path, nullptr, nullptr, 0, false, false, false, false); }),
            err::script_unset_path);
  EXPECT_TRUE(step(e, w, nullptr, path, nullptr, nullptr, 0, false, true, true, false)->is(T_UNSET));
}

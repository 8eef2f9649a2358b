/*
 * Checks the runtime's two stacks, one of argument cells and one of call frames, by opening frames
 * by hand and looking at where the bases and tops stand after each way of leaving them. A native
 * frame opens with its argument base at the current argument top, so the cells pushed next belong
 * to it, and its first cell doubles as the result slot. Leaving by break, return or throw puts a
 * pending code in vyn::system.thrown. Tests that go on after such an exit set it back to 0 first,
 * so that the next check sees only its own code.
 */
#include <gtest/gtest.h>

#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

// The calling word handed to the frames opened below. Only the renaming test looks at a frame's
// name, and it brings words of its own.
const Cell kWord{T_WORD, 0, 0, 0xFFFFFFFFu};

// Restores both stacks after each test, whatever it left.
class StackTest : public test::StackFixture {};

Cell* push_int(int32_t v) { return make_integer(stack::push_cell(), v); }

}  // namespace

// Compares three ways to close a native frame by what becomes of its first cell: kept where it
// lies as one more argument of the enclosing frame, moved to that frame's base, or dropped
// together with the enclosing frame's cells.
TEST_F(StackTest, FramesOpenAndCloseRestoringBases) {
  Cell* base0 = stack::arguments;
  push_int(1);
  stack::open_native_frame(&kWord);
  Cell* base1 = stack::arguments;
  EXPECT_EQ(base1, stack::top);
  push_int(2);
  push_int(3);
  stack::unwind();  // keeps the result slot as a pushed value
  EXPECT_EQ(stack::arguments, base0);
  EXPECT_EQ(stack::top, base1 + 1);
  EXPECT_EQ(base1->i2(), 2);

  stack::open_native_frame(&kWord);
  push_int(9);
  // Here the 9 replaces the 1 in the enclosing frame's first slot, so it is read through
  // stack::arguments and not at the place where it was pushed.
  stack::unwind_last();
  EXPECT_EQ(stack::arguments->i2(), 9);

  stack::open_native_frame(&kWord);
  push_int(5);
  stack::unwind_drop();  // drops the result and empties the enclosing frame
  EXPECT_EQ(stack::top, base0);
  EXPECT_EQ(stack::arguments, base0);
}

TEST_F(StackTest, PopNeverGoesBelowBottom) {
  // The count is far larger than the number of cells present, so the pop has to stop at the bottom
  // instead of subtracting blindly.
  stack::pop(1u << 30);
  EXPECT_EQ(stack::top, stack::bottom);
}

TEST_F(StackTest, BreakLeavesNestedCallsAndEndsTheLoop) {
  stack::open_loop_frame(&kWord);
  Cell* loop_base = stack::arguments;
  push_int(0);
  stack::open_function_frame(&kWord, 0);  // a function called from the loop body
  push_int(1);
  stack::open_native_frame(&kWord);       // the break native, with its /return value
  push_int(42);
  // The first flag says that a value was given, the second picks continue. The native and function
  // frames go, and 42 lands in the loop's first slot over the 0 that was pushed there.
  stack::break_(true, false);
  EXPECT_EQ(vyn::system.thrown, exits::BREAK);
  EXPECT_EQ(stack::top_frame()->kind(), stack::FK_LOOP);
  EXPECT_EQ(stack::arguments, loop_base);
  EXPECT_EQ(loop_base->i2(), 42);

  vyn::system.thrown = 0;
  stack::open_native_frame(&kWord);
  push_int(7);
  stack::break_(true, true);  // continue carries no value
  EXPECT_EQ(vyn::system.thrown, exits::CONTINUE);
  EXPECT_EQ(loop_base->type(), T_UNSET);
}

TEST_F(StackTest, ReturnAndExitReachTheReturnTarget) {
  stack::open_function_frame(&kWord, 0);
  stack::set_return_target(true);
  Cell* fn_base = stack::arguments;
  push_int(1);
  // An eval frame does not stop a return: the 5 passes through it to the function frame, the one
  // marked as return target.
  stack::open_eval_frame(&kWord);  // do [...] inside the function
  stack::open_native_frame(&kWord);
  push_int(5);
  stack::return_(true, false);
  EXPECT_EQ(vyn::system.thrown, exits::RETURN);
  EXPECT_EQ(stack::top_frame()->header & stack::RETURN_TARGET, stack::RETURN_TARGET);
  EXPECT_EQ(fn_base->i2(), 5);

  vyn::system.thrown = 0;
  stack::open_native_frame(&kWord);
  // Without a value the pending code is EXIT, not RETURN, and the result slot is set to unset, so
  // the 5 of the first return does not linger.
  stack::return_(false, false);
  EXPECT_EQ(vyn::system.thrown, exits::EXIT);
  EXPECT_EQ(fn_base->type(), T_UNSET);
}

// A return with no frame of its own: the value lands in the function's
// result slot from the function's own frame or from frames above it; with
// no target, or a barrier in the way, nothing changes.
TEST_F(StackTest, ReturnValueFromTheTopReachesTheReturnTarget) {
  Cell v;
  make_integer(&v, 9);
  stack::Frame* outside = stack::top_frame();
  Cell* top = stack::top;
  // No return target is open yet, so the call answers false and must leave the frame, the top and
  // the pending code alone.
  EXPECT_FALSE(stack::return_value(&v));
  EXPECT_EQ(stack::top_frame(), outside);
  EXPECT_EQ(stack::top, top);
  EXPECT_EQ(vyn::system.thrown, 0u);

  stack::open_function_frame(&kWord, 0);
  stack::set_return_target(true);
  stack::Frame* fn = stack::top_frame();
  Cell* fn_base = stack::arguments;
  push_int(1);
  EXPECT_TRUE(stack::return_value(&v));  // from the function's own frame
  EXPECT_EQ(vyn::system.thrown, exits::RETURN);
  EXPECT_EQ(stack::top_frame(), fn);
  EXPECT_EQ(stack::arguments, fn_base);
  EXPECT_EQ(fn_base->i2(), 9);

  vyn::system.thrown = 0;
  // Now the target lies two frames down. Loop and native frames are both left, and the 4 replaces
  // the 9 of the first return.
  stack::open_loop_frame(&kWord);
  stack::open_native_frame(&kWord);
  push_int(3);
  make_integer(&v, 4);
  EXPECT_TRUE(stack::return_value(&v));
  EXPECT_EQ(stack::top_frame(), fn);
  EXPECT_EQ(stack::arguments, fn_base);
  EXPECT_EQ(fn_base->i2(), 4);

  vyn::system.thrown = 0;
  // The function is still marked as target below the barrier, yet it can't be reached across it.
  stack::open_barrier_frame(&kWord);
  stack::Frame* barrier = stack::top_frame();
  EXPECT_FALSE(stack::return_value(&v));
  EXPECT_EQ(stack::top_frame(), barrier);
  EXPECT_EQ(vyn::system.thrown, 0u);
}

TEST_F(StackTest, ThrowReachesCatchWithValueAndName) {
  stack::open_catch_frame(&kWord);
  Cell* catch_base = stack::arguments;
  stack::open_native_frame(&kWord);
  stack::open_native_frame(&kWord);
  // The thrown value and its name are the first two cells of the innermost frame. After two native
  // frames are unwound they must lie in the same order at the base of the catch frame.
  push_int(1);
  Cell name{T_WORD, 0, 0, 0};
  *stack::push_cell() = name;
  stack::throw_(exits::THROW);
  EXPECT_EQ(vyn::system.thrown, exits::THROW);
  EXPECT_EQ(stack::top_frame()->kind(), stack::FK_CATCH);
  EXPECT_EQ(catch_base[0].i2(), 1);
  EXPECT_EQ(catch_base[1].type(), T_WORD);
  EXPECT_EQ(stack::where, nullptr);
}

TEST_F(StackTest, CatchExitsFiltersCodes) {
  // A loop point receives break but lets a throw pass on.
  EXPECT_EQ(stack::catch_exits(exits::CATCH_LOOP, [] { vyn::system.thrown = exits::BREAK; }), exits::BREAK);
  vyn::system.thrown = 0;
  // A code that the point does not receive gives the answer 0 and stays in thrown.
  EXPECT_EQ(stack::catch_exits(exits::CATCH_THROW, [] { vyn::system.thrown = exits::BREAK; }), 0u);
  EXPECT_EQ(vyn::system.thrown, exits::BREAK);  // still pending for an outer point
  vyn::system.thrown = 0;
  // Errors unwind as an exception and pass points below their code.
  EXPECT_THROW(stack::catch_exits(exits::CATCH_LOOP, [] { raise_exit(exits::ERROR); }), Unwind);
  vyn::system.thrown = 0;
  EXPECT_EQ(stack::catch_exits(exits::CATCH_ERRORS, [] { raise_exit(exits::ERROR); }), exits::ERROR);
}

TEST_F(StackTest, InterpretedFlagIsFoundBelow) {
  stack::open_call_frame(&kWord);
  stack::open_native_frame(&kWord);
  // The call frame is the interpreted one, with two native frames above it. A null start searches
  // down from the top and finds it. Starting at f with true, the call frame below does not count.
  // From the bottom of the call stack there is nothing to find.
  stack::Frame* f = stack::open_native_frame(&kWord);
  EXPECT_TRUE(stack::eval_q(nullptr, false));
  EXPECT_FALSE(stack::eval_q(f, true));
  EXPECT_FALSE(stack::eval_q(stack::frames, false));
}

TEST_F(StackTest, UnwindToKindStopsAtBarrier) {
  stack::open_loop_frame(&kWord);
  stack::open_barrier_frame(&kWord);
  stack::open_native_frame(&kWord);
  // The loop lies below the barrier, so the search ends at the barrier and answers that frame
  // instead of null. A caller must check the kind it gets back.
  stack::Frame* f = stack::unwind_to_kind(stack::FK_LOOP, false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind(), stack::FK_BARRIER);
  EXPECT_EQ(stack::top_frame(), f);
}

TEST_F(StackTest, SetCallNameRenamesTheFrameBelowTheMarker) {
  Cell named{T_WORD, context::global, symbol::make("sc-renamed"), 0xFFFFFFFFu};
  Cell other{T_WORD, context::global, symbol::make("sc-other"), 0xFFFFFFFFu};
  stack::Frame* lower = stack::open_call_frame(&kWord);
  // A flag is set on purpose, so that the later comparison shows renaming leaves it alone.
  lower->header |= stack::RETURN_TARGET;
  stack::Frame* upper = stack::open_native_frame(&kWord);
  // Leaves out bits 8 to 23, the part of the header that renaming may change.
  const uint32_t kept = 0xFF0000FFu;
  uint32_t lower_bits = lower->header & kept, upper_bits = upper->header & kept;

  stack::set_call_name(&named);  // no marker: the top frame
  EXPECT_EQ(upper->symbol(), named.w2 & 0xFFFF);
  EXPECT_EQ(upper->word_ctx, context::global);
  EXPECT_EQ(upper->header & kept, upper_bits);  // kind and flags stay
  Root w;
  stack::get_call(w);
  EXPECT_EQ(w->w2, named.w2);

  stack::where = upper;  // as a throw leaves it: the frame below is named
  stack::set_call_name(&other);
  stack::where = nullptr;
  EXPECT_EQ(lower->symbol(), other.w2 & 0xFFFF);
  EXPECT_EQ(lower->header & kept, lower_bits);
  EXPECT_EQ(upper->symbol(), named.w2 & 0xFFFF);

  Cell not_a_word;
  make_integer(&not_a_word, 5);
  // With where back at null the top frame would be renamed, but a cell that is no word is ignored
  // and the old name stays.
  stack::set_call_name(&not_a_word);
  EXPECT_EQ(upper->symbol(), named.w2 & 0xFFFF);
}

TEST_F(StackTest, SmallFrameAndCellOperations) {
  Cell* base0 = stack::arguments;
  push_int(1);
  stack::Frame* f = stack::open_frame_9(&kWord);
  EXPECT_EQ(f->kind(), 9u);
  EXPECT_EQ(f->header & (stack::RETURN_TARGET | stack::INTERPRETED), 0u);
  Cell* base1 = stack::arguments;
  push_int(2);
  push_int(3);
  push_int(4);
  // The frame goes; its cells stay but the newest.
  stack::close_frame_drop();
  EXPECT_EQ(stack::arguments, base0);
  EXPECT_EQ(stack::top, base1 + 2);
  EXPECT_EQ((stack::top - 1)->i2(), 3);

  stack::drop_below_last();  // 1 2 3 -> 1 3
  EXPECT_EQ(stack::top, base1 + 1);
  EXPECT_EQ(base1->i2(), 3);
  EXPECT_EQ((base1 - 1)->i2(), 1);

  EXPECT_FALSE(stack::top_is_function_q());
  Cell fn{T_FUNCTION, 0, 0, 0}, routine{T_ROUTINE, 0, 0, 0}, native{T_NATIVE, 0, 0, 0};
  stack::push(&fn);
  EXPECT_TRUE(stack::top_is_function_q());
  stack::push(&routine);
  EXPECT_TRUE(stack::top_is_function_q());
  stack::push(&native);
  EXPECT_FALSE(stack::top_is_function_q());
  Cell* saved = stack::top;
  // Emptied by hand for the two checks on an empty stack: there is no cell to look at or to move.
  // The saved top is put back afterwards.
  stack::top = stack::bottom;
  EXPECT_FALSE(stack::top_is_function_q());
  stack::drop_below_last();  // nothing below: nothing to do
  EXPECT_EQ(stack::top, stack::bottom);
  stack::top = saved;
}

TEST_F(StackTest, EveryCaughtOverflowArmsTheGuardZonesAgain) {
  // Both limits are noted while armed, since an overflow on either stack must leave the two of
  // them at these values.
  Cell* armed = stack::limit;
  stack::Frame* farmed = stack::flimit;
  auto fill_cells = [] { for (;;) push_int(0); };
  auto fill_frames = [] { for (;;) stack::open_native_frame(&kWord); };
  // Argument stack, call stack, then both again in the other order: a guard
  // left disarmed turns the next overflow into a fatal runtime error.
  for (auto* fill : {+fill_cells, +fill_frames, +fill_frames, +fill_cells}) {
    EXPECT_EQ(test::error_code_of(fill), err::internal_stack_overflow);
    EXPECT_EQ(stack::limit, armed);
    EXPECT_EQ(stack::flimit, farmed);
  }
}

TEST_F(StackTest, CaughtErrorLiesJustAboveTheTryBase) {
  push_int(1);
  stack::open_try_frame(&kWord);
  Cell* try_base = stack::arguments;
  for (int i = 0; i < 50; i++) push_int(i);
  stack::open_native_frame(&kWord);
  push_int(2);
  // The error is raised with the native frame and fifty integers above the try base. It must land
  // at the base itself, with everything above it given up, and not on top of those cells.
  uint32_t c = stack::catch_exits(exits::CATCH_ERRORS, [] { fire(err::internal_stack_overflow); });
  ASSERT_EQ(c, exits::ERROR);
  EXPECT_EQ(stack::top, try_base + 1);
  EXPECT_EQ(try_base->type(), T_ERROR);
}

#include "boot/init.h"

TEST(StackDeathTest, ExitCodeWithNoCatcherIsRuntimeError95) {
  // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test program.
  // This case leaves a code pending, the next raises one that unwinds.
  EXPECT_EXIT(runtime::run_protected([] { vyn::system.thrown = exits::BREAK; }),
              ::testing::ExitedWithCode(95), "");
  EXPECT_EXIT(runtime::run_protected([] { raise_exit(exits::THROW - 1); }), ::testing::ExitedWithCode(95),
              "");
}

// Shared helpers for the runtime's unit tests.
#pragma once
#include <gtest/gtest.h>

#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/system.h"

namespace vyn::test {

// The catalogue code of the error value the catch point found on the stack
// top, -2 when the error arrived without its value (a guard on the way
// dropped or overwrote it).
inline int arrived_error_code() {
  const Cell* e = stack::top - 1;
  return stack::top > stack::bottom && e->is(T_ERROR) ? error::code_of(e) : -2;
}

// Runs f and answers the catalogue code of the error it raised, or -1.
template <typename F>
int error_code_of(F&& f) {
  Cell* saved_top = stack::top;
  Cell* saved_args = stack::arguments;
  stack::Frame* saved_frames = stack::ftop;
  int code = -1;
  Cell w{T_UNSET, 0, 0, 0};
  stack::open_try_frame(&w);
  uint32_t c = stack::catch_exits(exits::ERROR, [&] { f(); });
  if (c == exits::ERROR) {
    system.thrown = 0;
    code = arrived_error_code();
  } else {
    stack::close_frame();
  }
  stack::top = saved_top;
  stack::arguments = saved_args;
  stack::ftop = saved_frames;
  return code;
}

}  // namespace vyn::test

#include "datatypes/ownership.h"

namespace vyn::test {
// The hooks as start-up installed them; fixtures that replace a hook put
// these back so later suites see the real ones.
struct OriginalHooks {
  decltype(ownership::deep_change_hook) deep_change;
  decltype(error::trace_hook) trace;
};
inline OriginalHooks& original_hooks() {
  static OriginalHooks h{ownership::deep_change_hook, error::trace_hook};
  return h;
}
}  // namespace vyn::test

namespace vyn::test {
// Puts both stacks and the pending exit back after each test, whatever the
// test left on them.
class StackFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = stack::top;
    args_ = stack::arguments;
    ftop_ = stack::ftop;
    vyn::system.thrown = 0;
  }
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
}  // namespace vyn::test

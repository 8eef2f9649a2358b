// Real hardware faults, each in a child process: the handlers the executable
// installs report them with the runtime error code of the fault.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "boot/faults.h"

namespace {

int g_zero = 0;

void install() {
  vyn::faults::install_handlers();
  vyn::faults::install_alt_stack();
}

TEST(FaultsDeathTest, NullReadIsAnAccessViolation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install();
        volatile int* p = nullptr;
        std::printf("%d", *p);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(FaultsDeathTest, IntegerDivisionByZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install();
        volatile int d = g_zero;
        std::printf("%d", 7 / d);
      },
      ::testing::ExitedWithCode(13), "");
}

// The alternate stack lets a thread that ran out of stack still report.
void recurse(volatile char* previous) {
  volatile char frame[4096];
  frame[0] = previous ? previous[0] : 1;
  if (frame[0] != 2) recurse(frame);
  frame[1] = 0;
}

TEST(FaultsDeathTest, StackExhaustionIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install();
        vyn::faults::watch_this_stack();
        recurse(nullptr);
      },
      ::testing::ExitedWithCode(19), "");
}

}  // namespace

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

#if defined(__x86_64__)
// The machine's own division, so that no compiler check stands in front of
// the fault (the sanitizer build checks a C++ division by zero itself).
int machine_divide(int a, int b) {
  int q;
  asm volatile("cltd\n\tidivl %2" : "=a"(q) : "a"(a), "r"(b) : "edx");
  return q;
}

TEST(FaultsDeathTest, IntegerDivisionByZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install();
        std::printf("%d", machine_divide(7, g_zero));
      },
      ::testing::ExitedWithCode(13), "");
}
#endif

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

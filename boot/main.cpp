#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "boot/driver.h"
#include "boot/faults.h"
#include "boot/init.h"

namespace {

// The evaluator's thread stack. AddressSanitizer stops cleaning up after a
// throw across more than 64 MB of stack (and then reports false errors), so
// an instrumented build keeps it under that; the language's own limits still
// end deep recursion with its stack-overflow error first.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kEvaluatorStack = size_t(60) << 20;
#else
constexpr size_t kEvaluatorStack = size_t(1) << 30;
#endif

struct Args {
  int argc;
  char** argv;
  int status;
};

// The evaluator runs on a thread with a large stack, so the language's own
// call limit (and its stack-overflow error) is always reached first.
void* run(void* p) {
  auto* a = static_cast<Args*>(p);
  vyn::faults::install_alt_stack();
  vyn::faults::watch_this_stack();
  vyn::runtime::init(a->argc, a->argv);
  vyn::runtime::run_protected([&] {
    vyn::driver::run_prelude();
    a->status = vyn::driver::launch_console();
  });
  std::fflush(stdout);
  vyn::runtime::shutdown();
  return nullptr;
}

}  // namespace

// Start-up order: the fault handlers first (on an alternate stack, so a
// fault from a full stack still reports), then the evaluator thread, which
// starts the runtime, runs the boot library and then the script or the
// console. The process ends with the status they answer, or earlier through
// quit, an uncaught error or a runtime error.
int main(int argc, char** argv) {
  vyn::faults::install_handlers();
  vyn::faults::install_alt_stack();
  Args a{argc, argv, 0};
  // One thread allocates at a time: the evaluator's shares the main arena
  // rather than setting up one of its own at every start.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kEvaluatorStack);
  pthread_t t;
  if (pthread_create(&t, &attr, run, &a) != 0) {
    run(&a);
  } else {
    pthread_join(t, nullptr);
  }
  return a.status;
}

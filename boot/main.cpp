#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "boot/driver.h"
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

int main(int argc, char** argv) {
  Args a{argc, argv, 0};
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

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "boot/driver.h"
#include "boot/init.h"

namespace {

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
    a->status = a->argc > 1 ? vyn::driver::run_file(a->argv[1]) : vyn::driver::repl();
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
  pthread_attr_setstacksize(&attr, size_t(1) << 30);
  pthread_t t;
  if (pthread_create(&t, &attr, run, &a) != 0) {
    run(&a);
  } else {
    pthread_join(t, nullptr);
  }
  return a.status;
}

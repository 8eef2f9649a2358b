#include <cstdio>

#include "runtime/init.h"

int main(int argc, char** argv) {
  vyn::runtime::init(argc, argv);
  vyn::runtime::run_protected([] { std::printf("--== Vyn ==--\n"); });
  vyn::runtime::shutdown();
  return 0;
}

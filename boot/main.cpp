#include <cstdio>

#include "runtime/init.h"

int main(int argc, char** argv) {
  vyn::runtime::init(argc, argv);
  std::printf("--== Vyn ==--\n");
  vyn::runtime::shutdown();
  return 0;
}

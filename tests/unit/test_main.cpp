// The runtime is process-wide: it is started once for all unit tests.
#include <gtest/gtest.h>

#include "runtime/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyn::runtime::init(argc, argv);
  return RUN_ALL_TESTS();
}

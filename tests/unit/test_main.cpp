// The runtime is process-wide: it is started once for all unit tests.
#include <gtest/gtest.h>

#include "boot/init.h"
#include "test_helpers.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyn::runtime::init(argc, argv);
  vyn::test::original_hooks();  // record the hooks start-up installed
  return RUN_ALL_TESTS();
}

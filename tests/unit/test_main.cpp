// The runtime is process-wide: it is started once for all unit tests.
#include <gtest/gtest.h>

#include "boot/driver.h"
#include "boot/init.h"
#include "test_helpers.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyn::runtime::init(argc, argv);
  // none, true, false and the typesets are words of the language every test
  // uses: they come with the boot library's first file.
  vyn::driver::run_library("boot");
  vyn::test::original_hooks();  // record the hooks start-up installed
  return RUN_ALL_TESTS();
}

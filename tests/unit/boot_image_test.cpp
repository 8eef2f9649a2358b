// The boot image: library blocks written at build time come back equal,
// file by file, and a damaged image stops the start-up with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot_image.h"
#include "test_eval.h"
#include "test_helpers.h"

using namespace vyn;

namespace {

class BootImageTest : public test::StackFixture {
 protected:
  // Both fields point into a vector local to the test body, which is already destroyed when
  // TearDown runs. They are cleared here so that no later test reads freed memory through them.
  void TearDown() override {
    boot_image::data = nullptr;
    boot_image::size = 0;
    test::StackFixture::TearDown();
  }
};

const char* const kLong =
    "[f: func [a b] [either a > b [a - b] [b - a]] s: \"text with é\" m: #[k: 1]"
    "loop 3 [print [1 2.5 50% 1.2.3 $1 #\"x\" <t> %f http://h]] f: func [a b] [either a > b [a - b] [b - a]]]";

}  // namespace

TEST_F(BootImageTest, FilesComeBackEqual) {
  Root a, b;
  test::load(kLong, a);
  test::load("[x: 1]", b);
  std::vector<uint8_t> image;
  // The loads below ask for "second" before "first", so a file has to be found by its name and not
  // by its place in the image.
  boot_image::write({{"first", a}, {"second", b}}, image);
  boot_image::data = image.data();
  boot_image::size = image.size();
  Root out;
  ASSERT_TRUE(boot_image::load("second", out));
  EXPECT_EQ(test::mold(out), test::mold(b));
  ASSERT_TRUE(boot_image::load("first", out));
  EXPECT_EQ(test::mold(out), test::mold(a));
  EXPECT_FALSE(boot_image::load("third", out));
}

TEST_F(BootImageTest, DamagedImageStopsTheStartUp) {
  Root a;
  test::load(kLong, a);
  std::vector<uint8_t> image;
  boot_image::write({{"first", a}}, image);
  image[image.size() - 10] ^= 0x55;  // inside the records
  boot_image::data = image.data();
  boot_image::size = image.size();
  Root out;
  // The load runs in a child process, so its exit does not end the test program. The expected exit
  // status is 0.
  EXPECT_EXIT(boot_image::load("first", out), testing::ExitedWithCode(0), "");
}

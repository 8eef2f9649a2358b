/*
 * Pins the random generator to exact numbers and checks the limits of its ranges. The generator's
 * state is shared by the whole program and moves on with the draws, so a test that expects known
 * values seeds it first and relies on the order of the calls after that.
 */
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace vyn;

namespace {
// Draws 1-5, 624-626 (across the first twist) and 1000 after seeding with
// 19650218, computed independently with sign-copying shifts.
const int32_t kFirst[] = {1573102752, 2054623780, 1026451266, 162962650, 2096484112};
const int32_t kAcrossTwist[] = {779737127, 299300835, 1547650282};
const int32_t kThousandth = 308643329;

std::vector<int32_t> draws(int n) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; i++) v.push_back(rng::rand());
  return v;
}
}  // namespace

TEST(Random, KnownSequenceFromTheStartSeed) {
  // init alone has to leave the generator as an explicit seed of 19650218 does.
  rng::init();
  EXPECT_EQ(draws(5), std::vector<int32_t>(std::begin(kFirst), std::end(kFirst)));
  rng::seed(19650218);
  std::vector<int32_t> v = draws(1000);
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 5), std::vector<int32_t>(std::begin(kFirst), std::end(kFirst)));
  // Draw n is at index n - 1, so draws 624 to 626 are at 623 to 625.
  EXPECT_EQ(std::vector<int32_t>(v.begin() + 623, v.begin() + 626),
            std::vector<int32_t>(std::begin(kAcrossTwist), std::end(kAcrossTwist)));
  EXPECT_EQ(v[999], kThousandth);
  // Seeding again brings the same sequence back.
  rng::seed(19650218);
  EXPECT_EQ(draws(1000), v);
}

TEST(Random, ShiftsCopyTheSignBit) {
  // An all-ones seed keeps negative state words everywhere: with logical
  // shifts the first draw would not be 0.
  rng::seed(0xFFFFFFFFu);
  EXPECT_EQ(draws(3), (std::vector<int32_t>{0, 4194449, 1288460453}));
  for (uint32_t s : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
    rng::seed(s);
    // 1500 draws run through more than two refills of the 624-word state.
    for (int32_t d : draws(1500)) ASSERT_GE(d, 0) << "seed " << s;
  }
}

TEST(Random, RangeBoundsAndSigns) {
  rng::seed(19650218);
  EXPECT_EQ(rng::range(false, 0), 0);  // draws nothing
  // Still the first draw, which proves that the zero range above used none: 1573102752 % 10 + 1 =
  // 3.
  EXPECT_EQ(rng::range(false, 10), kFirst[0] % 10 + 1);
  EXPECT_EQ(rng::range(false, -10), -(kFirst[1] % 10 + 1));
  for (bool secure : {false, true}) {
    for (int i = 0; i < 200; i++) {
      EXPECT_EQ(rng::range(secure, 1), 1);
      EXPECT_EQ(rng::range(secure, -1), -1);
      int32_t a = rng::range(secure, 6);
      EXPECT_TRUE(a >= 1 && a <= 6) << a;
      int32_t b = rng::range(secure, -6);
      EXPECT_TRUE(b >= -6 && b <= -1) << b;
      EXPECT_GE(rng::range(secure, INT32_MAX), 1);
      // INT32_MIN has no positive counterpart in int32_t, so this limit cannot simply be negated.
      EXPECT_LE(rng::range(secure, INT32_MIN), -1);
      EXPECT_GE(rng::secure_next(), 0);
    }
  }
}

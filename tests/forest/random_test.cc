#include "forest/random.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "storage/platform.h"
#include "tests/fatal.h"

namespace {

constexpr uint32_t kA = 214013u;
constexpr uint32_t kC = 2531011u;

// The generator state whose next step gives `next` (the step is a bijection
// of the 32-bit states).
uint32_t state_before(uint32_t next) {
  uint32_t inv = kA;  // Newton's iteration for the inverse of kA mod 2^32
  for (int i = 0; i < 5; i++) inv *= 2 - kA * inv;
  return (next - kC) * inv;
}

// Starts the generator so that its next result is `value`.
void next_rand_is(int32_t value) {
  ms_srand(state_before(static_cast<uint32_t>(value) << 16));
}

TEST(RandomTest, GeneratorStartsWithTheClassicSequence) {
  ms_srand(1);
  const std::vector<int> want = {41, 18467, 6334, 26500, 19169, 15724};
  for (int v : want) EXPECT_EQ(ms_rand(), v);
}

TEST(RandomTest, UniformScalesByThe32766thPart) {
  ms_srand(1);
  EXPECT_EQ(uniform(0, 1), 41 / 32766.0);
  EXPECT_EQ(uniform(2, 2), 2.0);
  // The largest result passes max.
  next_rand_is(32767);
  EXPECT_EQ(uniform(0, 1), 32767 / 32766.0);
  next_rand_is(0);
  EXPECT_EQ(uniform(-3, 5), -3.0);
  ms_srand(1);
  for (int i = 0; i < 10000; i++) {
    const double v = uniform(-1, 1);
    EXPECT_GE(v, -1.0);
    EXPECT_LE(v, -1 + 2 * 32767 / 32766.0);
  }
}

TEST(RandomTest, GaussianMomentsOverManyDraws) {
  ms_srand(1);
  const int kDraws = 200000;
  double sum = 0, squares = 0;
  for (int i = 0; i < kDraws; i++) {
    const double v = gaussian(3, 2);
    sum += v;
    squares += (v - 3) * (v - 3);
  }
  EXPECT_NEAR(sum / kDraws, 3.0, 0.02);
  EXPECT_NEAR(squares / kDraws, 4.0, 0.05);
}

TEST(RandomTest, GaussianDrawsAgainAtTheCentre) {
  // A state after which the next two results are 16383, 16383: x = y = 0.
  uint32_t centre = 0;
  for (uint32_t low = 0; low < 65536 && centre == 0; low++) {
    const uint32_t s1 = (16383u << 16) | low;
    const uint32_t s2 = s1 * kA + kC;
    if (((s2 >> 16) & 0x7FFF) == 16383) centre = s1;
  }
  ASSERT_NE(centre, 0u);
  ms_srand(state_before(centre));
  const double v = gaussian(0, 1);
  EXPECT_TRUE(std::isfinite(v));
  // The same as the draw that starts after the centre pair.
  ms_srand(centre * kA + kC);
  EXPECT_EQ(v, gaussian(0, 1));
}

TEST(RandomTest, DigitsWeighTheirPlace) {
  EXPECT_EQ(random_digits(0), 0.0);
  EXPECT_EQ(random_digits(-2), 0.0);
  // 41, 18467, 6334, ... give the digits 0, 5, 1, 8, 5, 4, 3, 8, 8, 7,
  // digit i weighing 10^i.
  ms_srand(1);
  EXPECT_EQ(random_digits(10), 7883458150.0);
  // uniform(0, 10) reaches 10 at 32766 and above: the digit is 9.
  next_rand_is(32767);
  EXPECT_EQ(random_digits(1), 9.0);
  next_rand_is(32766);
  EXPECT_EQ(random_digits(1), 9.0);
  ms_srand(1);
  EXPECT_EQ(uniform_by_digits(0, 10), 7883458150.0 / 9999999999.0 * 10);
  for (int i = 0; i < 2000; i++) {
    const double v = uniform_by_digits(0, 7);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 7.0);
    const double digits = random_digits(10);
    EXPECT_EQ(digits, std::floor(digits));
    EXPECT_LE(digits, 9999999999.0);
  }
}

TEST(RandomTest, NormalDensityAndDistribution) {
  EXPECT_EQ(normal_pdf(5, 5, 1), 1 / sqrt(6.2831853));
  EXPECT_NEAR(normal_pdf(1, 0, 2), exp(-0.125) / (2 * sqrt(2 * M_PI)), 1e-8);
  const double step = 0.001f;
  EXPECT_EQ(normal_cdf(-10, step), 0.0);
  EXPECT_EQ(normal_cdf(-12, step), 0.0);
  EXPECT_NEAR(normal_cdf(0, step), 0.5, 1e-3);
  for (double x : {-4.0, -2.0, -1.0, -0.5, 0.3, 1.5, 3.0}) {
    SCOPED_TRACE(x);
    // A left sum: off by about half a step's density at most.
    EXPECT_NEAR(normal_cdf(x, step), 0.5 * erfc(-x / sqrt(2.0)), 5e-4);
  }
}

TEST(RandomTest, ZipfCutsOnlyLoopsThatNeverEnd) {
  // The loop without the cut, given at most `steps` steps; false when it
  // has not ended by then.
  auto uncut = [](double theta, long steps, double* out) {
    double total = 0;
    for (int r = 1; r <= 100; r++) total += 1 / pow(static_cast<double>(r), theta);
    const double target = uniform(0, 1) * total;
    double acc = 1.0, x = uniform(0, 1);
    for (long s = 0; target > acc; s++) {
      if (s == steps) return false;
      x = x + uniform(1, 2);
      acc = acc + 1 / pow(x, theta);
    }
    *out = 10 * ((x - 1) / 99);
    return true;
  };
  for (double theta : {0.5, 1.0, 1.1, 2.0}) {
    SCOPED_TRACE(theta);
    uint32_t state = 12345;
    int ended = 0, past_max = 0, draws = 300;
    for (int i = 0; i < draws; i++) {
      ms_srand(state);
      const double v = zipf(0, 10, theta);
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_GE(v, -10 / 99.0);
      ms_srand(state);
      double want;
      if (uncut(theta, 200000, &want)) {
        ended++;
        if (want > 10) past_max++;
        EXPECT_EQ(v, want);
      }
      state = state * 69069u + 1;
    }
    // At 1.1 about a fifth of the loops end normally only past x = 100;
    // at 2 some would never end.
    if (theta <= 1.1) {
      EXPECT_EQ(ended, draws);
    } else {
      EXPECT_LT(ended, draws);
    }
    if (theta == 1.1) {
      EXPECT_GT(past_max, draws / 10);
    }
  }
}

TEST(RandomDeathTest, NormalCdfRefusesAStepOfZeroOrLess) {
  EXPECT_FATAL(normal_cdf(0, 0), "normal_cdf - step 0 is not above 0");
  EXPECT_FATAL(normal_cdf(0, -0.5), "normal_cdf - step -0.5 is not above 0");
}

}  // namespace

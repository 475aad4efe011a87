#include "sort/hilbert_key.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "index/hilbert.h"

namespace {

using Words = std::vector<uint32_t>;
using Point = std::vector<int32_t>;

Words key_of(const Point& p) {
  Words w(p.size(), 0xDEADBEEF);
  EXPECT_EQ(hilbert_key(w.data(), p.data(), int32_t(p.size())), w.data());
  return w;
}

TEST(HilbertKeyTest, Examples) {
  struct Case {
    Point point;
    Words words;
  } cases[] = {
      {{1, 0}, {1, 0}},
      {{0, 1}, {3, 0}},
      {{3, 0, 511, 7, 100}, {0xA11797FF, 0x00001FFF, 0, 0, 0}},
      {{-1}, {0xFFFFFFFF}},  // n = 1: the coordinate's bit pattern
      {{-123456}, {uint32_t(-123456)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.point));
    EXPECT_EQ(key_of(c.point), c.words);
  }
}

// The words of hilbert_encode in reverse order, for every n; about half the
// coordinates are negative.
TEST(HilbertKeyTest, IsTheIndexCodeReversed) {
  std::mt19937 rng(17);
  for (int n = 1; n <= 31; ++n) {
    for (int t = 0; t < 40; ++t) {
      Point p(n);
      for (int32_t& v : p) v = int32_t(t % 2 ? rng() : rng() % 1000);
      Words code(n);
      hilbert_encode(code.data(), p.data(), n);
      Words want(code.rbegin(), code.rend());
      ASSERT_EQ(key_of(p), want) << "n=" << n;
    }
  }
}

TEST(HilbertKeyTest, NegativeCoordinateSetsTheTopGroup) {
  for (int n : {1, 2, 3, 5, 7, 31}) {
    Point p(n, 2);
    p[n / 2] = -5;
    Words w = key_of(p);
    // Bit positions 31n .. 32n - 1, which may straddle the top two words.
    const int pos = 31 * n;
    uint64_t top = w[pos / 32] >> (pos % 32);
    if (pos % 32 + n > 32) top |= uint64_t(w[pos / 32 + 1]) << (32 - pos % 32);
    EXPECT_NE(top & ((uint64_t(1) << n) - 1), 0u) << "n=" << n;
  }
}

}  // namespace

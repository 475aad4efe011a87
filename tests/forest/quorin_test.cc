/*
 * Tests the arithmetic behind a forest: deriving its parameters, drawing its hash functions,
 * turning hash values into Z keys and comparing those keys. Some tests run the full
 * initialisation, while the key tests set only the grid fields, so they can choose the bucket of
 * each hash value exactly. Expected results are computed independently, by replaying the random
 * draws, building keys from strings of bits or using the exact normal distribution. Key capacity
 * ties the fields together: u bits for each of m functions, packed 31 to a word, must agree with
 * keywords.
 */
#include "forest/quorin.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forest/random.h"
#include "storage/platform.h"
#include "tests/fatal.h"
#include "tests/forest/forest_test_util.h"

namespace {

// A forest with only the grid set: u bits per coordinate, m functions.
void set_grid(Quorin& q, int u, int m) {
  q.u = u;
  q.m = m;
  // Dividing by 31.0 keeps the fraction for ceil: u = 10 and m = 7 give 70 / 31 = 2.26, hence 3
  // words.
  q.keywords = static_cast<int>(std::ceil(u * m / 31.0));
  q.w = 4.0f;
  // Needs w to be set already. The 2^u buckets of width w cover U in all, centred on zero: u = 10
  // gives 4096, from -2048 up to 2048.
  q.U = std::ldexp(1.0f, u) * q.w;
}

// Hash values that fall in the middle of the buckets of `cells`.
std::vector<float> hashes_of(const Quorin& q, const std::vector<uint32_t>& cells) {
  // Inverts the bucket formula (U/2 + h) / w. On a grid with U = 4096, cell 5 becomes 5.5 * 4 -
  // 2048 = -2026, and (2048 - 2026) / 4 is 5.5 again. The added half keeps the value away from
  // bucket edges, where rounding could matter.
  std::vector<float> h;
  for (uint32_t c : cells) h.push_back((static_cast<float>(c) + 0.5f) * q.w - q.U / 2);
  return h;
}

// The Z key of `cells` built as a string of bits, level by level, cut into
// 31-bit words.
std::vector<uint32_t> z_of_bits(const std::vector<uint32_t>& cells, int u) {
  // The highest bit of every cell comes first, then the next level. Cells 5 (101) and 3 (011) with
  // u = 3 give 10, 01, 11, so 100111 before the zero padding.
  std::string bits;
  for (int level = u - 1; level >= 0; level--)
    for (uint32_t c : cells) bits += ((c >> level) & 1) ? '1' : '0';
  while (bits.size() % 31 != 0) bits += '0';
  // Each 31-character piece is parsed as a binary number, so the first bit lands on bit 30 and bit
  // 31 stays 0.
  std::vector<uint32_t> z;
  for (size_t at = 0; at < bits.size(); at += 31)
    z.push_back(static_cast<uint32_t>(std::stoul(bits.substr(at, 31), nullptr, 2)));
  return z;
}

std::string capture_getZ(Quorin& q, const std::vector<float>& h,
                         std::vector<uint32_t>& z, bool* failed) {
  // getZ receives bare pointers, so `z` must already have room for q.keywords words.
  testing::internal::CaptureStdout();
  *failed = q.getZ(h.data(), z.data());
  return testing::internal::GetCapturedStdout();
}

TEST(QuorinTest, ConstructedWithoutParameters) {
  Quorin q;
  // -1 marks a value not set yet; the reader's failure tests look for the same value.
  for (int32_t v : {q.t, q.d, q.n, q.B, q.ratio, q.f, q.keywords, q.l, q.m, q.u})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(q.U, -1.0f);
  EXPECT_EQ(q.w, -1.0f);
  EXPECT_EQ(q.quiet, 0);
  EXPECT_EQ(q.a, nullptr);
  EXPECT_EQ(q.forest, nullptr);
}

TEST(QuorinTest, InitDerivesAndPrintsTheParameters) {
  for (int quiet : {9, 10}) {
    SCOPED_TRACE(quiet);
    // Reseeding makes both passes start from the same generator state, so they differ only in
    // `quiet`.
    ms_srand(1);
    Quorin q;
    q.quiet = quiet;
    testing::internal::CaptureStdout();
    q.init(1000, 16, 100000, 1024, 0, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(q.l, 40);  // ceil(sqrt(1562.5))
    // log(1562.5) is 7.354; divided by about 0.495, the log(1 / p) for ratio 2, it gives 14.86,
    // rounded up to 15.
    EXPECT_EQ(q.m, 15);
    EXPECT_EQ(q.f, 14);  // ceil(4 + log2 1000)
    EXPECT_EQ(q.w, 4.0f);
    EXPECT_EQ(q.keywords, (q.u * q.m + 30) / 31);
    EXPECT_EQ(q.U, std::ldexp(4.0f, q.u));
    char want[200];
    snprintf(want, sizeof want,
             "Parameters:\n\tm = 15\n\tl = 40\n\tu = %d\n\tU = %.1f\n\n", q.u,
             q.U);
    // The limit lies between the two values: 9 still prints, 10 silences the parameters.
    EXPECT_EQ(out, quiet == 9 ? std::string(want) : "");
  }
}

TEST(QuorinTest, LCapsTheTreesOnlyBelowTheDerivedCount) {
  const struct {
    // L is an upper limit and not a request: zero, negative values and anything from 40 up leave
    // the derived 40 trees, while 39 and 1 lower the count.
    int L, want;
  } cases[] = {{0, 40}, {-3, 40}, {40, 40}, {41, 40}, {39, 39}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.L);
    Quorin q;
    init_forest(q, 1000, 16, 100000, 1024, c.L);
    EXPECT_EQ(q.l, c.want);
    // The uncapped count stays available whatever L was, and does not change with it.
    EXPECT_EQ(q.full_tree_count(q.ratio), 40.0f);
  }
}

TEST(QuorinTest, HashFunctionsAreDrawnInOrderAndRoundedAsWritten) {
  Quorin q;
  init_forest(q, 100, 3, 1000, 64);
  const int functions = q.l * q.m;
  // Replays the draws that initialisation made. The order matters: all coefficients come from the
  // generator before the first offset, so the two loops below cannot be swapped or merged.
  ms_srand(1);
  const float R = std::ldexp(1.0f, q.f) * q.w * q.w;
  // Passes a draw through float and six printed decimals, as a parameter file does. The value in
  // memory is then exactly the one a later read produces, and keys computed before and after
  // agree.
  auto as_written = [](double v) {
    char text[64];
    snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(v)));
    return strtof(text, nullptr);
  };
  for (int k = 0; k < functions * q.d; k++)
    EXPECT_EQ(q.a[k], as_written(gaussian(0, 1))) << k;
  for (int k = 0; k < functions; k++)
    EXPECT_EQ(q.b[k], as_written(uniform_by_digits(0, R))) << k;
  float* coefficients;
  float offset;
  q.get_hash_function(1, 2, &coefficients, &offset);
  // Function j of tree i has index i * m + j, here m + 2, and its coefficients start at d times
  // that. The returned pointer refers into q.a itself, so no copy is made.
  EXPECT_EQ(coefficients, &q.a[q.d * (2 + q.m)]);
  EXPECT_EQ(offset, q.b[2 + q.m]);
  const int32_t point[3] = {7, -100, 55};
  float s = 0;
  // Summed in float, in coordinate order and with the offset added last; another order or type
  // could round differently and break the exact comparison.
  for (int k = 0; k < 3; k++) s = static_cast<float>(point[k]) * coefficients[k] + s;
  EXPECT_EQ(q.get_hash_value(1, 2, point), s + offset);
  std::vector<float> h(q.m);
  q.get_hash_values(1, point, h.data());
  EXPECT_EQ(h[2], s + offset);
}

TEST(QuorinTest, EveryPointWithinTKeepsItsHashesOnTheGrid) {
  Quorin q;
  init_forest(q, 1000, 8, 5000, 256);
  EXPECT_LE(q.u, 30);
  // The corners that push each function furthest either way.
  std::vector<std::vector<int32_t>> points;
  for (int i = 0; i < q.l; i++) {
    for (int j = 0; j < q.m; j++) {
      float* a;
      float b;
      q.get_hash_function(i, j, &a, &b);
      std::vector<int32_t> up, down;
      // Matching the sign of each coefficient makes every term t * |a[k]|, the largest sum
      // possible within ±t; the opposite corner gives the smallest.
      for (int k = 0; k < q.d; k++) {
        up.push_back(a[k] >= 0 ? q.t : -q.t);
        down.push_back(a[k] >= 0 ? -q.t : q.t);
      }
      points.push_back(up);
      points.push_back(down);
    }
  }
  // All trees get all corners, including those chosen for another tree's functions. With l = 13
  // and m = 11 that is 286 points for each tree.
  for (int i = 0; i < q.l; i++)
    for (const auto& p : points) ASSERT_FALSE(z_key(q, i, p).empty());
}

TEST(QuorinTest, GetZInterleavesLevelByLevel) {
  std::mt19937 gen(3);
  const struct {
    // The sizes cover different word boundaries: 310 bits fill 10 words exactly and need no
    // padding, while 33 bits spill just 2 into a second word.
    int u, m, words;
  } grids[] = {{10, 7, 3}, {10, 31, 10}, {20, 3, 2}, {3, 11, 2}};
  for (const auto& g : grids) {
    SCOPED_TRACE("u " + std::to_string(g.u) + " m " + std::to_string(g.m));
    Quorin q;
    set_grid(q, g.u, g.m);
    ASSERT_EQ(q.keywords, g.words);
    for (int round = 0; round < 20; round++) {
      std::vector<uint32_t> cells;
      for (int j = 0; j < g.m; j++)
        cells.push_back(round == 0 ? (1u << g.u) - 1 : gen() % (1u << g.u));
      // One word more than the key, which must stay untouched.
      std::vector<uint32_t> z(g.words + 1, 0xDEADBEEF);
      bool failed;
      EXPECT_EQ(capture_getZ(q, hashes_of(q, cells), z, &failed), "");
      EXPECT_FALSE(failed);
      EXPECT_EQ(z.back(), 0xDEADBEEF);
      // The guard word is removed before comparing, as the expected key has only g.words words.
      z.pop_back();
      EXPECT_EQ(z, z_of_bits(cells, g.u));
    }
  }
  // All ones over 70 bits: two full words, then 8 bits from bit 30 down.
  Quorin q;
  set_grid(q, 10, 7);
  std::vector<uint32_t> z(3);
  bool failed;
  capture_getZ(q, hashes_of(q, std::vector<uint32_t>(7, 1023)), z, &failed);
  EXPECT_EQ(z, (std::vector<uint32_t>{0x7FFFFFFF, 0x7FFFFFFF, 0x7F800000}));
}

TEST(QuorinTest, GetZRejectsPointsOffTheGrid) {
  Quorin q;
  // Two functions of 10 bits make a 20-bit key, which fits one word.
  set_grid(q, 10, 2);
  // The hash value whose quotient (U/2 + h)/w is `x`.
  auto at = [&](float x) { return x * q.w - q.U / 2; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float h;
    bool rejected;
    uint32_t cell;  // of an accepted value
  } cases[] = {
      {at(0.0f), false, 0},     {at(-0.5f), false, 0},
      {at(-0.999f), false, 0},  {at(-1.0f), true, 0},
      {at(-7.0f), true, 0},     {at(1023.9f), false, 1023},
      {at(1024.0f), true, 0},   {at(5000.0f), true, 0},
      {nan, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    std::vector<uint32_t> z(q.keywords);
    bool failed;
    // The second value is fixed in the middle of bucket 1, so only the first decides the outcome.
    // Quotients between -1 and 0 land in cell 0, as dropping the fraction rounds toward zero, so
    // rejection starts at -1 and again at 1024.
    const std::string out = capture_getZ(q, {c.h, at(1.5f)}, z, &failed);
    EXPECT_EQ(failed, c.rejected);
    EXPECT_EQ(out, c.rejected ? "Illegal coordinate in the hash space found.\n" : "");
    if (!c.rejected) {
      EXPECT_EQ(z, z_of_bits({c.cell, 1}, 10));
    }
  }
}

TEST(QuorinTest, GetZReportsAnInconsistentKeyLength) {
  Quorin q;
  set_grid(q, 10, 7);
  // The 70 bits fill 3 words, so 4 contradicts the grid.
  q.keywords = 4;
  std::vector<uint32_t> z(4, 0);
  bool failed;
  EXPECT_EQ(capture_getZ(q, hashes_of(q, std::vector<uint32_t>(7, 5)), z, &failed),
            "Error in Quorin::getZ().\n");
  // The mismatch is only printed; the returned flag still says success, so a caller sees it in the
  // output alone.
  EXPECT_FALSE(failed);
}

TEST(QuorinTest, LlcpLevelCountsTheWholeLevelsShared) {
  Quorin q;
  set_grid(q, 10, 7);
  auto key = [&](const std::vector<uint32_t>& cells) {
    std::vector<uint32_t> z(q.keywords);
    bool failed;
    capture_getZ(q, hashes_of(q, cells), z, &failed);
    return z;
  };
  const std::vector<uint32_t> base = {0, 1023, 512, 77, 300, 1, 999};
  const std::vector<uint32_t> z = key(base);
  // The result is u minus the number of levels shared, so equal keys give 0 and a smaller value
  // means a longer common prefix.
  EXPECT_EQ(q.llcp_level(z.data(), z.data()), 0);
  for (int level = 0; level < 10; level++) {
    // The first and last cell mark the two ends of a level's 7 bits. Level 5 occupies key bits 28
    // to 34, so its ends fall in different words, and both must give the same answer.
    for (int j : {0, 6}) {
      SCOPED_TRACE("bit " + std::to_string(level) + " of " + std::to_string(j));
      std::vector<uint32_t> other = base;
      other[j] ^= 1u << level;
      const std::vector<uint32_t> y = key(other);
      // The keys share the 9 - level levels above the flipped bit.
      EXPECT_EQ(q.llcp_level(z.data(), y.data()), level + 1);
      EXPECT_EQ(q.llcp_level(y.data(), z.data()), level + 1);
    }
  }
  // Bit 31 is no part of a key.
  std::vector<uint32_t> high = z;
  high[0] |= 0x80000000u;
  EXPECT_EQ(q.llcp_level(z.data(), high.data()), 0);
}

TEST(QuorinTest, ProbabilityFunctions) {
  Quorin q;
  EXPECT_EQ(q.get_rho(1, 4.0f), 1.0);
  EXPECT_EQ(q.entry_size(3), 20);
  // p(r) with the exact distribution function; the sum in the forest's
  // differs by far less than moves m.
  auto p = [](double r) {
    const double w = 4;
    return 1 - 2 * 0.5 * erfc(w / r / sqrt(2.0)) -
           2 * r / (sqrt(2 * M_PI) * w) * (1 - exp(-w * w / (2 * r * r)));
  };
  // A tolerance is needed because the forest adds up the density in steps, while p uses erfc.
  EXPECT_NEAR(q.get_rho(2, 4.0f), log(1 / p(1)) / log(1 / p(2)), 1e-3);
  const struct {
    int ratio, n, B, d;
  } cases[] = {{1, 100000, 1024, 16}, {2, 100000, 1024, 16},
               {3, 5000, 64, 50},     {2, 1000, 64, 3}};
  for (const auto& c : cases) {
    // Rounding up to an integer absorbs the small numerical difference, so m itself can be
    // compared exactly.
    const double m = log(static_cast<double>(c.n) * c.d / c.B) / log(1 / p(c.ratio));
    EXPECT_EQ(q.get_m(c.ratio, 4.0f, c.n, c.B, c.d), static_cast<int>(std::ceil(m)))
        << c.ratio << " " << c.n;
  }
}

using QuorinDeathTest = FreshProcessDeathTest;

TEST_F(QuorinDeathTest, InitEndsTheProgramOnSizesItCannotUse) {
  // Same order as the arguments of init. In the case with m = -3, n * d / B is 10 / 64, and
  // log(0.156) / 0.495 = -3.75 rounds up to -3.
  const struct {
    int t, d, n, B, L, ratio;
    const char* message;
  } cases[] = {
      {0, 16, 1000, 64, 0, 2, "Quorin::init - t = 0 is below 1"},
      {10, 0, 1000, 64, 0, 2, "Quorin::init - d = 0 is below 1"},
      {10, 16, -5, 64, 0, 2, "Quorin::init - n = -5 is below 1"},
      {10, 16, 1000, 0, 0, 2, "Quorin::init - B = 0 is below 1"},
      {10, 16, 1000, 600000000, 0, 2, "Quorin::init - B = 600000000 is above 536870911"},
      {10, 16, 1000, 64, 0, 0, "Quorin::init - ratio = 0 is below 1"},
      // n * d / B below 1 gives no hash function.
      {10, 1, 10, 64, 0, 2, "Quorin::init - m = -3 is below 1"},
      {10, 2000000000, 2000000000, 1, 0, 1,
       "Quorin::init - l = [0-9]+ is out of range"},
      {10, 1 << 29, 2, 1, 0, 60,
       "Quorin::init - [0-9]+ hash coefficients do not fit in memory"},
      {2000000000, 4, 1000, 64, 0, 2, "u too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Quorin q;
    q.quiet = 10;
    // A size that cannot be used ends the process instead of returning a flag, so each case needs
    // its own fatal check.
    EXPECT_FATAL(q.init(c.t, c.d, c.n, c.B, c.L, c.ratio), c.message);
  }
}

}  // namespace

/*
 * Exercises the synthetic data from two sides: as text, by running the gen_data binary, and as
 * integers, by calling DataGenerator directly. Output text is split into lines of tokens, so one
 * object is one inner vector and can be compared either as exact text or as parsed numbers. The
 * colour and fft tests then check hard limits on each value and statistical properties of the
 * whole set, which rest on fixed variants and so give repeatable results.
 */
#include "tools/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "tests/process.h"

namespace {

// Lines of text, each split into its blank-separated tokens.
std::vector<std::vector<std::string>> tokens_by_line(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    std::string w;
    while (words >> w) tokens.push_back(w);
    lines.push_back(tokens);
  }
  return lines;
}

// A failed run is reported with its arguments but does not stop the test, so the caller goes on
// with whatever output was collected.
std::string gen_data(const std::string& args) {
  ProcessRun run = run_command(std::string(GEN_DATA_BIN) + " " + args);
  EXPECT_EQ(run.exit_code, 0) << args;
  return run.out;
}

// Fifth-order Minkowski distance; the exponent 0.2 is the fifth root. The length comes from `a`,
// so `b` must be at least as long.
float l5(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); i++) {
    sum += std::pow(std::fabs(a[i] - b[i]), 5.0);
  }
  return static_cast<float>(std::pow(sum, 0.2));
}

}  // namespace

TEST(GeneratorTest, SameArgumentsSameOutputAndFirstShiftsTheWindow) {
  for (const char* kind : {"colour", "fft"}) {
    SCOPED_TRACE(kind);
    std::string base = std::string(kind) + " 150 16 7";
    std::string a = gen_data(base);
    EXPECT_EQ(a, gen_data(base));
    EXPECT_NE(a, gen_data(std::string(kind) + " 150 16 8"));
    auto lines = tokens_by_line(a);
    ASSERT_EQ(lines.size(), 150u);
    // Objects 100..149 alone are the last 50 lines of the longer run.
    auto tail = tokens_by_line(gen_data(std::string(kind) + " 50 16 7 100"));
    ASSERT_EQ(tail.size(), 50u);
    // Tokens are compared as strings, so a change in number formatting fails here as well as a
    // change in value.
    for (size_t i = 0; i < tail.size(); i++) EXPECT_EQ(tail[i], lines[100 + i]);
  }
  // A count of 0 is valid input: the run exits with 0 and writes nothing, not even a newline.
  EXPECT_EQ(gen_data("colour 0 16 1"), "");
}

TEST(GeneratorTest, ColourHistogramsSumToOneAndAreSparseAndClustered) {
  for (int32_t dim : {16, 5, 64}) {
    SCOPED_TRACE(dim);
    const int n = 3000;
    DataGenerator gen(DataKind::kColour, dim, 42);
    std::vector<int32_t> units(dim);
    std::string text;
    for (int i = 0; i < n; i++) {
      gen.generate(i, units.data());
      int64_t sum = 0;
      for (int32_t u : units) {
        ASSERT_GE(u, 0);
        sum += u;
      }
      // The integer units must add up exactly. The tolerance further down is needed just for the
      // parsed text, where each decimal is rounded to a float.
      ASSERT_EQ(sum, kColourUnits);
      gen.append_text(units.data(), &text);
    }
    // The text as the data reader sees it: floats summing to 1.
    auto lines = tokens_by_line(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(n));
    std::vector<std::vector<float>> objects;
    int zeros = 0;
    std::set<std::vector<std::string>> distinct;
    for (const auto& line : lines) {
      ASSERT_EQ(line.size(), static_cast<size_t>(dim));
      std::vector<float> v;
      float sum = 0.0f;
      for (const std::string& t : line) {
        char* end;
        float x = std::strtof(t.c_str(), &end);
        ASSERT_EQ(*end, '\0') << t;
        ASSERT_GE(x, 0.0f);
        zeros += x == 0.0f;
        sum += x;
        v.push_back(x);
      }
      EXPECT_NEAR(sum, 1.0f, dim * FLT_EPSILON);
      objects.push_back(v);
      distinct.insert(line);
    }
    if (dim == 16) {
      // At least a third of all values must be 0: more than 16000 of the 48000.
      EXPECT_GT(zeros, n * dim / 3);             // sparse-ish
      EXPECT_LT(distinct.size(), lines.size());  // exact duplicates occur
      // Clustered: a typical nearest neighbour is far closer than a typical
      // other object, as on real histograms.
      std::vector<float> nearest, any;
      // Objects 0 to 99 act as queries and 100 to 2999 as candidates, so no object is ever
      // measured against itself, which would give a nearest distance of 0.
      for (int q = 0; q < 100; q++) {
        float best = 1e30f;
        for (int i = 100; i < n; i++) {
          float d = l5(objects[q], objects[i]);
          best = std::min(best, d);
          // Every 50th candidate is sampled, 58 per query, which gives 5800 distances for the
          // typical case.
          if (i % 50 == 0) any.push_back(d);
        }
        nearest.push_back(best);
      }
      // Puts the median at index 50 without sorting the rest; medians keep the exact duplicates
      // and outliers from deciding the result.
      std::nth_element(nearest.begin(), nearest.begin() + 50, nearest.end());
      std::nth_element(any.begin(), any.begin() + any.size() / 2, any.end());
      EXPECT_LT(nearest[50] * 10, any[any.size() / 2]);
    }
  }
}

TEST(GeneratorTest, FftValuesAreIntegersWithChebyshevDistancesBelow10000) {
  auto lines = tokens_by_line(gen_data("fft 2000 55 3"));
  ASSERT_EQ(lines.size(), 2000u);
  std::vector<std::vector<int>> objects;
  std::set<std::vector<std::string>> distinct;
  int spread = 0;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 55u);
    std::vector<int> v;
    for (const std::string& t : line) {
      // Digits alone are accepted, so a sign, a decimal point or an exponent fails before atoi
      // could quietly stop at it.
      ASSERT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;
      v.push_back(std::atoi(t.c_str()));
      ASSERT_LE(v.back(), kFftMax);
      spread = std::max(spread, v.back());
    }
    objects.push_back(v);
    distinct.insert(line);
  }
  EXPECT_GT(spread, 5000);  // the range is used, not a narrow band
  // Some repeats are expected, because a small share of objects are unmodified cluster prototypes.
  EXPECT_GT(distinct.size(), 1900u);
  int widest = 0;
  // The strides of 7 and 13 sample the pairs, some 22000 instead of about two million, to keep the
  // test quick.
  for (size_t a = 0; a < objects.size(); a += 7) {
    for (size_t b = a + 1; b < objects.size(); b += 13) {
      int d = 0;
      for (size_t j = 0; j < 55; j++) {
        d = std::max(d, std::abs(objects[a][j] - objects[b][j]));
      }
      widest = std::max(widest, d);
    }
  }
  EXPECT_LT(widest, 10000);
  EXPECT_GT(widest, 3000);
}

TEST(GeneratorTest, BadCommandLinesPrintUsageAndFail) {
  // Each entry breaks one rule: argument count, unknown kind, negative count, zero dimension, or
  // text that is not a plain integer. The last two give a negative FIRST and one argument too
  // many.
  const char* cases[] = {"", "colour 10 16", "sepia 10 16 1", "colour -1 16 1",
                         "colour 10 0 1", "colour 10 16 x", "fft 1e3 55 1",
                         "colour 10 16 1 -5", "colour 10 16 1 0 extra"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    ProcessRun run = run_command(std::string(GEN_DATA_BIN) + " " + args);
    EXPECT_EQ(run.exit_code, 1);
    // rfind with position 0 can match at the very start only, so this tests for a prefix.
    EXPECT_EQ(run.out.rfind("usage: gen_data", 0), 0u);
  }
}

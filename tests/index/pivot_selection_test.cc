#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "index/metric_index.h"
#include "tests/index/index_test_util.h"
#include "tests/index/pivot_test_util.h"

namespace {

using Rows = std::vector<std::vector<float>>;

// The greedy choice computed from scratch: every iteration scores each free
// candidate by summing, pair by pair, the best lower bound of the whole
// pivot set with that candidate added, with distances taken afresh.

Choice reference_selection(const Object* o, int32_t n, const Object* cand,
                           int32_t nc, int32_t wanted) {
  Choice r;
  std::vector<char> free(nc, 1);
  double best = 0;
  for (int32_t it = 0; it < wanted; ++it) {
    int32_t pos = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (!free[j]) continue;
      std::vector<int32_t> set = r.pivots;
      set.push_back(j);
      double score = score_from_scratch(o, n, cand, set);
      if (score > best) {
        best = score;
        pos = j;
      }
    }
    char line[64];
    snprintf(line, sizeof line, "%d %f\n", pos, best);
    r.trace += line;
    if (pos < 0) break;
    free[pos] = 0;
    r.pivots.push_back(pos);
  }
  return r;
}

void select(MetricIndex& index, const Rows& rows, int32_t num_cand,
            int32_t num_piv, std::string& trace) {
  auto objects = make_objects(rows);
  index.num_cand = num_cand;
  index.num_piv = num_piv;
  testing::internal::CaptureStdout();
  index.select_pivots(objects.get(), objects.get(), int32_t(rows.size()),
                      int32_t(rows.size()));
  trace = testing::internal::GetCapturedStdout();
}

TEST(PivotSelectionTest, MatchesScoresComputedFromScratch) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> coord(0, 40);
  Rows rows;
  for (int i = 0; i < 40; ++i) {
    // Clusters, with repeated objects.
    int c = i % 4;
    rows.push_back({float(c * 50 + coord(gen) % 9), float(coord(gen)),
                    float(c * 20 + coord(gen) % 5)});
    if (i % 7 == 0) rows.push_back(rows.back());
  }
  auto objects = make_objects(rows);
  const int32_t n = int32_t(rows.size());
  for (int32_t wanted : {1, 3, 8}) {
    SCOPED_TRACE(wanted);
    MetricIndex index;
    std::string trace;
    select(index, rows, 8, wanted, trace);
    Choice want =
        reference_selection(objects.get(), n, index.candidates.get(), 8, wanted);
    EXPECT_EQ(trace, want.trace);
    ASSERT_EQ(index.num_piv, int32_t(want.pivots.size()));
    for (int32_t i = 0; i < index.num_piv; ++i)
      EXPECT_EQ(index.pivots[i].id, index.candidates[want.pivots[i]].id);
  }
}

TEST(PivotSelectionTest, TiesGoToTheLowerCandidateAndTheSearchStopsEarly) {
  // On a line every end point is an exact pivot: candidates 0 (10), 1 (0)
  // and 2 (10 again, the duplicate) all score alike, and no second pivot
  // can raise the score.
  const Rows rows = {{0}, {10}, {10}, {5}, {2}, {7}};
  MetricIndex index;
  index.distance_function = DistanceFunction::kChebyshev;
  std::string trace;
  select(index, rows, 3, 3, trace);
  ASSERT_EQ(index.candidates[0].id, 1);
  ASSERT_EQ(index.candidates[1].id, 0);
  ASSERT_EQ(index.candidates[2].id, 2);
  // Pairs of distinct values: 30 ordered pairs minus the 2 of the duplicate.
  char want[64];
  snprintf(want, sizeof want, "0 %f\n-1 %f\n", 28.0 / 36, 28.0 / 36);
  EXPECT_EQ(trace, want);
  EXPECT_EQ(index.num_piv, 1);
  EXPECT_EQ(index.pivots[0].id, 1);
}

TEST(PivotSelectionTest, EqualObjectsKeepNoPivot) {
  MetricIndex index;
  std::string trace;
  select(index, Rows(5, {1, 2, 3}), 4, 5, trace);
  EXPECT_EQ(index.candidates[0].id, 0);
  EXPECT_EQ(index.candidates[1].id, 0);
  EXPECT_EQ(trace, "-1 0.000000\n");
  EXPECT_EQ(index.num_piv, 0);
}

TEST(PivotSelectionTest, MorePivotsThanCandidates) {
  MetricIndex index;
  std::string trace;
  select(index, {{0, 0}, {9, 1}, {3, 7}, {5, 5}, {8, 8}, {1, 6}}, 2, 5, trace);
  ASSERT_LE(index.num_piv, 2);
  // One line per chosen pivot, then the -1 line.
  const size_t lines = std::count(trace.begin(), trace.end(), '\n');
  EXPECT_EQ(lines, size_t(index.num_piv) + 1);
  const size_t last = trace.rfind('\n', trace.size() - 2);
  EXPECT_EQ(trace.substr(last == std::string::npos ? 0 : last + 1, 3), "-1 ");
}

TEST(CandidateSelectionTest, RulesAndMatrix) {
  struct Case {
    const char* name;
    bool farthest_first;
    Rows rows;
    int32_t num_cand;
    std::vector<int32_t> want;  // sample index of each candidate
  };
  const Case cases[] = {
      // Farthest from o0 (first of equals), farthest from it, then the
      // object whose distances are closest to that edge length.
      {"spread", false, {{0}, {10}, {10}, {4}, {6}}, 4, {1, 0, 2, 3}},
      // Every free object's sum reaches 10000: the previous one repeats.
      {"repeat", false, {{0}, {1}, {30000}}, 3, {2, 0, 0}},
      // All equal: candidate 0 is o0 and repeats (E = 0); then every sum is
      // 0 and the first free object is taken.
      {"equal", false, {{3}, {3}, {3}}, 3, {0, 0, 1}},
      // Farthest first: the largest smallest distance to the chosen (5,
      // then the first of two at 2).
      {"farthest spread", true, {{0}, {10}, {3}, {7}, {5}}, 4, {1, 0, 4, 2}},
      // Distances of 10000 or more all count as 10000: the first wins.
      {"farthest far", true, {{0}, {20000}, {40000}, {60000}}, 3, {3, 0, 1}},
      // All equal: no object is above 0 from the chosen, o0 repeats.
      {"farthest equal", true, {{3}, {3}, {3}}, 3, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto objects = make_objects(c.rows);
    const int32_t nd = int32_t(c.rows.size());
    MetricIndex index;
    index.distance_function = DistanceFunction::kChebyshev;
    index.num_cand = c.num_cand;
    std::unique_ptr<double[]> C =
        c.farthest_first
            ? index.select_candidates_farthest_first(objects.get(), nd)
            : index.select_candidates(objects.get(), nd);
    for (int32_t k = 0; k < c.num_cand; ++k)
      EXPECT_EQ(index.candidates[k].id, c.want[k]) << "candidate " << k;
    // Every cell holds its object's distance to its candidate.
    for (int32_t s = 0; s < nd; ++s)
      for (int32_t k = 0; k < c.num_cand; ++k)
        EXPECT_EQ(C[size_t(s) * c.num_cand + k],
                  objects[s].distance(index.candidates[k],
                                      DistanceFunction::kChebyshev))
            << s << " " << k;
  }
}

}  // namespace

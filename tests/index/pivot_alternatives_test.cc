/*
 * Checks the swap and backward pivot selections of MetricIndex against plain reference versions
 * that recompute scores or losses without shortcuts. A selection runs under stdout capture and
 * fills the index's candidates and pivots; the reference then works on those same candidates, so
 * it has to run second. Both the printed trace and the chosen pivots must agree, which checks the
 * intermediate decisions as well as the result. Further tests use small inputs with results worked
 * out by hand, losses of large size, and pivot counts that must be refused.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "index/metric_index.h"
#include "tests/index/index_test_util.h"
#include "tests/index/pivot_test_util.h"

namespace {

using Rows = std::vector<std::vector<float>>;

// Clustered 2-D rows with repeats, from the start value `start`.
Rows clustered_rows(uint32_t start, int n) {
  // The same start value gives the same rows within a run, so a failing case can be repeated from
  // its SCOPED_TRACE text.
  std::mt19937 gen(start);
  std::uniform_int_distribution<int> coord(0, 60);
  Rows rows;
  while (int(rows.size()) < n) {
    int c = int(rows.size()) % 5;
    // Cluster 2, for example, has its corner at (74, 36), since 2 * 53 % 70 = 36; its points reach
    // x 84 and y 48.
    rows.push_back({float(c * 37 % 90 + coord(gen) % 11),
                    float((c * 53) % 70 + coord(gen) % 13)});
    // After every ninth row comes a copy of it, giving pairs at distance 0. The second test keeps
    // the total at n: with n = 36 the 36th row gets no copy.
    if (rows.size() % 9 == 0 && int(rows.size()) < n)
      rows.push_back(rows.back());
  }
  return rows;
}

// Formats one trace line. With %f the scores are compared to six decimals, so a choice of -1 with
// score 0 reads "-1 0.000000".
std::string line(const char* format, int32_t i, double v) {
  char buf[96];
  snprintf(buf, sizeof buf, format, i, v);
  return buf;
}

// select_pivots_swap written out plainly: every score from scratch.
Choice reference_swap(const Object* o, int32_t n, const Object* cand,
                      int32_t nc, double threshold) {
  Choice r;
  std::vector<char> free(nc, 1);
  // `last` is the score of the set kept so far; `best` is the score a search has reached and must
  // be beaten by the next candidate.
  double best = 0, last = 0;
  auto add_search = [&](const std::vector<int32_t>& base) {
    int32_t choose = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (!free[j]) continue;
      std::vector<int32_t> set = base;
      set.push_back(j);
      const double s = score_from_scratch(o, n, cand, set);
      // Strictly greater, so the lower index wins a tie, and -1 comes back when no free candidate
      // improves on `best`.
      if (s > best) {
        best = s;
        choose = j;
      }
    }
    r.trace += line("%d %f\n", choose, best);
    return choose;
  };
  for (;;) {
    const int32_t choose = add_search(r.pivots);
    // The search has already traced its line, so an addition rejected for too small a gain still
    // shows in the trace. With threshold 0 only -1 ends the loop.
    if (choose == -1 || threshold > best - last) break;
    last = best;
    free[choose] = 0;
    r.pivots.push_back(choose);
  }
  for (;;) {
    // Only a member contributing less than 1.0 can become the victim. An empty set yields none and
    // ends the loop without a trace line.
    double smallest = 1.0;
    int32_t victim = -1;
    for (size_t w = 0; w < r.pivots.size(); ++w) {
      std::vector<int32_t> rest = r.pivots;
      rest.erase(rest.begin() + w);
      const double contribution = last - score_from_scratch(o, n, cand, rest);
      r.trace += line("contribution %d %f\n", int32_t(w), contribution);
      if (smallest > contribution) {
        smallest = contribution;
        victim = int32_t(w);
      }
    }
    if (victim == -1) break;
    r.trace += line("victim %d %f\n", victim, smallest);
    std::vector<int32_t> rest = r.pivots;
    rest.erase(rest.begin() + victim);
    // The forward loop may have stopped with `best` at the score of a rejected addition. A
    // replacement has to beat the score of the set actually held.
    best = last;
    // The victim is still marked as taken here, so the search cannot choose it again; it is freed
    // only once the replacement is accepted.
    const int32_t choose = add_search(rest);
    if (choose == -1 || threshold > best - last) break;
    last = best;
    free[choose] = 0;
    free[r.pivots[victim]] = 1;
    // The newcomer goes to the end: replacing position 1 of {a, b, c} by d gives {a, c, d}. Pivot
    // order is part of the comparison.
    rest.push_back(choose);
    r.pivots = rest;
  }
  return r;
}

// select_pivots_backward written out plainly: a bound matrix per candidate
// and the running bound, losses summed pair by pair.
Choice reference_backward(const Object* o, int32_t n, const Object* cand,
                          int32_t nc, int32_t keep) {
  Choice r;
  std::ostringstream out;
  // Ordered pairs, each object with itself included. Pairs at distance 0 add nothing to the score
  // but still count in its divisor.
  const size_t pairs = size_t(n) * n;
  std::vector<double> D(pairs), L(pairs, 0.0);
  std::vector<std::vector<double>> G(nc, std::vector<double>(pairs));
  for (int32_t e = 0; e < n; ++e)
    for (int32_t s = 0; s < n; ++s) {
      const size_t p = size_t(e) * n + s;
      D[p] = o[e].distance(o[s], DistanceFunction::kL5Pow);
      for (int32_t k = 0; k < nc; ++k) {
        G[k][p] = std::fabs(o[e].distance(cand[k], DistanceFunction::kL5Pow) -
                            o[s].distance(cand[k], DistanceFunction::kL5Pow));
        L[p] = std::max(L[p], G[k][p]);
      }
    }
  auto score = [&] {
    double sum = 0;
    for (size_t p = 0; p < pairs; ++p)
      if (D[p] != 0) sum += L[p] / D[p];
    return sum / double(pairs);
  };
  out << "score: " << score() << std::endl;
  std::vector<char> alive(nc, 1);
  // The best bound the living candidates other than j give for pair p; 0 if there is none. Passing
  // -1 excludes nobody.
  auto largest_other = [&](size_t p, int32_t j) {
    double m = 0;
    for (int32_t k = 0; k < nc; ++k)
      if (alive[k] && k != j) m = std::max(m, G[k][p]);
    return m;
  };
  for (int32_t round = 0; round < nc - keep; ++round) {
    // Losses are sums not divided by the number of pairs, so they can be far above 1; starting at
    // infinity lets any finite loss be chosen.
    double smallest = std::numeric_limits<double>::infinity();
    int32_t choose = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (!alive[j]) continue;
      double loss = 0;
      // Only pairs whose bound j itself attains can lose by its removal. Exact comparison works
      // because L holds copies of G values.
      for (size_t p = 0; p < pairs; ++p)
        if (L[p] == G[j][p] && D[p] != 0)
          loss += (L[p] - largest_other(p, j)) / D[p];
      if (smallest > loss) {
        smallest = loss;
        choose = j;
      }
    }
    alive[choose] = 0;
    out << choose << " " << smallest << std::endl;
    // The removed candidate is no longer alive, so the bounds it attained fall to the best of
    // those remaining.
    for (size_t p = 0; p < pairs; ++p)
      if (L[p] == G[choose][p]) L[p] = largest_other(p, -1);
  }
  out << score() << std::endl;
  // The survivors are listed by ascending candidate index, not by the order of removal.
  for (int32_t j = 0; j < nc; ++j)
    if (alive[j]) r.pivots.push_back(j);
  r.trace = out.str();
  return r;
}

// What `select` prints.
template <typename Select>
std::string trace_of(Select select) {
  testing::internal::CaptureStdout();
  select();
  return testing::internal::GetCapturedStdout();
}

// Compares the order too, and requires each pivot to share its candidate's coordinate array rather
// than hold an equal copy.
void expect_pivots(const MetricIndex& index, const std::vector<int32_t>& want) {
  ASSERT_EQ(index.num_piv, int32_t(want.size()));
  for (int32_t i = 0; i < index.num_piv; ++i) {
    EXPECT_EQ(index.pivots[i].id, index.candidates[want[i]].id)
        << "pivot " << i;
    EXPECT_EQ(index.pivots[i].data.get(), index.candidates[want[i]].data.get());
  }
}

// The score only grows with the set, and the forward iterations stop when
// no addition gains the threshold, so no replacement of a member can gain
// it either: the swap iterations search, trace and keep the set.
TEST(SwapSelectionTest, MatchesScoresComputedFromScratch) {
  for (uint32_t start : {1u, 2u, 3u, 4u, 5u}) {
    for (double threshold : {0.0, 0.002, 0.05}) {
      SCOPED_TRACE("start " + std::to_string(start) + " threshold " +
                   std::to_string(threshold));
      const Rows rows = clustered_rows(start, 36);
      auto objects = make_objects(rows);
      const int32_t n = int32_t(rows.size());
      MetricIndex index;
      index.num_cand = 7;
      index.num_piv = 2;  // not a limit
      const std::string trace = trace_of([&] {
        index.select_pivots_swap(objects.get(), objects.get(), n, n, threshold);
      });
      const Choice want = reference_swap(objects.get(), n,
                                         index.candidates.get(), 7, threshold);
      EXPECT_EQ(trace, want.trace);
      expect_pivots(index, want.pivots);
      if (threshold == 0.0) {
        EXPECT_GT(index.num_piv, 2);
      }
    }
  }
}

// All distances are 0, so no candidate scores above 0: one failed search is traced, and the swap
// phase has no member to examine.
TEST(SwapSelectionTest, EqualObjectsKeepNoPivotAndMakeNoSwap) {
  MetricIndex index;
  index.num_cand = 3;
  index.num_piv = 2;
  auto objects = make_objects(Rows(4, {1, 2}));
  EXPECT_EQ(trace_of([&] {
              index.select_pivots_swap(objects.get(), objects.get(), 4, 4, 0.0);
            }),
            "-1 0.000000\n");
  EXPECT_EQ(index.num_piv, 0);
}

TEST(BackwardSelectionTest, MatchesLossesComputedFromScratch) {
  for (uint32_t start : {1u, 2u, 3u}) {
    for (int32_t keep : {1, 3, 6}) {
      SCOPED_TRACE("start " + std::to_string(start) + " keep " +
                   std::to_string(keep));
      const Rows rows = clustered_rows(start, 30);
      auto objects = make_objects(rows);
      const int32_t n = int32_t(rows.size());
      MetricIndex index;
      index.num_cand = 6;
      index.num_piv = keep;
      const std::string trace = trace_of([&] {
        index.select_pivots_backward(objects.get(), objects.get(), n, n);
      });
      const Choice want =
          reference_backward(objects.get(), n, index.candidates.get(), 6, keep);
      EXPECT_EQ(trace, want.trace);
      expect_pivots(index, want.pivots);
      // One line for the starting score, one per removal and one for the final score; keeping all
      // 6 leaves just 2.
      EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2 + 6 - keep);
    }
  }
}

TEST(BackwardSelectionTest, SharedBoundsCostNothingAndTiesGoLow) {
  // On a line both end points bound every pair exactly: each loses nothing
  // where the other is alive, so the lower index goes first.
  const Rows rows = {{0}, {10}, {4}, {6}, {2}};
  auto objects = make_objects(rows);
  MetricIndex index;
  index.distance_function = DistanceFunction::kChebyshev;
  index.num_cand = 2;
  index.num_piv = 1;
  const std::string trace = trace_of([&] {
    index.select_pivots_backward(objects.get(), objects.get(), 5, 5);
  });
  // 20 pairs of distinct objects out of 25, each bounded exactly.
  EXPECT_EQ(trace, "score: 0.8\n0 0\n0.8\n");
  ASSERT_EQ(index.num_piv, 1);
  EXPECT_EQ(index.pivots[0].id, index.candidates[1].id);
}

// A search for the smallest loss that began at a finite cap such as 10000 would find no candidate
// to remove here.
TEST(BackwardSelectionTest, RemovesACandidateWhenEveryLossIsLarge) {
  // Enough pairs that every loss passes 10000.
  const Rows rows = clustered_rows(11, 560);
  auto objects = make_objects(rows);
  const int32_t n = int32_t(rows.size());
  MetricIndex index;
  index.num_cand = 3;
  index.num_piv = 2;
  const std::vector<std::string> lines = lines_of(trace_of([&] {
    index.select_pivots_backward(objects.get(), objects.get(), n, n);
  }));
  ASSERT_EQ(lines.size(), 3u);
  std::istringstream removal(lines[1]);
  int32_t removed = -1;
  double loss = 0;
  removal >> removed >> loss;
  EXPECT_GT(loss, 10000.0);
  ASSERT_GE(removed, 0);
  std::vector<int32_t> want;
  for (int32_t j = 0; j < 3; ++j)
    if (j != removed) want.push_back(j);
  expect_pivots(index, want);
}

// The counts tried lie just outside the range 1 to 4; the test above covers keeping a single
// candidate and keeping all of them.
TEST(BackwardSelectionDeathTest, RefusesCountsOutsideTheCandidates) {
  auto objects = make_objects(clustered_rows(1, 10));
  for (int32_t keep : {0, 5}) {
    SCOPED_TRACE(keep);
    MetricIndex index;
    index.num_cand = 4;
    index.num_piv = keep;
    EXPECT_FATAL(
        index.select_pivots_backward(objects.get(), objects.get(), 10, 10),
        "select_pivots_backward - " + std::to_string(keep) +
            " pivots to keep of 4 candidates");
  }
}

}  // namespace

// From-scratch oracles of the pivot-selection tests.
#ifndef TESTS_INDEX_PIVOT_TEST_UTIL_H_
#define TESTS_INDEX_PIVOT_TEST_UTIL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "object/object.h"

// A selection's outcome: candidate indexes in pivot order, and its trace.
struct Choice {
  std::vector<int32_t> pivots;
  std::string trace;
};

// The score of the candidate set `set` over o[0..n) as both samples, with
// every distance taken afresh: the pairs in order (e outer, s inner), each
// with D != 0 adding its best lower bound over the set divided by D, the
// sum divided by n * n.
inline double score_from_scratch(const Object* o, int32_t n, const Object* cand,
                                 const std::vector<int32_t>& set) {
  double sum = 0;
  for (int32_t e = 0; e < n; ++e)
    for (int32_t s = 0; s < n; ++s) {
      const double d = o[e].distance(o[s], DistanceFunction::kL5Pow);
      if (d == 0) continue;
      double bound = 0;
      for (int32_t p : set)
        bound = std::max(
            bound, std::fabs(o[e].distance(cand[p], DistanceFunction::kL5Pow) -
                             o[s].distance(cand[p], DistanceFunction::kL5Pow)));
      sum += bound / d;
    }
  return sum / double(int64_t(n) * n);
}

#endif  // TESTS_INDEX_PIVOT_TEST_UTIL_H_

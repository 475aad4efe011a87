// Pivot selection: candidates far apart, then a greedy choice of pivots by
// the mean ratio of the pivot lower bound to the true distance over pairs of
// a query sample and a data sample.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "index/metric_index.h"
#include "index/pivot_scoring.h"
#include "storage/fatal.h"

namespace {

// a.distance(b, f); one that is not finite (the float terms overflow) ends the
// build with a message naming both objects.
double sample_distance(const Object& a, const Object& b, DistanceFunction f) {
  const double d = a.distance(b, f);
  if (std::isfinite(d)) return d;
  fatal("MetricIndex::select_pivots - the distance between object %d and "
        "object %d of the data file %s\n",
        a.id, b.id, std::isnan(d) ? "is not a number" : "overflows to infinity");
}

// Searches for a minimum start here; see select_candidates.
constexpr double kMinStart = 10000.0;

// Adds max(l, |q[j] - c[j]|) / d to acc[j] for every candidate j. Each
// candidate's sum runs over the pairs in the same order as a score computed
// on its own would, so vectorising across candidates changes no bit.
void add_pair(double* acc, const double* q, const double* c, double l,
              double d, int32_t nc) {
  for (int32_t j = 0; j < nc; ++j) acc[j] += std::max(l, std::fabs(q[j] - c[j])) / d;
}

// How candidates 2 and up are chosen.
enum class CandidateRule {
  // distances to the chosen candidates closest to the edge length
  kEdgeLength,
  // the largest smallest distance to the chosen candidates
  kFarthestFirst,
};

std::unique_ptr<double[]> pick_candidates(MetricIndex& index, const Object* o,
                                          int32_t nd, CandidateRule rule) {
  const int32_t nc = index.num_cand;
  const DistanceFunction f = index.distance_function;
  Object* candidates = (index.candidates = std::make_unique<Object[]>(nc)).get();
  std::vector<char> available(nd, 1);
  std::unique_ptr<double[]> C(new double[static_cast<size_t>(nd) * nc]());
  auto cell = [&](int32_t s, int32_t c) -> double& {
    return C[static_cast<size_t>(s) * nc + c];
  };
  std::vector<int32_t> chosen(nc, 0);
  int32_t choice = 0;

  if (nc >= 1) {
    double far = 0;
    for (int32_t i = 1; i < nd; ++i) {
      double d = sample_distance(o[i], o[0], f);
      if (d > far) {
        far = d;
        choice = i;
      }
    }
    candidates[0] = o[choice];
    chosen[0] = choice;
    available[choice] = 0;
  }
  double edge = 0;
  if (nc >= 2) {
    for (int32_t i = 0; i < nd; ++i) {
      if (!available[i]) continue;
      cell(i, 0) = sample_distance(candidates[0], o[i], f);
      if (cell(i, 0) > edge) {
        edge = cell(i, 0);
        choice = i;
      }
    }
    candidates[1] = o[choice];
    chosen[1] = choice;
    available[choice] = 0;
  }
  for (int32_t c = 2; c < nc; ++c) {
    // A choice that no object beats repeats the previous candidate.
    double best = rule == CandidateRule::kEdgeLength ? kMinStart : 0.0;
    for (int32_t j = 0; j < nd; ++j) {
      if (!available[j]) continue;
      if (rule == CandidateRule::kEdgeLength) {
        cell(j, c - 1) = sample_distance(o[j], candidates[c - 1], f);
        double sum = 0;
        for (int32_t t = 0; t < c; ++t) sum += std::fabs(edge - cell(j, t));
        if (sum < best) {
          best = sum;
          choice = j;
        }
      } else {
        double m = kMinStart;
        for (int32_t t = 0; t < c - 1; ++t) m = std::min(m, cell(j, t));
        cell(j, c - 1) = sample_distance(o[j], candidates[c - 1], f);
        m = std::min(m, cell(j, c - 1));
        if (m > best) {
          best = m;
          choice = j;
        }
      }
    }
    candidates[c] = o[choice];
    chosen[c] = choice;
    available[choice] = 0;
  }
  if (nc >= 1) {
    for (int32_t i = 0; i < nd; ++i)
      if (available[i]) cell(i, nc - 1) = sample_distance(o[i], candidates[nc - 1], f);
    for (int32_t c = 0; c < nc; ++c)
      for (int32_t c2 = c + 1; c2 < nc; ++c2)
        cell(chosen[c], c2) = sample_distance(o[chosen[c]], candidates[c2], f);
  }
  return C;
}

}  // namespace

PairTables pair_tables(const Object* o, const Object* q, int32_t nd,
                       int32_t nq, const Object* candidates, int32_t nc,
                       DistanceFunction f) {
  PairTables t;
  t.nd = nd;
  t.nq = nq;
  t.nc = nc;
  t.D.resize(static_cast<size_t>(nq) * nd);
  t.Q.resize(static_cast<size_t>(nq) * nc);
  t.divisor = static_cast<double>(static_cast<int64_t>(nq) * nd);
  // With one sample for both roles D is symmetric with a zero diagonal
  // (|a - b| == |b - a| in floats), so half of it is copied; the count of
  // distance computations stays that of the full matrix.
  const bool same = o == q && nd == nq;
  for (int32_t e = 0; e < nq; ++e) {
    double* row = &t.D[static_cast<size_t>(e) * nd];
    for (int32_t s = 0; s < nd; ++s) {
      if (same && s <= e) {
        row[s] = s == e ? 0.0 : t.D[static_cast<size_t>(s) * nd + e];
        distcmp += 1.0;
      } else {
        row[s] = sample_distance(q[e], o[s], f);
      }
    }
    for (int32_t c = 0; c < nc; ++c)
      t.Q[static_cast<size_t>(e) * nc + c] = sample_distance(q[e], candidates[c], f);
  }
  return t;
}

void candidate_sums(const PairTables& t, const double* C,
                    const std::vector<double>& L, double* acc) {
  const int32_t nc = t.nc;
  std::fill(acc, acc + nc, 0.0);
  for (int32_t e = 0; e < t.nq; ++e) {
    const double* qe = &t.Q[static_cast<size_t>(e) * nc];
    const size_t row = static_cast<size_t>(e) * t.nd;
    for (int32_t s = 0; s < t.nd; ++s) {
      const double d = t.D[row + s];
      if (d != 0)
        add_pair(acc, qe, &C[static_cast<size_t>(s) * nc], L[row + s], d, nc);
    }
  }
}

void raise_bounds(const PairTables& t, const double* C, int32_t p,
                  std::vector<double>& L) {
  for (int32_t e = 0; e < t.nq; ++e) {
    const size_t row = static_cast<size_t>(e) * t.nd;
    for (int32_t s = 0; s < t.nd; ++s) {
      const double v = t.bound(C, e, s, p);
      if (v > L[row + s]) L[row + s] = v;
    }
  }
}

std::unique_ptr<double[]> MetricIndex::select_candidates(const Object* o,
                                                         int32_t nd) {
  return pick_candidates(*this, o, nd, CandidateRule::kEdgeLength);
}

std::unique_ptr<double[]> MetricIndex::select_candidates_farthest_first(
    const Object* o, int32_t nd) {
  return pick_candidates(*this, o, nd, CandidateRule::kFarthestFirst);
}

void MetricIndex::select_pivots(const Object* o, const Object* q, int32_t nd,
                                int32_t nq) {
  std::unique_ptr<double[]> C = select_candidates(o, nd);
  const int32_t nc = num_cand;
  const PairTables t =
      pair_tables(o, q, nd, nq, candidates.get(), nc, distance_function);
  std::vector<double> L(t.pairs(), 0.0);

  const int32_t wanted = num_piv;
  pivots = std::make_unique<Object[]>(wanted);
  std::vector<char> available(nc, 1);
  std::vector<double> acc(nc);
  double best = 0;
  int32_t i = 0;
  for (; i < wanted; ++i) {
    candidate_sums(t, C.get(), L, acc.data());
    int32_t pos = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (!available[j]) continue;
      double score = acc[j] / t.divisor;
      if (score > best) {
        best = score;
        pos = j;
      }
    }
    printf("%d %f\n", pos, best);
    if (pos == -1) break;
    available[pos] = 0;
    pivots[i] = candidates[pos];
    raise_bounds(t, C.get(), pos, L);
  }
  if (i < wanted) num_piv = i;
}

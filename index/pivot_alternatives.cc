// The alternative pivot selections: forward selection with swaps, and
// backward elimination from all candidates.
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "index/metric_index.h"
#include "index/pivot_scoring.h"
#include "storage/fatal.h"

namespace {

// The two largest bounds of a pair among the candidates of `members` (0
// when there are fewer): `top` with the first member that attains it, and
// `second`, the largest of the others. Without member `top_at` the pair's
// bound is `second`; without any other it stays `top`.
struct TopTwo {
  double top = 0, second = 0;
  int32_t top_at = -1;

  void add(double v, int32_t at) {
    if (v > top) {
      second = top;
      top = v;
      top_at = at;
    } else if (v > second) {
      second = v;
    }
  }
};

// For every position w of `members`: the score sum, over the pairs in
// order, of the set without member w.
std::vector<double> sums_without_each(const PairTables& t, const double* C,
                                      const std::vector<int32_t>& members) {
  std::vector<double> sums(members.size(), 0.0);
  for (int32_t e = 0; e < t.nq; ++e) {
    for (int32_t s = 0; s < t.nd; ++s) {
      const double d = t.D[static_cast<size_t>(e) * t.nd + s];
      if (d == 0) continue;
      TopTwo b;
      for (size_t w = 0; w < members.size(); ++w)
        b.add(t.bound(C, e, s, members[w]), static_cast<int32_t>(w));
      for (size_t w = 0; w < members.size(); ++w)
        sums[w] += (static_cast<int32_t>(w) == b.top_at ? b.second : b.top) / d;
    }
  }
  return sums;
}

// The running bound of `members` without position `skip`.
std::vector<double> bounds_without(const PairTables& t, const double* C,
                                   const std::vector<int32_t>& members,
                                   size_t skip) {
  std::vector<double> L(t.pairs(), 0.0);
  for (size_t w = 0; w < members.size(); ++w)
    if (w != skip) raise_bounds(t, C, members[w], L);
  return L;
}

}  // namespace

void MetricIndex::select_pivots_swap(const Object* o, const Object* q,
                                     int32_t nd, int32_t nq, double threshold) {
  std::unique_ptr<double[]> C = select_candidates(o, nd);
  const int32_t nc = num_cand;
  const PairTables t =
      pair_tables(o, q, nd, nq, candidates.get(), nc, distance_function);
  std::vector<double> L(t.pairs(), 0.0), acc(nc);
  std::vector<char> available(nc, 1);
  std::vector<int32_t> chosen;  // candidate indexes, in pivot order
  double best = 0, last = 0;

  // The free candidate whose addition to the set of running bound `bound`
  // scores highest above `best` (which it raises), or -1; one trace line.
  auto best_addition = [&](const std::vector<double>& bound) {
    candidate_sums(t, C.get(), bound, acc.data());
    int32_t choose = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (!available[j]) continue;
      const double score = acc[j] / t.divisor;
      if (score > best) {
        best = score;
        choose = j;
      }
    }
    printf("%d %f\n", choose, best);
    return choose;
  };

  for (;;) {
    const int32_t choose = best_addition(L);
    if (choose == -1 || threshold > best - last) break;
    last = best;
    available[choose] = 0;
    chosen.push_back(choose);
    raise_bounds(t, C.get(), choose, L);
  }

  for (;;) {
    const std::vector<double> sums = sums_without_each(t, C.get(), chosen);
    double smallest = 1.0;
    int32_t victim = -1;
    for (size_t w = 0; w < chosen.size(); ++w) {
      const double contribution = last - sums[w] / t.divisor;
      printf("contribution %d %f\n", static_cast<int32_t>(w), contribution);
      if (smallest > contribution) {
        victim = static_cast<int32_t>(w);
        smallest = contribution;
      }
    }
    // No member contributes less than 1.0: nothing to swap out.
    if (victim == -1) break;
    L = bounds_without(t, C.get(), chosen, victim);
    printf("victim %d %f\n", victim, smallest);
    best = last;
    const int32_t choose = best_addition(L);
    if (choose == -1 || threshold > best - last) break;
    last = best;
    available[choose] = 0;
    available[chosen[victim]] = 1;
    chosen.erase(chosen.begin() + victim);
    chosen.push_back(choose);
  }

  num_piv = static_cast<int32_t>(chosen.size());
  pivots = std::make_unique<Object[]>(num_piv);
  for (int32_t i = 0; i < num_piv; ++i) pivots[i] = candidates[chosen[i]];
}

void MetricIndex::select_pivots_backward(const Object* o, const Object* q,
                                         int32_t nd, int32_t nq) {
  if (num_piv < 1 || num_piv > num_cand)
    fatal("MetricIndex::select_pivots_backward - %d pivots to keep of %d "
          "candidates\n",
          num_piv, num_cand);
  pivots = std::make_unique<Object[]>(num_piv);
  std::unique_ptr<double[]> C = select_candidates(o, nd);
  const int32_t nc = num_cand;
  const PairTables t =
      pair_tables(o, q, nd, nq, candidates.get(), nc, distance_function);
  std::vector<char> alive(nc, 1);

  // The pair's bound over the alive set is the largest alive bound, so
  // the running bound is computed afresh from the tables when needed.
  auto top_two = [&](int32_t e, int32_t s) {
    TopTwo b;
    for (int32_t k = 0; k < nc; ++k)
      if (alive[k]) b.add(t.bound(C.get(), e, s, k), k);
    return b;
  };
  auto alive_score = [&] {
    double sum = 0;
    for (int32_t e = 0; e < t.nq; ++e)
      for (int32_t s = 0; s < t.nd; ++s) {
        const double d = t.D[static_cast<size_t>(e) * t.nd + s];
        if (d != 0) sum += top_two(e, s).top / d;
      }
    return sum / t.divisor;
  };

  std::cout << "score: " << alive_score() << std::endl;
  std::vector<double> loss(nc);
  for (int32_t round = 0; round < nc - num_piv; ++round) {
    // A candidate loses on a pair only where it alone attains the bound:
    // where another alive candidate shares it, its loss there is 0.
    std::fill(loss.begin(), loss.end(), 0.0);
    for (int32_t e = 0; e < t.nq; ++e)
      for (int32_t s = 0; s < t.nd; ++s) {
        const double d = t.D[static_cast<size_t>(e) * t.nd + s];
        if (d == 0) continue;
        const TopTwo b = top_two(e, s);
        if (b.top > b.second) loss[b.top_at] += (b.top - b.second) / d;
      }
    // Above every loss, so that each round removes one alive candidate.
    double smallest = std::numeric_limits<double>::infinity();
    int32_t choose = -1;
    for (int32_t j = 0; j < nc; ++j) {
      if (alive[j] && smallest > loss[j]) {
        smallest = loss[j];
        choose = j;
      }
    }
    alive[choose] = 0;
    std::cout << choose << " " << smallest << std::endl;
  }
  std::cout << alive_score() << std::endl;

  int32_t next = 0;
  for (int32_t j = 0; j < nc; ++j)
    if (alive[j]) pivots[next++] = candidates[j];
}

// The tables every pivot selection scores its candidate sets from.
//
// Over a data sample o[0..nd) and a query sample q[0..nq): D[e][s] =
// d(q_e, o_s) and Q[e][c] = d(q_e, candidate c). With C[s][c] = d(o_s,
// candidate c) from the candidate stage, candidate c bounds the pair (e, s)
// from below by |Q[e][c] - C[s][c]|. The score of a set P is the sum, over
// the pairs with D != 0 in order (e outer, s inner), of the largest bound
// of P divided by D, the sum divided by nq * nd. Every selection sums in
// that order, so scores of the same set agree to the bit.
#ifndef INDEX_PIVOT_SCORING_H_
#define INDEX_PIVOT_SCORING_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "object/object.h"

struct PairTables {
  int32_t nd = 0, nq = 0, nc = 0;
  std::vector<double> D;  // nq x nd, row-major
  std::vector<double> Q;  // nq x nc, row-major
  // nq * nd as a double.
  double divisor = 0;

  size_t pairs() const { return D.size(); }
  // The bound of candidate c on pair (e, s), C being the nd x nc matrix.
  double bound(const double* C, int32_t e, int32_t s, int32_t c) const {
    return std::fabs(Q[size_t(e) * nc + c] - C[size_t(s) * nc + c]);
  }
};

// D and Q by the distance `f`, one counted distance computation per cell
// of each.
PairTables pair_tables(const Object* o, const Object* q, int32_t nd, int32_t nq,
                       const Object* candidates, int32_t nc, DistanceFunction f);

// acc[j] = the sum over the pairs with D != 0 of max(L, bound of j) / D,
// for every candidate j (acc has nc entries): the score of the set whose
// running bound is L, with j added, times nq * nd.
void candidate_sums(const PairTables& t, const double* C,
                    const std::vector<double>& L, double* acc);

// L = max(L, bound of candidate p) on every pair.
void raise_bounds(const PairTables& t, const double* C, int32_t p,
                  std::vector<double>& L);

#endif  // INDEX_PIVOT_SCORING_H_

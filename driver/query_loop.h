// The query loop of tessaly and of the query programs, and its costs.
#ifndef DRIVER_QUERY_LOOP_H_
#define DRIVER_QUERY_LOOP_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "index/metric_index.h"

// Per-query averages of the loop.
struct QueryCosts {
  double seconds = 0;      // elapsed time per query
  double reads = 0;        // block_reads
  double page_faults = 0;  // the cache's page_faults
  double accesses = 0;     // page_faults + block_reads, summed per query
  double distcmp = 0;      // distance computations
  double radius = 0;       // the distance the search returned
};

// A k-nearest-neighbour search of the index: returns the k-th distance.
// Member functions such as &MetricIndex::knn_best_first fit.
using KnnSearch =
    std::function<double(const MetricIndex&, const Object& q, uint32_t k)>;

// Runs `num_queries` queries of `dim` values each, taken in order from
// `values`, with `search`(q, k). Before each query zeroes block_reads and
// distcmp and empties the cache (page_faults zeroed); after it adds the
// three counters and the returned distance to their sums. The time is the clock difference over the
// whole loop. REQUIRES: values.size() >= num_queries * dim; index restored
// with its object file and cache; num_queries >= 1.
QueryCosts run_queries(const MetricIndex& index,
                       const std::vector<float>& values, int32_t num_queries,
                       int32_t dim, uint32_t k,
                       KnnSearch search = &MetricIndex::knn_best_first);

#endif  // DRIVER_QUERY_LOOP_H_

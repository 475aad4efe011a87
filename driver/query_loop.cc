/*
 * Runs the queries one after another through a single reused Object and averages their costs.
 * Counters restart before each search and are added to sums after it, while the clock spans the
 * whole loop, cache clearing included.
 */
#include "driver/query_loop.h"

#include <algorithm>

#include "object/object.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/platform.h"

QueryCosts run_queries(const MetricIndex& index,
                       const std::vector<float>& values, int32_t num_queries,
                       int32_t dim, uint32_t k, KnnSearch search) {
  Object q;
  q.dim = dim;
  q.data.reset(new float[dim]);
  double reads = 0, faults = 0, accesses = 0, dists = 0, radius = 0;
  const int64_t t0 = clock_ms();
  for (int32_t i = 0; i < num_queries; ++i) {
    block_reads = 0;
    index.cache->clear();
    distcmp = 0;
    q.id = i;  // names the query in the search's messages
    // Widened before the multiplication, so the offset is not computed in int32_t.
    std::copy_n(values.begin() + static_cast<size_t>(i) * dim, dim,
                q.data.get());
    radius += search(index, q, k);
    reads += block_reads;
    faults += index.cache->page_faults;
    accesses += index.cache->page_faults + block_reads;
    dists += distcmp;
  }
  const int64_t t1 = clock_ms();
  QueryCosts c;
  // Milliseconds to seconds per query: 2000 ms over 500 queries gives 0.004.
  c.seconds = static_cast<double>(t1 - t0) / (num_queries * 1000.0);
  c.reads = reads / num_queries;
  c.page_faults = faults / num_queries;
  c.accesses = accesses / num_queries;
  c.distcmp = dists / num_queries;
  c.radius = radius / num_queries;
  return c;
}

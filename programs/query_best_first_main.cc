// query_best_first: opens the index that a build program left in the index
// folder and runs k-nearest-neighbour queries with knn_deferred, taking the
// first objects of the dataset as queries; prints each query's result list
// and appends the average costs to the result file.
//
//   <program> cache_size k num_piv result_file unused
// (num_piv only for a bare pivot table, otherwise unused)
#include <string>

#include "driver/query_loop.h"
#include "index/metric_index.h"
#include "programs/program_args.h"
#include "programs/query_index.h"
#include "programs/settings.h"
#include "storage/utils.h"

namespace {

constexpr const QuerySettings& kSettings = PROGRAM_SETTINGS;

int run(int argc, char** argv) {
  QueryProgram p =
      start_query_program(argc, argv, "query_best_first", kSettings, ArgUse{});
  const QueryCosts c =
      run_queries(*p.index, p.queries, kSettings.num_queries, kSettings.dim,
                  static_cast<uint32_t>(p.args.k), &MetricIndex::knn_deferred);
  p.ou << c.seconds << std::endl;
  p.ou << c.reads << std::endl;
  p.ou << c.page_faults << std::endl;
  end_query_program(p, c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main(kSettings.program, argc, argv, run);
}

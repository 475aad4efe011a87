// query_grow: opens the index that a build program left in the index folder
// and runs k-nearest-neighbour queries with the box-growing search
// (knn_grow, printing nothing), taking the first objects of the dataset as
// queries; appends the average costs and k-th distance to the result file.
//
//   <program> cache_size k num_piv result_file r0
// (num_piv only for a bare pivot table, otherwise unused)
#include <string>

#include "driver/query_loop.h"
#include "index/metric_index.h"
#include "programs/program_args.h"
#include "programs/query_index.h"
#include "programs/settings.h"
#include "storage/utils.h"

namespace {

constexpr const GrowSettings& kGrow = PROGRAM_SETTINGS;
constexpr const QuerySettings& kSettings = kGrow.query;

// A width in (0, 1) gives a growth step of 0 distance units: the box would
// never stop growing.
static_assert(!(kSettings.cell_width > 0 && kSettings.cell_width < 1));
// Every enumerated cell needs a key of its own.
static_assert(kGrow.cell_bound < (int64_t{1} << kSettings.bits));

int run(int argc, char** argv) {
  ArgUse use;
  use.r0 = true;
  QueryProgram p = start_query_program(argc, argv, "query_grow", kSettings,
                                       use, kGrow.cell_bound);
  const int32_t r0 = p.args.r0;
  const QueryCosts c = run_queries(
      *p.index, p.queries, kSettings.num_queries, kSettings.dim,
      static_cast<uint32_t>(p.args.k),
      [r0](const MetricIndex& index, const Object& q, uint32_t k) {
        return index.knn_grow(q, k, r0);
      });
  p.ou << c.seconds << std::endl;
  p.ou << c.accesses << std::endl;
  end_query_program(p, c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main(kSettings.program, argc, argv, run);
}

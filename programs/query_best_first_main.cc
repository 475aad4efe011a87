// query_best_first: opens the index that a build program left in the index
// folder and runs k-nearest-neighbour queries with knn_deferred, taking the
// first objects of the dataset as queries; prints each query's result list
// and appends the average costs to the result file.
//
//   <program> cache_size k num_piv result_file unused
// (num_piv only for a bare pivot table, otherwise unused)
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/data_reader.h"
#include "driver/query_loop.h"
#include "index/metric_index.h"
#include "object/object.h"
#include "object/raf.h"
#include "programs/program_args.h"
#include "programs/settings.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/platform.h"
#include "storage/utils.h"

// The index lives until the process ends: its tree is never closed, so it
// may not be destroyed. The cache outlives it. External, so that they hold
// them to the end.
Cache* g_cache = nullptr;
MetricIndex* g_index = nullptr;

namespace {

constexpr const QuerySettings& kSettings = PROGRAM_SETTINGS;
constexpr int32_t kBlockLength = 4096;

// Opens the tree and the object file of the index folder with a cache of
// `cache_blocks` blocks and reads the pivot table. No bounding-box pass: the
// build programs stored the boxes.
MetricIndex& open_index(int32_t cache_blocks, int32_t num_piv) {
  g_cache = new Cache(cache_blocks, kBlockLength);
  g_index = new MetricIndex();
  MetricIndex& index = *g_index;
  index.cache = g_cache;
  index.dim = kSettings.dim;
  index.index_folder = kIndexFolder;
  if (kSettings.table_layout == PivotTableLayout::kBare)
    index.num_piv = num_piv;
  index.tree = std::make_unique<B_Tree>();
  index.tree->init_restore(index_name(), g_cache);
  index.read_pivot_table(kSettings.table_layout, kSettings.scale, false);
  // Keys are decoded with the tree's own key size, which must fit the
  // pivots read.
  const int32_t ks = index.tree->keysize;
  if (ks > index.num_piv)
    error("query_best_first - key size " + std::to_string(ks) +
              " of the tree file is not between 1 and the " +
              std::to_string(index.num_piv) + " pivots\n",
          true);
  index.raf = std::make_unique<RAF>();
  index.raf->open(index_name(), g_cache);
  index.cell_width = kSettings.cell_width;
  index.bits = kSettings.bits;
  index.check_pivot_table();
  return index;
}

int run(int argc, char** argv) {
  ArgUse use;
  use.k = true;
  use.num_piv = kSettings.table_layout == PivotTableLayout::kBare;
  const ProgramArgs args =
      parse_program_args(argc, argv, kSettings.program, use);
  distance_function = kSettings.distance;
  require_cache_fits(args.cache_size, kBlockLength);

  std::ofstream ou = open_result_file(args.result_name);
  MetricIndex& index = open_index(args.cache_size, args.num_piv);
  const int32_t nq = kSettings.num_queries, dim = kSettings.dim;
  const std::vector<float> values = read_values(
      std::string(kDatasetFolder) + kSettings.dataset,
      static_cast<int64_t>(nq) * dim, kSettings.scale, "dataset file");
  ou << "************cachesize=" << args.cache_size << "*****k=" << args.k
     << "******" << std::endl;
  const QueryCosts c = run_queries(index, values, nq, dim,
                                   static_cast<uint32_t>(args.k),
                                   &MetricIndex::knn_deferred);
  ou << c.seconds << std::endl;
  ou << c.reads << std::endl;
  ou << c.page_faults << std::endl;
  ou << c.distcmp << std::endl;
  ou << "radius:" << c.radius << std::endl;
  close_result_file(ou, args.result_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main(kSettings.program, argc, argv, run);
}

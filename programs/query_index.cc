/*
 * Starts and finishes a query program around a stored index. start_query_program parses the
 * arguments, opens the result file and the index, then reads the queries. The report gathers in
 * QueryProgram::ou until end_query_program appends it. The cache and the index hang on globals and
 * are not freed here, so the index pointer in QueryProgram stays valid after the start.
 */
#include "programs/query_index.h"

#include <memory>
#include <string>

#include "btree/b_tree.h"
#include "driver/data_reader.h"
#include "object/raf.h"
#include "storage/cache.h"
#include "storage/fatal.h"
#include "storage/folder_lock.h"
#include "storage/standard_output.h"

// External, so that they are held to the end of the process.
Cache* g_cache = nullptr;
MetricIndex* g_index = nullptr;

void open_index_files(MetricIndex& index, Cache* cache,
                      const std::string& folder, const char* family,
                      const QuerySettings& s, int32_t num_piv) {
  const std::string name = folder + "nasa";
  // A build commits its files under the exclusive lock: the tree, the
  // pivot table and the object file opened here are all of one build.
  FolderLock lock(folder, FolderLock::kShared);
  index.distance_function = s.distance;
  index.cache = cache;
  index.dim = s.dim;
  index.index_folder = folder;
  // A bare table takes its pivot count from the caller, so the count must be set before
  // read_pivot_table runs.
  if (s.table_layout == PivotTableLayout::kBare) index.num_piv = num_piv;
  index.tree = std::make_unique<B_Tree>();
  index.tree->init_restore(name, cache, FileAccess::kReadOnly);
  index.read_pivot_table(s.table_layout, s.scale, false);
  // Keys are decoded with the tree's own key size, which must fit the
  // pivots read.
  const int32_t ks = index.tree->keysize;
  // This comparison needs both the restored tree and the pivot table, so it comes after the two
  // reads.
  if (ks > index.num_piv)
    fatal("%s - key size %d of the tree file is not between 1 and the %d "
          "pivots\n",
          family, ks, index.num_piv);
  index.raf = std::make_unique<RAF>();
  index.raf->open(name, cache, FileAccess::kReadOnly);
  index.cell_width = s.cell_width;
  index.bits = s.bits;
  index.check_pivot_table();
}

MetricIndex& open_query_index(const char* family, const QuerySettings& s,
                              int32_t cache_blocks, int32_t num_piv) {
  constexpr int32_t kBlockLength = 4096;
  g_cache = new Cache(cache_blocks, kBlockLength);
  g_index = new MetricIndex();
  open_index_files(*g_index, g_cache, kIndexFolder, family, s, num_piv);
  return *g_index;
}

QueryProgram start_query_program(int argc, char** argv, const char* family,
                                 const QuerySettings& s, ArgUse use) {
  // `use` is a by-value copy: these two flags override whatever the caller set, while r0 and
  // max_piv pass through.
  use.k = true;
  use.num_piv = s.table_layout == PivotTableLayout::kBare;
  QueryProgram p;
  p.args = parse_program_args(argc, argv, s.program, use);
  // Checked before the result file is opened and the cache allocated, so a refused size leaves
  // both untouched.
  require_cache_fits(p.args.cache_size, 4096);
  p.result_file.emplace(open_result_file(p.args.result_name));
  p.index = &open_query_index(family, s, p.args.cache_size, p.args.num_piv);
  // The cast comes before the multiplication, so the number of values is computed in 64 bits.
  p.queries = read_values(std::string(kDatasetFolder) + s.dataset,
                          static_cast<int64_t>(s.num_queries) * s.dim, s.scale,
                          "dataset file", s.dim);
  p.ou << "************cachesize=" << p.args.cache_size << "*****k="
       << p.args.k << "******" << std::endl;
  return p;
}

void end_query_program(QueryProgram& p, const QueryCosts& c) {
  p.ou << c.distcmp << std::endl;
  p.ou << "radius:" << c.radius << std::endl;
  // A failure here is fatal, so the result file gets no report when the printed output was
  // incomplete.
  check_standard_output();
  p.result_file->append(p.ou.str());
}

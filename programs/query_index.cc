#include "programs/query_index.h"

#include <memory>
#include <string>

#include "driver/data_reader.h"
#include "index/open_index.h"
#include "storage/cache.h"
#include "storage/standard_output.h"

// External, so that they are held to the end of the process.
Cache* g_cache = nullptr;
MetricIndex* g_index = nullptr;

void open_index_files(MetricIndex& index, Cache* cache, const char* family) {
  OpenOptions how;
  how.who = family;
  how.access = FileAccess::kReadOnly;
  how.query_program = true;
  open_index(index, cache, how);
}

MetricIndex& open_query_index(const char* family, const IndexSettings& s,
                              int32_t cache_blocks) {
  g_cache = new Cache(cache_blocks, kBlockLength);
  g_index = new MetricIndex(s);
  open_index_files(*g_index, g_cache, family);
  return *g_index;
}

QueryProgram start_query_program(int argc, char** argv, const char* family,
                                 const QuerySettings& s, ArgUse use,
                                 int32_t cell_bound) {
  use.k = true;
  use.num_piv = s.table_layout == PivotTableLayout::kBare;
  QueryProgram p;
  p.args = parse_program_args(argc, argv, s.program, use);
  require_cache_fits(p.args.cache_size, kBlockLength);
  p.result_file.emplace(open_result_file(p.args.result_name));
  p.index = &open_query_index(
      family, index_settings(s, p.args.num_piv, cell_bound), p.args.cache_size);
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

// tessaly: builds the index from a data file, restores it with a block cache,
// computes the subtree boxes, answers the queries of a query file and
// appends a nine-line cost report to the result file.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/build.h"
#include "driver/command_line.h"
#include "driver/config.h"
#include "driver/data_reader.h"
#include "driver/query_loop.h"
#include "driver/staged_build.h"
#include "object/object.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/platform.h"
#include "storage/report_file.h"
#include "storage/standard_output.h"
#include "storage/utils.h"

namespace {

// Both indexes live until the process ends, as their files stay open (the
// restored tree is never closed, so it must never be destroyed).
BuildOutcome* g_built = nullptr;
RestoredIndex* g_restored = nullptr;

int run(int argc, char** argv) {
  const TessalyArgs args = parse_tessaly_args(argc, argv);
  base_path = args.base_path;
  printf("input the base path: ");
  const DriverConfig cfg = tessaly_config(base_path, args.data_name);
  require_cache_fits(args.cache_size, cfg.block_length);

  ReportFile report(base_path + args.result_name);
  const std::string sk3 = join_path(base_path, args.query_name);
  const std::vector<float> queries =
      read_values(sk3, static_cast<int64_t>(cfg.num_queries) * cfg.query_dim,
                  cfg.query_scale, "query file", cfg.query_dim);
  block_reads = 0;
  block_writes = 0;

  // The whole run works on the files of its own folder: they get their
  // names, and the report its place in the result file, once the queries
  // are done.
  StagedBuild staged(cfg.index_folder, build_file_names(cfg));
  const DriverConfig staged_cfg = staged_config(cfg, staged.folder());
  g_built = new BuildOutcome(build_index(staged_cfg, args.num_piv));
  const int64_t end = clock_ms();
  std::ostringstream ou;
  ou << "*****************bulilding index***********num_piv=" << args.num_piv
     << "***************" << std::endl;
  ou << "Build I/O= " << block_reads + block_writes << std::endl;
  ou << "Build Distcmp= " << distcmp << std::endl;

  g_restored = new RestoredIndex(
      restore_index(staged_cfg, args.cache_size, args.num_piv));
  ou << "Build Time= " << (end - g_built->start_ms) / 1000.0 << std::endl;
  open_object_file(staged_cfg, *g_restored->index);
  g_restored->index->check_pivot_table();

  ou << "************cachesize=" << args.cache_size << "*****k=" << args.k
     << "******" << std::endl;
  const QueryCosts c =
      run_queries(*g_restored->index, queries, cfg.num_queries, cfg.query_dim,
                  static_cast<uint32_t>(args.k));
  ou << "Time= " << c.seconds << std::endl;
  ou << "I/O= " << c.reads << std::endl;
  ou << "Page Fault=" << c.page_faults << std::endl;
  ou << "Distcmp= " << c.distcmp << std::endl;
  check_standard_output();
  staged.commit(report, ou.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main("tessaly", argc, argv, run);
}

// build_select and build_load: builds the index of one configuration in the
// index folder, appends the build costs to the result file, then reopens the
// tree with a block cache, reads the pivot table back and runs the
// bounding-box pass that completes the index for the query programs.
//
//   <program> cache_size unused num_piv result_file unused
#include <sstream>

#include "driver/build.h"
#include "driver/staged_build.h"
#include "programs/program_args.h"
#include "programs/settings.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "storage/platform.h"
#include "storage/report_file.h"
#include "storage/standard_output.h"
#include "storage/utils.h"

namespace {

constexpr const BuildSettings& kSettings = PROGRAM_SETTINGS;

}  // namespace

// The build's index and the reopened one live until the process ends: their
// files stay open and the reopened tree is never closed, so neither may be
// destroyed. External, so that they hold them to the end.
BuildOutcome* g_built = nullptr;
RestoredIndex* g_reopened = nullptr;

namespace {

int run(int argc, char** argv) {
  ArgUse use;
  use.num_piv = true;
  // The first candidates are taken as pivots: no more than there are.
  if (kSettings.pivot_mode == PivotMode::kFirstCandidates) use.max_piv = 30;
  const ProgramArgs args =
      parse_program_args(argc, argv, kSettings.program, use);

  const DriverConfig cfg = driver_config(kSettings);
  require_cache_fits(args.cache_size, cfg.block_length);

  block_reads = 0;
  block_writes = 0;
  ReportFile report = open_result_file(args.result_name);

  // The index files get their names, and the report its place in the
  // result file, once the reopening and the boxes are done.
  StagedBuild staged(cfg.index_folder, build_file_names(cfg));
  const DriverConfig staged_cfg = staged_config(cfg, staged.folder());
  g_built = new BuildOutcome(build_index(staged_cfg, args.num_piv));
  const int64_t end = clock_ms();
  std::ostringstream ou;
  ou << "*****************bulilding index***********num_piv=" << args.num_piv
     << "***************" << std::endl;
  ou << block_reads + block_writes << std::endl;
  ou << distcmp << std::endl;

  g_reopened = new RestoredIndex(
      restore_index(staged_cfg, args.cache_size, args.num_piv));
  ou << (end - g_built->start_ms) / 1000.0 << std::endl;
  check_standard_output();
  staged.commit(report, ou.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main(kSettings.program, argc, argv, run);
}

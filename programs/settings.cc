/*
 * Defines the folder constants from build-time macros and expands a BuildSettings constant into
 * the full DriverConfig that the build steps take.
 */
#include "programs/settings.h"

const char kIndexFolder[] = TESSALY_INDEX_FOLDER;
const char kDatasetFolder[] = TESSALY_DATASET_FOLDER;
const char kResultFolder[] = TESSALY_RESULT_FOLDER;

DriverConfig driver_config(const BuildSettings& s) {
  DriverConfig cfg;
  cfg.n = s.n;
  cfg.dim = s.dim;
  cfg.scale = s.scale;
  cfg.distance = s.distance;
  cfg.cell_width = s.cell_width;
  cfg.bits = s.bits;
  cfg.cell_bound = s.cell_bound;
  cfg.num_cand = 30;
  cfg.samples = s.samples;
  cfg.pivot_mode = s.pivot_mode;
  // Depends on the pivot mode alone: kBuildLoadFft gets kBare, while kBuildSelectFft and
  // kBuildSelectFftFirst both get kCounted.
  cfg.table_layout = s.pivot_mode == PivotMode::kBareTable
                         ? PivotTableLayout::kBare
                         : PivotTableLayout::kCounted;
  cfg.echo_pivot_ids = false;
  cfg.block_length = 4096;
  cfg.index_folder = kIndexFolder;
  cfg.data_path = std::string(kDatasetFolder) + s.dataset;
  return cfg;
}

std::string index_name() { return std::string(kIndexFolder) + "nasa"; }

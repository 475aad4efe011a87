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
  cfg.table_layout = s.pivot_mode == PivotMode::kBareTable
                         ? PivotTableLayout::kBare
                         : PivotTableLayout::kCounted;
  cfg.echo_pivot_ids = false;
  cfg.block_length = kBlockLength;
  cfg.index_folder = kIndexFolder;
  cfg.data_path = std::string(kDatasetFolder) + s.dataset;
  return cfg;
}

IndexSettings index_settings(const QuerySettings& s, int32_t num_piv,
                             int32_t cell_bound) {
  IndexSettings index;
  index.distance = s.distance;
  index.dim = s.dim;
  index.num_piv = num_piv;
  index.cell_width = s.cell_width;
  index.bits = s.bits;
  index.cell_bound = cell_bound;
  index.folder = kIndexFolder;
  index.table_layout = s.table_layout;
  index.table_scale = s.scale;
  return index;
}

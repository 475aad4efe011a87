#include "tools/zorder_index.h"

#include <filesystem>

#include "btree/b_tree.h"
#include "driver/bounding_boxes.h"
#include "driver/data_reader.h"
#include "storage/fatal.h"

void assemble_zorder_index(const DriverConfig& cfg, const std::string& ptable) {
  std::error_code ec;
  std::filesystem::copy_file(ptable, cfg.index_folder + "ptable.txt",
                             std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec)
    fatal("assemble_zorder_index - could not copy %s to %s\n", ptable.c_str(),
          cfg.index_folder.c_str());
  MetricIndex index(cfg.index_settings(-1));  // the table's count
  index.read_pivot_table(cfg.index_folder, PivotTableLayout::kCounted, 1.0f,
                         false);
  {
    std::unique_ptr<Object[]> objects =
        read_objects(cfg.data_path, cfg.n, cfg.dim, cfg.scale);
    index.write_bulkload_zorder(objects.get(), cfg.n);
  }
  load_index_files(cfg, index, index.keysize());
}

RestoredIndex open_zorder_index(const DriverConfig& cfg, int32_t cache_blocks) {
  RestoredIndex r = reopen_index(cfg, cache_blocks, 31);  // the table's count
  compute_bounding_boxes_zorder(r.index->tree->root_ptr, *r.index,
                                cfg.cell_bound);
  open_object_file(cfg, *r.index);
  return r;
}

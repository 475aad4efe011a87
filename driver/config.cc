#include "driver/config.h"

#include "object/raf.h"
#include "storage/platform.h"

std::string base_path;

// Object addresses are int32 byte offsets: tessaly's objects must fit the
// object file's first 2^31 bytes.
static_assert(DriverConfig().n <=
              max_addressable_objects(record_size(DriverConfig().dim),
                                      DriverConfig().block_length));

DriverConfig tessaly_config(const std::string& base,
                            const std::string& data_file) {
  DriverConfig cfg;
  cfg.index_folder = join_path(base, "");
  cfg.data_path = join_path(base, data_file);
  return cfg;
}

IndexSettings DriverConfig::index_settings(int32_t num_piv) const {
  IndexSettings s;
  s.distance = distance;
  s.dim = dim;
  s.num_piv = num_piv;
  s.cell_width = cell_width;
  s.bits = bits;
  s.cell_bound = cell_bound;
  s.folder = index_folder;
  s.table_folder = table_folder;
  s.table_layout = table_layout;
  s.table_scale = scale;
  return s;
}

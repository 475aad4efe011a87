/*
 * Derives tessaly's index folder and data path from one base folder; other settings keep defaults.
 */
#include "driver/config.h"

#include "storage/platform.h"

std::string base_path;

DriverConfig tessaly_config(const std::string& base,
                            const std::string& data_file) {
  DriverConfig cfg;
  cfg.index_folder = join_path(base, "");
  cfg.data_path = join_path(base, data_file);
  return cfg;
}

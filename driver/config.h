// The settings of one program configuration: dataset, distance, grid, pivot
// mode and folders. tessaly_config() gives the main program's values; the
// stand-alone build and query programs fill their own.
#ifndef DRIVER_CONFIG_H_
#define DRIVER_CONFIG_H_

#include <cstdint>
#include <string>

#include "index/index_settings.h"
#include "index/search_limits.h"
#include "object/object.h"

// The folder of tessaly's index files, data file and query file: argument 1,
// assigned before anything else. Empty at start-up.
extern std::string base_path;

// Where the build's pivots come from.
//   kSelect          greedy selection over the samples; counted table written
//   kFirstCandidates the selection runs (trace printed), then the first
//                    num_piv candidates become the pivots; table written
//   kBareTable       read from a bare pivot table with num_piv pivots; no
//                    selection, no table written
enum class PivotMode { kSelect, kFirstCandidates, kBareTable };

struct DriverConfig {
  // Dataset: n objects of dim values, each value times `scale` (a float
  // product) as it is read; a bare pivot table is scaled the same way.
  int32_t n = 112682;
  int32_t dim = 16;
  float scale = 1000.0f;
  DistanceFunction distance = DistanceFunction::kL5Pow;

  // Grid and curve keys.
  double cell_width = 5.0;
  int32_t bits = 9;
  // Largest cell coordinate the bounding-box pass starts its lower corners
  // from.
  int32_t cell_bound = kCellBound;

  // Pivots.
  int32_t num_cand = 30;
  // Selection samples: the first `samples` objects serve as both data and
  // query sample.
  int32_t samples = 112682 / 100;
  PivotMode pivot_mode = PivotMode::kSelect;
  // Layout of the table that the reopened index reads, and whether it
  // prints the pivot ids while reading.
  PivotTableLayout table_layout = PivotTableLayout::kCounted;
  bool echo_pivot_ids = true;

  // Block length of the tree file, the object file and the cache.
  int32_t block_length = kBlockLength;

  // Folder of the tree file, the object file, "ptable.txt" and
  // "bulkload.txt", ending with its separator; the index name is this
  // followed by "nasa".
  std::string index_folder;
  // Folder of the pivot table that kBareTable builds and their reopening
  // read, ending with its separator; empty: index_folder.
  std::string table_folder;
  // Path of the data file.
  std::string data_path;

  // The query side of tessaly: num_queries queries of query_dim values,
  // each times query_scale.
  int32_t num_queries = 500;
  int32_t query_dim = 16;
  float query_scale = 1000.0f;

  std::string index_name() const { return index_folder + "nasa"; }

  // The index of this configuration with `num_piv` pivots: its distance,
  // dim, grid, cell bound, folders and table layout, bare coordinates times
  // `scale`.
  IndexSettings index_settings(int32_t num_piv) const;
};

// tessaly's configuration over the folder `base` (no trailing separator)
// and the data file `data_file` inside it.
DriverConfig tessaly_config(const std::string& base,
                            const std::string& data_file);

#endif  // DRIVER_CONFIG_H_

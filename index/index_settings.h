// What one index is: its metric, the dimension of its objects, its pivots,
// its grid and keys, and where its files and its pivot table lie. Every
// program configuration gives one such value (DriverConfig::index_settings,
// the query programs' index_settings), and every index is made from one
// (MetricIndex(const IndexSettings&)) and opened by open_index.
#ifndef INDEX_INDEX_SETTINGS_H_
#define INDEX_INDEX_SETTINGS_H_

#include <cstdint>
#include <string>

#include "index/search_limits.h"
#include "object/object.h"

// Block length of the tree file and the object file that the builds write,
// and of the caches that read them.
inline constexpr int32_t kBlockLength = 4096;

// Layout of the pivot table "ptable.txt" that a reader expects.
//   kCounted: a count line, coordinates in index units (as the build writes)
//   kBare:    no count line, coordinates in dataset units, prepared outside
//             the system; the caller sets num_piv first
enum class PivotTableLayout { kCounted, kBare };

struct IndexSettings {
  // The metric: every distance the index computes is this one.
  DistanceFunction distance = DistanceFunction::kL5Pow;
  // Values of each object; the pivots and every fetched record have it.
  int32_t dim = 0;
  // The pivots asked for: of the selection, or of a bare table. A counted
  // table's count replaces it when the table is read.
  int32_t num_piv = -1;
  // Width of a grid cell; 0 or less: no grid, the cell is the truncated
  // distance.
  double cell_width = -1.0;
  // Bits of each cell coordinate that the curve key keeps.
  int32_t bits = 0;
  // Largest cell coordinate that the box-growing search enumerates; below
  // 2^bits.
  int32_t cell_bound = kCellBound;
  // Folder of the tree file, the object file, "ptable.txt" and
  // "bulkload.txt", ending with its separator.
  std::string folder;
  // Folder of the pivot table that an opening reads, ending with its
  // separator; empty: `folder`. A bare table prepared by hand stays in the
  // index folder while a build writes its files in a folder of its own.
  std::string table_folder;
  // How that table is laid out, and the factor of a bare table's
  // coordinates (the dataset's scale).
  PivotTableLayout table_layout = PivotTableLayout::kCounted;
  float table_scale = 1.0f;

  // The tree file is this followed by ".b", the object file by ".raf".
  std::string index_name() const { return folder + "nasa"; }
  const std::string& pivot_table_folder() const {
    return table_folder.empty() ? folder : table_folder;
  }
};

#endif  // INDEX_INDEX_SETTINGS_H_

// A Z-order index for the tests and the benchmark of the Z-order searches,
// which no program builds: assembled from the Z-order key list, the bulk
// load and the Z-order bounding-box pass.
#ifndef TOOLS_ZORDER_INDEX_H_
#define TOOLS_ZORDER_INDEX_H_

#include <cstdint>
#include <string>

#include "driver/build.h"
#include "driver/config.h"

// Assembles the index of `cfg` (its data, grid and folder) over the pivots
// of the counted pivot table `ptable`, which is copied into the folder:
// "bulkload.txt" of Z-order keys, the tree and the object file, as the
// build makes them for Hilbert keys. Prints the data reader's progress.
// The failures of the readers and the build steps are fatal.
void assemble_zorder_index(const DriverConfig& cfg, const std::string& ptable);

// Reopens that index for searching with a cache of `cache_blocks` blocks:
// the tree with its root loaded, the pivot table, the Z-order
// bounding-box pass up to cfg.cell_bound, the object file. Close the tree
// before the index goes.
RestoredIndex open_zorder_index(const DriverConfig& cfg, int32_t cache_blocks);

#endif  // TOOLS_ZORDER_INDEX_H_

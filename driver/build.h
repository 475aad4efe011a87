// The index build and the reopening of a built index.
#ifndef DRIVER_BUILD_H_
#define DRIVER_BUILD_H_

#include <cstdint>
#include <memory>

#include "driver/config.h"
#include "index/metric_index.h"
#include "storage/cache.h"
#include "storage/text_file.h"

struct BuildOutcome {
  // clock_ms() taken after the pivots are settled (and the pivot table
  // written), before the keys are computed.
  int64_t start_ms = 0;
  // The build's index: its tree closed, its object file still open. Keep it
  // until the program ends.
  std::unique_ptr<MetricIndex> index;
};

// Builds the index of `cfg` in cfg.index_folder from cfg.data_path:
// reads the data, settles num_piv pivots by cfg.pivot_mode, zeroes distcmp,
// block_reads and block_writes, writes "ptable.txt" (not for kBareTable;
// the keys are then computed from the pivots as read back from it), takes
// the start clock, writes "bulkload.txt", prints "keysize:<n>\n",
// bulk-loads the tree <index name>.b, writes the objects in leaf order to
// <index name>.raf, stores their addresses in the leaves and closes the
// tree. The index computes its distances by cfg.distance.
// The data file is read twice, the second time only if it is the file the
// first read saw, unchanged (read_object_pointers's `seen`).
// Fatal (message, exit code 1): the reader's failures, a selection that
// keeps no pivot, fewer than 1 or more than n samples, a first-candidates
// request above num_cand, a tree that does not hold the n objects, a data
// file replaced or changed between the reads.
BuildOutcome build_index(const DriverConfig& cfg, int32_t num_piv);

// For tests: when set, build_index calls it between its two reads of the
// data file (a file can be replaced there). Null in the programs.
extern void (*g_between_data_reads)(const DriverConfig& cfg);

// The steps of build_index after the key list, for an index whose pivots
// and "bulkload.txt" (of keys of `keysize` words, in key order) are in
// place: bulk-loads the tree <index name>.b, writes the objects of
// cfg.data_path in leaf order to <index name>.raf, stores their addresses
// in the leaves and closes the tree. Sets index.tree and index.raf.
// `first_read`, when given, is what an earlier read saw of cfg.data_path:
// the objects are read only from that file unchanged.
// Fatal: a tree that does not hold the cfg.n objects, and the failures of
// the readers.
void load_index_files(const DriverConfig& cfg, MetricIndex& index,
                      int32_t keysize, FileIdentity* first_read = nullptr);

struct RestoredIndex {
  // The cache shared by the tree and the object file; it outlives them.
  std::unique_ptr<Cache> cache;
  // The tree is opened and not closed: close it before destroying the
  // index, or keep the index until the program ends.
  std::unique_ptr<MetricIndex> index;
};

// Reopens the index cfg.index_settings(num_piv) for searching, by
// open_index: a cache of `cache_blocks` blocks of cfg.block_length bytes,
// the tree opened with it and the pivot table read (ids printed when
// cfg.echo_pivot_ids), then the root loaded and the bounding-box pass run
// with cfg.cell_bound. The object file is not opened (open_object_file).
// Fatal: a key size in the tree header outside 1..num_piv
// ("restore_index - key size ..."); the failures of the tree, cache and
// pivot-table readers.
RestoredIndex restore_index(const DriverConfig& cfg, int32_t cache_blocks,
                            int32_t num_piv);

// restore_index without the bounding-box pass: the root is loaded and the
// non-leaf entries hold the boxes the tree file holds.
RestoredIndex reopen_index(const DriverConfig& cfg, int32_t cache_blocks,
                           int32_t num_piv);

// Opens <index name>.raf of `cfg` for reading only with the index's cache as
// index.raf.
void open_object_file(const DriverConfig& cfg, MetricIndex& index);

#endif  // DRIVER_BUILD_H_

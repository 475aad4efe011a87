// Running the stand-alone programs as processes in a scratch working folder
// (their folders are relative to it) and checking what they leave behind.
#ifndef TESTS_PROGRAMS_PROGRAM_TEST_UTIL_H_
#define TESTS_PROGRAMS_PROGRAM_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/metric_index.h"
#include "object/object.h"
#include "storage/cache.h"
#include "tests/files.h"

// A fresh folder with index/, data/ and results/; removed afterwards.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

struct ProgramRun {
  int exit_code = -1;
  std::string out;  // standard output
};

// The last lines of a program's output, for failure messages.
std::string tail(const std::string& out);

// $TESSALY_BIN_DIR/<rel>.
std::string binary(const std::string& rel);

// The shell command that runs programs/<program> with `args` in `dir`;
// `wrap` goes in front of the program (a timeout, a namespace).
std::string program_command(const WorkDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& wrap = "");

// Runs programs/<program> with `args` in `dir`.
ProgramRun run_program(const WorkDir& dir, const std::string& program,
                       const std::vector<std::string>& args);

// Writes data/<file> with tools/gen_data (kind "colour" or "fft").
void generate(const WorkDir& dir, const std::string& file,
              const std::string& kind, int64_t count, int32_t dim,
              int32_t variant = 1);

// Lines of the file at `path`.
inline std::vector<std::string> read_lines(const std::string& path) {
  return lines_of(read_file(path));
}

// The default stream formatting of a double (6 significant digits).
std::string stream_text(double v);

struct Neighbour {
  int32_t id = -1;
  double dist = 0;
  std::string dist_text;  // as printed
};
using NeighbourLists = std::vector<std::vector<Neighbour>>;

// The result blocks printed by knn_deferred, in order; every other line is
// skipped. A block line that is not "id distance" fails the test.
NeighbourLists parse_result_blocks(const std::string& out);

// tools/knn_scan over the first `queries` objects of data/<file> as
// queries, k nearest with distances as exact doubles.
NeighbourLists run_scan(const WorkDir& dir, const std::string& file,
                        int32_t dim, const std::string& scale,
                        const std::string& distance, int32_t k,
                        int32_t queries);

// Objects of dim values from `values` (ids from 0).
std::vector<Object> make_objects(const std::vector<float>& values, int32_t dim);

// Checks `got` (k neighbours per query) against the scan: the same sorted
// distances, and every listed id at the distance listed, measured anew
// between query i (objects[i]) and objects[id] by the distance `f`.
void expect_exact_neighbours(const NeighbourLists& got,
                             const NeighbourLists& scan, size_t k,
                             const std::vector<Object>& objects,
                             DistanceFunction f);

// A counted pivot table.
struct PivotTable {
  int32_t count = 0;
  std::vector<Object> pivots;
};
PivotTable read_counted_table(const std::string& path, int32_t dim);

// Checks that the keys in <index>/bulkload.txt of every `step`-th object are
// the Hilbert keys of its cell under `pivots` (cell width, bits), and that
// the list holds every object once; `f` is the distance of the index.
void expect_keys_from_pivots(const std::string& bulkload,
                             const std::vector<Object>& objects,
                             const std::vector<Object>& pivots,
                             double cell_width, int32_t bits, size_t step,
                             DistanceFunction f);

// The index in <dir>/index opened by open_index as a query program opens
// it, though for writing too and without the lock and the table check: tree
// and object file over one cache of `cache_blocks` blocks, the pivot table
// read (`num_piv` for a bare one, its coordinates times `scale`), no
// bounding-box pass, the distance `f`. Closes the tree when destroyed.
struct OpenedIndex {
  OpenedIndex(const WorkDir& dir, PivotTableLayout layout, int32_t num_piv,
              float scale, int32_t dim, int32_t cache_blocks, double cell_width,
              int32_t bits, DistanceFunction f);
  ~OpenedIndex();
  Cache cache;
  MetricIndex index;
};

// The per-query sums of a query program's loop, replayed in process: cache
// emptied and block_reads and distcmp zeroed before each query.
struct QueryTotals {
  double reads = 0, page_faults = 0, distcmp = 0, radius = 0;
  std::string out;  // what knn_deferred printed
};
QueryTotals replay_queries(OpenedIndex& opened,
                           const std::vector<Object>& queries, uint32_t k);

#endif  // TESTS_PROGRAMS_PROGRAM_TEST_UTIL_H_

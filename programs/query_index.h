// What the query programs share: opening the index that a build program
// left in the index folder.
#ifndef PROGRAMS_QUERY_INDEX_H_
#define PROGRAMS_QUERY_INDEX_H_

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/query_loop.h"
#include "index/metric_index.h"
#include "programs/program_args.h"
#include "programs/settings.h"
#include "storage/cache.h"
#include "storage/report_file.h"

// Opens the index `s` (of index_settings) for reading only, with a new
// cache of `cache_blocks` blocks of kBlockLength bytes, by open_index: the
// tree and the object file, the pivot table in s's layout, all under a
// shared lock of the index folder, then the check that the table belongs
// to the tree. No bounding-box pass: the build programs stored the boxes.
// The index and the cache live until the process ends (the tree is never
// closed). A missing tree or object file, a bad pivot table, a tree whose
// key size does not fit the pivots read (naming `family`, the program
// without its configuration), or a pivot table that does not belong to the
// tree (MetricIndex::check_pivot_table): a message and exit code 1.
MetricIndex& open_query_index(const char* family, const IndexSettings& s,
                              int32_t cache_blocks);

// The opening itself, into `index` (made from its settings) through
// `cache`, both the caller's and living as long as the index is used.
void open_index_files(MetricIndex& index, Cache* cache, const char* family);

// A query program after its start: arguments checked, result file open,
// the report's first line made, index open, queries read.
struct QueryProgram {
  ProgramArgs args;
  std::optional<ReportFile> result_file;
  std::ostringstream ou;  // the report, written by end_query_program
  MetricIndex* index = nullptr;
  std::vector<float> queries;  // s.num_queries x s.dim values, scaled
};

// Starts query program `family` in configuration `s`: parses the command
// line by `use` (k and, for a bare table, the pivot count always used),
// refuses a cache beyond the machine's memory, opens the result file, opens
// the index index_settings(s, pivot count, cell_bound), reads the first
// s.num_queries objects of the dataset and makes the report's first line.
// Every failure: a message and exit code 1, before any query.
QueryProgram start_query_program(int argc, char** argv, const char* family,
                                 const QuerySettings& s, ArgUse use,
                                 int32_t cell_bound = kCellBound);

// The last lines of a query program's report, which every query program
// ends with: the distance computations and "radius:" with the average k-th
// distance; then checks standard output and appends the whole report to
// the result file in one write (check_standard_output,
// ReportFile::append: a failure of either is fatal).
void end_query_program(QueryProgram& p, const QueryCosts& c);

#endif  // PROGRAMS_QUERY_INDEX_H_

// The configurations of the stand-alone build and query programs. Each
// executable is built from one source with PROGRAM_SETTINGS naming one of
// the constants below (programs/CMakeLists.txt).
#ifndef PROGRAMS_SETTINGS_H_
#define PROGRAMS_SETTINGS_H_

#include <cstdint>
#include <string>

#include "driver/config.h"
#include "index/index_settings.h"
#include "index/search_limits.h"
#include "object/object.h"
#include "object/raf.h"

// Folder settings, each ending with '/': the index files, the dataset
// files and the result files. Installation choices, set by CMake.
extern const char kIndexFolder[];
extern const char kDatasetFolder[];
extern const char kResultFolder[];

// One configuration of build_select or build_load.
struct BuildSettings {
  const char* program;
  const char* dataset;  // file name in kDatasetFolder
  int32_t n;            // objects read
  int32_t dim;          // values per object
  float scale;          // values and bare-table coordinates times this
  DistanceFunction distance;
  double cell_width;
  int32_t bits;
  int32_t samples;  // selection samples; 0 for a bare pivot table
  PivotMode pivot_mode;
  int32_t cell_bound;  // of the bounding-box pass
};

// The configurations, one constant each.
constexpr int32_t kFftN = 581012;
constexpr int32_t kColoursN = 112682;

constexpr BuildSettings kBuildSelectFft = {
    .program = "build_select_fft", .dataset = "FFT.data", .n = kFftN,
    .dim = 55, .scale = 1.0f, .distance = DistanceFunction::kChebyshev,
    .cell_width = 0.0, .bits = 14, .samples = 581,
    .pivot_mode = PivotMode::kSelect, .cell_bound = 10000};
constexpr BuildSettings kBuildSelectFftFirst = {
    .program = "build_select_fft_first", .dataset = "FFT.data", .n = kFftN,
    .dim = 55, .scale = 1.0f, .distance = DistanceFunction::kChebyshev,
    .cell_width = 0.0, .bits = 14, .samples = 581,
    .pivot_mode = PivotMode::kFirstCandidates, .cell_bound = 10000};
constexpr BuildSettings kBuildSelectColors = {
    .program = "build_select_colors", .dataset = "colors16.ascii",
    .n = kColoursN, .dim = 16, .scale = 1000.0f,
    .distance = DistanceFunction::kL5Mul, .cell_width = 5.0, .bits = 10,
    .samples = 1126, .pivot_mode = PivotMode::kSelect, .cell_bound = 800};
constexpr BuildSettings kBuildSelectColorsFirst = {
    .program = "build_select_colors_first", .dataset = "colors16.ascii",
    .n = kColoursN, .dim = 16, .scale = 1000.0f,
    .distance = DistanceFunction::kL5Mul, .cell_width = 5.0, .bits = 10,
    .samples = 1126, .pivot_mode = PivotMode::kFirstCandidates,
    .cell_bound = 800};
constexpr BuildSettings kBuildLoadFft = {
    .program = "build_load_fft", .dataset = "FFT.data", .n = kFftN,
    .dim = 55, .scale = 1.0f, .distance = DistanceFunction::kChebyshev,
    .cell_width = 0.0, .bits = 14, .samples = 0,
    .pivot_mode = PivotMode::kBareTable, .cell_bound = 10000};
constexpr BuildSettings kBuildLoadColors = {
    .program = "build_load_colors", .dataset = "colors16.ascii",
    .n = kColoursN, .dim = 16, .scale = 1000.0f,
    .distance = DistanceFunction::kL5Mul, .cell_width = 5.0, .bits = 10,
    .samples = 0, .pivot_mode = PivotMode::kBareTable, .cell_bound = 800};

// Object addresses are int32 byte offsets: a configuration's n objects must
// fit the object file's first 2^31 bytes.
constexpr bool addressable(const BuildSettings& s) {
  return s.n <= max_addressable_objects(record_size(s.dim), kBlockLength);
}
static_assert(addressable(kBuildSelectFft));
static_assert(addressable(kBuildSelectFftFirst));
static_assert(addressable(kBuildSelectColors));
static_assert(addressable(kBuildSelectColorsFirst));
static_assert(addressable(kBuildLoadFft));
static_assert(addressable(kBuildLoadColors));

// One configuration of query_best_first. Its queries are the first
// num_queries objects of the dataset.
struct QuerySettings {
  const char* program;
  const char* dataset;
  int32_t dim;
  float scale;
  DistanceFunction distance;
  double cell_width;
  int32_t bits;
  PivotTableLayout table_layout;  // kBare: the pivot count is argument 3
  int32_t num_queries;
};

constexpr QuerySettings kQueryBestFirstColorsNocount = {
    .program = "query_best_first_colors_nocount", .dataset = "colors16.ascii",
    .dim = 16, .scale = 1000.0f, .distance = DistanceFunction::kL5Mul,
    .cell_width = 5.0, .bits = 9, .table_layout = PivotTableLayout::kBare,
    .num_queries = 500};
constexpr QuerySettings kQueryBestFirstColors = {
    .program = "query_best_first_colors", .dataset = "colors16.ascii",
    .dim = 16, .scale = 1000.0f, .distance = DistanceFunction::kL5Mul,
    .cell_width = 5.0, .bits = 9, .table_layout = PivotTableLayout::kCounted,
    .num_queries = 500};

// One configuration of query_grow: the query settings and the largest cell
// coordinate its walks enumerate (below 2^bits).
struct GrowSettings {
  QuerySettings query;
  int32_t cell_bound;
};

constexpr GrowSettings kQueryGrowFft = {
    .query = {.program = "query_grow_fft", .dataset = "FFT.data", .dim = 55,
              .scale = 1.0f, .distance = DistanceFunction::kChebyshev,
              .cell_width = 0.0, .bits = 14,
              .table_layout = PivotTableLayout::kCounted, .num_queries = 500},
    .cell_bound = 10000};
constexpr GrowSettings kQueryGrowFftNocount = {
    .query = {.program = "query_grow_fft_nocount", .dataset = "FFT.data",
              .dim = 55, .scale = 1.0f,
              .distance = DistanceFunction::kChebyshev, .cell_width = 0.0,
              .bits = 14, .table_layout = PivotTableLayout::kBare,
              .num_queries = 500},
    .cell_bound = 10000};
constexpr GrowSettings kQueryGrowColorsNocount = {
    .query = {.program = "query_grow_colors_nocount",
              .dataset = "colors16.ascii", .dim = 16, .scale = 1000.0f,
              .distance = DistanceFunction::kL5Mul, .cell_width = 5.0,
              .bits = 10, .table_layout = PivotTableLayout::kBare,
              .num_queries = 500},
    .cell_bound = 800};
constexpr GrowSettings kQueryGrowColors = {
    .query = {.program = "query_grow_colors", .dataset = "colors16.ascii",
              .dim = 16, .scale = 1000.0f,
              .distance = DistanceFunction::kL5Mul, .cell_width = 5.0,
              .bits = 10, .table_layout = PivotTableLayout::kCounted,
              .num_queries = 500},
    .cell_bound = 800};

// The build steps' configuration for `s` with the folder settings: 30
// candidates, blocks of kBlockLength bytes, the pivot table read back
// without echoing ids (counted after a selection, bare with s.scale
// otherwise). Its index is driver_config(s).index_settings(num_piv).
DriverConfig driver_config(const BuildSettings& s);

// The index that query configuration `s` opens in kIndexFolder: s's
// distance, dim, grid and table layout (a bare table of `num_piv` pivots,
// its coordinates times s.scale), the growing search enumerating cells up
// to `cell_bound`.
IndexSettings index_settings(const QuerySettings& s, int32_t num_piv,
                             int32_t cell_bound = kCellBound);

#endif  // PROGRAMS_SETTINGS_H_

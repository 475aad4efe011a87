// The configurations of the stand-alone build and query programs. Each
// executable is built from one source with PROGRAM_SETTINGS naming one of
// the constants below (programs/CMakeLists.txt).
#ifndef PROGRAMS_SETTINGS_H_
#define PROGRAMS_SETTINGS_H_

#include <cstdint>
#include <string>

#include "driver/config.h"
#include "index/metric_index.h"
#include "object/object.h"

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

// The configurations, one constant each; fields in the order above.
// clang-format off
constexpr int32_t kFftN = 581012;
constexpr int32_t kColoursN = 112682;

constexpr BuildSettings kBuildSelectFft = {
    "build_select_fft", "FFT.data", kFftN, 55, 1.0f,
    DistanceFunction::kChebyshev, 0.0, 14, 581, PivotMode::kSelect, 10000};
constexpr BuildSettings kBuildSelectFftFirst = {
    "build_select_fft_first", "FFT.data", kFftN, 55, 1.0f,
    DistanceFunction::kChebyshev, 0.0, 14, 581, PivotMode::kFirstCandidates,
    10000};
constexpr BuildSettings kBuildSelectColors = {
    "build_select_colors", "colors16.ascii", kColoursN, 16, 1000.0f,
    DistanceFunction::kL5Mul, 5.0, 10, 1126, PivotMode::kSelect, 800};
constexpr BuildSettings kBuildSelectColorsFirst = {
    "build_select_colors_first", "colors16.ascii", kColoursN, 16, 1000.0f,
    DistanceFunction::kL5Mul, 5.0, 10, 1126, PivotMode::kFirstCandidates, 800};
constexpr BuildSettings kBuildLoadFft = {
    "build_load_fft", "FFT.data", kFftN, 55, 1.0f,
    DistanceFunction::kChebyshev, 0.0, 14, 0, PivotMode::kBareTable, 10000};
constexpr BuildSettings kBuildLoadColors = {
    "build_load_colors", "colors16.ascii", kColoursN, 16, 1000.0f,
    DistanceFunction::kL5Mul, 5.0, 10, 0, PivotMode::kBareTable, 800};
// clang-format on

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

// clang-format off
constexpr QuerySettings kQueryBestFirstColorsNocount = {
    "query_best_first_colors_nocount", "colors16.ascii", 16, 1000.0f,
    DistanceFunction::kL5Mul, 5.0, 9, PivotTableLayout::kBare, 500};
constexpr QuerySettings kQueryBestFirstColors = {
    "query_best_first_colors", "colors16.ascii", 16, 1000.0f,
    DistanceFunction::kL5Mul, 5.0, 9, PivotTableLayout::kCounted, 500};
// clang-format on

// One configuration of query_grow: the query settings and the largest cell
// coordinate its walks enumerate (below 2^bits).
struct GrowSettings {
  QuerySettings query;
  int32_t cell_bound;
};

// clang-format off
constexpr GrowSettings kQueryGrowFft = {
    {"query_grow_fft", "FFT.data", 55, 1.0f, DistanceFunction::kChebyshev,
     0.0, 14, PivotTableLayout::kCounted, 500}, 10000};
constexpr GrowSettings kQueryGrowFftNocount = {
    {"query_grow_fft_nocount", "FFT.data", 55, 1.0f,
     DistanceFunction::kChebyshev, 0.0, 14, PivotTableLayout::kBare, 500},
    10000};
constexpr GrowSettings kQueryGrowColorsNocount = {
    {"query_grow_colors_nocount", "colors16.ascii", 16, 1000.0f,
     DistanceFunction::kL5Mul, 5.0, 10, PivotTableLayout::kBare, 500}, 800};
constexpr GrowSettings kQueryGrowColors = {
    {"query_grow_colors", "colors16.ascii", 16, 1000.0f,
     DistanceFunction::kL5Mul, 5.0, 10, PivotTableLayout::kCounted, 500}, 800};
// clang-format on

// The build steps' configuration for `s` with the folder settings: 30
// candidates, blocks of 4096 bytes, the pivot table read back without
// echoing ids (counted after a selection, bare with s.scale otherwise).
DriverConfig driver_config(const BuildSettings& s);

// kIndexFolder followed by "nasa".
std::string index_name();

#endif  // PROGRAMS_SETTINGS_H_

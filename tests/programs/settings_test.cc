// The index that each program configuration describes, and the index made
// from it, against the values of the configuration tables.
#include <sstream>
#include <string>

#include "driver/config.h"
#include "gtest/gtest.h"
#include "index/index_settings.h"
#include "index/metric_index.h"
#include "programs/settings.h"

namespace {

const char* distance_name(DistanceFunction f) {
  switch (f) {
    case DistanceFunction::kL5Pow: return "L5pow";
    case DistanceFunction::kL5Mul: return "L5mul";
    case DistanceFunction::kChebyshev: return "Chebyshev";
  }
  return "?";
}

const char* layout_name(PivotTableLayout l) {
  return l == PivotTableLayout::kBare ? "bare" : "counted";
}

// distance dim pivots width bits bound folder table-folder layout scale
std::string render(const IndexSettings& s) {
  std::ostringstream o;
  o << distance_name(s.distance) << " " << s.dim << " " << s.num_piv << " "
    << s.cell_width << " " << s.bits << " " << s.cell_bound << " " << s.folder
    << " " << s.pivot_table_folder() << " " << layout_name(s.table_layout)
    << " " << s.table_scale;
  return o.str();
}

// The fields up to the folder, as the index made from settings holds them.
std::string render(const MetricIndex& index) {
  std::ostringstream o;
  o << distance_name(index.distance_function) << " " << index.dim << " "
    << index.num_piv << " " << index.cell_width << " " << index.bits << " "
    << index.cell_bound << " " << index.index_folder;
  return o.str();
}

TEST(SettingsTest, EachConfigurationDescribesItsIndex) {
  const std::string f = kIndexFolder;
  struct Case {
    const char* name;
    IndexSettings settings;
    std::string want;  // as render() writes it
  };
  const Case cases[] = {
      {"build_select_fft", driver_config(kBuildSelectFft).index_settings(7),
       "Chebyshev 55 7 0 14 10000 " + f + " " + f + " counted 1"},
      {"build_select_fft_first",
       driver_config(kBuildSelectFftFirst).index_settings(7),
       "Chebyshev 55 7 0 14 10000 " + f + " " + f + " counted 1"},
      {"build_select_colors",
       driver_config(kBuildSelectColors).index_settings(7),
       "L5mul 16 7 5 10 800 " + f + " " + f + " counted 1000"},
      {"build_select_colors_first",
       driver_config(kBuildSelectColorsFirst).index_settings(7),
       "L5mul 16 7 5 10 800 " + f + " " + f + " counted 1000"},
      {"build_load_fft", driver_config(kBuildLoadFft).index_settings(7),
       "Chebyshev 55 7 0 14 10000 " + f + " " + f + " bare 1"},
      {"build_load_colors", driver_config(kBuildLoadColors).index_settings(7),
       "L5mul 16 7 5 10 800 " + f + " " + f + " bare 1000"},
      {"query_best_first_colors_nocount",
       index_settings(kQueryBestFirstColorsNocount, 7),
       "L5mul 16 7 5 9 340 " + f + " " + f + " bare 1000"},
      {"query_best_first_colors", index_settings(kQueryBestFirstColors, 7),
       "L5mul 16 7 5 9 340 " + f + " " + f + " counted 1000"},
      {"query_grow_fft",
       index_settings(kQueryGrowFft.query, 7, kQueryGrowFft.cell_bound),
       "Chebyshev 55 7 0 14 10000 " + f + " " + f + " counted 1"},
      {"query_grow_fft_nocount",
       index_settings(kQueryGrowFftNocount.query, 7,
                      kQueryGrowFftNocount.cell_bound),
       "Chebyshev 55 7 0 14 10000 " + f + " " + f + " bare 1"},
      {"query_grow_colors_nocount",
       index_settings(kQueryGrowColorsNocount.query, 7,
                      kQueryGrowColorsNocount.cell_bound),
       "L5mul 16 7 5 10 800 " + f + " " + f + " bare 1000"},
      {"query_grow_colors",
       index_settings(kQueryGrowColors.query, 7, kQueryGrowColors.cell_bound),
       "L5mul 16 7 5 10 800 " + f + " " + f + " counted 1000"},
      {"tessaly", tessaly_config("run", "data").index_settings(7),
       "L5pow 16 7 5 9 340 run/ run/ counted 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.settings), c.want);
    // The index takes the fields up to its folder.
    const MetricIndex index(c.settings);
    size_t end = 0;
    for (int i = 0; i < 7; ++i) end = c.want.find(' ', end + 1);
    EXPECT_EQ(render(index), c.want.substr(0, end));
  }
}

// A build's bare table stays in the index folder while the build writes
// its files elsewhere.
TEST(SettingsTest, TableFolderApartFromTheFiles) {
  DriverConfig cfg = driver_config(kBuildLoadColors);
  cfg.index_folder = "stage/";
  cfg.table_folder = "live/";
  const IndexSettings s = cfg.index_settings(3);
  EXPECT_EQ(s.index_name(), "stage/nasa");
  EXPECT_EQ(s.pivot_table_folder(), "live/");
  EXPECT_EQ(MetricIndex(s).index_folder, "stage/");
}

}  // namespace

// Fixtures of the search tests: a data set, the Hilbert index that the
// build makes of it, and the Z-order index over the same pivots that the
// tests assemble from the Z-order key list, the bulk load and the Z-order
// bounding-box pass.
#ifndef TESTS_DRIVER_SEARCH_TEST_UTIL_H_
#define TESTS_DRIVER_SEARCH_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/bounding_boxes.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "gtest/gtest.h"
#include "index/cell_enum.h"
#include "tests/driver/driver_test_util.h"

enum class SearchData {
  // colour-like histograms of 4 values times 1000, L5, cell width 5
  kColour,
  // integers 0 to 99 in 6 values, Chebyshev, no grid (cell = distance)
  kInteger,
};

struct SearchSet {
  DriverConfig cfg;         // of the Hilbert index
  DriverConfig zorder_cfg;  // of the Z-order index, in its own folder
  std::unique_ptr<Object[]> objects;  // the data, ids 0 .. n-1
  std::vector<Object> queries;        // new objects, then data objects
};

// Writes `n` integer objects of `dim` values 0..99 (clustered) to `path`.
inline void write_integer_data(const std::string& path, int64_t n, int32_t dim,
                               uint64_t variant, int64_t first = 0) {
  DataGenerator gen(DataKind::kFft, dim, variant);
  std::vector<int32_t> values(dim);
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    gen.generate(first + i, values.data());
    for (int32_t& v : values) v /= 101;
    gen.append_text(values.data(), &text);
  }
  write_file(path, text);
}

// Builds both indexes of `data` with `num_piv` pivots (the first
// candidates) over n objects in blocks of `block_length` bytes.
inline SearchSet make_search_set(const std::string& name, SearchData data,
                                 int32_t num_piv, int32_t n,
                                 int32_t block_length) {
  SearchSet set;
  const std::string dir = fresh_folder(name);
  const bool colour = data == SearchData::kColour;
  const int32_t dim = colour ? 4 : 6;
  DriverConfig& cfg = set.cfg;
  cfg = small_config(dir, n, dim, block_length);
  cfg.samples = std::min(n, 100);
  cfg.num_cand = std::max(cfg.num_cand, num_piv);
  cfg.pivot_mode = PivotMode::kFirstCandidates;
  if (!colour) {
    cfg.scale = 1.0f;
    cfg.distance = DistanceFunction::kChebyshev;
    cfg.cell_width = 0.0;
    cfg.bits = 14;
  }
  const std::string query_path = dir + "queries.txt";
  if (colour) {
    write_colour_data(cfg.data_path, n, dim, 3);
    write_colour_data(query_path, 12, dim, 3, n);
  } else {
    write_integer_data(cfg.data_path, n, dim, 3);
    write_integer_data(query_path, 12, dim, 3, n);
  }
  testing::internal::CaptureStdout();
  build_index(cfg, num_piv);

  set.zorder_cfg = cfg;
  set.zorder_cfg.index_folder = dir + "z/";
  std::filesystem::create_directories(set.zorder_cfg.index_folder);
  std::filesystem::copy_file(dir + "ptable.txt",
                             set.zorder_cfg.index_folder + "ptable.txt");
  {
    MetricIndex index;
    index.index_folder = set.zorder_cfg.index_folder;
    index.dim = dim;
    index.cell_width = cfg.cell_width;
    index.bits = cfg.bits;
    index.read_pivot_table(PivotTableLayout::kCounted, 1.0f, false);
    set.objects = read_objects(cfg.data_path, n, dim, cfg.scale);
    index.write_bulkload_zorder(set.objects.get(), n);
    load_index_files(set.zorder_cfg, index, index.keysize());
  }
  testing::internal::GetCapturedStdout();

  const std::vector<float> q =
      read_values(query_path, 12 * dim, cfg.scale, "query file");
  for (int32_t i = 0; i < 12; ++i)
    set.queries.push_back(make_object(
        -1, std::vector<float>(q.begin() + i * dim, q.begin() + (i + 1) * dim)));
  for (int32_t i : {0, 9, n / 2, n - 1})
    set.queries.push_back(make_object(
        -1, std::vector<float>(set.objects[i].data.get(),
                               set.objects[i].data.get() + dim)));
  return set;
}

// The index of `curve` reopened for searching with a cache of
// `cache_blocks` blocks, its boxes stored by the pass of its curve and its
// object file open, and its root released as a search leaves it. Close its
// tree before it goes.
inline RestoredIndex open_search_index(const SearchSet& set, CurveKeys curve,
                                       int32_t cache_blocks) {
  testing::internal::CaptureStdout();
  RestoredIndex r;
  const int32_t piv = 31;  // replaced by the table's count
  if (curve == CurveKeys::kHilbert) {
    r = restore_index(set.cfg, cache_blocks, piv);
    open_object_file(set.cfg, *r.index);
  } else {
    r = reopen_index(set.zorder_cfg, cache_blocks, piv);
    compute_bounding_boxes_zorder(r.index->tree->root_ptr, *r.index,
                                  set.cfg.cell_bound);
    open_object_file(set.zorder_cfg, *r.index);
  }
  r.index->tree->del_root();
  testing::internal::GetCapturedStdout();
  return r;
}

// The distances from q to every object, by id.
inline std::vector<double> distances_to(const SearchSet& set, const Object& q) {
  distance_function = set.cfg.distance;
  std::vector<double> d;
  for (int32_t i = 0; i < set.cfg.n; ++i) d.push_back(q.distance(set.objects[i]));
  return d;
}

#endif  // TESTS_DRIVER_SEARCH_TEST_UTIL_H_

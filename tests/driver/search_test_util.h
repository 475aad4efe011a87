// Fixtures of the search tests: a data set, the Hilbert index that the
// build makes of it, and the Z-order index over the same pivots.
#ifndef TESTS_DRIVER_SEARCH_TEST_UTIL_H_
#define TESTS_DRIVER_SEARCH_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "driver/bounding_boxes.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "gtest/gtest.h"
#include "index/cell_enum.h"
#include "index/hilbert.h"
#include "index/node_images.h"
#include "index/zorder.h"
#include "tests/driver/driver_test_util.h"
#include "tools/zorder_index.h"

enum class SearchData {
  // colour-like histograms of 4 values times 1000, L5, cell width 5
  kColour,
  // integers 0 to 99 in 6 values, Chebyshev, no grid (cell = distance)
  kInteger,
};

// cfg is that of the Hilbert index; objects hold the data (ids 0 .. n-1),
// queries new objects and then data objects.
struct SearchSet : KnnFixture {
  DriverConfig zorder_cfg;  // of the Z-order index, in its own folder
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
  assemble_zorder_index(set.zorder_cfg, dir + "ptable.txt");
  set.objects = read_objects(cfg.data_path, n, dim, cfg.scale);
  testing::internal::GetCapturedStdout();

  const std::vector<float> q =
      read_values(query_path, 12 * dim, cfg.scale, "query file");
  for (int32_t i = 0; i < 12; ++i)
    set.queries.push_back(make_object(
        -1,
        std::vector<float>(q.begin() + i * dim, q.begin() + (i + 1) * dim)));
  for (int32_t i : {0, 9, n / 2, n - 1})
    set.queries.push_back(
        make_object(-1, std::vector<float>(set.objects[i].data.get(),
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
    r = open_zorder_index(set.zorder_cfg, cache_blocks);
  }
  r.index->tree->del_root();
  testing::internal::GetCapturedStdout();
  return r;
}

// The distances from q to every object, by id.
inline std::vector<double> distances_to(const SearchSet& set, const Object& q) {
  std::vector<double> d;
  for (int32_t i = 0; i < set.cfg.n; ++i)
    d.push_back(q.distance(set.objects[i], set.cfg.distance));
  return d;
}

// A tree of one leaf, bulk-loaded from a key list of the given cells (ids
// 0, 1, ...; obj_addr = 100 + id), with its root loaded, for the walks'
// leaf rules. The index has the grid of `n` pivots of 9 bits.
class OneLeaf {
 public:
  OneLeaf(CurveKeys curve, const std::vector<std::vector<int32_t>>& cells,
          int32_t n = 2, int32_t block_length = 4096) {
    index_.num_piv = n;
    index_.bits = 9;
    const int32_t ks = key_size(n, 9);
    std::vector<std::pair<std::vector<uint32_t>, int32_t>> lines;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::vector<uint32_t> key(ks);
      if (curve == CurveKeys::kHilbert) {
        hilbert_cell_key(key.data(), cells[i].data(), n, ks);
      } else {
        zorder_encode(key.data(), cells[i].data(), n, 9);
      }
      lines.push_back({key, int32_t(i)});
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [key, id] : lines) {
      text += std::to_string(id) + " ";
      for (uint32_t w : key) text += std::to_string(w) + " ";
      text += "\n";
    }
    const std::string dir = fresh_folder("one_leaf");
    write_file(dir + "keys.txt", text);
    index_.tree = std::make_unique<B_Tree>();
    index_.tree->init(dir + "t", block_length, nullptr, ks);
    testing::internal::CaptureStdout();
    index_.tree->bulkload(dir + "keys.txt");
    testing::internal::GetCapturedStdout();
    index_.tree->load_root();
    EXPECT_EQ(root()->level, 0);
    for (int32_t i = 0; i < root()->num_entries; ++i)
      root()->entries[i]->obj_addr = 100 + root()->entries[i]->son;
  }
  ~OneLeaf() { index_.tree->close(); }

  B_Node* root() { return index_.tree->root_ptr; }
  const MetricIndex& index() const { return index_; }
  // The leaf as the searches read it: an image of the node, made anew.
  NodeImages::Node& image() {
    return images_.adopt(*root(), index_.tree->keysize);
  }

 private:
  MetricIndex index_;
  NodeImages images_;
};

// The ids (obj_addr - 100) of reported candidates, sorted.
inline std::vector<int32_t> reported_ids(
    const std::vector<int32_t>& addresses) {
  std::vector<int32_t> ids;
  for (int32_t a : addresses) ids.push_back(a - 100);
  std::sort(ids.begin(), ids.end());
  return ids;
}

#endif  // TESTS_DRIVER_SEARCH_TEST_UTIL_H_

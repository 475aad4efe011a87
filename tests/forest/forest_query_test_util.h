// Small forests and brute-force answers for the tests of the forest's
// queries and pair scans.
#ifndef TESTS_FOREST_FOREST_QUERY_TEST_UTIL_H_
#define TESTS_FOREST_FOREST_QUERY_TEST_UTIL_H_

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/platform.h"
#include "tests/files.h"
#include "tests/forest/forest_test_util.h"
#include "tests/temp_cleanup.h"

// The parts written one after another into a string.
template <typename... Parts>
std::string str(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// The progress lines of a scan over `trees` trees that reports every
// `every` trees.
inline std::string finished_lines(int trees, int every) {
  std::string lines;
  for (int i = every; i <= trees; i += every)
    lines += str("\tFinished ", i, " trees (", i * 100 / trees, "%).\n");
  return lines;
}

// `n` distinct points with ids 1 .. n in `clusters` clusters: each point is
// its cluster's centre (within +-(t - spread)) plus offsets in
// [-spread, spread] along every coordinate.
inline std::vector<Point> clustered_points(int n, int d, int t, int clusters,
                                           int spread, uint32_t start) {
  std::mt19937 rng(start);
  std::uniform_int_distribution<int> centre(-(t - spread), t - spread);
  std::uniform_int_distribution<int> offset(-spread, spread);
  std::vector<std::vector<int32_t>> centres(clusters, std::vector<int32_t>(d));
  for (auto& c : centres)
    for (int32_t& v : c) v = centre(rng);
  std::set<std::vector<int32_t>> seen;
  std::vector<Point> points;
  while (static_cast<int>(points.size()) < n) {
    const auto& c = centres[points.size() % clusters];
    std::vector<int32_t> x(d);
    for (int j = 0; j < d; j++) x[j] = c[j] + offset(rng);
    if (!seen.insert(x).second) continue;
    points.push_back({static_cast<int32_t>(points.size()) + 1, x});
  }
  return points;
}

// A fresh folder per test (or per suite, from its set-up), removed when
// the test binary ends.
inline std::string forest_temp_folder(const std::string& tag) {
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  const testing::TestInfo* t = unit->current_test_info();
  std::string name = str("forestq_", getpid(), "_", unit->current_test_suite()->name(), "_",
                         t != nullptr ? t->name() : "suite", "_", tag);
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TempCleanup::add(dir.string());
  return str(dir.string(), "/");
}

struct ForestShape {
  int t, d, n, B, L, ratio;
  // Build by insertion (which accepts fewer points than n) instead of by
  // bulk load.
  bool insertion = false;
};

// Builds a forest of `points` with the parameters of `shape` in a fresh
// folder and returns it restored, all trees open (hash functions as
// init_forest draws them).
inline std::unique_ptr<Quorin> make_forest(const ForestShape& shape,
                                           const std::vector<Point>& points,
                                           const std::string& tag = "forest") {
  std::string folder = forest_temp_folder(tag);
  std::string path = str(folder, "points.txt");
  write_file(path, point_text(points));
  testing::internal::CaptureStdout();
  bool failed;
  {
    Quorin builder;
    init_forest(builder, shape.t, shape.d, shape.n, shape.B, shape.L, shape.ratio);
    failed = shape.insertion ? builder.build_by_insertion(path, folder)
                            : builder.build_by_bulkload(path, folder);
  }
  auto forest = std::make_unique<Quorin>();
  forest->quiet = 10;
  failed = failed || forest->restore(folder);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed) << out;
  return forest;
}

// What a tree holds, in leaf order, read by walking it.
struct TreeShape {
  int height = 0;  // nodes from the root to a leaf
  int leaves = 0;
  std::vector<std::vector<uint32_t>> keys;
  std::vector<int32_t> ids;
  // Where each leaf's entries start in keys and ids.
  std::vector<size_t> leaf_begin;
};

inline TreeShape shape_of(Quorintree* tree) {
  TreeShape s;
  s.height = for_each_leaf(tree, [&](B_Node* leaf) {
    s.leaves++;
    s.leaf_begin.push_back(s.ids.size());
    for (int i = 0; i < leaf->num_entries; i++) {
      B_Entry* e = leaf->entries[i];
      s.keys.emplace_back(e->key, e->key + tree->keysize);
      s.ids.push_back(e->son);
    }
  });
  return s;
}

inline std::vector<TreeShape> shapes_of(Quorin& f) {
  std::vector<TreeShape> s;
  for (int i = 0; i < f.l; i++) s.push_back(shape_of(f.forest[i]));
  return s;
}

// A forest built once for the tests of a suite, with its points and the
// shapes of its trees.
struct SharedForest {
  std::vector<Point> points;
  std::unique_ptr<Quorin> forest;
  std::vector<TreeShape> shapes;
};

inline SharedForest* new_shared_forest(const ForestShape& shape, std::vector<Point> points) {
  SharedForest* s = new SharedForest{std::move(points), nullptr, {}};
  s->forest = make_forest(shape, s->points);
  s->shapes = shapes_of(*s->forest);
  return s;
}

inline int64_t squared(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  int64_t s = 0;
  for (size_t i = 0; i < a.size(); i++) s += int64_t{a[i] - b[i]} * (a[i] - b[i]);
  return s;
}

// The squared distances from `q` to every point, ascending.
inline std::vector<int64_t> distances_from(const std::vector<Point>& points,
                                           const std::vector<int32_t>& q) {
  std::vector<int64_t> all;
  for (const Point& p : points) all.push_back(squared(p.x, q));
  std::sort(all.begin(), all.end());
  return all;
}

#endif  // TESTS_FOREST_FOREST_QUERY_TEST_UTIL_H_

// Helpers shared by the hashing forest's tests.
#ifndef TESTS_FOREST_FOREST_TEST_UTIL_H_
#define TESTS_FOREST_FOREST_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_node.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/platform.h"
#include "tests/btree/btree_test_util.h"

// One point of a point file.
struct Point {
  int32_t id;
  std::vector<int32_t> x;
};

// `n` points of `d` coordinates within +-t, ids 1 .. n, from a fixed start value.
inline std::vector<Point> random_points(int n, int d, int t, uint32_t start = 7) {
  std::mt19937 gen(start);
  std::vector<Point> points;
  for (int i = 0; i < n; i++) {
    Point p{i + 1, {}};
    for (int k = 0; k < d; k++)
      p.x.push_back(static_cast<int32_t>(gen() % (2 * t + 1)) - t);
    points.push_back(p);
  }
  return points;
}

// The point file text: id, then the coordinates, one point a line.
inline std::string point_text(const std::vector<Point>& points) {
  std::string text;
  for (const Point& p : points) {
    text += std::to_string(p.id);
    for (int32_t v : p.x) {
      text += ' ';
      text += std::to_string(v);
    }
    text += "\n";
  }
  return text;
}

// A forest object with its parameters drawn from the generator's start, so
// that every test gets the same functions; no lines printed.
inline void init_forest(Quorin& q, int t, int d, int n, int B, int L = 0,
                        int ratio = 2) {
  ms_srand(1);
  q.quiet = 10;
  q.init(t, d, n, B, L, ratio);
}

// One leaf entry of a tree: key words, id and point.
struct LeafRecord {
  std::vector<uint32_t> key;
  int32_t id;
  std::vector<int32_t> x;
  bool operator<(const LeafRecord& o) const {
    return std::tie(key, id) < std::tie(o.key, o.id);
  }
  bool operator==(const LeafRecord&) const = default;
};

// The leaf entries of an open tree in leaf-chain order, from the leftmost
// leaf reached through entry 0 of each level.
inline std::vector<LeafRecord> leaf_chain(Quorintree* tree) {
  std::vector<LeafRecord> out;
  for_each_leaf_entry(tree, [&](const B_Entry* entry) {
    const Quorinentry* e = static_cast<const Quorinentry*>(entry);
    out.push_back({std::vector<uint32_t>(e->key, e->key + tree->keysize), e->son,
                   std::vector<int32_t>(e->point, e->point + tree->d)});
  });
  return out;
}

// The Z key of `x` in tree i; empty when it falls off the grid.
inline std::vector<uint32_t> z_key(Quorin& q, int i, const std::vector<int32_t>& x) {
  std::vector<float> h(q.m);
  std::vector<uint32_t> z(q.keywords);
  q.get_hash_values(i, x.data(), h.data());
  if (q.getZ(h.data(), z.data())) return {};
  return z;
}

// What tree i of a forest built from `points` must hold: every point under
// its Z key, in key, then id order.
inline std::vector<LeafRecord> expected_leaves(Quorin& q, int i,
                                               const std::vector<Point>& points) {
  std::vector<LeafRecord> want;
  for (const Point& p : points) want.push_back({z_key(q, i, p.x), p.id, p.x});
  std::sort(want.begin(), want.end());
  return want;
}

#endif  // TESTS_FOREST_FOREST_TEST_UTIL_H_

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forest/closest_pairs.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/block_file.h"
#include "tests/forest/forest_query_test_util.h"

namespace {

// k pair slots, pre-filled with values no scan writes.
struct Pairs {
  explicit Pairs(int k) : dist(k, 1.5f), ids(k, {7, 7}) {}
  std::vector<float> dist;
  std::vector<std::array<int32_t, 2>> ids;
  int32_t (*pairs())[2] { return reinterpret_cast<int32_t(*)[2]>(ids.data()); }
  bool untouched() const {
    for (size_t i = 0; i < dist.size(); i++)
      if (dist[i] != 1.5f || ids[i][0] != 7 || ids[i][1] != 7) return false;
    return true;
  }
  bool empty() const {
    for (size_t i = 0; i < dist.size(); i++)
      if (dist[i] != 10000.0f || ids[i][0] != -1 || ids[i][1] != -1) return false;
    return true;
  }
};

// The squared distances of all pairs, ascending.
std::vector<int64_t> all_pair_distances(const std::vector<Point>& points) {
  std::vector<int64_t> all;
  for (size_t i = 0; i < points.size(); i++)
    for (size_t j = i + 1; j < points.size(); j++) all.push_back(squared(points[i].x, points[j].x));
  std::sort(all.begin(), all.end());
  return all;
}

// Checks that every listed slot holds a pair of distinct stored points,
// smaller id first, listed once, with its true squared distance, in
// ascending order, and that empty slots follow; returns the distances.
std::vector<int64_t> listed_pairs(const std::vector<Point>& points, const Pairs& p) {
  std::vector<int64_t> got;
  std::set<std::pair<int32_t, int32_t>> seen;
  for (size_t i = 0; i < p.dist.size(); i++) {
    SCOPED_TRACE(str("slot ", i));
    int32_t a = p.ids[i][0], b = p.ids[i][1];
    if (a == -1) {
      EXPECT_EQ(b, -1);
      EXPECT_EQ(p.dist[i], 10000.0f);
      continue;
    }
    EXPECT_EQ(got.size(), i) << "a listed slot after an empty one";
    EXPECT_LT(a, b);
    EXPECT_TRUE(seen.insert({a, b}).second) << a << " " << b << " listed twice";
    EXPECT_GE(a, 1);
    EXPECT_LE(b, static_cast<int32_t>(points.size()));
    if (a < 1 || b > static_cast<int32_t>(points.size())) continue;
    EXPECT_EQ(p.dist[i], static_cast<float>(squared(points[a - 1].x, points[b - 1].x)));
    if (!got.empty()) {
      EXPECT_LE(got.back(), static_cast<int64_t>(p.dist[i]));
    }
    got.push_back(static_cast<int64_t>(p.dist[i]));
  }
  return got;
}

// The nodes a scan reads that visits the leaf order of the first
// `trees` trees once: the descent to the first leaf, then every other leaf.
int leaf_order_nodes(const std::vector<TreeShape>& shapes, int trees) {
  int nodes = 0;
  for (int i = 0; i < trees; i++) nodes += shapes[i].height + shapes[i].leaves - 1;
  return nodes;
}

TEST(WindowLevelTest, IsTheFloorOfTheBinaryLogarithm) {
  struct Case {
    int64_t W;
    int want;
  } cases[] = {{1, 0},     {2, 1},         {7, 2},          {8, 3},
               {8191, 12}, {8192, 13},     {32768, 15},     {2097151, 20},
               {1 << 30, 30}, {INT64_C(2147483647), 30}, {INT64_C(2147483648), 31}};
  for (const Case& c : cases) EXPECT_EQ(window_level(c.W), c.want) << c.W;
  for (int j = 0; j < 62; j++) {
    EXPECT_EQ(window_level(INT64_C(1) << j), j);
    EXPECT_EQ(window_level((INT64_C(2) << j) - 1), j);
  }
}

// A forest of several multi-leaf trees, full for the window scans.
class PairScanTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_ = new_shared_forest({200, 4, 200, 64, 0, 2}, clustered_points(200, 4, 200, 5, 15, 21)); }
  static void TearDownTestSuite() { delete s_; }
  static SharedForest* s_;
};
SharedForest* PairScanTest::s_ = nullptr;

// A window of 2^(u + 1) never restarts, so every tree compares all its
// pairs (within the budget here): the brute-force closest pairs.
TEST_F(PairScanTest, WideWindowFindsTheBruteForcePairs) {
  ASSERT_GE(s_->forest->l, 2);
  ASSERT_GT(s_->shapes[0].leaves, 1);
  ASSERT_LE(int64_t{200} * 199 / 2, int64_t{2} * s_->forest->B * s_->forest->n);
  const std::vector<int64_t> truth = all_pair_distances(s_->points);
  for (int k : {1, 12, 40}) {
    SCOPED_TRACE(str("k ", k));
    Pairs p(k);
    double reads = block_reads;
    testing::internal::CaptureStdout();
    int nodes = s_->forest->closest_pairs_window(int64_t{2} << s_->forest->u, k, p.dist.data(),
                                              p.pairs());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nodes, leaf_order_nodes(s_->shapes, s_->forest->l));
    EXPECT_EQ(block_reads - reads, nodes);
    EXPECT_EQ(listed_pairs(s_->points, p), std::vector<int64_t>(truth.begin(), truth.begin() + k));
    EXPECT_EQ(out, finished_lines(s_->forest->l, 1));
  }
}

// The pairs of distinct points in a list that never fills: all the scan
// compares, however far apart.
using PairSet = std::set<std::pair<int32_t, int32_t>>;

void keep(PairSet& set, int32_t a, int32_t b) { set.insert({std::min(a, b), std::max(a, b)}); }

PairSet as_set(const std::vector<Point>& points, const Pairs& p) {
  listed_pairs(points, p);
  PairSet set;
  for (const auto& ab : p.ids)
    if (ab[0] != -1) set.insert({ab[0], ab[1]});
  return set;
}

// The window scan by its definition: each entry is compared with every
// entry since the window opened, unless its level against the opening
// key exceeds lw, which opens a new window at it.
PairSet window_pairs(Quorin& f, const std::vector<TreeShape>& shapes, int lw) {
  PairSet set;
  for (const TreeShape& s : shapes) {
    size_t open = 0;
    for (size_t e = 1; e < s.ids.size(); e++) {
      if (f.llcp_level(s.keys[open].data(), s.keys[e].data()) > lw) {
        open = e;
        continue;
      }
      for (size_t x = open; x < e; x++) keep(set, s.ids[x], s.ids[e]);
    }
  }
  return set;
}

// Windows of every width compare what their definition says, and read the
// leaf order once.
TEST_F(PairScanTest, WindowsOpenWhereALevelExceedsTheLogOfW) {
  size_t kept = 0;
  for (int64_t W : {int64_t{1}, int64_t{8}, int64_t{100}}) {
    SCOPED_TRACE(str("W ", W));
    const PairSet want = window_pairs(*s_->forest, s_->shapes, window_level(W));
    kept += want.size();
    Pairs p(static_cast<int>(want.size()) + 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(s_->forest->closest_pairs_window(W, static_cast<int>(p.dist.size()),
                                               p.dist.data(), p.pairs()),
              leaf_order_nodes(s_->shapes, s_->forest->l));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(as_set(s_->points, p), want);
  }
  EXPECT_GT(kept, 100u);
}

// The pair totals per level as the window estimate defines them: a run at
// level j opens with an entry and takes the following entries while their
// level against the run's opening key is j or less.
TEST_F(PairScanTest, WindowEstimateIsTheFirstLevelWhosePairsExceedTheBudget) {
  const int u = s_->forest->u;
  std::vector<int64_t> total(u, 0);
  for (const TreeShape& s : s_->shapes) {
    for (int j = 0; j < u; j++) {
      size_t open = 0;
      for (size_t e = 1; e <= s.keys.size(); e++) {
        if (e == s.keys.size() ||
            s_->forest->llcp_level(s.keys[open].data(), s.keys[e].data()) > j) {
          int64_t c = e - open;
          total[j] += c * (c - 1) / 2;
          open = e;
        }
      }
    }
  }
  const int64_t budget = int64_t{2} * s_->forest->B * s_->forest->n * s_->forest->l;
  int j = 0;
  while (j < u && total[j] <= budget) j++;
  int64_t W = -5;
  testing::internal::CaptureStdout();
  int nodes = s_->forest->estimate_window(&W);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nodes, leaf_order_nodes(s_->shapes, s_->forest->l));
  EXPECT_EQ(W, int64_t{2} << j);
  EXPECT_EQ(W & (W - 1), 0) << "not a power of two";
  EXPECT_EQ(out, finished_lines(s_->forest->l, 5));
}

TEST_F(PairScanTest, RefusesBadArguments) {
  struct Case {
    const char* name;
    int64_t W;
    int k;
    bool leafwise;
    const char* out;
  } cases[] = {
      {"window W 0", 0, 3, false, "Quorin::closest_pairs_window - W and k must be at least 1.\n"},
      {"window k 0", 8, 0, false, "Quorin::closest_pairs_window - W and k must be at least 1.\n"},
      {"leafwise k 0", 0, 0, true, "Quorin::closest_pairs_leafwise - k must be at least 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pairs p(3);
    testing::internal::CaptureStdout();
    int got = c.leafwise ? s_->forest->closest_pairs_leafwise(c.k, 2, p.dist.data(), p.pairs())
                         : s_->forest->closest_pairs_window(c.W, c.k, p.dist.data(), p.pairs());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(p.untouched());
  }
}

// The leaf-wise scan over trees of one leaf each compares all pairs of
// every tree; a pair met in several trees is listed once.
TEST(LeafwiseTest, OneLeafPerTreeGivesTheBruteForcePairs) {
  const auto points = clustered_points(30, 4, 200, 1, 12, 22);
  auto forest = make_forest({200, 4, 400, 1024, 0, 1, true}, points);
  ASSERT_GE(forest->l, 2);
  for (const TreeShape& s : shapes_of(*forest)) ASSERT_EQ(s.leaves, 1);
  const std::vector<int64_t> truth = all_pair_distances(points);
  struct Case {
    int k, L, trees;
  } cases[] = {{5, 1, 1}, {5, 100, forest->l}, {30, forest->l, forest->l}, {500, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(str("k ", c.k, " L ", c.L));
    Pairs p(c.k);
    EXPECT_EQ(forest->closest_pairs_leafwise(c.k, c.L, p.dist.data(), p.pairs()), c.trees);
    size_t listed = std::min<size_t>(c.k, truth.size());
    EXPECT_EQ(listed_pairs(points, p), std::vector<int64_t>(truth.begin(), truth.begin() + listed));
  }
  for (int L : {0, -3}) {
    Pairs p(4);
    EXPECT_EQ(forest->closest_pairs_leafwise(4, L, p.dist.data(), p.pairs()), 0);
    EXPECT_TRUE(p.empty());
  }
}

// The k pair slots as the scans keep them: ascending distances, an empty
// slot farther than any pair, a pair that does not undercut a full list's
// last slot dropped, equal distances in the order they came.
struct ModelList {
  struct Slot {
    int64_t dist;
    int32_t a, b;
    bool operator==(const Slot&) const = default;
  };
  size_t k;
  std::vector<Slot> slots;
  bool full() const { return slots.size() == k; }
  void offer(const std::vector<Point>& points, int32_t a, int32_t b, bool check_listed) {
    if (a > b) std::swap(a, b);
    const int64_t s = squared(points[a - 1].x, points[b - 1].x);
    if (full() && s >= slots.back().dist) return;
    if (check_listed && std::find(slots.begin(), slots.end(), Slot{s, a, b}) != slots.end())
      return;
    auto at = std::upper_bound(slots.begin(), slots.end(), s,
                               [](int64_t v, const Slot& x) { return v < x.dist; });
    slots.insert(at, {s, a, b});
    if (slots.size() > k) slots.pop_back();
  }
};

std::vector<ModelList::Slot> slots_of(const Pairs& p) {
  std::vector<ModelList::Slot> got;
  for (size_t i = 0; i < p.dist.size() && p.ids[i][0] != -1; i++)
    got.push_back({static_cast<int64_t>(p.dist[i]), p.ids[i][0], p.ids[i][1]});
  return got;
}

// The leaf-wise scan by its definition: all pairs of each leaf R, then R
// with the leaves after it until an entry whose 2^(level + 1) against R's
// last key exceeds the square root of the k-th distance, which is infinite
// while the k-th slot is empty. Counts the descent, every leaf read
// across, and each move of R.
ModelList leafwise_pairs(Quorin& f, const std::vector<TreeShape>& shapes,
                         const std::vector<Point>& points, int trees, int k, int* nodes) {
  ModelList list{static_cast<size_t>(k), {}};
  const bool check_listed = trees > 1;
  *nodes = 0;
  for (int t = 0; t < trees; t++) {
    const TreeShape& s = shapes[t];
    auto end = [&](size_t leaf) {
      return leaf + 1 < s.leaf_begin.size() ? s.leaf_begin[leaf + 1] : s.ids.size();
    };
    *nodes += s.height;
    for (size_t r = 0; r < s.leaf_begin.size(); r++) {
      const size_t rb = s.leaf_begin[r], re = end(r);
      for (size_t x = rb; x < re; x++)
        for (size_t y = x + 1; y < re; y++) list.offer(points, s.ids[x], s.ids[y], check_listed);
      bool more = re > rb;
      for (size_t q = r + 1; more && q < s.leaf_begin.size(); q++) {
        ++*nodes;
        for (size_t y = s.leaf_begin[q]; more && y < end(q); y++) {
          int level = f.llcp_level(s.keys[re - 1].data(), s.keys[y].data());
          more = !list.full() || (int64_t{1} << (level + 1)) * (int64_t{1} << (level + 1)) <=
                                     list.slots.back().dist;
          for (size_t x = rb; more && x < re; x++)
            list.offer(points, s.ids[y], s.ids[x], check_listed);
        }
      }
      if (r + 1 < s.leaf_begin.size()) ++*nodes;
    }
  }
  return list;
}

// With a list that fills, the level rule ends the cross part after some
// leaves; with one that never fills, every leaf after R is read.
TEST_F(PairScanTest, LeafwisePairsALeafWithTheLeavesAfterItWhileTheLevelAllows) {
  const TreeShape& s = s_->shapes[0];
  const int all_pairs = 200 * 199 / 2;
  struct Case {
    int L, k;
  } cases[] = {{1, 30}, {s_->forest->l, 30}, {1, all_pairs + 5}};
  for (const auto& [L, k] : cases) {
    SCOPED_TRACE(str("L ", L, " k ", k));
    int want_nodes;
    const ModelList want = leafwise_pairs(*s_->forest, s_->shapes, s_->points, L, k, &want_nodes);
    if (k == all_pairs + 5) {
      EXPECT_EQ(want_nodes, L * (s.height + s.leaves * (s.leaves + 1) / 2 - 1));
      EXPECT_EQ(want.slots.size(), static_cast<size_t>(all_pairs));
    } else {
      EXPECT_GT(want_nodes, L * (s.height + s.leaves - 1));
      EXPECT_LT(want_nodes, L * (s.height + s.leaves * (s.leaves + 1) / 2 - 1));
    }
    Pairs p(k);
    double reads = block_reads;
    int nodes = s_->forest->closest_pairs_leafwise(k, L, p.dist.data(), p.pairs());
    EXPECT_EQ(nodes, want_nodes);
    EXPECT_EQ(block_reads - reads, nodes);
    listed_pairs(s_->points, p);
    EXPECT_TRUE(slots_of(p) == want.slots);
  }
}

// 400 points of a 4-d grid of spacing 150: no pair is nearer than the
// empty slot's 10000, yet both scans fill every slot; three more points at
// distance 1 from grid points come first.
TEST(FarPairsTest, FillEverySlotWhateverTheDistance) {
  std::vector<Point> points;
  for (int a = 0; a < 5; a++)
    for (int b = 0; b < 5; b++)
      for (int c = 0; c < 4; c++)
        for (int e = 0; e < 4; e++)
          points.push_back({static_cast<int32_t>(points.size()) + 1,
                            {150 * a - 300, 150 * b - 300, 150 * c - 225, 150 * e - 225}});
  for (int extra : {0, 3}) {
    SCOPED_TRACE(str("extra ", extra));
    std::vector<Point> all = points;
    for (int i = 0; i < extra; i++) {
      std::vector<int32_t> x = points[97 * i + 11].x;
      x[i] += 1;
      all.push_back({static_cast<int32_t>(all.size()) + 1, x});
    }
    const int n = static_cast<int>(all.size());
    auto forest = make_forest({300, 4, n, 64, 0, 2}, all, str("grid", extra));
    const int k = extra == 0 ? 5 : 6;
    const std::vector<int64_t> truth = all_pair_distances(all);
    EXPECT_EQ(truth[extra], extra == 0 ? 22500 : 22201);
    Pairs window(k), leafwise(k);
    testing::internal::CaptureStdout();
    EXPECT_GT(forest->closest_pairs_window(int64_t{2} << forest->u, k, window.dist.data(),
                                           window.pairs()),
              0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(listed_pairs(all, window), std::vector<int64_t>(truth.begin(), truth.begin() + k));
    const std::vector<TreeShape> shapes = shapes_of(*forest);
    int want_nodes;
    const ModelList want = leafwise_pairs(*forest, shapes, all, forest->l, k, &want_nodes);
    EXPECT_EQ(forest->closest_pairs_leafwise(k, forest->l, leafwise.dist.data(),
                                             leafwise.pairs()),
              want_nodes);
    EXPECT_EQ(listed_pairs(all, leafwise).size(), static_cast<size_t>(k));
    EXPECT_TRUE(slots_of(leafwise) == want.slots);
    EXPECT_EQ(leafwise.dist[extra], truth[extra]);
  }
}

// A forest of one point has no pairs: the totals stay 0 and the estimate
// is 2^(u + 1); the lists stay empty.
TEST(SinglePointTest, HasNoPairs) {
  const auto points = clustered_points(1, 4, 200, 1, 10, 23);
  auto forest = make_forest({200, 4, 400, 1024, 0, 2, true}, points);
  forest->n = 1;
  int64_t W = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(forest->estimate_window(&W), forest->l);
  EXPECT_EQ(W, int64_t{2} << forest->u);
  Pairs window(3), leafwise(3);
  EXPECT_EQ(forest->closest_pairs_window(W, 3, window.dist.data(), window.pairs()), forest->l);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(forest->closest_pairs_leafwise(3, forest->l, leafwise.dist.data(), leafwise.pairs()),
            forest->l);
  EXPECT_TRUE(window.empty());
  EXPECT_TRUE(leafwise.empty());
}

// The window scans need every tree that the data size calls for, and a
// budget 2 * B * n * l within 64 bits; they fail before reading a node.
TEST(WindowScanLimitsTest, FailWithoutAFullForestOrBeyondTheBudget) {
  const auto points = clustered_points(200, 4, 200, 5, 15, 24);
  auto capped = make_forest({200, 4, 200, 64, 2, 2}, points);  // needs 4 trees
  ASSERT_EQ(capped->l, 2);
  Quorin huge;  // fields set by hand; no tree is read
  huge.n = INT_MAX;
  huge.B = INT_MAX;
  huge.d = 1;
  huge.l = 2;
  huge.u = 10;
  huge.m = 1;
  huge.keywords = 1;
  struct Case {
    const char* name;
    Quorin* forest;
    const char* out;
    bool lists_set;
  } cases[] = {
      {"capped", capped.get(), "I must play with a full forest for that.\n", false},
      {"huge", &huge, "Dataset too big for me to handle.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t W = -5;
    Pairs p(3);
    double reads = block_reads;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.forest->estimate_window(&W), -1);
    EXPECT_EQ(c.forest->closest_pairs_window(8, 3, p.dist.data(), p.pairs()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), str(c.out, c.out));
    EXPECT_EQ(W, -5);
    EXPECT_EQ(c.lists_set ? p.empty() : p.untouched(), true);
    EXPECT_EQ(block_reads, reads);
  }
}

}  // namespace

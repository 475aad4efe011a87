#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "btree/node_view.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/block_file.h"
#include "storage/coding.h"
#include "tests/fatal.h"
#include "tests/forest/forest_query_test_util.h"

namespace {

// k result slots with their own point arrays.
class Results {
 public:
  Results(int k, int d) : slots_(k), points_(k, std::vector<int32_t>(d, 7)) {
    for (int i = 0; i < k; i++) {
      slots_[i].d = d;
      slots_[i].point = points_[i].data();
      slots_[i].id = 99;
      slots_[i].dist = 1.5f;
    }
  }
  Quorincandidate* data() { return slots_.data(); }
  const Quorincandidate& operator[](int i) const { return slots_[i]; }
  int size() const { return static_cast<int>(slots_.size()); }

 private:
  std::vector<Quorincandidate> slots_;
  std::vector<std::vector<int32_t>> points_;
};

// Checks that the listed slots come first, in ascending order, each a
// stored point listed once with its own coordinates and true squared
// distance, and the empty slots after them hold -1 and 10000. Returns
// the squared distances listed.
std::vector<int64_t> listed_distances(const std::vector<Point>& points,
                                      const std::vector<int32_t>& q, const Results& r) {
  std::vector<int64_t> got;
  std::set<int32_t> ids;
  for (int i = 0; i < r.size(); i++) {
    SCOPED_TRACE(str("slot ", i));
    if (r[i].id == -1) {
      EXPECT_EQ(r[i].dist, 10000.0f);
      continue;
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(i)) << "a listed slot after an empty one";
    EXPECT_TRUE(ids.insert(r[i].id).second) << "id " << r[i].id << " listed twice";
    EXPECT_GE(r[i].id, 1);
    EXPECT_LE(r[i].id, static_cast<int32_t>(points.size()));
    if (r[i].id < 1 || r[i].id > static_cast<int32_t>(points.size())) continue;
    const Point& p = points[r[i].id - 1];
    EXPECT_EQ(std::vector<int32_t>(r[i].point, r[i].point + q.size()), p.x);
    EXPECT_EQ(r[i].dist, static_cast<float>(squared(p.x, q)));
    if (!got.empty()) {
      EXPECT_LE(got.back(), static_cast<int64_t>(r[i].dist));
    }
    got.push_back(static_cast<int64_t>(r[i].dist));
  }
  return got;
}

// The nodes that a walk reaching every point of the first L trees counts,
// and the blocks it reads: per tree the descent and every other leaf once;
// each cursor also asks once past the end of its leaf chain (counted, not
// read), except the last one when the trees searched hold the n * l
// candidates of the walk's budget: that one ends the walk. Both cursors start unless the
// query's key lies below or above every key of the tree. Returns false
// when the query's key equals a stored key (the descent then depends on
// where that run starts).
struct WalkCost {
  int nodes = 0;
  int reads = 0;
};
bool full_walk_cost(Quorin& f, const std::vector<TreeShape>& shapes,
                    const std::vector<int32_t>& q, int L, WalkCost* cost) {
  *cost = {};
  int64_t entries = 0;
  for (int i = 0; i < L; i++) {
    const std::vector<uint32_t> z = z_key(f, i, q);
    EXPECT_FALSE(z.empty());
    const TreeShape& s = shapes[i];
    if (std::find(s.keys.begin(), s.keys.end(), z) != s.keys.end()) return false;
    bool one_side = z < s.keys.front() || z > s.keys.back();
    cost->nodes += s.height + s.leaves + (one_side ? 0 : 1);
    cost->reads += s.height + s.leaves - 1;
    entries += static_cast<int64_t>(s.ids.size());
  }
  if (entries == int64_t{f.n} * f.l) cost->nodes--;
  return true;
}

// Queries near the points of `points` but not among them.
std::vector<std::vector<int32_t>> queries_near(const std::vector<Point>& points, int count,
                                               int spread, uint32_t start) {
  std::set<std::vector<int32_t>> stored;
  for (const Point& p : points) stored.insert(p.x);
  std::mt19937 rng(start);
  std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
  std::uniform_int_distribution<int> offset(-spread, spread);
  std::vector<std::vector<int32_t>> qs;
  while (static_cast<int>(qs.size()) < count) {
    std::vector<int32_t> q = points[pick(rng)].x;
    for (int32_t& v : q) v += offset(rng);
    if (!stored.count(q)) qs.push_back(q);
  }
  return qs;
}

class KnnRatioOneTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_ = new_shared_forest({200, 4, 200, 64, 0, 1}, clustered_points(200, 4, 200, 5, 15, 11)); }
  static void TearDownTestSuite() { delete s_; }
  static SharedForest* s_;
};
SharedForest* KnnRatioOneTest::s_ = nullptr;

TEST_F(KnnRatioOneTest, FixtureHasDeepTreesHoldingEveryPoint) {
  ASSERT_GE(s_->forest->l, 3);
  for (const TreeShape& s : s_->shapes) {
    EXPECT_GE(s.height, 3);
    std::vector<int32_t> ids = s.ids;
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), 200u);
    for (int i = 0; i < 200; i++) EXPECT_EQ(ids[i], i + 1);
  }
}

// With ratio 1 and k >= 2 the walk stops only at a k-th distance of 1 or
// less, so where every k-th distance exceeds 1 it reaches every point of
// the trees it searches: the answer is the brute-force one, and the cost
// is every leaf of every tree.
TEST_F(KnnRatioOneTest, FindsTheBruteForceNeighboursAtTheCostOfAFullWalk) {
  struct Case {
    int k, L;
  } cases[] = {{2, 0}, {5, 0}, {10, 3}, {5, 1}, {7, 100}};
  const auto queries = queries_near(s_->points, 25, 6, 5);
  int costed = 0;
  for (const Case& c : cases) {
    const int trees = c.L == 0 || c.L > s_->forest->l ? s_->forest->l : c.L;
    for (size_t qi = 0; qi < queries.size(); qi++) {
      const auto& q = queries[qi];
      SCOPED_TRACE(str("k ", c.k, " L ", c.L, " query ", qi));
      std::vector<int64_t> truth = distances_from(s_->points, q);
      ASSERT_GT(truth[c.k - 1], 1);
      ASSERT_LT(truth[c.k - 1], 10000);
      Results r(c.k, 4);
      double reads = block_reads;
      int nodes = s_->forest->knn(q.data(), c.k, r.data(), c.L);
      reads = block_reads - reads;
      truth.resize(c.k);
      EXPECT_EQ(listed_distances(s_->points, q, r), truth);
      WalkCost cost;
      if (full_walk_cost(*s_->forest, s_->shapes, q, trees, &cost)) {
        costed++;
        EXPECT_EQ(nodes, cost.nodes);
        EXPECT_EQ(reads, cost.reads);
      }
    }
  }
  EXPECT_GE(costed, 100);
}

// k = 1 over at least the derived tree count caps the walk at
// ceil(2 * B * l / d) candidates, far fewer than the trees hold; over
// fewer trees the budget is n * l and the walk is complete again.
TEST_F(KnnRatioOneTest, OneNeighbourOverAllTreesStopsAtItsSmallerBudget) {
  Quorin& f = *s_->forest;
  ASSERT_LT(2 * f.B * f.l / f.d, f.n * f.l);
  int capped = 0;
  for (const auto& q : queries_near(s_->points, 25, 6, 8)) {
    std::vector<int64_t> truth = distances_from(s_->points, q);
    if (truth[0] <= 1) continue;
    truth.resize(1);
    WalkCost all, three;
    if (!full_walk_cost(f, s_->shapes, q, f.l, &all) ||
        !full_walk_cost(f, s_->shapes, q, 3, &three))
      continue;
    Results r(1, 4);
    int nodes = f.knn(q.data(), 1, r.data(), 0);
    listed_distances(s_->points, q, r);
    EXPECT_LT(nodes, all.nodes);
    capped++;
    EXPECT_EQ(f.knn(q.data(), 1, r.data(), 3), three.nodes);
    EXPECT_EQ(listed_distances(s_->points, q, r), truth);
  }
  EXPECT_GE(capped, 15);
}

TEST_F(KnnRatioOneTest, SelfQueryListsThePointOnceAtDistanceZero) {
  for (int id : {1, 77, 200}) {
    SCOPED_TRACE(str("id ", id));
    const std::vector<int32_t>& q = (s_->points)[id - 1].x;
    Results r(4, 4);
    ASSERT_GT(s_->forest->knn(q.data(), 4, r.data(), 0), 0);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].dist, 0.0f);
    std::vector<int64_t> truth = distances_from(s_->points, q);
    truth.resize(4);
    EXPECT_EQ(listed_distances(s_->points, q, r), truth);
  }
}

TEST_F(KnnRatioOneTest, RefusesBadArgumentsAndQueriesOffTheGrid) {
  const std::vector<int32_t> q = (s_->points)[0].x;
  struct Case {
    const char* name;
    int k, L;
    std::vector<int32_t> query;
    int want;
    const char* out;
    bool initialised;  // the result list was reset before the failure
  } cases[] = {
      {"negative L", 3, -1, q, -1, "-l must be followed by a nonnegative integer.\n", false},
      {"k of 0", 0, 0, q, -1, "Quorin::knn - k must be at least 1.\n", false},
      {"off the grid", 3, 0, {2000000000, -2000000000, 2000000000, 2000000000}, -1,
       "Illegal coordinate in the hash space found.\ngetZ error in Quorin::knn.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Results r(3, 4);
    testing::internal::CaptureStdout();
    int got = s_->forest->knn(c.query.data(), c.k, r.data(), c.L);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(got, c.want);
    for (int i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].id, c.initialised ? -1 : 99);
      EXPECT_EQ(r[i].dist, c.initialised ? 10000.0f : 1.5f);
    }
  }
}

// At ratio 2 the walk stops at the first candidate whose 2^(level + 1)
// reaches the current k-th distance; the answer is approximate, with no
// guaranteed recall, but still well-formed.
TEST(KnnRatioTwoTest, ListsTrueDistancesInOrderAndReportsRecall) {
  const auto points = clustered_points(400, 4, 200, 8, 15, 12);
  auto forest = make_forest({200, 4, 400, 64, 0, 2}, points);
  const auto queries = queries_near(points, 40, 6, 6);
  const int k = 5;
  int hits = 0;
  for (const auto& q : queries) {
    Results r(k, 4);
    ASSERT_GT(forest->knn(q.data(), k, r.data(), 0), 0);
    std::vector<int64_t> got = listed_distances(points, q, r);
    int64_t kth = distances_from(points, q)[k - 1];
    for (int64_t s : got) hits += s <= kth;
  }
  double recall = static_cast<double>(hits) / (k * queries.size());
  RecordProperty("recall", std::to_string(recall));
  printf("recall at ratio 2, k %d over %zu queries: %.3f\n", k, queries.size(), recall);
}

// An empty slot (id -1) is farther than any point, whatever its stored
// 10000: the list holds the k nearest distinct points offered, in order,
// and the slots it cannot fill keep id -1 and 10000. The return value is
// the last slot's stored distance.
TEST(UpdateResultTest, EmptySlotsTakeAnyPointAndKeepTheirMarker) {
  struct Case {
    const char* name;
    int k;
    std::vector<std::pair<int32_t, float>> offers;  // id, squared distance
  } cases[] = {
      {"far points only", 3, {{5, 40000}, {6, 250000}}},
      {"exactly the marker", 2, {{3, 10000}, {4, 10000.5f}, {3, 10000}}},
      {"near and far", 4, {{1, 20000}, {2, 50}, {3, 10000}, {4, 9999}, {1, 20000}, {5, 1e6f}}},
      {"full list keeps the nearest", 2, {{1, 30000}, {2, 20000}, {3, 25000}, {4, 10}, {2, 20000}}},
      {"one slot", 1, {{9, 1e9f}, {8, 2e9f}, {7, 12345}}},
  };
  Quorin forest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Results r(c.k, 2);
    for (int i = 0; i < c.k; i++) {
      r.data()[i].id = -1;
      r.data()[i].dist = 10000.0f;
    }
    std::map<int32_t, float> offered;
    for (const auto& [id, dist] : c.offers) {
      offered[id] = dist;
      std::vector<int32_t> x = {id, -id};
      Quorincandidate cand{2, id, 0, 0, x.data(), 0, dist};
      float got = forest.update_result(r.data(), &cand, c.k);
      EXPECT_EQ(got, r[c.k - 1].dist);
    }
    std::vector<std::pair<float, int32_t>> want;
    for (const auto& [id, dist] : offered) want.push_back({dist, id});
    std::sort(want.begin(), want.end());
    want.resize(std::min<size_t>(want.size(), c.k));
    for (int i = 0; i < c.k; i++) {
      SCOPED_TRACE(str("slot ", i));
      if (i < static_cast<int>(want.size())) {
        EXPECT_EQ(r[i].id, want[i].second);
        EXPECT_EQ(r[i].dist, want[i].first);
        EXPECT_EQ(r[i].point[1], -want[i].second);
      } else {
        EXPECT_EQ(r[i].id, -1);
        EXPECT_EQ(r[i].dist, 10000.0f);
      }
    }
  }
}

// Points spread so far apart that every neighbour lies beyond Euclidean
// distance 100 (the square root of the empty slot's 10000): at ratio 1
// the walk still reaches every point and answers as brute force does; at
// ratio 2 an empty k-th slot never stops it, so every slot is filled with
// a true point at its true distance.
TEST(KnnFarPointsTest, FillsEverySlotBeyondTheEmptyMarker) {
  const auto points = clustered_points(200, 4, 200000, 5, 1000, 17);
  auto ratio_one = make_forest({200000, 4, 200, 128, 0, 1}, points, "ratio1");
  auto ratio_two = make_forest({200000, 4, 200, 128, 0, 2}, points, "ratio2");
  std::vector<std::vector<int32_t>> queries;
  for (const auto& q : queries_near(points, 60, 300, 9))
    if (distances_from(points, q)[0] > 10000) queries.push_back(q);
  ASSERT_GE(queries.size(), 20u);
  struct Case {
    const char* name;
    Quorin* forest;
    int k, L;
    bool exact;
  } cases[] = {
      {"ratio 1, k 2", ratio_one.get(), 2, 0, true},
      {"ratio 1, k 10 over 3 trees", ratio_one.get(), 10, 3, true},
      {"ratio 2, k 1", ratio_two.get(), 1, 0, false},
      {"ratio 2, k 10", ratio_two.get(), 10, 0, false},
      {"ratio 2, k 10 over 1 tree", ratio_two.get(), 10, 1, false},
  };
  for (const Case& c : cases) {
    for (size_t qi = 0; qi < queries.size(); qi++) {
      SCOPED_TRACE(str(c.name, ", query ", qi));
      const auto& q = queries[qi];
      std::vector<int64_t> truth = distances_from(points, q);
      truth.resize(c.k);
      Results r(c.k, 4);
      ASSERT_GT(c.forest->knn(q.data(), c.k, r.data(), c.L), 0);
      std::vector<int64_t> got = listed_distances(points, q, r);
      if (c.exact) {
        EXPECT_EQ(got, truth);
      } else {
        EXPECT_EQ(got.size(), static_cast<size_t>(c.k));
      }
    }
  }
}

// A forest whose trees are single leaves: queries below or above every
// key start one cursor, the others two; a walk counts the root leaf and
// the ends it asks past. With fewer than k points, the last slots stay
// empty.
TEST(KnnOneLeafTest, CountsTheCursorsItStartsAndLeavesMissingSlotsEmpty) {
  const auto points = clustered_points(30, 4, 200, 1, 10, 13);
  auto forest = make_forest({200, 4, 400, 1024, 0, 1, true}, points);
  const std::vector<TreeShape> shapes = shapes_of(*forest);
  for (const TreeShape& s : shapes) {
    ASSERT_EQ(s.height, 1);
    ASSERT_EQ(s.ids.size(), 30u);
  }
  const int k = 33;
  const auto queries = queries_near(points, 60, 10, 7);
  int one_side = 0, costed = 0;
  for (const auto& q : queries) {
    Results r(k, 4);
    int nodes = forest->knn(q.data(), k, r.data(), 0);
    std::vector<int64_t> truth = distances_from(points, q);
    EXPECT_EQ(listed_distances(points, q, r), truth);
    for (int i = 30; i < k; i++) EXPECT_EQ(r[i].id, -1);
    WalkCost cost;
    if (!full_walk_cost(*forest, shapes, q, forest->l, &cost)) continue;
    costed++;
    EXPECT_EQ(nodes, cost.nodes);
    one_side += cost.nodes < 3 * forest->l;
  }
  EXPECT_GE(costed, 40);
  EXPECT_GT(one_side, 0) << "no query fell below or above every key of a tree";
}

// Trees without entries start no cursor and the pair scans skip them:
// each scan reads only the root leaf of every tree.
TEST(EmptyTreesTest, AreSkippedByEveryScan) {
  // Pages of 128 words: the build by insertion needs 5 entries above the leaves.
  auto forest = make_forest({200, 4, 800, 128, 0, 2, true}, {});
  const int l = forest->l;
  ASSERT_GE(l, 5);
  Results r(3, 4);
  const std::vector<int32_t> q = {1, 2, 3, 4};
  EXPECT_EQ(forest->knn(q.data(), 3, r.data(), 0), l);
  EXPECT_TRUE(listed_distances({}, q, r).empty());
  int64_t W = 0;
  std::vector<float> dist(2, 1.5f);
  int32_t pairs[2][2] = {{7, 7}, {7, 7}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(forest->estimate_window(&W), l);
  EXPECT_EQ(W, int64_t{2} << forest->u);
  EXPECT_EQ(forest->closest_pairs_window(W, 2, dist.data(), pairs), l);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(forest->closest_pairs_leafwise(2, l, dist.data(), pairs), l);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(dist[i], 10000.0f);
    EXPECT_EQ(pairs[i][0], -1);
    EXPECT_EQ(pairs[i][1], -1);
  }
}

// A forest that was only set up, or built, has no tree open: every query
// and scan says so and fails without touching the caller's lists (the
// window scan resets its lists first, as on its other failures).
TEST(UnopenedForestTest, EveryScanAsksForARestore) {
  const auto points = clustered_points(200, 4, 200, 5, 15, 16);
  Quorin only_init;
  init_forest(only_init, 200, 4, 200, 64);
  Quorin built;
  init_forest(built, 200, 4, 200, 64);
  const std::string folder = forest_temp_folder("built");
  write_file(str(folder, "points.txt"), point_text(points));
  ASSERT_FALSE(built.build_by_bulkload(str(folder, "points.txt"), folder));
  auto line = [](const char* scan) {
    return str("Quorin::", scan, " - no forest is open; restore it first.\n");
  };
  const std::string want = str(line("knn"), line("estimate_window"),
                               line("closest_pairs_leafwise"), line("closest_pairs_leafwise"),
                               line("closest_pairs_window"));
  for (Quorin* f : {&only_init, &built}) {
    SCOPED_TRACE(f == &built ? "built" : "after init");
    ASSERT_GE(f->l, 4);  // a full forest: the window scans' own test passes
    Results r(3, 4);
    int64_t W = -5;
    std::vector<float> dist(2, 1.5f);
    int32_t pairs[2][2] = {{7, 7}, {7, 7}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(f->knn(points[0].x.data(), 3, r.data(), 0), -1);
    EXPECT_EQ(f->estimate_window(&W), -1);
    EXPECT_EQ(f->closest_pairs_leafwise(2, 0, dist.data(), pairs), -1);
    EXPECT_EQ(f->closest_pairs_leafwise(2, f->l, dist.data(), pairs), -1);
    EXPECT_EQ(dist, std::vector<float>(2, 1.5f));
    EXPECT_EQ(pairs[1][1], 7);
    EXPECT_EQ(f->closest_pairs_window(8, 2, dist.data(), pairs), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
    EXPECT_EQ(W, -5);
    for (int i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].id, 99);
      EXPECT_EQ(r[i].dist, 1.5f);
    }
  }
}

// An inner node below the root with no entry to follow (here the root's
// keys were zeroed, so the descent takes its last child, whose keys all
// exceed the query's) ends the walk with "No branch found" and -1; the
// result list keeps its reset.
TEST(KnnDamagedTreeTest, NoBranchBelowTheRootEndsTheWalk) {
  const auto points = clustered_points(200, 4, 200, 5, 15, 15);
  auto forest = make_forest({200, 4, 200, 64, 0, 2}, points);
  Quorintree* tree = forest->forest[1];
  ASSERT_GE(shape_of(tree).height, 3);
  const std::string path = str(forest->forest_folder, "1.quorin");
  std::string image = read_file(path);
  char* root = &image[static_cast<size_t>(tree->root + 1) * 4 * forest->B];
  const NodeView view(root, tree->root, tree->node_format());
  std::vector<uint32_t> last_key(tree->keysize);
  view.key(view.count() - 1, last_key.data());
  for (int i = 0; i < view.count(); i++)
    memset(const_cast<char*>(view.entry(i)), 0, 4 * tree->keysize);
  write_file(path, image);
  auto q = std::find_if(points.begin(), points.end(), [&](const Point& p) {
    return z_key(*forest, 1, p.x) < last_key;
  });
  ASSERT_NE(q, points.end());
  Results r(3, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(forest->knn(q->x.data(), 3, r.data(), 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quorin::knn.\n No branch found\n");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(r[i].id, -1);
    EXPECT_EQ(r[i].dist, 10000.0f);
  }
}

// The walk reads node blocks itself; a block the tree's loader would
// refuse ends the program with that loader's message.
using KnnDeathTest = FreshProcessDeathTest;
TEST_F(KnnDeathTest, ADamagedNodeEndsWithTheTreeLoadersMessage) {
  struct Case {
    const char* name;
    int offset;  // in the root block
    std::string bytes;
    const char* message;
  } cases[] = {
      {"level", node_layout::kLevel, std::string(1, '\xFF'), "block [0-9]+ has level -1"},
      {"count", node_layout::kCount, le32(1000), "block [0-9]+ holds 1000 entries, capacity [0-9]+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = clustered_points(200, 4, 200, 5, 15, 14);
    auto forest = make_forest({200, 4, 200, 64, 0, 2}, points, c.name);
    Quorintree* tree = forest->forest[1];
    std::string path = str(forest->forest_folder, "1.quorin");
    std::string image = read_file(path);
    image.replace(static_cast<size_t>(tree->root + 1) * 4 * forest->B + c.offset,
                  c.bytes.size(), c.bytes);
    write_file(path, image);
    Results r(3, 4);
    EXPECT_FATAL(forest->knn(points[0].x.data(), 3, r.data(), 0), c.message);
  }
}

}  // namespace

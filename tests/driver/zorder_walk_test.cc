#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "gtest/gtest.h"
#include "index/grow_walks.h"
#include "index/search_state.h"
#include "tests/driver/search_test_util.h"
#include "tests/driver/tree_walk.h"

namespace {

// knn_grow's steps run with the Z-order walks over the Z-order index,
// against the brute-force k-th distance, with their costs: a distance per
// pivot and per verified object (each a page fault without cache slots),
// no node read twice (every node, once, when k exceeds the objects),
// nothing written, the root unloaded.
void check_zorder_grow(const SearchSet& set, const std::vector<uint32_t>& ks) {
  RestoredIndex r = open_search_index(set, CurveKeys::kZorder, 0);
  const MetricIndex& index = *r.index;
  const TreeShape shape = read_tree(set.zorder_cfg.index_name());
  const std::string tree_bytes = read_file(set.zorder_cfg.index_name() + ".b");
  const WalkKeys walk{&index, CurveKeys::kZorder, kCellBound};
  for (uint32_t k : ks) {
    for (int32_t r0 : {0, 1, 3}) {
      for (size_t i = 0; i < set.queries.size(); ++i) {
        SCOPED_TRACE("k " + std::to_string(k) + " r0 " + std::to_string(r0) +
                     " query " + std::to_string(i));
        const Object& q = set.queries[i];
        const Costs c = measure(
            index, [&] { return index.grow_knn(walk, q, k, r0, false); });
        EXPECT_EQ(c.result, brute_force(set, q, k));
        EXPECT_EQ(c.dists, index.num_piv + c.faults);
        EXPECT_EQ(c.writes, 0.0);
        const double node_reads = c.reads - c.faults;
        EXPECT_GE(node_reads, 1.0);
        EXPECT_LE(node_reads, shape.nodes);
        if (k > uint32_t(set.cfg.n)) {
          EXPECT_EQ(c.faults, set.cfg.n);
          EXPECT_EQ(node_reads, shape.nodes);
        }
      }
    }
  }
  EXPECT_EQ(read_file(set.zorder_cfg.index_name() + ".b"), tree_bytes);
  r.index->tree->close();
}

struct ZorderGrowCase {
  const char* name;  // also the set's folder
  SearchData data;
  int32_t num_piv, n, block_length;
  std::vector<uint32_t> ks;
  // Also k beyond the objects (n + 5).
  bool past_all;
};

void PrintTo(const ZorderGrowCase& c, std::ostream* os) { *os << c.name; }

class ZorderGrowTest : public testing::TestWithParam<ZorderGrowCase> {};

TEST_P(ZorderGrowTest, MatchesBruteForce) {
  const ZorderGrowCase& c = GetParam();
  std::vector<uint32_t> ks = c.ks;
  if (c.past_all) ks.push_back(uint32_t(c.n) + 5);
  check_zorder_grow(
      make_search_set(c.name, c.data, c.num_piv, c.n, c.block_length), ks);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ZorderGrowTest,
    testing::Values(
        ZorderGrowCase{"zgrow_colour", SearchData::kColour, 3, 900, 256,
                       {1, 5, 20}, true},
        // Without a grid every growth step adds one distance unit: k stays
        // within the objects, so the box stops growing below 100.
        ZorderGrowCase{"zgrow_int", SearchData::kInteger, 2, 600, 256,
                       {1, 5, 20}, false},
        // a root that is a leaf
        ZorderGrowCase{"zgrow_leaf", SearchData::kColour, 3, 60, 4096, {1, 5},
                       true}),
    CaseName());

using Cells = std::vector<std::vector<int32_t>>;

Cells repeated(std::vector<int32_t> cell, int count) {
  return Cells(count, cell);
}

Cells operator+(Cells a, const Cells& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The leaf rules of the two Z-order walks on a leaf that carries its box:
// the reported ids, and the entries left in the leaf are the others.
TEST(ZorderWalkTest, LeafBoundaries) {
  static_assert(kCellBound == 340, "the cells below are placed around it");
  struct Case {
    const char* name;
    bool ring;
    Cells cells;
    std::vector<int32_t> box_lo, box_hi;  // the leaf's box
    std::vector<int32_t> lo, hi;          // the query box
    int32_t m;
    size_t reported;
    std::vector<int32_t> absent;  // ids not reported
    CurveKeys curve = CurveKeys::kZorder;
  };
  // The box around (340, 1) of half-width 2, clipped to 340 and to the
  // leaf box: 9 cells; (341, 1) lies in the query box above 340.
  const Cells nine = Cells{{341, 1}} + repeated({339, 1}, 8);
  // The box around (10, 10) of half-width 2 with m = 1: 25 outer cells,
  // 9 inner ones, a ring of 16; (10, 10) lies inside the inner box.
  const Cells ring16 = Cells{{10, 10}} + repeated({8, 9}, 15);
  const Case cases[] = {
      {"box: count equals volume, scanned", false, nine, {330, 0}, {345, 2},
       {338, -1}, {342, 3}, 0, 9, {}},
      {"box: one more, enumerated up to 340", false, nine + Cells{{340, 2}},
       {330, 0}, {345, 2}, {338, -1}, {342, 3}, 0, 9, {0}},
      {"box: empty clipped box", false, {{341, 1}, {342, 2}}, {341, 0},
       {345, 5}, {338, -1}, {342, 3}, 0, 0, {0, 1}},
      // The scan does not test the inner box; the enumeration passes it over.
      {"ring: count equals ring, scanned", true, ring16, {0, 0}, {20, 20},
       {8, 8}, {12, 12}, 1, 16, {}},
      {"ring: one more, enumerated", true, ring16 + Cells{{12, 12}}, {0, 0},
       {20, 20}, {8, 8}, {12, 12}, 1, 16, {0}},
      // The whole grid [0, 340]^2 is 116281 cells, its ring 0: the Z-order
      // walk enumerates however large the outer box (the Hilbert walk
      // would scan it, above 100000 cells) and lists no cell.
      {"ring: large outer box", true, {{5, 5}, {300, 7}}, {0, 0}, {340, 340},
       {-1, -1}, {341, 341}, 1, 0, {0, 1}},
      // Over 3 pivots the grid is 341^3 cells, past 2^24: scanned.
      {"ring: outer box past 2^24", true, {{5, 5, 5}, {300, 7, 9}}, {0, 0, 0},
       {340, 340, 340}, {-1, -1, -1}, {341, 341, 341}, 1, 2, {}},
      {"ring: large outer box, Hilbert", true, {{5, 5}, {300, 7}}, {0, 0},
       {340, 340}, {-1, -1}, {341, 341}, 1, 2, {}, CurveKeys::kHilbert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = int32_t(c.cells[0].size());
    OneLeaf leaf(c.curve, c.cells, n);
    SearchState state;  // a leaf reads no child
    GrowViews& g = state.grow_views();
    std::vector<int32_t> centre(n);
    for (int32_t d = 0; d < n; ++d) centre[d] = (c.lo[d] + c.hi[d]) / 2;
    g.marks.begin(centre.data(), n);
    const WalkKeys keys{&leaf.index(), c.curve, kCellBound};
    GrowWalk walk(keys, state, c.ring, c.m);
    NodeImages::Node& image = leaf.image();
    walk.walk(image, c.lo.data(), c.hi.data(), false,
              walk.defer(image, c.box_lo.data(), c.box_hi.data()));
    const std::vector<kNNEntry>& C = g.C;
    std::vector<int32_t> addresses;
    for (const kNNEntry& e : C) addresses.push_back(e.ref);
    const std::vector<int32_t> ids = reported_ids(addresses);
    EXPECT_EQ(ids.size(), c.reported);
    for (int32_t id : c.absent)
      EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), id)) << id;
    // Reported entries leave the leaf in memory; the others stay in order.
    EXPECT_EQ(size_t(g.marks.left(g.V[0].marks)),
              c.cells.size() - c.reported);
    std::vector<kNNEntry> left;
    g.marks.report_left(g.V[0].marks, walk.entries(image), left);
    for (const kNNEntry& e : left)
      EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), e.ref - 100));
    if (!c.ring) {
      // The box walk's bound is the cell's distance to the query cell.
      for (const kNNEntry& e : C) {
        const std::vector<int32_t>& cell = c.cells[e.ref - 100];
        const int32_t qc[2] = {(c.lo[0] + c.hi[0]) / 2,
                               (c.lo[1] + c.hi[1]) / 2};
        EXPECT_EQ(e.bound, std::max(std::abs(cell[0] - qc[0]),
                                    std::abs(cell[1] - qc[1])));
      }
    }
  }
}

}  // namespace

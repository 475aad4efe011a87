#include <cmath>
#include <algorithm>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "gtest/gtest.h"
#include "index/grow_walks.h"
#include "index/hilbert.h"
#include "index/range_bounds.h"
#include "index/zorder.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "tests/driver/search_test_util.h"
#include "tests/driver/tree_walk.h"

namespace {

// The ids a probing range query prints, checking the block's form.
std::vector<int32_t> parse_range_block(const std::string& out) {
  const std::vector<std::string> lines = lines_of(out);
  EXPECT_EQ(lines.size(), 3u) << out;
  if (lines.size() != 3) return {};
  const std::string head = "***********************result:";
  const std::string tail = "*********************";
  EXPECT_EQ(lines[0].substr(0, head.size()), head);
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  const std::string count =
      lines[0].substr(head.size(), lines[0].size() - head.size() - tail.size());
  EXPECT_EQ(lines[2], std::string(51, '*'));
  std::vector<int32_t> ids;
  std::istringstream in(lines[1]);
  for (int32_t id; in >> id;) ids.push_back(id);
  EXPECT_EQ(count, std::to_string(ids.size()));
  // Every id is followed by one blank.
  EXPECT_EQ(lines[1].size(), [&] {
    size_t len = 0;
    for (int32_t id : ids) len += std::to_string(id).size() + 1;
    return len;
  }());
  return ids;
}

// The cell boxes of every non-leaf entry of the index's tree file.
std::vector<std::vector<int32_t>> subtree_boxes(const MetricIndex& index,
                                                CurveKeys curve,
                                                const std::string& name) {
  const int32_t n = index.num_piv, ks = index.tree->keysize;
  std::vector<std::vector<int32_t>> boxes;
  read_tree(name, [&](B_Entry* e, const std::vector<LeafEntry>&) {
    std::vector<int32_t> box(2 * n);
    if (curve == CurveKeys::kHilbert) {
      decode_key(box.data(), e->min, ks, n);
      decode_key(box.data() + n, e->max, ks, n);
    } else {
      zorder_decode(box.data(), e->min, n, index.bits);
      zorder_decode(box.data() + n, e->max, n, index.bits);
    }
    boxes.push_back(box);
  });
  return boxes;
}

struct Radius {
  double r;
  int32_t e;  // half-width of the query box
};

// Radii at exact object distances (the 1st, 5th and 30th nearest) up to
// `most`, 0 and `most` itself.
std::vector<Radius> radii_of(const SearchSet& set, const Object& q,
                             double most) {
  std::vector<double> d = distances_to(set, q);
  std::sort(d.begin(), d.end());
  std::vector<double> rs = {0, most};
  for (size_t k : {0, 4, 29})
    if (k < d.size() && d[k] <= most) rs.push_back(d[k]);
  std::vector<Radius> out;
  const double w = set.cfg.cell_width;
  for (double r : rs)
    out.push_back({r, w > 0 ? int32_t(std::ceil(r / w)) + 1 : int32_t(r)});
  return out;
}

// Every range query against the brute-force set, with its costs: n pivot
// distances plus one per candidate, every candidate a page fault of the
// empty cache, and for the walks one block read for the root and one per
// subtree whose box meets the query box (a box inside a parent's box meets
// it only where the parent's does).
void check_range_queries(const SearchSet& set, double most) {
  RestoredIndex hilbert = open_search_index(set, CurveKeys::kHilbert, 0);
  RestoredIndex zorder = open_search_index(set, CurveKeys::kZorder, 0);
  RestoredIndex warm = open_search_index(set, CurveKeys::kZorder, 8);
  const MetricIndex& h = *hilbert.index;
  const MetricIndex& z = *zorder.index;
  const int32_t piv = h.num_piv;
  ASSERT_EQ(z.num_piv, piv);
  const std::string tree_bytes = read_file(set.cfg.index_name() + ".b");
  const std::string ztree_bytes = read_file(set.zorder_cfg.index_name() + ".b");
  const auto hboxes =
      subtree_boxes(h, CurveKeys::kHilbert, set.cfg.index_name());
  const auto zboxes =
      subtree_boxes(z, CurveKeys::kZorder, set.zorder_cfg.index_name());

  std::vector<std::vector<int32_t>> cells(set.cfg.n, std::vector<int32_t>(piv));
  for (int32_t i = 0; i < set.cfg.n; ++i) {
    h.object_cell(set.objects[i], cells[i].data());
    for (int32_t c : cells[i]) ASSERT_LE(c, kCellBound);
  }

  for (size_t qi = 0; qi < set.queries.size(); ++qi) {
    const Object& q = set.queries[qi];
    std::vector<int32_t> qcell(piv);
    h.object_cell(q, qcell.data());
    const std::vector<double> d = distances_to(set, q);
    for (const Radius& rad : radii_of(set, q, most)) {
      SCOPED_TRACE("query " + std::to_string(qi) + " r " +
                   std::to_string(rad.r));
      std::vector<int32_t> want;
      int32_t candidates = 0;
      for (int32_t i = 0; i < set.cfg.n; ++i) {
        if (d[i] <= rad.r) want.push_back(i);
        if (h.linf_distance(cells[i].data(), qcell.data()) <= rad.e)
          ++candidates;
      }
      auto entered = [&](const std::vector<std::vector<int32_t>>& boxes) {
        int32_t count = 1;
        for (const auto& b : boxes) {
          bool meets = true;
          for (int32_t i = 0; i < piv; ++i)
            meets = meets && b[i] <= qcell[i] + rad.e &&
                    b[piv + i] >= qcell[i] - rad.e;
          count += meets;
        }
        return double(count);
      };
      auto check_walk = [&](const MetricIndex& index, auto query,
                            const std::vector<std::vector<int32_t>>& boxes) {
        std::vector<int32_t> got;
        Costs c = measure(index, [&] {
          got = (index.*query)(q, rad.r);
          return 0.0;
        });
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(c.dists, piv + candidates);
        EXPECT_EQ(c.faults, candidates);
        EXPECT_EQ(c.reads - c.faults, entered(boxes));
        EXPECT_EQ(c.writes, 0.0);
      };
      check_walk(h, &MetricIndex::range_query_hilbert, hboxes);
      check_walk(z, &MetricIndex::range_query_zorder_walk, zboxes);

      std::string out;
      Costs c = measure(z, [&] {
        testing::internal::CaptureStdout();
        z.range_query_zorder(q, rad.r);
        out = testing::internal::GetCapturedStdout();
        return 0.0;
      });
      std::vector<int32_t> got = parse_range_block(out);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(c.dists, piv + candidates);
      EXPECT_EQ(c.faults, candidates);
      // With cache slots the same objects are found, repeated blocks hit.
      Costs w = measure(*warm.index, [&] {
        testing::internal::CaptureStdout();
        warm.index->range_query_zorder(q, rad.r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
        return 0.0;
      });
      EXPECT_EQ(w.dists, c.dists);
      EXPECT_LE(w.faults, c.faults);
    }
  }
  // Searches change no file.
  EXPECT_EQ(read_file(set.cfg.index_name() + ".b"), tree_bytes);
  EXPECT_EQ(read_file(set.zorder_cfg.index_name() + ".b"), ztree_bytes);
  for (RestoredIndex* r : {&hilbert, &zorder, &warm}) r->index->tree->close();
}

struct RangeCase {
  const char* name;  // also the set's folder
  SearchData data;
  int32_t num_piv, n, block_length;
  double most;  // the largest radius asked
  bool root_is_leaf;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeQueryTest : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeQueryTest, MatchesBruteForce) {
  const RangeCase& c = GetParam();
  const SearchSet set =
      make_search_set(c.name, c.data, c.num_piv, c.n, c.block_length);
  for (CurveKeys curve : {CurveKeys::kHilbert, CurveKeys::kZorder}) {
    RestoredIndex r = open_search_index(set, curve, 0);
    r.index->tree->load_root();
    EXPECT_EQ(r.index->tree->root_ptr->level == 0, c.root_is_leaf);
    r.index->tree->close();
  }
  check_range_queries(set, c.most);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RangeQueryTest,
    testing::Values(
        // colour data with a grid
        RangeCase{"range_colour", SearchData::kColour, 3, 900, 256, 100, false},
        // integer data without a grid
        RangeCase{"range_int2", SearchData::kInteger, 2, 700, 256, 100, false},
        RangeCase{"range_int3", SearchData::kInteger, 3, 500, 256, 20, false},
        // a root that is a leaf
        RangeCase{"range_leaf", SearchData::kColour, 3, 60, 4096, 100, true}),
    CaseName());

TEST(RangeWalkTest, LeafBoundaries) {
  static_assert(kCellBound == 340, "the cells below are placed around it");
  using Cells = std::vector<std::vector<int32_t>>;
  // The query box around (340, 1) with half-width 2, clipped to 340 and to
  // the leaf box [(330, 0), (345, 2)], holds 3 x 3 = 9 cells. (341, 1) lies
  // in it but above 340.
  const std::vector<int32_t> lo = {338, -1}, hi = {342, 3};
  const std::vector<int32_t> wide_lo = {330, 0}, wide_hi = {345, 2};
  Cells nine = {{341, 1}};
  for (int i = 0; i < 8; ++i) nine.push_back({339, 1});
  Cells ten = nine;
  ten.push_back({340, 2});
  struct Case {
    const char* name;
    Cells cells;
    std::vector<int32_t> leaf_lo, leaf_hi;  // empty: no leaf box
    bool inside;
    std::vector<int32_t> want;  // ids, in leaf order
  };
  const std::vector<int32_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  auto with = [](std::vector<int32_t> v, std::vector<int32_t> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      // 9 entries, 9 cells: scanned, and the scan takes the cell above 340.
      {"count equals volume", nine, wide_lo, wide_hi, false, with(eight, {0})},
      // One more: enumerated, which lists no cell above 340.
      {"count above volume", ten, wide_lo, wide_hi, false, with(eight, {9})},
      // Taken whole, whatever the cells.
      {"inside", ten, {}, {}, true, with(eight, {9, 0})},
      // The leaf's cells in the box all lie above 340: nothing.
      {"empty clipped box", {{341, 1}, {342, 2}}, {341, 0}, {345, 5}, false,
       {}},
      // Without a leaf box the same leaf is scanned by the query box.
      {"no leaf box", {{341, 1}, {342, 2}}, {}, {}, false, {0, 1}},
  };
  for (CurveKeys curve : {CurveKeys::kHilbert, CurveKeys::kZorder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (curve == CurveKeys::kHilbert ? " hilbert" : " zorder"));
      OneLeaf leaf(curve, c.cells);
      std::vector<int32_t> got;
      const int32_t* llo = c.leaf_lo.empty() ? nullptr : c.leaf_lo.data();
      const int32_t* lhi = c.leaf_hi.empty() ? nullptr : c.leaf_hi.data();
      SearchState state;  // a leaf reads no child
      range_walk(state, grid_of(leaf.index()), curve, leaf.image(), got,
                 lo.data(), hi.data(), llo, lhi, c.inside);
      std::vector<int32_t> want = c.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(reported_ids(got), want);
      EXPECT_EQ(leaf.root()->num_entries, int32_t(c.cells.size()));
    }
  }
}

TEST(RangeQueryDeathTest, RefusedArguments) {
  const SearchSet set =
      make_search_set("range_neg", SearchData::kInteger, 2, 50, 4096);
  RestoredIndex h = open_search_index(set, CurveKeys::kHilbert, 0);
  RestoredIndex z = open_search_index(set, CurveKeys::kZorder, 0);
  const Object& q = set.queries[0];
  EXPECT_FATAL(h.index->range_query_hilbert(q, -1),
               "MetricIndex::range_query_hilbert - radius -1 is not 0 or more");
  EXPECT_FATAL(z.index->range_query_zorder_walk(q, -0.5),
               "range_query_zorder_walk - radius -0.5 is not 0 or more");
  EXPECT_FATAL(z.index->range_query_zorder(q, std::nan("")),
               "range_query_zorder - radius nan is not 0 or more");
  // (2e + 1)^2 cells with e = 2048 pass 2^24.
  EXPECT_FATAL(z.index->range_query_zorder(q, 2048),
               "range_query_zorder - half-width 2048 would list more than "
               "16777216 cells");
  // Keys of 17 bits per pivot would be 2 words, the tree's are 1.
  z.index->bits = 17;
  const std::string words =
      " - the tree's keys have 1 words, Z-order keys of 2 pivots of 17 bits 2";
  EXPECT_FATAL(z.index->range_query_zorder_walk(q, 1),
               "range_query_zorder_walk" + words);
  EXPECT_FATAL(z.index->range_query_zorder(q, 1), "range_query_zorder" + words);
  EXPECT_FATAL(z.index->knn_by_cell_rings(q, 1), "knn_by_cell_rings" + words);
  const WalkKeys walk{z.index.get(), CurveKeys::kZorder, kCellBound};
  EXPECT_FATAL(z.index->grow_knn(walk, q, 1, 0, false), "knn_grow" + words);
  h.index->tree->close();
  z.index->tree->close();
}

}  // namespace

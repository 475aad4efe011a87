#include <algorithm>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "gtest/gtest.h"
#include "index/zorder.h"
#include "tests/driver/search_test_util.h"

namespace {

struct Neighbour {
  int32_t id;
  double dist;
};

// The neighbours of a printed ring-search block, checking its form.
std::vector<Neighbour> parse_knn_block(const std::string& out) {
  const std::vector<std::string> lines = lines_of(out);
  EXPECT_GE(lines.size(), 2u) << out;
  if (lines.size() < 2) return {};
  EXPECT_EQ(lines.front(),
            "***********************result*********************");
  EXPECT_EQ(lines.back(), std::string(50, '*'));
  std::vector<Neighbour> got;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    Neighbour nb{};
    in >> nb.id >> nb.dist;
    EXPECT_TRUE(in && in.peek() == EOF) << lines[i];
    got.push_back(nb);
  }
  return got;
}

std::vector<Neighbour> rings(const MetricIndex& index, const Object& q,
                             uint32_t k) {
  testing::internal::CaptureStdout();
  index.knn_by_cell_rings(q, k);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(index.tree->root_ptr, nullptr);
  return parse_knn_block(out);
}

// Six significant digits, as the block prints a distance.
double printed(double d) {
  std::ostringstream s;
  s << d;
  return std::stod(s.str());
}

// The k nearest against brute force: the same distances in ascending
// order; each id at its own distance, once, and every object nearer than
// the k-th among them (ids differ only among ties at the k-th distance).
// Costs: a distance per pivot and per verified object, each a page fault
// without cache slots; every object of a ring j with j * s below the k-th
// distance plus the slack is verified (no such ring can be stopped).
void check_rings(const SearchSet& set) {
  RestoredIndex r = open_search_index(set, CurveKeys::kZorder, 0);
  const MetricIndex& index = *r.index;
  const std::string tree_bytes = read_file(set.zorder_cfg.index_name() + ".b");
  const int32_t piv = index.num_piv;
  const int32_t s = set.cfg.cell_width > 0 ? int32_t(set.cfg.cell_width) : 1;
  const int32_t slack = set.cfg.cell_width > 0 ? s : 0;
  std::vector<std::vector<int32_t>> cells(set.cfg.n, std::vector<int32_t>(piv));
  for (int32_t i = 0; i < set.cfg.n; ++i)
    index.object_cell(set.objects[i], cells[i].data());
  for (uint32_t k : {1u, 5u, 20u}) {
    for (size_t qi = 0; qi < set.queries.size(); ++qi) {
      SCOPED_TRACE("k " + std::to_string(k) + " query " + std::to_string(qi));
      const Object& q = set.queries[qi];
      const std::vector<double> d = distances_to(set, q);
      std::vector<double> sorted = d;
      std::sort(sorted.begin(), sorted.end());
      std::vector<Neighbour> got;
      const Costs c = measure(index, [&] {
        got = rings(index, q, k);
        return 0.0;
      });
      EXPECT_EQ(c.dists, piv + c.faults);
      EXPECT_EQ(c.writes, 0.0);
      std::vector<int32_t> qcell(piv);
      index.object_cell(q, qcell.data());
      int32_t must = 0;
      for (const auto& cell : cells)
        must += double(index.linf_distance(cell.data(), qcell.data()) * s) <
                sorted[k - 1] + slack;
      EXPECT_GE(c.faults, must);
      ASSERT_EQ(got.size(), k);
      std::vector<int32_t> ids;
      for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ(got[i].dist, printed(sorted[i])) << i;
        ASSERT_GE(got[i].id, 0);
        ASSERT_LT(got[i].id, set.cfg.n);
        EXPECT_EQ(got[i].dist, printed(d[got[i].id])) << got[i].id;
        ids.push_back(got[i].id);
      }
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
      for (int32_t i = 0; i < set.cfg.n; ++i) {
        if (d[i] < sorted[k - 1]) {
          EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), i)) << i;
        }
      }
    }
  }
  EXPECT_EQ(read_file(set.zorder_cfg.index_name() + ".b"), tree_bytes);
  r.index->tree->close();
}

struct RingsCase {
  const char* name;  // also the set's folder
  SearchData data;
  int32_t num_piv, n, block_length;
};

void PrintTo(const RingsCase& c, std::ostream* os) { *os << c.name; }

class CellRingsSetTest : public testing::TestWithParam<RingsCase> {};

TEST_P(CellRingsSetTest, FindTheNearest) {
  const RingsCase& c = GetParam();
  check_rings(make_search_set(c.name, c.data, c.num_piv, c.n, c.block_length));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CellRingsSetTest,
    testing::Values(
        // colour data with a grid, integer data without one
        RingsCase{"rings_colour", SearchData::kColour, 3, 900, 256},
        RingsCase{"rings_int", SearchData::kInteger, 2, 700, 256}),
    CaseName());

TEST(CellRingsTest, RingsEndAtTheGridWithFewerThanK) {
  // Cells below 2^7: with 7 bits the keys are those the 14-bit index holds,
  // and the rings end with the farthest cell of the 128 x 128 grid.
  const SearchSet set =
      make_search_set("rings_few", SearchData::kInteger, 2, 300, 256);
  RestoredIndex r = open_search_index(set, CurveKeys::kZorder, 8);
  r.index->bits = 7;
  const Object& q = set.queries[0];
  std::vector<int32_t> qcell(2);
  r.index->object_cell(q, qcell.data());
  const std::vector<double> d = distances_to(set, q);
  const std::vector<Neighbour> got = rings(*r.index, q, 1000);
  ASSERT_EQ(got.size(), size_t(set.cfg.n));
  // In the order found: ring by ring, and by key within a ring.
  std::vector<int32_t> ids;
  std::pair<int32_t, uint32_t> last{-1, 0};
  for (const Neighbour& nb : got) {
    EXPECT_EQ(nb.dist, printed(d[nb.id]));
    ids.push_back(nb.id);
    std::vector<int32_t> cell(2);
    r.index->object_cell(set.objects[nb.id], cell.data());
    uint32_t key = 0;
    zorder_encode(&key, cell.data(), 2, 7);
    const std::pair<int32_t, uint32_t> at{
        r.index->linf_distance(cell.data(), qcell.data()), key};
    EXPECT_LE(last, at);
    last = at;
  }
  std::sort(ids.begin(), ids.end());
  for (int32_t i = 0; i < set.cfg.n; ++i) EXPECT_EQ(ids[i], i);
  r.index->tree->close();
}

TEST(CellRingsDeathTest, RefusedArguments) {
  const SearchSet set =
      make_search_set("rings_bad", SearchData::kInteger, 2, 60, 4096);
  RestoredIndex r = open_search_index(set, CurveKeys::kZorder, 0);
  const Object& q = set.queries[0];
  EXPECT_FATAL(r.index->knn_by_cell_rings(q, 0),
               "MetricIndex::knn_by_cell_rings - k is 0, not 1 or more");
  r.index->cell_width = 0.5;
  EXPECT_FATAL(r.index->knn_by_cell_rings(q, 1),
               "knn_by_cell_rings - cell width 0.5 lies between 0 and 1");
  r.index->tree->close();

  // 24 pivots: ring 1 would list 3^24 tuples, so a k above what ring 0
  // holds is refused there.
  const SearchSet wide =
      make_search_set("rings_wide", SearchData::kInteger, 24, 60, 4096);
  RestoredIndex w = open_search_index(wide, CurveKeys::kZorder, 0);
  EXPECT_FATAL(
      w.index->knn_by_cell_rings(wide.queries[0], 61),
      "knn_by_cell_rings - ring 1 would list more than 16777216 cells");
  w.index->tree->close();
}

}  // namespace

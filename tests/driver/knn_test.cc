#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "gtest/gtest.h"
#include "index/metric_index.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "tests/driver/driver_test_util.h"

namespace {

Costs query(const MetricIndex& index, const Object& q, uint32_t k) {
  return measure(index, [&] { return index.knn_best_first(q, k); });
}

void check_against_brute_force(const KnnFixture& f, bool root_is_leaf) {
  const std::string tree_file = f.cfg.index_name() + ".b";
  const std::string raf_file = f.cfg.index_name() + ".raf";
  RestoredIndex cold = restore_index(f.cfg, 0, 5);
  RestoredIndex warm = restore_index(f.cfg, 16, 5);
  open_object_file(f.cfg, *cold.index);
  open_object_file(f.cfg, *warm.index);
  const std::string tree_bytes = read_file(tree_file);
  const std::string raf_bytes = read_file(raf_file);
  const int32_t piv = cold.index->num_piv;
  // The restore leaves its root loaded, so the first query reads no root
  // block; it releases the root, and every later query reads it again.
  for (RestoredIndex* r : {&cold, &warm}) {
    Costs first = query(*r->index, f.queries[0], 1);
    Costs second = query(*r->index, f.queries[0], 1);
    EXPECT_EQ(second.reads, first.reads + 1);
  }
  for (uint32_t k : {1u, 10u, uint32_t(f.cfg.n) + 5}) {
    for (size_t i = 0; i < f.queries.size(); ++i) {
      SCOPED_TRACE("k " + std::to_string(k) + " query " + std::to_string(i));
      const Object& q = f.queries[i];
      const double want = brute_force(f, q, k);
      // Without slots every fetched object is a page fault.
      Costs c = query(*cold.index, q, k);
      EXPECT_EQ(c.result, want);
      EXPECT_EQ(c.dists, piv + c.faults);
      EXPECT_EQ(c.writes, 0.0);
      EXPECT_GE(c.reads - c.faults, 1.0);  // the root at least
      if (root_is_leaf) {
        EXPECT_EQ(c.reads - c.faults, 1.0);
      }
      if (k > uint32_t(f.cfg.n)) {
        EXPECT_EQ(c.faults, f.cfg.n);  // all verified
      }
      // The same search with a cache: the same result, distances and node
      // loads; repeated blocks are hits.
      Costs w = query(*warm.index, q, k);
      EXPECT_EQ(w.result, want);
      EXPECT_EQ(w.dists, c.dists);
      EXPECT_EQ(w.reads - w.faults, c.reads - c.faults);
      EXPECT_LE(w.faults, c.faults);
      // Queries are independent: the root is read again.
      Costs again = query(*warm.index, q, k);
      EXPECT_EQ(again.reads, w.reads);
      EXPECT_EQ(again.dists, w.dists);
    }
  }
  EXPECT_EQ(read_file(tree_file), tree_bytes);
  EXPECT_EQ(read_file(raf_file), raf_bytes);
  cold.index->tree->close();
  warm.index->tree->close();
}

struct KnnCase {
  const char* name;  // also the fixture's folder
  int32_t n, samples, block_length;
  bool root_is_leaf;
  // Rebuilt without a grid: truncated distances up to about 1300.
  bool no_grid;
};

void PrintTo(const KnnCase& c, std::ostream* os) { *os << c.name; }

class KnnBestFirstTest : public testing::TestWithParam<KnnCase> {};

TEST_P(KnnBestFirstTest, MatchesBruteForce) {
  const KnnCase& c = GetParam();
  KnnFixture f = make_knn_fixture(c.name, c.n, c.samples, c.block_length);
  if (c.no_grid) {
    f.cfg.cell_width = 0.0;
    f.cfg.bits = 12;
    testing::internal::CaptureStdout();
    build_index(f.cfg, 5);
    testing::internal::GetCapturedStdout();
  }
  check_against_brute_force(f, c.root_is_leaf);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, KnnBestFirstTest,
    testing::Values(KnnCase{"knn_deep", 900, 90, 256, false, false},
                    KnnCase{"knn_leaf", 40, 40, 4096, true, false},
                    KnnCase{"knn_nogrid", 600, 60, 512, false, true}),
    CaseName());

}  // namespace

// knn_deferred on small indexes built in process, against a brute-force
// scan of the same objects and against knn_best_first.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "driver/build.h"
#include "driver/data_reader.h"
#include "tests/programs/program_test_util.h"

namespace {

constexpr int32_t kDim = 16;

struct Built {
  BuildOutcome built;
  RestoredIndex restored;
  std::vector<Object> objects;
};

// Builds a colour index of n objects with 4 selected pivots (keys of 10 bits,
// boxes from cell 800) and reopens it for queries with bits 9.
void build(const WorkDir& w, int32_t n, Built& b) {
  generate(w, "c.ascii", "colour", n, kDim);
  DriverConfig cfg;
  cfg.n = n;
  cfg.samples = std::min(n, 200);
  cfg.distance = DistanceFunction::kL5Mul;
  cfg.bits = 10;
  cfg.cell_bound = 800;
  cfg.echo_pivot_ids = false;
  cfg.index_folder = w.file("index/");
  cfg.data_path = w.file("data/c.ascii");
  testing::internal::CaptureStdout();
  b.built = build_index(cfg, 4);
  cfg.bits = 9;
  b.restored = restore_index(cfg, 10, 4);
  open_object_file(cfg, *b.restored.index);
  testing::internal::GetCapturedStdout();
  b.objects = make_objects(
      read_values(cfg.data_path, int64_t{n} * kDim, 1000.0f, "data"), kDim);
}

void close(Built& b) { b.restored.index->tree->close(); }

// The brute-force distances from object q to every object, ascending.
std::vector<double> scan(const Built& b, int32_t q) {
  std::vector<double> d;
  for (const Object& o : b.objects)
    d.push_back(b.objects[q].distance(o, DistanceFunction::kL5Mul));
  std::sort(d.begin(), d.end());
  return d;
}

struct Case {
  const char* name;
  int32_t n;  // 100 objects fit the root leaf
  uint32_t k;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KnnDeferred : public testing::TestWithParam<Case> {};

TEST_P(KnnDeferred, FindsTheNearestAndPrintsThem) {
  const Case c = GetParam();
  WorkDir w;
  Built b;
  build(w, c.n, b);
  const MetricIndex& index = *b.restored.index;
  for (int32_t q = 0; q < 30; ++q) {
    SCOPED_TRACE("query " + std::to_string(q));
    testing::internal::CaptureStdout();
    const double r = index.knn_deferred(b.objects[q], c.k);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(index.tree->root_ptr, nullptr);
    const NeighbourLists lists = parse_result_blocks(out);
    ASSERT_EQ(lists.size(), 1u);
    const std::vector<Neighbour>& got = lists[0];
    const std::vector<double> want = scan(b, q);
    std::set<int32_t> ids;
    for (const Neighbour& nb : got) {
      ids.insert(nb.id);
      EXPECT_EQ(nb.dist_text,
                stream_text(b.objects[q].distance(b.objects.at(nb.id), DistanceFunction::kL5Mul)));
    }
    EXPECT_EQ(ids.size(), got.size()) << "an object listed twice";
    if (c.k <= static_cast<uint32_t>(c.n)) {
      ASSERT_EQ(got.size(), c.k);
      for (uint32_t j = 0; j < c.k; ++j)
        EXPECT_EQ(got[j].dist_text, stream_text(want[j])) << "neighbour " << j;
      EXPECT_EQ(r, want[c.k - 1]);
      EXPECT_EQ(r, index.knn_best_first(b.objects[q], c.k));
    } else {
      // Fewer than k: every object, in the order of acceptance.
      EXPECT_EQ(got.size(), static_cast<size_t>(c.n));
      EXPECT_EQ(r, kNoResultRadius);
    }
  }
  close(b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnnDeferred,
    testing::Values(Case{"root_leaf_k1", 100, 1}, Case{"root_leaf_k7", 100, 7},
                    Case{"root_leaf_fewer_than_k", 100, 150},
                    Case{"tree_k1", 5000, 1}, Case{"tree_k10", 5000, 10},
                    Case{"tree_fewer_than_k", 5000, 5001}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Deferring verification fetches only objects whose own cell bound still
// passes: never more distance work than verifying whole leaves.
TEST(KnnDeferredCosts, NoMoreDistancesThanVerifyingWholeLeaves) {
  WorkDir w;
  Built b;
  build(w, 5000, b);
  const MetricIndex& index = *b.restored.index;
  double deferred = 0, eager = 0;
  for (int32_t q = 0; q < 50; ++q) {
    distcmp = 0;
    testing::internal::CaptureStdout();
    index.knn_deferred(b.objects[q], 10);
    testing::internal::GetCapturedStdout();
    deferred += distcmp;
    distcmp = 0;
    index.knn_best_first(b.objects[q], 10);
    eager += distcmp;
  }
  EXPECT_LE(deferred, eager);
  EXPECT_GE(deferred, 50 * (4 + 10));
  close(b);
}

}  // namespace

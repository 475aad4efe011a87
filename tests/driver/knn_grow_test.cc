#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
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
#include "index/metric_index.h"
#include "index/search_state.h"
#include "object/raf.h"
#include "tests/driver/driver_test_util.h"
#include "tests/driver/tree_walk.h"

namespace {

struct Opened {
  RestoredIndex restored;
  TreeShape shape;
  MetricIndex& index() { return *restored.index; }
};

Opened open(const KnnFixture& f, int32_t cache_blocks) {
  Opened o;
  o.shape = read_tree(f.cfg.index_name());
  o.restored = restore_index(f.cfg, cache_blocks, 5);
  open_object_file(f.cfg, o.index());
  o.index().cell_bound = f.cfg.cell_bound;
  o.index().tree->del_root();  // queries start without a root
  return o;
}

// knn_grow's steps as written down, without wakes or queues: at every step
// every deferred entry and then every deferred leaf, each in its list's
// order, is tested against the grown box and walked when the box reaches
// it, and every candidate is fetched into a new object. It runs the growing
// search's own walks (GrowWalk) in a search state of its own. The costs of
// knn_grow must be these.
double literal_knn_grow(const MetricIndex& index, const Object& q, uint32_t k,
                        int32_t r0) {
  const int32_t n = index.num_piv;
  int32_t qcell[32], lo[32], hi[32];
  index.object_cell(q, qcell);
  for (int32_t d = 0; d < n; ++d) {
    lo[d] = qcell[d] - r0;
    hi[d] = qcell[d] + r0;
  }
  int32_t r = r0;
  const int32_t s = index.cell_width > 0 ? int32_t(index.cell_width) : 1;
  const int32_t slack = index.cell_width > 0 ? int32_t(index.cell_width) : 0;
  SearchState state;
  state.begin(*index.tree, index.raf->file, n, index.dim);
  GrowViews& g = state.grow_views();
  g.marks.begin(qcell, n);
  const WalkKeys keys{&index, CurveKeys::kHilbert, index.cell_bound, true};
  GrowWalk box(keys, state, false, 0);
  NodeImages::Node& root = state.load_root(true);
  if (root.level == 0) {
    g.root_box.resize(2 * size_t(n));
    cell_box(box.cells(root), root.count, n, index.cell_bound,
             g.root_box.data(), g.root_box.data() + n);
    box.walk(root, lo, hi, false,
             box.defer(root, g.root_box.data(), g.root_box.data() + n));
  } else {
    box.walk(root, lo, hi, false);
  }
  std::vector<kNNEntry>& C = g.C;
  std::stable_sort(C.begin(), C.end(), [](const kNNEntry& a, const kNNEntry& b) {
    return a.bound < b.bound;
  });
  double radius = kNoResultRadius;
  std::vector<double> kNN;
  auto verify = [&](int32_t address) {
    std::unique_ptr<Object> o = index.get_object(address);
    const double d = q.distance(*o, index.distance_function);
    if (d > radius) return;
    kNN.push_back(d);
    if (kNN.size() < k) return;
    std::sort(kNN.begin(), kNN.end());
    if (kNN.size() > k) kNN.pop_back();
    radius = kNN.back();
  };
  for (const kNNEntry& c : C) {
    if (c.bound * s >= slack + radius) return radius;
    verify(c.ref);
  }
  C.clear();
  // The entries of g.W and the leaves of g.V not yet walked whole, in order.
  std::vector<size_t> entries(g.W.size()), leaves(g.V.size());
  std::iota(entries.begin(), entries.end(), size_t{0});
  std::iota(leaves.begin(), leaves.end(), size_t{0});
  while (slack + radius > r * s) {
    ++r;
    for (int32_t d = 0; d < n; ++d) {
      --lo[d];
      ++hi[d];
    }
    GrowWalk ring(keys, state, true, s);
    std::vector<size_t> entries2;
    for (size_t i : entries) {
      const ViewEntry e = g.W[i];
      const int32_t* ebox = ring.cells(*e.node) + size_t(2 * e.slot) * n;
      const int32_t rel = box_relation(lo, hi, ebox, ebox + n, n);
      if (rel == -1) {
        entries2.push_back(i);
        continue;
      }
      const size_t v0 = g.V.size(), w0 = g.W.size();
      ring.walk_entry(e, lo, hi);
      for (size_t j = v0; j < g.V.size(); ++j) leaves.push_back(j);
      for (size_t j = w0; j < g.W.size(); ++j) entries2.push_back(j);
    }
    entries.swap(entries2);
    std::vector<size_t> leaves2;
    for (size_t i : leaves) {
      const ViewLeaf& v = g.V[i];
      if (g.marks.left(v.marks) == 0) continue;
      const int32_t rel = box_relation(lo, hi, v.box_lo, v.box_hi, n);
      if (rel == 0) {
        g.marks.report_left(v.marks, ring.entries(*v.node), C);
        continue;
      }
      if (rel == 1) ring.walk(*v.node, lo, hi, false, int32_t(i));
      leaves2.push_back(i);
    }
    leaves.swap(leaves2);
    for (const kNNEntry& c : C) {
      if (r * s >= slack + radius) return radius;
      verify(c.ref);
    }
    C.clear();
  }
  return radius;
}

// knn_grow against the brute-force k-th distance for several r0 and k,
// with its costs: every pivot and every verified object one distance (with
// no cache slots every fetch is a page fault), no node read twice (all of
// them, once each, when k exceeds the objects), nothing written, the root
// unloaded, the same costs again on a repeat.
void check_knn_grow(const KnnFixture& f, const std::vector<int32_t>& r0s) {
  Opened cold = open(f, 0);
  const std::string tree_bytes = read_file(f.cfg.index_name() + ".b");
  const std::string raf_bytes = read_file(f.cfg.index_name() + ".raf");
  const int32_t piv = cold.index().num_piv;
  for (uint32_t k : {1u, 3u, 10u, uint32_t(f.cfg.n) + 5}) {
    for (int32_t r0 : r0s) {
      // Past the objects every query grows to kNoResultRadius: a few suffice.
      const size_t stride = k > uint32_t(f.cfg.n) ? 6 : 1;
      for (size_t i = 0; i < f.queries.size(); i += stride) {
        SCOPED_TRACE("k " + std::to_string(k) + " r0 " + std::to_string(r0) +
                     " query " + std::to_string(i));
        const Object& q = f.queries[i];
        auto search = [&] { return cold.index().knn_grow(q, k, r0); };
        const Costs c = measure(cold.index(), search);
        EXPECT_EQ(c.result, brute_force(f, q, k));
        EXPECT_EQ(c.dists, piv + c.faults);
        EXPECT_LE(c.faults, f.cfg.n);
        EXPECT_EQ(c.writes, 0.0);
        const double node_reads = c.reads - c.faults;
        EXPECT_GE(node_reads, 1.0);
        EXPECT_LE(node_reads, cold.shape.nodes);
        if (k > uint32_t(f.cfg.n)) {
          EXPECT_EQ(c.result, kNoResultRadius);
          EXPECT_EQ(c.faults, f.cfg.n);
          EXPECT_EQ(node_reads, cold.shape.nodes);
        }
        const Costs again = measure(cold.index(), search);
        EXPECT_EQ(again.reads, c.reads);
        EXPECT_EQ(again.dists, c.dists);
        const Costs lit = measure(cold.index(), [&] {
          return literal_knn_grow(cold.index(), q, k, r0);
        });
        EXPECT_EQ(lit.result, c.result);
        EXPECT_EQ(lit.reads, c.reads);
        EXPECT_EQ(lit.faults, c.faults);
        EXPECT_EQ(lit.dists, c.dists);
      }
    }
  }
  EXPECT_EQ(read_file(f.cfg.index_name() + ".b"), tree_bytes);
  EXPECT_EQ(read_file(f.cfg.index_name() + ".raf"), raf_bytes);
  cold.index().tree->close();
}

struct GrowCase {
  const char* name;  // also the fixture's folder
  int32_t n, samples, block_length;
  DataKind kind;
  std::vector<int32_t> r0s;
};

void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }

class KnnGrowCaseTest : public testing::TestWithParam<GrowCase> {};

TEST_P(KnnGrowCaseTest, MatchesBruteForceAndTheLiteralSteps) {
  const GrowCase& c = GetParam();
  check_knn_grow(
      make_knn_fixture(c.name, c.n, c.samples, c.block_length, c.kind), c.r0s);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, KnnGrowCaseTest,
    testing::Values(
        // colours on a multi-level tree, and with the root a leaf
        GrowCase{"grow_deep", 900, 90, 256, DataKind::kColour, {0, 1, 3}},
        GrowCase{"grow_leaf", 40, 40, 4096, DataKind::kColour, {0, 1, 3}},
        // FFT data without a grid, and with the root a leaf
        GrowCase{"grow_fft", 300, 30, 512, DataKind::kFft, {0, 3}},
        GrowCase{"grow_fft_leaf", 30, 30, 4096, DataKind::kFft, {0}}),
    CaseName());

// The result block lists the k nearest in ascending distance.
TEST(KnnGrowTest, PrintsItsResultBlock) {
  const KnnFixture f = make_knn_fixture("grow_print", 300, 30, 512);
  Opened o = open(f, 8);
  const Object& q = f.queries[0];
  testing::internal::CaptureStdout();
  const double r = o.index().knn_grow(q, 3, 1, true);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::pair<double, int32_t>> all;
  for (int32_t i = 0; i < f.cfg.n; ++i)
    all.push_back({q.distance(f.objects[i], f.cfg.distance), f.objects[i].id});
  std::sort(all.begin(), all.end());
  std::ostringstream want;
  want << "***********************result*********************\n";
  // Ids may differ only among equal distances.
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", want.str());
  for (int j = 0; j < 3; ++j) {
    int32_t id;
    double d;
    lines >> id >> d;
    std::ostringstream shown;
    shown << all[j].first;
    std::ostringstream got;
    got << d;
    EXPECT_EQ(got.str(), shown.str());
    EXPECT_EQ(q.distance(f.objects[id], f.cfg.distance), all[j].first);
  }
  std::getline(lines, line);
  std::getline(lines, line);
  EXPECT_EQ(line, std::string(50, '*'));
  EXPECT_EQ(r, all[2].first);
  EXPECT_EQ(measure(o.index(), [&] { return o.index().knn_grow(q, 3, 1); })
                .result,
            r);
  o.index().tree->close();
}

// The first pass partitions the leaf entries: the candidates are exactly
// the entries whose cells lie in the box, with their cell distance as
// bound; every other entry waits in a deferred leaf or under a deferred
// entry whose box misses the query box, and each deferred leaf's box
// overlaps it.
TEST(KnnGrowTest, FirstPassPartitionsTheEntries) {
  const KnnFixture f = make_knn_fixture("grow_walk", 900, 90, 256);
  Opened o = open(f, 0);
  MetricIndex& index = o.index();
  const int32_t n = index.num_piv, ks = index.tree->keysize;
  for (int32_t r : {0, 1, 3, 8}) {
    for (size_t qi = 0; qi < f.queries.size(); qi += 3) {
      SCOPED_TRACE("r " + std::to_string(r) + " query " + std::to_string(qi));
      int32_t qc[32], lo[32], hi[32];
      index.object_cell(f.queries[qi], qc);
      for (int32_t d = 0; d < n; ++d) {
        lo[d] = qc[d] - r;
        hi[d] = qc[d] + r;
      }
      std::multiset<std::pair<int32_t, int32_t>> want_c;  // (addr, bound)
      std::multiset<int32_t> want_rest;
      for (const LeafEntry& e : o.shape.entries) {
        int32_t cell[32];
        decode_key(cell, e.key.data(), ks, n);
        const int32_t g = index.linf_distance(qc, cell);
        if (g <= r)
          want_c.insert({e.obj_addr, g});
        else
          want_rest.insert(e.obj_addr);
      }
      SearchState state;
      state.begin(*index.tree, nullptr, n, index.dim);
      GrowViews& g = state.grow_views();
      g.marks.begin(qc, n);
      const WalkKeys keys{&index, CurveKeys::kHilbert, index.cell_bound};
      GrowWalk box(keys, state, false, 0);
      box.walk(state.load_root(false), lo, hi, false);
      std::multiset<std::pair<int32_t, int32_t>> got_c;
      for (const kNNEntry& c : g.C) got_c.insert({c.ref, c.bound});
      EXPECT_EQ(got_c, want_c);
      std::multiset<int32_t> rest;
      for (const ViewLeaf& v : g.V) {
        EXPECT_EQ(box_relation(lo, hi, v.box_lo, v.box_hi, n), 1);
        std::vector<kNNEntry> left;
        g.marks.report_left(v.marks, box.entries(*v.node), left);
        for (const kNNEntry& e : left) rest.insert(e.ref);
      }
      for (const ViewEntry& e : g.W) {
        const int32_t* ebox = box.cells(*e.node) + size_t(2 * e.slot) * n;
        EXPECT_EQ(box_relation(lo, hi, ebox, ebox + n, n), -1);
        std::unique_ptr<B_Node> sub(
            index.tree->load_node(e.node->son[size_t(e.slot)]));
        TreeShape shape;
        walk_subtree(sub.get(), shape, nullptr);
        for (const LeafEntry& le : shape.entries) rest.insert(le.obj_addr);
      }
      EXPECT_EQ(rest, want_rest);
    }
  }
  index.tree->close();
}

// Fatal arguments.
TEST(KnnGrowDeathTest, RefusesBadArguments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const KnnFixture f = make_knn_fixture("grow_fatal", 40, 40, 4096);
  Opened o = open(f, 8);
  const Object& q = f.queries[0];
  EXPECT_FATAL(o.index().knn_grow(q, 0, 0), "k must be at least 1");
  EXPECT_FATAL(o.index().knn_grow(q, 1, -1), "r0 is negative");
  o.index().cell_width = 0.5;
  EXPECT_FATAL(o.index().knn_grow(q, 1, 0), "grow forever");
  o.index().cell_width = f.cfg.cell_width;
  o.index().tree->close();
}

}  // namespace

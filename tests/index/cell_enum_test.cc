#include "index/cell_enum.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "gtest/gtest.h"
#include "index/hilbert.h"
#include "index/node_images.h"
#include "index/zorder.h"
#include "tests/index/index_test_util.h"

namespace {

struct Item {
  std::vector<int32_t> cell;
  bool spoil = false;  // Z-order: set an unused high key bit
};

// Both the leaves and the expected enumeration get their keys here, so equal cells give equal keys
// on the two sides of the merge in literal().
std::vector<uint32_t> key_of(const CellGrid& g, CurveKeys keys,
                             const std::vector<int32_t>& cell) {
  std::vector<uint32_t> key(g.keysize);
  if (keys == CurveKeys::kHilbert)
    hilbert_cell_key(key.data(), cell.data(), g.n, g.keysize);
  else
    zorder_encode(key.data(), cell.data(), g.n, g.bits);
  return key;
}

// A tree file holding nothing but the in-memory leaves the tests fill.
class LeafMaker {
 public:
  LeafMaker(const CellGrid& grid, CurveKeys keys) : grid_(grid), keys_(keys) {
    // Nodes and entries are set up against a tree, so one is opened for the key size of the grid.
    // Leaves hold on to this tree and must not outlive the maker.
    tree_.init(fresh_folder("cell_enum") + "t", 2048, nullptr, grid.keysize);
  }
  ~LeafMaker() { tree_.close(); }

  // A leaf with one entry per item, id = its index in `items` (or ids[i]
  // when given), obj_addr = 10 * id + 7.
  std::unique_ptr<B_Node> leaf(const std::vector<Item>& items,
                               const std::vector<int32_t>* ids = nullptr) {
    std::unique_ptr<B_Node> node(tree_.new_one_node());
    node->init(0, &tree_);
    for (size_t i = 0; i < items.size(); ++i) {
      B_Entry* e = tree_.new_one_entry();
      e->init(&tree_, 0);
      std::vector<uint32_t> key = key_of(grid_, keys_, items[i].cell);
      if (items[i].spoil) key[0] |= 0x80000000u;
      std::copy(key.begin(), key.end(), e->key);
      const int32_t id = ids != nullptr ? (*ids)[i] : static_cast<int32_t>(i);
      e->son = e->leafson = id;
      e->obj_addr = 10 * id + 7;
      node->enter(e);
      e->close();
      delete e;
    }
    node->dirty = false;  // the tests change leaves in memory only
    return node;
  }

 private:
  CellGrid grid_;
  CurveKeys keys_;
  B_Tree tree_;
};

// The order is that of the leaf, so comparing two of these lists also compares the order of what
// is left.
std::vector<int32_t> addrs(const B_Node& leaf) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < leaf.num_entries; ++i)
    v.push_back(leaf.entries[i]->obj_addr);
  return v;
}

// One string holds references, bounds and order, for example "7/0 17/0 ", so a mismatch prints as
// something readable.
std::string render(const std::vector<kNNEntry>& out) {
  std::string s;
  for (const kNNEntry& e : out)
    s += std::to_string(e.ref) + "/" + std::to_string(e.bound) + " ";
  return s;
}

struct Result {
  LeafPath path = LeafPath::kEmpty;
  std::vector<kNNEntry> out;
  std::vector<int32_t> left;  // obj_addr of the entries left in the leaf
};

// The scan as written down: every entry of `leaf` whose cell lies within h
// of c (L-infinity), in slot order; their slots into `slots`.
std::vector<kNNEntry> literal_scan(const CellEnumPlan& plan, const CellGrid& g,
                                   const B_Node& leaf,
                                   const std::vector<int32_t>& lo,
                                   const std::vector<int32_t>& hi,
                                   std::vector<int32_t>* slots = nullptr) {
  const int32_t n = g.n;
  const int32_t h = (hi[0] - lo[0]) / 2;
  std::vector<kNNEntry> out;
  for (int32_t j = 0; j < leaf.num_entries; ++j) {
    std::vector<int32_t> cell(n);
    if (plan.keys == CurveKeys::kHilbert)
      decode_key(cell.data(), leaf.entries[j]->key, g.keysize, n);
    else
      zorder_decode(cell.data(), leaf.entries[j]->key, n, g.bits);
    int32_t gd = 0;
    for (int32_t d = 0; d < n; ++d)
      gd = std::max(gd, std::abs(cell[d] - (lo[d] + hi[d]) / 2));
    if (gd > h) continue;
    out.push_back(
        kNNEntry{leaf.entries[j]->obj_addr, plan.cell_bounds ? gd : 0, 0});
    if (slots != nullptr) slots->push_back(j);
  }
  return out;
}

// The enumeration as written down: the clipped box's cells listed tuple by
// tuple, keyed, sorted and merged with the leaf's keys; or the scan.
Result literal(const CellEnumPlan& plan, const CellGrid& g, const B_Node& leaf,
               const int32_t* leaf_lo, const int32_t* leaf_hi,
               const std::vector<int32_t>& lo, const std::vector<int32_t>& hi,
               int32_t m) {
  const int32_t n = g.n;
  const bool ring = plan.rule == EnumRule::kEntriesAboveRing;
  std::vector<int32_t> clo(n), chi(n), ilo(n), ihi(n), c(n);
  double outer = 1, inner = 1;
  int64_t capped = 1;
  bool empty = false;
  for (int32_t d = 0; d < n; ++d) {
    clo[d] = leaf_lo ? std::max(lo[d], leaf_lo[d]) : lo[d];
    if (clo[d] < 0) clo[d] = 0;
    chi[d] = leaf_hi ? std::min(hi[d], leaf_hi[d]) : hi[d];
    if (chi[d] > plan.cell_bound) chi[d] = plan.cell_bound;
    if (chi[d] < clo[d]) empty = true;
    outer *= chi[d] - clo[d] + 1;
    if (capped <= (1 << 24)) capped *= chi[d] - clo[d] + 1;
    ilo[d] = lo[d] + m;
    ihi[d] = hi[d] - m;
    int32_t tlo = leaf_lo ? std::max(ilo[d], leaf_lo[d]) : ilo[d];
    if (tlo < 0) tlo = 0;
    int32_t thi = leaf_hi ? std::min(ihi[d], leaf_hi[d]) : ihi[d];
    if (thi > plan.cell_bound) thi = plan.cell_bound;
    inner *= thi - tlo + 1;
    c[d] = (lo[d] + hi[d]) / 2;
  }
  Result r;
  if (empty) {
    r.left = addrs(leaf);
    return r;
  }
  const double count = leaf.num_entries;
  bool enumerate;
  if (!ring) {
    enumerate = plan.volume == VolumeHold::kDouble ? count > outer
                                                   : count > double(capped);
  } else if (plan.volume == VolumeHold::kCapped) {
    enumerate = capped <= (1 << 24) && count > double(capped) - inner;
  } else {
    enumerate = count > outer - inner &&
                (plan.ring_limit == 0 || outer <= plan.ring_limit);
  }
  auto dist = [&](const int32_t* a) {
    int32_t best = 0;
    for (int32_t d = 0; d < n; ++d) best = std::max(best, std::abs(a[d] - c[d]));
    return best;
  };
  std::vector<int32_t> reported;
  if (enumerate) {
    r.path = LeafPath::kEnumerated;
    std::vector<std::vector<int32_t>> ss;
    for (int32_t x = clo[0]; x <= chi[0]; ++x) ss.push_back({x});
    for (int32_t d = 1; d < n; ++d) {
      std::vector<std::vector<int32_t>> next;
      for (const auto& s : ss)
        for (int32_t v = clo[d]; v <= chi[d]; ++v) {
          next.push_back(s);
          next.back().push_back(v);
        }
      ss = next;
    }
    std::vector<std::pair<std::vector<uint32_t>, int32_t>> z;
    for (const auto& cell : ss) {
      if (ring && point_in_box(cell.data(), ilo.data(), ihi.data(), n)) continue;
      z.push_back({key_of(g, plan.keys, cell), dist(cell.data())});
    }
    std::sort(z.begin(), z.end());
    size_t j = 0, k = 0;
    while (k < z.size() && j < size_t(leaf.num_entries)) {
      const uint32_t* key = leaf.entries[j]->key;
      std::vector<uint32_t> ek(key, key + g.keysize);
      if (z[k].first == ek) {
        r.out.push_back(kNNEntry{leaf.entries[j]->obj_addr,
                                 plan.cell_bounds ? z[k].second : 0, 0});
        reported.push_back(int32_t(j++));
      } else if (z[k].first < ek) {
        ++k;
      } else {
        ++j;
      }
    }
  } else {
    r.path = LeafPath::kScanned;
    r.out = literal_scan(plan, g, leaf, lo, hi, &reported);
  }
  for (int32_t j = 0; j < leaf.num_entries; ++j)
    if (!plan.remove ||
        std::find(reported.begin(), reported.end(), j) == reported.end())
      r.left.push_back(leaf.entries[j]->obj_addr);
  return r;
}

// What a walk reports of `leaf`, read as an image of its node, with
// collect_leaf; the entries left are those that a walk removing what it
// reports (plan.remove) leaves.
Result run(const CellEnumPlan& plan, const CellGrid& g, B_Node& leaf,
           const int32_t* leaf_lo, const int32_t* leaf_hi,
           const std::vector<int32_t>& lo, const std::vector<int32_t>& hi,
           int32_t m) {
  NodeImages images;
  Result r;
  r.path = collect_leaf(plan, g,
                        leaf_entries(g, plan.keys, images.adopt(leaf, g.keysize)),
                        leaf_lo, leaf_hi, lo.data(), hi.data(), m, r.out);
  for (int32_t a : addrs(leaf))
    if (!plan.remove || std::none_of(r.out.begin(), r.out.end(),
                                     [&](const kNNEntry& e) { return e.ref == a; }))
      r.left.push_back(a);
  return r;
}

// The grids go from one to five dimensions. cell_bound is kept small so that random boxes have few
// enough cells for both paths to occur.
struct Grid {
  const char* name;
  CurveKeys keys;
  int32_t n, bits, cell_bound;
};

const Grid kGrids[] = {
    {"hilbert n1", CurveKeys::kHilbert, 1, 10, 20},
    {"hilbert n2", CurveKeys::kHilbert, 2, 10, 12},
    {"hilbert n3", CurveKeys::kHilbert, 3, 14, 9},
    {"hilbert n5", CurveKeys::kHilbert, 5, 10, 6},
    {"zorder n2", CurveKeys::kZorder, 2, 9, 12},
    {"zorder n3", CurveKeys::kZorder, 3, 9, 9},
};

CellGrid cell_grid(const Grid& gr) {
  return CellGrid{gr.n, key_size(gr.n, gr.bits), gr.bits};
}

// Few or many items at random cells of `coord` (some beyond cell_bound), a
// few with spoiled high bits where Z-order keys have spare bits.
std::vector<Item> random_items(std::mt19937& rng,
                               std::uniform_int_distribution<int>& coord,
                               const Grid& gr, const CellGrid& g) {
  // True if the key words hold more bits than the cells use: Z-order with 2 dimensions of 9 bits
  // uses 18, so a single 32-bit word already has spare ones. Without them the top bit would belong
  // to a coordinate.
  const bool spare_bits = 32 * g.keysize > g.n * g.bits;
  // Half the leaves have at most 7 items and the rest up to 59, which leads to scans as well as
  // enumerations. An empty leaf is among the cases.
  std::vector<Item> items(rng() % 2 ? rng() % 8 : rng() % 60);
  for (Item& it : items) {
    for (int32_t d = 0; d < g.n; ++d) it.cell.push_back(coord(rng));
    it.spoil = spare_bits && gr.keys == CurveKeys::kZorder && rng() % 9 == 0;
  }
  return items;
}

struct Rule {
  const char* name;
  CellEnumPlan plan;
  int32_t m;
};

// The tests pick rules by position and keep counters by position, so the list must have the same
// order and length for both kinds of keys. cell_bound is 0 here and has to be set from the grid
// before a plan is used.
std::vector<Rule> rules(CurveKeys keys) {
  CellEnumPlan box{keys, true, true, VolumeHold::kDouble, 0,
                   EnumRule::kEntriesAboveVolume, 0};
  CellEnumPlan range = box;
  range.cell_bounds = range.remove = false;
  CellEnumPlan capped = range;
  capped.volume = VolumeHold::kCapped;
  CellEnumPlan ring{keys, false, true, VolumeHold::kDouble, 0,
                    EnumRule::kEntriesAboveRing, 100000.0};
  CellEnumPlan zring = ring;
  zring.volume = VolumeHold::kCapped;
  zring.ring_limit = 0;
  return {{"box", box, 0},     {"range", range, 0}, {"capped", capped, 0},
          {"ring m1", ring, 1}, {"ring m3", ring, 3}, {"zring m2", zring, 2}};
}

// Random leaves (cells partly beyond cell_bound, duplicate cells, keys with
// spoiled high bits) and random boxes around query cells: the entries, their
// order and bounds, the path and what the leaf keeps all match the literal
// enumeration and scan.
TEST(CellEnumTest, MatchesLiteralEnumerationAndScan) {
  std::mt19937 rng(17);
  std::vector<int> enumerated(rules(CurveKeys::kHilbert).size()),
      scanned(enumerated.size());
  for (const Grid& gr : kGrids) {
    SCOPED_TRACE(gr.name);
    const CellGrid g = cell_grid(gr);
    LeafMaker maker(g, gr.keys);
    for (size_t ri = 0; ri < enumerated.size(); ++ri) {
      Rule rule = rules(gr.keys)[ri];
      SCOPED_TRACE(rule.name);
      rule.plan.cell_bound = gr.cell_bound;
      for (int trial = 0; trial < 150; ++trial) {
        std::uniform_int_distribution<int> coord(0, gr.cell_bound + 3);
        std::vector<Item> items = random_items(rng, coord, gr, g);
        for (size_t i = 1; i < items.size(); i += 7) items[i] = items[i - 1];
        // The leaf box: the box of the cells, sometimes cut or widened.
        std::vector<int32_t> blo(g.n, 1 << 20), bhi(g.n, -1);
        for (const Item& it : items)
          for (int32_t d = 0; d < g.n; ++d) {
            blo[d] = std::min(blo[d], it.cell[d]);
            bhi[d] = std::max(bhi[d], it.cell[d]);
          }
        if (items.empty()) std::fill(blo.begin(), blo.end(), 0);
        for (int32_t d = 0; d < g.n; ++d) {
          if (rng() % 5 == 0) blo[d] += 1;
          if (rng() % 5 == 0) bhi[d] += 2;
        }
        const bool no_box = rng() % 6 == 0;
        std::uniform_int_distribution<int> qc(-3, gr.cell_bound + 4);
        const int32_t r = rng() % 5;
        std::vector<int32_t> lo(g.n), hi(g.n);
        for (int32_t d = 0; d < g.n; ++d) {
          const int32_t q = qc(rng);
          lo[d] = q - r;
          hi[d] = q + r;
        }
        const int32_t* llo = no_box ? nullptr : blo.data();
        const int32_t* lhi = no_box ? nullptr : bhi.data();

        std::unique_ptr<B_Node> a = maker.leaf(items);
        const Result want = literal(rule.plan, g, *a, llo, lhi, lo, hi, rule.m);
        const Result got = run(rule.plan, g, *a, llo, lhi, lo, hi, rule.m);
        ASSERT_EQ(got.path, want.path) << "trial " << trial;
        ASSERT_EQ(render(got.out), render(want.out)) << "trial " << trial;
        ASSERT_EQ(got.left, want.left) << "trial " << trial;
        enumerated[ri] += got.path == LeafPath::kEnumerated;
        scanned[ri] += got.path == LeafPath::kScanned;
      }
    }
  }
  for (size_t ri = 0; ri < enumerated.size(); ++ri) {
    EXPECT_GT(enumerated[ri], 20) << rules(CurveKeys::kHilbert)[ri].name;
    EXPECT_GT(scanned[ri], 20) << rules(CurveKeys::kHilbert)[ri].name;
  }
}

// Leaves whose cells lie in [0, cell_bound], each with the box of its
// cells: both paths report the same entries in the same order. Ring leaves
// hold nothing inside [lo + 1, hi - 1], as the growing search guarantees.
TEST(CellEnumTest, EnumerationAgreesWithScanInsideTheGrid) {
  std::mt19937 rng(5);
  std::vector<int> compared(rules(CurveKeys::kHilbert).size());
  for (const Grid& gr : kGrids) {
    SCOPED_TRACE(gr.name);
    const CellGrid g = cell_grid(gr);
    LeafMaker maker(g, gr.keys);
    for (size_t ri = 0; ri < compared.size(); ++ri) {
      Rule rule = rules(gr.keys)[ri];
      SCOPED_TRACE(rule.name);
      rule.plan.cell_bound = gr.cell_bound;
      const bool ring = rule.plan.rule == EnumRule::kEntriesAboveRing;
      for (int trial = 0; trial < 200; ++trial) {
        std::uniform_int_distribution<int> coord(0, gr.cell_bound);
        const int32_t r = rng() % 4;
        std::vector<int32_t> q(g.n), lo(g.n), hi(g.n);
        for (int32_t d = 0; d < g.n; ++d) {
          q[d] = coord(rng);
          lo[d] = q[d] - r;
          hi[d] = q[d] + r;
        }
        std::vector<Item> items;
        const int want = 1 + rng() % 80;
        while (int(items.size()) < want) {
          Item it;
          for (int32_t d = 0; d < g.n; ++d)
            it.cell.push_back(rng() % 2 ? coord(rng)
                                        : std::clamp<int>(q[d] + int(rng() % 9) - 4,
                                                          0, gr.cell_bound));
          int32_t linf = 0;
          for (int32_t d = 0; d < g.n; ++d)
            linf = std::max(linf, std::abs(it.cell[d] - q[d]));
          if (ring && linf < r) continue;
          items.push_back(it);
        }
        std::vector<int32_t> blo(g.n, 1 << 20), bhi(g.n, -1);
        for (const Item& it : items)
          for (int32_t d = 0; d < g.n; ++d) {
            blo[d] = std::min(blo[d], it.cell[d]);
            bhi[d] = std::max(bhi[d], it.cell[d]);
          }
        std::unique_ptr<B_Node> a = maker.leaf(items);
        const Result got = run(rule.plan, g, *a, blo.data(), bhi.data(), lo, hi,
                               rule.m);
        const std::vector<kNNEntry> scanned =
            literal_scan(rule.plan, g, *a, lo, hi);
        ASSERT_EQ(render(got.out), render(scanned)) << "trial " << trial;
        compared[ri] += got.path == LeafPath::kEnumerated;
      }
    }
  }
  for (size_t ri = 0; ri < compared.size(); ++ri)
    EXPECT_GT(compared[ri], 50) << rules(CurveKeys::kHilbert)[ri].name;
}

// Marks beside a leaf's image, walked with boxes growing around one centre
// (a deferred leaf of a growing search), report at every step what the
// enumeration as written down reports of a leaf holding only the entries
// not removed yet (entries, order, bounds, path), keep the others, and give
// the least distance of those to the centre.
TEST(CellEnumTest, MarksBesideAnImageFollowTheLeafInMemory) {
  std::mt19937 rng(23);
  for (const Grid& gr : kGrids) {
    SCOPED_TRACE(gr.name);
    const CellGrid g = cell_grid(gr);
    LeafMaker maker(g, gr.keys);
    for (const Rule& base : rules(gr.keys)) {
      Rule rule = base;
      SCOPED_TRACE(rule.name);
      rule.plan.cell_bound = gr.cell_bound;
      for (int trial = 0; trial < 60; ++trial) {
        std::uniform_int_distribution<int> coord(0, gr.cell_bound + 3);
        std::vector<Item> items = random_items(rng, coord, gr, g);
        std::vector<int32_t> blo(g.n, 0), bhi(g.n, gr.cell_bound);
        for (int32_t d = 0; d < g.n; ++d) {
          blo[d] = rng() % 3;
          bhi[d] -= rng() % 3;
        }
        std::vector<int32_t> q(g.n), lo(g.n), hi(g.n);
        const int32_t r0 = rng() % 3;
        for (int32_t d = 0; d < g.n; ++d) {
          q[d] = coord(rng);
          lo[d] = q[d] - r0;
          hi[d] = q[d] + r0;
        }
        std::unique_ptr<B_Node> image = maker.leaf(items);
        NodeImages images;
        const LeafEntries entries =
            leaf_entries(g, gr.keys, images.adopt(*image, g.keysize));
        LeafMarks marks;
        marks.begin(q.data(), g.n);
        const int32_t at = marks.add(entries);
        std::vector<int32_t> in_leaf(items.size());  // ids not removed
        std::iota(in_leaf.begin(), in_leaf.end(), 0);
        for (int step = 0; step < 5; ++step) {
          SCOPED_TRACE("trial " + std::to_string(trial) + " step " +
                       std::to_string(step));
          std::vector<Item> now;
          for (int32_t id : in_leaf) now.push_back(items[size_t(id)]);
          std::unique_ptr<B_Node> leaf = maker.leaf(now, &in_leaf);
          const Result want = literal(rule.plan, g, *leaf, blo.data(),
                                      bhi.data(), lo, hi, rule.m);
          std::vector<kNNEntry> out;
          const LeafPath path =
              marks.collect(at, rule.plan, entries, blo.data(), bhi.data(),
                            lo.data(), hi.data(), rule.m, out);
          ASSERT_EQ(path, want.path);
          ASSERT_EQ(render(out), render(want.out));
          std::vector<kNNEntry> left;
          marks.report_left(at, entries, left);
          std::vector<int32_t> left_addrs;
          for (const kNNEntry& e : left) left_addrs.push_back(e.ref);
          ASSERT_EQ(left_addrs, want.left);
          ASSERT_EQ(size_t(marks.left(at)), want.left.size());
          in_leaf.clear();
          int32_t nearest = INT32_MAX;
          for (int32_t a : want.left) {
            const int32_t id = (a - 7) / 10;
            in_leaf.push_back(id);
            int32_t linf = 0;
            for (int32_t d = 0; d < g.n; ++d)
              linf = std::max(linf, std::abs(items[size_t(id)].cell[d] - q[d]));
            nearest = std::min(nearest, linf);
          }
          ASSERT_EQ(marks.nearest(at), nearest);
          for (int32_t d = 0; d < g.n; ++d) {
            lo[d] -= 1;
            hi[d] += 1;
          }
        }
      }
    }
  }
}

// Bounds and removal are both on, so the tests that use it can check distances as well as what
// stays in the leaf.
CellEnumPlan plan_of(EnumRule rule, VolumeHold volume, int32_t cell_bound,
                     double limit) {
  CellEnumPlan s;
  s.cell_bounds = s.remove = true;
  s.rule = rule;
  s.volume = volume;
  s.cell_bound = cell_bound;
  s.ring_limit = limit;
  return s;
}

// The choice between the paths at its boundaries; a box of one cell; a box
// reaching past the grid; an empty clipped box.
TEST(CellEnumTest, PathBoundaries) {
  static_assert(kCellBound == 340, "the cells below are placed around it");
  const CellGrid g{2, 1, 14};
  LeafMaker maker(g, CurveKeys::kHilbert);
  const CellEnumPlan box = plan_of(EnumRule::kEntriesAboveVolume,
                                   VolumeHold::kDouble, kCellBound, 0);
  // Box of 3 x 3 cells around (5, 5); leaves of 9 and 10 entries.
  std::vector<Item> items;
  // The first nine items fill the 3 x 3 box, one per cell, and the tenth lands at (4, 7) beside
  // it. It raises the number of entries without adding a result.
  for (int i = 0; i < 10; ++i) items.push_back({{4 + i % 3, 4 + i / 3}});
  const std::vector<int32_t> lo{4, 4}, hi{6, 6};
  const std::vector<int32_t> blo{0, 0}, bhi{20, 20};
  for (int count : {9, 10}) {
    std::unique_ptr<B_Node> leaf = maker.leaf(
        std::vector<Item>(items.begin(), items.begin() + count));
    Result r = run(box, g, *leaf, blo.data(), bhi.data(), lo, hi, 0);
    // Nine entries are not more than nine cells, so the leaf is scanned; the tenth tips the
    // choice.
    EXPECT_EQ(r.path, count == 9 ? LeafPath::kScanned : LeafPath::kEnumerated);
    EXPECT_EQ(r.out.size(), 9u);  // (4..6, 7) is outside
  }
  // One cell, two entries in it, one beside it.
  {
    // Three entries against one cell enumerate. Both entries of the cell are reported at distance
    // 0, and the third stays, as 27.
    std::unique_ptr<B_Node> leaf = maker.leaf({{{7, 7}}, {{7, 7}}, {{7, 8}}});
    const std::vector<int32_t> one{7, 7};
    Result r = run(box, g, *leaf, blo.data(), bhi.data(), one, one, 0);
    EXPECT_EQ(r.path, LeafPath::kEnumerated);
    EXPECT_EQ(render(r.out), "7/0 17/0 ");
    EXPECT_EQ(r.left, std::vector<int32_t>{27});
  }
  // A box reaching below 0 and above cell_bound: cells at 341 are listed by
  // no enumeration, the scan reports them.
  {
    const CellGrid g1{1, 1, 10};
    LeafMaker m1(g1, CurveKeys::kHilbert);
    std::vector<Item> edge;
    // The value 341 lies one past kCellBound and is still within the 10 bits of this grid, so it
    // has a valid key.
    for (int x : {0, 0, 1, 339, 340, 341, 341}) edge.push_back({{x}});
    const std::vector<int32_t> llo{0}, lhi{341};
    std::unique_ptr<B_Node> leaf = m1.leaf(edge);
    const std::vector<int32_t> wide_lo{-5}, wide_hi{345};
    Result r = run(box, g1, *leaf, llo.data(), lhi.data(), wide_lo, wide_hi, 0);
    EXPECT_EQ(r.path, LeafPath::kScanned);  // 7 entries, 341 cells
    // The centre is 170 and half the side is 175, so the cells at 341, at distance 171, are
    // reported by the scan too.
    EXPECT_EQ(r.out.size(), 7u);
    const std::vector<int32_t> top_lo{339}, top_hi{343};
    // The call before removed the entries it reported, so the next case needs a new leaf.
    leaf = m1.leaf(edge);
    r = run(box, g1, *leaf, llo.data(), lhi.data(), top_lo, top_hi, 0);
    EXPECT_EQ(r.path, LeafPath::kEnumerated);  // 2 cells: 339, 340
    // The centre is 341. Item 3 at 339 has distance 2 and item 4 at 340 has distance 1, while the
    // two entries right at the centre are not listed.
    EXPECT_EQ(render(r.out), "37/2 47/1 ");
    // Overlap of leaf box and query box wholly above cell_bound: nothing,
    // on every rule.
    const std::vector<int32_t> far_lo{341}, far_hi{341}, only{341};
    for (EnumRule rule : {EnumRule::kEntriesAboveVolume, EnumRule::kEntriesAboveRing}) {
      leaf = m1.leaf(edge);
      // Cut to the grid, the box would run from 341 to 340. The empty result comes before the
      // choice of a path, so the leaf keeps its seven entries under both rules.
      r = run(plan_of(rule, VolumeHold::kDouble, kCellBound, 100000.0), g1, *leaf,
              only.data(), only.data(), far_lo, far_hi, 5);
      EXPECT_EQ(r.path, LeafPath::kEmpty);
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.left.size(), 7u);
    }
  }
}

// The outer-box limits of the ring rules: 100000 cells for Hilbert, 2^24
// (the capped count) for Z-order; a ring leaf of one entry whose ring has no
// cell (inner box = leaf box) enumerates up to the limit.
TEST(CellEnumTest, RingLimits) {
  struct Case {
    const char* name;
    CurveKeys keys;
    VolumeHold volume;
    double limit;
    int32_t bits, cell_bound, side0, side1;
    LeafPath want;
  };
  // The sides multiply to exactly the limit or to one more: 100 * 1000 = 100000 and 11 * 9091 =
  // 100001, 4096 * 4096 = 2^24 and 97 * 172961 = 2^24 + 1. Each cell_bound is above the far edge
  // of its boxes, so clipping to the grid doesn't change these products.
  const Case cases[] = {
      {"hilbert 100000", CurveKeys::kHilbert, VolumeHold::kDouble, 100000.0, 14,
       10000, 100, 1000, LeafPath::kEnumerated},
      {"hilbert 100001", CurveKeys::kHilbert, VolumeHold::kDouble, 100000.0, 14,
       10000, 11, 9091, LeafPath::kScanned},
      {"zorder 2^24", CurveKeys::kZorder, VolumeHold::kCapped, 0, 18, 200000,
       4096, 4096, LeafPath::kEnumerated},
      {"zorder 2^24 + 1", CurveKeys::kZorder, VolumeHold::kCapped, 0, 18, 200000,
       97, 172961, LeafPath::kScanned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellGrid g{2, key_size(2, c.bits), c.bits};
    LeafMaker maker(g, c.keys);
    // The leaf box starts at 10 and has the wanted number of cells on each side. It lies inside
    // the inner box [1, 189999], so outer and inner counts are equal and one entry exceeds a ring
    // of 0 cells.
    const std::vector<int32_t> blo{10, 10}, bhi{10 + c.side0 - 1, 10 + c.side1 - 1};
    std::unique_ptr<B_Node> leaf = maker.leaf({{{10, 10}}});
    const std::vector<int32_t> lo{0, 0}, hi{190000, 190000};  // h = 95000
    const Result r = run(plan_of(EnumRule::kEntriesAboveRing, c.volume,
                                 c.cell_bound, c.limit),
                         g, *leaf, blo.data(), bhi.data(), lo, hi, 1);
    EXPECT_EQ(r.path, c.want);
    // The enumeration skips each cell as part of the inner box and reports nothing. The scan finds
    // the entry at distance 94990, within the half side of 95000.
    EXPECT_EQ(r.out.size(), c.want == LeafPath::kScanned ? 1u : 0u);
  }
}

TEST(CellEnumTest, ProductOrder) {
  std::vector<int32_t> t;
  const std::vector<int32_t> lists[] = {{1, 2}, {5}, {7, 8, 9}};
  // The tuples are laid end to end in one flat list, the last list varying fastest: 2 * 1 * 3 = 6
  // tuples of 3 values.
  cell_product(lists, 3, t);
  EXPECT_EQ(t, (std::vector<int32_t>{1, 5, 7, 1, 5, 8, 1, 5, 9,
                                     2, 5, 7, 2, 5, 8, 2, 5, 9}));
  t.clear();
  // A count of 1 uses the first list only, so its values come back unchanged.
  cell_product(lists, 1, t);
  EXPECT_EQ(t, (std::vector<int32_t>{1, 2}));
  t.clear();
  // All pairs over the three offsets, in the order in which they are given, again with the last
  // place varying fastest.
  offset_product({0, 1, -1}, 2, t);
  EXPECT_EQ(t, (std::vector<int32_t>{0, 0, 0, 1, 0, -1, 1, 0, 1, 1, 1, -1,
                                     -1, 0, -1, 1, -1, -1}));
  t.clear();
  const std::vector<int32_t> with_empty[] = {{1}, {}};
  // One empty list leaves no tuple at all, even though the other has a value.
  cell_product(with_empty, 2, t);
  EXPECT_TRUE(t.empty());
}

TEST(CellEnumTest, BoxRelationAndPointInBox) {
  struct Case {
    const char* name;
    std::vector<int32_t> blo, bhi;
    int32_t want;
  };
  // Bounds belong to the box. The results are 0 when the second box lies inside this one or equals
  // it, 1 when they share cells otherwise, a single corner or full cover included, and -1 when one
  // dimension separates them.
  const std::vector<int32_t> alo{0, 0}, ahi{10, 10};
  const Case cases[] = {
      {"inside", {2, 3}, {4, 5}, 0},
      {"equal", {0, 0}, {10, 10}, 0},
      {"touching corner", {10, 10}, {12, 12}, 1},
      {"overlap", {-3, 4}, {2, 5}, 1},
      {"disjoint in dim 1", {2, 11}, {3, 12}, -1},
      {"covering", {-1, -1}, {11, 11}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box_relation(alo.data(), ahi.data(), c.blo.data(), c.bhi.data(), 2),
              c.want);
  }
  // Without dimensions nothing lies outside, so the result is 0, and the null pointers must not be
  // read.
  EXPECT_EQ(box_relation(nullptr, nullptr, nullptr, nullptr, 0), 0);
  // The point at 10 lies on the upper bound and counts as inside; 11 is the first value outside.
  const int32_t p[] = {10, 0}, q[] = {11, 0};
  EXPECT_TRUE(point_in_box(p, alo.data(), ahi.data(), 2));
  EXPECT_FALSE(point_in_box(q, alo.data(), ahi.data(), 2));
}

}  // namespace

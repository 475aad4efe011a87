// Box-growing k-nearest-neighbour search: the objects of a box of cells
// around the query's cell are verified in the order of their cell bounds;
// then, while the k-th distance is not yet covered by the box's half-width,
// the box grows by one cell on every side and the objects of the new ring
// are verified. What the box does not reach yet waits, already read, in the
// deferred lists, so no node is read twice.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "index/grow_walks.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "index/range_bounds.h"
#include "object/records.h"
#include "storage/fatal.h"

namespace {

// Sorts the first pass's candidates by bound, equal bounds in walk order.
// Their bounds are cell distances within the box, so they are counted
// into place when that is cheaper than sorting.
void sort_by_bound(std::vector<kNNEntry>& C, std::vector<kNNEntry>& out,
                   std::vector<uint32_t>& at) {
  int32_t most = 0, least = 0;
  for (const kNNEntry& c : C) {
    most = std::max(most, c.bound);
    least = std::min(least, c.bound);
  }
  if (least < 0 || static_cast<size_t>(most) > 4 * C.size() + 64) {
    std::stable_sort(C.begin(), C.end(),
                     [](const kNNEntry& a, const kNNEntry& b) {
                       return a.bound < b.bound;
                     });
    return;
  }
  at.assign(static_cast<size_t>(most) + 2, 0);
  for (const kNNEntry& c : C) ++at[static_cast<size_t>(c.bound) + 1];
  for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
  out.resize(C.size());
  for (const kNNEntry& c : C) out[at[static_cast<size_t>(c.bound)]++] = c;
  C.swap(out);
}

}  // namespace

double MetricIndex::knn_grow(const Object& q, uint32_t k, int32_t r0,
                             bool print) const {
  return grow_knn(WalkKeys{this, CurveKeys::kHilbert, cell_bound}, q, k, r0,
                  print);
}

double MetricIndex::grow_knn(const WalkKeys& keys, const Object& q,
                             uint32_t k, int32_t r0, bool print) const {
  WalkKeys checked_walk = keys;
  checked_walk.checked = true;
  if (k < 1) fatal("MetricIndex::knn_grow - k must be at least 1\n");
  if (r0 < 0)
    fatal("MetricIndex::knn_grow - the initial half-width r0 is negative\n");
  if (cell_width > 0 && cell_width < 1)
    fatal("MetricIndex::knn_grow - a cell width between 0 and 1 would let the "
          "box grow forever\n");
  // The Z-order decoders read as many words as the index's Z-order keys hold.
  if (keys.keys == CurveKeys::kZorder) check_zorder_keys(*this, "knn_grow");
  const int32_t n = num_piv;
  int32_t qcell[32], lo[32], hi[32];
  query_cell(q, qcell, "knn_grow");
  const GridStep step(cell_width);
  // The box grows only while r * s < slack + radius <= s + kNoResultRadius.
  const int64_t widest = std::max<int64_t>(
      r0, (int64_t{step.s()} + static_cast<int64_t>(kNoResultRadius)) /
                  step.s() + 1);
  for (int32_t d = 0; d < n; ++d) {
    if (qcell[d] + widest > INT32_MAX)
      fatal("MetricIndex::knn_grow - the box around cell %d along pivot %d of "
            "the query would pass cell 2147483647 as it grows to a half-width "
            "of %lld\n",
            qcell[d], d, static_cast<long long>(widest));
    lo[d] = qcell[d] - r0;
    hi[d] = qcell[d] + r0;
  }
  int32_t r = r0;
  NearestList nn(k);
  Verifier verify(*this, q, nn);

  // First pass. A root that is a leaf has no parent entry to give it a box:
  // it takes the box of its entries' cells and, unless the pass took all its
  // entries, waits in V like any partly covered leaf.
  const WalkKeys& walk = checked_walk;
  GrowViews& g = search_state().grow_views();
  g.V.clear();
  g.W.clear();
  g.paths.clear();
  g.w_queue.clear();
  g.v_queue.clear();
  g.C.clear();
  g.at.clear();
  g.marks.begin(qcell, n);
  begin_search();
  GrowWalk first(walk, search_state(), false, 0);
  NodeImages::Node& root = search_state().load_root(true);
  if (root.level == 0) {
    g.root_box.resize(2 * static_cast<size_t>(n));
    cell_box(first.cells(root), root.count, n, walk.cell_bound,
             g.root_box.data(), g.root_box.data() + n);
    first.walk(root, lo, hi, false,
               first.defer(root, g.root_box.data(), g.root_box.data() + n));
  } else {
    first.walk(root, lo, hi, false);
  }

  std::vector<kNNEntry>& C = g.C;
  sort_by_bound(C, g.sorted, g.counts);
  bool stopped = false;
  for (const kNNEntry& c : C) {
    if (!step.passes(c.bound, nn.radius())) {
      stopped = true;
      break;
    }
    verify(c.ref, c.id);
  }
  C.clear();

  // A deferred entry or leaf is walked only from the step whose box can
  // reach it (its wake); before that a walk would leave it as it is. An
  // entry is walked at its wake exactly: the box reaches it from there on,
  // and a walk defers only entries the box does not reach yet.
  auto leaf_wake = [&](const ViewLeaf& v) {
    int64_t cover = 0;  // the half-width whose box holds the leaf's box
    for (int32_t d = 0; d < n; ++d)
      cover = std::max({cover, int64_t{qcell[d]} - v.box_lo[d],
                        int64_t{v.box_hi[d]} - qcell[d]});
    return static_cast<int32_t>(
        std::min<int64_t>(cover, g.marks.nearest(v.marks)));
  };
  // Queue orders: the earlier wake first; then, for entries, the earlier
  // place in the tree, for leaves the earlier deferral.
  auto entry_later = [&](int32_t a, int32_t b) {
    const ViewEntry &x = g.W[static_cast<size_t>(a)],
                    &y = g.W[static_cast<size_t>(b)];
    if (x.wake != y.wake) return x.wake > y.wake;
    return std::lexicographical_compare(
        g.paths.begin() + y.path, g.paths.begin() + y.path + y.depth,
        g.paths.begin() + x.path, g.paths.begin() + x.path + x.depth);
  };
  auto leaf_later = [&](int32_t a, int32_t b) {
    const int32_t x = g.V[static_cast<size_t>(a)].wake,
                  y = g.V[static_cast<size_t>(b)].wake;
    return x != y ? x > y : a > b;
  };
  auto entry_box = [&](const ViewEntry& e) {
    return first.cells(*e.node) + static_cast<size_t>(2 * e.slot) * n;
  };
  auto queue_leaves = [&](size_t from) {
    for (size_t i = from; i < g.V.size(); ++i) {
      g.V[i].wake = leaf_wake(g.V[i]);
      g.v_queue.push_back(static_cast<int32_t>(i));
      std::push_heap(g.v_queue.begin(), g.v_queue.end(), leaf_later);
    }
  };
  auto queue_entries = [&](size_t from) {
    for (size_t i = from; i < g.W.size(); ++i) {
      const int32_t* box = entry_box(g.W[i]);
      g.W[i].wake = linf_mindist(qcell, box, box + n);
      g.w_queue.push_back(static_cast<int32_t>(i));
      std::push_heap(g.w_queue.begin(), g.w_queue.end(), entry_later);
    }
  };
  queue_leaves(0);
  queue_entries(0);

  const int32_t m = step.s();
  GrowWalk ring(walk, search_state(), true, m);
  while (!stopped && step.passes(r, nn.radius())) {
    ++r;
    for (int32_t d = 0; d < n; ++d) {
      --lo[d];
      ++hi[d];
    }
    // Deferred subtrees the grown box reaches, in their order in W.
    while (!g.w_queue.empty() &&
           g.W[static_cast<size_t>(g.w_queue.front())].wake <= r) {
      std::pop_heap(g.w_queue.begin(), g.w_queue.end(), entry_later);
      const ViewEntry e = g.W[static_cast<size_t>(g.w_queue.back())];
      g.w_queue.pop_back();
      const size_t leaves = g.V.size(), entries = g.W.size();
      ring.walk_entry(e, lo, hi);
      queue_leaves(leaves);
      queue_entries(entries);
    }
    // Deferred leaves the box reaches, those just added included (they
    // report nothing more), in their order in V. Only a root leaf can lie
    // outside the box; it waits. A leaf whose entries were all reported is
    // dropped.
    g.due.clear();
    while (!g.v_queue.empty() &&
           g.V[static_cast<size_t>(g.v_queue.front())].wake <= r) {
      std::pop_heap(g.v_queue.begin(), g.v_queue.end(), leaf_later);
      g.due.push_back(g.v_queue.back());
      g.v_queue.pop_back();
    }
    std::sort(g.due.begin(), g.due.end());
    for (int32_t i : g.due) {
      ViewLeaf& v = g.V[static_cast<size_t>(i)];
      if (g.marks.left(v.marks) == 0) continue;
      const int32_t rel = box_relation(lo, hi, v.box_lo, v.box_hi, n);
      if (rel == 0) {
        g.marks.report_left(v.marks, ring.entries(*v.node), C);
        v.node = nullptr;  // released
        continue;
      }
      if (rel == 1) ring.walk(*v.node, lo, hi, false, i);
      v.wake = leaf_wake(v);
    }
    for (int32_t i : g.due) {
      const ViewLeaf& v = g.V[static_cast<size_t>(i)];
      if (v.node == nullptr || g.marks.left(v.marks) == 0) continue;
      g.v_queue.push_back(i);
      std::push_heap(g.v_queue.begin(), g.v_queue.end(), leaf_later);
    }
    // Every candidate of the step lies r cells from the query cell.
    for (const kNNEntry& c : C) {
      if (!step.passes(r, nn.radius())) {
        stopped = true;
        break;
      }
      verify(c.ref, c.id);
    }
    C.clear();
  }
  if (print) print_result_block(nn.list());
  if (result_sink != nullptr) *result_sink = nn.list();
  return nn.radius();
}

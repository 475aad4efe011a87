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

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/grow_walks.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "index/range_bounds.h"
#include "object/records.h"
#include "storage/utils.h"

double MetricIndex::knn_grow(const Object& q, uint32_t k, int32_t r0,
                             bool print) const {
  return grow_knn(WalkKeys{this, CurveKeys::kHilbert, cell_bound}, q, k, r0,
                  print);
}

void MetricIndex::box_walk_hilbert(B_Node* node, DeferredLeaves* V,
                                   DeferredEntries* W,
                                   std::vector<kNNEntry>& C, const int32_t* lo,
                                   const int32_t* hi, bool inside) const {
  box_walk(WalkKeys{this, CurveKeys::kHilbert, cell_bound}, node, V, W, C, lo,
           hi, inside);
}

void MetricIndex::ring_walk_hilbert(B_Node* node, DeferredLeaves* V,
                                    DeferredEntries* W,
                                    std::vector<kNNEntry>& C,
                                    const int32_t* lo, const int32_t* hi,
                                    bool inside, int32_t m) const {
  ring_walk(WalkKeys{this, CurveKeys::kHilbert, cell_bound}, node, V, W, C, lo,
            hi, inside, m);
}

double MetricIndex::grow_knn(const WalkKeys& keys, const Object& q,
                             uint32_t k, int32_t r0, bool print) const {
  WalkKeys checked_walk = keys;
  checked_walk.checked = true;
  if (k < 1) error("MetricIndex::knn_grow - k must be at least 1\n", true);
  if (r0 < 0)
    error("MetricIndex::knn_grow - the initial half-width r0 is negative\n",
          true);
  if (cell_width > 0 && cell_width < 1)
    error("MetricIndex::knn_grow - a cell width between 0 and 1 would let "
          "the box grow forever\n",
          true);
  // The Z-order decoders read as many words as the index's Z-order keys hold.
  if (keys.keys == CurveKeys::kZorder) check_zorder_keys(*this, "knn_grow");
  const int32_t n = num_piv;
  int32_t qcell[32], lo[32], hi[32];
  query_cell(q, qcell, "knn_grow");
  const GridStep step(cell_width);
  // The box grows only while r * s < slack + radius <= s + 10000.
  const int64_t widest =
      std::max<int64_t>(r0, (int64_t{step.s()} + 10000) / step.s() + 1);
  for (int32_t d = 0; d < n; ++d) {
    if (qcell[d] + widest > INT32_MAX)
      error("MetricIndex::knn_grow - the box around cell " +
                std::to_string(qcell[d]) + " along pivot " + std::to_string(d) +
                " of the query would pass cell 2147483647 as it grows to a "
                "half-width of " + std::to_string(widest) + "\n",
            true);
    lo[d] = qcell[d] - r0;
    hi[d] = qcell[d] + r0;
  }
  int32_t r = r0;
  NearestList nn(k);
  Verifier verify(*this, q, nn);

  // First pass. A root that is a leaf has no parent entry to give it a box:
  // it takes the box of its entries' cells and, unless the pass took all its
  // entries, waits in V like any partly covered leaf.
  GrowLists lists;
  std::vector<kNNEntry> C;
  const WalkKeys& walk = checked_walk;
  begin_search();
  tree->load_root();
  B_Node* root = tree->root_ptr;
  note_search_node(*root);
  if (root->level == 0) {
    tree->root_ptr = nullptr;
    root->box_lo = new int32_t[n];
    root->box_hi = new int32_t[n];
    leaf_cell_box(grid_of(*this), walk.keys, *root, walk.cell_bound,
                  root->box_lo, root->box_hi);
    lists.V.push_back(DeferredLeaf{root, {}, 0});
    box_walk(walk, root, nullptr, nullptr, C, lo, hi, false,
             &lists.V.back().cells);
  } else {
    box_walk(walk, root, &lists.V, &lists.W, C, lo, hi, false);
    tree->del_root();
  }

  std::stable_sort(C.begin(), C.end(),
                   [](const kNNEntry& a, const kNNEntry& b) {
                     return a.bound < b.bound;
                   });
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
  // reach it (its wake); before that a walk would leave it as it is.
  const CellGrid grid = grid_of(*this);
  auto leaf_wake = [&](DeferredLeaf& v) {
    int64_t cover = 0;  // the half-width whose box holds the leaf's box
    for (int32_t d = 0; d < n; ++d)
      cover = std::max({cover, int64_t{qcell[d]} - v.node->box_lo[d],
                        int64_t{v.node->box_hi[d]} - qcell[d]});
    const int32_t near =
        leaf_min_dist(grid, walk.keys, *v.node, v.cells, qcell);
    return static_cast<int32_t>(std::min<int64_t>(cover, near));
  };
  auto wake_leaves = [&](size_t from) {
    for (size_t i = from; i < lists.V.size(); ++i)
      lists.V[i].wake = leaf_wake(lists.V[i]);
  };
  std::vector<int32_t> w_wake;
  auto wake_entries = [&](const DeferredEntries& W, size_t from,
                          std::vector<int32_t>& wakes) {
    for (size_t i = from; i < W.size(); ++i)
      wakes.push_back(linf_mindist(qcell, W[i]->mi, W[i]->ma));
  };
  wake_leaves(0);
  wake_entries(lists.W, 0, w_wake);

  const int32_t m = step.s();
  while (!stopped && step.passes(r, nn.radius())) {
    lists.remove_empty_nodes();
    ++r;
    for (int32_t d = 0; d < n; ++d) {
      --lo[d];
      ++hi[d];
    }
    // Deferred subtrees the grown box reaches.
    DeferredEntries next_w;
    std::vector<int32_t> next_wake;
    for (size_t i = 0; i < lists.W.size(); ++i) {
      B_Entry*& e = lists.W[i];
      const int32_t rel =
          r < w_wake[i] ? -1 : box_relation(lo, hi, e->mi, e->ma, n);
      if (rel == -1) {
        next_w.push_back(e);
        next_wake.push_back(w_wake[i]);
        e = nullptr;
        continue;
      }
      const size_t leaves = lists.V.size();
      if (rel == 0) {
        ring_walk(walk, walk_son(walk, e), nullptr, nullptr, C, lo, hi, true, m);
        e->del_son();
      } else if (e->level == 1) {
        B_Node* leaf = walk_son(walk, e);
        e->son_ptr = nullptr;
        leaf->box_lo = e->mi;
        leaf->box_hi = e->ma;
        e->mi = e->ma = nullptr;
        lists.V.push_back(DeferredLeaf{leaf, {}, 0});
        ring_walk(walk, leaf, nullptr, nullptr, C, lo, hi, false, m,
                  &lists.V.back().cells);
      } else {
        const size_t entries = next_w.size();
        ring_walk(walk, walk_son(walk, e), &lists.V, &next_w, C, lo, hi, false,
                  m);
        e->del_son();
        wake_entries(next_w, entries, next_wake);
      }
      wake_leaves(leaves);
      e->close();
      delete e;
      e = nullptr;
    }
    lists.W.swap(next_w);
    w_wake.swap(next_wake);
    // Deferred leaves, those just added included (they report nothing
    // more). Only a root leaf can lie outside the box; it waits.
    size_t kept = 0;
    for (size_t i = 0; i < lists.V.size(); ++i) {
      DeferredLeaf& v = lists.V[i];
      if (r >= v.wake) {
        const int32_t rel =
            box_relation(lo, hi, v.node->box_lo, v.node->box_hi, n);
        if (rel == 0) {
          ring_walk(walk, v.node, nullptr, nullptr, C, lo, hi, true, m);
          delete v.node;
          v.node = nullptr;
          continue;
        }
        if (rel == 1)
          ring_walk(walk, v.node, nullptr, nullptr, C, lo, hi, false, m,
                    &v.cells);
        v.wake = leaf_wake(v);
      }
      if (kept != i) lists.V[kept] = std::move(v);
      ++kept;
    }
    lists.V.resize(kept);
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

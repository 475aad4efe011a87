// Range queries by a walk of the tree over its subtree boxes, with Hilbert
// or Z-order keys.
//
// The query box holds the cells within e of the query cell. Subtrees whose
// box lies outside it are not read, subtrees inside it are taken whole, and
// a leaf that it covers in part gives the entries of its cells in the box
// (cell_enum.h). Every candidate is then verified by its true distance, so
// the pivot bound of a subtree or cell is only ever used to leave it out.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/cell_enum.h"
#include "index/hilbert.h"
#include "index/knn_common.h"
#include "index/range_bounds.h"
#include "index/metric_index.h"
#include "index/zorder.h"
#include "storage/fatal.h"

namespace {

CellEnumPlan range_plan(CurveKeys keys) {
  CellEnumPlan plan;
  plan.keys = keys;
  // The Z-order walk holds its volumes as 32-bit counts.
  plan.volume =
      keys == CurveKeys::kHilbert ? VolumeHold::kDouble : VolumeHold::kCapped;
  plan.cell_bound = kCellBound;
  return plan;
}

}  // namespace

int32_t range_half_width(double r, double cell_width) {
  const double e = cell_width > 0 ? std::ceil(r / cell_width) + 1 : std::trunc(r);
  // Only a double inside int32 converts (this also fails an infinite r).
  if (!(e < 2147483647.0))
    fatal("MetricIndex::range_query - radius %g gives a half-width beyond "
          "every cell\n",
          r);
  return static_cast<int32_t>(e);
}

void check_radius(const char* search, double r) {
  if (r >= 0) return;
  fatal("MetricIndex::%s - radius %g is not 0 or more\n", search, r);
}

void check_zorder_keys(const MetricIndex& index, const char* search) {
  const int32_t want = key_size(index.num_piv, index.bits);
  if (index.tree->keysize == want) return;
  fatal("MetricIndex::%s - the tree's keys have %d words, Z-order keys of %d "
        "pivots of %d bits %d\n",
        search, index.tree->keysize, index.num_piv, index.bits, want);
}

void range_walk(SearchState& state, const CellGrid& grid, CurveKeys keys,
                NodeImages::Node& node, std::vector<int32_t>& candidates,
                const int32_t* lo, const int32_t* hi, const int32_t* leaf_lo,
                const int32_t* leaf_hi, bool inside) {
  if (node.level == 0) {
    if (inside) {
      candidates.insert(candidates.end(), node.obj_addr.begin(),
                        node.obj_addr.begin() + node.count);
      return;
    }
    std::vector<kNNEntry> found;
    collect_leaf(range_plan(keys), grid, leaf_entries(grid, keys, node),
                 leaf_lo, leaf_hi, lo, hi, 0, found);
    for (const kNNEntry& e : found) candidates.push_back(e.ref);
    return;
  }
  const int32_t n = grid.n;
  const int32_t* boxes = inside ? nullptr : image_cells(grid, keys, node);
  for (int32_t i = 0; i < node.count; ++i) {
    if (inside) {
      range_walk(state, grid, keys, state.child(node, i), candidates, lo, hi,
                 nullptr, nullptr, true);
      continue;
    }
    const int32_t* bmin = boxes + static_cast<size_t>(2 * i) * n;
    const int32_t* bmax = bmin + n;
    const int32_t rel = box_relation(lo, hi, bmin, bmax, n);
    if (rel == -1) continue;
    const bool leaf_child = node.level == 1 && rel == 1;
    range_walk(state, grid, keys, state.child(node, i), candidates, lo, hi,
               leaf_child ? bmin : nullptr, leaf_child ? bmax : nullptr,
               rel == 0);
  }
}

std::vector<int32_t> MetricIndex::range_query(CurveKeys keys, const Object& q,
                                              double r) const {
  int32_t qcell[32], lo[32], hi[32];
  query_cell(q, qcell, "range_query");
  const int32_t e = range_half_width(r, cell_width);
  for (int32_t i = 0; i < num_piv; ++i) {
    lo[i] = qcell[i] - e;
    // No stored cell lies beyond int32, so the box may stop there.
    hi[i] = static_cast<int32_t>(std::min<int64_t>(int64_t{qcell[i]} + e, INT32_MAX));
  }
  SearchState& state = begin_search();
  std::vector<int32_t> candidates;
  range_walk(state, grid_of(*this), keys, state.load_root(false),
             candidates, lo, hi, nullptr, nullptr, false);

  std::vector<int32_t> RQ;
  Fetcher fetch(*this, q);
  for (int32_t address : candidates) {
    int32_t id = 0;
    if (fetch(address, id) <= r) RQ.push_back(id);
  }
  return RQ;
}

std::vector<int32_t> MetricIndex::range_query_hilbert(const Object& q,
                                                      double r) const {
  check_radius("range_query_hilbert", r);
  return range_query(CurveKeys::kHilbert, q, r);
}

std::vector<int32_t> MetricIndex::range_query_zorder_walk(const Object& q,
                                                          double r) const {
  check_radius("range_query_zorder_walk", r);
  check_zorder_keys(*this, "range_query_zorder_walk");
  return range_query(CurveKeys::kZorder, q, r);
}

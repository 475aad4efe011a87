// The box-growing search's walks over Z-order keys.
#include "index/grow_walks.h"
#include "index/metric_index.h"
#include "index/range_bounds.h"

// Fixes the key kind to Z-order and leaves the traversal to box_walk, which fills V, W and C
// through the arguments passed on.
void MetricIndex::box_walk_zorder(B_Node* node, DeferredLeaves* V,
                                  DeferredEntries* W, std::vector<kNNEntry>& C,
                                  const int32_t* lo, const int32_t* hi,
                                  bool inside) const {
  // Runs before the walk, so no node is visited until the check has returned.
  check_zorder_keys(*this, "box_walk_zorder");
  box_walk(WalkKeys{this, CurveKeys::kZorder, kCellBound}, node, V, W, C,
           lo, hi, inside);
}

// Same arrangement as box_walk_zorder, but over ring_walk, with m handed on unchanged.
void MetricIndex::ring_walk_zorder(B_Node* node, DeferredLeaves* V,
                                   DeferredEntries* W, std::vector<kNNEntry>& C,
                                   const int32_t* lo, const int32_t* hi,
                                   bool inside, int32_t m) const {
  check_zorder_keys(*this, "ring_walk_zorder");
  ring_walk(WalkKeys{this, CurveKeys::kZorder, kCellBound}, node, V, W, C,
            lo, hi, inside, m);
}

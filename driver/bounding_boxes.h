// The bounding-box pass: stores in every non-leaf entry of a tree the lower
// and upper corner of the cells of its subtree, encoded as keys.
#ifndef DRIVER_BOUNDING_BOXES_H_
#define DRIVER_BOUNDING_BOXES_H_

#include <cstdint>
#include <vector>

#include "index/metric_index.h"

class B_Node;

// The box of all cells under `node`: num_piv lower-corner coordinates, then
// num_piv upper-corner ones. Lower corners start at `cell_bound` and upper
// ones at 0 in every dimension, so a lower corner never exceeds cell_bound.
// As a side effect sets `min` and `max` of every non-leaf entry below
// `node` (the low keysize words of the corners' Hilbert codes) and writes
// every non-leaf node of the subtree straight to its block (one counted
// block write each, after its children); leaves are read, never written.
// REQUIRES: node belongs to index.tree; num_piv, bits and the tree's
// keysize (1..num_piv) set.
std::vector<int32_t> compute_bounding_boxes(B_Node* node,
                                            const MetricIndex& index,
                                            int32_t cell_bound);

// The same pass for a tree keyed by Z-order: leaf keys decoded and corners
// encoded with the Z-order key functions.
std::vector<int32_t> compute_bounding_boxes_zorder(B_Node* node,
                                                   const MetricIndex& index,
                                                   int32_t cell_bound);

#endif  // DRIVER_BOUNDING_BOXES_H_

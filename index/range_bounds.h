// What the range queries and the Z-order searches share: the half-width of
// the query box, the checks of their arguments and the range queries' walk.
#ifndef INDEX_RANGE_BOUNDS_H_
#define INDEX_RANGE_BOUNDS_H_

#include <cstdint>
#include <vector>

#include "index/cell_enum.h"
#include "index/node_images.h"
#include "index/search_state.h"

// The half-width in cells of the query box of radius r: ceil(r / w) + 1
// with a grid (w > 0), r truncated without one.
int32_t range_half_width(double r, double cell_width);

// A radius that is not 0 or more (negative, or NaN) ends the program with
// "MetricIndex::<search> - radius <r> is not 0 or more".
void check_radius(const char* search, double r);

// The Z-order searches read and write keys of key_size(num_piv, bits)
// words; a tree whose keys have another length ends the program with a
// message naming `search`.
class MetricIndex;
void check_zorder_keys(const MetricIndex& index, const char* search);

// The walk of the range queries below `node`, over keys of `keys`' curve:
// appends to `candidates` the obj_addr of every leaf entry whose cell lies
// in the box [lo, hi] (all of them when `inside`), leaving out the subtrees
// whose box is disjoint from it; children are read through `state`
// (SearchState::child), neither noted nor their cells checked. [leaf_lo,
// leaf_hi] is the box of a leaf `node` as its parent entry stores it, or
// both null: a leaf is then clipped by the query box and [0, kCellBound]
// alone.
void range_walk(SearchState& state, const CellGrid& grid, CurveKeys keys,
                NodeImages::Node& node, std::vector<int32_t>& candidates,
                const int32_t* lo, const int32_t* hi, const int32_t* leaf_lo,
                const int32_t* leaf_hi, bool inside);

#endif  // INDEX_RANGE_BOUNDS_H_

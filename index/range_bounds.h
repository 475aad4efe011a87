// What the range queries and the Z-order searches share: the half-width of
// the query box and the checks of their arguments.
#ifndef INDEX_RANGE_BOUNDS_H_
#define INDEX_RANGE_BOUNDS_H_

#include <cstdint>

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

#endif  // INDEX_RANGE_BOUNDS_H_

// What the range queries share: the half-width of the query box and the
// check of the radius.
#ifndef INDEX_RANGE_BOUNDS_H_
#define INDEX_RANGE_BOUNDS_H_

#include <cstdint>

// The half-width in cells of the query box of radius r: ceil(r / w) + 1
// with a grid (w > 0), r truncated without one.
int32_t range_half_width(double r, double cell_width);

// A radius that is not 0 or more (negative, or NaN) ends the program with
// "MetricIndex::<search> - radius <r> is not 0 or more".
void check_radius(const char* search, double r);

#endif  // INDEX_RANGE_BOUNDS_H_

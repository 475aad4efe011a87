// Helpers of the forest's closest-pair scans.
#ifndef FOREST_CLOSEST_PAIRS_H_
#define FOREST_CLOSEST_PAIRS_H_

#include <cstdint>

// The level threshold of a window of W entries for closest_pairs_window:
// floor(log2 W), exact for every W >= 1 (0 below).
int window_level(int64_t W);

#endif  // FOREST_CLOSEST_PAIRS_H_

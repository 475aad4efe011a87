// Two values every search of the index shares.
#ifndef INDEX_SEARCH_LIMITS_H_
#define INDEX_SEARCH_LIMITS_H_

#include <cstdint>

// The largest cell coordinate that the searches enumerate unless their
// configuration names another: tessaly's, and always that of the range
// queries, the Z-order cell probing and the Z-order walks. Below 2^bits in
// every configuration that uses it, so that every enumerated cell has a key
// of its own.
inline constexpr int32_t kCellBound = 340;

// The radius of a nearest-neighbour search until it holds k objects, and
// its result when it finds fewer than k within it.
inline constexpr double kNoResultRadius = 10000.0;

#endif  // INDEX_SEARCH_LIMITS_H_

// Hilbert code of a point with signed 32-bit coordinates.
#ifndef SORT_HILBERT_KEY_H_
#define SORT_HILBERT_KEY_H_

#include <cstdint>

// Sets the n words of `result` to the order-32 Hilbert code of the point
// `coords` and returns `result`. Each coordinate is read as its 32-bit
// pattern, so negative values lie in the upper half of their axis. The words
// are least significant first: result[0] holds code bits 0 to 31 (the reverse
// of hilbert_encode's order). Pure and thread-safe.
// REQUIRES: 1 <= n <= 31; both arrays hold n entries.
uint32_t* hilbert_key(uint32_t* result, const int32_t* coords, int32_t n);

#endif  // SORT_HILBERT_KEY_H_

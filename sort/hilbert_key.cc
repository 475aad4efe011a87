/*
 * Passes its arguments straight to hilbert_encode_low_first, without checking n.
 */
#include "sort/hilbert_key.h"

#include "index/hilbert.h"

uint32_t* hilbert_key(uint32_t* result, const int32_t* coords, int32_t n) {
  return hilbert_encode_low_first(result, coords, n);
}

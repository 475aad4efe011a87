/*
 * Converts between cell coordinates and Z-order keys one bit plane at a time, from the highest
 * plane down. Encoding gathers a bit of each coordinate into an n-bit group and writes it;
 * decoding reads the groups in the same order and scatters them back.
 */
#include "index/zorder.h"

#include <algorithm>

#include "index/curve_bits.h"

uint32_t* zorder_encode(uint32_t* key, const int32_t* coords, int32_t n,
                        int32_t bits) {
  const int32_t keysize = key_size(n, bits);
  std::fill(key, key + keysize, 0u);
  curve_bits::GroupWriter<false> writer(key, keysize - 1,
                                        32 * keysize - n * bits);
  curve_bits::PlaneGather gather(coords, n);
  // For n = 2, bits = 2 and coordinates (2, 1), plane 1 gives 10 and plane 0 gives 01, so the key
  // is 1001, or 9.
  for (int32_t b = bits - 1; b >= 0; --b) writer.put(gather.get(b), n);
  return key;
}

uint32_t* zorder_encode(const int32_t* coords, int32_t n, int32_t bits) {
  return zorder_encode(new uint32_t[key_size(n, bits)], coords, n, bits);
}

int32_t* zorder_decode(int32_t* coords, const uint32_t* key, int32_t n,
                       int32_t bits) {
  std::fill(coords, coords + n, 0);
  if (bits == 0) return coords;
  const int32_t keysize = key_size(n, bits);
  const uint32_t mask = uint32_t((uint64_t(1) << n) - 1);
  // Skips the unused leading bits, the same number that zorder_encode leaves zero.
  curve_bits::GroupReader reader(key, 32 * keysize - n * bits);
  curve_bits::PlaneScatter scatter(coords, n);
  for (int32_t b = bits - 1; b >= 0; --b) scatter.put(b, reader.get(n, mask));
  return coords;
}

int32_t* zorder_decode(const uint32_t* key, int32_t n, int32_t bits) {
  return zorder_decode(new int32_t[n], key, n, bits);
}

void zorder_key_text(std::string& text, const uint32_t* key, int32_t keysize) {
  const size_t start = text.size();
  text.resize(start + 32 * size_t(keysize));
  char* out = text.data() + start;
  for (int32_t k = 0; k < keysize; ++k)
    for (int32_t l = 31; l >= 0; --l) *out++ = (key[k] >> l) & 1u ? '1' : '0';
}

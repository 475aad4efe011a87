// Z-order (bit-interleaving) keys of grid cells in pivot space.
//
// A key of n coordinates of `bits` bits is key_size(n, bits) words, word 0
// most significant. Bit b (b < bits) of coordinate i sits at bit position
// b*n + (n - 1 - i) of the key: each plane is an n-bit group with coordinate
// 0 on top, plane 0 lowest; the positions from n*bits up are 0. Only the low
// `bits` bits of a coordinate (read as its 32-bit pattern) enter the key, so
// keys are exact for coordinates in [0, 2^bits).
//
// Every function here is pure and thread-safe. REQUIRES everywhere:
// 1 <= n <= 31, 0 <= bits <= 32, arrays of the stated lengths.
#ifndef INDEX_ZORDER_H_
#define INDEX_ZORDER_H_

#include <cstdint>
#include <string>

#include "index/hilbert.h"  // key_size

// Writes the key_size(n, bits) words of the Z-order key of `coords` into
// `key` and returns `key`.
uint32_t* zorder_encode(uint32_t* key, const int32_t* coords, int32_t n,
                        int32_t bits);

// As above into a new array of key_size(n, bits) words; the caller delete[]s
// it.
uint32_t* zorder_encode(const int32_t* coords, int32_t n, int32_t bits);

// Sets the n coordinates of `coords` to the cell of the Z-order key `key`
// (key_size(n, bits) words, unchanged); each lies in [0, 2^bits) as a 32-bit
// pattern. Returns `coords`.
int32_t* zorder_decode(int32_t* coords, const uint32_t* key, int32_t n,
                       int32_t bits);

// As above into a new array of n coordinates; the caller delete[]s it.
int32_t* zorder_decode(const uint32_t* key, int32_t n, int32_t bits);

// Appends the key's text form to `text`: 32 * keysize characters '1' or '0',
// one per bit from the highest position of word 0 down to bit 0 of the last
// word, leading zeros included. Texts of equal length compare as the keys.
void zorder_key_text(std::string& text, const uint32_t* key, int32_t keysize);

#endif  // INDEX_ZORDER_H_

// Hilbert curve keys of grid cells in pivot space.
//
// The curve is the order-32 Hilbert curve in n dimensions: every one of the
// 32 bit planes of the coordinates (read as 32-bit patterns, bit 31 first) is
// one level, even when only the low planes are ever set; fewer levels would
// orient the curve differently and give other keys.
//
// A code is n unsigned words, word 0 most significant; plane b fills the
// n-bit group at bit positions b*n .. b*n + n - 1 of the 32n-bit number, with
// coordinate 0 as the most significant bit of its group. A key is the low
// `keysize` words of the code; it holds the whole code, and key order is curve
// order, while every coordinate is below 2^bits.
//
// Every function here is pure and thread-safe. REQUIRES everywhere:
// 1 <= n <= 31, arrays of the stated lengths.
#ifndef INDEX_HILBERT_H_
#define INDEX_HILBERT_H_

#include <cstdint>

// Number of 32-bit words of a curve key of n coordinates of `bits` bits:
// ceil(n * bits / 32). REQUIRES: 0 <= bits <= 32.
int32_t key_size(int32_t n, int32_t bits);

// Keys of `keysize` words hold the code of a cell exactly while every
// coordinate is below 2^exact_key_bits(n, keysize): floor(32 * keysize / n),
// which is at least the bits a key was sized for. REQUIRES: n >= 1.
int32_t exact_key_bits(int32_t n, int32_t keysize);

// Writes the n-word Hilbert code of the cell `coords` into `code` (word 0
// most significant; the array is zeroed first) and returns `code`.
uint32_t* hilbert_encode(uint32_t* code, const int32_t* coords, int32_t n);

// The same code with its words in the other order: `words`[0] holds code bits
// 0 to 31, `words`[n - 1] the top bits. Returns `words`.
uint32_t* hilbert_encode_low_first(uint32_t* words, const int32_t* coords,
                                   int32_t n);

// Reads the n-word code `code` (word 0 most significant) and ORs the bits of
// its cell into `coords`, which the caller passes zeroed. Exact inverse of
// hilbert_encode for every code. Returns `coords`.
int32_t* hilbert_decode(int32_t* coords, const uint32_t* code, int32_t n);

// The key of a cell: the low `keysize` words of its n-word code, written to
// `key` (keysize words). Returns `key`. REQUIRES: 1 <= keysize <= n.
uint32_t* hilbert_cell_key(uint32_t* key, const int32_t* cell, int32_t n,
                           int32_t keysize);

// Decodes a key of `keysize` words back into its cell of n coordinates: the
// key is read as the low words of an n-word code whose first n - keysize words
// are 0. Sets all n entries of `cell` (no need to zero it). Returns `cell`.
// Exact while every coordinate of the cell is below 2^bits.
// REQUIRES: 1 <= keysize <= n.
int32_t* decode_key(int32_t* cell, const uint32_t* key, int32_t keysize,
                    int32_t n);

#endif  // INDEX_HILBERT_H_

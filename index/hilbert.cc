#include "index/hilbert.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "index/curve_bits.h"

// The transform carries from plane to plane the flip mask W, the flip term f
// and the rotation count x. Every plane uses W XOR f and only x mod n, so the
// state kept here is w = W XOR f and r = x mod n. A plane whose coordinate
// bits are all 0 while w is 0 yields the group 0, keeps w at 0 and adds n - 1
// to x; encode and decode jump over such leading planes in one step, which is
// what makes cells with small coordinates cheap.
//
// For n up to kTableMaxN one plane is a single lookup in a table indexed by
// (r, w, input group); larger n run the same step arithmetic directly.

namespace {

constexpr int32_t kTableMaxN = 6;

inline uint32_t gray_inverse(uint32_t s) {
  s ^= s >> 1;
  s ^= s >> 2;
  s ^= s >> 4;
  s ^= s >> 8;
  s ^= s >> 16;
  return s;
}

inline uint32_t entry_term(uint32_t g) {
  if (g < 3) return 0;
  uint32_t q = (g - 1) & ~1u;  // g - 1 for odd g, g - 2 for even g
  return q ^ (q >> 1);
}

// Step count of g minus 1: n - 1 - k for the lowest bit k >= 1 that differs
// from bit 0, n - 1 when all n bits are equal.
inline int32_t step_less_one(uint32_t g, int32_t n, uint32_t mask) {
  uint32_t differ = (g ^ (0u - (g & 1u))) & mask;
  return differ == 0 ? n - 1 : n - 1 - std::countr_zero(differ);
}

inline uint32_t rotl(uint32_t v, int32_t r, int32_t n, uint32_t mask) {
  return ((v << r) | (v >> (n - r))) & mask;
}

inline uint32_t rotr(uint32_t v, int32_t r, int32_t n, uint32_t mask) {
  return ((v >> r) | (v << (n - r))) & mask;
}

// r after `planes` zero planes from the top.
inline int32_t rotation_after_zero_planes(int32_t planes, int32_t n) {
  return int32_t((planes * (n - 1)) % n);
}

// One plane of the transform from state (w, r): the output group, and the
// state for the next plane written back into w and r. Encoding reads the
// plane's coordinate bits and outputs the code group; decoding the reverse.
inline uint32_t encode_step(uint32_t a, uint32_t& w, int32_t& r, int32_t n,
                            uint32_t mask) {
  uint32_t g = gray_inverse(rotl(a ^ w, r, n, mask));
  w ^= rotr(entry_term(g), r, n, mask);
  r += step_less_one(g, n, mask);
  if (r >= n) r -= n;
  return g;
}

inline uint32_t decode_step(uint32_t g, uint32_t& w, int32_t& r, int32_t n,
                            uint32_t mask) {
  uint32_t a = w ^ rotr(g ^ (g >> 1), r, n, mask);
  w ^= rotr(entry_term(g), r, n, mask);
  r += step_less_one(g, n, mask);
  if (r >= n) r -= n;
  return a;
}

// Entry [((r << n | w) << n) | input] = (r' << n | w') << 6 | output.
struct StepTables {
  std::vector<uint16_t> encode[kTableMaxN + 1];
  std::vector<uint16_t> decode[kTableMaxN + 1];

  StepTables() {
    for (int32_t n = 1; n <= kTableMaxN; ++n) {
      const uint32_t side = 1u << n, mask = side - 1;
      encode[n].resize(size_t(n) * side * side);
      decode[n].resize(size_t(n) * side * side);
      for (int32_t r = 0; r < n; ++r)
        for (uint32_t w = 0; w < side; ++w)
          for (uint32_t in = 0; in < side; ++in) {
            const size_t at = ((size_t(r) << n | w) << n) | in;
            encode[n][at] = pack(in, w, r, n, mask, encode_step);
            decode[n][at] = pack(in, w, r, n, mask, decode_step);
          }
    }
  }

  template <typename Step>
  static uint16_t pack(uint32_t in, uint32_t w, int32_t r, int32_t n,
                       uint32_t mask, Step step) {
    uint32_t out = step(in, w, r, n, mask);
    return uint16_t(((uint32_t(r) << n | w) << 6) | out);
  }
};

const StepTables& step_tables() {
  static const StepTables tables;
  return tables;
}

// Runs planes `top` down to 0 from state (0, r): `in(b)` gives plane b's
// input group, `out(b, group)` takes its output group.
template <bool kDecode, typename In, typename Out>
inline void run_planes(int32_t top, int32_t r, int32_t n, In in, Out out) {
  if (n <= kTableMaxN) {
    const uint16_t* table = kDecode ? step_tables().decode[n].data()
                                    : step_tables().encode[n].data();
    uint32_t state = uint32_t(r) << n;
    for (int32_t b = top; b >= 0; --b) {
      uint32_t e = table[(state << n) | in(b)];
      out(b, e & 63u);
      state = e >> 6;
    }
    return;
  }
  const uint32_t mask = (1u << n) - 1;
  uint32_t w = 0;
  for (int32_t b = top; b >= 0; --b)
    out(b, kDecode ? decode_step(in(b), w, r, n, mask)
                   : encode_step(in(b), w, r, n, mask));
}

template <bool kLowFirst>
uint32_t* encode(uint32_t* out, const int32_t* c, int32_t n) {
  std::fill(out, out + n, 0u);
  uint32_t any = 0;
  for (int32_t j = 0; j < n; ++j) any |= uint32_t(c[j]);
  if (any == 0) return out;
  const int32_t top = 31 - std::countl_zero(any);
  curve_bits::GroupWriter<kLowFirst> writer(out, n - 1, (31 - top) * n);
  curve_bits::PlaneGather gather(c, n);
  run_planes<false>(
      top, rotation_after_zero_planes(31 - top, n), n,
      [&](int32_t b) { return gather.get(b); },
      [&](int32_t, uint32_t g) { writer.put(g, n); });
  return out;
}

// Decodes the code whose low `m` words are `words` and whose n - m words
// above them are 0, ORing the cell's bits into `c`.
int32_t* decode(int32_t* c, const uint32_t* words, int32_t m, int32_t n) {
  int32_t z = 0;
  while (z < m && words[z] == 0) ++z;
  if (z == m) return c;  // the zero code is the zero cell
  const int32_t leading = 32 * (n - m + z) + std::countl_zero(words[z]);
  const int32_t skip = leading / n;  // planes whose group is 0
  const uint32_t mask = (1u << n) - 1;
  curve_bits::GroupReader reader(words, skip * n - 32 * (n - m));
  curve_bits::PlaneScatter scatter(c, n);
  run_planes<true>(
      31 - skip, rotation_after_zero_planes(skip, n), n,
      [&](int32_t) { return reader.get(n, mask); },
      [&](int32_t b, uint32_t a) { scatter.put(b, a); });
  return c;
}

}  // namespace

int32_t key_size(int32_t n, int32_t bits) {
  int32_t count = n * bits;
  return count / 32 + (count % 32 != 0 ? 1 : 0);
}

uint32_t* hilbert_encode(uint32_t* code, const int32_t* coords, int32_t n) {
  return encode<false>(code, coords, n);
}

uint32_t* hilbert_encode_low_first(uint32_t* words, const int32_t* coords,
                                   int32_t n) {
  return encode<true>(words, coords, n);
}

int32_t* hilbert_decode(int32_t* coords, const uint32_t* code, int32_t n) {
  return decode(coords, code, n, n);
}

int32_t exact_key_bits(int32_t n, int32_t keysize) {
  return static_cast<int32_t>(32 * static_cast<int64_t>(keysize) / n);
}

uint32_t* hilbert_cell_key(uint32_t* key, const int32_t* cell, int32_t n,
                           int32_t keysize) {
  uint32_t code[32];
  encode<false>(code, cell, n);
  std::copy(code + n - keysize, code + n, key);
  return key;
}

int32_t* decode_key(int32_t* cell, const uint32_t* key, int32_t keysize,
                    int32_t n) {
  std::fill(cell, cell + n, 0);
  return decode(cell, key, keysize, n);
}

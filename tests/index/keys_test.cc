/*
 * Checks the conversions from integer cells to Hilbert codes and Z-order keys and back. Two slow
 * reference encoders build the expected words bit by bit, and the tests named after them compare
 * random cells with these before decoding. Thin wrappers size and prefill the buffers so that
 * whole vectors can be compared. Words run from most to least significant, and a Hilbert key is
 * the tail of the n-word code. Fixed generator seeds make each run draw the same values.
 */
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "index/hilbert.h"
#include "index/zorder.h"

namespace {

using Cell = std::vector<int32_t>;
using Words = std::vector<uint32_t>;

// The transform written out plane by plane and bit by bit, with the full
// rotation count and no shortcuts: the oracle for the fast encoder.
Words reference_hilbert(const Cell& c) {
  const int n = int(c.size());
  // n must lie in 1 to 31, because shifting a 32-bit value by 32 is undefined. The random tests
  // stop at n = 31 accordingly.
  const uint32_t mask = (1u << n) - 1;
  auto bit = [](uint32_t v, int i) { return (v >> i) & 1u; };
  // Gathers bit b of every coordinate into one n-bit group, coordinate 0 highest: {1, 0} at b = 0
  // gives binary 10.
  auto plane = [&](int b) {
    uint32_t a = 0;
    for (int j = 0; j < n; ++j) a |= bit(uint32_t(c[j]), b) << (n - 1 - j);
    return a;
  };
  // Inverts q ^ (q >> 1) from the top bit down, since each result bit needs the one above it: 111
  // gives 101.
  auto gray_inverse = [&](uint32_t s) {
    uint32_t g = bit(s, n - 1) << (n - 1);
    for (int m = n - 2; m >= 0; --m) g |= (bit(s, m) ^ bit(g, m + 1)) << m;
    return g;
  };
  // Gray code of the largest even number below g, or 0 when g is 0. For g = 5, q is 4 and the
  // result 6.
  auto entry = [](uint32_t g) -> uint32_t {
    if (g < 3) return 0;
    uint32_t q = g % 2 ? g - 1 : g - 2;
    return q ^ (q >> 1);
  };
  // n minus the position of the lowest bit that differs from bit 0, or n if none does. With n = 3,
  // 011 gives 1, 001 gives 2 and 000 gives 3.
  auto steps = [&](uint32_t g) {
    for (int k = 1; k < n; ++k)
      if (bit(g, k) != bit(g, 0)) return uint32_t(n - k);
    return uint32_t(n);
  };
  auto rotl = [&](uint32_t v, uint32_t r) { return ((v << r) | (v >> (n - r))) & mask; };
  auto rotr = [&](uint32_t v, uint32_t r) { return ((v >> r) | (v << (n - r))) & mask; };
  Words w(n, 0);
  // Writes an n-bit group at bit p of w, least significant word first. A group crossing a word
  // boundary spills into the next word; the top group ends exactly at bit 32 * n, so w[e + 1]
  // exists whenever it is needed.
  auto place = [&](uint32_t g, int p) {
    int e = p / 32, o = p % 32;
    w[e] |= g << o;
    if (o > 32 - n) w[e + 1] |= g >> (32 - o);
  };
  uint32_t g = gray_inverse(plane(31));
  place(g, 31 * n);
  uint32_t x = steps(g) - 1, f = entry(g), W = 0;
  // Each plane is decoded with the state left by the planes above it, so the order is fixed. For
  // {1, 0}, planes 31 to 1 are zero and each adds 1 to x, so at plane 0 r = 31 % 2 = 1; the group
  // 10 rotates to 01 and the code ends in 1.
  for (int b = 30; b >= 0; --b) {
    uint32_t a = plane(b);
    W ^= f;
    uint32_t r = x % n;
    g = gray_inverse(rotl(a ^ W, r));
    place(g, b * n);
    if (b > 0) {
      // f is turned back by the same r that was applied to this plane, so it must be set before r
      // changes with x.
      f = rotr(entry(g), r);
      x += steps(g) - 1;
    }
  }
  return Words(w.rbegin(), w.rend());
}

Words encode(const Cell& c) {
  // The filler makes a word the encoder fails to write show up as a mismatch, even where 0 is
  // expected.
  Words code(c.size(), 0xDEADBEEF);
  hilbert_encode(code.data(), c.data(), int32_t(c.size()));
  return code;
}

Cell decode(const Words& code) {
  Cell c(code.size(), 0);
  hilbert_decode(c.data(), code.data(), int32_t(code.size()));
  return c;
}

Words zencode(const Cell& c, int bits) {
  Words key(key_size(int32_t(c.size()), bits), 0xDEADBEEF);
  zorder_encode(key.data(), c.data(), int32_t(c.size()), bits);
  return key;
}

Cell zdecode(const Words& key, int n, int bits) {
  Cell c(n, -1);
  zorder_decode(c.data(), key.data(), n, bits);
  return c;
}

// Every cell of [0, 2^bits)^n, coordinate n - 1 fastest.
std::vector<Cell> full_grid(int n, int bits) {
  std::vector<Cell> cells;
  Cell c(n, 0);
  const int side = 1 << bits;
  for (;;) {
    cells.push_back(c);
    // Counts like an odometer: a coordinate reaching side returns to 0 and carries to the left. A
    // carry past coordinate 0 means the grid is complete.
    int j = n - 1;
    while (j >= 0 && ++c[j] == side) c[j--] = 0;
    if (j < 0) return cells;
  }
}

Cell random_cell(std::mt19937& rng, int n, int bits) {
  Cell c(n);
  for (int32_t& v : c) {
    uint32_t u = rng();
    // A shift by 32 is undefined, so full width takes the raw value, which may turn negative. With
    // bits = 0 the mask is 0 and so is the coordinate.
    v = int32_t(bits >= 32 ? u : u & ((1u << bits) - 1));
  }
  return c;
}

TEST(KeySizeTest, RoundsUpToWholeWords) {
  // 5 * 9 = 45 bits need two words, 16 * 2 = 32 fill one exactly, and 11 * 3 = 33 just spill into
  // a second.
  EXPECT_EQ(key_size(5, 9), 2);
  EXPECT_EQ(key_size(16, 2), 1);
  EXPECT_EQ(key_size(1, 32), 1);
  EXPECT_EQ(key_size(11, 3), 2);
  EXPECT_EQ(key_size(31, 32), 31);
}

TEST(HilbertTest, WorkedExamples) {
  struct Case {
    Cell cell;
    Words code;
  } cases[] = {
      {{0, 0}, {0, 0}},
      {{1, 0}, {0, 1}},
      {{1, 1}, {0, 2}},
      {{0, 1}, {0, 3}},
      {{0, 1, 0}, {0, 0, 1}},
      {{1, 0, 0}, {0, 0, 3}},
      {{1, 1, 1}, {0, 0, 5}},
      {{0, 0, 1}, {0, 0, 7}},
      {{3, 0, 511, 7, 100}, {0, 0, 0, 0x00001FFF, 0xA11797FF}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {{12345}, {12345}},  // n = 1: the code is the coordinate
      {{-7}, {uint32_t(-7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cell));
    EXPECT_EQ(encode(c.cell), c.code);
    EXPECT_EQ(decode(c.code), c.cell);
  }
}

TEST(HilbertTest, FourByFourGridInCurveOrder) {
  const int want[16][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3},
                           {1, 3}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2},
                           {3, 1}, {2, 1}, {2, 0}, {3, 0}};
  for (uint32_t code = 0; code < 16; ++code) {
    Cell cell = {want[code][0], want[code][1]};
    EXPECT_EQ(decode({0, code}), cell) << code;
    EXPECT_EQ(encode(cell), (Words{0, code})) << code;
  }
}

TEST(HilbertTest, KeyOfTheFivePivotExample) {
  const Cell cell = {3, 0, 511, 7, 100};
  Words key(key_size(5, 9));
  hilbert_cell_key(key.data(), cell.data(), 5, int32_t(key.size()));
  EXPECT_EQ(key, (Words{0x00001FFF, 0xA11797FF}));
  Cell back = {9, 9, 9, 9, 9};  // decode_key overwrites whatever is there
  decode_key(back.data(), key.data(), 2, 5);
  EXPECT_EQ(back, cell);
}

// Over a full grid the keys are exactly 0 .. 2^(n*bits) - 1, consecutive
// keys are neighbouring cells, and every key decodes to its cell.
TEST(HilbertTest, CurvePropertyOnFullGrids) {
  const int grids[][2] = {{1, 6}, {2, 1}, {2, 4}, {3, 3}, {4, 2},
                          {5, 2}, {6, 2}, {7, 1}, {8, 2}, {12, 1}};
  for (const auto& g : grids) {
    const int n = g[0], bits = g[1];
    SCOPED_TRACE("n=" + std::to_string(n) + " bits=" + std::to_string(bits));
    const int keysize = key_size(n, bits);
    // The checks below hold a key in a single uint32_t.
    ASSERT_EQ(keysize, 1);
    const uint32_t count = 1u << (n * bits);
    std::vector<Cell> by_key(count);
    std::vector<bool> seen(count, false);
    for (const Cell& cell : full_grid(n, bits)) {
      Words code = encode(cell);
      for (int k = 0; k + 1 < n; ++k) ASSERT_EQ(code[k], 0u);
      ASSERT_LT(code[n - 1], count);
      // There are count cells, each code is below count and none repeats, so by_key ends up with
      // no gaps.
      ASSERT_FALSE(seen[code[n - 1]]);
      seen[code[n - 1]] = true;
      by_key[code[n - 1]] = cell;
      uint32_t key;
      hilbert_cell_key(&key, cell.data(), n, 1);
      ASSERT_EQ(key, code[n - 1]);
    }
    for (uint32_t k = 0; k < count; ++k) {
      Cell cell(n, -1);
      decode_key(cell.data(), &k, 1, n);
      ASSERT_EQ(cell, by_key[k]) << k;
      if (k == 0) continue;
      int l1 = 0;
      for (int j = 0; j < n; ++j) l1 += std::abs(cell[j] - by_key[k - 1][j]);
      // A distance of 1 means that exactly one coordinate changed, by one step.
      ASSERT_EQ(l1, 1) << k;
    }
  }
}

// Whole 32-bit coordinates, sign bit included, against the step-by-step
// transform; every n exercises groups that straddle word boundaries.
TEST(HilbertTest, RandomCellsMatchReferenceAndRoundTrip) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 31; ++n) {
    SCOPED_TRACE("n=" + std::to_string(n));
    for (int t = 0; t < 60; ++t) {
      // Cycles through widths 1 to 32, so small cells with many zero planes are covered as well as
      // full-width ones.
      const int bits = 1 + t % 32;
      Cell cell = random_cell(rng, n, bits);
      Words code = encode(cell);
      ASSERT_EQ(code, reference_hilbert(cell));
      ASSERT_EQ(decode(code), cell);
    }
  }
}

TEST(HilbertTest, RandomCodesRoundTrip) {
  std::mt19937 rng(11);
  for (int n = 1; n <= 31; ++n) {
    for (int t = 0; t < 20; ++t) {
      Words code(n);
      for (uint32_t& w : code) w = rng();
      if (t % 4 == 1) code[0] = 0;  // leading zero word, then a partial group
      // Only the low byte of the last word may be set, which leaves a long run of leading zero
      // groups.
      if (t % 4 == 2) code.assign(n, 0), code[n - 1] = rng() & 0xFF;
      ASSERT_EQ(encode(decode(code)), code) << n;
    }
  }
}

// Keys of keysize words decode right-aligned in num_piv words; the higher
// code words of an in-range cell are 0.
TEST(HilbertTest, DecodeKeyIsRightAligned) {
  std::mt19937 rng(3);
  // Includes keys that fill a word exactly (16 * 2, 2 * 16), keys just over one (3 * 11, 2 * 17),
  // and cases where keysize equals n and no word is dropped.
  const int settings[][2] = {{5, 9}, {5, 10}, {16, 2}, {3, 11}, {31, 1},
                             {7, 32}, {9, 14}, {2, 16}, {2, 17}, {1, 5}};
  for (const auto& s : settings) {
    const int n = s[0], bits = s[1], keysize = key_size(n, bits);
    SCOPED_TRACE("n=" + std::to_string(n) + " bits=" + std::to_string(bits));
    for (int t = 0; t < 200; ++t) {
      Cell cell = random_cell(rng, n, t % 10 == 0 ? 1 : bits);
      Words code = encode(cell);
      for (int k = 0; k < n - keysize; ++k) ASSERT_EQ(code[k], 0u);
      Words key(keysize);
      hilbert_cell_key(key.data(), cell.data(), n, keysize);
      ASSERT_EQ(key, Words(code.end() - keysize, code.end()));
      Cell back(n, 12345);
      decode_key(back.data(), key.data(), keysize, n);
      ASSERT_EQ(back, cell);
    }
  }
}

// A coordinate of 2^bits or more leaves the key as the code modulo
// 2^(32*keysize): it drops the high words.
TEST(HilbertTest, OutOfRangeCellKeepsLowWords) {
  const Cell cell = {600, 3, 1 << 20};
  const int keysize = key_size(3, 9);
  Words code = encode(cell);
  ASSERT_EQ(keysize, 1);
  // Bit 20 of the last coordinate puts the highest nonzero group at bits 60 to 62, which lie in
  // the middle word.
  ASSERT_NE(code[1], 0u);  // the code does not fit the key
  Words key(keysize);
  hilbert_cell_key(key.data(), cell.data(), 3, keysize);
  EXPECT_EQ(key, Words(code.end() - keysize, code.end()));
}

// The bit array of the Z-order key, written out position by position.
Words reference_zorder(const Cell& c, int bits) {
  const int n = int(c.size()), keysize = key_size(n, bits);
  std::vector<int> bit(32 * keysize, 0);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < bits; ++b)
      bit[b * n + (n - 1 - i)] = (uint32_t(c[i]) >> b) & 1u;
  Words key(keysize, 0);
  for (int k = 0; k < keysize; ++k)
    for (int l = 0; l < 32; ++l)
      key[k] |= uint32_t(bit[(keysize - 1 - k) * 32 + l]) << l;
  return key;
}

TEST(ZorderTest, WorkedExamples) {
  struct Case {
    Cell cell;
    int bits;
    Words key;
  } cases[] = {
      {{5, 3}, 3, {39}},
      {{1, 2, 3}, 2, {29}},
      {{3, 0, 511, 7, 100}, 9, {1057, 1245847254}},
      {{255, 0, 255, 1}, 8, {0xAAAAAAABu}},  // n * bits = 32: no spare bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cell));
    EXPECT_EQ(zencode(c.cell, c.bits), c.key);
    EXPECT_EQ(zdecode(c.key, int(c.cell.size()), c.bits), c.cell);
  }
}

TEST(ZorderTest, KeyText) {
  std::string text;
  Words key = zencode({5, 3}, 3);
  zorder_key_text(text, key.data(), 1);
  // 39 takes six binary digits, so 26 zeros pad the word to 32.
  EXPECT_EQ(text, std::string(26, '0') + "100111");
  // Appended, not replaced; every word gives 32 characters.
  text = "x";
  key = zencode({3, 0, 511, 7, 100}, 9);
  zorder_key_text(text, key.data(), 2);
  EXPECT_EQ(text, "x" + std::string(21, '0') + "10000100001" +
                      "01001010010000100001111011010110");
}

TEST(ZorderTest, RandomCellsMatchReferenceAndRoundTrip) {
  std::mt19937 rng(5);
  for (int n = 1; n <= 31; ++n) {
    // Zero bits is a case too: the decoder must still overwrite the -1 filler with 0.
    for (int bits = 0; bits <= 32; ++bits) {
      SCOPED_TRACE("n=" + std::to_string(n) + " bits=" + std::to_string(bits));
      Cell cell = random_cell(rng, n, bits);
      Words key = zencode(cell, bits);
      ASSERT_EQ(key, reference_zorder(cell, bits));
      ASSERT_EQ(zdecode(key, n, bits), cell);
    }
  }
}

TEST(ZorderTest, LargeCoordinateIsReducedOnItsOwn) {
  // Each coordinate keeps its low 9 bits without disturbing its neighbours: 517 becomes 5 and -1
  // becomes 511.
  const Cell big = {(1 << 9) + 5, 3, -1}, reduced = {5, 3, 511};
  EXPECT_EQ(zencode(big, 9), zencode(reduced, 9));
  EXPECT_EQ(zdecode(zencode(big, 9), 3, 9), reduced);
}

TEST(ZorderTest, AllocatingForms) {
  const Cell cell = {3, 0, 511, 7, 100};
  // These overloads return arrays that the caller must release with delete[].
  uint32_t* key = zorder_encode(cell.data(), 5, 9);
  EXPECT_EQ(Words(key, key + 2), (Words{1057, 1245847254}));
  int32_t* back = zorder_decode(key, 5, 9);
  EXPECT_EQ(Cell(back, back + 5), cell);
  delete[] key;
  delete[] back;
}

}  // namespace

// Bit-plane helpers shared by the Hilbert and Z-order keys (internal to the
// keys library).
//
// A cell of n coordinates is read one bit plane at a time: plane b is the
// n-bit group whose bit n - 1 - j is bit b of coordinate j. Both curves lay
// their groups out most significant first in a row of 32-bit words, word 0
// first, so one writer and one reader serve both.
#ifndef INDEX_CURVE_BITS_H_
#define INDEX_CURVE_BITS_H_

#include <cstdint>

namespace curve_bits {

// The n-bit groups of the planes of n coordinates, asked for in any order.
// For n <= 8 it holds one byte of each coordinate in a byte lane and pulls a
// plane's n bits out of the lanes with one multiplication.
class PlaneGather {
 public:
  PlaneGather(const int32_t* c, int32_t n) : c_(c), n_(n) {}

  // The group of plane `b`: bit n - 1 - j of it is bit b of coordinate j.
  uint32_t get(int32_t b) {
    if (n_ > 8) {
      uint32_t a = 0;
      for (int32_t j = 0; j < n_; ++j)
        a = (a << 1) | ((uint32_t(c_[j]) >> b) & 1u);
      return a;
    }
    if ((b >> 3) != byte_) load(b >> 3);
    // Bit 0 of byte i moves to bit 56 + i; no two products overlap.
    uint64_t x = (lanes_ >> (b & 7)) & 0x0101010101010101ull;
    return uint32_t((x * 0x0102040810204080ull) >> 56);
  }

 private:
  void load(int32_t byte) {
    byte_ = byte;
    lanes_ = 0;
    for (int32_t j = 0; j < n_; ++j)
      lanes_ = (lanes_ << 8) | ((uint32_t(c_[j]) >> (8 * byte)) & 0xFFu);
  }

  const int32_t* c_;
  int32_t n_;
  int32_t byte_ = -1;  // which byte of the coordinates lanes_ holds
  uint64_t lanes_ = 0;
};

// byte_lanes[a] has bit i of `a` in bit 0 of byte i.
struct ByteLanes {
  uint64_t of[256];
  constexpr ByteLanes() : of() {
    for (uint32_t a = 0; a < 256; ++a)
      for (int32_t i = 0; i < 8; ++i) of[a] |= uint64_t((a >> i) & 1u) << (8 * i);
  }
};
inline constexpr ByteLanes kByteLanes{};

// Sets the bits of n coordinates from their plane groups, fed plane by plane
// from some top plane down to plane 0 (the last put must be plane 0). For
// n <= 8 it collects up to 8 planes in one byte lane per coordinate and ORs a
// whole byte into each coordinate at once.
class PlaneScatter {
 public:
  PlaneScatter(int32_t* c, int32_t n) : c_(c), n_(n) {}

  // Plane `b`'s group `a`: bit n - 1 - j of it is bit b of coordinate j.
  void put(int32_t b, uint32_t a) {
    if (n_ > 8) {
      for (int32_t j = n_ - 1; j >= 0; --j, a >>= 1)
        c_[j] = int32_t(uint32_t(c_[j]) | ((a & 1u) << b));
      return;
    }
    lanes_ |= kByteLanes.of[a] << (b & 7);
    if ((b & 7) != 0) return;
    for (int32_t j = n_ - 1; j >= 0; --j, lanes_ >>= 8)
      c_[j] = int32_t(uint32_t(c_[j]) | (uint32_t(lanes_ & 0xFF) << b));
    lanes_ = 0;
  }

 private:
  int32_t* c_;
  int32_t n_;
  uint64_t lanes_ = 0;
};

// Appends n-bit groups to words, most significant bit first. The words it
// passes over before its start position must already be zero.
// kReversed stores logical word k at out[last - k] instead of out[k].
template <bool kReversed>
class GroupWriter {
 public:
  // Starts `pos` bits below the top of the `last` + 1 words at `out`.
  GroupWriter(uint32_t* out, int32_t last, int32_t pos)
      : out_(out), last_(last), k_(pos / 32), avail_(pos % 32) {}

  void put(uint32_t g, int32_t n) {
    acc_ = (acc_ << n) | g;
    avail_ += n;
    if (avail_ >= 32) {
      avail_ -= 32;
      out_[kReversed ? last_ - k_ : k_] = uint32_t(acc_ >> avail_);
      ++k_;
    }
  }

 private:
  uint32_t* out_;
  int32_t last_;
  int32_t k_;
  int32_t avail_;  // bits in acc_ not yet stored
  uint64_t acc_ = 0;
};

// Reads n-bit groups from words, most significant bit first, starting `pos`
// bits below the top of `words`; a negative `pos` reads -pos zero bits first.
class GroupReader {
 public:
  GroupReader(const uint32_t* words, int32_t pos) : words_(words) {
    if (pos < 0) {
      avail_ = -pos;
    } else {
      next_ = pos / 32;
      avail_ = 32 - pos % 32;
      acc_ = words_[next_++];
    }
  }

  uint32_t get(int32_t n, uint32_t mask) {
    if (avail_ < n) {
      acc_ = (acc_ << 32) | words_[next_++];
      avail_ += 32;
    }
    avail_ -= n;
    return uint32_t(acc_ >> avail_) & mask;
  }

 private:
  const uint32_t* words_;
  int32_t next_ = 0;
  int32_t avail_ = 0;  // unread bits at the bottom of acc_
  uint64_t acc_ = 0;
};

}  // namespace curve_bits

#endif  // INDEX_CURVE_BITS_H_

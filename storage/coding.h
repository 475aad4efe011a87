// Little-endian, unaligned encoding of the 32-bit values that block files
// hold. Every on-disk field goes through these, never through a struct.
#ifndef STORAGE_CODING_H_
#define STORAGE_CODING_H_

#include <cstdint>
#include <cstring>

inline void put_uint32(char* p, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v),
                        static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 24)};
  memcpy(p, b, 4);
}

inline uint32_t get_uint32(const char* p) {
  unsigned char b[4];
  memcpy(b, p, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline void put_int32(char* p, int32_t v) {
  put_uint32(p, static_cast<uint32_t>(v));
}

inline int32_t get_int32(const char* p) {
  return static_cast<int32_t>(get_uint32(p));
}

inline void put_float(char* p, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  put_uint32(p, u);
}

inline float get_float(const char* p) {
  uint32_t u = get_uint32(p);
  float v;
  memcpy(&v, &u, 4);
  return v;
}

#endif  // STORAGE_CODING_H_

// The data object: one vector of the metric space with its counted
// distance and its serialised record.
#ifndef OBJECT_OBJECT_H_
#define OBJECT_OBJECT_H_

#include <cstdint>
#include <memory>
#include <string>

// Distance computations since the programs last zeroed it; every call of a
// distance function adds 1.0 before computing.
extern double distcmp;

// The distances that Object::distance computes. Each program configuration
// names one, and its index carries it (MetricIndex::distance_function):
//   kL5Pow     Minkowski L5, each term by the double power function (tessaly)
//   kL5Mul     Minkowski L5, each term by float multiplications (colour data)
//   kChebyshev L-infinity (FFT data)
enum class DistanceFunction { kL5Pow, kL5Mul, kChebyshev };

// Object record (little-endian, packed):
// OFFSET SIZE    FIELD
//   0     4      id    int32
//   4     4      dim   int32
//   8     4*dim  data  float32[dim], in index order
// The key is not part of the record.
constexpr int32_t record_size(int32_t dim) { return 8 + 4 * dim; }

class Object {
 public:
  int32_t id = 0;
  // `dim` coordinates. Shared by objects assigned from one another; the
  // array is freed when the last object holding it goes.
  std::shared_ptr<float[]> data;
  int32_t dim = 0;
  // `keysize` curve-key words, word 0 most significant; null until the
  // index computes the key. Shared like `data`.
  std::shared_ptr<uint32_t[]> key;
  int32_t keysize = 0;
  std::string key_text;

  Object() = default;
  // Deep: the copy gets arrays of its own with the same contents.
  Object(const Object& o);
  // Shallow: the target shares the source's coordinate and key arrays (a
  // change through one is seen through the other); key_text is copied.
  Object& operator=(const Object& o) = default;
  ~Object() = default;

  // The distance `f` to `o`; counts one computation.
  // REQUIRES: o.dim == dim, else fatal.
  double distance(const Object& o, DistanceFunction f) const;
  // The three distances themselves; each counts one computation.
  // REQUIRES: o.dim == dim, else fatal.
  double l5_pow_distance(const Object& o) const;
  double l5_mul_distance(const Object& o) const;
  double chebyshev_distance(const Object& o) const;

  // Bytes of the record: 8 + 4 * dim.
  int32_t get_size() const;
  // Writes the record at `buf` (get_size() bytes) and returns its size.
  int32_t write_to_buffer(char* buf) const;
  // Sets id, dim and a new coordinate array from the record at `buf`, of
  // which `avail` bytes may be read; returns the record's size. key and
  // keysize are left alone. A negative dimension or a record longer than
  // `avail` is fatal.
  int32_t read_from_buffer(const char* buf, int32_t avail);

  // Key comparisons over `keysize` words, highest index first, as unsigned
  // values; equal keys give <= true and > false.
  bool operator<=(const Object& o) const;
  bool operator>(const Object& o) const;
  // Appends the decimal text of every key word to key_text, no separator.
  void key_to_string();
};

#endif  // OBJECT_OBJECT_H_

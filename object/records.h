// The small value types that the index's algorithms sort and queue. Each
// orders by its operator<, so std::sort and std::priority_queue use it
// through the default less-than.
#ifndef OBJECT_RECORDS_H_
#define OBJECT_RECORDS_H_

#include <cstdint>
#include <string>

// An object's key and id, sorted to write the sorted key list: by key words
// (unsigned, word 0 most significant), equal keys by the smaller id.
// The key array is borrowed from the object; copies share it.
class HEntry {
 public:
  const uint32_t* key;
  int32_t len;
  int32_t id;

  HEntry(const uint32_t* key, int32_t len, int32_t id)
      : key(key), len(len), id(id) {}
  // REQUIRES: both keys hold at least `len` words.
  bool operator<(const HEntry& o) const;
};

// The key words of a grid cell and one value for the user. The words are
// borrowed (owned by whoever allocated them); copies share them.
class IntArray {
 public:
  uint32_t* words = nullptr;
  int32_t len = 0;
  int32_t value = 0;

  // Strict word-by-word comparisons over `len` words, word 0 first, as
  // unsigned values: equal arrays are neither less nor greater.
  bool operator<(const IntArray& o) const;
  bool operator>(const IntArray& o) const;
};

// An object id with its distance to a query; ordered by distance alone.
class SortEntry {
 public:
  int32_t id = -1;
  double dist = -1.0;

  bool operator<(const SortEntry& o) const { return dist < o.dist; }
};

// An object index with the text form of its key; ordered by text (bytes as
// unsigned characters, a prefix first), equal texts by the smaller id.
class TEntry {
 public:
  int32_t id = -1;
  std::string key_text;

  bool operator<(const TEntry& o) const;
};

// An element of the best-first queue: `ref` is an object address (level 0)
// or a child block number (level >= 1), `bound` a lower bound in cells.
// a < b means a is worse: bounds within 1e-4 order by the higher level
// being less, otherwise the larger bound is less. A std::priority_queue
// therefore pops the smallest bound first, and the lowest level first
// between equal bounds.
class kNNEntry {
 public:
  int32_t ref = 0;
  int32_t bound = 0;
  int32_t level = 0;
  // For an object: the id its leaf entry names, against which the fetched
  // record is checked. Not part of the ordering.
  int32_t id = -1;

  bool operator<(const kNNEntry& o) const;
};

#endif  // OBJECT_RECORDS_H_

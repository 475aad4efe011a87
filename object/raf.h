// The object file: object records packed into the blocks of a block file in
// a given order, found again by their byte addresses.
#ifndef OBJECT_RAF_H_
#define OBJECT_RAF_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "object/object.h"
#include "storage/cache.h"

// Layout: a block file (header block, then data blocks) of the block length
// given to create. Data block b holds whole records (see object.h), the
// first at offset 0, each next one right after its predecessor, the rest
// of the block zero. No record reaches the block's last byte. The object
// count is not stored.
//
// Object address: b * blocklength + offset of the record in data block b
// (the header block not counted), as an int32.

// The most records of `record_bytes` bytes whose addresses an object file of
// `blocklength`-byte blocks can hold in int32: with 4096-byte blocks its
// data blocks reach 2^31 bytes at 29,360,128 records of 16 values and
// 7,864,320 of 64. The program configurations check their n against it
// when they are compiled. REQUIRES: 0 < record_bytes < blocklength.
constexpr int64_t max_addressable_objects(int32_t record_bytes,
                                          int32_t blocklength) {
  // A record never ends at its block's end.
  const int64_t per_block = (blocklength - 1) / record_bytes;
  // The last block whose start has an address, and its records that have.
  const int64_t last = INT32_MAX / blocklength;
  const int64_t in_last = (INT32_MAX - last * blocklength) / record_bytes + 1;
  return last * per_block + std::min(per_block, in_last);
}
//
// The RAF owns `file` and deletes it when destroyed. `cache` is borrowed
// and must outlive the RAF; the cache keys this file's slots by the RAF's
// Cacheable part.
class RAF : public Cacheable {
 public:
  // Number of objects write_objects writes; set by the creator.
  int32_t num_objects = 0;

  RAF() = default;
  RAF(const RAF&) = delete;
  RAF& operator=(const RAF&) = delete;
  ~RAF();

  // Appends ".raf" to `name`.
  static void add_suffix(std::string& name);

  // Removes any file `name` + ".raf" and creates it anew, empty, with
  // `blocklength`-byte blocks; the RAF reads through `cache` (may be null).
  // REQUIRES: no file yet. A file that cannot be removed is fatal (the
  // message names it and the reason).
  void create(const std::string& name, int32_t blocklength, Cache* cache);

  // Opens the existing file `name` + ".raf" with its stored block length,
  // for reading and writing or (kReadOnly) for reading only; reads go
  // through `cache` (may be null). No file there: "RAF file <path> does not
  // exist", exit code 1; one that cannot be opened, or is not a regular
  // file: BlockFile's messages.
  void open(const std::string& name, Cache* cache,
            FileAccess access = FileAccess::kReadWrite);

  // Appends objects[order[0]], ..., objects[order[num_objects - 1]] in this
  // order, straight to the block file (never through the cache), one
  // counted block write per block, and returns their addresses: entry i is
  // the address of objects[order[i]]. num_objects <= 0 writes nothing.
  // A record that cannot fit a block, or an address beyond int32, is fatal.
  // REQUIRES: create has been called; every order[i] indexes `objects`.
  std::vector<int32_t> write_objects(Object* const* objects,
                                     const int32_t* order);
};

#endif  // OBJECT_RAF_H_

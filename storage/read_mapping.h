// A read-only shared mapping of the start of a file, and copies out of it
// that survive the file being shortened underneath.
#ifndef STORAGE_READ_MAPPING_H_
#define STORAGE_READ_MAPPING_H_

#include <cstddef>
#include <cstdint>

// Bytes 0 to `bytes` - 1 of an open file, mapped for reading and shared, so
// that they are the file's own pages in the page cache: writes to the file
// through any descriptor show in them at once. Reading a page that a
// shortening of the file (by this or another process) took away raises a
// bus error; copy() catches it for the bytes it copies and says so, and
// leaves every other bus error to whatever handled it before.
class ReadMapping {
 public:
  // No mapping.
  ReadMapping() = default;
  // Unmaps.
  ~ReadMapping();

  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // Maps the first `bytes` bytes of `fd` in place of any earlier mapping.
  // Returns mapped(): false when the system refuses (no memory for the
  // mapping, a file system that cannot map), and the caller then reads some
  // other way.
  bool map(int fd, int64_t bytes);

  bool mapped() const { return base_ != nullptr; }
  int64_t size() const { return bytes_; }

  // Copies `n` bytes at `offset` to `dst`. False when some of them are no
  // longer in the file; `dst` then holds an unspecified part of them.
  // REQUIRES: mapped(), offset + n <= size().
  bool copy(char* dst, int64_t offset, size_t n) const;

 private:
  void release();

  const char* base_ = nullptr;
  int64_t bytes_ = 0;
};

#endif  // STORAGE_READ_MAPPING_H_

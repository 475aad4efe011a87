#include "storage/block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "storage/coding.h"
#include "storage/fatal.h"
#include "storage/text_file.h"

// Header block (physical block 0), integers little-endian:
// OFFSET SIZE             FIELD
//   0    4                blocklength
//   4    4                num_blocks (data blocks)
//   8    blocklength - 8  user header (zeros in a new file)
// Data block i: blocklength bytes at (i + 1) * blocklength.

double block_reads = 0;
double block_writes = 0;

namespace {

constexpr int64_t kCountOffset = 4;
constexpr int64_t kUserHeaderOffset = 8;

std::string what(int32_t block) {
  return block < 0 ? std::string("the header")
                   : "block " + std::to_string(block);
}

// Reads up to n bytes at `offset`; fewer only at the end of the file, or on
// a failed read, whose errno goes to `*err` (else 0). Returns the number
// read.
size_t read_up_to(int fd, char* buf, size_t n, int64_t offset, int* err) {
  size_t got = 0;
  *err = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got,
                      static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *err = errno;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

BlockFile::BlockFile(const std::string& name, int32_t length,
                     FileAccess access)
    : filename(name),
      blocklength(length),
      num_blocks(0),
      writable_(access == FileAccess::kReadWrite) {
  const char* path = filename.c_str();
  const OpenedFile o = try_open_regular_file(filename, writable_);
  if (o.fault == OpenedFile::Fault::kNotRegular)
    fatal("BlockFile::BlockFile - %s\n", not_regular_text(name, o.kind).c_str());
  fd = o.fd;
  if (fd >= 0) {
    new_flag = false;
    read_and_check_header();
    // A file that cannot be mapped is read with a system call per block.
    if (mapping_.map(fd, block_offset(num_blocks + 1)))
      mapped_blocks_ = num_blocks;
  } else {
    if (writable_ && blocklength < 8)
      fatal("could not open file (failure in blockfile constructor)\n");
    // Only a missing file is made anew: one that is there but cannot be
    // opened is not ours to replace.
    if (!writable_ || o.err != ENOENT)
      fatal_errno(o.err, "BlockFile::BlockFile -- could not open file %s",
                  path);
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
      fatal_errno(errno, "BlockFile::BlockFile -- could not create file %s",
                  path);
    new_flag = true;
    std::vector<char> head(blocklength, 0);
    put_int32(head.data(), blocklength);
    put_int32(head.data() + kCountOffset, 0);
    fwrite_bytes(head.data(), blocklength, 0, "BlockFile", -1);
  }
  act_block = 0;
}

// The stored block length and count size every later transfer, so they are
// checked against each other and against the file's length.
void BlockFile::read_and_check_header() {
  const char* name = filename.c_str();
  char head[kUserHeaderOffset];
  int err;
  size_t got = read_up_to(fd, head, sizeof head, 0, &err);
  if (err != 0)
    fatal_errno(err, "BlockFile::BlockFile - read of the header in %s failed",
                name);
  if (got != sizeof head)
    fatal("BlockFile::BlockFile - %s has no header (%zu of 8 bytes)\n", name,
          got);
  blocklength = get_int32(head);
  num_blocks = get_int32(head + kCountOffset);
  if (blocklength < 8)
    fatal("BlockFile::BlockFile - block length %d of %s is below 8\n",
          blocklength, name);
  if (num_blocks < 0)
    fatal("BlockFile::BlockFile - negative block count %d in %s\n",
          num_blocks, name);
  // Transfers name their offsets, so moving the descriptor's own does no
  // harm.
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0)
    fatal_errno(errno, "BlockFile::BlockFile - cannot seek in %s", name);
  int64_t need = (static_cast<int64_t>(num_blocks) + 1) * blocklength;
  if (size < need)
    fatal("BlockFile::BlockFile - %s is %" PRId64
          " bytes long, its header says %d blocks of %d bytes\n",
          name, static_cast<int64_t>(size), num_blocks, blocklength);
}

BlockFile::~BlockFile() { close(fd); }

void BlockFile::fwrite_int(int32_t value, int64_t offset, const char* op) {
  char b[4];
  put_int32(b, value);
  fwrite_bytes(b, 4, offset, op, -1);
}

void BlockFile::fread_bytes(char* buf, int32_t n, int64_t offset,
                            const char* op, int32_t block) {
  size_t want = static_cast<size_t>(n);
  int err;
  size_t got = read_up_to(fd, buf, want, offset, &err);
  if (err != 0)
    fatal_errno(err, "BlockFile::%s - read of %s in %s failed", op,
                what(block).c_str(), filename.c_str());
  if (got != want)
    fatal("BlockFile::%s - short read of %s in %s (%zu of %zu bytes)\n", op,
          what(block).c_str(), filename.c_str(), got, want);
}

void BlockFile::fwrite_bytes(const char* buf, int32_t n, int64_t offset,
                             const char* op, int32_t block) {
  if (!writable_)
    fatal("BlockFile::%s - %s is open for reading only\n", op,
          filename.c_str());
  size_t want = static_cast<size_t>(n);
  size_t put = 0;
  while (put < want) {
    ssize_t r = pwrite(fd, buf + put, want - put,
                       static_cast<off_t>(offset + static_cast<int64_t>(put)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      fatal_errno(errno, "BlockFile::%s - write to %s failed", op,
                  filename.c_str());
    if (r == 0) break;
    put += static_cast<size_t>(r);
  }
  if (put != want)
    fatal("BlockFile::%s - short write of %s in %s (%zu of %zu bytes)\n", op,
          what(block).c_str(), filename.c_str(), put, want);
}

void BlockFile::stand_at(int32_t b) { act_block = b > num_blocks ? 0 : b; }

void BlockFile::check_block_number(int32_t i) {
  if (i < 0 || i >= num_blocks) fatal("Requested block %d is illegal.\n", i);
}

bool BlockFile::read_block(char* buf, int32_t i) {
  block_reads += 1.0;
  check_block_number(i);
  if (i < mapped_blocks_) {
    if (!mapping_.copy(buf, block_offset(i + 1), blocklength)) block_gone(i);
  } else {
    fread_bytes(buf, blocklength, block_offset(i + 1), "read_block", i);
  }
  stand_at(i + 2);
  return true;
}

bool BlockFile::read_mapped(int32_t i) {
  if (writable_ || i < 0 || i >= mapped_blocks_) return false;
  block_reads += 1.0;
  check_block_number(i);
  stand_at(i + 2);
  return true;
}

void BlockFile::read_part(char* dst, int32_t i, int32_t offset,
                          int32_t n) const {
  if (!mapping_.copy(dst, block_offset(i + 1) + offset, n)) block_gone(i);
}

void BlockFile::block_gone(int32_t i) const {
  fatal("BlockFile::read_block - block %d of %s is gone: the file was "
        "shortened while open\n",
        i, filename.c_str());
}

bool BlockFile::write_block(const char* buf, int32_t i) {
  block_writes += 1.0;
  check_block_number(i);
  fwrite_bytes(buf, blocklength, block_offset(i + 1), "write_block", i);
  stand_at(i + 2);
  return true;
}

// The block goes first: should the program end in between, the header still
// counts only complete blocks.
int32_t BlockFile::append_block(const char* buf) {
  const char* op = "append_block";
  block_writes += 1.0;
  fwrite_bytes(buf, blocklength, block_offset(num_blocks + 1), op,
               num_blocks);
  num_blocks++;
  fwrite_int(num_blocks, kCountOffset, op);
  act_block = num_blocks;
  return num_blocks - 1;
}

bool BlockFile::delete_last_blocks(int32_t n) {
  if (n < 0 || num_blocks < n) return false;
  num_blocks -= n;
  fwrite_int(num_blocks, kCountOffset, "delete_last_blocks");
  act_block = 0;
  return true;
}

void BlockFile::read_header(char* buf) {
  fread_bytes(buf, blocklength - kUserHeaderOffset, kUserHeaderOffset,
              "read_header", -1);
  stand_at(1);
}

void BlockFile::set_header(const char* buf) {
  fwrite_bytes(buf, blocklength - kUserHeaderOffset, kUserHeaderOffset,
               "set_header", -1);
  stand_at(1);
}

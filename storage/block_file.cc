#include "storage/block_file.h"

#include <sys/types.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "storage/coding.h"
#include "storage/utils.h"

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

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string what(int32_t block) {
  return block < 0 ? std::string("the header") : fmt("block %d", block);
}

}  // namespace

BlockFile::BlockFile(const std::string& name, int32_t length)
    : filename(name), blocklength(length), num_blocks(0) {
  const char* op = "BlockFile";
  fp = fopen(filename.c_str(), "rb+");
  if (fp != nullptr) {
    new_flag = false;
    read_and_check_header();
  } else {
    if (blocklength < 8)
      error("could not open file (failure in blockfile constructor)\n", true);
    fp = fopen(filename.c_str(), "wb+");
    if (fp == nullptr)
      error("BlockFile::BlockFile -- could not create file\n", true);
    new_flag = true;
    fwrite_int(blocklength, op);
    fwrite_int(0, op);
    std::vector<char> zeros(blocklength - kUserHeaderOffset, 0);
    fwrite_bytes(zeros.data(), blocklength - kUserHeaderOffset, op, -1);
    flush_writes(op);
  }
  seek_to(0, op);
  act_block = 0;
}

// The stored block length and count size every later transfer, so they are
// checked against each other and against the file's length.
void BlockFile::read_and_check_header() {
  const char* name = filename.c_str();
  char head[kUserHeaderOffset];
  size_t got = fread(head, 1, sizeof head, fp);
  if (got != sizeof head)
    error(fmt("BlockFile::BlockFile - %s has no header (%zu of 8 bytes)\n",
              name, got),
          true);
  blocklength = get_int32(head);
  num_blocks = get_int32(head + kCountOffset);
  if (blocklength < 8)
    error(fmt("BlockFile::BlockFile - block length %d of %s is below 8\n",
              blocklength, name),
          true);
  if (num_blocks < 0)
    error(fmt("BlockFile::BlockFile - negative block count %d in %s\n",
              num_blocks, name),
          true);
  if (fseeko(fp, 0, SEEK_END) != 0)
    error(fmt("BlockFile::BlockFile - cannot seek in %s\n", name), true);
  int64_t size = ftello(fp);
  int64_t need = (static_cast<int64_t>(num_blocks) + 1) * blocklength;
  if (size < need)
    error(fmt("BlockFile::BlockFile - %s is %" PRId64
              " bytes long, its header says %d blocks of %d bytes\n",
              name, size, num_blocks, blocklength),
          true);
}

BlockFile::~BlockFile() { fclose(fp); }

void BlockFile::fwrite_int(int32_t value, const char* op) {
  char b[4];
  put_int32(b, value);
  fwrite_bytes(b, 4, op, -1);
}

void BlockFile::fread_bytes(char* buf, int32_t n, const char* op,
                            int32_t block) {
  size_t want = static_cast<size_t>(n);
  if (want == 0) return;  // an empty user header; buf may be null
  size_t got = fread(buf, 1, want, fp);
  if (got != want)
    error(fmt("BlockFile::%s - short read of %s in %s (%zu of %zu bytes)\n",
              op, what(block).c_str(), filename.c_str(), got, want),
          true);
}

void BlockFile::fwrite_bytes(const char* buf, int32_t n, const char* op,
                             int32_t block) {
  size_t want = static_cast<size_t>(n);
  if (want == 0) return;
  size_t put = fwrite(buf, 1, want, fp);
  if (put != want)
    error(fmt("BlockFile::%s - short write of %s in %s (%zu of %zu bytes)\n",
              op, what(block).c_str(), filename.c_str(), put, want),
          true);
}

// Absolute, not relative to act_block: a forked child that shares the
// descriptor (a death test, say) moves its offset behind our back.
void BlockFile::seek_block(int32_t b, const char* op) {
  seek_to(static_cast<int64_t>(b) * blocklength, op);
}

void BlockFile::seek_to(int64_t offset, const char* op) {
  if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
    error(fmt("BlockFile::%s - seek to byte %" PRId64 " failed in %s\n", op,
              offset, filename.c_str()),
          true);
}

// Buffered bytes would hide a failed write until much later, and another
// handle on the same path would not see them.
void BlockFile::flush_writes(const char* op) {
  if (fflush(fp) != 0)
    error(fmt("BlockFile::%s - write to %s failed\n", op, filename.c_str()),
          true);
}

// The position is now the start of physical block b. Past the last block,
// i.e. at the end of the file, it is parked at offset 0 instead.
void BlockFile::stand_at(int32_t b, const char* op) {
  if (b > num_blocks) {
    seek_to(0, op);
    act_block = 0;
  } else {
    act_block = b;
  }
}

void BlockFile::check_block_number(int32_t i) {
  if (i < 0 || i >= num_blocks) {
    printf("Requested block %d is illegal.", i);
    error("\n", true);
  }
}

bool BlockFile::read_block(char* buf, int32_t i) {
  const char* op = "read_block";
  block_reads += 1.0;
  check_block_number(i);
  seek_block(i + 1, op);
  fread_bytes(buf, blocklength, op, i);
  stand_at(i + 2, op);
  return true;
}

bool BlockFile::write_block(const char* buf, int32_t i) {
  const char* op = "write_block";
  block_writes += 1.0;
  check_block_number(i);
  seek_block(i + 1, op);
  fwrite_bytes(buf, blocklength, op, i);
  flush_writes(op);
  stand_at(i + 2, op);
  return true;
}

int32_t BlockFile::append_block(const char* buf) {
  const char* op = "append_block";
  block_writes += 1.0;
  seek_block(num_blocks + 1, op);
  fwrite_bytes(buf, blocklength, op, num_blocks);
  num_blocks++;
  seek_to(kCountOffset, op);
  fwrite_int(num_blocks, op);
  seek_to(static_cast<int64_t>(num_blocks) * blocklength, op);
  flush_writes(op);
  act_block = num_blocks;
  return num_blocks - 1;
}

bool BlockFile::delete_last_blocks(int32_t n) {
  const char* op = "delete_last_blocks";
  if (n < 0 || num_blocks < n) return false;
  num_blocks -= n;
  seek_to(kCountOffset, op);
  fwrite_int(num_blocks, op);
  seek_to(0, op);
  flush_writes(op);
  act_block = 0;
  return true;
}

void BlockFile::read_header(char* buf) {
  const char* op = "read_header";
  seek_to(kUserHeaderOffset, op);
  fread_bytes(buf, blocklength - kUserHeaderOffset, op, -1);
  stand_at(1, op);
}

void BlockFile::set_header(const char* buf) {
  const char* op = "set_header";
  seek_to(kUserHeaderOffset, op);
  fwrite_bytes(buf, blocklength - kUserHeaderOffset, op, -1);
  flush_writes(op);
  stand_at(1, op);
}

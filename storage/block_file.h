// A file of fixed-size blocks behind one header block.
#ifndef STORAGE_BLOCK_FILE_H_
#define STORAGE_BLOCK_FILE_H_

#include <cstdint>
#include <string>

#include "storage/read_mapping.h"

// Blocks read from disk: one per call of BlockFile::read_block.
extern double block_reads;
// Blocks written to disk: one per call of write_block and of append_block.
// Header reads and writes are not counted in either.
extern double block_writes;

// How a block file is opened: for reading and writing (created when
// missing), or for reading only (never created; every write is fatal).
enum class FileAccess { kReadWrite, kReadOnly };

// Physical block 0 is the header block; data block i is physical block i + 1
// and starts at byte (i + 1) * blocklength. Every write names its byte
// offset and goes straight to the file, with no buffer in between: once a
// call returns, another handle on the same path sees what it wrote, and a
// forked child sharing the descriptor cannot misplace our transfers. An
// existing file is mapped at open over the blocks its header declares, and
// read_block copies those blocks out of the mapping, without a system call;
// the mapping shares the file's pages, so it sees every write at once.
// Blocks appended later, and every block of a file that could not be mapped
// or was created here, are read from the file. Any failure of the
// underlying file (open, create, read, write) ends the program with a
// message on standard output that names the file and the system's reason,
// and exit code 1; so does a mapped block that is gone because the file was
// shortened while open.
class BlockFile {
 public:
  // Opens `name` for reading and writing if it exists, keeping the block
  // length stored in it (the argument is then ignored); a header that is
  // unreadable, has a block length below 8, a negative block count, or
  // claims more blocks than the file holds is fatal. Otherwise creates the
  // file as one header block of `blocklength` bytes: blocklength, 0, zeros.
  // Creating with a block length below 8, or failing to create, is fatal;
  // so is a path that exists but cannot be opened, or is not a regular file
  // (a pipe is refused, not waited on). With kReadOnly the file is opened
  // for reading only and must exist; nothing is ever written to it.
  BlockFile(const std::string& name, int32_t blocklength,
            FileAccess access = FileAccess::kReadWrite);
  // Closes the file; writes nothing (the header on disk is always current).
  ~BlockFile();

  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Reads data block `i` into `buf` (blocklength bytes). Counts one block
  // read before checking `i`. REQUIRES: 0 <= i < num_blocks, else prints
  // "Requested block %d is illegal." and ends the program. Returns true.
  // A block that is no longer in the file (shortened by another process)
  // ends the program with a message naming the file.
  bool read_block(char* buf, int32_t i);
  // For a cache that keeps no copy of the blocks it reads: when data block
  // `i` of this file can be had from the mapping at any later time (the
  // file is open for reading only and the block is mapped), counts and
  // checks one block read as read_block does, without copying anything, and
  // returns true; read_part then gives the block's bytes. Otherwise returns
  // false and counts nothing.
  bool read_mapped(int32_t i);
  // Copies `n` bytes at byte `offset` of data block `i` out of the mapping;
  // not counted (read_mapped counted the block). A block that is no longer
  // in the file ends the program as in read_block. REQUIRES: read_mapped(i)
  // has returned true, 0 <= offset, offset + n <= blocklength.
  void read_part(char* dst, int32_t i, int32_t offset, int32_t n) const;
  // Writes blocklength bytes of `buf` over data block `i`; never extends the
  // file. Counts one block write before checking `i`; same REQUIRES and
  // message as read_block. Returns true.
  bool write_block(const char* buf, int32_t i);
  // Writes `buf` as a new data block after the last one, then the new block
  // count into the header; counts one block write and returns the new
  // block's number.
  int32_t append_block(const char* buf);
  // Forgets the last `n` data blocks (the file is not shortened; the next
  // append reuses the first forgotten place). Returns false and changes
  // nothing when n is negative or larger than the number of data blocks.
  bool delete_last_blocks(int32_t n);

  // Reads / writes the blocklength - 8 bytes of the user header (bytes 8 on
  // of the header block). Not counted.
  void read_header(char* buf);
  void set_header(const char* buf);

  int32_t get_blocklength() const { return blocklength; }
  int32_t get_num_of_blocks() const { return num_blocks; }
  // The path given to the constructor, for messages.
  const std::string& get_filename() const { return filename; }
  // False when opened with kReadOnly.
  bool writable() const { return writable_; }
  // Data blocks 0 to mapped_blocks() - 1 are read from the mapping.
  int32_t mapped_blocks() const { return mapped_blocks_; }

 protected:
  int fd;
  const std::string filename;
  int32_t blocklength;
  // Physical block at whose start the file would stand between calls if
  // transfers moved a position: i + 2 after reading or writing data block
  // i, the new block after an append, 1 after a user-header transfer, and 0
  // after opening, after delete_last_blocks and wherever that place would
  // be past the last block. 0 <= act_block <= num_blocks. Transfers name
  // their offsets and do not depend on it.
  int32_t act_block;
  int32_t num_blocks;
  // True when the constructor created the file.
  bool new_flag;
  bool writable_;
  ReadMapping mapping_;
  int32_t mapped_blocks_ = 0;

 private:
  void read_and_check_header();
  void fwrite_int(int32_t value, int64_t offset, const char* op);
  // n bytes at byte `offset`, all or the end of the program. `block` names
  // the data block in messages; -1 for the header.
  void fread_bytes(char* buf, int32_t n, int64_t offset, const char* op,
                   int32_t block);
  void fwrite_bytes(const char* buf, int32_t n, int64_t offset,
                    const char* op, int32_t block);
  int64_t block_offset(int32_t physical) const {
    return static_cast<int64_t>(physical) * blocklength;
  }
  // act_block after a transfer that ended at the start of physical block b.
  void stand_at(int32_t b);
  void check_block_number(int32_t i);
  [[noreturn]] void block_gone(int32_t i) const;
};

#endif  // STORAGE_BLOCK_FILE_H_

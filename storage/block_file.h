// A file of fixed-size blocks behind one header block.
#ifndef STORAGE_BLOCK_FILE_H_
#define STORAGE_BLOCK_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Blocks read from disk: one per call of BlockFile::read_block.
extern double block_reads;
// Blocks written to disk: one per call of write_block and of append_block.
// Header reads and writes are not counted in either.
extern double block_writes;

// Physical block 0 is the header block; data block i is physical block i + 1
// and starts at byte (i + 1) * blocklength. Any failure of the underlying
// file (open, read, write, seek) ends the program through error() with a
// message on standard output and exit code 1.
class BlockFile {
 public:
  // Opens `name` if it exists ("rb+"), keeping the block length stored in
  // it (the argument is then ignored); a header that is unreadable, has a
  // block length below 8, a negative block count, or claims more blocks
  // than the file holds is fatal. Otherwise creates the file ("wb+") as one
  // header block of `blocklength` bytes: blocklength, 0, zeros. Creating
  // with a block length below 8, or failing to create, is fatal.
  BlockFile(const std::string& name, int32_t blocklength);
  // Closes the file; writes nothing (the header on disk is always current).
  ~BlockFile();

  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Reads data block `i` into `buf` (blocklength bytes). Counts one block
  // read before checking `i`. REQUIRES: 0 <= i < num_blocks, else prints
  // "Requested block %d is illegal." and ends the program. Returns true.
  bool read_block(char* buf, int32_t i);
  // Writes blocklength bytes of `buf` over data block `i`; never extends the
  // file. Counts one block write before checking `i`; same REQUIRES and
  // message as read_block. Returns true.
  bool write_block(const char* buf, int32_t i);
  // Writes `buf` as a new data block after the last one, counts one block
  // write and returns the new block's number.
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

 protected:
  FILE* fp;
  const std::string filename;
  int32_t blocklength;
  // Physical block at whose start the file position stands between calls;
  // 0 <= act_block <= num_blocks.
  int32_t act_block;
  int32_t num_blocks;
  // True when the constructor created the file.
  bool new_flag;

 private:
  void read_and_check_header();
  void fwrite_int(int32_t value, const char* op);
  // `block` names the data block in messages; -1 for the header.
  void fread_bytes(char* buf, int32_t n, const char* op, int32_t block);
  void fwrite_bytes(const char* buf, int32_t n, const char* op, int32_t block);
  // Positions at the start of physical block `b`. Every transfer is preceded
  // by one (a move to where the position already is included), so reads and
  // writes on the one handle are always separated by a seek.
  void seek_block(int32_t b, const char* op);
  void seek_to(int64_t offset, const char* op);
  void flush_writes(const char* op);
  void stand_at(int32_t b, const char* op);
  void check_block_number(int32_t i);
};

#endif  // STORAGE_BLOCK_FILE_H_

// A block file with a private block cache. Not used by the programs.
#ifndef STORAGE_CACHED_BLOCK_FILE_H_
#define STORAGE_CACHED_BLOCK_FILE_H_

#include <cstdint>
#include <string>

#include "storage/block_file.h"
#include "storage/lru_slots.h"

// Slots are keyed by block number alone and chosen as in Cache (see
// cache.h), except that writing back a dirty victim is no page fault here:
// page_faults counts read misses only. read_block and write_block hide the
// BlockFile ones, which do the disk transfers (and count them).
class CachedBlockFile : public BlockFile {
 public:
  // Opens or creates the file as BlockFile does, prints
  // "CachedBlockFile Version 1.0\n", then makes `cachesize` free slots. A
  // negative size prints "Cache size cannot be negative" and ends the
  // program.
  CachedBlockFile(const std::string& name, int32_t blocklength,
                  int32_t cachesize);
  // Flushes, then closes the file.
  ~CachedBlockFile();

  // REQUIRES: 0 <= i < num_blocks, else prints "The requested block %d is
  // illegal" and ends the program. A miss is one page fault.
  bool read_block(char* buf, int32_t i);
  // REQUIRES: 0 <= i < num_blocks, else prints "Requested block %d is
  // illegal." and ends the program. Counts no page fault.
  bool write_block(const char* buf, int32_t i);
  // Writes every used dirty slot to its block; slots and flags stay as they
  // are (only the destructor and set_cachesize call it).
  void flush();

  // Unused. fix_block: REQUIRES a legal i, else "The Requested block %d is
  // illegal." and the end; true if cached (a lookup). unfix_block: false for
  // an illegal i, else true. set_cachesize: a negative n prints "Cache size
  // cannot be negative\n" and ends the program; otherwise flushes and makes
  // n free slots; next_victim := 0, page_faults kept.
  bool fix_block(int32_t i);
  bool unfix_block(int32_t i);
  void unfix_all();
  void set_cachesize(int32_t n);

  int32_t get_cachesize() const { return slots.size(); }
  const LruSlots& get_slots() const { return slots; }

  int32_t page_faults = 0;

 private:
  bool legal(int32_t i) const { return i >= 0 && i < num_blocks; }
  int32_t take_slot();

  LruSlots slots;
};

#endif  // STORAGE_CACHED_BLOCK_FILE_H_

// The block cache shared by several block files, and its users.
#ifndef STORAGE_CACHE_H_
#define STORAGE_CACHE_H_

#include <cstdint>
#include <vector>

#include "storage/block_file.h"
#include "storage/lru_slots.h"

class Cache;

// Ends the program with a message (exit code 1) when `cachesize` slots of
// `blocklength` bytes need more memory than the machine has. The programs
// call it before they write anything; the Cache constructor calls it too.
void require_cache_fits(int32_t cachesize, int32_t blocklength);

// A block file and the cache through which its owner reads and writes
// blocks (null: straight to the file). The address of this part of a
// derived object (B_Tree, RAF) is the owner key of its cache slots.
// Neither pointer is owned here; the derived class says who deletes them.
class Cacheable {
 public:
  BlockFile* file = nullptr;
  Cache* cache = nullptr;
};

// A fixed number of block buffers (slots) shared by several Cacheables, with
// least-recently-used replacement and write-back of dirty blocks.
//
// Slot choice for a block entering the cache:
//  1. No slots: none; the transfer goes straight to the owner's file.
//  2. Slot next_victim if it is free (next_victim then moves on by one).
//  3. Else the first free slot after next_victim, cyclically.
//  4. Else the slot unused for the most lookups (lowest index among equal
//     ages) is evicted, written back first if dirty; next_victim := victim+1.
//
// page_faults counts every read miss, every write-back of a dirty block (on
// eviction and in flush) and every write that finds no slot (size 0).
//
// A block that read_part brings in from a file open for reading only is not
// copied into its slot: the slot stands for the block in the file's mapping,
// and every read of it copies what it asks for from there; a write into the
// slot gives it its own copy. Lookups, counters and slot choice are the same
// either way.
//
// A Cacheable must outlive every slot it owns (until flush or clear).
class Cache {
 public:
  // `cachesize` slots of `blocklength` bytes, free and clean. A negative
  // size prints "Cache size cannot be negative\n" and ends the program;
  // one that does not fit the machine's memory is fatal as well.
  Cache(int32_t cachesize, int32_t blocklength);
  // Releases the slots without writing anything back.
  ~Cache() = default;

  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Data block `i` of owner's file into `buf` (blocklength bytes), from the
  // slot on a hit, else from disk (one page fault). REQUIRES: 0 <= i <
  // owner's number of data blocks, else prints "Requested block %d is
  // illegal." and ends the program; owner's file has the cache's block
  // length, else fatal. Returns true.
  bool read_block(char* buf, int32_t i, Cacheable* owner);
  // read_block without copying a hit: the same checks, lookup, counters and
  // slot choice, but the block is read into (or found in) its slot and the
  // slot's bytes are returned, good until the next call on the cache. With
  // no slots, or when the slot holds no copy (see read_part), the block is
  // copied into `spare` (blocklength bytes), which is returned.
  const char* read_view(int32_t i, Cacheable* owner, char* spare) {
    const BlockFile* f = owner->file;
    if (i < 0 || i >= f->get_num_of_blocks() ||
        f->get_blocklength() != blocklength)
      check_transfer(i, owner, "read_block");  // does not return
    const int32_t s = slots.lookup(i + 1, owner);
    if (s < 0) return read_view_miss(i, owner, spare);
    if (!mapped_[s]) return slots.buffer(s);
    f->read_part(spare, i, 0, blocklength);
    return spare;
  }
  // The `n` bytes at byte `offset` of data block `i` of owner's file: the
  // same checks, lookup, counters and slot choice as read_block. Returns
  // them in the slot, good until the next call on the cache, or copied to
  // the start of `spare` (blocklength bytes). REQUIRES: 0 <= offset,
  // offset + n <= blocklength.
  const char* read_part(int32_t i, int32_t offset, int32_t n,
                        Cacheable* owner, char* spare) {
    const BlockFile* f = owner->file;
    if (i < 0 || i >= f->get_num_of_blocks() ||
        f->get_blocklength() != blocklength)
      check_transfer(i, owner, "read_block");  // does not return
    const int32_t s = slots.lookup(i + 1, owner);
    if (s < 0) return read_part_miss(i, offset, n, owner, spare);
    if (!mapped_[s]) return slots.buffer(s) + offset;
    f->read_part(spare, i, offset, n);
    return spare;
  }
  // `buf` as data block `i` of owner's file: into the slot (made dirty) on a
  // hit or when a slot is found, else straight to disk (one page fault).
  // Same REQUIRES as read_block. Returns true.
  bool write_block(const char* buf, int32_t i, Cacheable* owner);
  // Writes every dirty block back in slot order (one page fault each), then
  // frees every slot.
  void flush();
  // Frees every slot without writing back and sets page_faults to 0;
  // next_victim stays.
  void clear();

  // Unused by the programs. A fixed slot still counts as used and can be
  // evicted. fix_block: true if block `i` of owner is cached (a lookup, so
  // it ages the others). unfix_block: its slot becomes used again; always
  // true. Both check `i` as read_block does.
  bool fix_block(int32_t i, Cacheable* owner);
  bool unfix_block(int32_t i, Cacheable* owner);
  void unfix_all();
  // Flushes, then rebuilds `n` free slots; next_victim := 0, page_faults
  // kept. A negative n is fatal as in the constructor.
  void set_cachesize(int32_t n);

  int32_t get_cachesize() const { return slots.size(); }
  int32_t get_blocklength() const { return blocklength; }

  // Read-only view of the slots (state, block + 1, owner, age, dirty flag,
  // next_victim), for checks and tests.
  const LruSlots& get_slots() const { return slots; }
  // Whether slot `s` stands for its block in the owner's mapping, holding no
  // copy of it (see read_part).
  bool in_place(int32_t s) const { return mapped_[s] != 0; }

  // Reported by the programs, which may read and zero it.
  int32_t page_faults = 0;

 private:
  void check_block(int32_t i, const Cacheable* owner) const;
  // check_block, and the owner's block length must be the cache's.
  void check_transfer(int32_t i, const Cacheable* owner, const char* op) const;
  // read_view and read_part after a lookup that missed.
  const char* read_view_miss(int32_t i, Cacheable* owner, char* spare);
  const char* read_part_miss(int32_t i, int32_t offset, int32_t n,
                             Cacheable* owner, char* spare);
  // choose_slot(), writing back a dirty victim.
  int32_t take_slot();

  const int32_t blocklength;
  LruSlots slots;
  // Per slot: 1 while it stands for its block in the owner's mapping rather
  // than holding a copy (set by read_part's misses only; every other fill,
  // and every write, clears it).
  std::vector<char> mapped_;
};

#endif  // STORAGE_CACHE_H_

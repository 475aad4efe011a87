// Slot bookkeeping shared by Cache and CachedBlockFile: which slot holds which
// (owner, block), the ages of the slots and the choice of a slot for a block
// that enters the cache. Lookups, fills and evictions cost O(1), a free slot
// away from next_victim O(n/64), emptying all slots O(n).
#ifndef STORAGE_LRU_SLOTS_H_
#define STORAGE_LRU_SLOTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class Cacheable;

// Rules that every operation keeps:
//  1. A slot is free (state 0) or used (state 1, or 2 = fixed). Exactly the
//     used slots are in the index and in the recency list, and a pair
//     (owner, block) is held by at most one slot.
//  2. A slot's age is the number of lookups since it was last hit or filled:
//     the lookup counter minus the slot's stamp. A slot is stamped only by a
//     lookup or by the fill that follows one, so the used slots have distinct
//     stamps and the front of the recency list is the slot of greatest age.
//  3. The free set holds exactly the free slots; free slots are clean.
class LruSlots {
 public:
  static constexpr int32_t kFree = 0;
  static constexpr int32_t kUsed = 1;
  static constexpr int32_t kFixed = 2;

  // What choose_slot() evicted; the slot's buffer still holds its block.
  struct Evicted {
    bool dirty = false;
    int32_t block = 0;  // block number + 1, 0 when nothing was evicted
    Cacheable* owner = nullptr;
  };

  // REQUIRES: n >= 0, blocklength >= 0.
  LruSlots(int32_t n, int32_t blocklength);

  // Bytes that n slots of `blocklength` bytes allocate, bookkeeping
  // included.
  static uint64_t bytes_needed(int32_t n, int32_t blocklength);

  int32_t size() const { return n_; }

  // One lookup (ages every used slot but the hit by one). Returns the slot
  // holding block number + 1 `b` of `owner`, refreshed, or -1.
  int32_t lookup(int32_t b, const Cacheable* owner) {
    lookups_++;
    // Hits come in runs on one block (the objects of a block fetched in
    // turn): the slot of the last hit, if it still holds the pair, is it.
    int32_t s = last_hit_;
    if (s < 0 || state_[s] == kFree || block_[s] != b || owner_[s] != owner)
      s = find(b, owner);
    if (s >= 0) {
      stamp_[s] = lookups_;
      if (s != tail_) make_most_recent(s);
      last_hit_ = s;
    }
    return s;
  }
  // The slot holding (b, owner), or -1; not a lookup, ages nothing.
  int32_t find(int32_t b, const Cacheable* owner) const;
  // A slot for a block about to enter: -1 when there are no slots; else
  // next_victim if free, else the first free one after it cyclically, else
  // the oldest used slot, which is freed and described in `ev`.
  int32_t choose_slot(Evicted* ev);
  // Slot `s` (free) now holds (b, owner), used, age 0.
  void fill(int32_t s, int32_t b, Cacheable* owner, bool dirty);
  // fill, with the block's bytes copied from `data`.
  void fill_from(int32_t s, int32_t b, Cacheable* owner, const char* data,
                 bool dirty);
  // A lookup; on a hit the slot's bytes are copied to `buf` (read_hit), or
  // replaced by `data` and made dirty (write_hit), and the result is true.
  bool read_hit(char* buf, int32_t b, const Cacheable* owner);
  bool write_hit(const char* data, int32_t b, const Cacheable* owner);
  // Every slot free, clean, age 0; next_victim stays.
  void release_all();
  // Every fixed slot becomes used.
  void unfix_all();

  char* buffer(int32_t s) { return &buffers_[offset(s)]; }
  const char* buffer(int32_t s) const { return &buffers_[offset(s)]; }
  int32_t state(int32_t s) const { return state_[s]; }
  void set_state(int32_t s, int32_t st) { state_[s] = st; }
  int32_t block(int32_t s) const { return block_[s]; }
  Cacheable* owner(int32_t s) const { return owner_[s]; }
  bool dirty(int32_t s) const { return dirty_[s] != 0; }
  void set_dirty(int32_t s, bool d) { dirty_[s] = d; }
  // Lookups since slot `s` (used) was last hit or filled; 0 for free slots.
  int64_t age(int32_t s) const;
  int32_t next_victim() const { return next_victim_; }

 private:
  struct Entry {
    const Cacheable* owner;
    int32_t block;
    int32_t slot;  // -1: empty
  };

  size_t offset(int32_t s) const {
    return static_cast<size_t>(s) * static_cast<size_t>(blocklength_);
  }
  // Moves used slot `s` to the end of the recency list.
  void make_most_recent(int32_t s);
  size_t home(int32_t b, const Cacheable* owner) const;
  size_t probe(int32_t b, const Cacheable* owner) const;
  void index_erase(int32_t s);
  void list_unlink(int32_t s);
  void list_push_back(int32_t s);
  void set_free(int32_t s, bool f);
  bool is_free(int32_t s) const;
  int32_t next_free_after(int32_t p) const;

  int32_t n_;
  int32_t blocklength_;
  // The slot of the last hit, or -1; it may have been freed or refilled.
  int32_t last_hit_ = -1;
  int32_t next_victim_ = 0;
  uint64_t lookups_ = 0;

  std::vector<int32_t> state_;
  std::vector<int32_t> block_;
  std::vector<Cacheable*> owner_;
  std::vector<char> dirty_;
  std::vector<uint64_t> stamp_;
  std::vector<char> buffers_;

  // Used slots from least to most recently used.
  std::vector<int32_t> prev_, next_;
  int32_t head_ = -1, tail_ = -1;

  // Open addressing with linear probing over (owner, block).
  std::vector<Entry> table_;
  size_t mask_ = 0;

  std::vector<uint64_t> free_bits_;
  int32_t free_count_ = 0;
};

#endif  // STORAGE_LRU_SLOTS_H_

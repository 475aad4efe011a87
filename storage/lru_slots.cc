/*
 * Keeps the slots of a block cache in three structures that must agree: a hash index from (owner,
 * block) to slot, a recency list from oldest to newest, and a bitmap of free slots. A block enters
 * in two steps: choose_slot returns a free slot, evicting the front of the list if none is free,
 * and fill then adds that slot to the index and the list and clears its free bit. Between the two,
 * the evicted bytes are still in the buffer for the caller to write back.
 */
#include "storage/lru_slots.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace {

// The result is a power of two, so that a mask can replace a modulo, and at least 2n, so that
// probing always meets an empty entry: n = 5 gives 16, n = 0 gives 2.
size_t table_capacity(int32_t n) {
  size_t cap = 2;
  while (cap < 2 * static_cast<size_t>(n)) cap <<= 1;
  return cap;
}

}  // namespace

LruSlots::LruSlots(int32_t n, int32_t blocklength)
    : n_(n),
      blocklength_(blocklength),
      state_(n, kFree),
      block_(n, 0),
      owner_(n, nullptr),
      dirty_(n, 0),
      stamp_(n, 0),
      buffers_(static_cast<size_t>(n) * static_cast<size_t>(blocklength)),
      prev_(n, -1),
      next_(n, -1),
      table_(table_capacity(n), Entry{nullptr, 0, -1}),
      free_bits_((static_cast<size_t>(n) + 63) / 64, 0) {
  mask_ = table_.size() - 1;
  for (int32_t s = 0; s < n_; s++) set_free(s, true);
}

uint64_t LruSlots::bytes_needed(int32_t n, int32_t blocklength) {
  const uint64_t slots = static_cast<uint64_t>(n);
  // The four int32_t are state_, block_, prev_ and next_; the others are owner_, dirty_ and
  // stamp_.
  const uint64_t per_slot = sizeof(int32_t) * 4 + sizeof(Cacheable*) +
                            sizeof(char) + sizeof(uint64_t);
  return slots * (static_cast<uint64_t>(blocklength) + per_slot) +
         table_capacity(n) * sizeof(Entry) + (slots + 63) / 64 * 8;
}

size_t LruSlots::home(int32_t b, const Cacheable* owner) const {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)) *
                   0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(static_cast<uint32_t>(b)) *
                   0xC2B2AE3D27D4EB4Full;
  // The mask keeps only low bits, so the high half is folded into them first.
  h ^= h >> 32;
  return static_cast<size_t>(h) & mask_;
}

// Position of (b, owner) in the table, or of the empty entry ending its run.
size_t LruSlots::probe(int32_t b, const Cacheable* owner) const {
  size_t p = home(b, owner);
  while (table_[p].slot >= 0 &&
         (table_[p].block != b || table_[p].owner != owner))
    p = (p + 1) & mask_;
  return p;
}

int32_t LruSlots::find(int32_t b, const Cacheable* owner) const {
  if (n_ == 0) return -1;
  return table_[probe(b, owner)].slot;
}

void LruSlots::make_most_recent(int32_t s) {
  list_unlink(s);
  list_push_back(s);
}

int32_t LruSlots::choose_slot(Evicted* ev) {
  *ev = Evicted();
  if (n_ == 0) return -1;
  if (is_free(next_victim_)) {
    int32_t s = next_victim_;
    next_victim_ = (next_victim_ + 1) % n_;
    return s;
  }
  // next_victim_ stays put here; it moves only when its own slot is taken or a slot is evicted.
  if (free_count_ > 0) return next_free_after(next_victim_);
  int32_t v = head_;
  ev->dirty = dirty(v);
  ev->block = block_[v];
  ev->owner = owner_[v];
  // index_erase finds the entry through block_[v] and owner_[v], so both must still hold the
  // victim's key.
  index_erase(v);
  list_unlink(v);
  state_[v] = kFree;
  dirty_[v] = 0;
  set_free(v, true);
  next_victim_ = (v + 1) % n_;
  return v;
}

void LruSlots::fill(int32_t s, int32_t b, Cacheable* owner, bool dirty) {
  assert(is_free(s));
  size_t p = probe(b, owner);
  assert(table_[p].slot < 0);
  table_[p] = Entry{owner, b, s};
  state_[s] = kUsed;
  block_[s] = b;
  owner_[s] = owner;
  dirty_[s] = dirty;
  // The fill follows the lookup that missed: age 0 now.
  stamp_[s] = lookups_;
  list_push_back(s);
  set_free(s, false);
}

void LruSlots::fill_from(int32_t s, int32_t b, Cacheable* owner,
                         const char* data, bool dirty) {
  memcpy(buffer(s), data, blocklength_);
  fill(s, b, owner, dirty);
}

bool LruSlots::read_hit(char* buf, int32_t b, const Cacheable* owner) {
  int32_t s = lookup(b, owner);
  if (s < 0) return false;
  memcpy(buf, buffer(s), blocklength_);
  return true;
}

bool LruSlots::write_hit(const char* data, int32_t b, const Cacheable* owner) {
  int32_t s = lookup(b, owner);
  if (s < 0) return false;
  memcpy(buffer(s), data, blocklength_);
  dirty_[s] = 1;
  return true;
}

void LruSlots::release_all() {
  // Entries leave the index while block_ and owner_ still hold their keys; the second loop may
  // clear those only afterwards.
  for (int32_t s = head_; s >= 0;) {
    int32_t nx = next_[s];
    index_erase(s);
    prev_[s] = next_[s] = -1;
    set_free(s, true);
    s = nx;
  }
  head_ = tail_ = -1;
  for (int32_t s = 0; s < n_; s++) {
    state_[s] = kFree;
    block_[s] = 0;
    owner_[s] = nullptr;
    dirty_[s] = 0;
  }
}

void LruSlots::unfix_all() {
  for (int32_t s = 0; s < n_; s++)
    if (state_[s] == kFixed) state_[s] = kUsed;
}

int64_t LruSlots::age(int32_t s) const {
  if (state_[s] == kFree) return 0;
  return static_cast<int64_t>(lookups_ - stamp_[s]);
}

// Backward-shift deletion keeps every run of the linear probing unbroken.
void LruSlots::index_erase(int32_t s) {
  size_t i = probe(block_[s], owner_[s]);
  assert(table_[i].slot == s);
  size_t j = i;
  for (;;) {
    j = (j + 1) & mask_;
    if (table_[j].slot < 0) break;
    size_t k = home(table_[j].block, table_[j].owner);
    // Entry j may move to i unless its home lies cyclically in (i, j].
    bool stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
    // In a table of 8 with i = 6 and j = 1, an entry whose home is 7 stays, since a probe for it
    // starts past the hole. One whose home is 5 moves, or its probe would stop at the hole and
    // miss it.
    if (stays) continue;
    table_[i] = table_[j];
    i = j;
  }
  table_[i].slot = -1;
}

void LruSlots::list_unlink(int32_t s) {
  if (prev_[s] >= 0) next_[prev_[s]] = next_[s]; else head_ = next_[s];
  if (next_[s] >= 0) prev_[next_[s]] = prev_[s]; else tail_ = prev_[s];
  prev_[s] = next_[s] = -1;
}

void LruSlots::list_push_back(int32_t s) {
  prev_[s] = tail_;
  next_[s] = -1;
  if (tail_ >= 0) next_[tail_] = s; else head_ = s;
  tail_ = s;
}

void LruSlots::set_free(int32_t s, bool f) {
  uint64_t bit = uint64_t{1} << (s & 63);
  uint64_t& word = free_bits_[static_cast<size_t>(s) >> 6];
  // A call that changes nothing must leave free_count_ alone.
  if (((word & bit) != 0) == f) return;
  word ^= bit;
  free_count_ += f ? 1 : -1;
}

bool LruSlots::is_free(int32_t s) const {
  return (free_bits_[static_cast<size_t>(s) >> 6] >> (s & 63)) & 1;
}

// The first free slot after p, cyclically. REQUIRES: free_count_ > 0 and
// slot p not free.
int32_t LruSlots::next_free_after(int32_t p) const {
  size_t words = free_bits_.size();
  size_t start = p + 1 < n_ ? static_cast<size_t>(p) + 1 : 0;
  size_t w = start >> 6;
  // With p = 69 and n = 130, start is 70, and the mask drops the six lowest bits of word 1, which
  // are slots 64 to 69.
  uint64_t bits = free_bits_[w] & (~uint64_t{0} << (start & 63));
  // This takes one step more than there are words: the last looks at the first word again,
  // unmasked, for free slots below start.
  for (size_t step = 0; step <= words; step++) {
    if (bits != 0)
      return static_cast<int32_t>((w << 6) + std::countr_zero(bits));
    w = (w + 1) % words;
    bits = free_bits_[w];
  }
  assert(false);
  return -1;
}

/*
 * Puts a write-back cache in front of one block file's own transfers. Reads and writes check the
 * block number, try the slots, and on a miss take a slot, whose dirty victim is written out before
 * new bytes replace it. Each disk transfer names BlockFile explicitly, because the plain names
 * would enter the cache again.
 */
#include "storage/cached_block_file.h"

#include <cstdio>

#include "storage/fatal.h"

namespace {

// Every slot belongs to this file: the owner key is the same for all.
Cacheable* const kSelf = nullptr;

}  // namespace

// A negative size builds zero slots first, because slots is made before the body can report the
// error; the vectors never see a negative count.
CachedBlockFile::CachedBlockFile(const std::string& name, int32_t blocklength,
                                 int32_t cachesize)
    : BlockFile(name, blocklength),
      slots(cachesize < 0 ? 0 : cachesize, get_blocklength()) {
  printf("CachedBlockFile Version 1.0\n");
  if (cachesize < 0) fatal("Cache size cannot be negative");
}

// The flush must run here, before the base class destructor.
CachedBlockFile::~CachedBlockFile() { flush(); }

int32_t CachedBlockFile::take_slot() {
  LruSlots::Evicted ev;
  int32_t s = slots.choose_slot(&ev);
  if (ev.dirty) BlockFile::write_block(slots.buffer(s), ev.block - 1);
  return s;
}

bool CachedBlockFile::read_block(char* buf, int32_t i) {
  if (!legal(i)) fatal("The requested block %d is illegal\n", i);
  if (slots.read_hit(buf, i + 1, kSelf)) return true;
  page_faults++;
  int32_t s = take_slot();
  BlockFile::read_block(buf, i);
  if (s >= 0) slots.fill_from(s, i + 1, kSelf, buf, false);
  return true;
}

bool CachedBlockFile::write_block(const char* buf, int32_t i) {
  if (!legal(i)) fatal("Requested block %d is illegal.\n", i);
  if (slots.write_hit(buf, i + 1, kSelf)) return true;
  int32_t s = take_slot();
  if (s >= 0) {
    slots.fill_from(s, i + 1, kSelf, buf, true);
    return true;
  }
  BlockFile::write_block(buf, i);
  return true;
}

void CachedBlockFile::flush() {
  for (int32_t s = 0; s < slots.size(); s++)
    if (slots.state(s) != LruSlots::kFree && slots.dirty(s))
      BlockFile::write_block(slots.buffer(s), slots.block(s) - 1);
}

bool CachedBlockFile::fix_block(int32_t i) {
  if (!legal(i)) fatal("The Requested block %d is illegal.\n", i);
  int32_t s = slots.lookup(i + 1, kSelf);
  if (s < 0) return false;
  slots.set_state(s, LruSlots::kFixed);
  return true;
}

bool CachedBlockFile::unfix_block(int32_t i) {
  if (!legal(i)) return false;
  // This find leaves the ages alone, where the lookup in fix_block changes them.
  int32_t s = slots.find(i + 1, kSelf);
  if (s >= 0) slots.set_state(s, LruSlots::kUsed);
  return true;
}

void CachedBlockFile::unfix_all() { slots.unfix_all(); }

void CachedBlockFile::set_cachesize(int32_t n) {
  if (n < 0) fatal("Cache size cannot be negative\n");
  // Dirty bytes must be written before the old slots are replaced.
  flush();
  slots = LruSlots(n, blocklength);
}

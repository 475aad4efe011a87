#include "storage/cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "storage/fatal.h"
#include "storage/platform.h"

namespace {

int32_t checked_size(int32_t n) {
  if (n < 0) fatal("Cache size cannot be negative\n");
  return n;
}

}  // namespace

void require_cache_fits(int32_t cachesize, int32_t blocklength) {
  // Zero slots need no check. A negative size returns here too, so checked_size must have caught
  // it first.
  if (cachesize <= 0) return;
  const uint64_t need = LruSlots::bytes_needed(cachesize, blocklength);
  const uint64_t have = physical_memory_bytes();
  // A physical_memory_bytes result of 0 skips the test instead of refusing every cache.
  if (have != 0 && need > have)
    fatal("Cache - %d blocks of %d bytes need %llu bytes, more than the %llu "
          "bytes of memory of this machine\n",
          cachesize, blocklength, static_cast<unsigned long long>(need),
          static_cast<unsigned long long>(have));
}

Cache::Cache(int32_t cachesize, int32_t blocklength)
    : blocklength(blocklength),
      slots((require_cache_fits(checked_size(cachesize), blocklength),
             cachesize),
            blocklength),
      mapped_(slots.size(), 0) {}

void Cache::check_block(int32_t i, const Cacheable* owner) const {
  if (i < 0 || i >= owner->file->get_num_of_blocks())
    fatal("Requested block %d is illegal.\n", i);
}

void Cache::check_transfer(int32_t i, const Cacheable* owner,
                           const char* op) const {
  check_block(i, owner);
  // Slots, and the callers' buffers, hold one block of the cache's length;
  // any other length would overrun one of them.
  int32_t length = owner->file->get_blocklength();
  if (length != blocklength)
    fatal("Cache::%s - block length %d of the file differs from the cache's "
          "%d\n",
          op, length, blocklength);
}

int32_t Cache::take_slot() {
  LruSlots::Evicted ev;
  int32_t s = slots.choose_slot(&ev);
  if (ev.dirty) {
    // The victim's bytes stay in the buffer only until the caller reuses the slot, so they must go
    // out here. The victim's owner may differ from the one now asking.
    ev.owner->file->write_block(slots.buffer(s), ev.block - 1);
    page_faults++;
  }
  return s;
}

bool Cache::read_block(char* buf, int32_t i, Cacheable* owner) {
  check_transfer(i, owner, "read_block");
  int32_t s = slots.lookup(i + 1, owner);
  if (s >= 0) {
    if (mapped_[s])
      owner->file->read_part(buf, i, 0, blocklength);
    else
      memcpy(buf, slots.buffer(s), blocklength);
    return true;
  }
  page_faults++;
  s = take_slot();
  // Into the caller's buffer first: it is likely in the processor cache,
  // the slot's buffer is not.
  owner->file->read_block(buf, i);
  if (s >= 0) {
    slots.fill_from(s, i + 1, owner, buf, false);
    mapped_[s] = 0;
  }
  return true;
}

const char* Cache::read_view_miss(int32_t i, Cacheable* owner, char* spare) {
  page_faults++;
  const int32_t s = take_slot();
  if (s < 0) {
    owner->file->read_block(spare, i);
    return spare;
  }
  owner->file->read_block(slots.buffer(s), i);
  slots.fill(s, i + 1, owner, false);
  mapped_[s] = 0;
  return slots.buffer(s);
}

const char* Cache::read_part_miss(int32_t i, int32_t offset, int32_t n,
                                  Cacheable* owner, char* spare) {
  page_faults++;
  const int32_t s = take_slot();
  BlockFile* f = owner->file;
  if (f->read_mapped(i)) {
    if (s >= 0) {
      slots.fill(s, i + 1, owner, false);
      mapped_[s] = 1;
    }
    f->read_part(spare, i, offset, n);
    return spare;
  }
  if (s < 0) {
    f->read_block(spare, i);
    return spare + offset;
  }
  f->read_block(slots.buffer(s), i);
  slots.fill(s, i + 1, owner, false);
  mapped_[s] = 0;
  return slots.buffer(s) + offset;
}

bool Cache::write_block(const char* buf, int32_t i, Cacheable* owner) {
  check_transfer(i, owner, "write_block");
  int32_t s = slots.lookup(i + 1, owner);
  if (s >= 0) {
    memcpy(slots.buffer(s), buf, blocklength);
    slots.set_dirty(s, true);
    mapped_[s] = 0;
    return true;
  }
  s = take_slot();
  if (s >= 0) {
    slots.fill_from(s, i + 1, owner, buf, true);
    mapped_[s] = 0;
    return true;
  }
  owner->file->write_block(buf, i);
  page_faults++;
  return true;
}

void Cache::flush() {
  for (int32_t s = 0; s < slots.size(); s++) {
    if (slots.state(s) != LruSlots::kFree && slots.dirty(s)) {
      slots.owner(s)->file->write_block(slots.buffer(s), slots.block(s) - 1);
      page_faults++;
    }
  }
  slots.release_all();
}

void Cache::clear() {
  slots.release_all();
  page_faults = 0;
}

bool Cache::fix_block(int32_t i, Cacheable* owner) {
  check_block(i, owner);
  int32_t s = slots.lookup(i + 1, owner);
  if (s < 0) return false;
  slots.set_state(s, LruSlots::kFixed);
  return true;
}

bool Cache::unfix_block(int32_t i, Cacheable* owner) {
  check_block(i, owner);
  // Uses find, not lookup, so that unfixing ages no slot.
  int32_t s = slots.find(i + 1, owner);
  if (s >= 0) slots.set_state(s, LruSlots::kUsed);
  return true;
}

void Cache::unfix_all() { slots.unfix_all(); }

void Cache::set_cachesize(int32_t n) {
  require_cache_fits(checked_size(n), blocklength);
  flush();
  slots = LruSlots(n, blocklength);
  mapped_.assign(n, 0);
}

/*
 * Keeps a bounded min-heap in preallocated entries, moving their contents with copy while the
 * pointers stay put. insert appends through insert_at and sifts up; remove hands out the top, puts
 * the last entry in its place and sifts down. Both sifts swap through exchange. init must run
 * before the first insert.
 */
#include "sort/heap.h"

#include <cstdio>
#include <string>

#include "storage/fatal.h"
#include "storage/platform.h"

void HeapEntry::init(int32_t value) { init_value = value; }

void HeapEntry::copy(const HeapEntry* other) {
  key = other->key;
  payload1 = other->payload1;
  payload2 = other->payload2;
}

Heap::~Heap() {
  printf("maximum heap size in execution = %d\n", max_count);
  release_entries();
}

void Heap::release_entries() {
  if (entries == nullptr) return;
  for (int32_t i = 0; i <= capacity; i++) delete entries[i];
  delete[] entries;
  entries = nullptr;
}

bool Heap::check() {
  for (int32_t i = 0; i < count; i++) {
    if (entries[i]->payload2 < 0) return false;
  }
  return true;
}

void Heap::insert_at(const HeapEntry* e, int32_t index) {
  if (entries == nullptr) fatal("Heap::insert_at - heap not initialised\n");
  if (index < 0 || index > count)
    fatal("Heap::insert_at - index %d outside 0..%d\n", index, count);
  if (count > capacity)
    fatal("Heap::insert_at - no free entry (count %d, capacity %d)\n", count,
          capacity);
  // Runs from the back so that each entry is copied onward before it is overwritten.
  for (int32_t i = count; i > index; i--) entries[i]->copy(entries[i - 1]);
  entries[index]->copy(e);
  count += 1;
  if (count > max_count) max_count = count;
}

void Heap::init(int32_t value, int32_t new_capacity) {
  // Must precede the change of capacity, which still bounds the loop over the old entries.
  release_entries();
  capacity = new_capacity;
  entries = new HeapEntry*[capacity + 1];
  for (int32_t i = 0; i <= capacity; i++) {
    entries[i] = new_entry();
    entries[i]->init(value);
  }
  count = 0;
  max_count = 0;
}

void Heap::insert(const HeapEntry* e) {
  insert_at(e, count);
  int32_t p = count;
  // The parent of position p is p / 2. With keys 1, 4, 3, inserting 2 starts at position 4, swaps
  // with the 4 at position 2, then stops below 1.
  while (p != 1) {
    int32_t q = p / 2;
    if (!(entries[q - 1]->key > entries[p - 1]->key)) break;
    exchange(q, p);
    p = q;
  }
  if (count > capacity) fatal("heap exceeded...\n");
}

HeapEntry* Heap::new_entry() { return new HeapEntry(); }

bool Heap::remove(HeapEntry* out) {
  if (count == 0) return false;
  out->copy(entries[0]);
  count -= 1;
  // For a sole entry this copies it onto itself, and the loop is skipped as count is 0.
  entries[0]->copy(entries[count]);
  int32_t n = 1;
  while (2 * n <= count) {
    int32_t c = 2 * n;
    // Between equal children the right one is taken.
    if (c + 1 <= count && !(entries[c]->key > entries[c - 1]->key)) c += 1;
    if (!(entries[n - 1]->key > entries[c - 1]->key)) break;
    exchange(n, c);
    n = c;
  }
  return true;
}

// Goes through a temporary entry so that a derived entry's own fields
// travel with it.
void Heap::exchange(int32_t upper, int32_t lower) {
  HeapEntry* tmp = new_entry();
  tmp->init(entries[upper - 1]->init_value);
  tmp->copy(entries[upper - 1]);
  entries[upper - 1]->copy(entries[lower - 1]);
  entries[lower - 1]->copy(tmp);
  delete tmp;
}

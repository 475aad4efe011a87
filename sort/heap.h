// Bounded binary min-heap of HeapEntry records keyed by a double.
#ifndef SORT_HEAP_H_
#define SORT_HEAP_H_

#include <cstdint>

// A heap record. Derived heaps derive larger entries and copy their own
// fields in copy.
class HeapEntry {
 public:
  int32_t init_value = 0;  // given by init; not copied by copy
  int32_t payload1 = 0;
  int32_t payload2 = 0;  // check requires it to be non-negative
  double key = 0;        // smallest key on top

  HeapEntry() = default;
  virtual ~HeapEntry() = default;

  // init_value := value.
  virtual void init(int32_t value);

  // Copies key, payload1 and payload2 from `other`.
  virtual void copy(const HeapEntry* other);
};

// Entries are allocated once by init, capacity + 1 of them (the spare one
// holds an insertion beyond capacity until it is refused); insert and
// remove copy contents between them. Heap positions 1..count are
// entries[0..count-1].
class Heap {
 public:
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t max_count = 0;  // largest count since init
  HeapEntry** entries = nullptr;  // owned, capacity + 1 entries after init

  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Prints "maximum heap size in execution = %d\n" with max_count, then
  // releases the entries.
  virtual ~Heap();

  // False when a held entry has a negative payload2.
  virtual bool check();

  // Moves positions index..count-1 of the array one place up, copies `e`
  // into entries[index] and counts it; keeps no heap order (insert uses it
  // to append). REQUIRES: init was called, 0 <= index <= count and
  // count <= capacity, else fatal.
  virtual void insert_at(const HeapEntry* e, int32_t index);

  // Releases any previous entries, then allocates capacity + 1 entries
  // with new_entry, each init(value); count and max_count := 0.
  virtual void init(int32_t value, int32_t capacity);

  // Adds a copy of `e` (the caller keeps `e`). More than capacity entries
  // is fatal ("heap exceeded...\n"), after the sift.
  virtual void insert(const HeapEntry* e);

  // A new entry; derived heaps return their own entry class.
  virtual HeapEntry* new_entry();

  // Copies the top entry into `out` and removes it; false when empty.
  virtual bool remove(HeapEntry* out);

 private:
  void exchange(int32_t upper, int32_t lower);  // 1-based positions
  void release_entries();
};

#endif  // SORT_HEAP_H_

// Binary min-heap of untyped data held in linked nodes.
#ifndef SORT_BIN_HEAP_H_
#define SORT_BIN_HEAP_H_

#include <cstdint>

// One node of a BinHeap. The user allocates entries and their data; an
// entry owns its subtrees (deleting it deletes its left, then its right
// subtree) but never its datum.
struct BinHeapEntry {
  int32_t left_size = 0;   // entries in the left subtree
  int32_t right_size = 0;  // entries in the right subtree
  BinHeapEntry* left = nullptr;
  BinHeapEntry* right = nullptr;
  BinHeapEntry* parent = nullptr;  // null at the root and when detached
  void* data = nullptr;            // never null inside a heap

  BinHeapEntry() = default;
  BinHeapEntry(const BinHeapEntry&) = delete;
  BinHeapEntry& operator=(const BinHeapEntry&) = delete;

  // Deletes both subtrees. An entry still carrying data prints
  // "warning: heap entry's data field not empty. possible memory leak. \n"
  // and is deleted all the same.
  ~BinHeapEntry();

  // Hangs `e` at the first free position of the complete tree below this
  // entry, counting it into the subtree sizes on the way; returns `e`.
  BinHeapEntry* place(BinHeapEntry* e);

  // Finds the entry at the last position of the complete tree below this
  // entry and takes it out of the subtree sizes on the way (the links are
  // left to the caller); returns it.
  BinHeapEntry* take_last();

  // Calls `destroy` on the data of this subtree, post-order, nulling each.
  // A null `destroy` is fatal.
  void recurseive_data_wipeout(void (*destroy)(void*));
};

// The tree stays complete (the last level fills from the left) and no
// datum compares greater than a child's datum. Data move between entries;
// entries move only at insertion and removal at the last position.
class BinHeap {
 public:
  BinHeapEntry* root = nullptr;
  // 1 when a is greater than b, -1 when smaller, 0 when equal. Set by the
  // user before the first insertion (or override compare).
  int32_t (*compare_fn)(const void* a, const void* b) = nullptr;
  // Release of one datum, for recurseive_data_wipeout; set by the user.
  void (*destroy_data)(void* datum) = nullptr;

  BinHeap() = default;
  BinHeap(const BinHeap&) = delete;
  BinHeap& operator=(const BinHeap&) = delete;

  // Deletes the entries still in the heap (not their data).
  virtual ~BinHeap();

  // compare_fn(a, b); fatal ("compare func not set yet.\n") without it.
  // Only the results 1 and -1 are acted on.
  virtual int32_t compare(const void* a, const void* b);

  // Adds `e` with its datum; resets its links and sizes (not its parent or
  // datum), so an entry returned by remove can go straight back in.
  // A null datum is fatal. The heap owns `e` until it is removed.
  void insert(BinHeapEntry* e);

  // Detaches and returns an entry holding the smallest datum (the caller
  // owns it again); null when the heap is empty.
  BinHeapEntry* remove();

  // Internal steps of insert and remove.
  void sift_up(BinHeapEntry* e);
  void sift_down();
  void swap(BinHeapEntry* a, BinHeapEntry* b);  // exchanges the two data
};

#endif  // SORT_BIN_HEAP_H_

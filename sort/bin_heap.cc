/*
 * Keeps a min-heap in a complete tree of linked nodes, finding the last position from subtree
 * sizes instead of array indexes. insert hangs an entry there with place and raises its datum with
 * sift_up. remove finds the last entry with take_last, swaps its datum with the root's, unlinks it
 * and calls sift_down. take_last lowers the sizes but leaves the link, so its caller must cut that
 * link to keep the two in step.
 */
#include "sort/bin_heap.h"

#include <cstdio>

#include "storage/fatal.h"
#include "storage/utils.h"

BinHeapEntry::~BinHeapEntry() {
  delete left;
  left = nullptr;
  delete right;
  right = nullptr;
  if (data != nullptr) {
    printf("warning: heap entry's data field not empty. possible memory leak. \n");
  }
}

// The subtree sizes decide the path: a left subtree that is not yet
// perfect, or no larger than the right one, takes the new entry.
BinHeapEntry* BinHeapEntry::place(BinHeapEntry* e) {
  BinHeapEntry* n = this;
  for (;;) {
    if (n->left_size == 0) {
      n->left = e;
      e->parent = n;
      n->left_size = 1;
      return e;
    }
    if (n->right_size == 0) {
      n->right = e;
      e->parent = n;
      n->right_size = 1;
      return e;
    }
    // Sizes 2 and 1 go left, since 3 is no power of two; 3 and 1 go right, the left being perfect;
    // 3 and 3 go left and start a new level.
    if (n->left_size == n->right_size || !is_power_of_two(n->left_size + 1)) {
      n->left_size += 1;
      n = n->left;
    } else {
      n->right_size += 1;
      n = n->right;
    }
  }
}

BinHeapEntry* BinHeapEntry::take_last() {
  BinHeapEntry* n = this;
  for (;;) {
    if (n->left_size == 0) return n;
    if (n->right_size == 0) {
      n->left_size -= 1;
      return n->left;
    }
    // The mirror of place: sizes 3 and 2 go right, where the last level ends; 3 and 1 go left,
    // since the right subtree has no entry on the last level.
    if (n->left_size == n->right_size || !is_power_of_two(n->right_size + 1)) {
      n->right_size -= 1;
      n = n->right;
    } else {
      n->left_size -= 1;
      n = n->left;
    }
  }
}

void BinHeapEntry::recurseive_data_wipeout(void (*destroy)(void*)) {
  if (destroy == nullptr)
    fatal("binheapentry::recurseive_data_wipeout - destroy_data is not given\n");
  if (left != nullptr) left->recurseive_data_wipeout(destroy);
  if (right != nullptr) right->recurseive_data_wipeout(destroy);
  destroy(data);
  // Nulling keeps the destructor from printing its warning and leaves no pointer to a released
  // datum.
  data = nullptr;
}

BinHeap::~BinHeap() {
  delete root;
  root = nullptr;
}

int32_t BinHeap::compare(const void* a, const void* b) {
  if (compare_fn == nullptr) fatal("compare func not set yet.\n");
  return compare_fn(a, b);
}

void BinHeap::insert(BinHeapEntry* e) {
  // place steers by these sizes, so stale values would send later insertions down a wrong path.
  e->left_size = 0;
  e->right_size = 0;
  e->left = nullptr;
  e->right = nullptr;
  if (e->data == nullptr)
    fatal("the data of the heap entry being inserted is null.\n");
  if (root == nullptr) {
    root = e;
  } else {
    sift_up(root->place(e));
  }
}

BinHeapEntry* BinHeap::remove() {
  if (root == nullptr) return nullptr;
  if (root->left == nullptr) {
    BinHeapEntry* only = root;
    root = nullptr;
    return only;
  }
  BinHeapEntry* last = root->take_last();
  // The smallest datum moves into the last entry, which can be unlinked without moving any other
  // node.
  swap(root, last);
  BinHeapEntry* p = last->parent;
  if (p->left == last) {
    p->left = nullptr;
  } else {
    p->right = nullptr;
  }
  last->parent = nullptr;
  sift_down();
  return last;
}

void BinHeap::sift_up(BinHeapEntry* e) {
  // Only a strictly greater parent is swapped, so a datum stops below an equal one.
  while (e->parent != nullptr && compare(e->parent->data, e->data) == 1) {
    swap(e->parent, e);
    e = e->parent;
  }
}

void BinHeap::sift_down() {
  BinHeapEntry* n = root;
  for (;;) {
    BinHeapEntry* l = n->left;
    BinHeapEntry* r = n->right;
    if (l == nullptr) return;
    // In a complete tree a lone left child is a leaf, so the next round ends the loop.
    if (r == nullptr) {
      if (compare(n->data, l->data) != 1) return;
      swap(n, l);
      n = l;
      continue;
    }
    if (compare(n->data, l->data) != 1 && compare(n->data, r->data) != 1) return;
    // Between equal children the right one is taken.
    BinHeapEntry* c = compare(l->data, r->data) == -1 ? l : r;
    swap(n, c);
    n = c;
  }
}

void BinHeap::swap(BinHeapEntry* a, BinHeapEntry* b) {
  void* t = a->data;
  a->data = b->data;
  b->data = t;
}

#include "sort/bin_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "storage/platform.h"

#include "tests/fatal.h"

namespace {

// Data are Items ordered by key alone; the tag tells equal keys apart.
struct Item {
  int key;
  int tag;
};

int32_t by_key(const void* a, const void* b) {
  int x = static_cast<const Item*>(a)->key;
  int y = static_cast<const Item*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Checks links, sizes and heap order below `n`; returns the entry count.
// Positions in level order must stay within `count` for the tree to be
// complete.
int check_subtree(BinHeap& h, BinHeapEntry* n, BinHeapEntry* parent,
                  int64_t pos, int count) {
  if (n == nullptr) return 0;
  EXPECT_EQ(n->parent, parent);
  EXPECT_NE(n->data, nullptr);
  EXPECT_LE(pos, count);
  if (parent != nullptr) {
    EXPECT_NE(h.compare(parent->data, n->data), 1);
  }
  int l = check_subtree(h, n->left, n, 2 * pos, count);
  int r = check_subtree(h, n->right, n, 2 * pos + 1, count);
  EXPECT_EQ(n->left_size, l);
  EXPECT_EQ(n->right_size, r);
  return l + r + 1;
}

void check_heap(BinHeap& h, int count) {
  EXPECT_EQ(check_subtree(h, h.root, nullptr, 1, count), count);
}

// Inserts one new entry per item; the heap owns the entries.
void insert_all(BinHeap& h, std::vector<Item>& items) {
  for (Item& it : items) {
    BinHeapEntry* e = new BinHeapEntry();
    e->data = &it;
    h.insert(e);
  }
}

// Deletes an entry taken out of the heap, its datum being borrowed.
void drop(BinHeapEntry* e) {
  e->data = nullptr;
  delete e;
}

Item* take(BinHeap& h, BinHeapEntry** entry) {
  *entry = h.remove();
  return *entry == nullptr ? nullptr : static_cast<Item*>((*entry)->data);
}

}  // namespace

TEST(BinHeapTest, SmallExamplesAndSizes) {
  BinHeap h;
  h.compare_fn = by_key;
  EXPECT_EQ(h.remove(), nullptr);

  std::vector<Item> items = {{5, 0}, {3, 0}, {8, 0}, {1, 0}, {9, 0}, {7, 0}};
  insert_all(h, items);
  check_heap(h, 6);
  EXPECT_EQ(h.root->left_size, 3);
  EXPECT_EQ(h.root->right_size, 2);

  std::vector<int> keys;
  BinHeapEntry* e;
  BinHeapEntry* last = nullptr;
  while (Item* it = take(h, &e)) {
    keys.push_back(it->key);
    EXPECT_EQ(e->parent, nullptr);
    EXPECT_EQ(e->left, nullptr);
    EXPECT_EQ(e->right, nullptr);
    if (keys.size() == 1) {
      EXPECT_EQ(h.root->left_size, 3);
      EXPECT_EQ(h.root->right_size, 1);
    }
    check_heap(h, 6 - static_cast<int>(keys.size()));
    if (last != nullptr) drop(last);
    last = e;
  }
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 7, 8, 9}));
  EXPECT_EQ(h.root, nullptr);

  // The last entry removed goes straight back in.
  h.insert(last);
  EXPECT_EQ(h.remove(), last);
  EXPECT_EQ(h.root, nullptr);
  drop(last);
}

TEST(BinHeapTest, EqualChildrenSendTheSiftToTheRight) {
  // Root 0 with children 2a (left) and 2b (right); the last entry 9 moves
  // to the root on removal and must swap with the right child.
  std::vector<Item> items = {{0, 0}, {2, 1}, {2, 2}, {9, 0}};
  BinHeap h;
  h.compare_fn = by_key;
  insert_all(h, items);
  BinHeapEntry* e;
  EXPECT_EQ(take(h, &e)->key, 0);
  drop(e);
  EXPECT_EQ(static_cast<Item*>(h.root->data)->tag, 2);
  EXPECT_EQ(static_cast<Item*>(h.root->left->data)->tag, 1);
  EXPECT_EQ(static_cast<Item*>(h.root->right->data)->key, 9);
  EXPECT_EQ(take(h, &e)->tag, 2);
  drop(e);
  EXPECT_EQ(take(h, &e)->tag, 1);
  drop(e);
  drop(h.remove());
}

TEST(BinHeapTest, RandomOperationsMatchPriorityQueue) {
  ms_srand(7);
  std::vector<Item> pool(600);
  std::vector<std::unique_ptr<BinHeapEntry>> spare;
  std::priority_queue<int, std::vector<int>, std::greater<int>> oracle;
  BinHeap h;
  h.compare_fn = by_key;
  size_t used = 0;
  for (int step = 0; step < 2000; step++) {
    bool insert = ms_rand() % 5 < 3 && used < pool.size();
    if (insert) {
      Item* it = &pool[used++];
      it->key = ms_rand() % 20;  // many equal keys
      if (spare.empty()) spare.push_back(std::make_unique<BinHeapEntry>());
      BinHeapEntry* e = spare.back().release();
      spare.pop_back();
      e->data = it;
      h.insert(e);
      oracle.push(it->key);
    } else {
      BinHeapEntry* e = h.remove();
      if (oracle.empty()) {
        ASSERT_EQ(e, nullptr);
        continue;
      }
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(static_cast<Item*>(e->data)->key, oracle.top());
      oracle.pop();
      e->data = nullptr;
      spare.emplace_back(e);
    }
    if (step % 50 == 0) check_heap(h, static_cast<int>(oracle.size()));
  }
  check_heap(h, static_cast<int>(oracle.size()));
  // What is left is released with the heap; clear the data first.
  while (BinHeapEntry* e = h.remove()) {
    e->data = nullptr;
    delete e;
  }
}

namespace {
std::vector<int> g_destroyed;
void record_destroy(void* d) { g_destroyed.push_back(static_cast<Item*>(d)->key); }
}  // namespace

TEST(BinHeapTest, WipeoutIsPostOrderAndDeleteWarnsAboutData) {
  std::vector<Item> items = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  {
    BinHeap h;
    h.compare_fn = by_key;
    insert_all(h, items);
    g_destroyed.clear();
    h.root->recurseive_data_wipeout(record_destroy);
    // Tree: 1 (2 (4), 3).
    EXPECT_EQ(g_destroyed, (std::vector<int>{4, 2, 3, 1}));
  }
  testing::internal::CaptureStdout();
  {
    BinHeap h;
    h.compare_fn = by_key;
    insert_all(h, items);
  }
  std::string warning =
      "warning: heap entry's data field not empty. possible memory leak. \n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            warning + warning + warning + warning);
}

TEST(BinHeapDeathTest, FatalPaths) {
  Item it{1, 0};
  EXPECT_FATAL(
      {
        BinHeap h;
        BinHeapEntry a;
        BinHeapEntry b;
        a.data = &it;
        b.data = &it;
        h.insert(&a);
        h.insert(&b);
      },
      "compare func not set yet\\.\n");
  EXPECT_FATAL(
      {
        BinHeap h;
        BinHeapEntry a;
        h.insert(&a);
      },
      "the data of the heap entry being inserted is null\\.\n");
  EXPECT_FATAL(
      {
        BinHeapEntry a;
        a.data = &it;
        a.recurseive_data_wipeout(nullptr);
      },
      "binheapentry::recurseive_data_wipeout - destroy_data is not given\n");
}

/*
 * Exercises Heap as a min-heap on key, through small fixed examples and a random run compared with
 * std::priority_queue. Entries are copied in from the caller's objects and copied out into an out
 * parameter, and init must make room before the first insert. The heap reports its peak size on
 * stdout, so the tests run inside printed(), which collects that text. The lower-level insert_at,
 * which keeps no key order, and the calls that end the program are tested apart.
 */
#include "sort/heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "storage/platform.h"

#include "tests/fatal.h"

namespace {

HeapEntry entry(double key, int32_t payload1 = 0, int32_t payload2 = 0) {
  HeapEntry e;
  e.key = key;
  e.payload1 = payload1;
  e.payload2 = payload2;
  return e;
}

// Runs `body` and returns what it printed.
template <typename F>
std::string printed(F body) {
  // gtest allows one stdout capture at a time, so calls must not nest. A heap local to `body` is
  // destroyed before the capture ends.
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// An entry with a field of its own, which copy must carry.
class TaggedEntry : public HeapEntry {
 public:
  std::string tag;
  // The cast is unchecked: `other` must really be a TaggedEntry, which is why TaggedHeap overrides
  // new_entry.
  void copy(const HeapEntry* other) override {
    HeapEntry::copy(other);
    tag = static_cast<const TaggedEntry*>(other)->tag;
  }
};

class TaggedHeap : public Heap {
 public:
  int made = 0;
  HeapEntry* new_entry() override {
    made++;
    return new TaggedEntry();
  }
};

// Calls insert_at with each index in turn on a heap of `capacity`
// (never initialised when it is negative).
void insert_at_each(int32_t capacity, const std::vector<int32_t>& indexes) {
  Heap h;
  if (capacity >= 0) h.init(0, capacity);
  HeapEntry e = entry(1);
  for (int32_t i : indexes) h.insert_at(&e, i);
}

}  // namespace

TEST(HeapTest, SmallExamplesTiesAndMaximum) {
  std::string out = printed([] {
    Heap h;
    h.init(7, 5);
    EXPECT_EQ(h.capacity, 5);
    for (double k : {5.0, 3.0, 8.0, 1.0, 6.0}) {
      HeapEntry e = entry(k);
      h.insert(&e);
    }
    EXPECT_EQ(h.count, 5);
    HeapEntry out;
    std::vector<double> keys;
    while (h.remove(&out)) keys.push_back(out.key);
    EXPECT_EQ(keys, (std::vector<double>{1, 3, 5, 6, 8}));
    EXPECT_FALSE(h.remove(&out));
    EXPECT_EQ(out.init_value, 0);  // init_value is not copied
    EXPECT_EQ(h.entries[0]->init_value, 7);
  });
  EXPECT_EQ(out, "maximum heap size in execution = 5\n");

  // Removal with equal children continues into the right child.
  printed([] {
    Heap h;
    h.init(0, 4);
    // Key 9 replaces the removed root and sinks. Its children tie at 2, and the right one
    // (payload1 2) moves up, leaving 9 in entries[2].
    HeapEntry in[] = {entry(0), entry(2, 1), entry(2, 2), entry(9)};
    for (HeapEntry& e : in) h.insert(&e);
    HeapEntry out;
    h.remove(&out);
    EXPECT_EQ(h.entries[0]->payload1, 2);
    EXPECT_EQ(h.entries[1]->payload1, 1);
    EXPECT_EQ(h.entries[2]->key, 9);
  });

  // Five inserts and two removals leave 3, yet 5 is printed: the peak, neither the final count nor
  // the capacity of 8.
  EXPECT_EQ(printed([] {
              Heap h;
              h.init(0, 8);
              HeapEntry e = entry(1), out;
              for (int i = 0; i < 5; i++) h.insert(&e);
              h.remove(&out);
              h.remove(&out);
              EXPECT_EQ(h.count, 3);
            }),
            "maximum heap size in execution = 5\n");
}

TEST(HeapTest, CheckLooksAtHeldEntriesOnly) {
  printed([] {
    Heap h;
    h.init(0, 4);
    // Keys 1 and 2 are in valid order, so it is the payload2 of -1 that makes check fail.
    HeapEntry good = entry(1, 0, 0), bad = entry(2, 0, -1), out;
    h.insert(&good);
    EXPECT_TRUE(h.check());
    h.insert(&bad);
    EXPECT_FALSE(h.check());
    h.remove(&out);
    h.remove(&out);  // the bad entry now lies beyond count
    EXPECT_TRUE(h.check());
  });
}

TEST(HeapTest, UninitialisedHeapIsEmpty) {
  EXPECT_EQ(printed([] {
              Heap h;
              HeapEntry out;
              EXPECT_EQ(h.count, 0);
              EXPECT_EQ(h.capacity, 0);
              EXPECT_FALSE(h.remove(&out));
              EXPECT_TRUE(h.check());
            }),
            "maximum heap size in execution = 0\n");
}

TEST(HeapTest, RandomOperationsMatchPriorityQueue) {
  printed([] {
    ms_srand(11);
    TaggedHeap h;
    h.init(3, 40);
    h.init(4, 64);  // a second init replaces the first entries
    // Each init makes one entry more than the capacity, the spare: 40 + 1, then 64 + 1.
    EXPECT_EQ(h.made, 41 + 65);
    std::priority_queue<double, std::vector<double>, std::greater<double>> oracle;
    size_t max_size = 0;
    for (int step = 0; step < 3000; step++) {
      bool insert = ms_rand() % 2 == 0 && oracle.size() < 64;
      if (insert) {
        TaggedEntry e;
        e.key = ms_rand() % 16;  // many equal keys
        // The tag follows from the key, so entries with equal keys are interchangeable and the
        // order among ties cannot upset the comparison.
        e.tag = std::to_string(static_cast<int>(e.key));
        h.insert(&e);
        oracle.push(e.key);
        max_size = std::max(max_size, oracle.size());
      } else {
        TaggedEntry out;
        bool got = h.remove(&out);
        ASSERT_EQ(got, !oracle.empty());
        if (!got) continue;
        EXPECT_EQ(out.key, oracle.top());
        EXPECT_EQ(out.tag, std::to_string(static_cast<int>(out.key)));
        oracle.pop();
      }
      ASSERT_EQ(h.count, static_cast<int32_t>(oracle.size()));
      ASSERT_EQ(h.max_count, static_cast<int32_t>(max_size));
      // Positions count from 1, with the parent of p at p / 2: for p = 5, entries[1] must not
      // exceed entries[4].
      for (int32_t p = 2; p <= h.count; p++) {
        ASSERT_LE(h.entries[p / 2 - 1]->key, h.entries[p - 1]->key);
      }
    }
    for (int32_t i = 0; i <= h.capacity; i++) EXPECT_EQ(h.entries[i]->init_value, 4);
  });
}

TEST(HeapTest, InsertAtShiftsWithoutOrdering) {
  printed([] {
    Heap h;
    h.init(0, 3);
    // The keys go from 1 to 2 1 to 2 3 1, where the last child is smaller than its parent:
    // insert_at only shifts.
    HeapEntry a = entry(1), b = entry(2), c = entry(3);
    h.insert_at(&a, 0);
    h.insert_at(&b, 0);
    h.insert_at(&c, 1);
    EXPECT_EQ(h.entries[0]->key, 2);
    EXPECT_EQ(h.entries[1]->key, 3);
    EXPECT_EQ(h.entries[2]->key, 1);
    h.insert_at(&a, 3);  // the spare entry
    EXPECT_EQ(h.count, 4);
    EXPECT_EQ(h.max_count, 4);
  });
}

TEST(HeapDeathTest, FatalPaths) {
  EXPECT_FATAL(
      {
        Heap h;
        h.init(0, 3);
        HeapEntry e = entry(1);
        for (int i = 0; i < 3; i++) h.insert(&e);
        printf("three fit\n");
        h.insert(&e);
      },
      "three fit\nheap exceeded\\.\\.\\.\n");
  struct Case {
    int32_t capacity;  // -1: init is never called
    // Every index but the last must be accepted; the last one ends the program.
    std::vector<int32_t> indexes;
    const char* message;
  };
  // The upper bound is the current count: after indexes 0 and 1 it is 2, so 3 is refused. Capacity
  // 1 plus the spare holds two entries, so the third insert finds none free.
  const Case cases[] = {
      {3, {1}, "Heap::insert_at - index 1 outside 0\\.\\.0\n"},
      {3, {-1}, "Heap::insert_at - index -1 outside 0\\.\\.0\n"},
      {3, {0, 1, 3}, "Heap::insert_at - index 3 outside 0\\.\\.2\n"},
      {1, {0, 0, 0}, "Heap::insert_at - no free entry \\(count 2, capacity 1\\)\n"},
      {-1, {0}, "Heap::insert_at - heap not initialised\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FATAL(insert_at_each(c.capacity, c.indexes), c.message);
  }
}

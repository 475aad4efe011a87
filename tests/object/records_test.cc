#include "object/records.h"

#include <algorithm>
#include <queue>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RecordsTest, HEntryOrdersByUnsignedWordsThenId) {
  uint32_t k05[] = {0, 5}, k10[] = {1, 0}, kbig[] = {0x80000000u, 0},
           kless[] = {0x7FFFFFFFu, 9};
  EXPECT_TRUE(HEntry(k05, 2, 9) < HEntry(k10, 2, 1));  // word 0 decides
  EXPECT_FALSE(HEntry(k10, 2, 1) < HEntry(k05, 2, 9));
  EXPECT_TRUE(HEntry(kless, 2, 0) < HEntry(kbig, 2, 0));  // unsigned
  EXPECT_FALSE(HEntry(kbig, 2, 0) < HEntry(kless, 2, 0));
  EXPECT_TRUE(HEntry(k05, 2, 3) < HEntry(k05, 2, 7));  // equal keys: by id
  EXPECT_FALSE(HEntry(k05, 2, 7) < HEntry(k05, 2, 3));
  EXPECT_FALSE(HEntry(k05, 2, 3) < HEntry(k05, 2, 3));
  EXPECT_TRUE(HEntry(k05, 2, -1) < HEntry(k05, 2, 0));  // signed id
}

// Sorting random entries must give key order (word 0 first) then id order,
// and copies must keep pointing at the objects' key arrays.
TEST(RecordsTest, HEntrySortMatchesTupleOrder) {
  std::mt19937 rng(3);
  const int n = 300, len = 2;
  std::vector<uint32_t> keys(n * len);
  for (auto& w : keys) w = rng() % 4 == 0 ? 0xFFFFFFFFu : rng() % 3;
  std::vector<HEntry> h;
  for (int i = 0; i < n; i++) h.emplace_back(&keys[i * len], len, n - i);
  std::sort(h.begin(), h.end());
  for (int i = 1; i < n; i++) {
    auto t = [&](const HEntry& e) { return std::make_tuple(e.key[0], e.key[1], e.id); };
    EXPECT_LT(t(h[i - 1]), t(h[i]));
  }
  for (const HEntry& e : h) EXPECT_EQ(e.key, &keys[(n - e.id) * len]);
}

TEST(RecordsTest, IntArrayIsStrictBothWays) {
  uint32_t a[] = {3, 0x80000000u}, b[] = {3, 0x7FFFFFFFu}, c[] = {3, 0x80000000u};
  IntArray x{a, 2, 0}, y{b, 2, 0}, z{c, 2, 5};
  EXPECT_TRUE(y < x);
  EXPECT_TRUE(x > y);
  EXPECT_FALSE(x < y);
  EXPECT_FALSE(y > x);
  EXPECT_FALSE(x < z);  // equal words: neither way, value ignored
  EXPECT_FALSE(z < x);
  EXPECT_FALSE(x > z);
  EXPECT_FALSE(z > x);
  IntArray first{a, 1, 0}, other{b, 1, 0};  // only `len` words count
  EXPECT_FALSE(first < other);
  EXPECT_FALSE(first > other);
  IntArray d;
  EXPECT_EQ(d.words, nullptr);
}

TEST(RecordsTest, SortEntryDefaultsAndOrder) {
  SortEntry e;
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.dist, -1.0);
  SortEntry a{1, 2.5}, b{2, 2.5}, c{3, 2.4999};
  EXPECT_FALSE(a < b);  // equal distances are equivalent
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(c < a);
}

TEST(RecordsTest, TEntryOrdersByUnsignedTextThenId) {
  TEntry e;
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.key_text, "");
  struct Case {
    const char* a;
    int32_t ida;
    const char* b;
    int32_t idb;
    bool less;
  } cases[] = {
      {"01", 9, "011", 0, true},     // a proper prefix is smaller
      {"011", 0, "01", 9, false},
      {"10", 0, "01", 9, false},
      {"01", 3, "01", 4, true},      // equal texts: by id
      {"01", 4, "01", 3, false},
      {"01", 4, "01", 4, false},
      {"a", 0, "\xC3", 0, true},     // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    TEntry a{c.ida, c.a}, b{c.idb, c.b};
    EXPECT_EQ(a < b, c.less);
  }
}

TEST(RecordsTest, KnnQueuePopsSmallestBoundThenLowestLevel) {
  std::priority_queue<kNNEntry> q;
  q.push({100, 3, 2});
  q.push({200, 3, 0});
  q.push({300, 5, 0});
  std::vector<std::pair<int32_t, int32_t>> popped;
  while (!q.empty()) {
    popped.emplace_back(q.top().bound, q.top().level);
    q.pop();
  }
  EXPECT_EQ(popped, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {3, 2}, {5, 0}}));

  // A larger queue against the same rule applied by sorting.
  std::mt19937 rng(11);
  std::vector<kNNEntry> all;
  for (int i = 0; i < 500; i++) {
    int32_t bound = static_cast<int32_t>(rng() % 20) - 3;  // negatives too
    all.push_back({i, bound, static_cast<int32_t>(rng() % 4)});
    q.push(all.back());
  }
  std::stable_sort(all.begin(), all.end(), [](const kNNEntry& a, const kNNEntry& b) {
    return std::tie(a.bound, a.level) < std::tie(b.bound, b.level);
  });
  for (const kNNEntry& want : all) {
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.top().bound, want.bound);
    EXPECT_EQ(q.top().level, want.level);
    q.pop();
  }
  EXPECT_TRUE(q.empty());
}

TEST(RecordsTest, KnnEntryOrderingIsStrict) {
  kNNEntry a{0, 4, 1}, b{0, 4, 1}, c{0, 4, 2}, d{0, 7, 0};
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(c < a);   // same bound, higher level is worse
  EXPECT_TRUE(d < a);   // larger bound is worse
  EXPECT_FALSE(a < d);
  kNNEntry big{0, INT32_MAX, 0}, small{0, INT32_MIN, 0};
  EXPECT_TRUE(big < small);  // the difference is taken in double
  EXPECT_FALSE(small < big);
}

}  // namespace

// The searches' queue and result list against the standard containers
// they stand for: the same pops and the same lists, in the same order,
// equal records included.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "index/knn_common.h"
#include "object/records.h"

namespace {

TEST(KnnQueueTest, PopsWhatAStandardPriorityQueuePops) {
  // Few distinct bounds and levels, so that most records tie; every ref is
  // new, so a tie popped in another order shows.
  const std::vector<int32_t> extremes = {INT_MIN, -1, INT_MAX - 1, INT_MAX};
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::priority_queue<kNNEntry> want;
    KnnQueue got;
    int32_t ref = 0;
    const int ops = 20 + round * 40;
    for (int op = 0; op < ops; ++op) {
      if (!want.empty() && rng() % 3 == 0) {
        const kNNEntry w = want.top();
        const kNNEntry g = got.top();
        ASSERT_EQ(g.ref, w.ref) << "round " << round << " op " << op;
        ASSERT_EQ(g.bound, w.bound);
        ASSERT_EQ(g.level, w.level);
        ASSERT_EQ(g.id, w.id);
        want.pop();
        got.pop();
        continue;
      }
      kNNEntry e;
      e.ref = ref++;
      e.bound = rng() % 16 == 0 ? extremes[rng() % extremes.size()]
                                : static_cast<int32_t>(rng() % 6);
      e.level = static_cast<int32_t>(rng() % 4);
      e.id = -e.ref;
      want.push(e);
      push_entry(got, e.ref, e.bound, e.level, e.id);
    }
    for (; !want.empty(); want.pop(), got.pop()) {
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got.top().ref, want.top().ref) << "round " << round;
    }
    EXPECT_TRUE(got.empty());
  }
}

// NearestList against the list it must equal: sorted with std::sort after
// every acceptance once k are held.
TEST(NearestListTest, ListsWhatSortingAfterEveryAcceptanceLists) {
  std::mt19937 rng(11);
  for (uint32_t k : {1u, 2u, 5u, 10u, 15u, 16u, 17u, 30u}) {
    NearestList got(k);
    std::vector<SortEntry> want;
    double radius = kNoResultRadius;
    for (int32_t id = 0; id < 400; ++id) {
      // Few distinct distances, so that most offers tie.
      const double d = static_cast<double>(rng() % 12) + (id < 8 ? 20 : 0);
      got.offer(id, d);
      if (d <= radius) {
        SortEntry se;
        se.id = id;
        se.dist = d;
        want.push_back(se);
        if (want.size() >= k) {
          std::sort(want.begin(), want.end());
          if (want.size() > k) want.pop_back();
          radius = want.back().dist;
        }
      }
      ASSERT_EQ(got.radius(), radius) << "k " << k << " offer " << id;
      ASSERT_EQ(got.list().size(), want.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got.list()[i].id, want[i].id) << "k " << k << " offer " << id;
    }
  }
}

}  // namespace

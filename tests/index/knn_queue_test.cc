// The searches' queue against std::priority_queue<kNNEntry>: the same pops,
// in the same order, equal records included.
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
        want.pop();
        got.pop();
        continue;
      }
      kNNEntry e;
      e.ref = ref++;
      e.bound = rng() % 16 == 0 ? extremes[rng() % extremes.size()]
                                : static_cast<int32_t>(rng() % 6);
      e.level = static_cast<int32_t>(rng() % 4);
      want.push(e);
      push_entry(got, e.ref, e.bound, e.level);
    }
    for (; !want.empty(); want.pop(), got.pop()) {
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got.top().ref, want.top().ref) << "round " << round;
    }
    EXPECT_TRUE(got.empty());
  }
}

}  // namespace

// The searches' queue and result list against the standard containers
// they stand for (the same pops and the same lists, in the same order,
// equal records included), and the result block against the streams.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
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
      got.push(e.ref, e.bound, e.level, e.id);
    }
    for (; !want.empty(); want.pop(), got.pop()) {
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got.top().ref, want.top().ref) << "round " << round;
    }
    EXPECT_TRUE(got.empty());
  }
}

// What NearestList must hold, from the standard containers: the accepted
// objects (d <= radius when offered) sorted by distance with a stable sort,
// the first k of them; in acceptance order while fewer than k. The radius
// is the k-th smallest accepted distance.
class NearestOracle {
 public:
  explicit NearestOracle(uint32_t k) : k_(k) {}
  double radius() const {
    return nearest_.size() < k_ ? kNoResultRadius : *nearest_.rbegin();
  }
  void offer(int32_t id, double d) {
    if (d > radius()) return;
    SortEntry se;
    se.id = id;
    se.dist = d;
    accepted_.push_back(se);
    nearest_.insert(d);
    if (nearest_.size() > k_) nearest_.erase(std::prev(nearest_.end()));
  }
  std::vector<SortEntry> list() const {
    std::vector<SortEntry> l = accepted_;
    if (l.size() < k_) return l;
    std::stable_sort(l.begin(), l.end());
    l.resize(k_);
    return l;
  }

 private:
  const size_t k_;
  std::vector<SortEntry> accepted_;
  std::multiset<double> nearest_;
};

// A stream of `count` distances, nearer on the whole as it goes on (as a
// search's are), from few distinct values, so that most acceptances tie.
std::vector<double> tied_stream(std::mt19937& rng, int32_t count) {
  std::vector<double> d(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    d[static_cast<size_t>(i)] =
        static_cast<double>((count - i) * 8 / count + rng() % 5) +
        (i % 97 == 0 ? 20000 : 0);  // now and then one beyond the radius
  return d;
}

void expect_lists(const std::vector<SortEntry>& got,
                  const std::vector<SortEntry>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].id, want[i].id) << where << " position " << i;
    ASSERT_EQ(got[i].dist, want[i].dist) << where << " position " << i;
  }
}

// Offers a tied stream of `count` to NearestList and the oracle: the
// radius must agree after every offer, the list after every `list_every`-th
// and the last.
void follow_stream(uint32_t k, int32_t count, int32_t list_every,
                   std::mt19937& rng) {
  const std::vector<double> d = tied_stream(rng, count);
  NearestList got(k);
  NearestOracle want(k);
  for (int32_t id = 0; id < count; ++id) {
    got.offer(id, d[static_cast<size_t>(id)]);
    want.offer(id, d[static_cast<size_t>(id)]);
    const std::string where = "k " + std::to_string(k) + " of " +
                              std::to_string(count) + ", offer " +
                              std::to_string(id);
    ASSERT_EQ(got.radius(), want.radius()) << where;
    if (id % list_every == 0 || id + 1 == count) {
      expect_lists(got.list(), want.list(), where);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(NearestListTest, KeepsEqualDistancesInAcceptanceOrder) {
  std::mt19937 rng(11);
  for (uint32_t k = 1; k <= 40; ++k)
    for (uint32_t n : {k / 2 + 1, 3 * k, 400u})
      ASSERT_NO_FATAL_FAILURE(follow_stream(k, static_cast<int32_t>(n), 1, rng));
}

TEST(NearestListTest, LargeKAsTheStableOrder) {
  std::mt19937 rng(5);
  for (uint32_t k : {1000u, 4096u, 20000u})
    ASSERT_NO_FATAL_FAILURE(
        follow_stream(k, 5 * static_cast<int32_t>(k), 1999, rng));
}

// Every offer accepted and nearer than the last: each one enters the full
// list. Sorting the list on every acceptance took minutes here; one
// insertion into a heap of k takes milliseconds.
TEST(NearestListTest, AnAcceptanceCostsLogK) {
  const uint32_t k = 20000;
  const int32_t count = 60000;
  NearestList nn(k);
  const std::clock_t start = std::clock();
  // Distances 0.1 to 6000, within kNoResultRadius.
  for (int32_t id = 0; id < count; ++id) nn.offer(id, (count - id) * 0.1);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(nn.radius(), k * 0.1);
  const std::vector<SortEntry> l = nn.list();
  ASSERT_EQ(l.size(), k);
  EXPECT_EQ(l.front().id, count - 1);
  EXPECT_EQ(l.back().id, count - static_cast<int32_t>(k));
}

// The result block against the streams' own formatting, which it stands
// for: ids and distances of every magnitude, rounding cases, signed zero,
// subnormal, infinite.
TEST(PrintResultBlockTest, PrintsAsTheStreamsDefaultFormat) {
  std::vector<SortEntry> list;
  const std::vector<double> edges = {
      0.0, -0.0, 1e-5, 0.0001, 0.1 + 0.2, 2.5, 0.000123456789, 123456,
      1234567, 999999.5, 9999995, 10000, 1e300, 4.9e-324,
      std::numeric_limits<double>::infinity(), 22.84241234, 1.0 / 3};
  const std::vector<int32_t> ids = {0, -1, 7, INT_MIN, INT_MAX};
  for (size_t i = 0; i < edges.size(); ++i) {
    SortEntry se;
    se.id = ids[i % ids.size()];
    se.dist = edges[i];
    list.push_back(se);
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    SortEntry se;
    se.id = static_cast<int32_t>(rng());
    se.dist = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng),
                         static_cast<int>(rng() % 80) - 40);
    list.push_back(se);
  }
  std::ostringstream want;
  want << "***********************result*********************\n";
  for (const SortEntry& se : list) want << se.id << " " << se.dist << "\n";
  want << "**************************************************\n";
  testing::internal::CaptureStdout();
  print_result_block(list);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want.str());
}

}  // namespace

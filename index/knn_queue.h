// The priority queue of the best-first searches.
#ifndef INDEX_KNN_QUEUE_H_
#define INDEX_KNN_QUEUE_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "object/records.h"

// The queue of the searches: the smallest bound first and, between equal
// bounds, the lowest level first. It runs the standard library's heap
// algorithm, as std::priority_queue<kNNEntry> does, with a comparison that
// gives the same answer as kNNEntry's for every pair (int32 bounds closer
// than 1e-4 are equal) on records ordered by one integer: so it pops the
// very same sequence, equal records included.
class KnnQueue {
 public:
  bool empty() const { return heap_.empty(); }
  // Empties the queue; its storage stays for the next search.
  void clear() { heap_.clear(); }
  kNNEntry top() const {
    const Item& t = heap_.front();
    kNNEntry e;
    e.ref = t.ref;
    e.id = t.id;
    e.bound = static_cast<int32_t>(static_cast<uint32_t>(t.rank >> 32) ^ kBias);
    e.level = static_cast<int32_t>(static_cast<uint32_t>(t.rank) ^ kBias);
    return e;
  }
  void pop() {
    std::pop_heap(heap_.begin(), heap_.end(), Worse());
    heap_.pop_back();
  }
  // `id`: the object id for an object (level 0), unused for a node.
  void push(int32_t ref, int32_t bound, int32_t level, int32_t id) {
    const uint64_t rank =
        static_cast<uint64_t>(static_cast<uint32_t>(bound) ^ kBias) << 32 |
        (static_cast<uint32_t>(level) ^ kBias);
    heap_.push_back(Item{rank, ref, id});
    std::push_heap(heap_.begin(), heap_.end(), Worse());
  }

 private:
  // Signed order as unsigned: flip the sign bit.
  static constexpr uint32_t kBias = 0x80000000u;
  // rank: bound above level, each biased; the greater rank is the worse.
  struct Item {
    uint64_t rank;
    int32_t ref;
    int32_t id;
  };
  struct Worse {
    bool operator()(const Item& a, const Item& b) const {
      return a.rank > b.rank;
    }
  };
  std::vector<Item> heap_;
};

#endif  // INDEX_KNN_QUEUE_H_

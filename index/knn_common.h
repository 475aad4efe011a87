// Pieces shared by the best-first nearest-neighbour searches.
//
// Bounds are in cells. A bound b stands for the distance b * s, where s is
// the cell width truncated to an integer (1 without a grid); a cell b away
// can still hold an object within radius r while b * s < slack + r, slack
// being s with a grid and 0 without.
#ifndef INDEX_KNN_COMMON_H_
#define INDEX_KNN_COMMON_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/knn_queue.h"
#include "index/metric_index.h"
#include "object/records.h"


class GridStep {
 public:
  explicit GridStep(double cell_width) {
    if (cell_width > 0) s_ = slack_ = static_cast<int32_t>(cell_width);
  }
  // True while a bound of `bound` cells can still beat `radius` (compared
  // in double on the product, which is exact in double and so never wraps).
  bool passes(int32_t bound, double radius) const {
    return slack_ + radius > static_cast<double>(bound) * s_;
  }
  int32_t s() const { return s_; }

 private:
  int32_t s_ = 1;
  int32_t slack_ = 0;
};

// The objects accepted so far: in acceptance order until k are held, from
// then on the k nearest in ascending distance, equal distances in the order
// they were accepted. The radius is kNoResultRadius until k are held, then
// the k-th distance. An object accepted at the k-th distance is the newest
// of its equals and so is the one that drops out.
//
// Once k are held they stay in a max-heap on (distance, acceptance number),
// so an acceptance costs O(log k); list() sorts them when it is asked.
class NearestList {
 public:
  // REQUIRES: k >= 1.
  explicit NearestList(uint32_t k) : k_(k) {}

  double radius() const { return radius_; }
  // The list as described above, built anew by each call (a sort of the k
  // held once k are held).
  std::vector<SortEntry> list() const;

  // Accepts the object when d <= radius.
  void offer(int32_t id, double d) {
    if (d > radius_) return;
    const Held h{d, accepted_++, id};
    if (held_.size() < k_) {
      held_.push_back(h);
      if (held_.size() < k_) return;
      std::make_heap(held_.begin(), held_.end(), Before());
    } else {
      // At the k-th distance the newcomer is itself the one that drops out.
      if (!(d < held_.front().dist)) return;
      std::pop_heap(held_.begin(), held_.end(), Before());
      held_.back() = h;
      std::push_heap(held_.begin(), held_.end(), Before());
    }
    radius_ = held_.front().dist;
  }

 private:
  struct Held {
    double dist;
    uint64_t order;  // acceptance number
    int32_t id;
  };
  // The list order: ascending distance, then acceptance.
  struct Before {
    bool operator()(const Held& a, const Held& b) const {
      return a.dist < b.dist || (a.dist == b.dist && a.order < b.order);
    }
  };
  const size_t k_;
  double radius_ = kNoResultRadius;
  uint64_t accepted_ = 0;
  // In acceptance order while fewer than k, a heap under Before once k.
  std::vector<Held> held_;
};

// Queues the entries of the non-leaf `node`, whose boxes are `boxes` (see
// SearchState::cells), that can still beat `radius`: child block,
// box bound, the node's level.
inline void queue_children(const MetricIndex& index, const int32_t* qcell,
                           const GridStep& step, double radius,
                           const NodeImages::Node& node, const int32_t* boxes,
                           KnnQueue& queue) {
  const int32_t n = index.num_piv;
  for (int32_t i = 0; i < node.count; ++i) {
    const int32_t* box = boxes + 2 * i * n;
    const int32_t b = index.linf_mindist(qcell, box, box + n);
    if (step.passes(b, radius))
      queue.push(node.son[i], b, node.level, node.leafson[i]);
  }
}

// Prints the result block of a search to standard output: a title line,
// "id distance" per element in list order, a closing line of asterisks.
void print_result_block(const std::vector<SortEntry>& kNN);

// Fetches candidates by object address into one scratch object (the same
// block reads and distances as fetching a new one each time, without
// allocating) and gives their distance to q.
class Fetcher {
 public:
  Fetcher(const MetricIndex& index, const Object& q) : index_(index), q_(q) {
    scratch_.dim = index.dim;
    scratch_.data.reset(new float[index.dim]);
  }
  // The distance from q to the object at `address` (counted); its id into
  // `id`. A distance that is not a number is fatal.
  double operator()(int32_t address, int32_t& id) {
    return index_.fetched_distance(q_, address, scratch_, id);
  }
  // The same for a candidate whose leaf entry names object `id`, in a
  // search that began with MetricIndex::begin_search: a record of another
  // id, or an object verified twice in the search, is fatal.
  double checked(int32_t address, int32_t id) {
    int32_t stored = 0;
    const double d = index_.fetched_distance(q_, address, scratch_, stored);
    if (stored != id) index_.fetch_failed(address, stored, id, d);
    index_.search_.note_verified(id, address);
    return d;
  }

 private:
  const MetricIndex& index_;
  const Object& q_;
  Object scratch_;
};

// Verifies candidates by object address: fetches each and offers its
// distance to `nn`.
class Verifier {
 public:
  Verifier(const MetricIndex& index, const Object& q, NearestList& nn)
      : fetch_(index, q), nn_(nn) {}
  // `id`: the object id that the candidate's leaf entry names.
  void operator()(int32_t address, int32_t id) {
    nn_.offer(id, fetch_.checked(address, id));
  }
  // For searches that find their candidates by address alone (the cell
  // probes): the record's own id.
  void operator()(int32_t address) {
    int32_t id = 0;
    const double d = fetch_(address, id);
    nn_.offer(id, d);
  }

 private:
  Fetcher fetch_;
  NearestList& nn_;
};

// Takes the root's image for the search that `state` runs
// (SearchState::load_root, noted) and queues every root entry without
// pruning: a non-leaf root's entries as nodes (bound to their box, level of
// the root), a leaf root's entries as objects (bound to their cell, level
// 0), each cell checked as SearchState::cells says. The tree's loaded root
// is released, so that the next search reads it again.
void queue_root(const MetricIndex& index, SearchState& state,
                const int32_t* qcell, KnnQueue& queue);

#endif  // INDEX_KNN_COMMON_H_

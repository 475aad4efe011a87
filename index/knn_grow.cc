// Box-growing k-nearest-neighbour search: the objects of a box of cells
// around the query's cell are verified in the order of their cell bounds;
// then, while the k-th distance is not yet covered by the box's half-width,
// the box grows by one cell on every side and the objects of the new ring
// are verified. What the box does not reach yet waits, already read, in the
// deferred lists, so no node is read twice.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "btree/b_tree.h"
#include "index/grow_walks.h"
#include "index/knn_common.h"
#include "index/metric_index.h"
#include "index/range_bounds.h"
#include "index/search_state.h"
#include "object/records.h"
#include "storage/fatal.h"

namespace {

// Sorts the first pass's candidates by bound, equal bounds in walk order.
// Their bounds are cell distances within the box, so they are counted
// into place when that is cheaper than sorting.
void sort_by_bound(std::vector<kNNEntry>& C, std::vector<kNNEntry>& out,
                   std::vector<uint32_t>& at) {
  int32_t most = 0, least = 0;
  for (const kNNEntry& c : C) {
    most = std::max(most, c.bound);
    least = std::min(least, c.bound);
  }
  if (least < 0 || static_cast<size_t>(most) > 4 * C.size() + 64) {
    std::stable_sort(C.begin(), C.end(),
                     [](const kNNEntry& a, const kNNEntry& b) {
                       return a.bound < b.bound;
                     });
    return;
  }
  at.assign(static_cast<size_t>(most) + 2, 0);
  for (const kNNEntry& c : C) ++at[static_cast<size_t>(c.bound) + 1];
  for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
  out.resize(C.size());
  for (const kNNEntry& c : C) out[at[static_cast<size_t>(c.bound)]++] = c;
  C.swap(out);
}

// One box-growing search of the k nearest neighbours of q: the query box
// [lo, hi] of half-width r around q's cell, the objects verified so far, and
// the walks that fill the lists of what the box does not reach yet (the
// search state's GrowViews). A deferred entry or leaf is walked only from
// the step whose box can reach it (its wake); before that a walk would
// leave it as it is. An entry is walked at its wake exactly: the box
// reaches it from there on, and a walk defers only entries the box does
// not reach yet.
class GrowingSearch {
 public:
  GrowingSearch(const MetricIndex& index, SearchState& state,
                const WalkKeys& keys, const Object& q, uint32_t k)
      : index_(index),
        state_(state),
        keys_(checked(keys)),
        g_(state.grow_views()),
        n_(index.num_piv),
        step_(index.cell_width),
        nn_(k),
        verify_(index, q, nn_),
        q_(q),
        k_(k) {}

  // Checks the arguments, sets the box of half-width r0 around q's cell and
  // empties the lists.
  // REQUIRES: `state` began the search (MetricIndex::begin_search).
  void begin(int32_t r0);
  // The first pass: the box walk from the root, its candidates verified in
  // the order of their bounds. False when the radius stopped them: the
  // search is done.
  bool first_pass();
  // One growth step when the box does not cover the k-th distance yet: the
  // box grows by one cell on every side, what it reaches is walked and the
  // candidates of the new ring verified. False when no step was due or the
  // radius stopped the ring's candidates: the search is done.
  bool grow();

  const NearestList& nearest() const { return nn_; }

 private:
  static WalkKeys checked(WalkKeys keys) {
    keys.checked = true;
    return keys;
  }
  // The half-width from which a walk of deferred leaf `v` can change
  // anything. In the class: the steps compute it for every leaf they
  // queue or walk.
  int32_t leaf_wake(const ViewLeaf& v) const {
    int64_t cover = 0;  // the half-width whose box holds the leaf's box
    for (int32_t d = 0; d < n_; ++d)
      cover = std::max({cover, int64_t{qcell_[d]} - v.box_lo[d],
                        int64_t{v.box_hi[d]} - qcell_[d]});
    return static_cast<int32_t>(
        std::min<int64_t>(cover, g_.marks.nearest(v.marks)));
  }
  // Queue orders: the earlier wake first; then, for entries, the earlier
  // place in the tree, for leaves the earlier deferral. These four are
  // inlined into the steps, which run them for every entry and leaf they
  // queue (left to the compiler, they cost the search more instructions).
  [[gnu::always_inline]] bool entry_later(int32_t a, int32_t b) const;
  [[gnu::always_inline]] bool leaf_later(int32_t a, int32_t b) const;
  // The leaves of g.V and the entries of g.W from `from` on, into their
  // queues by wake.
  [[gnu::always_inline]] void queue_leaves(size_t from);
  [[gnu::always_inline]] void queue_entries(size_t from);
  // The deferred subtrees that the box reaches at half-width r, in their
  // order in W.
  void walk_woken_entries();
  // The deferred leaves that the box reaches at r, those just added
  // included (they report nothing more), in their order in V.
  void walk_woken_leaves();
  // Verifies the candidates of the running step, which all lie r cells
  // from the query cell; false when the radius stopped them.
  bool verify_ring();

  const MetricIndex& index_;
  SearchState& state_;
  const WalkKeys keys_;
  GrowViews& g_;
  const int32_t n_;
  const GridStep step_;
  NearestList nn_;
  Verifier verify_;
  const Object& q_;
  const uint32_t k_;
  int32_t qcell_[32], lo_[32], hi_[32];
  int32_t r_ = 0;
  std::optional<GrowWalk> ring_;
};

void GrowingSearch::begin(int32_t r0) {
  if (k_ < 1) fatal("MetricIndex::knn_grow - k must be at least 1\n");
  if (r0 < 0)
    fatal("MetricIndex::knn_grow - the initial half-width r0 is negative\n");
  const double cell_width = index_.cell_width;
  if (cell_width > 0 && cell_width < 1)
    fatal("MetricIndex::knn_grow - a cell width between 0 and 1 would let the "
          "box grow forever\n");
  // The Z-order decoders read as many words as the index's Z-order keys hold.
  if (keys_.keys == CurveKeys::kZorder) check_zorder_keys(index_, "knn_grow");
  index_.query_cell(q_, qcell_, "knn_grow");
  // The box grows only while r * s < slack + radius <= s + kNoResultRadius.
  const int64_t widest = std::max<int64_t>(
      r0, (int64_t{step_.s()} + static_cast<int64_t>(kNoResultRadius)) /
                  step_.s() + 1);
  for (int32_t d = 0; d < n_; ++d) {
    if (qcell_[d] + widest > INT32_MAX)
      fatal("MetricIndex::knn_grow - the box around cell %d along pivot %d of "
            "the query would pass cell 2147483647 as it grows to a half-width "
            "of %lld\n",
            qcell_[d], d, static_cast<long long>(widest));
    lo_[d] = qcell_[d] - r0;
    hi_[d] = qcell_[d] + r0;
  }
  r_ = r0;
  g_.begin(qcell_, n_);
  ring_.emplace(keys_, state_, true, step_.s());
}

bool GrowingSearch::first_pass() {
  // A root that is a leaf has no parent entry to give it a box: it takes
  // the box of its entries' cells and, unless the pass took all its
  // entries, waits in V like any partly covered leaf.
  GrowWalk first(keys_, state_, false, 0);
  NodeImages::Node& root = state_.load_root(true);
  if (root.level == 0) {
    g_.root_box.resize(2 * static_cast<size_t>(n_));
    int32_t* box = g_.root_box.data();
    cell_box(first.cells(root), root.count, n_, keys_.cell_bound, box,
             box + n_);
    first.walk(root, lo_, hi_, false, first.defer(root, box, box + n_));
  } else {
    first.walk(root, lo_, hi_, false);
  }
  std::vector<kNNEntry>& C = g_.C;
  sort_by_bound(C, g_.sorted, g_.counts);
  bool stopped = false;
  for (const kNNEntry& c : C) {
    if (!step_.passes(c.bound, nn_.radius())) {
      stopped = true;
      break;
    }
    verify_(c.ref, c.id);
  }
  C.clear();
  queue_leaves(0);
  queue_entries(0);
  return !stopped;
}

bool GrowingSearch::grow() {
  if (!step_.passes(r_, nn_.radius())) return false;
  ++r_;
  for (int32_t d = 0; d < n_; ++d) {
    --lo_[d];
    ++hi_[d];
  }
  walk_woken_entries();
  walk_woken_leaves();
  return verify_ring();
}

inline bool GrowingSearch::entry_later(int32_t a, int32_t b) const {
  const ViewEntry &x = g_.W[static_cast<size_t>(a)],
                  &y = g_.W[static_cast<size_t>(b)];
  if (x.wake != y.wake) return x.wake > y.wake;
  return std::lexicographical_compare(
      g_.paths.begin() + y.path, g_.paths.begin() + y.path + y.depth,
      g_.paths.begin() + x.path, g_.paths.begin() + x.path + x.depth);
}

inline bool GrowingSearch::leaf_later(int32_t a, int32_t b) const {
  const int32_t x = g_.V[static_cast<size_t>(a)].wake,
                y = g_.V[static_cast<size_t>(b)].wake;
  return x != y ? x > y : a > b;
}

inline void GrowingSearch::queue_leaves(size_t from) {
  auto later = [this](int32_t a, int32_t b) { return leaf_later(a, b); };
  for (size_t i = from; i < g_.V.size(); ++i) {
    g_.V[i].wake = leaf_wake(g_.V[i]);
    g_.v_queue.push_back(static_cast<int32_t>(i));
    std::push_heap(g_.v_queue.begin(), g_.v_queue.end(), later);
  }
}

inline void GrowingSearch::queue_entries(size_t from) {
  auto later = [this](int32_t a, int32_t b) { return entry_later(a, b); };
  for (size_t i = from; i < g_.W.size(); ++i) {
    const ViewEntry& e = g_.W[i];
    const int32_t* box =
        ring_->cells(*e.node) + static_cast<size_t>(2 * e.slot) * n_;
    g_.W[i].wake = index_.linf_mindist(qcell_, box, box + n_);
    g_.w_queue.push_back(static_cast<int32_t>(i));
    std::push_heap(g_.w_queue.begin(), g_.w_queue.end(), later);
  }
}

void GrowingSearch::walk_woken_entries() {
  auto later = [this](int32_t a, int32_t b) { return entry_later(a, b); };
  while (!g_.w_queue.empty() &&
         g_.W[static_cast<size_t>(g_.w_queue.front())].wake <= r_) {
    std::pop_heap(g_.w_queue.begin(), g_.w_queue.end(), later);
    const ViewEntry e = g_.W[static_cast<size_t>(g_.w_queue.back())];
    g_.w_queue.pop_back();
    const size_t leaves = g_.V.size(), entries = g_.W.size();
    ring_->walk_entry(e, lo_, hi_);
    queue_leaves(leaves);
    queue_entries(entries);
  }
}

void GrowingSearch::walk_woken_leaves() {
  // Only a root leaf can lie outside the box; it waits. A leaf whose
  // entries were all reported is dropped.
  auto later = [this](int32_t a, int32_t b) { return leaf_later(a, b); };
  g_.due.clear();
  while (!g_.v_queue.empty() &&
         g_.V[static_cast<size_t>(g_.v_queue.front())].wake <= r_) {
    std::pop_heap(g_.v_queue.begin(), g_.v_queue.end(), later);
    g_.due.push_back(g_.v_queue.back());
    g_.v_queue.pop_back();
  }
  std::sort(g_.due.begin(), g_.due.end());
  for (int32_t i : g_.due) {
    ViewLeaf& v = g_.V[static_cast<size_t>(i)];
    if (g_.marks.left(v.marks) == 0) continue;
    const int32_t rel = box_relation(lo_, hi_, v.box_lo, v.box_hi, n_);
    if (rel == 0) {
      g_.marks.report_left(v.marks, ring_->entries(*v.node), g_.C);
      v.node = nullptr;  // released
      continue;
    }
    if (rel == 1) ring_->walk(*v.node, lo_, hi_, false, i);
    v.wake = leaf_wake(v);
  }
  for (int32_t i : g_.due) {
    const ViewLeaf& v = g_.V[static_cast<size_t>(i)];
    if (v.node == nullptr || g_.marks.left(v.marks) == 0) continue;
    g_.v_queue.push_back(i);
    std::push_heap(g_.v_queue.begin(), g_.v_queue.end(), later);
  }
}

bool GrowingSearch::verify_ring() {
  std::vector<kNNEntry>& C = g_.C;
  bool stopped = false;
  for (const kNNEntry& c : C) {
    if (!step_.passes(r_, nn_.radius())) {
      stopped = true;
      break;
    }
    verify_(c.ref, c.id);
  }
  C.clear();
  return !stopped;
}

}  // namespace

double MetricIndex::knn_grow(const Object& q, uint32_t k, int32_t r0,
                             bool print) const {
  return grow_knn(WalkKeys{this, CurveKeys::kHilbert, cell_bound}, q, k, r0,
                  print);
}

double MetricIndex::grow_knn(const WalkKeys& keys, const Object& q,
                             uint32_t k, int32_t r0, bool print) const {
  GrowingSearch search(*this, begin_search(), keys, q, k);
  search.begin(r0);
  if (search.first_pass()) {
    while (search.grow()) {
    }
  }
  const NearestList& nn = search.nearest();
  if (print) print_result_block(nn.list());
  search_.deliver(nn.list());
  return nn.radius();
}

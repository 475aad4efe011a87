// Best-first k-nearest-neighbour search that defers the verification of
// leaf objects: a loaded leaf queues its objects with their cell distance as
// bound, so objects and nodes compete in one order of lower bounds and an
// object is fetched only if its bound still passes when it reaches the top.
//
// Bounds are in cells; a bound b stands for the distance b * s (s the cell
// width truncated to an integer, 1 without a grid) and can still beat the
// current k-th distance r only while b * s < slack + r.
#include <algorithm>
#include <iostream>
#include <queue>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "object/records.h"

namespace {

constexpr double kNoRadius = 10000.0;

// The accepted objects: in acceptance order until k are held, from then on
// the k nearest in ascending distance.
class Accepted {
 public:
  explicit Accepted(uint32_t k) : k_(k) {}

  double radius() const { return radius_; }
  const std::vector<SortEntry>& list() const { return kNN_; }

  void offer(int32_t id, double d) {
    if (d > radius_) return;
    SortEntry se;
    se.id = id;
    se.dist = d;
    kNN_.push_back(se);
    if (kNN_.size() < k_) return;
    std::sort(kNN_.begin(), kNN_.end());
    if (kNN_.size() > k_) kNN_.pop_back();
    radius_ = kNN_.back().dist;
  }

 private:
  const size_t k_;
  double radius_ = kNoRadius;
  std::vector<SortEntry> kNN_;
};

void print_result(const std::vector<SortEntry>& kNN) {
  std::cout << "***********************result*********************\n";
  for (const SortEntry& se : kNN) std::cout << se.id << " " << se.dist << "\n";
  std::cout << "**************************************************\n";
}

}  // namespace

double MetricIndex::knn_deferred(const Object& q, uint32_t k) const {
  const int32_t n = num_piv;
  const int32_t ks = tree->keysize;
  std::vector<int32_t> qcell(n), lo(n), hi(n), cell(n);
  object_cell(q, qcell.data());

  int32_t s = 1, slack = 0;
  if (cell_width > 0) s = slack = static_cast<int32_t>(cell_width);
  Accepted nn(k);
  std::priority_queue<kNNEntry> queue;

  auto passes = [&](int32_t bound) {
    return static_cast<double>(bound * s) < slack + nn.radius();
  };
  auto push = [&](int32_t ref, int32_t bound, int32_t level) {
    kNNEntry entry;
    entry.ref = ref;
    entry.bound = bound;
    entry.level = level;
    queue.push(entry);
  };
  auto box_bound = [&](const B_Entry* e) {
    decode_key(lo.data(), e->min, ks, n);
    decode_key(hi.data(), e->max, ks, n);
    return linf_mindist(qcell.data(), lo.data(), hi.data());
  };
  auto cell_bound = [&](const B_Entry* e) {
    decode_key(cell.data(), e->key, ks, n);
    return linf_distance(qcell.data(), cell.data());
  };

  tree->load_root();
  const B_Node* root = tree->root_ptr;
  for (int32_t i = 0; i < root->num_entries; ++i) {
    const B_Entry* e = root->entries[i];
    if (root->level > 0) {
      push(e->son, box_bound(e), e->level);
    } else {
      push(e->obj_addr, cell_bound(e), 0);
    }
  }
  tree->del_root();

  while (!queue.empty()) {
    const kNNEntry e = queue.top();
    queue.pop();
    if (!passes(e.bound)) break;
    if (e.level == 0) {
      std::unique_ptr<Object> o = get_object(e.ref);
      nn.offer(o->id, q.distance(*o));
      continue;
    }
    std::unique_ptr<B_Node> node(tree->load_node(e.ref));
    for (int32_t i = 0; i < node->num_entries; ++i) {
      const B_Entry* c = node->entries[i];
      if (e.level == 1) {
        const int32_t g = cell_bound(c);
        if (passes(g)) push(c->obj_addr, g, 0);
      } else {
        const int32_t b = box_bound(c);
        if (passes(b)) push(c->son, b, node->level);
      }
    }
  }
  print_result(nn.list());
  return nn.radius();
}

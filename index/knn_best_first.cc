// Best-first k-nearest-neighbour search over the tree's subtree boxes.
//
// A bound b in cells stands for the distance b * s, where s is the cell
// width truncated to an integer (1 without a grid). A cell b away can still
// hold an object within radius r while b * s < slack + r, slack being s with
// a grid and 0 without.
#include <algorithm>
#include <queue>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "index/metric_index.h"
#include "object/records.h"
#include "storage/coding.h"

namespace {

constexpr double kNoRadius = 10000.0;

// The k best objects verified so far and the current k-th distance.
class Neighbours {
 public:
  explicit Neighbours(uint32_t k) : k_(k) {}

  double radius() const { return radius_; }

  void offer(int32_t id, double d) {
    if (d > radius_) return;
    SortEntry se;
    se.id = id;
    se.dist = d;
    kNN_.push_back(se);
    if (kNN_.size() >= k_) {
      std::sort(kNN_.begin(), kNN_.end());
      if (kNN_.size() > k_) kNN_.pop_back();
      radius_ = kNN_.back().dist;
    }
  }

 private:
  const size_t k_;
  double radius_ = kNoRadius;
  std::vector<SortEntry> kNN_;
};

}  // namespace

const int32_t* MetricIndex::leaf_cells(const B_Node& node) const {
  if (cells_tree_ != tree.get()) {
    leaf_cells_.clear();
    cells_tree_ = tree.get();
  }
  if (node.block >= static_cast<int32_t>(leaf_cells_.size()))
    leaf_cells_.resize(node.block + 1);
  std::vector<int32_t>& cells = leaf_cells_[node.block];
  const size_t want = static_cast<size_t>(node.num_entries) * num_piv;
  if (cells.size() != want) {
    cells.resize(want);
    for (int32_t i = 0; i < node.num_entries; ++i)
      decode_key(&cells[static_cast<size_t>(i) * num_piv],
                 node.entries[i]->key, tree->keysize, num_piv);
  }
  return cells.data();
}

double MetricIndex::fetched_distance(const Object& q, int32_t address,
                                     Object& scratch, int32_t& id) const {
  const char* rec = read_record(address, true);
  // The object record: int32 id, int32 dim (checked), dim floats.
  id = get_int32(rec);
  for (int32_t j = 0; j < dim; ++j) scratch.data[j] = get_float(rec + 8 + 4 * j);
  return q.distance(scratch);
}

double MetricIndex::knn_best_first(const Object& q, uint32_t k) const {
  const int32_t n = num_piv;
  const int32_t ks = tree->keysize;
  std::vector<int32_t> qcell(n), lo(n), hi(n), cell(n);
  object_cell(q, qcell.data());

  int32_t s = 1, slack = 0;
  if (cell_width > 0) s = slack = static_cast<int32_t>(cell_width);
  Neighbours nn(k);
  std::priority_queue<kNNEntry> queue;

  // Verification fetches each object into one scratch object: the same
  // block reads and distances as fetching a new one, without allocating.
  cached_block_ = -1;  // the cache may have been emptied since
  Object scratch;
  scratch.dim = dim;
  scratch.data.reset(new float[dim]);
  auto verify = [&](int32_t address) {
    int32_t id = 0;
    const double d = fetched_distance(q, address, scratch, id);
    nn.offer(id, d);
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
  B_Node* root = tree->root_ptr;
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
    if (static_cast<double>(e.bound * s) >= slack + nn.radius()) break;
    if (e.level == 0) {
      verify(e.ref);
      continue;
    }
    std::unique_ptr<B_Node> node(tree->load_node(e.ref));
    const int32_t* cells = e.level == 1 ? leaf_cells(*node) : nullptr;
    for (int32_t i = 0; i < node->num_entries; ++i) {
      const B_Entry* c = node->entries[i];
      if (e.level == 1) {
        const int32_t g = linf_distance(qcell.data(), cells + i * n);
        if (slack + nn.radius() > static_cast<double>(g * s))
          verify(c->obj_addr);
      } else {
        const int32_t b = box_bound(c);
        if (slack + nn.radius() > static_cast<double>(b * s))
          push(c->son, b, node->level);
      }
    }
  }
  return nn.radius();
}

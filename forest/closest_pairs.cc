// Closest pairs of the forest without comparing all pairs: points that lie
// near each other in a tree's leaf order share a prefix of their Z keys.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "forest/closest_pairs.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/utils.h"

int window_level(int64_t W) { return W < 1 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(W)); }

namespace {

// The caller's k result slots: squared distances ascending, ids of each
// pair smaller first, the empty slots (10000, {-1, -1}) last.
//
// An empty slot counts as farther than any pair, whatever its stored
// 10000. Every squared distance is a float holding an integer (a sum of
// squared int differences); two distinct such values differ by at least 1,
// so the 1e-6 tolerance of the comparison never matters and the slots stay
// sorted. A pair that does not undercut the last slot, while that slot is
// filled, therefore has no place, listed or not.
class PairList {
 public:
  PairList(int k, float* dist, int32_t (*pairs)[2]) : k_(k), dist_(dist), pairs_(pairs) {
    for (int i = 0; i < k; i++) {
      dist_[i] = 10000.0f;
      pairs_[i][0] = -1;
      pairs_[i][1] = -1;
    }
  }

  // Whether all k slots hold a pair.
  bool full() const { return pairs_[k_ - 1][0] != -1; }
  float kth() const { return dist_[k_ - 1]; }

  // Offers the pair of points p (id a) and q (id b) of d coordinates; with
  // `check_listed`, a pair listed already is skipped.
  void offer(const int32_t* p, int32_t a, const int32_t* q, int32_t b, int32_t d,
             bool check_listed) {
    float s = static_cast<float>(squared_distance_int(p, q, d));
    if (full() && compare_with_tolerance(s, dist_[k_ - 1]) != -1) return;
    if (a > b) std::swap(a, b);
    if (check_listed && listed(a, b)) return;
    int i = 0;
    while (pairs_[i][0] != -1 && compare_with_tolerance(s, dist_[i]) != -1) i++;
    for (int j = k_ - 1; j > i; j--) {
      dist_[j] = dist_[j - 1];
      pairs_[j][0] = pairs_[j - 1][0];
      pairs_[j][1] = pairs_[j - 1][1];
    }
    dist_[i] = s;
    pairs_[i][0] = a;
    pairs_[i][1] = b;
  }

 private:
  bool listed(int32_t a, int32_t b) const {
    for (int i = 0; i < k_; i++) {
      if (pairs_[i][0] == a && pairs_[i][1] == b) return true;
    }
    return false;
  }

  const int k_;
  float* const dist_;
  int32_t (*const pairs_)[2];
};

Quorinentry* entry_at(B_Node* node, int i) {
  return static_cast<Quorinentry*>(node->entries[i]);
}

// The first leaf of `tree`: the root, then entry 0 down; counts each node.
B_Node* first_leaf(Quorintree* tree, int* nodes) {
  B_Node* node = tree->load_node(tree->root);
  (*nodes)++;
  while (node->level > 0) {
    B_Node* child = tree->load_node(node->entries[0]->son);
    delete node;
    node = child;
    (*nodes)++;
  }
  return node;
}

// Visits the leaf entries of a tree in leaf order, loading each leaf once
// (the siblings that exist are counted).
class LeafOrder {
 public:
  LeafOrder(Quorintree* tree, int* nodes) : nodes_(nodes), leaf_(first_leaf(tree, nodes)) {}
  ~LeafOrder() { delete leaf_; }
  LeafOrder(const LeafOrder&) = delete;
  LeafOrder& operator=(const LeafOrder&) = delete;

  // The next entry, or null at the end of the tree. The entry lives until
  // the walk leaves its leaf.
  Quorinentry* next() {
    while (index_ == leaf_->num_entries) {
      B_Node* sibling = leaf_->get_right_sibling();
      if (sibling == nullptr) return nullptr;
      (*nodes_)++;
      delete leaf_;
      leaf_ = sibling;
      index_ = 0;
    }
    return entry_at(leaf_, index_++);
  }

 private:
  int* nodes_;
  B_Node* leaf_;
  int index_ = 0;
};

// The full-forest test of the window scans: l >= ceil(sqrt(n * d / B)) in
// single precision, compared without converting the count.
bool full_forest(const Quorin& q) {
  if (static_cast<double>(q.l) >= static_cast<double>(q.full_tree_count(2))) return true;
  printf("I must play with a full forest for that.\n");
  return false;
}

// 2 * B * n * l, or -1 (with the message) beyond 64 bits.
int64_t pair_budget(const Quorin& q) {
  int64_t t;
  if (__builtin_mul_overflow(static_cast<int64_t>(2) * q.B, static_cast<int64_t>(q.n), &t) ||
      __builtin_mul_overflow(t, static_cast<int64_t>(q.l), &t) || t < 0) {
    printf("Dataset too big for me to handle.\n");
    return -1;
  }
  return t;
}

void print_finished(int trees, int all) {
  printf("\tFinished %d trees (%d%%).\n", trees,
         static_cast<int>(static_cast<int64_t>(trees) * 100 / all));
}

}  // namespace

// A run at level j holds consecutive entries whose keys share more than
// u - j - 1 whole levels with the key that opened it. Every entry after
// the opening one shares at least that much with it, so an entry shares
// with the opening key exactly what it shares with the entry before it
// whenever that is less: one level per entry, from the previous key,
// decides every run.
int Quorin::estimate_window(int64_t* W) {
  if (!full_forest(*this)) return -1;
  int64_t budget = pair_budget(*this);
  if (budget < 0) return -1;
  if (no_forest_open("estimate_window")) return -1;
  std::vector<int64_t> count(u), total(u, 0);
  std::vector<uint32_t> prev(keywords);
  int nodes = 0;
  for (int i = 0; i < l; i++) {
    LeafOrder order(forest[i], &nodes);
    Quorinentry* e = order.next();
    if (e != nullptr) {
      std::fill(count.begin(), count.end(), 1);
      std::memcpy(prev.data(), e->key, sizeof(uint32_t) * keywords);
      if (n > 1) {
        while ((e = order.next()) != nullptr) {
          int level = llcp_level(prev.data(), e->key);
          for (int j = 0; j < u; j++) {
            if (level > j) {
              total[j] += count[j] * (count[j] - 1) / 2;
              count[j] = 1;
            } else {
              count[j]++;
            }
          }
          std::memcpy(prev.data(), e->key, sizeof(uint32_t) * keywords);
        }
      }
      for (int j = 0; j < u; j++) total[j] += count[j] * (count[j] - 1) / 2;
    }
    if ((i + 1) % 5 == 0) print_finished(i + 1, l);
  }
  int j = 0;
  while (j < u && total[j] <= budget) j++;
  *W = static_cast<int64_t>(2) << j;
  return nodes;
}

int Quorin::closest_pairs_window(int64_t W, int k, float* dist, int32_t (*pairs)[2]) {
  if (W < 1 || k < 1) {
    printf("Quorin::closest_pairs_window - W and k must be at least 1.\n");
    return -1;
  }
  if (!full_forest(*this)) return -1;
  const int lw = window_level(W);
  PairList list(k, dist, pairs);
  int64_t budget = pair_budget(*this);
  if (budget < 0) return -1;
  if (no_forest_open("closest_pairs_window")) return -1;

  // Window members: the id, then the d coordinates.
  const size_t stride = static_cast<size_t>(d) + 1;
  std::vector<int32_t> window;
  window.reserve(100 * stride);
  std::vector<uint32_t> window_key(keywords);
  auto restart = [&](Quorinentry* e) {
    std::memcpy(window_key.data(), e->key, sizeof(uint32_t) * keywords);
    window.clear();
  };
  auto join = [&](Quorinentry* e) {
    window.push_back(e->son);
    window.insert(window.end(), e->point, e->point + d);
  };

  int64_t compared = 0;
  int nodes = 0;
  for (int i = 0; i < l && compared < budget; i++) {
    LeafOrder order(forest[i], &nodes);
    Quorinentry* e = order.next();
    if (e != nullptr) {
      restart(e);
      join(e);
      while (n > 1 && compared < budget && (e = order.next()) != nullptr) {
        if (llcp_level(window_key.data(), e->key) > lw) {
          restart(e);
          join(e);
          continue;
        }
        for (size_t x = 0; x < window.size() && compared < budget; x += stride) {
          list.offer(e->point, e->son, &window[x + 1], window[x], d, true);
          compared++;
        }
        join(e);
      }
    }
    print_finished(i + 1, l);
  }
  return nodes;
}

int Quorin::closest_pairs_leafwise(int k, int L, float* dist, int32_t (*pairs)[2]) {
  if (k < 1) {
    printf("Quorin::closest_pairs_leafwise - k must be at least 1.\n");
    return -1;
  }
  if (no_forest_open("closest_pairs_leafwise")) return -1;
  PairList list(k, dist, pairs);
  const int trees = std::min(l, L);
  // Pairs cannot repeat within one tree.
  const bool check_listed = trees > 1;
  int nodes = 0;
  for (int i = 0; i < trees; i++) {
    B_Node* r = first_leaf(forest[i], &nodes);
    while (r != nullptr) {
      for (int x = 0; x < r->num_entries; x++) {
        for (int y = x + 1; y < r->num_entries; y++) {
          Quorinentry* ex = entry_at(r, x);
          Quorinentry* ey = entry_at(r, y);
          list.offer(ex->point, ex->son, ey->point, ey->son, d, check_listed);
        }
      }
      // Across: the following leaves, while their entries stay within the
      // level that the current k-th distance allows; while the k-th slot
      // is empty its distance is infinite and no level ends the part.
      if (r->num_entries > 0) {
        const uint32_t* last_key = r->entries[r->num_entries - 1]->key;
        B_Node* q = r;
        bool more = true;
        while (more) {
          B_Node* sibling = q->get_right_sibling();
          if (q != r) delete q;
          q = sibling;
          if (q == nullptr) break;
          nodes++;
          for (int y = 0; y < q->num_entries && more; y++) {
            Quorinentry* ey = entry_at(q, y);
            int level = llcp_level(last_key, ey->key);
            if (list.full() && ldexpf(1.0f, level + 1) > sqrtf(list.kth())) {
              more = false;
              break;
            }
            for (int x = 0; x < r->num_entries; x++) {
              Quorinentry* ex = entry_at(r, x);
              list.offer(ey->point, ey->son, ex->point, ex->son, d, check_listed);
            }
          }
        }
        if (q != r) delete q;
      }
      B_Node* next = r->get_right_sibling();
      delete r;
      r = next;
      if (r != nullptr) nodes++;
    }
  }
  return nodes;
}

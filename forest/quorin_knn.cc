// The forest's nearest-neighbour walk: two cursors per tree around the
// query's Z key, all candidates in one heap ordered by their Z level.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "btree/b_node.h"
#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "sort/bin_heap.h"
#include "storage/utils.h"

void copy_candidate(Quorincandidate* to, const Quorincandidate* from) {
  to->d = from->d;
  to->id = from->id;
  to->direction = from->direction;
  to->level = from->level;
  std::memcpy(to->point, from->point, sizeof(int32_t) * from->d);
  to->tree = from->tree;
  to->dist = from->dist;
}

void release_candidate(void* candidate) {
  Quorincandidate* c = static_cast<Quorincandidate*>(candidate);
  delete[] c->point;
  delete c;
}

int32_t compare_level(const void* a, const void* b) {
  int32_t la = static_cast<const Quorincandidate*>(a)->level;
  int32_t lb = static_cast<const Quorincandidate*>(b)->level;
  if (la < lb) return -1;
  if (la > lb) return 1;
  return 0;
}

void Quorin::set_candidate(Quorincandidate* c, Quorinentry* e,
                           const uint32_t* z) {
  std::memcpy(c->point, e->point, sizeof(int32_t) * d);
  c->id = e->son;
  c->level = llcp_level(z, e->key);
}

float Quorin::update_result(Quorincandidate* results, Quorincandidate* c,
                            int k) {
  int pos = -1;
  for (int i = 0; i < k; i++) {
    if (c->id == results[i].id) break;  // listed already
    if (compare_with_tolerance(c->dist, results[i].dist) == -1) {
      pos = i;
      break;
    }
  }
  if (pos >= 0) {
    for (int i = k - 1; i > pos; i--) copy_candidate(&results[i], &results[i - 1]);
    copy_candidate(&results[pos], c);
  }
  return results[k - 1].dist;
}

namespace {

// A place in a tree's leaf chain; node is null when the cursor is empty.
struct Cursor {
  B_Node* node = nullptr;
  int index = -1;
};

// Everything one walk holds, released however the walk ends: the heap
// with its candidates, the cursors' leaves and the query entry.
class KnnWalk {
 public:
  KnnWalk(Quorin* forest, int trees)
      : q_(forest),
        left_(trees),
        right_(trees),
        keys_(static_cast<size_t>(trees) * forest->keywords),
        h_(forest->m) {
    heap_.compare_fn = compare_level;
    heap_.destroy_data = release_candidate;
  }
  KnnWalk(const KnnWalk&) = delete;
  KnnWalk& operator=(const KnnWalk&) = delete;

  ~KnnWalk() {
    if (heap_.root != nullptr) heap_.root->recurseive_data_wipeout(release_candidate);
    for (size_t i = 0; i < left_.size(); i++) {
      if (right_[i].node != left_[i].node) delete right_[i].node;
      delete left_[i].node;
    }
    if (query_entry_ != nullptr) {
      query_entry_->close();
      delete query_entry_;
    }
  }

  // The query entry: a leaf entry of tree 0 holding a copy of the query,
  // whose key receives the query's Z key of each tree in turn.
  Quorinentry* make_query_entry(const int32_t* query) {
    Quorintree* tree = q_->forest[0];
    query_entry_ = static_cast<Quorinentry*>(tree->new_one_entry());
    query_entry_->init(tree, 0);
    std::memcpy(query_entry_->point, query, sizeof(int32_t) * q_->d);
    return query_entry_;
  }
  void drop_query_entry() {
    query_entry_->close();
    delete query_entry_;
    query_entry_ = nullptr;
  }

  uint32_t* key(int tree) { return &keys_[static_cast<size_t>(tree) * q_->keywords]; }
  float* hash_values() { return h_.data(); }
  Cursor& cursor(int tree, int direction) {
    return direction == 0 ? left_[tree] : right_[tree];
  }
  BinHeap& heap() { return heap_; }

  // Points c at the entry under its cursor, measures it and queues it.
  void fill_and_queue(BinHeapEntry* he, const int32_t* query) {
    Quorincandidate* c = static_cast<Quorincandidate*>(he->data);
    const Cursor& cur = cursor(c->tree, c->direction);
    Quorinentry* e = static_cast<Quorinentry*>(cur.node->entries[cur.index]);
    q_->set_candidate(c, e, key(c->tree));
    c->dist = static_cast<float>(squared_distance_int(c->point, query, q_->d));
    heap_.insert(he);
  }

  // A new candidate for the cursor of `tree` on side `direction`.
  BinHeapEntry* new_candidate(int tree, int direction) {
    Quorincandidate* c = new Quorincandidate;
    c->d = q_->d;
    c->point = new int32_t[q_->d];
    c->tree = tree;
    c->direction = direction;
    BinHeapEntry* he = new BinHeapEntry;
    he->data = c;
    return he;
  }

  // Releases a heap entry taken out of the heap, with its candidate.
  static void release(BinHeapEntry* he) {
    release_candidate(he->data);
    he->data = nullptr;
    delete he;
  }

 private:
  Quorin* q_;
  std::vector<Cursor> left_;
  std::vector<Cursor> right_;
  std::vector<uint32_t> keys_;
  std::vector<float> h_;
  Quorinentry* query_entry_ = nullptr;
  BinHeap heap_;
};

}  // namespace

int Quorin::knn(const int32_t* query, int k, Quorincandidate* results, int L) {
  if (L < 0) {
    printf("-l must be followed by a nonnegative integer.\n");
    return -1;
  }
  if (k < 1) {
    printf("Quorin::knn - k must be at least 1.\n");
    return -1;
  }
  if (L == 0 || L > l) L = l;
  // Compared as floats, so that a count beyond the int range never
  // converts.
  bool full = k <= 1 && static_cast<double>(L) >= full_tree_count(ratio);

  for (int i = 0; i < k; i++) {
    results[i].id = -1;
    results[i].dist = 10000.0f;
  }
  KnnWalk walk(this, L);
  Quorinentry* qe = walk.make_query_entry(query);
  int nodes = 0;

  for (int i = 0; i < L; i++) {
    Quorintree* tree = forest[i];
    get_hash_values(i, query, walk.hash_values());
    if (getZ(walk.hash_values(), walk.key(i))) {
      printf("getZ error in Quorin::knn.\n");
      return 1;
    }
    std::memcpy(qe->key, walk.key(i), sizeof(uint32_t) * keywords);

    B_Node* node = tree->load_node(tree->root);
    nodes++;
    bool leftmost = false;
    bool at_root = true;
    while (node->level > 0) {
      int e = node->locate_key_forward(qe);
      if (e == -1) {
        if (leftmost) {
          e = 0;
        } else if (at_root) {
          e = 0;
          leftmost = true;
        } else {
          delete node;
          printf("Quorin::knn.\n No branch found\n");
          return -1;
        }
      }
      B_Node* child = tree->load_node(node->entries[e]->son);
      delete node;
      node = child;
      nodes++;
      at_root = false;
    }

    Cursor& left = walk.cursor(i, 0);
    Cursor& right = walk.cursor(i, 1);
    if (node->num_entries == 0) {
      delete node;  // an empty tree has no candidates
      continue;
    }
    int e = leftmost ? -1 : node->locate_key_forward(qe);
    if (e == -1) {
      // Every key of the leaf exceeds the query's.
      right = {node, 0};
    } else {
      left = {node, e};
      if (e < node->num_entries - 1) {
        right = {node, e + 1};
      } else if (B_Node* sibling = node->get_right_sibling()) {
        nodes++;
        right = {sibling, 0};
      }
    }
    if (left.node != nullptr) walk.fill_and_queue(walk.new_candidate(i, 0), query);
    if (right.node != nullptr) walk.fill_and_queue(walk.new_candidate(i, 1), query);
  }
  walk.drop_query_entry();

  int64_t budget;
  if (full) {
    float b = ceilf(static_cast<float>(B) * 2.0f * static_cast<float>(l) /
                    static_cast<float>(d));
    budget = b >= 9.2e18f ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>(b);
  } else {
    budget = static_cast<int64_t>(n) * l;
  }

  const float fratio = static_cast<float>(ratio);
  int64_t taken = 0;
  BinHeap& heap = walk.heap();
  while (BinHeapEntry* he = heap.remove()) {
    Quorincandidate* c = static_cast<Quorincandidate*>(he->data);
    taken++;
    float r = sqrtf(update_result(results, c, k));
    if (powf(fratio, static_cast<float>(c->level + 1)) >= r || taken >= budget) {
      KnnWalk::release(he);
      break;
    }
    Cursor& cur = walk.cursor(c->tree, c->direction);
    Cursor& other = walk.cursor(c->tree, 1 - c->direction);
    if (c->direction == 0 && cur.index > 0) {
      cur.index--;
    } else if (c->direction == 1 && cur.index < cur.node->num_entries - 1) {
      cur.index++;
    } else {
      // Off the end of the leaf: on to the neighbour, counted whether or
      // not there is one.
      B_Node* old = cur.node;
      B_Node* next = c->direction == 0 ? old->get_left_sibling() : old->get_right_sibling();
      nodes++;
      if (old != other.node) delete old;
      if (next == nullptr) {
        cur = {};
        KnnWalk::release(he);
        continue;
      }
      cur = {next, c->direction == 0 ? next->num_entries - 1 : 0};
    }
    walk.fill_and_queue(he, query);
  }
  return nodes;
}

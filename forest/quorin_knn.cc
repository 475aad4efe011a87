// The forest's nearest-neighbour walk: two cursors per tree around the
// query's Z key, all candidates in one heap ordered by their Z level.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "btree/node_view.h"
#include "sort/bin_heap.h"
#include "storage/block_file.h"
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
    // An empty slot is farther than any point, whatever its stored 10000.
    if (results[i].id == -1 || compare_with_tolerance(c->dist, results[i].dist) == -1) {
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

// A node of a forest tree, read with one block read and seen through a
// NodeView, which decodes only where the walk looks: the walk visits few
// entries of most nodes it loads, while a Quorinnode makes an entry object
// for every slot. The view checks the block as the tree's own loader does
// and ends the program with its messages.
class LoadedNode {
 public:
  // Reads data block `block` of `tree`, whose nodes have `format` (one
  // block read).
  void load(Quorintree* tree, int32_t block, const NodeFormat& format) {
    buf_.resize(static_cast<size_t>(format.blocklength));
    tree->file->read_block(buf_.data(), block);
    tree_ = tree;
    format_ = &format;
    view_ = NodeView(buf_.data(), block, format);
  }

  Quorintree* tree() const { return tree_; }
  const NodeFormat& format() const { return *format_; }
  int level() const { return view_.level(); }
  int count() const { return view_.count(); }
  // Blocks of the neighbours; -1 for none.
  int32_t left() const { return view_.left(); }
  int32_t right() const { return view_.right(); }
  int32_t son(int i) const { return view_.son(i); }
  // As B_Node::locate_key_forward.
  int locate(const uint32_t* key) const { return view_.locate_key_forward(key); }

  // Copies key, son and point of leaf entry i into `e`.
  void fill(int i, Quorinentry* e) const {
    e->son = e->leafson = view_.leaf(i, e->key, e->point, tree_->d);
  }

 private:
  std::vector<char> buf_;
  Quorintree* tree_ = nullptr;
  const NodeFormat* format_ = nullptr;
  NodeView view_;
};

// A place in a tree's leaf chain; node is null when the cursor is empty.
struct Cursor {
  LoadedNode* node = nullptr;
  int index = -1;
};

// Everything one walk holds, released however the walk ends: the heap
// with its candidates, the nodes and the query entry. Nodes are recycled,
// so that the walk allocates only while it holds more leaves than ever.
class KnnWalk {
 public:
  KnnWalk(Quorin* forest, int trees)
      : q_(forest),
        left_(trees),
        right_(trees),
        keys_(static_cast<size_t>(trees) * forest->keywords),
        h_(forest->m),
        formats_(trees) {
    heap_.compare_fn = compare_level;
    heap_.destroy_data = release_candidate;
    Quorintree* tree = q_->forest[0];
    query_entry_ = new_leaf_entry(tree);
    view_ = new_leaf_entry(tree);
    for (int i = 0; i < trees; i++) formats_[i] = q_->forest[i]->node_format();
  }
  KnnWalk(const KnnWalk&) = delete;
  KnnWalk& operator=(const KnnWalk&) = delete;

  ~KnnWalk() {
    if (heap_.root != nullptr) heap_.root->recurseive_data_wipeout(release_candidate);
    for (Quorinentry* e : {query_entry_, view_}) {
      if (e == nullptr) continue;
      e->close();
      delete e;
    }
  }

  // The query entry: a leaf entry of tree 0 holding a copy of the query,
  // whose key receives the query's Z key of each tree in turn.
  Quorinentry* query_entry(const int32_t* query) {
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

  // The root of searched tree `i`, loaded (one block read) into a spare
  // node.
  LoadedNode* load_root(int i) {
    Quorintree* tree = q_->forest[i];
    return load(tree, tree->root, formats_[static_cast<size_t>(i)]);
  }
  // Node `block` of the tree of `node` (one block read), into a spare node.
  LoadedNode* load_beside(const LoadedNode* node, int32_t block) {
    return load(node->tree(), block, node->format());
  }
  void reload(LoadedNode* node, int32_t block) {
    node->load(node->tree(), block, node->format());
  }
  void drop(LoadedNode* node) { spare_.push_back(node); }

  // Fills c from the entry under its cursor, measures it and queues it.
  void fill_and_queue(BinHeapEntry* he, const int32_t* query) {
    Quorincandidate* c = static_cast<Quorincandidate*>(he->data);
    const Cursor& cur = cursor(c->tree, c->direction);
    cur.node->fill(cur.index, view_);
    q_->set_candidate(c, view_, key(c->tree));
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
  LoadedNode* load(Quorintree* tree, int32_t block, const NodeFormat& format) {
    if (spare_.empty()) {
      nodes_.push_back(std::make_unique<LoadedNode>());
      spare_.push_back(nodes_.back().get());
    }
    LoadedNode* node = spare_.back();
    spare_.pop_back();
    node->load(tree, block, format);
    return node;
  }

  static Quorinentry* new_leaf_entry(Quorintree* tree) {
    Quorinentry* e = static_cast<Quorinentry*>(tree->new_one_entry());
    e->init(tree, 0);
    return e;
  }

  Quorin* q_;
  std::vector<Cursor> left_;
  std::vector<Cursor> right_;
  std::vector<uint32_t> keys_;
  std::vector<float> h_;
  Quorinentry* query_entry_ = nullptr;
  // The leaf entry under a cursor, decoded for set_candidate.
  Quorinentry* view_ = nullptr;
  // The node blocks of each searched tree.
  std::vector<NodeFormat> formats_;
  std::vector<std::unique_ptr<LoadedNode>> nodes_;
  std::vector<LoadedNode*> spare_;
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
  if (no_forest_open("knn")) return -1;
  if (L == 0 || L > l) L = l;
  // The derived tree count stays a float: one beyond the int range never
  // converts.
  bool full = k <= 1 && static_cast<double>(L) >= full_tree_count(ratio);

  for (int i = 0; i < k; i++) {
    results[i].id = -1;
    results[i].dist = 10000.0f;
  }
  KnnWalk walk(this, L);
  Quorinentry* qe = walk.query_entry(query);
  int nodes = 0;

  for (int i = 0; i < L; i++) {
    get_hash_values(i, query, walk.hash_values());
    if (getZ(walk.hash_values(), walk.key(i))) {
      printf("getZ error in Quorin::knn.\n");
      return -1;
    }
    std::memcpy(qe->key, walk.key(i), sizeof(uint32_t) * keywords);

    LoadedNode* node = walk.load_root(i);
    nodes++;
    bool leftmost = false;
    bool at_root = true;
    while (node->level() > 0) {
      int e = node->locate(qe->key);
      if (e == -1) {
        if (leftmost) {
          e = 0;
        } else if (at_root) {
          e = 0;
          leftmost = true;
        } else {
          printf("Quorin::knn.\n No branch found\n");
          return -1;
        }
      }
      walk.reload(node, node->son(e));
      nodes++;
      at_root = false;
    }

    Cursor& left = walk.cursor(i, 0);
    Cursor& right = walk.cursor(i, 1);
    if (node->count() == 0) {
      walk.drop(node);  // an empty tree has no candidates
      continue;
    }
    int e = leftmost ? -1 : node->locate(qe->key);
    if (e == -1) {
      // Every key of the leaf exceeds the query's.
      right = {node, 0};
    } else {
      left = {node, e};
      if (e < node->count() - 1) {
        right = {node, e + 1};
      } else if (node->right() != -1) {
        right = {walk.load_beside(node, node->right()), 0};
        nodes++;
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
    const float kth = update_result(results, c, k);
    // While the k-th slot is empty its distance is infinite: no level
    // stops the walk (tested apart, as ratio^(level + 1) may overflow too).
    const bool stop = results[k - 1].id != -1 &&
                      powf(fratio, static_cast<float>(c->level + 1)) >= sqrtf(kth);
    if (stop || taken >= budget) {
      KnnWalk::release(he);
      break;
    }
    Cursor& cur = walk.cursor(c->tree, c->direction);
    Cursor& other = walk.cursor(c->tree, 1 - c->direction);
    if (c->direction == 0 && cur.index > 0) {
      cur.index--;
    } else if (c->direction == 1 && cur.index < cur.node->count() - 1) {
      cur.index++;
    } else {
      // Off the end of the leaf: on to the neighbour, counted whether or
      // not there is one.
      LoadedNode* old = cur.node;
      int32_t link = c->direction == 0 ? old->left() : old->right();
      nodes++;
      LoadedNode* next = link == -1 ? nullptr : walk.load_beside(old, link);
      if (old != other.node) walk.drop(old);
      if (next == nullptr) {
        cur = {};
        KnnWalk::release(he);
        continue;
      }
      cur = {next, c->direction == 0 ? next->count() - 1 : 0};
    }
    walk.fill_and_queue(he, query);
  }
  return nodes;
}

// What the searches of one index keep for themselves, apart from the index's
// own data (its tree, object file, pivots and grid).
//
// A search owns, from its begin() to the next begin():
//  - its number (the stamp) and the node and object stamps it sets: a node
//    loaded twice or an object verified twice under one number is a damaged
//    tree;
//  - the record limit of the object file and the cell limit of the tree's
//    key size, which the damage checks compare against.
// Kept from search to search, because the same blocks come back query after
// query, and exact whatever the blocks hold:
//  - the decoded node images (NodeImages), each good until the next load of
//    its block;
//  - one block buffer for object reads that bypass the cache, good until the
//    next read;
//  - the growing search's deferred lists, candidates and leaf marks
//    (GrowViews), emptied by each growing search as it starts;
//  - the best-first searches' queue, emptied by each as it starts.
// None of this is part of the index's observable state: no counter, file or
// result depends on what a former search left here.
#ifndef INDEX_SEARCH_STATE_H_
#define INDEX_SEARCH_STATE_H_

#include <cstdint>
#include <vector>

#include "index/grow_walks.h"
#include "index/knn_queue.h"
#include "index/node_images.h"
#include "object/records.h"

class B_Node;
class B_Tree;
class BlockFile;

class SearchState {
 public:
  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // Starts a search over `tree`, whose object file is `objects` (null: no
  // object checks), with `num_piv` pivots and records of `dim` coordinates.
  // The tree and the file must stay open until the search ends.
  void begin(B_Tree& tree, const BlockFile* objects, int32_t num_piv,
             int32_t dim);

  // Notes that the running search took the node of `block` (read from the
  // tree file, so inside it): a block taken twice in one search ends the
  // program with a message.
  void note_block(int32_t block);
  // The node of `block` (one counted block read), which must be at `level`,
  // noted; good until the next load of the block.
  NodeImages::Node& load_node(int32_t block, int32_t level);
  // The node of `block` (one counted block read), neither checked for its
  // level nor noted; good until the next load of the block.
  NodeImages::Node& read_node(int32_t block) {
    return node_images_.load(*tree_, block);
  }
  // The root of the tree: read as B_Tree::load_root reads it (one counted
  // block read) or, when the tree holds it loaded, taken from there without
  // a read (good until the next call); the tree's loaded root is released
  // either way. With `note`, noted as note_block says.
  NodeImages::Node& load_root(bool note);
  // The child of entry `slot` of the non-leaf `node`: read (one counted
  // block read) and checked for its level as B_Entry::get_son checks it;
  // not noted.
  NodeImages::Node& child(const NodeImages::Node& node, int32_t slot);
  // The cells or boxes of `node` (see NodeImages::Node::cells), each checked
  // by check_decoded_cell when decoded.
  const int32_t* cells(NodeImages::Node& node);
  // Notes that the running search verifies object `id` (the record at
  // `address`): an id verified twice, or beyond the records the object file
  // can hold, ends the program with a message.
  void note_verified(int32_t id, int32_t address) {
    if (id < 0 || id >= record_limit_) verified_failed(id, address);
    uint64_t& word = verified_bits_[static_cast<size_t>(id) >> 6];
    const uint64_t bit = uint64_t{1} << (id & 63);
    if ((word & bit) != 0) verified_failed(id, address);
    word |= bit;
    verified_ids_.push_back(id);
  }
  // Ends the program unless every coordinate of `cell` lies below the cell
  // limit of the running search; `entry` and `block` name it.
  void check_decoded_cell(const int32_t* cell, int32_t block,
                          int32_t entry) const;

  GrowViews& grow_views() { return grow_views_; }
  // The queue of the best-first searches (see above).
  KnnQueue& best_first_queue() { return best_first_queue_; }

  // A test seam, not part of the searches: when a test sets it, the
  // best-first, deferred and growing searches copy their final result list
  // there (deliver). No program sets it.
  std::vector<SortEntry>* result_sink = nullptr;
  void deliver(const std::vector<SortEntry>& list) {
    if (result_sink != nullptr) *result_sink = list;
  }

  // The buffer of object reads that bypass the cache, `len` bytes.
  char* block_buffer(size_t len) {
    block_buf_.resize(len);
    return block_buf_.data();
  }

 private:
  [[noreturn]] void verified_failed(int32_t id, int32_t address) const;

  // Bound by begin().
  B_Tree* tree_ = nullptr;
  const BlockFile* objects_ = nullptr;
  int32_t num_piv_ = 0;

  // The search that took each block last, by block; stamp_ numbers the
  // running search.
  std::vector<uint32_t> node_stamp_;
  uint32_t stamp_ = 0;
  // One bit per object id, set for the ids the running search verified
  // (listed in verified_ids_, by which begin() clears them again); as many
  // as the object file can hold records, record_limit_. A bit rather than a
  // stamp per id keeps the check within the processor's cache.
  std::vector<uint64_t> verified_bits_;
  std::vector<int32_t> verified_ids_;
  int64_t record_limit_ = 0;
  // 2^exact_key_bits of the tree's key size, as an exclusive bound of the
  // decoded coordinates (unsigned, so that negative ones fail too).
  uint64_t cell_limit_ = 0;

  NodeImages node_images_;
  std::vector<char> block_buf_;
  GrowViews grow_views_;
  KnnQueue best_first_queue_;
};

#endif  // INDEX_SEARCH_STATE_H_

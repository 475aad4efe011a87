#include "index/search_state.h"

#include <algorithm>
#include <string>

#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "storage/block_file.h"
#include "storage/fatal.h"

void SearchState::begin(B_Tree& tree, const BlockFile* objects,
                        int32_t num_piv, int32_t dim) {
  tree_ = &tree;
  objects_ = objects;
  num_piv_ = num_piv;
  const size_t blocks = static_cast<size_t>(tree.file->get_num_of_blocks());
  if (node_stamp_.size() < blocks) node_stamp_.resize(blocks, 0);
  if (++stamp_ == 0) {
    std::fill(node_stamp_.begin(), node_stamp_.end(), 0);
    stamp_ = 1;
  }
  for (const int32_t id : verified_ids_)
    verified_bits_[static_cast<size_t>(id) >> 6] = 0;
  verified_ids_.clear();
  // Below 2^31 in any case: a sound tree holds no negative cell.
  cell_limit_ = uint64_t{1} << std::min(exact_key_bits(num_piv, tree.keysize), 31);
  // Ids are the objects' places in the data file, every one of them stored.
  if (objects != nullptr) {
    record_limit_ = static_cast<int64_t>(objects->get_num_of_blocks()) *
                    (objects->get_blocklength() / (8 + 4 * int64_t{dim}));
    const size_t words = static_cast<size_t>(record_limit_ + 63) / 64;
    if (verified_bits_.size() < words) verified_bits_.resize(words, 0);
  }
}

void SearchState::note_block(int32_t block) {
  // Loaded from its block, so the block lies inside the file.
  const size_t b = static_cast<size_t>(block);
  if (b >= node_stamp_.size()) node_stamp_.resize(b + 1, 0);
  if (node_stamp_[b] == stamp_)
    fatal("MetricIndex::load_search_node - block %zu of %s is loaded twice in "
          "one search: the tree has a cycle or a shared subtree\n",
          b, tree_->file->get_filename().c_str());
  node_stamp_[b] = stamp_;
}

void SearchState::verified_failed(int32_t id, int32_t address) const {
  const char* file = objects_->get_filename().c_str();
  // The range test comes first, as in note_verified; an id that passes it can only be here as a
  // duplicate.
  if (id < 0 || id >= record_limit_)
    fatal("MetricIndex::note_verified - the record at address %d of %s holds "
          "object %d, but the file holds at most %lld objects\n",
          address, file, id, static_cast<long long>(record_limit_));
  fatal("MetricIndex::note_verified - object %d (the record at address %d of "
        "%s) is reached twice in one search: two leaves of %s hold it\n",
        id, address, file, tree_->file->get_filename().c_str());
}

NodeImages::Node& SearchState::load_node(int32_t block, int32_t level) {
  NodeImages::Node& node = node_images_.load(*tree_, block);
  // Tested before the block is stamped, so a wrong level is reported as such even if the block was
  // also taken before.
  if (node.level != level)
    fatal("MetricIndex::load_search_node - block %d of %s has level %d, but "
          "its parent entry expects %d\n",
          block, tree_->file->get_filename().c_str(), node.level, level);
  note_block(block);
  return node;
}

NodeImages::Node& SearchState::load_root(bool note) {
  NodeImages::Node& root =
      tree_->root_ptr == nullptr
          ? read_node(tree_->root)
          : node_images_.adopt(*tree_->root_ptr, tree_->keysize);
  if (note) note_block(root.block);
  tree_->del_root();
  return root;
}

NodeImages::Node& SearchState::child(const NodeImages::Node& node,
                                     int32_t slot) {
  const int32_t block = node.son[static_cast<size_t>(slot)];
  NodeImages::Node& c = read_node(block);
  // A child on another level would be read with the wrong entry format.
  if (c.level != node.level - 1)
    fatal("B_Entry::get_son - block %d has level %d, expected %d\n", block,
          c.level, node.level - 1);
  return c;
}

const int32_t* SearchState::cells(NodeImages::Node& node) {
  return node_images_.cells(node, num_piv_, tree_->keysize,
                            [&](const int32_t* cell, int32_t entry) {
                              check_decoded_cell(cell, node.block, entry);
                            });
}

void SearchState::check_decoded_cell(const int32_t* cell, int32_t block,
                                     int32_t entry) const {
  for (int32_t i = 0; i < num_piv_; ++i) {
    // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295, above the
    // largest possible limit of 2^31.
    if (static_cast<uint32_t>(cell[i]) < cell_limit_) continue;
    fatal("MetricIndex::check_decoded_cell - a key of entry %d in block %d of "
          "%s decodes to cell coordinate %d along pivot %d, outside the 0 to "
          "%llu that %d-word keys of %d pivots hold\n",
          entry, block, tree_->file->get_filename().c_str(), cell[i], i,
          static_cast<unsigned long long>(cell_limit_ - 1), tree_->keysize,
          num_piv_);
  }
}

#include "index/knn_common.h"

#include <iostream>
#include <algorithm>
#include <cmath>
#include <string>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"
#include "object/raf.h"
#include "storage/block_file.h"
#include "storage/utils.h"

namespace {

[[noreturn]] void fatal(const std::string& msg) {
  error(msg, true);
  __builtin_unreachable();
}

}  // namespace

void MetricIndex::begin_search() const {
  const size_t blocks = static_cast<size_t>(tree->file->get_num_of_blocks());
  if (node_stamp_.size() < blocks) node_stamp_.resize(blocks, 0);
  if (++search_stamp_ == 0) {
    std::fill(node_stamp_.begin(), node_stamp_.end(), 0);
    std::fill(object_stamp_.begin(), object_stamp_.end(), 0);
    search_stamp_ = 1;
  }
  // Below 2^31 in any case: a sound tree holds no negative cell.
  cell_limit_ = uint64_t{1} << std::min(exact_key_bits(num_piv, tree->keysize), 31);
  // Ids are the objects' places in the data file, every one of them stored.
  if (raf != nullptr && raf->file != nullptr) {
    const BlockFile* file = raf->file;
    record_limit_ = static_cast<int64_t>(file->get_num_of_blocks()) *
                    (file->get_blocklength() / (8 + 4 * int64_t{dim}));
    if (object_stamp_.size() < static_cast<size_t>(record_limit_))
      object_stamp_.resize(static_cast<size_t>(record_limit_), 0);
  }
}

void MetricIndex::note_search_node(const B_Node& node) const {
  note_search_block(node.block);
}

void MetricIndex::note_search_block(int32_t block) const {
  // Loaded from its block, so the block lies inside the file.
  const size_t b = static_cast<size_t>(block);
  if (b >= node_stamp_.size()) node_stamp_.resize(b + 1, 0);
  if (node_stamp_[b] == search_stamp_)
    fatal("MetricIndex::load_search_node - block " + std::to_string(b) +
          " of " + tree->file->get_filename() +
          " is loaded twice in one search: the tree has a cycle or a shared "
          "subtree\n");
  node_stamp_[b] = search_stamp_;
}

void MetricIndex::verified_failed(int32_t id, int32_t address) const {
  const BlockFile* file = raf->file;
  if (id < 0 || id >= record_limit_)
    fatal("MetricIndex::note_verified - the record at address " +
          std::to_string(address) + " of " + file->get_filename() +
          " holds object " + std::to_string(id) + ", but the file holds at "
          "most " + std::to_string(record_limit_) + " objects\n");
  fatal("MetricIndex::note_verified - object " + std::to_string(id) +
        " (the record at address " + std::to_string(address) + " of " +
        file->get_filename() +
        ") is reached twice in one search: two leaves of " +
        tree->file->get_filename() + " hold it\n");
}

NodeImages::Node& MetricIndex::load_search_node(int32_t block,
                                                int32_t level) const {
  NodeImages::Node& node = node_images_.load(*tree, block);
  if (node.level != level)
    fatal("MetricIndex::load_search_node - block " + std::to_string(block) +
          " of " + tree->file->get_filename() + " has level " +
          std::to_string(node.level) + ", but its parent entry expects " +
          std::to_string(level) + "\n");
  note_search_block(block);
  return node;
}

const int32_t* MetricIndex::slot_cell(int32_t block, int32_t slot,
                                      int32_t corner,
                                      const uint32_t* key) const {
  return slot_cells_[corner].get(block, slot, key, tree->keysize, num_piv);
}

const int32_t* MetricIndex::search_cells(NodeImages::Node& node) const {
  return node_images_.cells(node, num_piv, tree->keysize,
                            [&](const int32_t* cell, int32_t entry) {
                              check_decoded_cell(cell, node.block, entry);
                            });
}

void MetricIndex::check_decoded_cell(const int32_t* cell, int32_t block,
                                     int32_t entry) const {
  for (int32_t i = 0; i < num_piv; ++i) {
    if (static_cast<uint32_t>(cell[i]) < cell_limit_) continue;
    fatal("MetricIndex::check_decoded_cell - a key of entry " +
          std::to_string(entry) + " in block " + std::to_string(block) +
          " of " + tree->file->get_filename() + " decodes to cell coordinate " +
          std::to_string(cell[i]) + " along pivot " + std::to_string(i) +
          ", outside the 0 to " + std::to_string(cell_limit_ - 1) + " that " +
          std::to_string(tree->keysize) + "-word keys of " +
          std::to_string(num_piv) + " pivots hold\n");
  }
}

void MetricIndex::query_cell(const Object& q, int32_t* qcell,
                             const char* search) const {
  double d = 0;
  const int32_t p = object_cell(q, qcell, &d);
  if (p < 0) return;
  const std::string query =
      q.id >= 0 ? "query " + std::to_string(q.id) : std::string("the query");
  char dist[32];
  snprintf(dist, sizeof dist, "%g", d);
  fatal(std::string("MetricIndex::") + search + " - the distance of " + query +
        " to pivot " + std::to_string(p) + " is " + dist +
        ", which gives no cell of 0 to 2147483647\n");
}

void print_result_block(const std::vector<SortEntry>& kNN) {
  std::cout << "***********************result*********************\n";
  for (const SortEntry& se : kNN) std::cout << se.id << " " << se.dist << "\n";
  std::cout << "**************************************************\n";
}

int32_t entry_box_bound(const MetricIndex& index, const int32_t* qcell,
                        const B_Entry& e, int32_t block, int32_t slot) {
  const int32_t n = index.num_piv, ks = index.tree->keysize;
  int32_t lo[32], hi[32];
  decode_key(lo, e.min, ks, n);
  decode_key(hi, e.max, ks, n);
  index.check_decoded_cell(lo, block, slot);
  index.check_decoded_cell(hi, block, slot);
  return index.linf_mindist(qcell, lo, hi);
}

int32_t entry_cell_bound(const MetricIndex& index, const int32_t* qcell,
                         const B_Entry& e, int32_t block, int32_t slot) {
  int32_t cell[32];
  decode_key(cell, e.key, index.tree->keysize, index.num_piv);
  index.check_decoded_cell(cell, block, slot);
  return index.linf_distance(qcell, cell);
}

void queue_root(const MetricIndex& index, const int32_t* qcell,
                KnnQueue& queue) {
  index.begin_search();
  index.tree->load_root();
  const B_Node* root = index.tree->root_ptr;
  index.note_search_node(*root);
  for (int32_t i = 0; i < root->num_entries; ++i) {
    const B_Entry& e = *root->entries[i];
    if (root->level > 0) {
      push_entry(queue, e.son, entry_box_bound(index, qcell, e, root->block, i),
                 e.level, e.leafson);
    } else {
      push_entry(queue, e.obj_addr,
                 entry_cell_bound(index, qcell, e, root->block, i), 0, e.son);
    }
  }
  index.tree->del_root();
}

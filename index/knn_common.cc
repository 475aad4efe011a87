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
#include "storage/fatal.h"

void MetricIndex::begin_search() const {
  search_.begin(*tree, raf != nullptr ? raf->file : nullptr, num_piv, dim);
}

void MetricIndex::note_search_node(const B_Node& node) const {
  search_.note_block(node.block);
}

const int32_t* MetricIndex::slot_cell(int32_t block, int32_t slot,
                                      int32_t corner,
                                      const uint32_t* key) const {
  return search_.slot_cell(block, slot, corner, key, tree->keysize, num_piv);
}

void MetricIndex::query_cell(const Object& q, int32_t* qcell,
                             const char* search) const {
  double d = 0;
  const int32_t p = object_cell(q, qcell, &d);
  if (p < 0) return;
  const std::string query =
      q.id >= 0 ? "query " + std::to_string(q.id) : std::string("the query");
  fatal("MetricIndex::%s - the distance of %s to pivot %d is %g, which gives "
        "no cell of 0 to 2147483647\n",
        search, query.c_str(), p, d);
}

std::vector<SortEntry> NearestList::list() const {
  std::vector<Held> held = held_;
  if (held.size() == k_) std::sort(held.begin(), held.end(), Before());
  std::vector<SortEntry> out(held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    out[i].id = held[i].id;
    out[i].dist = held[i].dist;
  }
  return out;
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

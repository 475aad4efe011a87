#include "index/knn_common.h"

#include <iostream>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/hilbert.h"

void print_result_block(const std::vector<SortEntry>& kNN) {
  std::cout << "***********************result*********************\n";
  for (const SortEntry& se : kNN) std::cout << se.id << " " << se.dist << "\n";
  std::cout << "**************************************************\n";
}

int32_t entry_box_bound(const MetricIndex& index, const int32_t* qcell,
                        const B_Entry& e) {
  const int32_t n = index.num_piv, ks = index.tree->keysize;
  int32_t lo[32], hi[32];
  decode_key(lo, e.min, ks, n);
  decode_key(hi, e.max, ks, n);
  return index.linf_mindist(qcell, lo, hi);
}

int32_t entry_cell_bound(const MetricIndex& index, const int32_t* qcell,
                         const B_Entry& e) {
  int32_t cell[32];
  decode_key(cell, e.key, index.tree->keysize, index.num_piv);
  return index.linf_distance(qcell, cell);
}

void queue_root(const MetricIndex& index, const int32_t* qcell,
                KnnQueue& queue) {
  index.tree->load_root();
  const B_Node* root = index.tree->root_ptr;
  for (int32_t i = 0; i < root->num_entries; ++i) {
    const B_Entry& e = *root->entries[i];
    if (root->level > 0) {
      push_entry(queue, e.son, entry_box_bound(index, qcell, e), e.level);
    } else {
      push_entry(queue, e.obj_addr, entry_cell_bound(index, qcell, e), 0);
    }
  }
  index.tree->del_root();
}

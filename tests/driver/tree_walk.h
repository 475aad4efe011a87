// Reading a built tree back for the driver tests.
#ifndef TESTS_DRIVER_TREE_WALK_H_
#define TESTS_DRIVER_TREE_WALK_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"

struct LeafEntry {
  std::vector<uint32_t> key;
  int32_t id;
  int32_t obj_addr;
};

struct TreeShape {
  int32_t nodes = 0;   // nodes reachable from the root
  int32_t leaves = 0;
  int32_t height = 0;  // level of the root
  std::vector<LeafEntry> entries;  // leaf entries, left to right
};

// Visits `node` and its subtree depth-first in entry order; `inner` sees
// every non-leaf entry with the leaf entries below it.
inline void walk_subtree(
    B_Node* node, TreeShape& shape,
    const std::function<void(B_Entry*, const std::vector<LeafEntry>&)>& inner) {
  shape.nodes++;
  const int32_t ks = node->my_tree->keysize;
  if (node->level == 0) {
    shape.leaves++;
    for (int32_t i = 0; i < node->num_entries; ++i) {
      B_Entry* e = node->entries[i];
      shape.entries.push_back(
          {std::vector<uint32_t>(e->key, e->key + ks), e->son, e->obj_addr});
    }
    return;
  }
  for (int32_t i = 0; i < node->num_entries; ++i) {
    B_Entry* e = node->entries[i];
    const size_t first = shape.entries.size();
    walk_subtree(e->get_son(), shape, inner);
    e->del_son();
    if (inner)
      inner(e, std::vector<LeafEntry>(shape.entries.begin() + first,
                                      shape.entries.end()));
  }
}

// The shape of the tree <name>.b, opened without a cache and closed again.
inline TreeShape read_tree(
    const std::string& name,
    const std::function<void(B_Entry*, const std::vector<LeafEntry>&)>& inner =
        nullptr) {
  B_Tree tree;
  tree.init_restore(name, nullptr);
  tree.load_root();
  TreeShape shape;
  shape.height = tree.root_ptr->level;
  walk_subtree(tree.root_ptr, shape, inner);
  tree.close();
  return shape;
}

#endif  // TESTS_DRIVER_TREE_WALK_H_

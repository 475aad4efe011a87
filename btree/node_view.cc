#include "btree/node_view.h"

#include "storage/fatal.h"

// The wording is the node loader's since before the view existed.
void NodeView::fail_level(int32_t block, int level) {
  fatal("B_Node::init_restore - block %d has level %d\n", block, level);
}

void NodeView::fail_capacity(int32_t capacity) {
  fatal("capacity = %d\nb_node::init - capcity too small.\n", capacity);
}

void NodeView::fail_count(int32_t block, int32_t count, int32_t capacity) {
  fatal("B_Node::read_from_buffer - block %d holds %d entries, capacity %d\n",
        block, count, capacity);
}

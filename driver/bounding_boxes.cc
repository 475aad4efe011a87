/*
 * Walks a tree depth first and turns the cells of its leaves into boxes that grow on the way up.
 * One recursive function serves both curves; a Curve value tells it how to decode leaf keys and
 * encode corners. Each child's box is stored in its parent's entry and also folded into the
 * parent's own box, which is handed one level up.
 */
#include "driver/bounding_boxes.h"

#include <cstring>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "index/cell_enum.h"
#include "index/hilbert.h"
#include "index/zorder.h"
#include "storage/block_file.h"

namespace {

// One curve: its leaf keys decode as `keys` says; `encode` turns a cell of n
// coordinates into a key of keysize words.
struct Curve {
  CurveKeys keys;
  void (*encode)(uint32_t* key, const int32_t* cell, int32_t ks, int32_t n,
                 int32_t bits);
};

// The key functions of the two curves take different arguments. Lambdas without captures give them
// one signature and still convert to a plain function pointer.
const Curve kHilbert = {
    CurveKeys::kHilbert,
    [](uint32_t* key, const int32_t* cell, int32_t ks, int32_t n, int32_t) {
      hilbert_cell_key(key, cell, n, ks);
    }};

const Curve kZorder = {
    CurveKeys::kZorder,
    [](uint32_t* key, const int32_t* cell, int32_t, int32_t n, int32_t bits) {
      zorder_encode(key, cell, n, bits);
    }};

// Widens `box`, n lower then n upper coordinates, to cover lo..hi. With n = 2, box {3,5,7,9} and
// the corners (1,6) and (4,10) give {1,5,7,10}.
void fold(std::vector<int32_t>& box, const int32_t* lo, const int32_t* hi,
          int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (lo[i] < box[i]) box[i] = lo[i];
    if (hi[i] > box[n + i]) box[n + i] = hi[i];
  }
}

std::vector<int32_t> boxes(B_Node* node, const MetricIndex& index,
                           int32_t cell_bound, const Curve& curve) {
  const int32_t n = index.num_piv;
  const int32_t ks = node->my_tree->keysize;
  std::vector<int32_t> box(2 * n, 0);
  for (int32_t i = 0; i < n; ++i) box[i] = cell_bound;

  if (node->level == 0) {
    leaf_cell_box(CellGrid{n, ks, index.bits}, curve.keys, *node, cell_bound,
                  box.data(), box.data() + n);
    return box;
  }
  for (int32_t i = 0; i < node->num_entries; ++i) {
    B_Entry* e = node->entries[i];
    std::vector<int32_t> child =
        boxes(e->get_son(), index, cell_bound, curve);
    // The child's box is a separate vector, so the child can be released here, which keeps the
    // pass from holding the whole tree in memory.
    e->del_son();
    fold(box, child.data(), child.data() + n, n);
    // The entry gets the box of its own child, not the box this node has gathered so far.
    curve.encode(e->min, child.data(), ks, n, index.bits);
    curve.encode(e->max, child.data() + n, ks, n, index.bits);
  }
  BlockFile* file = node->my_tree->file;
  // Starts as zeros because the block format wants zero bytes after the last entry. The write
  // comes after the loop, when all entries have their corners.
  std::vector<char> buf(file->get_blocklength(), 0);
  node->write_to_buffer(buf.data());
  file->write_block(buf.data(), node->block);
  return box;
}

}  // namespace

std::vector<int32_t> compute_bounding_boxes(B_Node* node,
                                            const MetricIndex& index,
                                            int32_t cell_bound) {
  return boxes(node, index, cell_bound, kHilbert);
}

std::vector<int32_t> compute_bounding_boxes_zorder(B_Node* node,
                                                   const MetricIndex& index,
                                                   int32_t cell_bound) {
  return boxes(node, index, cell_bound, kZorder);
}

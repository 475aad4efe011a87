// The tree nodes that the searches load, kept decoded between loads.
//
// Every load still reads the node's block from the tree file, one counted
// block read as B_Tree::load_node makes; only when the block's bytes differ
// from those decoded last time is it decoded again, through a NodeView with
// the node loader's checks. The cells of leaf keys and of the boxes of non-leaf entries
// are decoded on first use after that. So the searches read and count the
// same blocks and see the same entries as with nodes made per load, without
// making and releasing every entry of every node they visit.
#ifndef INDEX_NODE_IMAGES_H_
#define INDEX_NODE_IMAGES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "btree/node_view.h"

class B_Node;
class B_Tree;

class NodeImages {
 public:
  // What the searches use of a node: its level and its entries in order.
  struct Node {
    int32_t block = -1;
    int32_t level = -1;
    int32_t count = 0;
    std::vector<int32_t> son;       // child block, or object id in a leaf
    std::vector<int32_t> obj_addr;  // leaf entries: the object address
    std::vector<int32_t> leafson;
    // The neighbours on its level, -1 at the ends.
    int32_t left = -1;
    int32_t right = -1;
    // keysize words per entry: the key (leaf), else min then max.
    std::vector<uint32_t> words;
    // Non-leaf entries: their key, keysize words each (a leaf's keys are
    // its words).
    std::vector<uint32_t> keys;
    // Leaf: num_piv coordinates per entry, the cell of its key. Non-leaf:
    // 2 * num_piv per entry, the lower then the upper corner of its box.
    // Valid once `decoded`.
    std::vector<int32_t> cells;
    bool decoded = false;
    // The cells have been through the check of cells() (decoded_cells
    // decodes without it).
    bool checked = false;
    // The same cells of Z-order keys, and for leaf entries whether the key
    // is its cell's key (the unused high bits 0); valid once `zdecoded`.
    std::vector<int32_t> zcells;
    std::vector<uint8_t> keyed;
    bool zdecoded = false;
    // The block's bytes as decoded last.
    NodeView view;
  };

  // Reads data block `block` of `tree` straight from its file (one counted
  // block read; a block outside the file ends the program there) and
  // returns the node it holds, decoded anew when its bytes changed (a
  // damaged block ends the program as B_Node::init_restore does). The node,
  // its view included, is good until the next load of the same block.
  Node& load(B_Tree& tree, int32_t block);
  // A node held as an object (with keys of `keysize` words) as a Node
  // without a view, kept apart from the images of the blocks; good until
  // the next call.
  Node& adopt(const B_Node& node, int32_t keysize);

  // The cells of `node` (see Node::cells), decoding its keys with
  // decode_key(num_piv, tree keysize) unless they are decoded; `check`
  // (cell, entry) sees every decoded cell or corner, in entry order, lower
  // corner first.
  template <class Check>
  const int32_t* cells(Node& node, int32_t num_piv, int32_t keysize,
                       Check check);
  // The same cells without the check: the caller checks those it uses.
  static const int32_t* decoded_cells(Node& node, int32_t num_piv,
                                      int32_t keysize);
  // The cells of Z-order keys of `bits` bits per coordinate (see
  // Node::zcells), decoded unless they are.
  static const int32_t* zorder_cells(Node& node, int32_t num_piv,
                                     int32_t keysize, int32_t bits);

 private:
  // Sets the block, level, count and neighbours of `node` and sizes its arrays for
  // `count` entries with keys of `keysize` words; returns the keys per
  // entry (1 in a leaf, 2 above).
  static int32_t shape(Node& node, int32_t block, int32_t level, int32_t count,
                       int32_t left, int32_t right, int32_t keysize);

  struct Image {
    std::vector<char> bytes;  // the block as last decoded; empty: none yet
    Node node;
  };
  std::vector<std::unique_ptr<Image>> images_;  // by block
  Node adopted_;
  std::vector<char> buf_;
};

template <class Check>
const int32_t* NodeImages::cells(Node& node, int32_t num_piv, int32_t keysize,
                                 Check check) {
  decoded_cells(node, num_piv, keysize);
  if (!node.checked) {
    const int32_t per = node.level == 0 ? 1 : 2;
    for (int32_t i = 0; i < node.count; ++i)
      for (int32_t c = 0; c < per; ++c)
        check(&node.cells[(static_cast<size_t>(i) * per + c) * num_piv], i);
    node.checked = true;
  }
  return node.cells.data();
}

#endif  // INDEX_NODE_IMAGES_H_

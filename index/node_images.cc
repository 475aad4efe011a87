#include "index/node_images.h"

#include <algorithm>
#include <cstring>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "index/hilbert.h"
#include "index/zorder.h"
#include "storage/block_file.h"

int32_t NodeImages::shape(Node& node, int32_t block, int32_t level,
                          int32_t count, int32_t left, int32_t right,
                          int32_t keysize) {
  node.block = block;
  node.level = level;
  node.count = count;
  node.left = left;
  node.right = right;
  node.son.resize(count);
  node.obj_addr.resize(count);
  node.leafson.resize(count);
  const int32_t per = level == 0 ? 1 : 2;
  node.words.resize(static_cast<size_t>(count) * per * keysize);
  node.keys.resize(level == 0 ? 0 : static_cast<size_t>(count) * keysize);
  return per;
}

NodeImages::Node& NodeImages::load(B_Tree& tree, int32_t block) {
  const size_t len = static_cast<size_t>(tree.file->get_blocklength());
  buf_.resize(len);
  tree.file->read_block(buf_.data(), block);
  // Read, so the block lies inside the file.
  const size_t b = static_cast<size_t>(block);
  if (b >= images_.size()) images_.resize(b + 1);
  if (!images_[b]) images_[b] = std::make_unique<Image>();
  Image& image = *images_[b];
  if (image.bytes.size() == len &&
      memcmp(image.bytes.data(), buf_.data(), len) == 0)
    return image.node;

  image.bytes = buf_;
  Node& node = image.node;
  node.view = NodeView(image.bytes.data(), block, tree.node_format());
  const NodeView& v = node.view;
  const int32_t ks = tree.keysize;
  const int32_t per = shape(node, block, v.level(), v.count(), v.left(),
                            v.right(), ks);
  for (int32_t i = 0; i < node.count; ++i) {
    node.son[i] = v.son(i);
    node.obj_addr[i] = v.is_leaf() ? v.obj_addr(i) : -1;
    node.leafson[i] = v.leafson(i);
    uint32_t* w = &node.words[static_cast<size_t>(i) * per * ks];
    if (per == 1) {
      v.key(i, w);
    } else {
      v.key(i, &node.keys[static_cast<size_t>(i) * ks]);
      v.min(i, w);
      v.max(i, w + ks);
    }
  }
  node.decoded = node.checked = node.zdecoded = false;
  return node;
}

NodeImages::Node& NodeImages::adopt(const B_Node& node, int32_t keysize) {
  Node& a = adopted_;
  const int32_t ks = keysize;
  const int32_t per = shape(a, node.block, node.level, node.num_entries,
                            node.left_sibling, node.right_sibling, ks);
  for (int32_t i = 0; i < a.count; ++i) {
    const B_Entry& e = *node.entries[i];
    a.son[i] = e.son;
    a.obj_addr[i] = e.obj_addr;
    a.leafson[i] = e.leafson;
    uint32_t* w = &a.words[static_cast<size_t>(i) * per * ks];
    if (per == 1) {
      std::memcpy(w, e.key, sizeof(uint32_t) * ks);
    } else {
      std::memcpy(&a.keys[static_cast<size_t>(i) * ks], e.key,
                  sizeof(uint32_t) * ks);
      std::memcpy(w, e.min, sizeof(uint32_t) * ks);
      std::memcpy(w + ks, e.max, sizeof(uint32_t) * ks);
    }
  }
  a.view = NodeView();
  a.decoded = a.checked = a.zdecoded = false;
  return a;
}

const int32_t* NodeImages::decoded_cells(Node& node, int32_t num_piv,
                                         int32_t keysize) {
  if (node.decoded) return node.cells.data();
  const int32_t per = node.level == 0 ? 1 : 2;
  const size_t parts = static_cast<size_t>(node.count) * per;
  node.cells.resize(parts * num_piv);
  for (size_t p = 0; p < parts; ++p)
    decode_key(&node.cells[p * num_piv], &node.words[p * keysize], keysize,
               num_piv);
  node.decoded = true;
  return node.cells.data();
}

const int32_t* NodeImages::zorder_cells(Node& node, int32_t num_piv,
                                        int32_t keysize, int32_t bits) {
  if (node.zdecoded) return node.zcells.data();
  const int32_t per = node.level == 0 ? 1 : 2;
  const size_t parts = static_cast<size_t>(node.count) * per;
  node.zcells.resize(parts * num_piv);
  node.keyed.assign(parts, 1);
  // The keys leave the top 32 * keysize - num_piv * bits bits of word 0
  // unused.
  const int32_t spare = 32 * keysize - num_piv * bits;
  // With keysize 1, 3 pivots and 10 bits, spare is 2 and the mask 0xC0000000. The outer cases
  // avoid shifts by 32 or more, or by a negative count, which are undefined.
  const uint32_t spare_mask =
      spare <= 0 ? 0u : spare >= 32 ? ~0u : ~0u << (32 - spare);
  for (size_t p = 0; p < parts; ++p) {
    const uint32_t* key = &node.words[p * keysize];
    zorder_decode(&node.zcells[p * num_piv], key, num_piv, bits);
    node.keyed[p] = (key[0] & spare_mask) == 0;
  }
  node.zdecoded = true;
  return node.zcells.data();
}

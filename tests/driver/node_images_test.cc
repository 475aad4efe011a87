// NodeImages against nodes loaded with B_Tree::load_node: the same entries
// and reads, decoded anew when a block changes, damaged blocks refused alike.
#include <memory>
#include <string>
#include <vector>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "driver/build.h"
#include "gtest/gtest.h"
#include "index/hilbert.h"
#include "index/node_images.h"
#include "storage/block_file.h"
#include "storage/coding.h"
#include "tests/driver/driver_test_util.h"
#include "tests/fatal.h"

namespace {

// Checks `got` against the node of its block loaded the usual way. Its
// cells are checked once, when they are decoded (`fresh`).
void expect_as_loaded(B_Tree& tree, NodeImages& images, NodeImages::Node& got,
                      int32_t num_piv, bool fresh) {
  std::unique_ptr<B_Node> want(tree.load_node(got.block));
  const int32_t ks = tree.keysize;
  ASSERT_EQ(got.level, want->level);
  ASSERT_EQ(got.count, want->num_entries);
  EXPECT_EQ(got.view.block(), got.block);
  EXPECT_EQ(got.view.count(), got.count);
  EXPECT_EQ(got.view.left(), want->left_sibling);
  EXPECT_EQ(got.view.right(), want->right_sibling);
  EXPECT_EQ(got.left, want->left_sibling);
  EXPECT_EQ(got.right, want->right_sibling);
  std::vector<int32_t> decoded;
  const int32_t* cells =
      images.cells(got, num_piv, ks, [&](const int32_t* c, int32_t) {
        decoded.insert(decoded.end(), c, c + num_piv);
      });
  ASSERT_EQ(decoded.size(), fresh ? got.cells.size() : 0);
  const int32_t per = got.level == 0 ? 1 : 2;
  for (int32_t i = 0; i < got.count; ++i) {
    const B_Entry& e = *want->entries[i];
    EXPECT_EQ(got.son[i], e.son);
    EXPECT_EQ(got.obj_addr[i], e.obj_addr);
    EXPECT_EQ(got.leafson[i], e.leafson);
    if (per == 2) {  // the key of the lookups; a leaf's is its words
      EXPECT_EQ(std::vector<uint32_t>(&got.keys[size_t(i) * ks],
                                      &got.keys[size_t(i + 1) * ks]),
                std::vector<uint32_t>(e.key, e.key + ks));
    }
    const uint32_t* keys[2] = {per == 1 ? e.key : e.min, e.max};
    for (int32_t c = 0; c < per; ++c) {
      std::vector<int32_t> cell(num_piv);
      decode_key(cell.data(), keys[c], ks, num_piv);
      const int32_t* at = cells + (static_cast<size_t>(i) * per + c) * num_piv;
      EXPECT_EQ(std::vector<int32_t>(at, at + num_piv), cell)
          << "block " << got.block << " entry " << i << " part " << c;
    }
  }
}

TEST(NodeImagesTest, EveryBlockAsLoadedOneReadPerLoad) {
  KnnFixture f = make_knn_fixture("node_images", 900, 90, 256);
  RestoredIndex r = restore_index(f.cfg, 0, 5);
  B_Tree& tree = *r.index->tree;
  const int32_t n = r.index->num_piv;
  NodeImages images;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t b = 0; b < tree.file->get_num_of_blocks(); ++b) {
      SCOPED_TRACE("pass " + std::to_string(pass) + " block " +
                   std::to_string(b));
      const double reads = block_reads;
      NodeImages::Node& node = images.load(tree, b);
      EXPECT_EQ(block_reads, reads + 1);
      EXPECT_EQ(node.block, b);
      expect_as_loaded(tree, images, node, n, pass == 0);
    }
  }
  // A block that changes on disk is decoded anew: block 2 takes the bytes
  // of another block of its level.
  const int32_t len = tree.file->get_blocklength();
  std::vector<char> a(len), b(len);
  int32_t other = -1;
  tree.file->read_block(a.data(), 2);
  for (int32_t i = 3; i < tree.file->get_num_of_blocks() && other < 0; ++i) {
    tree.file->read_block(b.data(), i);
    if (b[node_layout::kLevel] == a[node_layout::kLevel]) other = i;
  }
  ASSERT_GE(other, 0);
  images.load(tree, 2);
  tree.file->write_block(b.data(), 2);
  NodeImages::Node& changed = images.load(tree, 2);
  expect_as_loaded(tree, images, changed, n, true);
  EXPECT_EQ(changed.son[0], images.load(tree, other).son[0]);
  // A damaged block ends the program as a node load would.
  put_int32(b.data() + node_layout::kCount, 100000);
  tree.file->write_block(b.data(), 2);
  EXPECT_FATAL(images.load(tree, 2),
               "B_Node::read_from_buffer - block 2 holds 100000 entries");
  tree.file->write_block(a.data(), 2);
  tree.close();
}

}  // namespace

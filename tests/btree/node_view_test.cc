// NodeView against nodes loaded with B_Tree::load_node: the same fields for
// every block of bulk-loaded trees, the same messages for damaged blocks.
#include "btree/node_view.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "storage/block_file.h"
#include "tests/btree/btree_test_util.h"

namespace {

std::vector<char> block_bytes(B_Tree& tree, int32_t block) {
  std::vector<char> b(static_cast<size_t>(tree.file->get_blocklength()));
  tree.file->read_block(b.data(), block);
  return b;
}

// Loads the same block twice, as raw bytes under a NodeView and as a B_Node, and compares the two
// field by field. Both come from the file, so changes to a node must have been written back before
// the call.
void expect_view_as_loaded(B_Tree& tree, int32_t block) {
  SCOPED_TRACE("block " + std::to_string(block));
  const std::vector<char> image = block_bytes(tree, block);
  const NodeView v(image.data(), block, tree.node_format());
  std::unique_ptr<B_Node> n(tree.load_node(block));
  const int k = tree.keysize;
  // Level and count must agree before the loop, which indexes the loaded node's entries up to the
  // view's count.
  ASSERT_EQ(v.level(), n->level);
  ASSERT_EQ(v.count(), n->num_entries);
  EXPECT_EQ(v.capacity(), n->capacity);
  EXPECT_EQ(v.left(), n->left_sibling);
  EXPECT_EQ(v.right(), n->right_sibling);
  EXPECT_EQ(v.block(), block);
  std::vector<uint32_t> words(k);
  for (int i = 0; i < v.count(); i++) {
    const B_Entry* e = n->entries[i];
    EXPECT_EQ(v.son(i), e->son);
    EXPECT_EQ(v.leafson(i), e->leafson);
    v.key(i, words.data());
    EXPECT_EQ(words, std::vector<uint32_t>(e->key, e->key + k));
    for (int w = 0; w < k; w++) EXPECT_EQ(v.key_word(i, w), e->key[w]);
    if (v.is_leaf()) {
      EXPECT_EQ(v.obj_addr(i), e->obj_addr);
    } else {
      v.min(i, words.data());
      EXPECT_EQ(words, std::vector<uint32_t>(e->min, e->min + k));
      v.max(i, words.data());
      EXPECT_EQ(words, std::vector<uint32_t>(e->max, e->max + k));
    }
    // Keys at, just below and just above each entry's.
    for (uint32_t d : {0u, 1u, 0xFFFFFFFFu}) {
      B_Entry* probe = make_leaf_entry(&tree, {}, 0);
      for (int w = 0; w < k; w++) probe->key[w] = e->key[w];
      // Unsigned addition makes 0xFFFFFFFF a step of -1. Only the last word moves: a last word of
      // 0 wraps to 0xFFFFFFFF with no borrow from the word before it.
      probe->key[k - 1] += d;
      EXPECT_EQ(v.compare_key(i, probe->key), e->compare_key(probe));
      EXPECT_EQ(v.locate_key_forward(probe->key), n->locate_key_forward(probe));
      release_entry(probe);
    }
  }
  // The comparison changed nothing, so the flag is cleared before the node is destroyed, to keep
  // the block from being written back.
  n->dirty = false;
}

TEST(NodeViewTest, EveryBlockAsTheLoaderSeesIt) {
  struct Case {
    const char* name;
    int32_t blocklength, keysize, n;
  };
  // The 73-byte blocks sit at the lower limit: a 13-byte header and 20-byte inner entries with
  // one-word keys give (73 - 13) / 20 = 3 entries.
  const Case cases[] = {
      {"one leaf", 4096, 1, 12},
      {"two levels", 4096, 2, 600},
      {"four levels of small blocks", 256, 3, 900},
      {"tiny blocks", 73, 1, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = temp_name(std::string("t") + c.name[0]);
    write_file(name + ".txt", key_list_text(ascending_records(c.n, c.keysize)));
    B_Tree tree;
    tree.init(name, c.blocklength, nullptr, c.keysize);
    tree.bulkload(name + ".txt");
    const int32_t blocks = tree.file->get_num_of_blocks();
    // Distinct object addresses and boxes in every entry.
    uint32_t fill = 1;
    for (int32_t b = 0; b < blocks; b++) {
      std::unique_ptr<B_Node> n(tree.load_node(b));
      for (int i = 0; i < n->num_entries; i++) {
        B_Entry* e = n->entries[i];
        e->obj_addr = static_cast<int32_t>(fill++ * 3);
        // Only inner entries carry boxes, so on a leaf the condition fails at once and the body
        // never runs.
        for (int w = 0; n->level > 0 && w < c.keysize; w++) {
          e->min[w] = fill++;
          e->max[w] = 0xF0000000u + fill++;
        }
      }
      // Set before the node is destroyed at the end of this pass, because the next loop reads
      // every block afresh.
      n->dirty = true;
    }
    for (int32_t b = 0; b < blocks; b++) expect_view_as_loaded(tree, b);
    tree.close();
  }
}

using NodeViewDeathTest = FreshProcessDeathTest;

// Each damaged block ends a view and a node load with the same lines.
TEST_F(NodeViewDeathTest, DamagedBlocksEndAsTheLoaderEnds) {
  struct Case {
    const char* name;
    int32_t blocklength;
    std::string header;  // level byte and count
    const char* message;
  };
  // The level byte is signed, so 0xFD is -3. It also selects the capacity: 340 at level 0, which
  // 341 exceeds by one, and 204 at level 1. In 53 bytes an inner node gets (53 - 13) / 20 = 2
  // entries.
  const Case cases[] = {
      {"negative level", 4096, std::string(1, '\xFD') + le32(0),
       "^B_Node::init_restore - block 2 has level -3\n$"},
      {"count above capacity", 4096, std::string(1, '\0') + le32(341),
       "^B_Node::read_from_buffer - block 2 holds 341 entries, capacity 340\n$"},
      {"negative count", 4096, std::string(1, '\1') + le32(-1),
       "^B_Node::read_from_buffer - block 2 holds -1 entries, capacity 204\n$"},
      {"capacity below 3", 53, std::string(1, '\1') + le32(0),
       "^capacity = 2\nb_node::init - capcity too small.\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    B_Tree tree;
    tree.init(temp_name("t"), c.blocklength, nullptr, 1);
    std::string block(static_cast<size_t>(c.blocklength), '\0');
    block.replace(0, c.header.size(), c.header);
    // These 8 bytes are the two sibling numbers; left at the zero fill they would name block 0.
    block.replace(node_layout::kLeft, 8, le32(-1) + le32(-1));
    // The expected messages name block 2, so the damaged block has to land there.
    ASSERT_EQ(tree.file->append_block(block.data()), 2);
    const NodeFormat format = tree.node_format();
    // The view takes the bytes from memory and the loader reads the appended copy, so one pattern
    // must match both.
    EXPECT_FATAL(NodeView(block.data(), 2, format), c.message);
    EXPECT_FATAL(tree.load_node(2), c.message);
    tree.close();
  }
}

}  // namespace

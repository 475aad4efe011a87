/*
 * Checks key search, tracing and the whole-tree consistency check on bulk-loaded trees. Most use
 * 73-byte blocks, so that a few records already fill several leaves and a search has to follow
 * sibling links. SearchTest builds the shared 15-record tree and tags its leaf entries with
 * addresses, which the searches then return. The death tests damage one node, write it back and
 * expect check() to end the program naming the place where it noticed.
 */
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

// Leaves of 5 entries (73-byte blocks, keysize 1) under a root of 3:
//   block 2: keys 1 2 3 7 7   ids 0..4
//   block 3: keys 7 7 7 7 7   ids 5..9
//   block 4: keys 7 7 9 10 11 ids 10..14
// Every leaf entry's obj_addr is 100 + its id.
class SearchTest : public testing::Test {
 protected:
  // Of 73 bytes 13 are header, leaving 60: five 12-byte leaf entries or three 20-byte non-leaf
  // ones. Fifteen records thus fill blocks 2 to 4 exactly, and the root becomes block 5.
  void SetUp() override {
    name_ = temp_name("t");
    const uint32_t keys[] = {1, 2, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9, 10, 11};
    std::vector<Record> records;
    for (int i = 0; i < 15; i++) records.push_back(Record{i, {keys[i]}});
    write_file(name_ + ".txt", key_list_text(records));
    tree_.init(name_, 73, nullptr, 1);
    tree_.bulkload(name_ + ".txt");
    ASSERT_EQ(tree_.root, 5);
    for (int32_t b = 2; b <= 4; b++) {
      std::unique_ptr<B_Node> leaf(tree_.load_node(b));
      for (int i = 0; i < leaf->num_entries; i++)
        leaf->entries[i]->obj_addr = 100 + leaf->entries[i]->son;
      // The key list carries no addresses, so they are set afterwards; the dirty mark makes the
      // leaf's destruction at the end of each round write them.
      leaf->dirty = true;
    }
    double stats[3] = {0, 0, 0};
    ASSERT_TRUE(tree_.check(stats));
    // The first count is leaf entries, the second nodes: three leaves and the root.
    ASSERT_EQ(stats[0], 15);
    ASSERT_EQ(stats[1], 4);
  }
  void TearDown() override { tree_.close(); }

  // Changes node `block` with `edit` and writes it back.
  template <typename Edit>
  void edit_node(int32_t block, Edit edit) {
    // Destroyed on return, which writes the node, so a check() that follows reads the edited
    // block.
    std::unique_ptr<B_Node> n(tree_.load_node(block));
    edit(n.get());
    n->dirty = true;
  }

  std::string name_;
  B_Tree tree_;
};

// The root's keys are 1, 7, 7, and the descent takes the first equal one, which leads to the
// middle leaf, block 3. The run extends to both sides of it, so both sibling links are needed to
// collect all nine addresses.
TEST_F(SearchTest, RunOfEqualKeysOverThreeLeaves) {
  tree_.load_root();
  std::vector<int32_t> list;
  uint32_t next = 0;
  double reads = block_reads;
  uint32_t key = 7;
  EXPECT_EQ(tree_.root_ptr->find_key(&key, &next, list), 1);
  // The leaf of the descent in slot order, then the left leaf backwards,
  // then the right leaf forwards.
  EXPECT_EQ(list, (std::vector<int32_t>{105, 106, 107, 108, 109, 104, 103, 110, 111}));
  // The first key above 7, met where the walk to the right stops.
  EXPECT_EQ(next, 9u);
  EXPECT_EQ(block_reads - reads, 3);  // the three leaves; the root was loaded
  EXPECT_NE(tree_.root_ptr, nullptr);  // left loaded
  tree_.del_root();
}

TEST_F(SearchTest, KeysAroundAndBetween) {
  struct Case { uint32_t key; int result; std::vector<int32_t> list; uint32_t next; };
  // A value that is no key in the tree, to show when find_key leaves next alone.
  const uint32_t kUntouched = 0xDEADu;
  // Key 8 goes down by the last smaller root key, 7, to block 4, finds no match and reports 9 as
  // the next key. Keys 11 and 12 have nothing larger after them, so next stays untouched. Key 0
  // has no root entry to follow, which is the one case with result 0.
  const Case cases[] = {
      {2, 1, {101}, 3},
      {8, 1, {}, 9},
      {11, 1, {114}, kUntouched},
      {12, 1, {}, kUntouched},
      {0, 0, {}, kUntouched},  // below every key of the non-leaf root
      {1, 1, {100}, 2},
  };
  tree_.load_root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<int32_t> list;
    uint32_t next = kUntouched;
    EXPECT_EQ(tree_.root_ptr->find_key(&c.key, &next, list), c.result);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(next, c.next);
  }
  tree_.del_root();
}

// In a leaf root a key below all others still gives 1, unlike in a non-leaf root, and next becomes
// the smallest key. Each input line is an id followed by its key, so the keys here are 5 and 6.
TEST(FindKeyTest, LeafRoot) {
  B_Tree tree;
  std::string name = temp_name("t");
  write_file(name + ".txt", "4 5\n3 6\n");
  tree.init(name, 4096, nullptr, 1);
  tree.bulkload(name + ".txt");
  tree.load_root();
  std::vector<int32_t> list;
  uint32_t key = 2, next = 0;
  EXPECT_EQ(tree.root_ptr->find_key(&key, &next, list), 1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(next, 5u);
  tree.close();
  // An empty leaf root: nothing to look at, next untouched.
  tree.init(name, 4096, nullptr, 1);
  tree.load_root();
  next = 77;
  EXPECT_EQ(tree.root_ptr->find_key(&key, &next, list), 1);
  EXPECT_EQ(next, 77u);
  tree.close();
}

TEST_F(SearchTest, TraceAndPrint) {
  tree_.load_root();
  B_Entry* e = make_leaf_entry(&tree_, {9}, 12);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(tree_.root_ptr->trace_search(e));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "9.000000 2\n7 10 110 \n7 11 111 \n9 12 112 \n10 13 113 \n11 14 114 \n\n");
  // Id 13 belongs to key 10, so matching the key alone would wrongly succeed.
  e->leafson = 13;  // key 9 with another id is not there
  testing::internal::CaptureStdout();
  EXPECT_FALSE(tree_.root_ptr->trace_search(e));
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  tree_.root_ptr->print();
  // Each line is a root entry's key and its leafson, the id of the first record below it: 0, 5 and
  // 10.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 0\n7 5\n7 10\n\n");
  release_entry(e);
  tree_.del_root();
}

// The threadsafe style runs each fatal statement in a child that starts the test anew, so a case
// damages a newly built tree and not one already damaged by the case before.
class SearchDeathTest : public SearchTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SearchTest::SetUp();
  }
};

TEST_F(SearchDeathTest, CheckFindsDamage) {
  double stats[3] = {0, 0, 0};
  // Block 3 should point left to block 2. A leaf's entries are counted before its links are
  // compared, hence 5 + 5 = 10 entries seen and slot 4, the last one, in the message.
  EXPECT_FATAL(
      {
        edit_node(3, [](B_Node* n) { n->left_sibling = 4; });
        tree_.check(stats);
      },
      "^Left sibling ptr error\nBlock 3, level 0, entry 4\nCapacity = 5\n"
      "Seen 10 entries so far.\nI am aborting...\n$");
  // A wrong right link is noticed on reaching the next node of the level, so the damage in block 2
  // is reported at block 3.
  EXPECT_FATAL(
      {
        edit_node(2, [](B_Node* n) { n->right_sibling = 4; });
        tree_.check(stats);
      },
      "^Right sibling ptr error\nBlock 3, level 0, entry 4\nI am aborting...\n$");
  // The keys become 7 7 6 10 11; the message names the left slot of the pair out of order, slot 1.
  EXPECT_FATAL(
      {
        edit_node(4, [](B_Node* n) { n->entries[2]->key[0] = 6; });
        tree_.check(stats);
      },
      "^Entry ordering error\nBlock 4, level 0, entry 1\nI am aborting...\n$");
  // The root entry then says 6 while the first record below it has id 5.
  EXPECT_FATAL(
      {
        edit_node(5, [](B_Node* n) { n->entries[1]->leafson = 6; });
        tree_.check(stats);
      },
      "^Entry content error\nBlock 5, level 1, entry 1\nI am aborting...\n$");
  // An emptied leaf has no first record to match, and the fault is reported at its parent entry,
  // slot 2 of block 5.
  EXPECT_FATAL(
      {
        edit_node(4, [](B_Node* n) { n->num_entries = 0; });
        tree_.check(stats);
      },
      "^Entry content error\nBlock 5, level 1, entry 2\nI am aborting...\n$");
}


// The sibling chains of every level, in a tree of three levels (73-byte
// blocks, keysize 1: leaves of 5, inner nodes of 3 entries):
//   level 0: blocks 2 .. 9, 5 entries each
//   level 1: blocks 10 (leaves 2 3 4), 11 (5 6 7), 12 (8 9)
//   level 2: block 13, the root
using ChainDeathTest = FreshProcessDeathTest;
TEST_F(ChainDeathTest, CheckFollowsTheChainOfEveryLevel) {
  struct Case {
    const char* name;
    int32_t block;
    bool right;  // the right link, else the left one
    int32_t link;
    const char* message;
  };
  // A broken right link shows at the following node of the level, but for the last node, which
  // must hold -1, at that node itself. Block 12 has two entries, so its message says entry 1. For
  // an inner node the links are compared before its children are visited: at block 11 the 15
  // entries seen are those of leaves 2 to 4, and at block 10 none.
  const Case cases[] = {
      {"level-1 node whose right sibling is a leaf", 10, true, 3,
       "^Right sibling ptr error\nBlock 11, level 1, entry 2\nI am aborting...\n$"},
      {"last level-1 node linked on to a leaf", 12, true, 2,
       "^Right sibling ptr error\nBlock 12, level 1, entry 1\nI am aborting...\n$"},
      {"last leaf linked on to the first", 9, true, 2,
       "^Right sibling ptr error\nBlock 9, level 0, entry 4\nI am aborting...\n$"},
      {"level-1 chain cut by a right link of -1", 10, true, -1,
       "^Right sibling ptr error\nBlock 11, level 1, entry 2\nI am aborting...\n$"},
      {"leaf chain cut by a right link of -1", 4, true, -1,
       "^Right sibling ptr error\nBlock 5, level 0, entry 4\nI am aborting...\n$"},
      {"root with a right sibling", 13, true, 12,
       "^Right sibling ptr error\nBlock 13, level 2, entry 2\nI am aborting...\n$"},
      {"level-1 node whose left sibling is not its neighbour", 11, false, 12,
       "^Left sibling ptr error\nBlock 11, level 1, entry 2\nCapacity = 3\n"
       "Seen 15 entries so far.\nI am aborting...\n$"},
      {"first level-1 node with a left sibling", 10, false, 2,
       "^Left sibling ptr error\nBlock 10, level 1, entry 2\nCapacity = 3\n"
       "Seen 0 entries so far.\nI am aborting...\n$"},
  };
  const std::string name = temp_name("t");
  std::vector<Record> records;
  for (int i = 0; i < 40; i++) records.push_back(Record{i, {static_cast<uint32_t>(i)}});
  write_file(name + ".txt", key_list_text(records));
  B_Tree tree;
  tree.init(name, 73, nullptr, 1);
  tree.bulkload(name + ".txt");
  ASSERT_EQ(tree.root, 13);
  double stats[3] = {0, 0, 0};
  ASSERT_TRUE(tree.check(stats));
  // Eight leaves, three level-1 nodes and the root.
  ASSERT_EQ(stats[1], 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The node is reset before the check so that the changed link is in the file when check()
    // loads the block, and the counts start again from zero.
    EXPECT_FATAL(
        {
          std::unique_ptr<B_Node> n(tree.load_node(c.block));
          (c.right ? n->right_sibling : n->left_sibling) = c.link;
          n->dirty = true;
          n.reset();
          double fresh[3] = {};
          tree.check(fresh);
        },
        c.message);
  }
  tree.close();
}

}  // namespace

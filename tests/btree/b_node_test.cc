#include "btree/b_node.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_entry.h"
#include "btree/b_tree.h"
#include "storage/block_file.h"
#include "tests/btree/btree_test_util.h"

namespace {

// An open tree that is closed at the end of the test.
struct OpenTree {
  B_Tree tree;
  std::string name;
  OpenTree(int32_t blocklength, int32_t keysize) : name(temp_name("t")) {
    tree.init(name, blocklength, nullptr, keysize);
  }
  // The tests declare their OpenTree before any node pointer, so nodes held by a unique_ptr are
  // destroyed, and written if dirty, while the tree is still open.
  ~OpenTree() { tree.close(); }
};

// One block's length precedes block 0 in the file, hence block + 1: block 2 of a 4096-byte file
// starts at byte 12288.
std::string block_image(const std::string& path, int32_t blocklength, int32_t block) {
  return read_file(path).substr(static_cast<size_t>(block + 1) * blocklength, blocklength);
}

// Fills with zero bytes, which is what the unused tail of a block is expected to hold.
std::string pad(std::string s, size_t n) {
  s.resize(n, '\0');
  return s;
}

TEST(BNodeTest, LeafBlockImageAndRoundTrip) {
  OpenTree t(4096, 2);
  B_Node* n = t.tree.new_one_node();
  double writes = block_writes;
  n->init(0, &t.tree);
  EXPECT_EQ(block_writes, writes + 1);  // the appended zero block
  // A fresh tree already has blocks 0 and 1, so the first appended one is block 2.
  ASSERT_EQ(n->block, 2);
  // The header takes 13 bytes (level 1, count 4, two links of 4) and an entry 16 (two key words,
  // id, address): 4083 / 16 gives 255.
  ASSERT_EQ(n->capacity, 255);
  // Chosen so that a wrong comparison shows. Signed key words would put 0x80000000 before
  // 0x7FFFFFFF, and the two records with equal keys are parted by their ids, -2 before 9. The
  // sorted order is therefore records 1, 2, 0.
  const struct { uint32_t k0, k1; int32_t id, addr; } in[] = {
      {0x80000000u, 5, 9, 100},
      {0x7FFFFFFFu, 0xFFFFFFFFu, 3, 200},
      {0x80000000u, 5, -2, 300},
  };
  for (const auto& r : in) {
    B_Entry* e = make_leaf_entry(&t.tree, {r.k0, r.k1}, r.id, r.addr);
    n->enter(e);
    // enter() stores a copy, so the caller still owns its entry and has to release it.
    release_entry(e);
  }
  // No block 7 exists; the link is only stored and read back, not followed.
  n->left_sibling = 7;
  delete n;
  EXPECT_EQ(block_writes, writes + 2);

  // Header as stored: level in one byte, then count, left link and right link. The right link was
  // not set and keeps its initial -1.
  std::string want = std::string(1, '\0') + le32(3) + le32(7) + le32(-1);
  for (int i : {1, 2, 0})
    want += le32(in[i].k0) + le32(in[i].k1) + le32(in[i].id) + le32(in[i].addr);
  std::string path = t.name + ".b";
  EXPECT_EQ(block_image(path, 4096, 2), pad(want, 4096));

  double reads = block_reads;
  std::unique_ptr<B_Node> back(t.tree.load_node(2));
  EXPECT_EQ(block_reads, reads + 1);
  EXPECT_EQ(back->level, 0);
  EXPECT_EQ(back->num_entries, 3);
  EXPECT_EQ(back->left_sibling, 7);
  EXPECT_EQ(back->right_sibling, -1);
  EXPECT_FALSE(back->dirty);
  const int order[] = {1, 2, 0};
  for (int i = 0; i < 3; i++) {
    const B_Entry* e = back->entries[i];
    EXPECT_EQ(e->key[0], in[order[i]].k0);
    EXPECT_EQ(e->key[1], in[order[i]].k1);
    EXPECT_EQ(e->son, in[order[i]].id);
    // A leaf entry stores its id once, and loading puts it into both son and leafson.
    EXPECT_EQ(e->leafson, in[order[i]].id);
    EXPECT_EQ(e->obj_addr, in[order[i]].addr);
    EXPECT_EQ(e->min, nullptr);
  }
  writes = block_writes;
  back.reset();
  EXPECT_EQ(block_writes, writes);  // a clean node is not written
}

// A non-leaf entry stores its key, son, low and high corner and leafson, but no object address: 32
// bytes with two key words, so 4083 / 32 gives a capacity of 127.
TEST(BNodeTest, NonLeafBlockImageAndRoundTrip) {
  OpenTree t(4096, 2);
  B_Node* n = t.tree.new_one_node();
  n->init(1, &t.tree);
  ASSERT_EQ(n->capacity, 127);
  B_Entry* e = t.tree.new_one_entry();
  e->init(&t.tree, 1);
  ASSERT_NE(e->min, nullptr);
  // Counts down so that the second enter() has to place its entry before the first. The same entry
  // object is refilled in between, which works because enter() copies the box words too.
  for (int i = 1; i >= 0; i--) {
    e->key[0] = 10 + i;
    e->key[1] = 0xF0000000u + i;
    e->son = 40 + i;
    e->min[0] = 1;
    e->min[1] = 2 + i;
    e->max[0] = 0xFFFFFFFEu;
    e->max[1] = 4;
    e->leafson = 70 + i;
    n->enter(e);
  }
  release_entry(e);
  n->right_sibling = 12;
  int32_t block = n->block;
  delete n;

  std::string want = std::string(1, '\1') + le32(2) + le32(-1) + le32(12);
  for (uint32_t i = 0; i < 2; i++)
    want += le32(10 + i) + le32(0xF0000000u + i) + le32(40 + i) + le32(1) + le32(2 + i) +
            le32(0xFFFFFFFEu) + le32(4) + le32(70 + i);
  EXPECT_EQ(block_image(t.name + ".b", 4096, block), pad(want, 4096));

  std::unique_ptr<B_Node> back(t.tree.load_node(block));
  ASSERT_EQ(back->num_entries, 2);
  // The second entry is the one checked, as a wrong entry size would shift its fields.
  const B_Entry* b1 = back->entries[1];
  EXPECT_EQ(b1->key[1], 0xF0000001u);
  EXPECT_EQ(b1->son, 41);
  EXPECT_EQ(b1->min[1], 3u);
  EXPECT_EQ(b1->max[0], 0xFFFFFFFEu);
  EXPECT_EQ(b1->leafson, 71);
  EXPECT_EQ(back->right_sibling, 12);
}

// With k key words a leaf entry takes 4k + 8 bytes and a non-leaf entry 12k + 8, after the 13-byte
// header. For k = 3 that is 4083 / 20 = 204 and 4083 / 44 = 92; for 53-byte blocks and k = 1 it is
// 40 / 12 = 3 and 40 / 20 = 2.
TEST(BNodeTest, Capacities) {
  struct Case { int32_t blocklength, keysize, leaf, nonleaf; };
  const Case cases[] = {
      {4096, 1, 340, 204}, {4096, 2, 255, 127}, {4096, 3, 204, 92},
      {4096, 4, 170, 72},  {53, 1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysize);
    OpenTree t(c.blocklength, c.keysize);
    B_Node* leaf = t.tree.load_node(1);
    EXPECT_EQ(leaf->capacity, c.leaf);
    delete leaf;
    // A non-leaf capacity of 2 makes init() end the program, which CapacityTooSmall covers.
    if (c.nonleaf >= 3) {
      B_Node* inner = t.tree.new_one_node();
      inner->init(1, &t.tree);
      EXPECT_EQ(inner->capacity, c.nonleaf);
      delete inner;
    }
  }
}

// Order is by key words first and by leafson on a tie. The object address takes no part in
// compare(), but is_equal() does look at it, as the twin entry shows.
TEST(BNodeTest, OrderingEnterAndLocate) {
  OpenTree t(4096, 2);
  B_Tree* tree = &t.tree;
  B_Entry* hi = make_leaf_entry(tree, {0x80000000u, 0}, 1);
  B_Entry* lo = make_leaf_entry(tree, {0x7FFFFFFFu, 0xFFFFFFFFu}, 2);
  B_Entry* neg = make_leaf_entry(tree, {0x80000000u, 0}, -1);
  EXPECT_EQ(hi->compare_key(lo), 1);  // words compare unsigned
  EXPECT_EQ(lo->compare_key(hi), -1);
  EXPECT_EQ(hi->compare_key(neg), 0);
  EXPECT_EQ(neg->compare(hi), -1);  // leafson decides, signed
  EXPECT_EQ(hi->compare(neg), 1);

  std::unique_ptr<B_Node> n(tree->load_node(1));
  EXPECT_EQ(n->locate_entry(hi), -1);
  n->enter(hi);
  n->enter(lo);  // smaller than all: slot 0
  EXPECT_EQ(n->entries[0]->son, 2);
  EXPECT_EQ(n->locate_entry(lo), 0);
  B_Entry* twin = make_leaf_entry(tree, {0x80000000u, 0}, 1, 55);
  EXPECT_EQ(twin->compare(hi), 0);
  n->enter(twin);  // equal by compare: after the existing one
  EXPECT_EQ(n->entries[1]->obj_addr, -1);
  EXPECT_EQ(n->entries[2]->obj_addr, 55);
  // Slots 1 and 2 compare equal to the probe, and locate_entry gives the last slot that is not
  // greater.
  EXPECT_EQ(n->locate_entry(hi), 2);
  EXPECT_TRUE(n->entries[1]->is_equal(hi));
  EXPECT_FALSE(n->entries[2]->is_equal(hi));
  n->remove_in_memory(0);
  EXPECT_EQ(n->num_entries, 2);
  n->dirty = false;  // the test leaves the root block as it is
  for (B_Entry* e : {hi, lo, neg, twin}) release_entry(e);
}

// Both searches look at the key alone: they give the first slot with an equal key, else the last
// slot with a smaller one, else -1. With keys 5 7 7 9, key 7 gives slot 1, key 6 slot 0 and key 4
// gives -1.
TEST(BNodeTest, LocateKey) {
  OpenTree t(4096, 1);
  std::unique_ptr<B_Node> n(t.tree.load_node(1));
  int id = 0;
  for (uint32_t k : {5u, 7u, 7u, 9u}) {
    B_Entry* e = make_leaf_entry(&t.tree, {k}, id++);
    n->enter(e);
    release_entry(e);
  }
  struct Case { uint32_t key; int want; };
  for (const Case& c : {Case{7, 1}, Case{6, 0}, Case{10, 3}, Case{4, -1}, Case{5, 0}, Case{9, 3}}) {
    SCOPED_TRACE(c.key);
    // Id 99 would sort after both entries of key 7, so a search that used the id would miss slot
    // 1.
    B_Entry* probe = make_leaf_entry(&t.tree, {c.key}, 99);
    EXPECT_EQ(n->locate_key(probe->key), c.want);
    EXPECT_EQ(n->locate_key_forward(probe), c.want);
    release_entry(probe);
  }
  // In a fresh tree block 0 loads as a node without entries.
  std::unique_ptr<B_Node> empty(t.tree.load_node(0));
  B_Entry* probe = make_leaf_entry(&t.tree, {7}, 1);
  EXPECT_EQ(empty->locate_key_forward(probe), -1);
  EXPECT_EQ(empty->locate_key(probe->key), -1);
  release_entry(probe);
  n->dirty = false;
}

TEST(BNodeTest, RemovalDirtinessAndEmptiedSlot) {
  OpenTree t(4096, 1);
  B_Node* n = t.tree.new_one_node();
  n->init(0, &t.tree);
  for (int i = 0; i < 4; i++) {
    B_Entry* e = make_leaf_entry(&t.tree, {static_cast<uint32_t>(i)}, i);
    n->enter(e);
    release_entry(e);
  }
  int32_t block = n->block;
  delete n;

  double writes = block_writes;
  B_Node* a = t.tree.load_node(block);
  // remove_in_memory leaves the node clean, so the block on disk keeps all four entries. The later
  // load that still counts 4 relies on this.
  a->remove_in_memory(1);
  EXPECT_EQ(a->num_entries, 3);
  EXPECT_EQ(a->entries[1]->son, 2);
  // A caller may take an entry out; the node then skips that slot.
  B_Entry* taken = a->entries[2];
  a->entries[2] = nullptr;
  delete a;
  EXPECT_EQ(block_writes, writes);
  // Once its slot is null the node no longer frees the entry, so the test has to.
  release_entry(taken);

  B_Node* b = t.tree.load_node(block);
  EXPECT_EQ(b->num_entries, 4);
  // Unlike remove_in_memory, remove_at marks the node dirty, and deleting it writes the block.
  b->remove_at(0);
  delete b;
  EXPECT_EQ(block_writes, writes + 1);
  std::unique_ptr<B_Node> c(t.tree.load_node(block));
  ASSERT_EQ(c->num_entries, 3);
  EXPECT_EQ(c->entries[0]->son, 1);
}

TEST(BNodeTest, SetFromPassesTheChild) {
  OpenTree t(4096, 1);
  B_Entry* a = t.tree.new_one_entry();
  B_Entry* b = t.tree.new_one_entry();
  a->init(&t.tree, 1);
  b->init(&t.tree, 1);
  a->son = 1;
  a->key[0] = 4;
  a->min[0] = 2;
  a->max[0] = 3;
  B_Node* child = a->get_son();
  EXPECT_EQ(child->level, 0);
  b->set_from(a);
  EXPECT_EQ(b->son_ptr, child);
  EXPECT_EQ(a->son_ptr, nullptr);
  EXPECT_EQ(b->key[0], 4u);
  EXPECT_EQ(b->min[0], 2u);
  EXPECT_EQ(b->max[0], 3u);
  EXPECT_NE(b->min, a->min);  // copied into b's own words
  release_entry(a);
  release_entry(b);
}

using BNodeDeathTest = FreshProcessDeathTest;

TEST_F(BNodeDeathTest, CapacityTooSmall) {
  // Leaf capacity 3, non-leaf capacity 2 with these 53-byte blocks.
  OpenTree t(53, 1);
  B_Node* n = t.tree.new_one_node();
  EXPECT_FATAL(n->init(1, &t.tree), "^capacity = 2\nb_node::init - capacity too small.\n$");
  // A level-1 block read back: the loader's own wording.
  BlockFile* f = t.tree.file;
  std::string blk(53, '\0');
  blk[0] = 1;
  // All zero except for the level byte, so the block reads as an empty level-1 node and only its
  // capacity can be at fault.
  int32_t b = f->append_block(blk.data());
  EXPECT_FATAL(t.tree.load_node(b), "^capacity = 2\nb_node::init - capcity too small.\n$");
  delete n;
}

TEST_F(BNodeDeathTest, DamagedBlocks) {
  OpenTree t(4096, 1);
  BlockFile* f = t.tree.file;
  struct Case { const char* name; std::string block; const char* msg; };
  std::string base = pad(std::string(1, '\0') + le32(0) + le32(-1) + le32(-1), 4096);
  std::string over = base, under = base, level = base;
  // The count starts at byte 1, right after the one-byte level. 341 is one above the capacity of
  // 4083 / 12 = 340.
  over.replace(1, 4, le32(341));
  under.replace(1, 4, le32(-1));
  level[0] = static_cast<char>(-3);
  const Case cases[] = {
      {"count above capacity", over, "block 2 holds 341 entries, capacity 340"},
      {"negative count", under, "block 3 holds -1 entries, capacity 340"},
      {"negative level", level, "block 4 has level -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocks are appended in case order after 0 and 1, which gives the numbers 2, 3 and 4 in the
    // messages.
    int32_t b = f->append_block(c.block.data());
    EXPECT_FATAL(t.tree.load_node(b), c.msg);
  }
  std::string full = base;
  full.replace(1, 4, le32(340));
  int32_t ok = f->append_block(full.data());
  delete t.tree.load_node(ok);  // exactly full is fine
}

TEST_F(BNodeDeathTest, ChildOnWrongLevel) {
  OpenTree t(4096, 1);
  B_Entry* e = t.tree.new_one_entry();
  e->init(&t.tree, 2);
  e->son = 1;  // a leaf, but a level-2 entry needs a level-1 child
  EXPECT_FATAL(e->get_son(), "B_Entry::get_son - block 1 has level 0, expected 1\n");
  release_entry(e);
}

TEST_F(BNodeDeathTest, EntryMisuse) {
  OpenTree t(4096, 1);
  B_Entry* leaf = t.tree.new_one_entry();
  B_Entry* inner = t.tree.new_one_entry();
  leaf->init(&t.tree, 0);
  inner->init(&t.tree, 1);
  EXPECT_FATAL(leaf->set_from(inner), "^Error in B_Entry::set_from -- different levels$");
  // The fatal statement runs in a child process, so here the entry stays alive and is released at
  // the end.
  EXPECT_FATAL(delete leaf, "^B_Entry desctrutor -- key not NULL. maybe you forgot to call close\n$");
  inner->son = 1;
  // Loads the child, so the entry now holds both a key and a child; the expected message shows
  // that the child is tested first.
  inner->get_son();
  EXPECT_FATAL(delete inner,
               "^B_Entry desctrutor -- son_ptr not NULL. maybe you forgot to call close\n$");
  release_entry(leaf);
  release_entry(inner);
}

}  // namespace

/*
 * Checks the on-disk format of a tree whose leaf entries carry a point as well as a key, and the
 * text records from which entries are read. Files are created and closed, then compared byte by
 * byte or reopened; entries are written to a buffer and read back. Entries and nodes belong to a
 * tree, which supplies the key size and d, so they are released before it is closed.
 */
#include "forest/quorin_tree.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/btree/btree_test_util.h"
#include "tests/files.h"

namespace {

Quorinentry* leaf_entry(Quorintree* tree, const std::vector<uint32_t>& key,
                        int32_t id, const std::vector<int32_t>& point) {
  // The cast relies on the tree creating entries of its own type. `point` may hold at most the
  // tree's d coordinates, and the caller has to release the entry.
  Quorinentry* e = static_cast<Quorinentry*>(make_leaf_entry(tree, key, id));
  for (size_t k = 0; k < point.size(); k++) e->point[k] = point[k];
  return e;
}

TEST(QuorintreeTest, NewFileHeaderAndExistingFile) {
  const std::string name = temp_name("7");
  Quorintree tree;
  // The arguments after the name are block length, d and key size; the header stores the last two
  // the other way round, key size first.
  ASSERT_FALSE(tree.init(name, 512, 5, 2));
  EXPECT_EQ(tree.root, 1);
  EXPECT_EQ(tree.cache, nullptr);
  // Closing comes first so that the header and blocks are in the file when it is read back.
  tree.close();
  const std::string bytes = read_file(name + ".quorin");
  // Header block and two empty leaves.
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(bytes.substr(0, 20), le32(512) + le32(2) + le32(1) + le32(2) + le32(5));
  EXPECT_EQ(bytes.substr(20, 492), std::string(492, '\0'));
  const std::string empty_leaf = std::string(1, '\0') + le32(0) + le32(-1) + le32(-1);
  EXPECT_EQ(bytes.substr(512, 13), empty_leaf);
  EXPECT_EQ(bytes.substr(1024, 13), empty_leaf);

  Quorintree again;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(again.init(name, 512, 5, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File " + name + ".quorin exists.\n");
  // A refused init holds no open file, and the existing one keeps its bytes.
  EXPECT_EQ(again.file, nullptr);
  EXPECT_EQ(read_file(name + ".quorin"), bytes);

  Quorintree reopened;
  // Takes the name without the suffix, like init; key size and d come from the header, not from
  // arguments.
  reopened.init_restore(name, nullptr);
  EXPECT_EQ(reopened.root, 1);
  EXPECT_EQ(reopened.keysize, 2);
  EXPECT_EQ(reopened.d, 5);
  reopened.close();
}

TEST(QuorintreeTest, LeafEntriesCarryThePoint) {
  const std::string name = temp_name("t");
  Quorintree tree;
  ASSERT_FALSE(tree.init(name, 4096, 50, 3));
  B_Node* leaf = tree.new_one_node();
  leaf->init(0, &tree);
  B_Node* inner = tree.new_one_node();
  inner->init(1, &tree);
  // A leaf entry takes (3 + 2 + 50) * 4 = 220 bytes: 18 need 3960 of the 4096, and a 19th would
  // pass the block's end. Inner entries leave out the point, so far more fit.
  EXPECT_EQ(leaf->capacity, 18);
  EXPECT_EQ(inner->capacity, 92);
  delete inner;
  delete leaf;
  tree.close();

  Quorintree small;
  ASSERT_FALSE(small.init(temp_name("s"), 512, 2, 2));
  Quorinentry* e = leaf_entry(&small, {0x11223344, 5}, 9, {-1, 70000});
  EXPECT_EQ(e->get_size(0), 24);
  EXPECT_EQ(e->get_size(1), 32);
  char buf[64] = {};
  EXPECT_EQ(e->write_to_buffer(buf), 24);
  // Little-endian words: the key, the id, one further word that is -1 here, then the two
  // coordinates, 6 * 4 = 24 bytes in all.
  EXPECT_EQ(std::string(buf, 24), le32(0x11223344) + le32(5) + le32(9) +
                                      le32(-1) + le32(-1) + le32(70000));
  Quorinentry* back = static_cast<Quorinentry*>(small.new_one_entry());
  back->init(&small, 0);
  // A new leaf entry starts with -1 in each coordinate until something is read or copied into it.
  EXPECT_EQ(back->point[0], -1);
  EXPECT_EQ(back->point[1], -1);
  EXPECT_EQ(back->read_from_buffer(buf), 24);
  EXPECT_TRUE(back->is_equal(e));
  EXPECT_EQ(back->leafson, 9);
  // One coordinate apart.
  back->point[1] = 70001;
  // Equality includes the point, not just key and id.
  EXPECT_FALSE(back->is_equal(e));
  back->set_from(e);
  EXPECT_TRUE(back->is_equal(e));
  // Inner entries keep the plain format; the point stays in memory.
  Quorinentry* up = static_cast<Quorinentry*>(small.new_one_entry());
  up->init(&small, 1);
  up->son = 4;
  up->leafson = 9;
  EXPECT_EQ(up->write_to_buffer(buf), 32);
  release_entry(up);
  release_entry(back);
  release_entry(e);
  small.close();
}

TEST(QuorintreeTest, ReadEntryReadsKeyAndPoint) {
  const std::string text_path = temp_name("records.txt");
  // One record is the id, then the key words, then the coordinates. The second starts with spaces
  // and has no final newline, and must still be read completely.
  write_file(text_path, "7 12 3 -4 5 6\n  8 1 2 3 4 5");
  Quorintree tree;
  ASSERT_FALSE(tree.init(temp_name("r"), 512, 3, 2));
  FILE* fp = fopen(text_path.c_str(), "r");
  Quorinentry* e = static_cast<Quorinentry*>(tree.new_one_entry());
  e->init(&tree, 0);
  ASSERT_EQ(tree.read_entry(fp, e), e);
  EXPECT_EQ(e->son, 7);
  // The id is stored in both fields.
  EXPECT_EQ(e->leafson, 7);
  EXPECT_EQ(e->key[0], 12u);
  EXPECT_EQ(e->key[1], 3u);
  EXPECT_EQ(std::vector<int32_t>(e->point, e->point + 3), (std::vector<int32_t>{-4, 5, 6}));
  // The same entry is reused, so each read has to overwrite all that the previous record left.
  ASSERT_EQ(tree.read_entry(fp, e), e);
  EXPECT_EQ(e->son, 8);
  EXPECT_EQ(e->point[2], 5);
  // A null result signals the end of the records; the entry remains the caller's to release.
  EXPECT_EQ(tree.read_entry(fp, e), nullptr);
  fclose(fp);
  release_entry(e);
  tree.close();
}

}  // namespace

#include "forest/quorin_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "btree/node_view.h"
#include "tests/btree/btree_test_util.h"
#include "tests/files.h"
#include "tests/forest/forest_test_util.h"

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

// A named pipe at a tree file's path is a file that exists, found without
// opening it (before, init waited for a writer).
TEST(QuorintreeDeathTest, NamedPipeAtTheTreePathExists) {
  const std::string name = temp_name("pipe");
  ASSERT_EQ(mkfifo((name + ".quorin").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        alarm(10);
        Quorintree tree;
        const bool failed = tree.init(name, 512, 5, 2);
        fflush(stdout);
        _exit(failed ? 0 : 2);
      },
      testing::ExitedWithCode(0), "^File " + name + "\\.quorin exists\\.\n$");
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

// Forest trees whose leaves, carrying the points, hold fewer entries than
// the nodes above them: random insertions and deletions, with many equal
// keys, agree with a multimap after every step, and the tree passes its
// check. A merge of two leaves must stay within the leaf's own capacity.
TEST(QuorintreeTest, SmallLeavesUnderLargerNodesAgreeWithAMultimap) {
  struct Case {
    int blocklength, d, leaf_capacity, inner_capacity;
  } cases[] = {{113, 4, 3, 5}, {213, 10, 3, 10}, {213, 8, 4, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocklength * 100 + c.d);
    Quorintree tree;
    ASSERT_FALSE(tree.init(temp_name(std::to_string(c.d) + "m"), c.blocklength, c.d, 1));
    B_Entry* probe = tree.new_one_entry();
    probe->init(&tree, 0);
    const NodeFormat format = {c.blocklength, 1, probe->get_size(0), probe->get_size(1)};
    release_entry(probe);
    ASSERT_EQ(format.capacity(0), c.leaf_capacity);
    ASSERT_EQ(format.capacity(1), c.inner_capacity);
    std::map<std::tuple<uint32_t, int32_t>, std::vector<int32_t>> model;  // (key, id) -> point
    std::mt19937 rng(99);
    int32_t next_id = 1;
    auto point_of = [&](int32_t id) { return std::vector<int32_t>(c.d, id * 7 - 3); };
    int max_level = 0;
    for (int step = 0; step < 1100; step++) {
      SCOPED_TRACE(step);
      if (model.empty() || (step < 600 ? rng() % 10 < 7 : rng() % 10 < 2)) {
        const uint32_t key = rng() % 40;
        const int32_t id = next_id++;
        tree.insert(leaf_entry(&tree, {key}, id, point_of(id)));
        model[{key, id}] = point_of(id);
      } else {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        const auto [key, id] = it->first;
        ASSERT_TRUE(tree.delete_entry(leaf_entry(&tree, {key}, id, it->second)));
        model.erase(it);
      }
      double statistics[3] = {0, 0, 0};
      tree.check(statistics);
      ASSERT_EQ(statistics[0], static_cast<double>(model.size()));
      std::vector<LeafRecord> want;
      for (const auto& [ki, x] : model) want.push_back({{std::get<0>(ki)}, std::get<1>(ki), x});
      ASSERT_EQ(leaf_chain(&tree), want);
      tree.load_root();
      max_level = std::max<int>(max_level, tree.root_ptr->level);
      tree.del_root();
    }
    EXPECT_GE(max_level, 3) << max_level;
    EXPECT_LT(model.size(), 20u);
    tree.close();
  }
}

}  // namespace

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/b_tree.h"
#include "btree/node_view.h"
#include "storage/block_file.h"
#include "tests/btree/btree_test_util.h"
#include "tests/read_faults.h"

namespace {

using Key = std::vector<uint32_t>;

// The first value that check fills in is the number of records. A failed check is reported here,
// and the count is returned all the same.
double check_count(B_Tree* tree) {
  double stats[3] = {0, 0, 0};
  EXPECT_TRUE(tree->check(stats));
  return stats[0];
}

// Loads the root only to read its level and drops it again, so that no loaded root stays behind
// for the calls that follow.
int root_level(B_Tree* tree) {
  tree->load_root();
  int level = tree->root_ptr->level;
  tree->del_root();
  return level;
}

int entries_in(B_Tree* tree, int32_t block) {
  std::unique_ptr<B_Node> n(tree->load_node(block));
  return n->num_entries;
}

// A leaf has room for 340 entries but splits when the 339th arrives, into 169 and 170. Blocks 0
// and 1 exist after init, so the new leaf becomes block 2 and the new root block 3. Keys i / 2 +
// 10 come in pairs, so the ids must settle the order within a pair, whatever the order of arrival.
TEST(BTreeInsertTest, FirstSplitGrowsARoot) {
  B_Tree tree;
  tree.init(temp_name("t"), 4096, nullptr, 1);
  std::vector<int> order(339);
  for (int i = 0; i < 339; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i = 0; i < 338; i++)
    tree.insert(make_leaf_entry(&tree, {static_cast<uint32_t>(order[i] / 2 + 10)}, order[i]));
  EXPECT_EQ(tree.root, 1);
  EXPECT_EQ(entries_in(&tree, 1), 338);
  tree.insert(make_leaf_entry(&tree, {static_cast<uint32_t>(order[338] / 2 + 10)}, order[338]));
  EXPECT_EQ(tree.root, 3);
  EXPECT_EQ(tree.file->get_num_of_blocks(), 4);
  EXPECT_EQ(entries_in(&tree, 1), 169);
  EXPECT_EQ(entries_in(&tree, 2), 170);
  std::vector<Record> want;
  for (int i = 0; i < 339; i++) want.push_back(Record{i, {static_cast<uint32_t>(i / 2 + 10)}});
  EXPECT_EQ(leaf_records(&tree), want);
  EXPECT_EQ(check_count(&tree), 339);

  // Below every key: into the leftmost leaf, and the path takes its key.
  tree.insert(make_leaf_entry(&tree, {3}, 500));
  std::unique_ptr<B_Node> root(tree.load_node(tree.root));
  ASSERT_EQ(root->level, 1);
  ASSERT_EQ(root->num_entries, 2);
  EXPECT_EQ(root->entries[0]->key[0], 3u);
  EXPECT_EQ(root->entries[0]->leafson, 500);
  EXPECT_EQ(root->entries[0]->son, 1);
  EXPECT_EQ(entries_in(&tree, 1), 170);
  root.reset();
  EXPECT_EQ(check_count(&tree), 340);
  tree.close();
}

// A block length and key size, and the capacities of leaves and inner
// nodes that they give.
struct SmallNodes {
  int keysize;
  int blocklength;
  int leaf_capacity;
  int inner_capacity;
};

class RandomStepsTest : public testing::TestWithParam<SmallNodes> {};

// Insertions and deletions in a fixed pseudo-random order, with many equal
// keys and distinct ids, in small blocks: after every step the tree passes
// its check and find_key agrees with a multimap for every key in and
// around the key range; the tree grows several levels and shrinks back to
// a leaf.
TEST_P(RandomStepsTest, AgreeWithAMultimap) {
  const SmallNodes c = GetParam();
  const NodeFormat format = NodeFormat::plain(c.blocklength, c.keysize);
  ASSERT_EQ(format.capacity(0), c.leaf_capacity);
  ASSERT_EQ(format.capacity(1), c.inner_capacity);
  constexpr int kKeys = 30;
  auto key_of = [&](int k) {
    Key key(c.keysize, 0);
    key[0] = static_cast<uint32_t>(k / 4);
    key[c.keysize - 1] |= static_cast<uint32_t>(k % 4) << 30;
    return key;
  };
  const Key none(c.keysize, 0xDEAD);
  B_Tree tree;
  tree.init(temp_name("t"), c.blocklength, nullptr, c.keysize);
  std::multimap<Key, std::pair<int32_t, int32_t>> model;  // key -> (id, addr)
  std::mt19937 rng(12345);
  int32_t next_id = 0;
  int max_level = 0, collapses = 0, level = 0;

  auto verify = [&] {
    ASSERT_EQ(check_count(&tree), static_cast<double>(model.size()));
    tree.load_root();
    const bool leaf_root = tree.root_ptr->level == 0;
    for (int k = -1; k <= kKeys; k++) {
      Key key = k < 0 ? Key(c.keysize, 0) : key_of(k);
      std::vector<int32_t> got;
      Key next = none;
      int r = tree.root_ptr->find_key(key.data(), next.data(), got);
      std::vector<int32_t> want;
      auto [lo, hi] = model.equal_range(key);
      for (auto it = lo; it != hi; ++it) want.push_back(it->second.second);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      bool below_all = model.empty() || key < model.begin()->first;
      if (!leaf_root && below_all) {
        ASSERT_EQ(r, 0) << k;
        ASSERT_TRUE(got.empty());
        ASSERT_EQ(next, none);
        continue;
      }
      ASSERT_EQ(r, 1) << k;
      ASSERT_EQ(got, want) << k;
      Key want_next = hi == model.end() ? none : hi->first;
      ASSERT_EQ(next, want_next) << k;
    }
    tree.del_root();
    int now = root_level(&tree);
    if (now < level) collapses++;
    level = now;
    max_level = std::max(max_level, level);
  };

  auto erase_at = [&](size_t index) {
    auto it = std::next(model.begin(), static_cast<long>(index));
    B_Entry* e = make_leaf_entry(&tree, it->first, it->second.first, it->second.second);
    ASSERT_TRUE(tree.delete_entry(e));  // e is closed and deleted
    model.erase(it);
  };

  for (int step = 0; step < 900; step++) {
    SCOPED_TRACE(step);
    if (model.empty() || rng() % 10 < 7) {
      int k = static_cast<int>(rng() % kKeys);
      int32_t id = next_id++;
      tree.insert(make_leaf_entry(&tree, key_of(k), id, id * 3 + 1));
      model.emplace(key_of(k), std::make_pair(id, id * 3 + 1));
    } else if (rng() % 8 == 0) {
      // A present key with an id that is not in the tree.
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      B_Entry* e = make_leaf_entry(&tree, it->first, next_id + 1000, 0);
      EXPECT_FALSE(tree.delete_entry(e));
      release_entry(e);
    } else {
      erase_at(rng() % model.size());
    }
    verify();
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(max_level, 3);
  while (!model.empty()) {
    SCOPED_TRACE(model.size());
    erase_at(rng() % model.size());
    verify();
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(collapses, 3);
  EXPECT_EQ(level, 0);
  tree.load_root();
  EXPECT_EQ(tree.root_ptr->num_entries, 0);
  tree.close();
}

// The smallest capacities above the leaves that insertion serves, with
// the leaf capacities that come with them.
INSTANTIATE_TEST_SUITE_P(
    SmallCapacities, RandomStepsTest,
    testing::Values(SmallNodes{1, 13 + 100, 8, 5}, SmallNodes{2, 13 + 160, 10, 5},
                    SmallNodes{3, 13 + 220, 11, 5}, SmallNodes{1, 13 + 120, 10, 6},
                    SmallNodes{2, 13 + 6 * 32, 12, 6}),
    [](const testing::TestParamInfo<SmallNodes>& info) {
      const SmallNodes& c = info.param;
      return "keysize" + std::to_string(c.keysize) + "_leaves" +
             std::to_string(c.leaf_capacity) + "_inner" + std::to_string(c.inner_capacity);
    });

// Bulk-loaded trees of keysize 1 in 4096-byte blocks: leaves of 340 under a
// root of capacity 204, so that leaves merge only below 203 entries.
class UnderflowTest : public testing::Test {
 protected:
  void load(int n) {
    std::string name = temp_name("t");
    records_ = ascending_records(n, 1);
    write_file(name + ".txt", key_list_text(records_));
    tree_.init(name, 4096, nullptr, 1);
    tree_.bulkload(name + ".txt");
  }
  // The index refers to the list as loaded. records_ is not shortened here, so a loop can erase by
  // rising index, and tests that compare leaves adjust the list themselves.
  void erase(int index) {
    const Record& r = records_[index];
    ASSERT_TRUE(tree_.delete_entry(make_leaf_entry(&tree_, r.key, r.id)));
  }
  // Needed even after a failed assertion, because destroying an open tree is fatal.
  void TearDown() override { tree_.close(); }

  std::vector<Record> records_;
  B_Tree tree_;
};

TEST_F(UnderflowTest, RedistributesFromAFullRightSibling) {
  load(680);
  // 171 deletions leave 169 entries, fewer than half of 340. Together with the 340 on the right
  // that makes 509, too many to merge, so they are shared out as 254 and 255.
  for (int i = 0; i < 171; i++) erase(i);
  EXPECT_EQ(entries_in(&tree_, 2), 254);
  EXPECT_EQ(entries_in(&tree_, 3), 255);
  EXPECT_EQ(check_count(&tree_), 509);
}

TEST_F(UnderflowTest, ShortRightSiblingIsNotEmptied) {
  load(390);  // leaves of 340 and 50
  // The leaf falls to 169, but 169 + 50 = 219 is not below 203, so the two do not merge. The
  // sibling is less than half full itself and gives nothing, so the leaf stays as it is.
  for (int i = 0; i < 171; i++) erase(i);
  EXPECT_EQ(entries_in(&tree_, 2), 169);
  EXPECT_EQ(entries_in(&tree_, 3), 50);
  EXPECT_EQ(check_count(&tree_), 219);
  std::vector<Record> want(records_.begin() + 171, records_.end());
  EXPECT_EQ(leaf_records(&tree_), want);
}

TEST_F(UnderflowTest, ShortLeftSiblingGivesNothing) {
  load(850);  // leaves of 340, 340 and 170
  {
    // Thins the middle leaf directly, without the underflow handling of delete_entry. Removing
    // from the end keeps the first key, which the parent entry repeats. The scope destroys the
    // node before the tree reads the block again.
    std::unique_ptr<B_Node> middle(tree_.load_node(3));
    while (middle->num_entries > 40) middle->remove_at(middle->num_entries - 1);
  }
  // The middle leaf held records 340 to 679 and keeps 340 to 379, so the list must lose the same
  // 300 before it is indexed again.
  records_.erase(records_.begin() + 380, records_.begin() + 680);
  // The leaf drops from 170 to 169. With the 40 beside it that makes 209, not below 203, so both
  // leaves stay unchanged.
  erase(static_cast<int>(records_.size()) - 1);  // the last leaf underflows
  records_.pop_back();
  EXPECT_EQ(entries_in(&tree_, 3), 40);
  EXPECT_EQ(entries_in(&tree_, 4), 169);
  EXPECT_EQ(check_count(&tree_), 549);
  EXPECT_EQ(leaf_records(&tree_), records_);
}

TEST_F(UnderflowTest, LeftSiblingGivesItsUpperEntries) {
  load(681);  // leaves of 340, 340 and 1
  erase(680);  // the last leaf empties: 340 + 0 are shared out
  EXPECT_EQ(entries_in(&tree_, 3), 170);
  EXPECT_EQ(entries_in(&tree_, 4), 170);
  records_.pop_back();
  EXPECT_EQ(leaf_records(&tree_), records_);
  EXPECT_EQ(check_count(&tree_), 680);
}

TEST_F(UnderflowTest, AbsentEntryBetweenKeys) {
  load(20);
  B_Entry* e = make_leaf_entry(&tree_, records_[5].key, 1000);
  EXPECT_FALSE(tree_.delete_entry(e));
  EXPECT_EQ(e->son, 1000);  // still the caller's
  release_entry(e);
  EXPECT_EQ(check_count(&tree_), 20);
}

TEST(BuildByInsertionTest, RecordsProgressAndChecks) {
  std::string path = temp_name("data.txt");
  std::string text;
  // Ids arrive falling, with key words i % 17 and i, so file order is not key order. The 100th
  // record is 151, and 151 % 17 = 15 gives the key expected in its output line.
  for (int i = 250; i >= 1; i--)
    text += std::to_string(i) + " " + std::to_string(i % 17) + " " + std::to_string(i) + "\n";
  write_file(path, text);
  B_Tree tree;
  tree.init(temp_name("t"), 512, nullptr, 2);
  testing::internal::CaptureStdout();
  tree.build_by_insertion(path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("250 12.000000 250.000000 \n"), std::string::npos);
  EXPECT_NE(out.find("inserting object 100\n151 15.000000 151.000000 \n"), std::string::npos);
  EXPECT_NE(out.find("inserting object 200\n"), std::string::npos);
  EXPECT_EQ(out.find("inserting object 300"), std::string::npos);
  EXPECT_NE(out.find("1 1.000000 1.000000 \n###############1.000000\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 10), "1.000000\n\n");
  EXPECT_EQ(check_count(&tree), 250);
  EXPECT_EQ(tree.root_ptr, nullptr);
  tree.close();
}

TEST(BuildByInsertionTest, EmptyOrMalformedFileInsertsNothing) {
  for (const char* text : {"", "\n\n  ", "abc 1 2\n", "5 x\n"}) {
    SCOPED_TRACE(text);
    std::string path = temp_name("data.txt");
    write_file(path, text);
    B_Tree tree;
    tree.init(temp_name("t"), 4096, nullptr, 2);
    testing::internal::CaptureStdout();
    tree.build_by_insertion(path);
    testing::internal::GetCapturedStdout();
    // "5 x" is one record with a missing word; nothing else gets in.
    EXPECT_EQ(check_count(&tree), std::string(text) == "5 x\n" ? 1 : 0);
    tree.close();
  }
}

class UpdateDeathTest : public FreshProcessDeathTest {};

// Below 5 entries above the leaves, insertion would leave nodes of one
// entry (and at 3 overran a root of two entries that took a third): the
// first insertion is refused, and so is a deletion from a bulk-loaded tree
// of such nodes; a lone leaf still gives up its entries.
TEST_F(UpdateDeathTest, NodesAboveTheLeavesTooSmallForUpdates) {
  struct Case {
    int keysize, blocklength, inner_capacity;
  } cases[] = {{2, 133, 3}, {1, 13 + 60, 3}, {2, 13 + 128, 4}, {1, 13 + 80, 4}, {2, 13 + 64, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocklength);
    ASSERT_EQ(NodeFormat::plain(c.blocklength, c.keysize).capacity(1), c.inner_capacity);
    const std::string name = temp_name("t");
    const std::string tail = " entries in blocks of " + std::to_string(c.blocklength) + " bytes; ";
    B_Tree tree;
    tree.init(name, c.blocklength, nullptr, c.keysize);
    EXPECT_FATAL(
        for (int i = 0; i < 200; i++) tree.insert(make_leaf_entry(
            &tree, std::vector<uint32_t>(c.keysize, static_cast<uint32_t>(i)), i)),
        "^B_Tree::insert - nodes above the leaves hold " + std::to_string(c.inner_capacity) +
            tail + "insertion needs 5 or more\n$");
    tree.close();
    if (c.inner_capacity < 3) continue;  // no node above the leaves at all
    std::vector<Record> records = ascending_records(60, c.keysize);
    write_file(name + ".txt", key_list_text(records));
    tree.init(name, c.blocklength, nullptr, c.keysize);
    tree.bulkload(name + ".txt");
    EXPECT_FATAL(tree.delete_entry(make_leaf_entry(&tree, records[5].key, records[5].id)),
                 "^B_Tree::delete_entry - nodes above the leaves hold " +
                     std::to_string(c.inner_capacity) + tail + "deletion needs 5 or more\n$");
    tree.close();
    records.resize(2);
    write_file(name + ".txt", key_list_text(records));
    tree.init(name, c.blocklength, nullptr, c.keysize);
    tree.bulkload(name + ".txt");
    EXPECT_TRUE(tree.delete_entry(make_leaf_entry(&tree, records[1].key, records[1].id)));
    records.pop_back();
    EXPECT_EQ(leaf_records(&tree), records);
    tree.close();
  }
}

TEST_F(UpdateDeathTest, FatalPaths) {
  B_Tree tree;
  std::string name = temp_name("t");
  tree.init(name, 4096, nullptr, 1);
  B_Entry* e = make_leaf_entry(&tree, {5}, 5);
  e->leafson = 6;
  EXPECT_FATAL(tree.insert(e), "^B_Tree::insert - son and leafson unequal\n$");
  release_entry(e);
  EXPECT_FATAL(tree.build_by_insertion(name + ".none"),
               "^Could not open the data file /.*/t\\.none: No such file or "
               "directory\n$");
  // A named pipe is refused at once instead of being waited on, and a read
  // that fails is named.
  const std::string fifo = name + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FATAL(
      {
        alarm(10);
        tree.build_by_insertion(fifo);
      },
      "^Could not open the data file /.*/t\\.fifo: not a regular file "
      "\\(a named pipe\\)\n$");
  write_file(name + ".records", "7 12 \n");
  EXPECT_FATAL(
      {
        fail_reads_of(name + ".records");
        tree.build_by_insertion(name + ".records");
      },
      "^B_Tree::build_by_insertion - could not read /.*/t\\.records: "
      "Input/output error\n$");
  tree.close();

  write_file(name + ".txt", key_list_text(ascending_records(341, 1)));
  tree.init(name, 4096, nullptr, 1);
  tree.bulkload(name + ".txt");
  e = make_leaf_entry(&tree, {1}, 0);  // below every key of the root
  EXPECT_FATAL(tree.delete_entry(e),
               "^follow = -1 in B_Node::delete_entry, meaning entry not found.\n$");
  release_entry(e);
  tree.close();

  // A bulk-loaded leaf is full: an insertion into it ends with a message
  // instead of writing past the node.
  write_file(name + ".txt", key_list_text(ascending_records(340, 1)));
  tree.init(name, 4096, nullptr, 1);
  tree.bulkload(name + ".txt");
  EXPECT_FATAL(tree.insert(make_leaf_entry(&tree, {7}, 1000)),
               "^B_Node::enter - node 2 holds 340 of 340 entries; a full node takes no entry\n$");
  tree.close();
}

}  // namespace

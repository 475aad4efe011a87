#include "btree/b_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/b_entry.h"
#include "btree/b_node.h"
#include "btree/key_list_reader.h"
#include "storage/block_file.h"
#include "storage/cache.h"
#include "tests/btree/btree_test_util.h"
#include "tests/fatal.h"
#include "tests/read_faults.h"

namespace {

// Mirrors the node layout: 13 bytes of node header, then entries of fixed size. A leaf entry has
// one array of keysize words, an upper entry three (key, min and max), and both have 8 bytes more.
// With 4096-byte blocks and keysize 1 a leaf takes 4083 / 12 = 340 entries and an upper node 4083
// / 20 = 204; the remainder of the block stays unused.
int capacity_of(int32_t blocklength, int32_t keysize, int level) {
  return (blocklength - 13) / (level == 0 ? 4 * keysize + 8 : 12 * keysize + 8);
}

// Checks the blocks of a tree bulk-loaded into a fresh file from
// `records`: leaves from block 2 on, full but the last of each level, each
// level one contiguous run with its chain, parent entries matching their
// children (boxes zero), the root in the last block. Returns the number of
// nodes built.
int expect_bulk_layout(B_Tree* tree, const std::vector<Record>& records) {
  const int32_t bl = tree->file->get_blocklength();
  const int k = tree->keysize;
  const int n = static_cast<int>(records.size());
  // An empty load moves root to block 0, away from block 1 where init put it, and adds nothing to
  // the two blocks that init made.
  if (n == 0) {
    EXPECT_EQ(tree->root, 0);
    EXPECT_EQ(tree->file->get_num_of_blocks(), 2);
    return 0;
  }
  // Blocks 0 and 1 are the empty leaves written by init, so the first node of a load gets number
  // 2. The walk follows no pointers: the first block and the node count of one level give those of
  // the next.
  int32_t first = 2, below_first = -1;
  // Rounds up: 341 records at 340 to a leaf give (341 + 339) / 340 = 2 leaves.
  int count = (n + capacity_of(bl, k, 0) - 1) / capacity_of(bl, k, 0);
  int nodes = 0;
  for (int level = 0;; level++) {
    SCOPED_TRACE("level " + std::to_string(level));
    const int cap = capacity_of(bl, k, level);
    for (int i = 0; i < count; i++) {
      std::unique_ptr<B_Node> node(tree->load_node(first + i));
      EXPECT_EQ(node->level, level);
      EXPECT_EQ(node->capacity, cap);
      EXPECT_EQ(node->left_sibling, i == 0 ? -1 : first + i - 1);
      EXPECT_EQ(node->right_sibling, i == count - 1 ? -1 : first + i + 1);
      if (i < count - 1) {
        EXPECT_EQ(node->num_entries, cap);
      }
      for (int j = 0; level > 0 && j < node->num_entries; j++) {
        const B_Entry* e = node->entries[j];
        // The parents before this one are full, so its children start i * cap blocks into the
        // level below. With cap 204, parent 1 begins at below_first + 204.
        EXPECT_EQ(e->son, below_first + i * cap + j);
        std::unique_ptr<B_Node> child(tree->load_node(e->son));
        // A parent entry repeats the key and the leafson of its child's first entry. The key alone
        // would not do, because records with equal keys are ordered by id, and leafson carries
        // that id.
        EXPECT_EQ(e->leafson, child->entries[0]->leafson);
        for (int w = 0; w < k; w++) {
          EXPECT_EQ(e->key[w], child->entries[0]->key[w]);
          EXPECT_EQ(e->min[w], 0u);
          EXPECT_EQ(e->max[w], 0u);
        }
      }
    }
    nodes += count;
    // A level of one node is the root and ends the walk. It was built last, so its block is also
    // the last one in the file.
    if (count == 1) {
      EXPECT_EQ(tree->root, first);
      break;
    }
    below_first = first;
    first += count;
    count = (count + capacity_of(bl, k, level + 1) - 1) / capacity_of(bl, k, level + 1);
  }
  EXPECT_EQ(tree->file->get_num_of_blocks(), 2 + nodes);
  EXPECT_EQ(leaf_records(tree), records);
  return nodes;
}

struct LoadCase {
  const char* name;
  int32_t blocklength, keysize;
  int n;
  int nodes;  // nodes the load builds
};

TEST(BTreeBulkloadTest, LayoutCountersHeaderAndCheck) {
  // The sizes sit around the capacity limits: 340 records fit in one leaf, while 341 need two
  // leaves and a root, hence 3 nodes. In 141-byte blocks with keysize 2 a leaf takes 128 / 16 = 8
  // entries and an upper node 128 / 32 = 4, so 3000 records give 375 leaves and then levels of 94,
  // 24, 6, 2 and 1 nodes.
  const LoadCase cases[] = {
      {"empty", 4096, 1, 0, 0},
      {"one record", 4096, 1, 1, 1},
      {"one full leaf", 4096, 1, 340, 1},
      {"one more", 4096, 1, 341, 3},
      {"thousands", 4096, 1, 5000, 16},
      {"two words full", 4096, 2, 255, 1},
      {"two words", 4096, 2, 4000, 17},
      {"six levels", 141, 2, 3000, 375 + 94 + 24 + 6 + 2 + 1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = temp_name(std::string("t") + std::to_string(c.n) + "_" +
                                 std::to_string(c.blocklength));
    std::string list = name + ".txt";
    std::vector<Record> records = ascending_records(c.n, c.keysize);
    write_file(list, key_list_text(records));

    B_Tree tree;
    double reads = block_reads, writes = block_writes;
    tree.init(name, c.blocklength, nullptr, c.keysize);
    // Two empty leaves at two counted writes each, the same price per node as in the load below.
    EXPECT_EQ(block_writes - writes, 4);
    EXPECT_EQ(tree.root, 1);
    reads = block_reads;
    writes = block_writes;
    testing::internal::CaptureStdout();
    tree.bulkload(list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(block_writes - writes, 2 * c.nodes);
    // Each node but the root is read back once while its parent is filled. An empty load has no
    // root to subtract, so it must give 0 and not -1.
    EXPECT_EQ(block_reads - reads, c.nodes > 0 ? c.nodes - 1 : 0);
    EXPECT_EQ(tree.root_ptr, nullptr);
    EXPECT_EQ(expect_bulk_layout(&tree, records), c.nodes);
    int32_t root = tree.root;
    tree.close();

    std::string bytes = read_file(name + ".b");
    // One header block, the two blocks from init and the nodes built. Block b therefore starts at
    // byte (b + 1) * blocklength.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.blocklength) * (3 + c.nodes));
    // The header is four little-endian words: block length, number of blocks without the header
    // itself, root and key size. The rest of the block is zero.
    std::string want = le32(c.blocklength) + le32(2 + c.nodes) + le32(root) + le32(c.keysize);
    want.resize(c.blocklength, '\0');
    EXPECT_EQ(bytes.substr(0, c.blocklength), want);

    B_Tree back;
    back.init_restore(name, nullptr);
    EXPECT_EQ(back.root, root);
    EXPECT_EQ(back.keysize, c.keysize);
    double stats[3] = {0, 0, 0};
    EXPECT_TRUE(back.check(stats));
    EXPECT_EQ(stats[0], c.n);
    // An empty tree still counts one node, the empty leaf that is its root. The third value is the
    // capacity at level 1 if the tree has such a level, and that of a leaf otherwise.
    EXPECT_EQ(stats[1], c.nodes > 0 ? c.nodes : 1);
    EXPECT_EQ(stats[2], capacity_of(c.blocklength, c.keysize, c.nodes > 1 ? 1 : 0));
    EXPECT_EQ(back.root_ptr, nullptr);
    back.close();
  }
}

TEST(BTreeBulkloadTest, ProgressLines) {
  std::string name = temp_name("t");
  // One record more than a leaf holds, so that a level above the leaves is built and announced
  // too. At the default verbose_level the same load prints nothing, as the test above expects.
  write_file(name + ".txt", key_list_text(ascending_records(341, 1)));
  B_Tree tree;
  tree.init(name, 4096, nullptr, 1);
  tree.verbose_level = 5;
  testing::internal::CaptureStdout();
  tree.bulkload(name + ".txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "building the leaf level...\n" + std::string(15, ' ') +
                "building nodes at level 1...\n");
  tree.close();
}

// Key list texts and what the bulk load takes from them (keysize 2).
TEST(BTreeBulkloadTest, KeyListReading) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Record> want;
  };
  // The id decides whether there is a record: a missing, unreadable or overflowing id, or -1, ends
  // the list before it. Once the id is read the record is kept, and a missing or unreadable word
  // becomes 0. In "5 12abc 3" the first word takes 12, the second stops at "abc" and gives 0, and
  // the list ends there, so record 6 is not loaded.
  const Case cases[] = {
      {"id -1 ends the list", "5 1 2\n6 3 4\n-1 9 9\n7 5 6\n", {{5, {1, 2}}, {6, {3, 4}}}},
      {"cut short after a word", "5 1 2\n6 3", {{5, {1, 2}}, {6, {3, 0}}}},
      {"cut short after the id", "5 0 0\n6", {{5, {0, 0}}, {6, {0, 0}}}},
      {"empty", "", {}},
      {"blanks only", " \n\t\n", {}},
      {"any white space, signs, zeros", "\t5\r\n1 +2\n\n 6 007 -0 ", {{5, {1, 2}}, {6, {7, 0}}}},
      {"largest word", "5 4294967295 2147483648\n", {{5, {4294967295u, 2147483648u}}}},
      {"bad word ends the list", "5 1 x 6 3 4", {{5, {1, 0}}}},
      {"word glued to text", "5 12abc 3\n6 1 1\n", {{5, {12, 0}}}},
      {"id overflow ends the list", "5 1 2 2147483648 3 4", {{5, {1, 2}}}},
      {"equal keys, ascending ids", "8 5 0\n9 5 0\n", {{8, {5, 0}}, {9, {5, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = temp_name("t");
    write_file(name + ".txt", c.text);
    B_Tree tree;
    tree.init(name, 4096, nullptr, 2);
    tree.bulkload(name + ".txt");
    if (c.want.empty()) {
      EXPECT_EQ(tree.root, 0);
      EXPECT_EQ(tree.file->get_num_of_blocks(), 2);
    }
    EXPECT_EQ(leaf_records(&tree), c.want);
    tree.close();
  }
  B_Tree tree;
  std::string name = temp_name("missing");
  tree.init(name, 4096, nullptr, 2);
  // A list that cannot be opened loads like an empty one: no fatal error, root 0 and no new block.
  tree.bulkload(name + ".no_such_list");
  EXPECT_EQ(tree.root, 0);
  EXPECT_EQ(tree.file->get_num_of_blocks(), 2);
  tree.close();
}

// A key list whose read fails is no empty list: the load ends naming the
// list and the reason (before, the tree was left empty without a word).
TEST(BulkloadDeathTest, ReadErrorOfTheKeyListNamesIt) {
  const std::string name = temp_name("read_error");
  write_file(name + ".txt", "1 5 \n2 6 \n");
  EXPECT_FATAL(
      {
        const std::string list = name + ".txt";
        fail_reads_of(list);
        B_Tree tree;
        tree.init(name, 4096, nullptr, 1);
        tree.bulkload(list);
      },
      "^B_Tree::bulkload - could not read " + name +
          "\\.txt: Input/output error\n$");
}

// The reader against stream extraction on texts of mixed tokens: same
// values, same end of the list.
TEST(KeyListReaderTest, MatchesStreamExtraction) {
  const char* tokens[] = {"0", "17", "+3", "-0", "007", "4294967295", "2147483647",
                          "2147483648", "99999999999", "-7", "x", "12x", "-", "+",
                          "-2147483648", "1e5", "5.5"};
  const char* blanks[] = {" ", "\t", "\n", "\r\n", "  ", "\v\f"};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::string text;
    int len = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < len; i++) {
      text += blanks[rng() % 6];
      // Mostly plain numbers, so that lists run on for a while.
      text += rng() % 4 ? std::to_string(rng() % 1000) : tokens[rng() % 17];
    }
    SCOPED_TRACE(text);
    std::string path = temp_name("list.txt");
    write_file(path, text);
    KeyListReader reader(path, "test");
    std::istringstream in(text);
    for (;;) {
      int32_t id = 0, sid = 0;
      bool got = reader.read_int(&id);
      bool sgot = static_cast<bool>(in >> sid);
      ASSERT_EQ(got, sgot);
      if (!got) break;
      ASSERT_EQ(id, sid);
      if (id < 0) break;
      bool out_of_range = false;
      for (int w = 0; w < 2 && !out_of_range; w++) {
        uint32_t v = 7;
        unsigned sv = 0;
        KeyListReader::Word r = reader.read_word(&v);
        in >> sv;
        if (r == KeyListReader::Word::kOutOfRange) {
          out_of_range = true;  // stream extraction would wrap or saturate
        } else {
          ASSERT_EQ(v, in.fail() ? 0u : sv);
          ASSERT_EQ(r == KeyListReader::Word::kFailed, in.fail());
        }
      }
      if (out_of_range) break;
    }
  }
}

TEST(BTreeTest, FreshFileReplaceAndReopen) {
  std::string name = temp_name("t");
  // init has to replace a file that already has this name, whatever is in it.
  write_file(name + ".b", "old content that is not a tree file");
  B_Tree tree;
  tree.init(name, 4096, nullptr, 3);
  EXPECT_EQ(tree.file->get_num_of_blocks(), 2);
  // Two empty leaves; the header is zero until close.
  std::string bytes = read_file(name + ".b");
  ASSERT_EQ(bytes.size(), 3u * 4096);
  // Level 0, no entries and -1 for both missing siblings: these are the 13 bytes of the node
  // header. The entry area behind them is zero.
  std::string empty_leaf = std::string(1, '\0') + le32(0) + le32(-1) + le32(-1);
  empty_leaf.resize(4096, '\0');
  EXPECT_EQ(bytes.substr(4096, 4096), empty_leaf);
  EXPECT_EQ(bytes.substr(8192, 4096), empty_leaf);
  // Bytes 8 to 15 are the root and the key size. close fills them in, and init_restore refuses a
  // file that has missed this step, because its key size reads as 0.
  EXPECT_EQ(bytes.substr(8, 8), std::string(8, '\0'));
  tree.close();
  EXPECT_EQ(read_file(name + ".b").substr(8, 8), le32(1) + le32(3));
  // The same object can be opened again once close has run.
  tree.init_restore(name, nullptr);
  EXPECT_EQ(tree.root, 1);
  EXPECT_EQ(tree.keysize, 3);
  tree.close();
}

// Something at the tree file's path is looked at, not opened: a named pipe
// there is replaced at once (before, init waited for a writer).
TEST(BTreeInitDeathTest, ReplacesANamedPipeWithoutWaiting) {
  const std::string name = temp_name("pipe");
  ASSERT_EQ(mkfifo((name + ".b").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        alarm(10);
        B_Tree tree;
        tree.init(name, 4096, nullptr, 1);
        tree.close();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(name + ".b").size(), 3u * 4096);
}

// A text file of records open for read_entry, with a keysize-2 tree and a
// leaf entry to read into.
struct RecordReading {
  B_Tree tree;
  FILE* fp;
  B_Entry* e;
  explicit RecordReading(const std::string& text) {
    std::string path = temp_name("records.txt");
    write_file(path, text);
    tree.init(temp_name("t"), 4096, nullptr, 2);
    fp = fopen(path.c_str(), "r");
    e = tree.new_one_entry();
    e->init(&tree, 0);
  }
  // The entry was initialised with a pointer to the tree, so it goes first. close must come before
  // the tree member is destroyed, because the destructor of a tree with an open file is fatal.
  ~RecordReading() {
    fclose(fp);
    release_entry(e);
    tree.close();
  }
};

TEST(BTreeTest, ReadEntry) {
  // The echo and the stored word differ for a negative number: -1 is printed as -1.000000 but kept
  // as 0xFFFFFFFF. 3000000000 is above the signed range and must survive unchanged.
  RecordReading r("7 12 3\n8 3000000000 -1\n");
  B_Tree& tree = r.tree;
  FILE* fp = r.fp;
  B_Entry* e = r.e;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree.read_entry(fp, e), e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 12.000000 3.000000 \n");
  EXPECT_EQ(e->son, 7);
  EXPECT_EQ(e->leafson, 7);
  EXPECT_EQ(e->key[0], 12u);
  EXPECT_EQ(e->key[1], 3u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree.read_entry(fp, e), e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "8 3000000000.000000 -1.000000 \n");
  EXPECT_EQ(e->key[0], 3000000000u);
  EXPECT_EQ(e->key[1], 0xFFFFFFFFu);
  // Reading the last record also takes the newline behind it, so the end of the file is already
  // known before the call that returns nullptr.
  EXPECT_TRUE(feof(fp));
  EXPECT_EQ(tree.read_entry(fp, e), nullptr);
}

// A tree whose in-memory source is an array of records, of which only the
// first `available` can be delivered.
class ArrayTree : public B_Tree {
 public:
  int available = 0;
  // Returns 0 after filling e and moving the cursor to the next record, or 1 once the supply is
  // used up, leaving e and the cursor untouched. The cursor is the caller's variable, passed by
  // reference, and carries the position from call to call.
  int fill_next_entry(void*& cursor, B_Entry* e) override {
    if (available-- <= 0) return 1;
    Record* r = static_cast<Record*>(cursor);
    e->son = e->leafson = r->id;
    for (int w = 0; w < keysize; w++) e->key[w] = r->key[w];
    cursor = r + 1;
    return 0;
  }
};

TEST(BTreeTest, BulkloadFromMemory) {
  std::vector<Record> records = ascending_records(600, 1);
  struct Case { const char* name; int count, available, result; int32_t root; int leaves; };
  // 600 records make leaves of 340 and 260 in blocks 2 and 3, so the root lands in block 4. With
  // 400 available the second leaf gets 60 before the source fails: both leaves are in the file,
  // but no parent is built and root stays at 1, as init left it. Asking for no records gives root
  // 0, like an empty list.
  const Case cases[] = {
      {"all", 600, 600, 0, 4, 2},
      {"none asked", 0, 0, 0, 0, 0},
      {"first fails", 600, 0, 1, 1, 0},
      {"fails in the second leaf", 600, 400, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayTree tree;
    tree.init(temp_name("t"), 4096, nullptr, 1);
    tree.available = c.available;
    void* cursor = records.data();
    double writes = block_writes;
    EXPECT_EQ(tree.bulkload_from_memory(cursor, c.count), c.result);
    EXPECT_EQ(tree.root, c.root);
    // A parent is built only when the load succeeds with more than one leaf: two leaves make 3
    // nodes on success and 2 on failure.
    int nodes = c.leaves + (c.result == 0 && c.leaves > 1 ? 1 : 0);
    EXPECT_EQ(block_writes - writes, 2 * nodes);
    EXPECT_EQ(tree.file->get_num_of_blocks(), 2 + nodes);
    if (c.leaves == 2) {
      std::unique_ptr<B_Node> second(tree.load_node(3));
      EXPECT_EQ(second->num_entries, std::min(c.available, 600) - 340);
      EXPECT_EQ(second->left_sibling, 2);
    }
    if (c.result == 0 && c.count > 0) {
      std::vector<Record> want(records.begin(), records.begin() + c.count);
      EXPECT_EQ(leaf_records(&tree), want);
    }
    tree.close();
  }
}

// A tree family that derives every class and overrides only the factories,
// counting the tree's factory calls: its bulk load takes the virtual paths,
// which must give what the plain classes give.
struct FactoryCalls {
  int entries = 0;
  int nodes = 0;
};

class DerivedEntry : public B_Entry {
 public:
  B_Node* new_one_node() override;
};

// These factories are not counted. FactoryCalls holds just the calls made on the tree object, and
// the expected sums in the test below rely on that.
class DerivedNode : public B_Node {
 public:
  B_Entry* new_one_entry() override { return new DerivedEntry(); }
  B_Node* new_one_node() override { return new DerivedNode(); }
};

// Defined down here because it creates a DerivedNode, and that class is complete only from this
// point.
B_Node* DerivedEntry::new_one_node() { return new DerivedNode(); }

class DerivedTree : public B_Tree {
 public:
  FactoryCalls calls;
  B_Entry* new_one_entry() override {
    calls.entries++;
    return new DerivedEntry();
  }
  B_Node* new_one_node() override {
    calls.nodes++;
    return new DerivedNode();
  }
};

// What one bulk load of `list` gives: the file, counters, output, leaves,
// and the tree's factory calls during the load when it counts them.
struct LoadResult {
  std::string file, out;
  double reads, writes;
  int32_t root;
  std::vector<Record> leaves;
  FactoryCalls calls;
};

// Takes counters and output right after the load, before close can add to them. It then reopens
// the file without a cache, so the leaves come from the disk and not from pages in memory. The
// cache is local to this function, so the tree must be closed before the return.
LoadResult load(B_Tree& tree, const FactoryCalls* calls, const std::string& list,
                int32_t blocklength, int32_t keysize, bool with_cache) {
  const std::string name = temp_name(calls != nullptr ? "derived" : "plain");
  Cache cache(8, blocklength);
  tree.init(name, blocklength, with_cache ? &cache : nullptr, keysize);
  tree.verbose_level = 5;
  LoadResult r;
  // Taken after init, so that factory calls made there stay out of the difference.
  const FactoryCalls before = calls != nullptr ? *calls : FactoryCalls{};
  double reads = block_reads, writes = block_writes;
  testing::internal::CaptureStdout();
  tree.bulkload(list);
  r.out = testing::internal::GetCapturedStdout();
  r.reads = block_reads - reads;
  r.writes = block_writes - writes;
  if (calls != nullptr)
    r.calls = {calls->entries - before.entries, calls->nodes - before.nodes};
  r.root = tree.root;
  tree.close();
  r.file = read_file(name + ".b");
  tree.init_restore(name, nullptr);
  r.leaves = leaf_records(&tree);
  tree.close();
  return r;
}

TEST(BTreeBulkloadTest, DerivedClassesTakeTheVirtualPathsToTheSameTree) {
  // Random keys in list order: long runs of equal first words, equal keys
  // by ascending id.
  std::mt19937 rng(11);
  std::vector<Record> random_keys, runs;
  for (int i = 0; i < 1000; i++) {
    // Ids run down from 999 while keys are random, so only the sort below gives an order that
    // bulkload accepts. There are at most 50 * 4 = 200 different keys for 1000 records, which
    // makes equal keys certain.
    random_keys.push_back({999 - i, {static_cast<uint32_t>(rng() % 50), static_cast<uint32_t>(rng() % 4)}});
    // Three records in a row share a key, such as ids 3, 4 and 5 with first word 1. They are in
    // load order already.
    runs.push_back({i, {static_cast<uint32_t>(i) / 3, 7}});
  }
  std::sort(random_keys.begin(), random_keys.end(), [](const Record& a, const Record& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  struct Case {
    const char* name;
    std::string text;
    int n;
    int32_t blocklength, keysize;
    bool cache;
  };
  const Case cases[] = {
      {"empty", "", 0, 4096, 2, false},
      {"ascending, four levels", key_list_text(ascending_records(3000, 3)), 3000, 512, 3, false},
      {"random keys", key_list_text(random_keys), 1000, 4096, 2, false},
      {"runs of equal keys, small blocks", key_list_text(runs), 1000, 141, 2, false},
      {"through a cache", key_list_text(random_keys), 1000, 4096, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = temp_name("list.txt");
    write_file(list, c.text);
    B_Tree plain;
    LoadResult want = load(plain, nullptr, list, c.blocklength, c.keysize, c.cache);
    DerivedTree derived;
    LoadResult got = load(derived, &derived.calls, list, c.blocklength, c.keysize, c.cache);
    // Compared with == inside EXPECT_TRUE, so that a difference does not print two whole binary
    // files.
    EXPECT_TRUE(got.file == want.file);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.reads, want.reads);
    EXPECT_EQ(got.writes, want.writes);
    EXPECT_EQ(got.root, want.root);
    EXPECT_EQ(got.leaves, want.leaves);
    // The derived tree's factories: an entry per record, one for the end of
    // the list and the previous entry; a node per node built; an entry and
    // a node per child read into its parent (every node but the root).
    const int n = c.n;
    // Takes off the header and the two blocks from init. For 3000 records in 512-byte blocks the
    // levels have 125, 12, 2 and 1 nodes, so built is 140 and children 139. That gives 3000 + 1 +
    // 1 + 139 = 3141 entries and 140 + 139 = 279 nodes.
    const int built = static_cast<int>(want.file.size() / c.blocklength) - 3;
    const int children = built > 0 ? built - 1 : 0;
    EXPECT_EQ(want.reads, children);
    EXPECT_EQ(got.calls.entries, n + 1 + (n > 0 ? 1 : 0) + children);
    EXPECT_EQ(got.calls.nodes, built + children);
  }
}

TEST(BTreeTest, WriteBackThroughCacheReachesFileAtClose) {
  std::string name = temp_name("t");
  B_Tree tree;
  tree.init(name, 4096, nullptr, 1);
  // close completes the header, without which init_restore below would refuse the file.
  tree.close();
  Cache cache(4, 4096);
  tree.init_restore(name, &cache);
  B_Node* n = tree.load_node(1);
  B_Entry* e = make_leaf_entry(&tree, {9}, 4);
  n->enter(e);
  // enter does not take the entry over, so it is still the test's to release.
  release_entry(e);
  double writes = block_writes;
  delete n;
  EXPECT_EQ(block_writes, writes);  // in the cache only
  EXPECT_EQ(cache.page_faults, 0);
  // Block 1 starts at byte 8192, behind the header and block 0. The byte after its level is the
  // low byte of the entry count: 0 until close, then 1.
  EXPECT_EQ(read_file(name + ".b")[8192 + 1], '\0');
  tree.close();
  EXPECT_EQ(block_writes, writes + 1);
  EXPECT_EQ(cache.page_faults, 1);
  EXPECT_EQ(read_file(name + ".b")[8192 + 1], '\1');
}

using BTreeDeathTest = FreshProcessDeathTest;

// Plain and derived trees alike. A record must follow the one before it:
// ascending keys, equal keys by ascending id.
TEST_F(BTreeDeathTest, BulkloadRejects) {
  struct Case { const char* name; const char* text; const char* msg; };
  // The messages show only the first key word, so a fall in the second word prints two equal keys.
  // In the last case five records fill a leaf and the sixth would start another, so the previous
  // record has to be remembered across the leaf boundary.
  const Case cases[] = {
      {"key falls while id rises", "5 9 0\n6 3 0\n", "^5 9 \n6 3 \n"},
      {"key falls while id falls", "9 5 0\n8 3 0\n", "^9 5 \n8 3 \n"},
      {"equal keys, falling id", "9 5 0\n8 5 0\n", "^9 5 \n8 5 \n"},
      {"equal keys, equal id", "9 5 0\n9 5 0\n", "^9 5 \n9 5 \n"},
      {"second word falls, id falls", "9 5 7\n8 5 6\n", "^9 5 \n8 5 \n"},
      {"falls after a full leaf", "1 1 0\n2 2 0\n3 3 0\n4 4 0\n5 5 0\n0 0 0\n",
       "^5 5 \n0 0 \n"},
  };
  const char* const kOrdering =
      "Error in B_Tree::bulkload -- ordering error. Perhaps something wrong in "
      "sorting.\n$";
  // A negative word is fatal in a bulk load, although read_entry accepts -1 and wraps it.
  const Case words[] = {
      {"negative word", "5 -5 0\n", "^B_Tree::bulkload - key word 0 of record 5 is out of range\n$"},
      {"word above 32 bits", "5 1 4294967296\n",
       "^B_Tree::bulkload - key word 1 of record 5 is out of range\n$"},
  };
  for (bool derived : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (derived ? ", derived" : ""));
      std::string name = temp_name("t");
      write_file(name + ".txt", c.text);
      DerivedTree d;
      B_Tree p;
      B_Tree& tree = derived ? d : p;
      tree.init(name, 13 + 5 * 16, nullptr, 2);  // leaves of 5
      EXPECT_FATAL(tree.bulkload(name + ".txt"), std::string(c.msg) + kOrdering);
      // The tree is still open here after the fatal call, and its destructor would be fatal
      // without this close.
      tree.close();
    }
  }
  for (const Case& c : words) {
    SCOPED_TRACE(c.name);
    std::string name = temp_name("t");
    write_file(name + ".txt", c.text);
    B_Tree tree;
    tree.init(name, 4096, nullptr, 2);
    EXPECT_FATAL(tree.bulkload(name + ".txt"), c.msg);
    tree.close();
  }
}

// The list whose keys and ids both fall: it used to build a tree that its
// own check refused.
TEST_F(BTreeDeathTest, BulkloadRefusesAListOfFallingKeysAndIds) {
  std::string name = temp_name("t");
  write_file(name + ".txt", "5 15\n4 12\n3 9\n2 6\n1 3\n0 0\n");
  B_Tree tree;
  // Six records would need a second leaf, but the load gets no further than the second one: key 12
  // is below key 15.
  tree.init(name, 13 + 5 * 12, nullptr, 1);  // leaves of 5
  EXPECT_FATAL(tree.bulkload(name + ".txt"),
               "^5 15 \n4 12 \nError in B_Tree::bulkload -- ordering error. "
               "Perhaps something wrong in sorting.\n$");
  tree.close();
}

// The cases share one file name and depend on their order: the first needs the file to be absent,
// and later ones create it or change its header.
TEST_F(BTreeDeathTest, OpenAndCloseMisuse) {
  std::string name = temp_name("t");
  EXPECT_FATAL(
      {
        B_Tree tree;
        tree.init_restore(name, nullptr);
      },
      "^tree file .*t\\.b does not exist\n$");
  EXPECT_FATAL(
      {
        B_Tree* tree = new B_Tree();
        tree->init(name, 4096, nullptr, 1);
        delete tree;
      },
      "^b_tree::~b_tree - file not null. you forgot to call close\\(\\).\n$");
  // Both the file and root_ptr are set here, yet the message names root_ptr, so the destructor has
  // to test that one first.
  EXPECT_FATAL(
      {
        B_Tree* tree = new B_Tree();
        tree->init(name, 4096, nullptr, 1);
        tree->load_root();
        delete tree;
      },
      "^b_tree::~b_tree - root_ptr not null. you forgot to call close\\(\\).\n$");
  // A header whose key size is 0: a tree created but never closed.
  B_Tree fresh;
  fresh.init(name, 4096, nullptr, 1);
  EXPECT_FATAL(
      {
        B_Tree tree;
        tree.init_restore(name, nullptr);
      },
      "^B_Tree::init_restore - key size 0 in .*t\\.b is below 1\n$");
  fresh.close();
  {
    // 4096-byte blocks take at most (4096 - 13) / 12 = 340 key words.
    BlockFile f(name + ".b", 4096);
    // set_header takes the header block without its first 8 bytes, which hold the block length and
    // the block count: 4096 - 8 = 4088. The two words put in are root 1 and key size 341, one
    // above the limit.
    std::string header(4088, '\0');
    header.replace(0, 8, le32(1) + le32(341));
    f.set_header(header.data());
  }
  EXPECT_FATAL(
      {
        B_Tree tree;
        tree.init_restore(name, nullptr);
      },
      "^B_Tree::init_restore - key size 341 in .*t\\.b is above 340\n$");
}

TEST_F(BTreeDeathTest, ReadEntryWordOutOfRange) {
  // 4294967296 is 2^32, one more than a 32-bit word can hold.
  RecordReading r("7 4294967296 1\n");
  EXPECT_FATAL(r.tree.read_entry(r.fp, r.e),
               "B_Tree::read_entry - key word 0 of record 7 is out of range\n$");
}

}  // namespace
